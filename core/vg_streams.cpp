/*
 * Gives every stream exact-count ReadBuffer and WriteBuffer on top of the virtual Read and Write,
 * and implements a growable memory stream and a stdio file stream. Any short transfer throws
 * EStreamError, so CopyFrom never silently copies only part of a range. Files opened for reading
 * go through OpenRegularFileForReading and are wrapped with fdopen. Files opened for writing are
 * created or truncated by fopen.
 */
#include "vg_streams.h"

#include "vg_filesafety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
  if (Count < 0 || Read(Buffer, Count) != Count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
  if (Count < 0 || Write(Buffer, Count) != Count) throw EStreamError("Stream write error");
}

// Count 0 means everything from Source's position to its end, never negative. The buffer holds at
// most 1 << 20 bytes, so 3 MiB are copied in three rounds. A short read or write throws instead of
// returning less.
std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count) {
  if (Count == 0) Count = std::max<std::int64_t>(0, Source.Size() - Source.Position());
  std::vector<std::uint8_t> Buf(static_cast<std::size_t>(std::min<std::int64_t>(Count, 1 << 20)));
  std::int64_t Left = Count;
  while (Left > 0) {
    std::int64_t N = std::min<std::int64_t>(Left, static_cast<std::int64_t>(Buf.size()));
    Source.ReadBuffer(Buf.data(), N);
    WriteBuffer(Buf.data(), N);
    Left -= N;
  }
  return Count;
}

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
  if (Count <= 0 || FPosition >= Size()) return 0;
  std::int64_t N = std::min(Count, Size() - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<std::size_t>(N));
  FPosition += N;
  return N;
}

// Writing past the end grows the data. If the position was set beyond the end, resize zero-fills
// the gap before the copy.
std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
  if (Count <= 0) return 0;
  std::size_t End = static_cast<std::size_t>(FPosition + Count);
  if (End > FData.size()) FData.resize(End);
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
  FPosition += Count;
  return Count;
}

void TMemoryStream::SetPosition(std::int64_t Pos) {
  if (Pos < 0) throw EStreamError("Stream position before start");
  FPosition = Pos;
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

EFileOpenError::EFileOpenError(const std::string& FileName, const std::string& Reason)
    : EStreamError("Cannot open file \"" + FileName + "\": " + Reason), FReason(Reason) {}

TFileStream::TFileStream(const std::string& FileName, Mode M) {
  errno = 0;
  if (M == Mode::Read) {
    const int Fd = OpenRegularFileForReading(FileName);
    if (Fd >= 0) {
      FFile = ::fdopen(Fd, "rb");
      if (!FFile) {
        // fdopen failed, so the descriptor is closed here. errno is saved and restored because
        // close may change it, and the error below is built from it.
        const int Err = errno;
        ::close(Fd);
        errno = Err;
      }
    }
  } else {
    FFile = std::fopen(FileName.c_str(), "wb");
  }
  if (!FFile) {
    const int Err = errno;
    // Only a file that is there but not a plain one is refused for reading
    // with EINVAL (a folder, a device, a socket).
    if (M == Mode::Read && Err == EINVAL) throw EFileOpenError(FileName, "it is not a plain file");
    throw EFileOpenError(FileName, Err ? std::strerror(Err) : "unknown error");
  }
}

TFileStream::~TFileStream() {
  if (FFile) std::fclose(FFile);
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
  if (!FFile || Count <= 0) return 0;
  return static_cast<std::int64_t>(std::fread(Buffer, 1, static_cast<std::size_t>(Count), FFile));
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
  if (!FFile || Count <= 0) return 0;
  return static_cast<std::int64_t>(std::fwrite(Buffer, 1, static_cast<std::size_t>(Count), FFile));
}

std::int64_t TFileStream::Position() const { return FFile ? std::ftell(FFile) : 0; }

void TFileStream::SetPosition(std::int64_t Pos) {
  if (!FFile || Pos < 0 || std::fseek(FFile, static_cast<long>(Pos), SEEK_SET) != 0)
    throw EStreamError("Stream seek error");
}

// Learns the size by seeking to the end, then seeks back, so the caller's position is unchanged.
std::int64_t TFileStream::Size() const {
  if (!FFile) return 0;
  long Cur = std::ftell(FFile);
  std::fseek(FFile, 0, SEEK_END);
  long End = std::ftell(FFile);
  std::fseek(FFile, Cur, SEEK_SET);
  return End;
}

void TFileStream::Close() {
  if (!FFile) return;
  // Both flush and fclose run even after a failed flush, so the FILE is always released. FFile is
  // cleared before the throw so the destructor does not close it again.
  bool Ok = std::fflush(FFile) == 0;
  Ok = (std::fclose(FFile) == 0) && Ok;
  FFile = nullptr;
  if (!Ok) throw EStreamError("Stream write error");
}
