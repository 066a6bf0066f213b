// The JPEG rewrite: string and size patches in the kept Exif segment, the
// order of the written segments, the skipping of the encoder's own segments,
// the Exif segment built for TIFF and NEF sources, and whole rewrites read
// back by our reader (and by exiftool when it is installed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "corpus_oracle.h"
#include "exiftags.h"
#include "iccprofile.h"
#include "iptctags.h"
#include "jpegwrite.h"
#include "otherformats.h"
#include "test_paths.h"
#include "vg_streams.h"

namespace fs = std::filesystem;

namespace {

// --- building test files --------------------------------------------------------

std::string Num(std::uint32_t V, int Bytes, bool BigEndian) {
  std::string S(static_cast<std::size_t>(Bytes), '\0');
  for (int I = 0; I < Bytes; ++I)
    S[static_cast<std::size_t>(I)] =
        static_cast<char>((V >> (BigEndian ? 8 * (Bytes - 1 - I) : 8 * I)) & 0xFF);
  return S;
}

std::uint32_t ReadNum(const std::string& S, std::size_t At, int Bytes, bool BigEndian) {
  std::uint32_t V = 0;
  for (int I = 0; I < Bytes; ++I) {
    const std::uint32_t B = static_cast<std::uint8_t>(S.at(At + static_cast<std::size_t>(I)));
    V |= B << (BigEndian ? 8 * (Bytes - 1 - I) : 8 * I);
  }
  return V;
}

struct TEntry {
  std::uint16_t Tag;
  std::uint16_t Type;
  std::uint32_t Count;
  std::string Value;  // bytes in the file's order; up to 4 go into the entry
};

TEntry Ascii(std::uint16_t Tag, const std::string& Text) {
  return {Tag, 2, static_cast<std::uint32_t>(Text.size() + 1), Text + std::string(1, '\0')};
}

TEntry Size(std::uint16_t Tag, std::uint16_t Type, std::uint32_t V, bool BigEndian) {
  return {Tag, Type, 1, Num(V, Type == 3 ? 2 : 4, BigEndian)};
}

// A TIFF structure: header, IFD0 at offset 8 with its long values, and the
// Exif directory (pointed to by an ExifOffset entry) when there is one.
class TTiff {
 public:
  explicit TTiff(bool BigEndian) : FBig(BigEndian) {}

  std::string Build(std::vector<TEntry> Ifd0, const std::vector<TEntry>& ExifIfd = {}) const {
    std::string T = FBig ? std::string("MM\0\x2A", 4) : std::string("II\x2A\0", 4);
    T += Num(8, 4, FBig);
    if (!ExifIfd.empty()) Ifd0.push_back({0x8769, 4, 1, Num(0, 4, FBig)});
    const std::size_t PointerEntry = Ifd0.size() - 1;
    const std::size_t Ifd0At = T.size();
    WriteDir(T, Ifd0);
    if (!ExifIfd.empty()) {
      const std::size_t ExifAt = T.size();
      WriteDir(T, ExifIfd);
      const std::string Offset = Num(static_cast<std::uint32_t>(ExifAt), 4, FBig);
      T.replace(Ifd0At + 2 + 12 * PointerEntry + 8, 4, Offset);
    }
    return T;
  }

 private:
  void WriteDir(std::string& T, const std::vector<TEntry>& Entries) const {
    const std::size_t At = T.size();
    T += Num(static_cast<std::uint32_t>(Entries.size()), 2, FBig);
    T.append(12 * Entries.size() + 4, '\0');
    for (std::size_t I = 0; I < Entries.size(); ++I) {
      const TEntry& E = Entries[I];
      std::string Field = Num(E.Tag, 2, FBig) + Num(E.Type, 2, FBig) + Num(E.Count, 4, FBig);
      if (E.Value.size() <= 4) {
        Field += E.Value + std::string(4 - E.Value.size(), '\0');
      } else {
        if (T.size() % 2) T += '\0';
        Field += Num(static_cast<std::uint32_t>(T.size()), 4, FBig);
        T += E.Value;
      }
      T.replace(At + 2 + 12 * I, 12, Field);
    }
  }
  bool FBig;
};

std::string Segment(std::uint8_t Marker, const std::string& Body) {
  return std::string("\xFF", 1) + static_cast<char>(Marker) +
         Num(static_cast<std::uint32_t>(Body.size() + 2), 2, true) + Body;
}

std::string ExifApp1(const std::string& Tiff) { return Segment(0xE1, std::string("Exif\0\0", 6) + Tiff); }

const std::string Jfif = Segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
const std::string Iptc = Segment(0xED, "Photoshop 3.0");
const std::string Comment = Segment(0xFE, "a comment");
// What follows the metadata in a JPEG: a table, the scan and the end.
const std::string Picture = Segment(0xDB, std::string(65, '\x01')) +
                            Segment(0xDA, std::string(10, '\x02')) + std::string("\x12\x34\xFF\xD9", 4);

std::string Jpeg(const std::string& Segments) { return std::string("\xFF\xD8", 2) + Segments + Picture; }

std::string ReadFile(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& Name, const std::string& Bytes) {
  std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

TMemoryStream StreamOf(const std::string& Bytes) {
  return TMemoryStream(std::vector<std::uint8_t>(Bytes.begin(), Bytes.end()));
}

// A folder of its own for each test, removed afterwards.
class JpegWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    FDir = fs::temp_directory_path() /
           ("lumirex_jpegwrite_" + std::string(Info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }

  std::string Path(const std::string& Name) const { return (FDir / Name).string(); }

  // Writes Bytes as a file and reads its metadata.
  std::unique_ptr<TimgData> Read(const std::string& Name, const std::string& Bytes) {
    WriteFile(Path(Name), Bytes);
    auto Data = std::make_unique<TimgData>(255);
    EXPECT_TRUE(Data->ReadMetadataFile(Path(Name))) << Name << ": " << Data->FErrorText;
    return Data;
  }

  std::size_t FilesInDir() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()));
  }

  fs::path FDir;
};

std::string RunExiftool(const std::string& Args) {
  std::string Out;
  if (FILE* P = ::popen(("exiftool " + Args + " 2>&1").c_str(), "r")) {
    char Buf[4096];
    std::size_t N;
    while ((N = std::fread(Buf, 1, sizeof Buf, P)) > 0) Out.append(Buf, N);
    ::pclose(P);
  }
  return Out;
}

