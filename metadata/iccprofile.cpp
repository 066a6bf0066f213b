/*
 * Finds a photo's ICC profile by the file's first four bytes: JPEG APP2 segments, TIFF tag 34675,
 * a PNG iCCP chunk, Photoshop resource 1039 or a JPEG 2000 colour box. Each reader reads through
 * TProfileFile by offset and caps sizes at MaxProfile. A JPEG's segments come back as found, while
 * any other profile is cut into APP2 segments by IccSegmentsFromProfile. IccProfileFromSegments
 * joins such segments back into a profile, and PngWithIcc compresses a profile into an iCCP chunk
 * placed after a PNG's header.
 */
#include "iccprofile.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <map>

#include "bytes.h"
#include "filestructure.h"
#include "vg_filesafety.h"

namespace {
// The tag's trailing NUL is part of its 12 bytes, so a prefix like "ICC_PROFILEX" does not match.
const std::string IccTag("ICC_PROFILE\0", 12);
constexpr std::size_t ChunkHeader = 2 + 12 + 2;  // length, tag, sequence and count
// A segment length counts its own two bytes, and 65535 is the largest it can be, leaving 65519
// profile bytes per segment.
constexpr std::size_t MaxChunk = 65535 - ChunkHeader;
// A TIFF profile is read only up to what 255 JPEG segments can carry.
constexpr std::uint32_t MaxProfile = 255u * MaxChunk;

std::uint8_t ByteAt(const std::string& S, std::size_t I) { return static_cast<std::uint8_t>(S[I]); }

std::uint32_t Get(const std::string& S, std::size_t At, int Bytes, bool BigEndian) {
  return static_cast<std::uint32_t>(UnsignedAt(S.data() + At, static_cast<std::size_t>(Bytes), BigEndian));
}

// A plain file opened for reading (never waiting on a pipe), read by offset.
class TProfileFile final : public TOffsetReader {
 public:
  explicit TProfileFile(const std::string& FileName) : FFd(OpenRegularFileForReading(FileName)) {
    struct stat St;
    // The size is taken once at open, and reads beyond it fail. If the open failed, FFd stays
    // negative and every Read returns false.
    if (FFd >= 0 && ::fstat(FFd, &St) == 0) FSize = static_cast<std::uint64_t>(St.st_size);
  }
  ~TProfileFile() {
    if (FFd >= 0) ::close(FFd);
  }
  TProfileFile(const TProfileFile&) = delete;
  TProfileFile& operator=(const TProfileFile&) = delete;
  bool IsOpen() const { return FFd >= 0; }
  std::uint64_t Size() const override { return FSize; }
  bool Read(std::uint64_t Offset, std::size_t Size, std::string& Out) const override {
    if (FFd < 0 || Offset > FSize || Size > FSize - Offset) return false;
    Out.assign(Size, '\0');
    std::size_t Done = 0;
    while (Done < Size) {
      const ssize_t R = ::pread(FFd, Out.data() + Done, Size - Done, static_cast<off_t>(Offset + Done));
      if (R < 0 && errno == EINTR) continue;
      // A zero read means the file became shorter than its recorded size, so the read fails
      // instead of looping forever.
      if (R <= 0) return false;
      Done += static_cast<std::size_t>(R);
    }
    return true;
  }

