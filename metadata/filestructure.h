// Bounded walks through the structure of photo files that carry their
// metadata in other places than JPEG segments: the boxes of a JPEG 2000
// file, the image resources of a Photoshop file and zlib data of PNG chunks.
// The bytes come from the file by offset; every length read from them is
// checked against what the file holds before it is used, and nothing is
// allocated for bytes the file does not have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class TStream;

// Bytes of a file, a stream or a string, read by offset.
class TOffsetReader {
 public:
  virtual ~TOffsetReader() = default;
  virtual std::uint64_t Size() const = 0;
  // Exactly Count bytes from Offset into Out; false when the source does not
  // hold them all (nothing is allocated for them then) or cannot be read.
  virtual bool Read(std::uint64_t Offset, std::size_t Count, std::string& Out) const = 0;
};

// The bytes of a string (which must outlive the reader).
class TStringReader final : public TOffsetReader {
 public:
  explicit TStringReader(const std::string& Bytes) : FBytes(Bytes) {}
  std::uint64_t Size() const override { return FBytes.size(); }
  bool Read(std::uint64_t Offset, std::size_t Count, std::string& Out) const override;

 private:
  const std::string& FBytes;
};

// The bytes of a stream (its size taken once); a read moves its position.
class TStreamReader final : public TOffsetReader {
 public:
  explicit TStreamReader(TStream& Stream);
  std::uint64_t Size() const override { return FSize; }
  bool Read(std::uint64_t Offset, std::size_t Count, std::string& Out) const override;

 private:
  TStream& FStream;
  std::uint64_t FSize = 0;
};

// --- JPEG 2000 boxes --------------------------------------------------------------

struct TJp2Box {
  std::string Type;          // four characters
  std::uint64_t At = 0;      // the box's first byte
  std::uint64_t DataAt = 0;  // after its header: 8 bytes, 16 with a 64-bit length
  std::uint64_t End = 0;     // after its last byte
  std::uint64_t DataSize() const { return End - DataAt; }
};

// Calls Visit with the boxes from At up to End, in file order, until Visit
// returns false. A box's 32-bit length counts its header; a length of 1
// means that a 64-bit length follows the type, a length of 0 that the box
// runs to End. The walk ends, without a call for it, at a box whose header
// cannot be read or whose length is smaller than its header or runs past
// End, when fewer than 8 bytes are left, and after MaxBoxes boxes.
void WalkJp2Boxes(const TOffsetReader& Reader, std::uint64_t At, std::uint64_t End, std::size_t MaxBoxes,
                  const std::function<bool(const TJp2Box&)>& Visit);

// --- Photoshop image resources ----------------------------------------------------

struct TPsdResource {
  std::uint16_t Id = 0;
  std::uint64_t DataAt = 0;
  std::uint32_t Size = 0;  // without the padding to an even length
};

// Calls Visit with the image resources of a Photoshop file, in file order,
// until Visit returns false. After the 26-byte header come the colour mode
// data (a 32-bit length, then its bytes) and the resource section: a 32-bit
// length, then resources of "8BIM", a 16-bit id, a Pascal name padded to an
// even length, a 32-bit size and the data padded to an even length. The
// walk ends, without a call for it, when the section runs past the end of
// the file, at a resource that does not start with "8BIM", whose header
// cannot be read or whose data runs past the section, when fewer than 12
// bytes of the section are left, and after MaxResources resources.
void WalkPsdResources(const TOffsetReader& Reader, std::size_t MaxResources,
                      const std::function<bool(const TPsdResource&)>& Visit);

// --- zlib data ----------------------------------------------------------------------

// The Size bytes at Data inflated as one zlib stream (bytes after the
// stream's end are not looked at); nothing when they are not such a stream,
// end before the stream does, or inflate to more than MaxSize bytes. The
// result grows only as the data inflates, to at most MaxSize + 1 bytes.
std::optional<std::string> InflateBounded(const char* Data, std::size_t Size, std::size_t MaxSize);
