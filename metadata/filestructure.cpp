/*
 * Reads bytes by offset from a string or a stream, and walks JPEG 2000 boxes and Photoshop image
 * resources one bounded step at a time. TStringReader and TStreamReader check the whole requested
 * range before they touch their source. WalkJp2Boxes and WalkPsdResources read only fixed-size
 * headers through such a reader and hand each box or resource to Visit as offsets, so the callback
 * reads the data itself. InflateBounded works on bytes already in memory and stops as soon as its
 * output passes the limit.
 */
#include "filestructure.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "bytes.h"
#include "vg_streams.h"

namespace {

std::uint64_t BigEndian(const std::string& S, std::size_t At, int Bytes) {
  // The caller makes sure S holds Bytes bytes from At; ReadNumber gets that from a successful Read
  // of exactly that count.
  return UnsignedAt(S.data() + At, static_cast<std::size_t>(Bytes), true);
}

// Count bytes at Offset read as a big-endian number.
bool ReadNumber(const TOffsetReader& Reader, std::uint64_t Offset, int Bytes, std::uint64_t& V) {
  std::string B;
  if (!Reader.Read(Offset, static_cast<std::size_t>(Bytes), B)) return false;
  V = BigEndian(B, 0, Bytes);
  return true;
}

}  // namespace

bool TStringReader::Read(std::uint64_t Offset, std::size_t Count, std::string& Out) const {
  // The test subtracts rather than adding Offset + Count, so a huge Count cannot wrap around.
  // Offset equal to the size with Count 0 gives an empty result and true.
  if (Offset > FBytes.size() || Count > FBytes.size() - Offset) return false;
  Out.assign(FBytes, static_cast<std::size_t>(Offset), Count);
  return true;
}

TStreamReader::TStreamReader(TStream& Stream) : FStream(Stream) {
  const std::int64_t Size = Stream.Size();
  // A negative size, as from a stream that cannot tell its size, gives an empty source on which
  // every non-empty read fails.
  FSize = Size > 0 ? static_cast<std::uint64_t>(Size) : 0;
}

bool TStreamReader::Read(std::uint64_t Offset, std::size_t Count, std::string& Out) const {
  if (Offset > FSize || Count > FSize - Offset) return false;
  Out.assign(Count, '\0');
  // An empty read returns before SetPosition, so it leaves the stream where it was.
  if (Count == 0) return true;
  FStream.SetPosition(static_cast<std::int64_t>(Offset));
  // Out is already Count bytes long, so a short read leaves it partly zero-filled, but the result
  // is then false.
  return FStream.Read(Out.data(), static_cast<std::int64_t>(Count)) == static_cast<std::int64_t>(Count);
}

void WalkJp2Boxes(const TOffsetReader& Reader, std::uint64_t At, std::uint64_t End, std::size_t MaxBoxes,
                  const std::function<bool(const TJp2Box&)>& Visit) {
  std::string Head;
  // At <= End is tested before End - At, so the subtraction cannot wrap around.
  for (std::size_t Boxes = 0; Boxes < MaxBoxes && At <= End && End - At >= 8; ++Boxes) {
    if (!Reader.Read(At, 8, Head)) return;
    TJp2Box Box;
    Box.Type = Head.substr(4, 4);
    Box.At = At;
    std::uint64_t Length = BigEndian(Head, 0, 4), Header = 8;
    if (Length == 1) {
      Header = 16;
      // With a 64-bit length the header is 16 bytes, so at least 16 bytes must remain before End
      // for the length to be read.
      if (End - At < Header || !ReadNumber(Reader, At + 8, 8, Length)) return;
    } else if (Length == 0) {
      Length = End - At;  // the last box, to the end
    }
    // Example: a box at 100 with End 150 and a length field of 60 needs 60 bytes but only 50
    // remain, so the walk stops without visiting it.
    if (Length < Header || Length > End - At) return;
    Box.DataAt = At + Header;
    Box.End = At + Length;
    if (!Visit(Box)) return;
    // Length is at least Header, which is at least 8, so At always moves forward and the loop
    // cannot stall.
    At = Box.End;
  }
}