 private:
  int FFd;
  std::uint64_t FSize = 0;
};

bool ReadAt(const TProfileFile& F, std::uint64_t Offset, std::string& Out, std::size_t Size) {
  return F.Read(Offset, Size, Out);
}

// The APP2 ICC segments before the picture data, in sequence order, when
// they make one whole profile.
std::string JpegIcc(const TProfileFile& F) {
  // Keyed by sequence number, so the segments come out in sequence order whatever order the file
  // has them in.
  std::map<int, std::string> Chunks;
  int Total = -1;
  // Offset 2 skips the start-of-image marker.
  std::uint64_t At = 2;
  std::string Head;
  for (int Segments = 0; Segments < 4096; ++Segments) {
    if (!ReadAt(F, At, Head, 2) || ByteAt(Head, 0) != 0xFF) break;
    const std::uint8_t Marker = ByteAt(Head, 1);
    if (Marker == 0xFF) {  // fill byte
      ++At;
      continue;
    }
    if (Marker == 0xDA || Marker == 0xD9) break;  // picture data or end
    // Restart markers and 0x01 have no length field, so only their two marker bytes are skipped.
    if ((Marker >= 0xD0 && Marker <= 0xD7) || Marker == 0x01) {
      At += 2;
      continue;
    }
    std::string Len;
    if (!ReadAt(F, At + 2, Len, 2)) break;
    const std::size_t Length = Get(Len, 0, 2, true);
    if (Length < 2) break;
    // A length of at least 17 leaves room for the tag, the sequence and count bytes and at least
    // one profile byte.
    if (Marker == 0xE2 && Length >= ChunkHeader + 1) {
      std::string Body;
      if (!ReadAt(F, At + 4, Body, Length - 2)) break;
      if (Body.compare(0, IccTag.size(), IccTag) == 0) {
        const int Seq = ByteAt(Body, 12), Count = ByteAt(Body, 13);
        // Any inconsistent chunk rejects the whole profile: a sequence number of 0 or above the
        // count, a count that differs from an earlier chunk's, or a repeated sequence number.
        if (Seq < 1 || Count < 1 || Seq > Count || (Total >= 0 && Count != Total) || Chunks.count(Seq)) return {};
        Total = Count;
        // The marker and the original length bytes are put back, so the segment is kept byte for
        // byte.
        Chunks[Seq] = std::string("\xFF\xE2", 2) + Len + Body;
      }
    }
    At += 2 + Length;
  }
  // Example: with count 3 and only chunks 1 and 3 present, two entries do not make three, so the
  // result is empty.
  if (Total < 1 || static_cast<int>(Chunks.size()) != Total) return {};
  std::string Out;
  for (const auto& C : Chunks) Out += C.second;
  return Out;
}

// Tag 34675 of a TIFF file's first directory.
std::string TiffIcc(const TProfileFile& F, bool BigEndian) {
  std::string B;
  // Bytes 4 to 7 of a TIFF file hold the offset of its first directory.
  if (!ReadAt(F, 4, B, 4)) return {};
  const std::uint32_t Ifd = Get(B, 0, 4, BigEndian);
  if (!ReadAt(F, Ifd, B, 2)) return {};
  const std::uint32_t N = Get(B, 0, 2, BigEndian);
  std::string Entries;
  // Each directory entry is 12 bytes. N is at most 65535, so this reads at most 786420 bytes, and
  // the read fails if the file holds fewer.
  if (!ReadAt(F, Ifd + 2ull, Entries, 12ull * N)) return {};
  for (std::uint32_t I = 0; I < N; ++I) {
    const std::size_t E = 12 * I;
    if (Get(Entries, E, 2, BigEndian) != 0x8773) continue;
    const std::uint32_t Type = Get(Entries, E + 2, 2, BigEndian);
    const std::uint32_t Count = Get(Entries, E + 4, 4, BigEndian);
    // TIFF stores values of 4 bytes or fewer inside the entry itself, so only a longer BYTE (1) or
    // UNDEFINED (7) value is read at the offset the entry gives.
    if ((Type != 1 && Type != 7) || Count <= 4 || Count > MaxProfile) return {};
    std::string Profile;
    if (!ReadAt(F, Get(Entries, E + 8, 4, BigEndian), Profile, Count)) return {};
    // Returned already cut into segments, since ReadIccSegments returns TiffIcc's result as it is.
    return IccSegmentsFromProfile(Profile);
  }
  return {};
}

// The profile of a PNG file's iCCP chunk (before the picture data): a
// keyword, a NUL, the compression method 0 and the deflated profile.
std::string PngIcc(const TProfileFile& F) {
  std::uint64_t At = 8;
  std::string Head;
  // Each chunk header is 8 bytes: length and type. A failed read at the end of the file ends the
  // loop.
  for (int Chunks = 0; Chunks < 100000 && ReadAt(F, At, Head, 8); ++Chunks) {
    const std::uint32_t Length = Get(Head, 0, 4, true);
    const std::string Type = Head.substr(4, 4);
    if (Type == "IDAT" || Type == "IEND") break;
    if (Type == "iCCP") {
      // The deflated profile is smaller than the profile itself (at most
      // MaxProfile), give or take the deflate framing.
      if (Length < 4 || Length > MaxProfile + 1024) return {};
      std::string Data;
      if (!ReadAt(F, At + 8, Data, Length)) return {};
      const std::size_t Nul = Data.find('\0');
      // The keyword must be 1 to 79 bytes before its NUL, and the compression method byte after it
      // must exist and be 0.
      if (Nul == std::string::npos || Nul == 0 || Nul > 79 || Nul + 2 > Data.size() || Data[Nul + 1] != 0) return {};
      // Data that fails to inflate, or inflates to more than MaxProfile bytes, gives an empty
      // profile.
      return InflateBounded(Data.data() + Nul + 2, Data.size() - Nul - 2, MaxProfile).value_or(std::string());
    }
    // 12 covers the length, type and CRC fields around the data. The CRC is not checked.
    At += 12ull + Length;
  }
  return {};
}

// Image resource 1039 of a Photoshop file.
std::string PsdIcc(const TProfileFile& F) {
  std::string Profile;
  WalkPsdResources(F, 100000, [&](const TPsdResource& R) {
    if (R.Id != 1039) return true;
    // Returning false stops the walk at the first 1039 resource. A profile that is too large or
    // cannot be read leaves an empty result.
    if (R.Size > MaxProfile || !ReadAt(F, R.DataAt, Profile, R.Size)) Profile.clear();
    return false;
  });
  return Profile;
}

// A JPEG 2000 file's colour box (the "colr" box inside its header box) with an
// ICC profile: method 2 (restricted) or 3 (any ICC profile).
std::string Jp2Icc(const TProfileFile& F) {
  // The first box of type Want from At to End, at most 1000 boxes in.
  const auto Find = [&F](std::uint64_t At, std::uint64_t End, const char* Want, TJp2Box& Found) {
    bool Seen = false;
    WalkJp2Boxes(F, At, End, 1000, [&](const TJp2Box& Box) {
      if (Box.Type != Want) return true;
      Found = Box;
      Seen = true;
      return false;
    });
    return Seen;
  };
  TJp2Box Header, Colour;
  // The search runs through the top-level boxes of the whole file. The colour box is then looked
  // for only inside the header box's data.
  if (!Find(0, F.Size(), "jp2h", Header)) return {};
  // The colour box data starts with three bytes (method and two more), and anything not longer
  // than those plus the 128-byte ICC header is refused.
  if (!Find(Header.DataAt, Header.End, "colr", Colour) || Colour.DataSize() <= 3 + 128) return {};
  std::string Method;
  if (!ReadAt(F, Colour.DataAt, Method, 1) || (ByteAt(Method, 0) != 2 && ByteAt(Method, 0) != 3)) return {};
  if (Colour.DataSize() - 3 > MaxProfile) return {};
  std::string Profile;
  // The profile starts after those three leading bytes and runs to the end of the box.
  if (!ReadAt(F, Colour.DataAt + 3, Profile, static_cast<std::size_t>(Colour.DataSize() - 3))) return {};
  return Profile;
}

void Append32(std::string& S, std::uint32_t V) {
  // Writes V big-endian, the byte order PNG uses for chunk lengths and CRCs.
  for (int I = 3; I >= 0; --I) S += static_cast<char>((V >> (8 * I)) & 0xFF);
}
}  // namespace

