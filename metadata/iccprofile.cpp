#include "iccprofile.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>

#include "vg_streams.h"

namespace {
const std::string IccTag("ICC_PROFILE\0", 12);
constexpr std::size_t ChunkHeader = 2 + 12 + 2;  // length, tag, sequence and count
constexpr std::size_t MaxChunk = 65535 - ChunkHeader;
// A TIFF profile is read only up to what 255 JPEG segments can carry.
constexpr std::uint32_t MaxProfile = 255u * MaxChunk;

std::uint8_t ByteAt(const std::string& S, std::size_t I) { return static_cast<std::uint8_t>(S[I]); }

std::uint32_t Get(const std::string& S, std::size_t At, int Bytes, bool BigEndian) {
  std::uint32_t V = 0;
  for (int I = 0; I < Bytes; ++I) {
    const std::uint32_t B = ByteAt(S, At + static_cast<std::size_t>(I));
    V |= BigEndian ? B << (8 * (Bytes - 1 - I)) : B << (8 * I);
  }
  return V;
}

// A plain file opened for reading (never waiting on a pipe), read by offset.
class TProfileFile {
 public:
  explicit TProfileFile(const std::string& FileName) : FFd(OpenRegularFileForReading(FileName)) {
    struct stat St;
    if (FFd >= 0 && ::fstat(FFd, &St) == 0) FSize = static_cast<std::uint64_t>(St.st_size);
  }
  ~TProfileFile() {
    if (FFd >= 0) ::close(FFd);
  }
  TProfileFile(const TProfileFile&) = delete;
  TProfileFile& operator=(const TProfileFile&) = delete;
  bool IsOpen() const { return FFd >= 0; }
  std::uint64_t Size() const { return FSize; }
  // Exactly Size bytes from Offset; nothing is allocated for bytes that the
  // file does not have.
  bool ReadAt(std::uint64_t Offset, std::string& Out, std::size_t Size) const {
    if (FFd < 0 || Offset > FSize || Size > FSize - Offset) return false;
    Out.assign(Size, '\0');
    std::size_t Done = 0;
    while (Done < Size) {
      const ssize_t R = ::pread(FFd, Out.data() + Done, Size - Done, static_cast<off_t>(Offset + Done));
      if (R < 0 && errno == EINTR) continue;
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
  return F.ReadAt(Offset, Out, Size);
}

// The APP2 ICC segments before the picture data, in sequence order, when
// they make one whole profile.
std::string JpegIcc(const TProfileFile& F) {
  std::map<int, std::string> Chunks;
  int Total = -1;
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
    if ((Marker >= 0xD0 && Marker <= 0xD7) || Marker == 0x01) {
      At += 2;
      continue;
    }
    std::string Len;
    if (!ReadAt(F, At + 2, Len, 2)) break;
    const std::size_t Length = Get(Len, 0, 2, true);
    if (Length < 2) break;
    if (Marker == 0xE2 && Length >= ChunkHeader + 1) {
      std::string Body;
      if (!ReadAt(F, At + 4, Body, Length - 2)) break;
      if (Body.compare(0, IccTag.size(), IccTag) == 0) {
        const int Seq = ByteAt(Body, 12), Count = ByteAt(Body, 13);
        if (Seq < 1 || Count < 1 || Seq > Count || (Total >= 0 && Count != Total) || Chunks.count(Seq)) return {};
        Total = Count;
        Chunks[Seq] = std::string("\xFF\xE2", 2) + Len + Body;
      }
    }
    At += 2 + Length;
  }
  if (Total < 1 || static_cast<int>(Chunks.size()) != Total) return {};
  std::string Out;
  for (const auto& C : Chunks) Out += C.second;
  return Out;
}

// Tag 34675 of a TIFF file's first directory.
std::string TiffIcc(const TProfileFile& F, bool BigEndian) {
  std::string B;
  if (!ReadAt(F, 4, B, 4)) return {};
  const std::uint32_t Ifd = Get(B, 0, 4, BigEndian);
  if (!ReadAt(F, Ifd, B, 2)) return {};
  const std::uint32_t N = Get(B, 0, 2, BigEndian);
  std::string Entries;
  if (!ReadAt(F, Ifd + 2ull, Entries, 12ull * N)) return {};
  for (std::uint32_t I = 0; I < N; ++I) {
    const std::size_t E = 12 * I;
    if (Get(Entries, E, 2, BigEndian) != 0x8773) continue;
    const std::uint32_t Type = Get(Entries, E + 2, 2, BigEndian);
    const std::uint32_t Count = Get(Entries, E + 4, 4, BigEndian);
    if ((Type != 1 && Type != 7) || Count <= 4 || Count > MaxProfile) return {};
    std::string Profile;
    if (!ReadAt(F, Get(Entries, E + 8, 4, BigEndian), Profile, Count)) return {};
    return IccSegmentsFromProfile(Profile);
  }
  return {};
}

// The profile of a PNG file's iCCP chunk (before the picture data): a
// keyword, a NUL, the compression method 0 and the deflated profile.
std::string PngIcc(const TProfileFile& F) {
  std::uint64_t At = 8;
  std::string Head;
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
      if (Nul == std::string::npos || Nul == 0 || Nul > 79 || Nul + 2 > Data.size() || Data[Nul + 1] != 0) return {};
      z_stream Z{};
      if (inflateInit(&Z) != Z_OK) return {};
      std::string Profile;
      std::array<char, 65536> Buf;
      Z.next_in = reinterpret_cast<Bytef*>(Data.data() + Nul + 2);
      Z.avail_in = static_cast<uInt>(Data.size() - Nul - 2);
      int Rc = Z_OK;
      while (Rc == Z_OK) {
        Z.next_out = reinterpret_cast<Bytef*>(Buf.data());
        Z.avail_out = static_cast<uInt>(Buf.size());
        Rc = inflate(&Z, Z_NO_FLUSH);
        if (Rc != Z_OK && Rc != Z_STREAM_END) break;
        Profile.append(Buf.data(), Buf.size() - Z.avail_out);
        if (Profile.size() > MaxProfile) Rc = Z_DATA_ERROR;
        if (Rc == Z_OK && Z.avail_in == 0 && Z.avail_out != 0) Rc = Z_BUF_ERROR;  // cut short
      }
      inflateEnd(&Z);
      return Rc == Z_STREAM_END ? Profile : std::string();
    }
    At += 12ull + Length;
  }
  return {};
}