void WalkPsdResources(const TOffsetReader& Reader, std::size_t MaxResources,
                      const std::function<bool(const TPsdResource&)>& Visit) {
  std::uint64_t Length = 0;
  // The colour mode data length sits right after the 26-byte header.
  if (!ReadNumber(Reader, 26, 4, Length)) return;
  // Example: a colour mode length of 768 puts the resource section's length at 798 and its first
  // resource at 802.
  std::uint64_t At = 30 + Length;  // after the colour mode data
  if (!ReadNumber(Reader, At, 4, Length)) return;
  At += 4;
  // At cannot exceed the file size here, because the four bytes before it were just read, so
  // Size() - At does not wrap.
  if (Length > Reader.Size() - At) return;
  const std::uint64_t End = At + Length;
  std::string Head;
  for (std::size_t Resources = 0; Resources < MaxResources && End - At >= 12; ++Resources) {
    // "8BIM", the id, the name's length and its first byte or padding.
    if (!Reader.Read(At, 8, Head) || Head.compare(0, 4, "8BIM") != 0) return;
    TPsdResource Resource;
    Resource.Id = static_cast<std::uint16_t>(BigEndian(Head, 4, 2));
    const std::uint64_t NameLength = static_cast<std::uint8_t>(Head[6]);
    // The name field is a length byte plus the name, padded to an even size. NameLength 0 gives 2
    // bytes, so the size field is at At + 8; NameLength 3 gives 4 bytes, so it is at At + 10.
    const std::uint64_t SizeAt = At + 6 + ((NameLength + 2) & ~std::uint64_t{1});
    std::uint64_t Size = 0;
    // SizeAt + 4 > End is tested before End - SizeAt - 4 is computed, so that subtraction cannot
    // wrap.
    if (!ReadNumber(Reader, SizeAt, 4, Size) || SizeAt + 4 > End || Size > End - SizeAt - 4) return;
    Resource.DataAt = SizeAt + 4;
    Resource.Size = static_cast<std::uint32_t>(Size);
    if (!Visit(Resource)) return;
    // The data is padded to an even length, so a 5-byte resource advances by 6.
    At = Resource.DataAt + ((Size + 1) & ~std::uint64_t{1});
    if (At > End) return;
  }
}

std::optional<std::string> InflateBounded(const char* Data, std::size_t Size, std::size_t MaxSize) {
  // A zeroed z_stream leaves zalloc, zfree and opaque null, so zlib uses its default allocator.
  z_stream Z{};
  if (inflateInit(&Z) != Z_OK) return std::nullopt;
  std::string Out;
  char Buffer[32768];
  std::size_t Left = Size;  // input not yet handed to zlib
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data));
  bool Whole = false;
  for (;;) {
    if (Z.avail_in == 0 && Left > 0) {
      // avail_in is a uInt, so input larger than UINT_MAX is fed in pieces as zlib consumes it.
      Z.avail_in = static_cast<uInt>(std::min<std::size_t>(Left, UINT_MAX));
      Left -= Z.avail_in;
    }
    // Never more than one byte past the limit, which is then refused.
    const std::size_t Room = MaxSize - Out.size() < sizeof Buffer ? MaxSize - Out.size() + 1 : sizeof Buffer;
    Z.next_out = reinterpret_cast<Bytef*>(Buffer);
    Z.avail_out = static_cast<uInt>(Room);
    const int Result = inflate(&Z, Z_NO_FLUSH);
    // Any other result, such as a data error or Z_BUF_ERROR, ends the loop with no result.
    if (Result != Z_OK && Result != Z_STREAM_END) break;
    Out.append(Buffer, Room - Z.avail_out);
    if (Out.size() > MaxSize) break;
    if (Result == Z_STREAM_END) {
      Whole = true;
      break;
    }
    // When all input is consumed and output space is still free, zlib is waiting for more input
    // that does not exist.
    if (Z.avail_in == 0 && Left == 0 && Z.avail_out != 0) break;  // the data ends before the stream
  }
  // inflateEnd runs on every path after a successful inflateInit, so zlib's state is always
  // released.
  inflateEnd(&Z);
  if (!Whole) return std::nullopt;
  return Out;
}