std::string ReadIccSegments(const std::string& FileName) {
  const TProfileFile F(FileName);
  std::string Start;
  if (!F.IsOpen() || !ReadAt(F, 0, Start, 4)) return {};
  // A JPEG's segments are returned as JpegIcc found them, not re-cut.
  if (ByteAt(Start, 0) == 0xFF && ByteAt(Start, 1) == 0xD8) return JpegIcc(F);
  if (Start.compare(0, 4, "MM\x00\x2A", 4) == 0) return TiffIcc(F, true);
  if (Start.compare(0, 4, "II\x2A\x00", 4) == 0) return TiffIcc(F, false);
  std::string Profile;
  if (Start.compare(0, 4, "\x89PNG", 4) == 0)
    Profile = PngIcc(F);
  else if (Start.compare(0, 4, "8BPS", 4) == 0)
    Profile = PsdIcc(F);
  else if (Start.compare(0, 4, std::string("\0\0\0\x0C", 4)) == 0)
    Profile = Jp2Icc(F);
  // An empty profile gives zero segments, so formats without a profile yield an empty result.
  return IccSegmentsFromProfile(Profile);
}

std::string IccProfileFromSegments(const std::string& Segments) {
  std::string Profile;
  std::size_t At = 0;
  while (At + 4 <= Segments.size() && ByteAt(Segments, At) == 0xFF && ByteAt(Segments, At + 1) == 0xE2) {
    const std::size_t Length = Get(Segments, At + 2, 2, true);
    // A segment of exactly 16 bytes is accepted and adds no profile bytes. A length that runs past
    // the input rejects everything.
    if (Length < ChunkHeader || At + 2 + Length > Segments.size()) return {};
    if (Segments.compare(At + 4, IccTag.size(), IccTag) != 0) return {};
    // The chunks are joined in the order they appear; the sequence and count bytes are not read.
    Profile.append(Segments, At + 2 + ChunkHeader, Length - ChunkHeader);
    At += 2 + Length;
  }
  // Any bytes left after the last APP2 segment make the whole input invalid.
  return At == Segments.size() ? Profile : std::string();
}