// Image resource 1039 of a Photoshop file: after the 26-byte header and the
// colour mode data, resources of "8BIM", an id, a padded Pascal name, a
// size and the data padded to an even length.
std::string PsdIcc(const TProfileFile& F) {
  std::string B;
  if (!ReadAt(F, 26, B, 4)) return {};
  std::uint64_t At = 30ull + Get(B, 0, 4, true);
  if (!ReadAt(F, At, B, 4)) return {};
  const std::uint64_t End = At + 4 + Get(B, 0, 4, true);
  At += 4;
  for (int Resources = 0; Resources < 100000 && At + 12 <= End; ++Resources) {
    std::string R;
    if (!ReadAt(F, At, R, 8) || R.compare(0, 4, "8BIM") != 0) return {};
    const std::uint32_t Id = Get(R, 4, 2, true);
    const std::uint32_t NameLength = ByteAt(R, 6);
    const std::uint64_t SizeAt = At + 6 + ((NameLength + 2) & ~1u);
    if (!ReadAt(F, SizeAt, B, 4)) return {};
    const std::uint32_t Size = Get(B, 0, 4, true);
    if (SizeAt + 4 + Size > End) return {};
    if (Id == 1039) {
      std::string Profile;
      if (Size > MaxProfile || !ReadAt(F, SizeAt + 4, Profile, Size)) return {};
      return Profile;
    }
    At = SizeAt + 4 + ((static_cast<std::uint64_t>(Size) + 1) & ~1ull);
  }
  return {};
}

