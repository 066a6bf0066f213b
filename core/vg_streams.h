// Byte streams: the memory and file streams that pictures, style files and
// component streams are read from and written to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that could not be opened, with why in the system's words ("No such
// file or directory", "Permission denied"), or "it is not a plain file".
class EFileOpenError : public EStreamError {
 public:
  EFileOpenError(const std::string& FileName, const std::string& Reason);
  const std::string& Reason() const { return FReason; }

 private:
  std::string FReason;
};

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to Count bytes; returns how many were read.
  virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
  // Writes Count bytes; returns how many were written.
  virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
  virtual std::int64_t Position() const = 0;
  virtual void SetPosition(std::int64_t Pos) = 0;
  virtual std::int64_t Size() const = 0;

  // Exactly Count bytes or EStreamError.
  void ReadBuffer(void* Buffer, std::int64_t Count);
  void WriteBuffer(const void* Buffer, std::int64_t Count);
  // Copies Count bytes from Source (Count = 0: from its position to its end).
  std::int64_t CopyFrom(TStream& Source, std::int64_t Count);
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> Data) : FData(std::move(Data)) {}

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Position() const override { return FPosition; }
  void SetPosition(std::int64_t Pos) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(FData.size()); }

  void Clear();
  const std::vector<std::uint8_t>& Data() const { return FData; }
  std::vector<std::uint8_t>& Data() { return FData; }
  const std::uint8_t* Memory() const { return FData.data(); }

 private:
  std::vector<std::uint8_t> FData;
  std::int64_t FPosition = 0;
};

class TFileStream : public TStream {
 public:
  enum class Mode { Read, Create };
  // Throws EStreamError when the file cannot be opened; for reading, only
  // a plain file opens (OpenRegularFileForReading).
  TFileStream(const std::string& FileName, Mode M);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  std::int64_t Position() const override;
  void SetPosition(std::int64_t Pos) override;
  std::int64_t Size() const override;
  // Flushes and closes; throws EStreamError when the data did not reach the file.
  void Close();

 private:
  std::FILE* FFile = nullptr;
};