bool IsRgbProfile(const std::string& Profile) {
  // Bytes 16 to 19 of the 128-byte ICC header hold the data colour space signature.
  return Profile.size() >= 128 && Profile.compare(16, 4, "RGB ") == 0;
}

std::string IccSegmentsFromProfile(const std::string& Profile) {
  // Example: a 140000-byte profile gives (140000 + 65518) / 65519 = 3 segments, carrying 65519,
  // 65519 and 8962 profile bytes.
  const std::size_t Count = (Profile.size() + MaxChunk - 1) / MaxChunk;
  if (Count == 0 || Count > 255) return {};
  std::string Out;
  for (std::size_t I = 0; I < Count; ++I) {
    const std::string Part = Profile.substr(I * MaxChunk, MaxChunk);
    const std::size_t Length = ChunkHeader + Part.size();
    Out += "\xFF\xE2";
    // Length is at most 16 + 65519 = 65535, so it fits the two length bytes.
    Out += static_cast<char>(Length >> 8);
    Out += static_cast<char>(Length & 0xFF);
    Out += IccTag;
    Out += static_cast<char>(I + 1);
    // Sequence numbers start at 1. Both they and the count fit in one byte because Count is at
    // most 255.
    Out += static_cast<char>(Count);
    Out += Part;
  }
  return Out;
}

std::string PngWithIcc(const std::string& Png, const std::string& Profile) {
  static const std::string Signature("\x89PNG\r\n\x1A\n", 8);
  // Signature, then the header chunk: length 13, "IHDR", 13 bytes, CRC.
  constexpr std::size_t AfterHeader = 8 + 4 + 4 + 13 + 4;
  if (Profile.empty() || Png.size() < AfterHeader || Png.compare(0, 8, Signature) != 0 ||
      Png.compare(12, 4, "IHDR") != 0)
    return Png;
  // compressBound gives the worst-case compressed size, and compress2 overwrites Packed with the
  // actual size.
  uLongf Packed = compressBound(static_cast<uLong>(Profile.size()));
  std::string Compressed(Packed, '\0');
  if (compress2(reinterpret_cast<Bytef*>(Compressed.data()), &Packed,
                reinterpret_cast<const Bytef*>(Profile.data()), static_cast<uLong>(Profile.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    return Png;
  Compressed.resize(Packed);
  // Keyword, NUL, compression method 0 (deflate), the compressed profile.
  const std::string Data = std::string("ICC Profile\0\0", 13) + Compressed;
  std::string Chunk;
  Append32(Chunk, static_cast<std::uint32_t>(Data.size()));
  Chunk += "iCCP";
  Chunk += Data;
  // The PNG CRC covers the chunk type and data but not the length field, hence the 4-byte skip.
  const uLong Crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(Chunk.data() + 4),
                          static_cast<uInt>(Chunk.size() - 4));
  Append32(Chunk, static_cast<std::uint32_t>(Crc));
  // Placing the chunk right after IHDR puts it before any palette or image data, which iCCP must
  // precede.
  return Png.substr(0, AfterHeader) + Chunk + Png.substr(AfterHeader);
}
