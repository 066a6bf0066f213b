// Small TIFF and JPEG byte fixtures for the metadata reader tests: IFDs in
// either byte order, pointers between them, Exif segments and JPEG files
// assembled from segments, and temporary files to read them from.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

class TTiffBuilder {
 public:
  explicit TTiffBuilder(bool BigEndian) : FBigEndian(BigEndian) { AddIfd(); }

  bool BigEndian() const { return FBigEndian; }

  // A new, empty directory; directory 0 exists from the start.
  int AddIfd() {
    FIfds.emplace_back();
    return static_cast<int>(FIfds.size()) - 1;
  }

  // An entry whose value bytes are Payload (already in this byte order).
  void Add(int Ifd, std::uint16_t Tag, std::uint16_t Type, std::uint32_t Count,
           std::string Payload) {
    FIfds[static_cast<std::size_t>(Ifd)].push_back({Tag, Type, Count, std::move(Payload), -1, 0});
  }
  void Ascii(int Ifd, std::uint16_t Tag, const std::string& Text) {
    std::string Bytes = Text + std::string(1, '\0');
    Add(Ifd, Tag, 2, static_cast<std::uint32_t>(Bytes.size()), Bytes);
  }
  // ASCII bytes exactly as given (no NUL added).
  void AsciiRaw(int Ifd, std::uint16_t Tag, const std::string& Bytes) {
    Add(Ifd, Tag, 2, static_cast<std::uint32_t>(Bytes.size()), Bytes);
  }
  void Bytes(int Ifd, std::uint16_t Tag, std::uint16_t Type, const std::string& Bytes) {
    Add(Ifd, Tag, Type, static_cast<std::uint32_t>(Bytes.size()), Bytes);
  }
  void Short(int Ifd, std::uint16_t Tag, std::vector<std::uint16_t> Values) {
    std::string P;
    for (auto V : Values) P += U16(V);
    Add(Ifd, Tag, 3, static_cast<std::uint32_t>(Values.size()), P);
  }
  void Long(int Ifd, std::uint16_t Tag, std::vector<std::uint32_t> Values) {
    std::string P;
    for (auto V : Values) P += U32(V);
    Add(Ifd, Tag, 4, static_cast<std::uint32_t>(Values.size()), P);
  }
  void Rational(int Ifd, std::uint16_t Tag,
                std::vector<std::pair<std::uint32_t, std::uint32_t>> Values,
                std::uint16_t Type = 5) {
    std::string P;
    for (auto [N, D] : Values) P += U32(N) + U32(D);
    Add(Ifd, Tag, Type, static_cast<std::uint32_t>(Values.size()), P);
  }
  // A LONG entry holding the offset of directory Target (plus Adjust).
  void Pointer(int Ifd, std::uint16_t Tag, int Target, std::int64_t Adjust = 0) {
    FIfds[static_cast<std::size_t>(Ifd)].push_back({Tag, 4, 1, std::string(4, '\0'), Target, Adjust});
  }
  // An entry with a raw 4-byte value field (offset or value), as given.
  void RawEntry(int Ifd, std::uint16_t Tag, std::uint16_t Type, std::uint32_t Count,
                std::uint32_t Field) {
    FIfds[static_cast<std::size_t>(Ifd)].push_back({Tag, Type, Count, U32(Field), -2, 0});
  }
  // The stored entry count of a directory, when it should lie.
  void OverrideCount(int Ifd, std::uint16_t Count) { FCountOverride[Ifd] = Count; }

  std::string U16(std::uint16_t V) const {
    std::string S(2, '\0');
    S[FBigEndian ? 0 : 1] = static_cast<char>(V >> 8);
    S[FBigEndian ? 1 : 0] = static_cast<char>(V & 0xFF);
    return S;
  }
  std::string U32(std::uint32_t V) const {
    std::string S(4, '\0');
    for (int I = 0; I < 4; ++I)
      S[static_cast<std::size_t>(FBigEndian ? 3 - I : I)] = static_cast<char>((V >> (8 * I)) & 0xFF);
    return S;
  }