// A JPEG 2000 file's colour box (the "colr" box inside its header box) with an
// ICC profile: method 2 (restricted) or 3 (any ICC profile).
std::string Jp2Icc(const TProfileFile& F) {
  // Boxes from Start to End: the first of type Want, as its data's offset and size.
  const auto Find = [&F](std::uint64_t At, std::uint64_t End, const char* Want, std::uint64_t& DataAt,
                         std::uint64_t& DataSize) {
    std::string H;
    for (int Boxes = 0; Boxes < 1000 && At + 8 <= End; ++Boxes) {
      if (!ReadAt(F, At, H, 8)) return false;
      std::uint64_t Length = Get(H, 0, 4, true), Header = 8;
      if (Length == 1) {
        std::string X;
        if (!ReadAt(F, At + 8, X, 8)) return false;
        Length = static_cast<std::uint64_t>(Get(X, 0, 4, true)) << 32 | Get(X, 4, 4, true);
        Header = 16;
      } else if (Length == 0) {
        Length = End - At;
      }
      if (Length < Header || Length > End - At) return false;
      if (H.compare(4, 4, Want) == 0) {
        DataAt = At + Header;
        DataSize = Length - Header;
        return true;
      }
      At += Length;
    }
    return false;
  };
  std::uint64_t HeaderAt = 0, HeaderSize = 0, ColourAt = 0, ColourSize = 0;
  if (!Find(0, F.Size(), "jp2h", HeaderAt, HeaderSize)) return {};
  if (!Find(HeaderAt, HeaderAt + HeaderSize, "colr", ColourAt, ColourSize) || ColourSize <= 3 + 128) return {};
  std::string Method;
  if (!ReadAt(F, ColourAt, Method, 1) || (ByteAt(Method, 0) != 2 && ByteAt(Method, 0) != 3)) return {};
  if (ColourSize - 3 > MaxProfile) return {};
  std::string Profile;
  if (!ReadAt(F, ColourAt + 3, Profile, static_cast<std::size_t>(ColourSize - 3))) return {};
  return Profile;
}

void Append32(std::string& S, std::uint32_t V) {
  for (int I = 3; I >= 0; --I) S += static_cast<char>((V >> (8 * I)) & 0xFF);
}
}  // namespace

std::string ReadIccSegments(const std::string& FileName) {
  const TProfileFile F(FileName);
  std::string Start;
  if (!F.IsOpen() || !ReadAt(F, 0, Start, 4)) return {};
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
  return IccSegmentsFromProfile(Profile);
}

std::string IccProfileFromSegments(const std::string& Segments) {
  std::string Profile;
  std::size_t At = 0;
  while (At + 4 <= Segments.size() && ByteAt(Segments, At) == 0xFF && ByteAt(Segments, At + 1) == 0xE2) {
    const std::size_t Length = Get(Segments, At + 2, 2, true);
    if (Length < ChunkHeader || At + 2 + Length > Segments.size()) return {};
    if (Segments.compare(At + 4, IccTag.size(), IccTag) != 0) return {};
    Profile.append(Segments, At + 2 + ChunkHeader, Length - ChunkHeader);
    At += 2 + Length;
  }
  return At == Segments.size() ? Profile : std::string();
}

bool IsRgbProfile(const std::string& Profile) {
  return Profile.size() >= 128 && Profile.compare(16, 4, "RGB ") == 0;
}

std::string IccSegmentsFromProfile(const std::string& Profile) {
  const std::size_t Count = (Profile.size() + MaxChunk - 1) / MaxChunk;
  if (Count == 0 || Count > 255) return {};
  std::string Out;
  for (std::size_t I = 0; I < Count; ++I) {
    const std::string Part = Profile.substr(I * MaxChunk, MaxChunk);
    const std::size_t Length = ChunkHeader + Part.size();
    Out += "\xFF\xE2";
    Out += static_cast<char>(Length >> 8);
    Out += static_cast<char>(Length & 0xFF);
    Out += IccTag;
    Out += static_cast<char>(I + 1);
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
  const uLong Crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(Chunk.data() + 4),
                          static_cast<uInt>(Chunk.size() - 4));
  Append32(Chunk, static_cast<std::uint32_t>(Crc));
  return Png.substr(0, AfterHeader) + Chunk + Png.substr(AfterHeader);
}