bool ExiftoolInstalled() { return std::system("exiftool -ver > /dev/null 2>&1") == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Byte-level pieces

TEST(JpegWriteBytes, OverwriteStringFieldCutsTheTextToTheField) {
  struct Case {
    std::int64_t Pos, Size;
    const char* Text;
    bool Written;
    std::string Want;  // the whole 12-byte buffer afterwards
  };
  const std::string Before = "ABCDEFGHIJKL";
  const Case Cases[] = {
      {2, 8, "Quorvel Lumirex", true, std::string("AQuorvel\0JKL", 12)},
      {1, 12, "Hi", true, std::string("Hi\0\0\0\0\0\0\0\0\0\0", 12)},
      {5, 1, "Quorvel", true, std::string("ABCD\0FGHIJKL", 12)},
      {9, 4, "xyz", true, std::string("ABCDEFGHxyz\0", 12)},
      {10, 4, "xyz", false, Before},  // the field's last byte would lie outside
      {0, 4, "xyz", false, Before},
      {-3, 8, "xyz", false, Before},
      {3, 0, "xyz", false, Before},
  };
  for (const Case& C : Cases) {
    std::string S = Before;
    EXPECT_EQ(OverwriteStringField(S, C.Pos, C.Size, C.Text), C.Written) << C.Pos << "," << C.Size;
    EXPECT_EQ(S, C.Want) << C.Pos << "," << C.Size;
  }
}

TEST(JpegWriteBytes, PatchSizeFieldWritesShortAndLongInBothByteOrders) {
  for (const bool Big : {true, false}) {
    for (const std::uint16_t Type : {std::uint16_t(3), std::uint16_t(4)}) {
      // One directory entry (tag, type, count, value field) after two bytes.
      std::string S = "xx" + Num(0x0100, 2, Big) + Num(Type, 2, Big) + Num(1, 4, Big) +
                      Num(0xFFFFFFFF, 4, Big) + "yy";
      ASSERT_TRUE(PatchSizeField(S, 11, 800, Big)) << Big << Type;
      if (Type == 3) {
        EXPECT_EQ(ReadNum(S, 10, 2, Big), 800u);
        EXPECT_EQ(ReadNum(S, 12, 2, Big), 0u);  // the rest of the field is cleared
      } else {
        EXPECT_EQ(ReadNum(S, 10, 4, Big), 800u);
      }
      EXPECT_EQ(S.substr(0, 2), "xx");
      EXPECT_EQ(S.substr(14), "yy");
    }
  }
}

TEST(JpegWriteBytes, PatchSizeFieldLeavesFieldsThatCannotTakeTheValue) {
  const bool Big = true;
  auto EntryOf = [&](std::uint16_t Type, std::uint32_t Count) {
    return "xx" + Num(0x0100, 2, Big) + Num(Type, 2, Big) + Num(Count, 4, Big) + Num(7, 4, Big);
  };
  struct Case {
    std::uint16_t Type;
    std::uint32_t Count;
    std::int64_t Pos, Value;
  };
  const Case Cases[] = {
      {3, 1, 11, 70000},  // a SHORT cannot hold it
      {3, 2, 11, 800},    // several values
      {5, 1, 11, 800},    // RATIONAL: the field holds an offset
      {4, 1, 11, -1},
      {4, 1, 12, 800},    // the field would end outside
      {4, 1, 6, 800},     // the type would lie before the start
  };
  for (const Case& C : Cases) {
    std::string S = EntryOf(C.Type, C.Count);
    const std::string Before = S;
    EXPECT_FALSE(PatchSizeField(S, C.Pos, C.Value, Big)) << C.Type << " " << C.Count << " " << C.Pos;
    EXPECT_EQ(S, Before);
  }
}

TEST(JpegWriteBytes, EncoderSegmentsAreSkippedOnlyWhereTheirTestLooks) {
  const std::string Soi("\xFF\xD8", 2);
  const std::string App1 = Segment(0xE1, "Exif stuff");
  const std::string Dqt = Segment(0xDB, std::string(5, '\x01'));
  struct Case {
    const char* What;
    std::string Jpeg;
    std::size_t Want;
  };
  const Case Cases[] = {
      {"APP0 APP1", Soi + Jfif + App1 + Dqt, 2 + Jfif.size() + App1.size()},
      {"APP0 COM APP1", Soi + Jfif + Comment + App1 + Dqt, 2 + Jfif.size() + Comment.size()},
      {"all four", Soi + Jfif + App1 + Iptc + Comment + Dqt,
       2 + Jfif.size() + App1.size() + Iptc.size() + Comment.size()},
      {"APP1 APP0", Soi + App1 + Jfif + Dqt, 2 + App1.size()},
      {"none", Soi + Dqt, 2},
      {"length past the end", Soi + std::string("\xFF\xE0\x00\x40JFIF", 8), 2},
      {"length below 2", Soi + std::string("\xFF\xE0\x00\x01", 4) + Dqt, 2},
      {"segment to the very end", Soi + Jfif, 2 + Jfif.size()},
      {"only SOI", Soi, 2},
      {"three bytes after SOI", Soi + std::string("\xFF\xE0\x00", 3), 2},
  };
  for (const Case& C : Cases) EXPECT_EQ(EncoderSegmentsEnd(C.Jpeg), C.Want) << C.What;
}

TEST(JpegWriteBytes, ExifSegmentFromTiffRepacksTheDirectories) {
  for (const bool Big : {true, false}) {
    const std::string Tiff = TTiff(Big).Build(
        {Size(0x0100, 4, 160, Big), Size(0x0101, 3, 120, Big), Ascii(0x010F, "NIKON CORPORATION"),
         {0x0111, 4, 1, Num(12345, 4, Big)},  // the TIFF's strip: left out
         {0x0103, 3, 1, Num(1, 2, Big)}, Ascii(0x0131, "Capture 4.3")},
        {Ascii(0x9003, "2004:03:11 10:00:00"), {0x9000, 7, 4, "0221"}});
    const std::string Seg = ExifSegmentFromTiff(Tiff.substr(8), Big);
    ASSERT_FALSE(Seg.empty());
    EXPECT_EQ(Seg.substr(0, 2), "\xFF\xE1");
    EXPECT_EQ(ReadNum(Seg, 2, 2, true), Seg.size() - 2);
    EXPECT_EQ(Seg.substr(4, 6), std::string("Exif\0\0", 6));
    EXPECT_EQ(Seg.substr(10, 2), Big ? "MM" : "II");

    // Read back through the scanner and the walker.
    auto Data = std::make_unique<TimgData>(255);
    TMemoryStream In = StreamOf(std::string("\xFF\xD8", 2) + Seg + Picture);
    ASSERT_TRUE(Data->ScanJpegSegments(In));
    ASSERT_TRUE(Data->FExifInfo);
    const TImageInfo& Info = *Data->FExifInfo;
    EXPECT_EQ(Info.TagValueByName("Make"), "NIKON CORPORATION");
    EXPECT_EQ(Info.TagValueByName("Software"), "Capture 4.3");
    EXPECT_EQ(Info.TagValueByName("DateTimeOriginal"), "2004:03:11 10:00:00");
    EXPECT_EQ(Info.FWidth, 160);
    EXPECT_EQ(Info.FHeight, 120);
    EXPECT_EQ(Info.IndexOfTag("StripOffsets"), -1);
    EXPECT_EQ(Info.IndexOfTag("Compression"), -1);
    EXPECT_GE(Info.IndexOfTag("ExifOffset"), 0);
  }
}

TEST(JpegWriteBytes, ExifSegmentFromTiffSurvivesBadDirectories) {
  const bool Big = false;
  // Garbage, an empty buffer, and an entry count that runs past the end.
  EXPECT_EQ(ExifSegmentFromTiff("", Big), "");
  EXPECT_EQ(ExifSegmentFromTiff(std::string("\x05\x00\x01", 3), Big), "");
  // Thousands of entries that all point at the same long value: far more
  // than a segment holds, and not copied on and on.
  {
    std::string Many = Num(20000, 2, Big);
    for (int I = 0; I < 20000; ++I)
      Many += Num(0x010E, 2, Big) + Num(7, 2, Big) + Num(60000, 4, Big) + Num(8, 4, Big);
    Many += std::string(60000, 'v');
    EXPECT_EQ(ExifSegmentFromTiff(Many, Big), "");
  }
  // Only image-structure tags: nothing worth a segment.
  EXPECT_EQ(ExifSegmentFromTiff(TTiff(Big).Build({{0x0111, 4, 1, Num(9, 4, Big)}}).substr(8), Big), "");

  // A value offset outside the data and an Exif pointer back to IFD0.
  std::string Tiff = TTiff(Big).Build({Ascii(0x010F, "Make"), Ascii(0x0110, "A long model name"),
                                       {0x8769, 4, 1, Num(8, 4, Big)}});
  // The model's value offset (entry 1) now points far outside.
  Tiff.replace(8 + 2 + 12 * 1 + 8, 4, Num(0x7FFFFFF0, 4, Big));
  const std::string Seg = ExifSegmentFromTiff(Tiff.substr(8), Big);
  ASSERT_FALSE(Seg.empty());
  auto Data = std::make_unique<TimgData>(255);
  TMemoryStream In = StreamOf(std::string("\xFF\xD8", 2) + Seg + Picture);
  ASSERT_TRUE(Data->ScanJpegSegments(In));
  EXPECT_EQ(Data->FExifInfo->TagValueByName("Make"), "Make");
  EXPECT_EQ(Data->FExifInfo->IndexOfTag("Model"), -1);
  // The loop was cut: the Exif pointer leads to the directory made for the
  // JPEG, with the tags a JPEG's Exif directory must have, and not to IFD0.
  EXPECT_GE(Data->FExifInfo->IndexOfTag("ComponentsConfiguration"), 0);
  EXPECT_EQ(Data->FExifInfo->TagValueByName("Make"), "Make");
}

TEST(JpegWriteBytes, OnlyASelfContainedMakerNoteThatFitsGoesAlong) {
  const bool Big = true;
  const std::string Nikon("Nikon\0\x02\x10\0\0MM\0\x2A\0\0\0\x08", 18);
  struct Case {
    const char* What;
    std::string Note;
    bool Kept;
  };
  const Case Cases[] = {
      {"own TIFF header", Nikon + std::string(100, 'n'), true},
      {"offsets from the file's header", "OLYMP\0\x01\0" + std::string(100, 'o'), false},
      {"own header but too big", Nikon + std::string(70000, 'n'), false},
  };
  for (const Case& C : Cases) {
    const std::string Tiff = TTiff(Big).Build(
        {Ascii(0x010F, "NIKON")},
        {{0x927C, 7, static_cast<std::uint32_t>(C.Note.size()), C.Note}, Ascii(0x9003, "2004:03:11 10:00:00")});
    const std::string Seg = ExifSegmentFromTiff(Tiff.substr(8), Big);
    ASSERT_FALSE(Seg.empty()) << C.What;
    EXPECT_LE(Seg.size(), 65537u);
    auto Data = std::make_unique<TimgData>(255);
    TMemoryStream In = StreamOf(std::string("\xFF\xD8", 2) + Seg + Picture);
    ASSERT_TRUE(Data->ScanJpegSegments(In));
    const TTagEntry Note = Data->FExifInfo->GetTagByName("MakerNote");
    EXPECT_EQ(Note.Tag != 0, C.Kept) << C.What;
    if (C.Kept) {
      EXPECT_EQ(Note.RawBytes, C.Note);
    }
    EXPECT_EQ(Data->FExifInfo->TagValueByName("DateTimeOriginal"), "2004:03:11 10:00:00") << C.What;
  }
}

// ---------------------------------------------------------------------------
// Patches on a photo read by the reader

TEST_F(JpegWrite, OverwriteStringTagFillsTheFieldAndKeepsTheRest) {
  const bool Big = false;
  // A Software field of 8 bytes, one of 40 bytes (Artist), one kept in the entry.
  const std::string Tiff = TTiff(Big).Build({Ascii(0x010F, "Cam"), Ascii(0x0131, "Camera1"),
                                             Ascii(0x013B, std::string(39, 'a'))});
  auto Data = Read("a.jpg", Jpeg(ExifApp1(Tiff)));
  TImageInfo& Info = *Data->FExifInfo;
  std::string& Seg = Data->FExifSection->Data;
  const std::size_t Length = Seg.size();

  const TTagEntry Software = Info.GetTagByName("Software");
  ASSERT_EQ(Software.ByteSize, 8);
  EXPECT_TRUE(OverwriteStringTag(Info, "software", "Quorvel Lumirex"));
  EXPECT_EQ(Seg.substr(static_cast<std::size_t>(Software.ValuePos - 1), 8), std::string("Quorvel\0", 8));

  const TTagEntry Artist = Info.GetTagByName("Artist");
  ASSERT_EQ(Artist.ByteSize, 40);
  EXPECT_TRUE(OverwriteStringTag(Info, "Artist", "Quorvel Lumirex"));
  EXPECT_EQ(Seg.substr(static_cast<std::size_t>(Artist.ValuePos - 1), 40),
            "Quorvel Lumirex" + std::string(25, '\0'));

  const TTagEntry Make = Info.GetTagByName("Make");
  ASSERT_EQ(Make.ByteSize, 4);
  EXPECT_TRUE(OverwriteStringTag(Info, "Make", "Quorvel"));
  EXPECT_EQ(Seg.substr(static_cast<std::size_t>(Make.ValuePos - 1), 4), std::string("Quo\0", 4));

  EXPECT_EQ(Seg.size(), Length);
  EXPECT_EQ(Info.TagValueByName("Software"), "Camera1");  // the tag list stays as read

  // No such tag: nothing changes, nothing is added.
  const std::string Before = Seg;
  const std::int32_t Rows = Info.TagCount();
  EXPECT_FALSE(OverwriteStringTag(Info, "HostComputer", "Quorvel Lumirex"));
  EXPECT_EQ(Seg, Before);
  EXPECT_EQ(Info.TagCount(), Rows);
}

TEST_F(JpegWrite, SizePatchReadsBackInBothByteOrdersAndTypes) {
  for (const bool Big : {true, false}) {
    for (const std::uint16_t Type : {std::uint16_t(3), std::uint16_t(4)}) {
      SCOPED_TRACE(std::string(Big ? "MM " : "II ") + (Type == 3 ? "SHORT" : "LONG"));
      const std::string Tiff = TTiff(Big).Build(
          {Ascii(0x010F, "Cam")}, {Size(0xA002, Type, 3072, Big), Size(0xA003, Type, 2304, Big)});
      auto Data = Read("src.jpg", Jpeg(ExifApp1(Tiff)));
      ASSERT_EQ(Data->FExifInfo->FWidth, 3072);
      PatchImageSize(*Data->FExifInfo, 800, 600);
      EXPECT_EQ(Data->FExifInfo->FWidth, 3072);  // the values read stay
      EXPECT_EQ(Data->FExifInfo->FHeight, 2304);

      TMemoryStream Encoder = StreamOf(Jpeg(Jfif));
      WriteJpegWithMetadata(*Data, Encoder, Path("out.jpg"), 800, 600, false);
      TimgData Back(255);
      ASSERT_TRUE(Back.ReadMetadataFile(Path("out.jpg")));
      EXPECT_EQ(Back.FExifInfo->FWidth, 800);
      EXPECT_EQ(Back.FExifInfo->FHeight, 600);
      EXPECT_EQ(Back.FExifInfo->TagValueByName("ExifImageWidth"), "800");
      EXPECT_EQ(Back.FExifInfo->TagValueByName("Make"), "Cam");
    }
  }
}

TEST_F(JpegWrite, SizePatchIsSkippedForTheSameSizeAndForAbsentOrZeroSizes) {
  const bool Big = true;
  struct Case {
    const char* What;
    std::vector<TEntry> Exif;
    std::int32_t W, H;
  };
  const Case Cases[] = {
      {"same size", {Size(0xA002, 3, 640, Big), Size(0xA003, 3, 480, Big)}, 640, 480},
      {"width 0", {Size(0xA002, 3, 0, Big), Size(0xA003, 3, 480, Big)}, 800, 600},
      {"no height", {Size(0xA002, 3, 640, Big)}, 800, 600},
      {"no size", {Ascii(0x9003, "2004:03:11 10:00:00")}, 800, 600},
  };
  for (const Case& C : Cases) {
    auto Data = Read("src.jpg", Jpeg(ExifApp1(TTiff(Big).Build({Ascii(0x010F, "Cam")}, C.Exif))));
    const std::string Before = Data->FExifSection->Data;
    PatchImageSize(*Data->FExifInfo, C.W, C.H);
    EXPECT_EQ(Data->FExifSection->Data, Before) << C.What;
  }

  // Only one size differs: both fields are written (the same value again).
  auto Data = Read("src.jpg", Jpeg(ExifApp1(TTiff(Big).Build(
                                  {Ascii(0x010F, "Cam")}, {Size(0xA002, 4, 640, Big), Size(0xA003, 4, 480, Big)}))));
  PatchImageSize(*Data->FExifInfo, 640, 360);
  const std::string& Seg = Data->FExifSection->Data;
  EXPECT_EQ(ReadNum(Seg, static_cast<std::size_t>(Data->FExifInfo->FWidthPos - 1), 4, Big), 640u);
  EXPECT_EQ(ReadNum(Seg, static_cast<std::size_t>(Data->FExifInfo->FHeightPos - 1), 4, Big), 360u);
}

// ---------------------------------------------------------------------------
// Segment order and the whole rewrite

TEST_F(JpegWrite, TheHeadHoldsExifOrApp0OrTheDefaultThenApp13ThenComment) {
  const std::string Exif = ExifApp1(TTiff(false).Build({Ascii(0x010F, "Cam")}));
  struct Case {
    const char* What;
    std::string Source;
    std::string Want;
  };
  const std::string Soi("\xFF\xD8", 2);
  const Case Cases[] = {
      {"Exif and APP0", Jpeg(Jfif + Exif), Soi + Exif},
      {"APP0 only, with a comment", Jpeg(Jfif + Comment), Soi + Jfif + Comment},
      {"comment before APP13", Jpeg(Comment + Exif + Iptc), Soi + Exif + Iptc + Comment},
      {"neither Exif nor APP0", Jpeg(Iptc), Soi + DefaultJfifSegment + Iptc},
  };
  for (const Case& C : Cases) {
    auto Data = Read("src.jpg", C.Source);
    EXPECT_EQ(MetadataHead(*Data), C.Want) << C.What;
    TMemoryStream Out;
    WriteMetadataSegments(*Data, Out);
    EXPECT_EQ(std::string(Out.Data().begin(), Out.Data().end()), C.Want) << C.What;
  }
  EXPECT_EQ(DefaultJfifSegment,
            std::string("\xFF\xE0\x00\x10\x4A\x46\x49\x46\x00\x01\x02\x01\x01\x2C\x01\x2C\x00\x00", 18));
}

TEST_F(JpegWrite, ASegmentWhoseLengthDoesNotMatchItsBytesIsLeftOut) {
  const std::string Exif = ExifApp1(TTiff(false).Build({Ascii(0x010F, "Cam")}));
  auto Data = Read("src.jpg", Jpeg(Jfif + Exif + Comment));
  Data->FExifSection->Data.pop_back();  // as kept from a file that ended inside it
  Data->FCommentSection->Data += "extra";
  EXPECT_EQ(MetadataHead(*Data), std::string("\xFF\xD8", 2) + Jfif);
}

TEST_F(JpegWrite, RewriteDropsTheEncodersSegmentsAndKeepsItsPicture) {
  const std::string Exif = ExifApp1(TTiff(true).Build({Ascii(0x010F, "Cam")}));
  auto Data = Read("src.jpg", Jpeg(Exif + Comment + Iptc));
  const std::string Encoder = std::string("\xFF\xD8", 2) + Jfif + Segment(0xE1, "encoder exif") + Picture;
  WriteFile(Path("out.jpg"), Encoder);
  TMemoryStream Source = StreamOf(Encoder);
  WriteJpegWithMetadata(*Data, Source, Path("out.jpg"), 100, 100, true);

  EXPECT_EQ(ReadFile(Path("out.jpg")), std::string("\xFF\xD8", 2) + Exif + Iptc + Comment + Picture);
  EXPECT_EQ(Source.Position(), Source.Size());
  EXPECT_EQ(FilesInDir(), 2u);  // src.jpg and out.jpg: no temporary file left

  // An encoder output with nothing to skip is appended from offset 2.
  TMemoryStream Plain = StreamOf(std::string("\xFF\xD8", 2) + Picture);
  WriteJpegWithMetadata(*Data, Plain, Path("out.jpg"), 100, 100, true);
  EXPECT_EQ(ReadFile(Path("out.jpg")), std::string("\xFF\xD8", 2) + Exif + Iptc + Comment + Picture);
}

namespace {
// A source stream whose reading fails half-way.
class TBrokenStream : public TStream {
 public:
  explicit TBrokenStream(std::string Bytes) : FBytes(std::move(Bytes)) {}
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    const std::int64_t N = std::min<std::int64_t>(Count, Size() / 2 - FPos);
    if (N <= 0) return 0;
    std::memcpy(Buffer, FBytes.data() + FPos, static_cast<std::size_t>(N));
    FPos += N;
    return N;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Position() const override { return FPos; }
  void SetPosition(std::int64_t Pos) override { FPos = Pos; }
  std::int64_t Size() const override { return static_cast<std::int64_t>(FBytes.size()); }

 private:
  std::string FBytes;
  std::int64_t FPos = 0;
};
}  // namespace

TEST_F(JpegWrite, AFailedRewriteLeavesTheEncodersFileAsItWas) {
  auto Data = Read("src.jpg", Jpeg(ExifApp1(TTiff(false).Build({Ascii(0x010F, "Cam")}))));
  const std::string Encoder = Jpeg(Jfif);
  WriteFile(Path("out.jpg"), Encoder);

  TBrokenStream Broken(Encoder);
  EXPECT_THROW(WriteJpegWithMetadata(*Data, Broken, Path("out.jpg"), 10, 10, true), EStreamError);
  EXPECT_EQ(ReadFile(Path("out.jpg")), Encoder);

  TMemoryStream NotJpeg = StreamOf("GIF89a......");
  EXPECT_THROW(WriteJpegWithMetadata(*Data, NotJpeg, Path("out.jpg"), 10, 10, true), EStreamError);
  EXPECT_EQ(ReadFile(Path("out.jpg")), Encoder);

  // The target cannot be replaced (it is a folder): the temporary file goes.
  fs::create_directory(Path("folder.jpg"));
  WriteFile(Path("folder.jpg/inside"), "x");
  TMemoryStream Good = StreamOf(Encoder);
  EXPECT_THROW(WriteJpegWithMetadata(*Data, Good, Path("folder.jpg"), 10, 10, true), EStreamError);
  EXPECT_EQ(FilesInDir(), 3u);  // src.jpg, out.jpg, folder.jpg

  TMemoryStream Again = StreamOf(Encoder);
  EXPECT_THROW(WriteJpegWithMetadata(*Data, Again, Path("no/such/folder/out.jpg"), 10, 10, true),
               EStreamError);
}

// ---------------------------------------------------------------------------
// Real photos

TEST_F(JpegWrite, CorpusPhotoRewrittenWithNewSizeAndSoftware) {
  struct Case {
    const char* Name;
    const char* Software;  // what the field can hold of "Quorvel Lumirex"
  };
  const Case Cases[] = {
      {"Fujifilm_FinePix40i_mm.jpg", "Quorvel Lumirex"},      // big-endian
      {"Fujifilm_FinePix1400Zoom.jpg", "Quorvel Lumirex"},    // little-endian
      {"Minolta_DiMAGE-X.jpg", "Quorvel"},                    // a field of 8 bytes
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TimgData Src(255);
    ASSERT_TRUE(Src.ReadMetadataFile(CorpusPath(C.Name)));
    ASSERT_TRUE(Src.HasExif());
    const std::string Make = Src.FExifInfo->TagValueByName("Make");
    const std::string Date = Src.FExifInfo->TagValueByName("DateTimeOriginal");
    ASSERT_NE(Src.FExifInfo->FWidth, 800);
    ASSERT_TRUE(OverwriteStringTag(*Src.FExifInfo, "Software", "Quorvel Lumirex"));

    // The corpus file stands in for the encoder's output: its own leading
    // segments are dropped, its picture data kept.
    const std::string Encoder = ReadFile(CorpusPath(C.Name));
    TMemoryStream Source = StreamOf(Encoder);
    const std::string Out = Path("out.jpg");
    WriteJpegWithMetadata(Src, Source, Out, 800, 600, true);

    TimgData Back(255);
    ASSERT_TRUE(Back.ReadMetadataFile(Out));
    ASSERT_TRUE(Back.HasExif());
    EXPECT_EQ(Back.FExifInfo->FWidth, 800);
    EXPECT_EQ(Back.FExifInfo->FHeight, 600);
    // The field holds the text and NUL bytes up to its end.
    const std::string Field = Back.FExifInfo->GetTagByName("Software").RawBytes;
    EXPECT_EQ(TextBefore(Field, std::string(1, '\0')), C.Software);
    EXPECT_EQ(Field.find_first_not_of('\0', std::string(C.Software).size()), std::string::npos);
    EXPECT_EQ(Back.FExifInfo->TagValueByName("Make"), Make);
    EXPECT_EQ(Back.FExifInfo->TagValueByName("DateTimeOriginal"), Date);
    const std::string Written = ReadFile(Out);
    const std::size_t Skip = EncoderSegmentsEnd(Encoder);
    EXPECT_EQ(Written.substr(Written.size() - (Encoder.size() - Skip)), Encoder.substr(Skip));
    EXPECT_EQ(Written.substr(0, 4), "\xFF\xD8\xFF\xE1");
  }
}

TEST_F(JpegWrite, TiffAndNefSourcesGetABuiltExifSegment) {
  const char* Names[] = {"Nikon_D70_stripped.nef", "Olympus_D450Z_P3110005.tif"};
  const std::string Encoder = ReadFile(CorpusPath("Sony_MavicaFD7_noexif.jpg"));
  for (const char* Name : Names) {
    SCOPED_TRACE(Name);
    TimgData Src(255);
    ASSERT_TRUE(Src.ReadMetadataFile(CorpusPath(Name)));
    const std::string Make = Src.FExifInfo->TagValueByName("Make");
    const std::string Model = Src.FExifInfo->TagValueByName("Model");
    ASSERT_FALSE(Make.empty());
    OverwriteStringTag(*Src.FExifInfo, "Software", "Quorvel Lumirex");

    TMemoryStream Source = StreamOf(Encoder);
    const std::string Out = Path("out.jpg");
    WriteJpegWithMetadata(Src, Source, Out, 800, 600, true);
    const std::string Written = ReadFile(Out);
    EXPECT_EQ(Written.substr(0, 4), "\xFF\xD8\xFF\xE1");
    EXPECT_EQ(Written.substr(6, 6), std::string("Exif\0\0", 6));

    TimgData Back(255);
    ASSERT_TRUE(Back.ReadMetadataFile(Out));
    ASSERT_TRUE(Back.HasExif());
    EXPECT_EQ(Back.FExifInfo->TagValueByName("Make"), Make);
    EXPECT_EQ(Back.FExifInfo->TagValueByName("Model"), Model);
    if (Src.FExifInfo->IndexOfTag("Software") >= 0) {
      EXPECT_EQ(Back.FExifInfo->TagValueByName("Software").rfind("Quorvel", 0), 0u);
    }
    EXPECT_EQ(Back.FExifInfo->IndexOfTag("MakerNote") >= 0,
              Src.FExifInfo->TagValueByName("MakerNote").rfind("\"Nikon", 0) == 0);
    if (Src.FExifInfo->FWidth > 0 && Src.FExifInfo->FHeight > 0) {
      EXPECT_EQ(Back.FExifInfo->FWidth, 800);
      EXPECT_EQ(Back.FExifInfo->FHeight, 600);
    }
    EXPECT_EQ(Back.FExifInfo->IndexOfTag("StripOffsets"), -1);
    // The IPTC data (the NEF's) is in the Photoshop segment, and neither it
    // nor the colour profile stays in the Exif data.
    EXPECT_EQ(Back.FExifInfo->IndexOfTag("IPTC/NAA"), -1);
    EXPECT_EQ(Back.FExifInfo->IndexOfTag("InterColorProfile"), -1);
    const bool Iptc = Src.FExifInfo->IndexOfTag("IPTC/NAA") >= 0;
    EXPECT_EQ(Iptc, std::string(Name).find(".nef") != std::string::npos);
    ASSERT_EQ(Back.HasIptc(), Iptc);
    if (Iptc) {
      Back.FIptcInfo->ParseImageSegment();
      EXPECT_EQ(Back.FIptcInfo->GetTagValue("City", ""), "Kingston");
    }
  }
}

TEST_F(JpegWrite, TiffDataReadAfterAJpegIntoTheSameObjectIsStillRepacked) {
  // The TIFF reader leaves the marker of its slot as an earlier read set it.
  const bool Big = true;
  const std::string Tiff = TTiff(Big).Build({Ascii(0x010F, "TiffCam"), Size(0x0100, 3, 64, Big),
                                             Size(0x0101, 3, 48, Big)});
  TimgData Data(255);
  WriteFile(Path("first.jpg"), Jpeg(ExifApp1(TTiff(false).Build({Ascii(0x010F, "JpegCam")}))));
  ASSERT_TRUE(Data.ReadMetadataFile(Path("first.jpg")));
  WriteFile(Path("second.tif"), Tiff);
  ASSERT_TRUE(Data.ReadMetadataFile(Path("second.tif")));

  const std::string Head = MetadataHead(Data);
  EXPECT_EQ(Head.substr(0, 4), "\xFF\xD8\xFF\xE1");
  // SOI and one whole Exif segment: no FF 00 "segment" of raw TIFF bytes.
  EXPECT_EQ(Head.size(), 4 + ReadNum(Head, 4, 2, true));
  EXPECT_EQ(Head.compare(6, 6, std::string("Exif\0\0", 6)), 0);
  TMemoryStream Source = StreamOf(Jpeg(Jfif));
  WriteJpegWithMetadata(Data, Source, Path("out.jpg"), 32, 24, true);
  TimgData Back(255);
  ASSERT_TRUE(Back.ReadMetadataFile(Path("out.jpg")));
  EXPECT_EQ(Back.FExifInfo->TagValueByName("Make"), "TiffCam");
  EXPECT_EQ(Back.FExifInfo->FWidth, 32);
  EXPECT_EQ(Back.FExifInfo->FHeight, 24);
}

// ---------------------------------------------------------------------------
// The Photoshop segment

namespace {
const std::string PhotoshopMark("Photoshop 3.0\0", 14);

// An IPTC dataset of record 2.
std::string Dataset(std::uint8_t Number, const std::string& Text) {
  return std::string("\x1C\x02", 2) + static_cast<char>(Number) + Num(static_cast<std::uint32_t>(Text.size()), 2, true) +
         Text;
}

// An image resource: "8BIM", its id, its Pascal name padded to an even
// length, its size and its data padded to an even length.
std::string Resource(std::uint16_t Id, const std::string& Data, const std::string& Name = "") {
  std::string R = "8BIM" + Num(Id, 2, true) + static_cast<char>(Name.size()) + Name;
  if (Name.size() % 2 == 0) R += '\0';
  R += Num(static_cast<std::uint32_t>(Data.size()), 4, true) + Data;
  if (Data.size() % 2) R += '\0';
  return R;
}

// The tags of the first directory of an APP1 Exif segment (FF E1 ...).
std::vector<std::uint16_t> FirstDirectoryTags(const std::string& Exif) {
  const bool Big = Exif.compare(10, 2, "MM") == 0;
  const std::size_t At = 10 + ReadNum(Exif, 14, 4, Big);
  std::vector<std::uint16_t> Tags;
  for (std::uint32_t I = 0, N = ReadNum(Exif, At, 2, Big); I < N; ++I)
    Tags.push_back(static_cast<std::uint16_t>(ReadNum(Exif, At + 2 + 12 * I, 2, Big)));
  return Tags;
}

// The segments of a JPEG file up to its scan, each FF, marker, length, body.
std::vector<std::string> Segments(const std::string& Jpeg) {
  std::vector<std::string> Out;
  std::size_t At = 2;
  while (At + 4 <= Jpeg.size() && static_cast<std::uint8_t>(Jpeg[At + 1]) != 0xDA) {
    const std::size_t Length = ReadNum(Jpeg, At + 2, 2, true);
    Out.push_back(Jpeg.substr(At, 2 + Length));
    At += 2 + Length;
  }
  return Out;
}
std::string SegmentOf(const std::string& Jpeg, std::uint8_t Marker) {
  for (const std::string& S : Segments(Jpeg))
    if (static_cast<std::uint8_t>(S[1]) == Marker) return S;
  return {};
}
}  // namespace

// A TIFF keeps its IPTC datasets in tag 33723 (often typed LONG and padded to
// four bytes), Photoshop's resources in tag 34377 and its colour profile in
// tag 34675. Read, the IPTC data and resources are the photo's Photoshop
// segment, its IPTC part lists the datasets, and a JPEG output carries that
// segment; none of the three stays in the Exif data of a JPEG or PNG output.
TEST_F(JpegWrite, TiffIptcAndResourcesBecomeThePhotoshopSegment) {
  const std::string Iptc = Dataset(90, "Kingston") + Dataset(25, "alpha") + Dataset(25, "beta2");  // 33 bytes
  const std::string Padded = Iptc + std::string(3, '\0');
  const std::string Stale = Resource(1028, Dataset(90, "Old town"));
  const std::string Resolution = Resource(1005, std::string(16, '\x01'));
  const std::string Odd = Resource(1034, "abc", "odd");
  const std::string Profile = "ICC profile bytes";
  struct Case {
    const char* What;
    std::vector<TEntry> Tags;  // besides Make and the profile
    std::string Want;          // the segment's resources; empty: no segment
    const char* City;
    const char* Keywords;
  };
  for (const bool Big : {false, true}) {
    const Case Cases[] = {
        {"IPTC tag and resources",
         {{0x83BB, 4, 9, Padded}, {0x8649, 7, static_cast<std::uint32_t>((Resolution + Stale + Odd).size()),
                                   Resolution + Stale + Odd}},
         Resource(1028, Padded) + Resolution + Odd, "Kingston", "alpha,beta2"},
        {"resources only",
         {{0x8649, 1, static_cast<std::uint32_t>((Resolution + Stale).size()), Resolution + Stale}},
         Stale + Resolution, "Old town", ""},
        {"IPTC tag only", {{0x83BB, 7, static_cast<std::uint32_t>(Iptc.size()), Iptc}}, Resource(1028, Iptc),
         "Kingston", "alpha,beta2"},
        {"resources not well formed",
         {{0x83BB, 7, static_cast<std::uint32_t>(Iptc.size()), Iptc}, {0x8649, 7, 12, std::string("8BIM\x03\xED\0\0\xFF\xFF\xFF\xFF", 12)}},
         Resource(1028, Iptc), "Kingston", "alpha,beta2"},
        {"profile only", {}, "", "", ""},
    };
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(C.What) + (Big ? " MM" : " II"));
      std::vector<TEntry> Ifd0 = {Ascii(0x010F, "Scanner")};
      Ifd0.insert(Ifd0.end(), C.Tags.begin(), C.Tags.end());
      Ifd0.push_back({0x8773, 7, static_cast<std::uint32_t>(Profile.size()), Profile});
      auto Data = Read("photo.tif", TTiff(Big).Build(Ifd0, {Ascii(0x9003, "2020:01:02 03:04:05")}));
      ASSERT_EQ(Data->HasIptc(), !C.Want.empty());
      if (!C.Want.empty()) {
        EXPECT_EQ(Data->FIptcSection->Marker, 0xED);
        EXPECT_EQ(Data->FIptcSection->Data,
                  Num(static_cast<std::uint32_t>(2 + PhotoshopMark.size() + C.Want.size()), 2, true) + PhotoshopMark +
                      C.Want);
        ASSERT_TRUE(Data->FIptcInfo);
        Data->FIptcInfo->ParseImageSegment();
        EXPECT_EQ(Data->FIptcInfo->GetTagValue("City", ""), C.City);
        EXPECT_EQ(Data->FIptcInfo->GetTagValue("Keywords", ""), C.Keywords);
      }

      TJpegOutputInfo Info;
      Info.Width = 64;
      Info.Height = 48;
      const std::string Out = JpegWithMetadata(*Data, Jpeg(Jfif), Info);
      const std::string Exif = SegmentOf(Out, 0xE1);
      ASSERT_FALSE(Exif.empty());
      for (const std::string& Segment : {Exif, ExifApp1(ExifTiffForOutput(*Data, Info))})
        for (const std::uint16_t Tag : FirstDirectoryTags(Segment))
          EXPECT_TRUE(Tag != 0x83BB && Tag != 0x8649 && Tag != 0x8773) << std::hex << Tag;
      EXPECT_EQ(SegmentOf(Out, 0xED), C.Want.empty() ? "" : "\xFF\xED" + Data->FIptcSection->Data);
      TimgData Back(255);
      TMemoryStream In = StreamOf(Out);
      ASSERT_TRUE(Back.ScanJpegSegments(In));
      EXPECT_EQ(Back.FExifInfo->TagValueByName("Make"), "Scanner");
      EXPECT_EQ(Back.FExifInfo->TagValueByName("DateTimeOriginal"), "2020:01:02 03:04:05");
    }
  }
}