  // Offset (from the TIFF header) of each directory in Build's output.
  std::vector<std::uint32_t> IfdOffsets() const {
    std::vector<std::uint32_t> Offsets;
    std::uint32_t Off = 8;
    for (const auto& Ifd : FIfds) {
      Offsets.push_back(Off);
      Off += static_cast<std::uint32_t>(2 + 12 * Ifd.size() + 4);
      for (const auto& E : Ifd)
        if (E.Payload.size() > 4 && E.PointsTo == -1) Off += static_cast<std::uint32_t>((E.Payload.size() + 1) / 2 * 2);
    }
    return Offsets;
  }

  // The TIFF bytes: header, then each directory followed by its values.
  std::string Build(std::uint32_t FirstOffset = 8) const {
    const std::vector<std::uint32_t> Offsets = IfdOffsets();
    std::string Out = FBigEndian ? "MM" : "II";
    Out += U16(42) + U32(FirstOffset);
    for (std::size_t I = 0; I < FIfds.size(); ++I) {
      const auto& Ifd = FIfds[I];
      auto Override = FCountOverride.find(static_cast<int>(I));
      Out += U16(Override != FCountOverride.end() ? Override->second
                                                  : static_cast<std::uint16_t>(Ifd.size()));
      std::uint32_t DataOff = Offsets[I] + static_cast<std::uint32_t>(2 + 12 * Ifd.size() + 4);
      std::string Data;
      for (const auto& E : Ifd) {
        Out += U16(E.Tag) + U16(E.Type) + U32(E.Count);
        if (E.PointsTo >= 0) {
          Out += U32(static_cast<std::uint32_t>(Offsets[static_cast<std::size_t>(E.PointsTo)] + E.Adjust));
        } else if (E.PointsTo == -2 || E.Payload.size() <= 4) {
          std::string Field = E.Payload;
          Field.resize(4, '\0');
          Out += Field;
        } else {
          Out += U32(DataOff + static_cast<std::uint32_t>(Data.size()));
          Data += E.Payload;
          if (Data.size() % 2) Data += '\0';
        }
      }
      Out += U32(0) + Data;
    }
    return Out;
  }

 private:
  struct TEntry {
    std::uint16_t Tag, Type;
    std::uint32_t Count;
    std::string Payload;
    int PointsTo;  // -1 none, -2 raw field, else directory index
    std::int64_t Adjust;
  };
  bool FBigEndian;
  std::vector<std::vector<TEntry>> FIfds;
  std::map<int, std::uint16_t> FCountOverride;
};

// One JPEG segment: FF, marker, big-endian length (counting itself), payload.
inline std::string JpegSegment(std::uint8_t Marker, const std::string& Payload) {
  const std::size_t Len = Payload.size() + 2;
  std::string S = "\xFF";
  S += static_cast<char>(Marker);
  S += static_cast<char>((Len >> 8) & 0xFF);
  S += static_cast<char>(Len & 0xFF);
  return S + Payload;
}

inline std::string ExifSegment(const std::string& Tiff) {
  return JpegSegment(0xE1, std::string("Exif\0\0", 6) + Tiff);
}

inline const std::string& JpegSoi() {
  static const std::string S = "\xFF\xD8";
  return S;
}

// A start of scan, a little entropy-coded data and the end of image.
inline const std::string& JpegScanAndEnd() {
  static const std::string S = JpegSegment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) +
                               std::string("\x12\x34\x56\xFF\xD9", 5);
  return S;
}

inline std::string JpegWith(const std::vector<std::string>& Segments) {
  std::string S = JpegSoi();
  for (const auto& Seg : Segments) S += Seg;
  return S + JpegScanAndEnd();
}

// A folder of its own for one test's files, removed with the object.
class TTempDir {
 public:
  TTempDir() {
    static std::atomic<int> Counter{0};
    FPath = std::filesystem::temp_directory_path() /
            ("lumirex-exif-" + std::to_string(::getpid()) + "-" + std::to_string(Counter++));
    std::filesystem::create_directories(FPath);
  }
  ~TTempDir() {
    std::error_code Ec;
    std::filesystem::remove_all(FPath, Ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  std::string Write(const std::string& Name, const std::string& Bytes) const {
    const std::string P = (FPath / Name).string();
    std::ofstream F(P, std::ios::binary);
    F.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    return P;
  }
  std::string Path(const std::string& Name) const { return (FPath / Name).string(); }

 private:
  std::filesystem::path FPath;
};