// The Photoshop segment of a JPEG output: its thumbnail would show the photo
// as it was, so the first one is made of the output's own thumbnail, in its
// place and with its name, and any other goes; without a thumbnail that can
// be described, or room for it, none stays. Other segments stay as they are.
TEST(JpegWriteOutput, PhotoshopThumbnailIsMadeFreshOrLeftOut) {
  // A JPEG of 160 x 96: SOI, a frame header, EOI.
  const std::string Thumb = std::string("\xFF\xD8", 2) +
                            Segment(0xC0, "\x08" + Num(96, 2, true) + Num(160, 2, true) + std::string("\x01\x01\x11\x00", 4)) +
                            std::string(40, 't') + std::string("\xFF\xD9", 2);
  // Format 1 (JPEG), width, height, a padded row of RGB bytes, the whole
  // picture's, the JPEG's size, 24 bits, one plane.
  const std::string Fresh = Num(1, 4, true) + Num(160, 4, true) + Num(96, 4, true) + Num(480, 4, true) +
                            Num(480 * 96, 4, true) + Num(static_cast<std::uint32_t>(Thumb.size()), 4, true) +
                            Num(24, 2, true) + Num(1, 2, true) + Thumb;
  const std::string Iptc = Resource(1028, Dataset(90, "Kingston"));
  const std::string Old = Resource(1036, std::string(28, 'h') + "old picture", "Thumb");
  const std::string Older = Resource(1033, std::string(28, 'h') + "older picture");
  const std::string Digest = Resource(1061, std::string(16, 'd'));
  const auto App13 = [](const std::string& Body) { return Segment(0xED, Body); };
  struct Case {
    const char* What;
    std::string Segment, Thumbnail, Want;
  };
  // A size that runs past the segment.
  const std::string Broken("8BIM\x04\x04\0\0\0\0\xFF\xFF", 12);
  const std::string Big = Resource(1005, std::string(65535 - 2 - 14 - 12 - Old.size() - 20, 'b'));
  const Case Cases[] = {
      {"in its place, with its name", App13(PhotoshopMark + Iptc + Old + Digest), Thumb,
       App13(PhotoshopMark + Iptc + Resource(1036, Fresh, "Thumb") + Digest)},
      {"one fresh of two old", App13(PhotoshopMark + Older + Iptc + Old), Thumb,
       App13(PhotoshopMark + Resource(1036, Fresh) + Iptc)},
      {"padding after the resources", App13(PhotoshopMark + Old + Iptc + std::string(3, '\0')), Thumb,
       App13(PhotoshopMark + Resource(1036, Fresh, "Thumb") + Iptc + std::string(3, '\0'))},
      {"no thumbnail of the output", App13(PhotoshopMark + Iptc + Old + Older), "", App13(PhotoshopMark + Iptc)},
      {"a thumbnail without a frame", App13(PhotoshopMark + Old + Iptc), std::string("\xFF\xD8\xFF\xD9", 4),
       App13(PhotoshopMark + Iptc)},
      {"no room for it", App13(PhotoshopMark + Big + Old), Thumb, App13(PhotoshopMark + Big)},
      {"no thumbnail", App13(PhotoshopMark + Iptc + Digest), Thumb, App13(PhotoshopMark + Iptc + Digest)},
      {"resources not well formed", App13(PhotoshopMark + Old + Broken), Thumb, App13(PhotoshopMark + Old + Broken)},
      {"not a Photoshop segment", App13("Adobe_CM" + Old), Thumb, App13("Adobe_CM" + Old)},
      {"none", "", Thumb, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(PhotoshopSegmentForOutput(C.Segment, C.Thumbnail), C.Want);
  }

  // Through a whole output: the photo's segment keeps its old thumbnail.
  auto Data = std::make_unique<TimgData>(255);
  TMemoryStream In = StreamOf(Jpeg(ExifApp1(TTiff(true).Build({Ascii(0x010F, "Cam")})) + Cases[0].Segment));
  ASSERT_TRUE(Data->ScanJpegSegments(In));
  TJpegOutputInfo Info;
  Info.Thumbnail = Thumb;
  const std::string Out = JpegWithMetadata(*Data, Jpeg(Jfif), Info);
  EXPECT_EQ(SegmentOf(Out, 0xED), Cases[0].Want);
  EXPECT_EQ("\xFF\xED" + Data->FIptcSection->Data, Cases[0].Segment);
}

namespace {
std::string PngWithExif(const std::string& Tiff) {
  const auto Chunk = [](const std::string& Type, const std::string& Data) {
    return Num(static_cast<std::uint32_t>(Data.size()), 4, true) + Type + Data + "CRC!";
  };
  return PngWithMetadata(std::string("\x89PNG\r\n\x1A\n", 8) + Chunk("IHDR", std::string(13, '\1')) +
                             Chunk("IDAT", "pixels") + Chunk("IEND", ""),
                         "", Tiff);
}
std::string PsdWithExif(const std::string& Tiff) {
  std::string Psd = "8BPS" + std::string("\0\1", 2) + std::string(6, '\0') + std::string("\0\3", 2) + Num(4, 4, true) +
                    Num(8, 4, true) + std::string("\0\x08\0\x03", 4) + Num(0, 4, true);
  const std::string Resources = Resource(1005, std::string(16, '\x01')) + Resource(1058, Tiff);
  return Psd + Num(static_cast<std::uint32_t>(Resources.size()), 4, true) + Resources + Num(0, 4, true);
}
}  // namespace

// The Exif data of a PNG (eXIf) or Photoshop file (resource 1058) is read as
// a JPEG's is: its tags and orientation, and a JPEG output of the photo that
// carries it made true for the output. Data that lacks what a JPEG's Exif
// data must have (as Photoshop writes it) gets it; a camera's whole Exif data
// goes out as from the camera's own JPEG, maker note and all.
TEST_F(JpegWrite, PngAndPhotoshopExifIsReadAsAJpegsExif) {
  for (const bool Big : {false, true}) {
    const std::string Tiff = TTiff(Big).Build({Ascii(0x0110, "Phone 7"), Size(0x0112, 3, 6, Big)},
                                              {Ascii(0x9003, "2021:05:06 07:08:09")});
    for (const auto& [Name, File] : {std::pair{"photo.png", PngWithExif(Tiff)}, std::pair{"photo.psd", PsdWithExif(Tiff)}}) {
      SCOPED_TRACE(std::string(Name) + (Big ? " MM" : " II"));
      auto Data = Read(Name, File);
      EXPECT_EQ(Data->FErrorText, "<none>");
      ASSERT_TRUE(Data->HasExif());
      EXPECT_EQ(Data->FExifInfo->GetTagInteger("Orientation"), 6);
      EXPECT_EQ(Data->FExifInfo->TagValueByName("Model"), "Phone 7");
      EXPECT_EQ(Data->FExifInfo->GetImageDate(), TImageInfo::ParseExifDate("2021:05:06 07:08:09"));

      TJpegOutputInfo Info;
      Info.Software = "Quorvel Lumirex";
      Info.Width = 48;
      Info.Height = 64;
      TimgData Back(255);
      TMemoryStream In = StreamOf(JpegWithMetadata(*Data, Jpeg(Jfif), Info));
      ASSERT_TRUE(Back.ScanJpegSegments(In));
      const TImageInfo& Exif = *Back.FExifInfo;
      EXPECT_EQ(Exif.GetTagInteger("Orientation"), 1);
      EXPECT_EQ(Exif.TagValueByName("Model"), "Phone 7");
      EXPECT_EQ(Exif.TagValueByName("DateTimeOriginal"), "2021:05:06 07:08:09");
      for (const char* Tag : {"YCbCrPositioning", "ExifVersion", "ComponentsConfiguration", "FlashpixVersion"})
        EXPECT_GE(Exif.IndexOfTag(Tag), 0) << Tag;
      EXPECT_EQ(Exif.GetTagInteger("ExifImageWidth"), 48);
      EXPECT_EQ(Exif.GetTagInteger("ExifImageLength"), 64);
    }
  }

  const std::string Camera = ReadFile(CorpusPath("Canon_PowerShot-G2_IMG_0308.jpg"));
  if (Camera.empty()) GTEST_SKIP() << "camera corpus not found";
  auto FromJpeg = Read("camera.jpg", Camera);
  const std::string CameraTiff = FromJpeg->FExifSection->Data.substr(8);
  TJpegOutputInfo Info;
  Info.Software = "Quorvel Lumirex";
  Info.Width = 320;
  Info.Height = 240;
  Info.Thumbnail = "\xFF\xD8" + std::string(1000, 'n') + "\xFF\xD9";
  const std::string Want = SegmentOf(JpegWithMetadata(*FromJpeg, Jpeg(Jfif), Info), 0xE1);
  ASSERT_GE(FromJpeg->FExifInfo->IndexOfTag("MakerNote"), 0);
  ASSERT_NE(Want.find(Info.Thumbnail), std::string::npos);
  for (const auto& [Name, File] : {std::pair{"camera.png", PngWithExif(CameraTiff)}, std::pair{"camera.psd", PsdWithExif(CameraTiff)}}) {
    SCOPED_TRACE(Name);
    auto Data = Read(Name, File);
    EXPECT_EQ(SegmentOf(JpegWithMetadata(*Data, Jpeg(Jfif), Info), 0xE1), Want);
  }
}

TEST_F(JpegWrite, ExiftoolReadsTheRewrittenFilesWithoutErrors) {
  if (!ExiftoolInstalled()) GTEST_SKIP() << "exiftool is not installed";
  struct Case {
    const char* Name;
    const char* Encoder;
  };
  const Case Cases[] = {
      {"Fujifilm_FinePix40i_mm.jpg", "Fujifilm_FinePix40i_mm.jpg"},
      {"HTC_Desire_gps_mm.jpg", "HTC_Desire_gps_mm.jpg"},
      {"Photoshop_iptc_keywords.jpg", "Photoshop_iptc_keywords.jpg"},
      {"Nikon_D70_stripped.nef", "Sony_MavicaFD7_noexif.jpg"},
      {"Olympus_D450Z_P3110005.tif", "Sony_MavicaFD7_noexif.jpg"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TimgData Src(255);
    ASSERT_TRUE(Src.ReadMetadataFile(CorpusPath(C.Name)));
    if (Src.FExifInfo) OverwriteStringTag(*Src.FExifInfo, "Software", "Quorvel Lumirex");
    TMemoryStream Source = StreamOf(ReadFile(CorpusPath(C.Encoder)));
    const std::string Out = Path("out.jpg");
    WriteJpegWithMetadata(Src, Source, Out, 800, 600, true);

    const std::string Report = RunExiftool("-a -G1 -s -Error -Warning -FileType '" + Out + "'");
    EXPECT_NE(Report.find("JPEG"), std::string::npos) << Report;
    EXPECT_EQ(Report.find("Error"), std::string::npos) << Report;
    // Warnings that only a broken structure gives.
    EXPECT_EQ(Report.find("Bad"), std::string::npos) << Report;
    EXPECT_EQ(Report.find("Invalid"), std::string::npos) << Report;
    EXPECT_EQ(Report.find("not found"), std::string::npos) << Report;
    if (Src.FExifInfo && Src.FExifInfo->IndexOfTag("Software") >= 0) {
      const std::string Software = RunExiftool("-s3 -IFD0:Software '" + Out + "'");
      EXPECT_EQ(Software.rfind("Quorvel", 0), 0u) << Software;
    }
  }
}

// ---------------------------------------------------------------------------
// A generated file's own metadata

namespace {
// TIFF data with IFD0 (Orientation 6, a size in the Exif directory) and IFD1
// holding a JPEG thumbnail at the end of the data.
std::string TiffWithThumbnail(bool Big, const std::string& Thumb) {
  std::string T = TTiff(Big).Build({Size(0x0112, 3, 6, Big)}, {Size(0xA002, 4, 640, Big), Size(0xA003, 3, 480, Big)});
  // IFD0 has two entries (Orientation, ExifOffset): its next link follows them.
  const std::size_t Link = 8 + 2 + 12 * 2;
  const std::size_t Ifd1 = T.size();
  T.replace(Link, 4, Num(static_cast<std::uint32_t>(Ifd1), 4, Big));
  const std::size_t ThumbAt = Ifd1 + 2 + 12 * 3 + 4;
  T += Num(3, 2, Big);
  T += Num(0x0112, 2, Big) + Num(3, 2, Big) + Num(1, 4, Big) + Num(6, 2, Big) + Num(0, 2, Big);
  T += Num(0x0201, 2, Big) + Num(4, 2, Big) + Num(1, 4, Big) + Num(static_cast<std::uint32_t>(ThumbAt), 4, Big);
  T += Num(0x0202, 2, Big) + Num(4, 2, Big) + Num(1, 4, Big) + Num(static_cast<std::uint32_t>(Thumb.size()), 4, Big);
  T += Num(0, 4, Big);
  T += Thumb;
  return T;
}
}  // namespace

// Each output gets its own sizes, Orientation 1 and its own thumbnail; a
// thumbnail that the segment cannot hold is left out, and the old one never
// stays. The photo's kept segment is not changed.
TEST(JpegWriteOutput, ExifOfAnOutputIsPatchedOnAFreshCopy) {
  struct Case {
    bool Big;
    std::size_t NewThumb;  // bytes of the output's thumbnail; 0: none
    bool Kept;             // the new thumbnail is in the output
  };
  const Case Cases[] = {{false, 3000, true}, {true, 3000, true}, {false, 70000, false}, {true, 0, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Big) + " " + std::to_string(C.NewThumb));
    const std::string Old = "\xFF\xD8" + std::string(500, 'o') + "\xFF\xD9";
    auto Data = std::make_unique<TimgData>(255);
    TMemoryStream In = StreamOf(Jpeg(ExifApp1(TiffWithThumbnail(C.Big, Old))));
    ASSERT_TRUE(Data->ScanJpegSegments(In));
    const std::string Before = Data->FExifSection->Data;

    TJpegOutputInfo Info;
    if (C.NewThumb) Info.Thumbnail = "\xFF\xD8" + std::string(C.NewThumb - 4, 'n') + "\xFF\xD9";
    // Two outputs of the same photo, of other sizes.
    for (const auto& [W, H] : {std::pair{300, 400}, std::pair{1000, 10}}) {
      Info.Width = W;
      Info.Height = H;
      const std::string Out = JpegWithMetadata(*Data, Jpeg(""), Info);
      EXPECT_EQ(Data->FExifSection->Data, Before);
      TimgData Back(255);
      TMemoryStream BackIn = StreamOf(Out);
      ASSERT_TRUE(Back.ScanJpegSegments(BackIn));
      EXPECT_EQ(Back.FExifInfo->GetTagInteger("Orientation"), 1);
      EXPECT_EQ(Back.FExifInfo->FWidth, W);
      EXPECT_EQ(Back.FExifInfo->FHeight, H);
      EXPECT_EQ(Out.find(std::string(500, 'o')), std::string::npos);
      const std::string& Seg = Back.FExifSection->Data;
      EXPECT_EQ(Seg.find(std::string(100, 'n')) != std::string::npos, C.Kept);
      EXPECT_LE(Seg.size(), 65535u);
    }
  }
}

// A thumbnail made on demand is made once for an output with a place for
// one, Exif or Photoshop, never for one without, and gives the same file as
// the thumbnail handed over made.
TEST(JpegWriteOutput, AThumbnailIsMadeOnlyForAnOutputWithAPlaceForIt) {
  const std::string Thumb = std::string("\xFF\xD8", 2) +
                            Segment(0xC0, "\x08" + Num(96, 2, true) + Num(160, 2, true) + std::string("\x01\x01\x11\x00", 4)) +
                            std::string(40, 't') + std::string("\xFF\xD9", 2);
  const std::string OldJpeg = "\xFF\xD8" + std::string(500, 'o') + "\xFF\xD9";
  const std::string ExifThumb = ExifApp1(TiffWithThumbnail(false, OldJpeg));
  const std::string ExifPlain = ExifApp1(TTiff(true).Build({Ascii(0x010F, "Cam")}));
  const std::string Iptc = Resource(1028, Dataset(90, "Kingston"));
  const std::string PsThumb = Segment(0xED, PhotoshopMark + Iptc + Resource(1036, std::string(28, 'h') + "old", "T"));
  const std::string PsPlain = Segment(0xED, PhotoshopMark + Iptc);
  struct Case {
    const char* What;
    std::string Segments;
    int Made;
  };
  const Case Cases[] = {
      {"an Exif thumbnail", ExifThumb, 1},
      {"a Photoshop thumbnail", ExifPlain + PsThumb, 1},
      {"both", ExifThumb + PsThumb, 1},
      {"Exif and Photoshop without one", ExifPlain + PsPlain, 0},
      {"a comment only", Segment(0xFE, "a note"), 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    auto Data = std::make_unique<TimgData>(255);
    TMemoryStream In = StreamOf(Jpeg(C.Segments));
    ASSERT_TRUE(Data->ScanJpegSegments(In));
    TJpegOutputInfo Given;
    Given.Width = 160;
    Given.Height = 96;
    TJpegOutputInfo OnDemand = Given;
    Given.Thumbnail = Thumb;
    int Made = 0;
    OnDemand.MakeThumbnail = [&] {
      ++Made;
      return Thumb;
    };
    const std::string Out = JpegWithMetadata(*Data, Jpeg(Jfif), OnDemand);
    EXPECT_EQ(Made, C.Made);
    EXPECT_EQ(Out, JpegWithMetadata(*Data, Jpeg(Jfif), Given));
    if (C.Made) {
      EXPECT_NE(Out.find(std::string(40, 't')), std::string::npos);
    }
  }
}

TEST(JpegWriteOutput, ColourProfileChunksAndPngChunk) {
  // A profile of three chunks survives the cut into segments and back.
  std::string Profile(2 * 65519 + 10, '\0');
  for (std::size_t I = 0; I < Profile.size(); ++I) Profile[I] = static_cast<char>(I * 7);
  // Only a profile of RGB data fits a generated file's pixels.
  EXPECT_FALSE(IsRgbProfile(Profile));
  EXPECT_FALSE(IsRgbProfile("RGB "));
  EXPECT_TRUE(IsRgbProfile(std::string(16, 'h') + "RGB " + std::string(108, 'h')));
  EXPECT_FALSE(IsRgbProfile(std::string(16, 'h') + "CMYK" + std::string(108, 'h')));
  EXPECT_FALSE(IsRgbProfile(std::string(16, 'h') + "GRAY" + std::string(108, 'h')));
  const std::string Segments = IccSegmentsFromProfile(Profile);
  EXPECT_EQ(Segments.substr(0, 2), "\xFF\xE2");
  EXPECT_EQ(IccProfileFromSegments(Segments), Profile);
  EXPECT_EQ(IccSegmentsFromProfile(""), "");
  EXPECT_EQ(IccProfileFromSegments("\xFF\xE2\x00\x03x"), "");

  // Put after the encoder's APP0, before its tables.
  const std::string Encoder = Jpeg(Jfif);
  const std::string WithIcc = JpegWithIcc(Encoder, Segments);
  EXPECT_EQ(WithIcc, std::string("\xFF\xD8", 2) + Jfif + Segments + Picture);
  EXPECT_EQ(JpegWithIcc(Encoder, ""), Encoder);

  // A file's chunks come back in sequence order, whatever their order in it.
  const std::string Two = IccSegmentsFromProfile(std::string(65519 + 5, 'p'));
  const std::size_t FirstLength = 2 + 65535;
  const std::string Swapped = Two.substr(FirstLength) + Two.substr(0, FirstLength);
  const std::string Name = (fs::temp_directory_path() / ("lumirex_icc_" + std::to_string(::getpid()) + ".jpg")).string();
  WriteFile(Name, std::string("\xFF\xD8", 2) + Jfif + Swapped + Picture);
  EXPECT_EQ(ReadIccSegments(Name), Two);
  // A missing chunk: no profile.
  WriteFile(Name, std::string("\xFF\xD8", 2) + Jfif + Two.substr(0, FirstLength) + Picture);
  EXPECT_EQ(ReadIccSegments(Name), "");
  // A TIFF's profile tag; one that claims more than the file holds gives none.
  const std::string Small = std::string(16, 'h') + "RGB " + std::string(200, 'h');
  WriteFile(Name, TTiff(true).Build({{0x8773, 7, static_cast<std::uint32_t>(Small.size()), Small}}));
  EXPECT_EQ(IccProfileFromSegments(ReadIccSegments(Name)), Small);
  WriteFile(Name, TTiff(false).Build({{0x8773, 7, 16000000, std::string(8, 'x')}}));
  EXPECT_EQ(ReadIccSegments(Name), "");
  fs::remove(Name);

  // PNG: the iCCP chunk right after the header, with a correct CRC.
  const std::string Png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string("\0\0\0\x0DIHDR", 8) +
                          std::string(13, '\x01') + "CRC!" + std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  const std::string WithChunk = PngWithIcc(Png, Profile);
  EXPECT_EQ(WithChunk.substr(0, 33), Png.substr(0, 33));
  EXPECT_EQ(WithChunk.substr(37, 4), "iCCP");
  EXPECT_EQ(WithChunk.substr(41, 13), std::string("ICC Profile\0\0", 13));
  EXPECT_EQ(WithChunk.substr(WithChunk.size() - 12), Png.substr(Png.size() - 12));
  EXPECT_EQ(PngWithIcc("not a png", Profile), "not a png");
}

namespace {
// The picture that IFD1 of an output's Exif segment names; empty when there
// is none or it does not lie inside the segment.
std::string ThumbnailInOutput(const std::string& Jpeg) {
  if (Jpeg.compare(0, 4, "\xFF\xD8\xFF\xE1", 4) != 0 || Jpeg.compare(6, 6, std::string("Exif\0\0", 6)) != 0) return {};
  const std::size_t Length = ReadNum(Jpeg, 4, 2, true);
  const std::string Tiff = Jpeg.substr(12, Length - 8);
  const bool Big = Tiff[0] == 'M';
  auto Dir = [&](std::uint32_t At) { return At + 2 <= Tiff.size() ? ReadNum(Tiff, At, 2, Big) : 0u; };
  const std::uint32_t Ifd0 = ReadNum(Tiff, 4, 4, Big);
  const std::uint32_t Ifd1 = ReadNum(Tiff, Ifd0 + 2 + 12 * Dir(Ifd0), 4, Big);
  if (Ifd1 == 0) return {};
  std::uint32_t Offset = 0, Bytes = 0;
  for (std::uint32_t I = 0; I < Dir(Ifd1); ++I) {
    const std::size_t E = Ifd1 + 2 + 12 * I;
    const std::uint32_t Tag = ReadNum(Tiff, E, 2, Big);
    if (Tag == 0x0201) Offset = ReadNum(Tiff, E + 8, 4, Big);
    if (Tag == 0x0202) Bytes = ReadNum(Tiff, E + 8, 4, Big);
  }
  if (Offset == 0 || Offset + Bytes > Tiff.size()) return {};
  return Tiff.substr(Offset, Bytes);
}

// A real Exif thumbnail of a camera: the picture a fresh one is tried with.
std::string CorpusThumbnail(const std::string& Name) {
  // exiftool reports the thumbnail's place as an offset into the file.
  const TCorpusOracle Oracle = LoadCorpusOracle(CorpusPath(Name + ".exiftool-n.txt"));
  const std::size_t At = std::stoul(Oracle.Groups.at("IFD1").at("ThumbnailOffset"));
  const std::size_t Bytes = std::stoul(Oracle.Groups.at("IFD1").at("ThumbnailLength"));
  return ReadFile(CorpusPath(Name)).substr(At, Bytes);
}
}  // namespace

// Every camera JPEG of the corpus that has an Exif thumbnail gives outputs
// with the fresh one, also the Nikon D90, whose segment is filled with zero
// bytes to 64 KB after its thumbnail.
TEST(JpegWriteOutput, EveryCorpusPhotoWithAThumbnailGetsTheFreshOne) {
  const std::string Fresh = CorpusThumbnail("Canon_EOS-5D-MkIII_K6A7946.jpg");
  ASSERT_EQ(Fresh.size(), 8710u);
  ASSERT_EQ(Fresh.substr(0, 2), "\xFF\xD8");
  std::ifstream Manifest(CorpusPath("MANIFEST.tsv"));
  std::string Line;
  int Photos = 0;
  while (std::getline(Manifest, Line)) {
    std::vector<std::string> Cells;
    for (std::size_t From = 0;;) {
      const std::size_t Tab = Line.find('\t', From);
      Cells.push_back(Line.substr(From, Tab - From));
      if (Tab == std::string::npos) break;
      From = Tab + 1;
    }
    // Columns: file (1), file type (9), thumbnail (22).
    if (Cells.size() < 22 || Cells[8] != "JPEG" || Cells[21] != "yes") continue;
    SCOPED_TRACE(Cells[0]);
    ++Photos;
    TimgData Data(255);
    ASSERT_TRUE(Data.ReadMetadataFile(CorpusPath(Cells[0])));
    TJpegOutputInfo Info;
    Info.Width = 640;
    Info.Height = 480;
    Info.Thumbnail = Fresh;
    const std::string Out = JpegWithMetadata(Data, Jpeg(""), Info);
    EXPECT_EQ(ThumbnailInOutput(Out), Fresh);
    EXPECT_LE(ReadNum(Out, 4, 2, true), 65535u);
  }
  EXPECT_GE(Photos, 15);
}

// A thumbnail followed by other data that must stay in place: a fresh one
// no larger goes into the old one's place; a larger one that cannot fit is
// left out and the old picture is cleared.
TEST(JpegWriteOutput, AThumbnailWithDataAfterItIsReplacedInPlace) {
  for (const bool Big : {false, true}) {
    SCOPED_TRACE(Big);
    const std::string Old = "\xFF\xD8" + std::string(3000, 'o') + "\xFF\xD9";
    // Data after the thumbnail that fills the segment almost to its limit.
    const std::string After(65535 - 8 - 2 - 200 - Old.size(), 'a');
    std::string Tiff = TiffWithThumbnail(Big, Old);
    Tiff += After;
    auto Data = std::make_unique<TimgData>(255);
    TMemoryStream In = StreamOf(Jpeg(ExifApp1(Tiff)));
    ASSERT_TRUE(Data->ScanJpegSegments(In));
    for (const std::size_t NewSize : {std::size_t{2000}, Old.size(), Old.size() + 1000}) {
      SCOPED_TRACE(NewSize);
      TJpegOutputInfo Info;
      Info.Width = 300;
      Info.Height = 200;
      Info.Thumbnail = "\xFF\xD8" + std::string(NewSize - 4, 'n') + "\xFF\xD9";
      const std::string Out = JpegWithMetadata(*Data, Jpeg(""), Info);
      EXPECT_EQ(ThumbnailInOutput(Out), NewSize <= Old.size() ? Info.Thumbnail : std::string());
      EXPECT_NE(Out.find(After), std::string::npos);
      EXPECT_EQ(Out.find(std::string(100, 'o')), std::string::npos);
      EXPECT_LE(ReadNum(Out, 4, 2, true), 65535u);
    }
  }
}
