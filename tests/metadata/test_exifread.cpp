// The metadata reader on small synthetic files: the byte-order buffer, the
// reading entry, the JPEG segment scanner, the TIFF reader, the directory
// walker and its value texts, the queries, the date and the derived focal
// length, and files built to break it.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

#include "exif_fixture.h"
#include "exiftags.h"
#include "jpegwrite.h"
#include "vg_errors.h"

namespace {

// The degree sign as a single byte; the orientation texts below are compared byte for byte, so the
// reader's text must end in this one-byte form.
const std::string Degree = "\xB0";

// Reads Bytes as a file of that name; the object keeps what it found.
bool ReadBytes(TimgData& Data, const TTempDir& Dir, const std::string& Bytes,
               const std::string& Name = "photo.jpg") {
  // The extension of Name picks the reader, so the default sends the bytes through the JPEG
  // segment scanner; Dir.Write returns the full path that is then read.
  return Data.ReadMetadataFile(Dir.Write(Name, Bytes));
}

// Walks the rows by index from 0 to TagCount() - 1, so comparing the result with a list checks
// both which rows exist and the order in which the walker added them.
std::vector<std::string> RowNames(const TImageInfo& Info) {
  std::vector<std::string> Names;
  for (std::int32_t I = 0; I < Info.TagCount(); ++I) Names.push_back(Info.TagAt(I).Name);
  return Names;
}

// A JPEG whose Exif segment holds the builder's TIFF data.
std::string ExifJpeg(const TTiffBuilder& Tiff) { return JpegWith({ExifSegment(Tiff.Build())}); }

// Reads a JPEG made of the builder's data and returns the value of one row.
struct TReadResult {
  // Ok holds ReadMetadataFile's result; the object lives on the heap, so its address, and any
  // reference taken through Info(), stays the same when the result is returned by value.
  bool Ok = false;
  std::unique_ptr<TimgData> Data;
  // Dereferences FExifInfo without a check, so it is only usable after a read that produced an
  // Exif part.
  TImageInfo& Info() const { return *Data->FExifInfo; }
};

// The temporary directory lives only for this call; the result keeps the parsed object, not the
// file. The TIFF data always goes through the JPEG path, wrapped in an Exif segment.
TReadResult ReadTiffAsJpeg(const TTiffBuilder& Tiff) {
  TTempDir Dir;
  TReadResult R;
  R.Data = std::make_unique<TimgData>(255);
  R.Ok = ReadBytes(*R.Data, Dir, ExifJpeg(Tiff));
  return R;
}

}  // namespace

// ---------------------------------------------------------------------------
// Byte-order buffer

TEST(ExifByteOrder, ReadersFollowTheByteOrderAndStayInsideTheBuffer) {
  tEndInd B;
  B.FBuffer = std::string("\x12\x34\xFF\xFF\xFF\xFF", 6);
  B.FBigEndian = true;
  // Positions are 1-based: position 1 covers the bytes 0x12 and 0x34, so big-endian gives 0x1234
  // and little-endian 0x3412; positions 3 to 6 hold four 0xFF bytes, read as 4294967295 unsigned
  // and -1 signed.
  EXPECT_EQ(B.ReadWordAt(1), 0x1234);
  B.FBigEndian = false;
  EXPECT_EQ(B.ReadWordAt(1), 0x3412);
  EXPECT_EQ(B.ReadCardinalAt(3), 4294967295u);
  EXPECT_EQ(B.ReadLongAt(3), -1);
  // Numbers that do not lie wholly inside the buffer read as 0.
  EXPECT_EQ(B.ReadWordAt(6), 0);
  // Position 6 would need a seventh byte and position 0 lies before the first byte, so both read
  // as 0 rather than as a partial number.
  EXPECT_EQ(B.ReadWordAt(0), 0);
  EXPECT_EQ(B.ReadCardinalAt(4), 0u);
  // Negative positions are outside the buffer as well.
  EXPECT_EQ(B.ReadLongAt(-100), 0);
  // A position so large that adding the width would pass the 64-bit limit must still be seen as
  // outside and read as 0.
  EXPECT_EQ(B.ReadCardinalAt(INT64_MAX - 2), 0u);
}

TEST(ExifByteOrder, WriteLongAtWritesInEitherOrderOnlyInsideTheTarget) {
  tEndInd B;
  std::string Target(6, '\0');
  B.FBigEndian = true;
  // Position 2 is 1-based, so the four bytes land at indexes 1 to 4, most significant first, and
  // indexes 0 and 5 stay zero.
  B.WriteLongAt(Target, 0x01020304, 2);
  EXPECT_EQ(Target, std::string("\0\x01\x02\x03\x04\0", 6));
  B.FBigEndian = false;
  // Little-endian at position 1 fills indexes 0 to 3 low byte first; index 4 keeps the 0x04
  // written by the previous call.
  B.WriteLongAt(Target, 0x01020304, 1);
  EXPECT_EQ(Target, std::string("\x04\x03\x02\x01\x04\0", 6));
  std::string Short(2, 'x');
  B.WriteLongAt(Short, 0x01020304, 0);  // bytes at 0 .. 3: only 1 and 2 exist
  // Of the four little-endian bytes 04 03 02 01 meant for positions 0 to 3, the first falls before
  // the string and the last after it, so only 03 and 02 are written.
  EXPECT_EQ(Short, std::string("\x03\x02", 2));
  EXPECT_EQ(B.FBuffer, "");  // the buffer itself is not written
}

// ---------------------------------------------------------------------------
// Reading entry

TEST(ExifReadingEntry, ChoosesTheReaderByTheLowerCasedExtension) {
  // The same two byte strings are read under many names. The extension is compared without regard
  // to case and only the last one counts: "a.b.JpG" is read, "dir.jpg.bak" is not, and .jfif and
  // .png names are not read as JPEG.
  TTempDir Dir;
  TTiffBuilder Tiff(false);
  Tiff.Ascii(0, 0x010F, "Maker");
  const std::string Jpeg = ExifJpeg(Tiff);
  // The bare TIFF bytes are read under TIFF and NEF names; under "scan.jpg" they fail, since they
  // have no JPEG start marker.
  const std::string TiffFile = Tiff.Build();
  struct TCase {
    std::string Name;
    const std::string* Bytes;
    bool Ok;
  } Cases[] = {
      {"IMG_1.JPG", &Jpeg, true},   {"photo.jpe", &Jpeg, true},    {"photo.jpeg", &Jpeg, true},
      {"a.b.JpG", &Jpeg, true},     {"photo.jfif", &Jpeg, false},  {"photo.png", &Jpeg, false},
      {"noextension", &Jpeg, false}, {"dir.jpg.bak", &Jpeg, false}, {"scan.TIF", &TiffFile, true},
      {"scan.tiff", &TiffFile, true}, {"raw.NEF", &TiffFile, true}, {"scan.jpg", &TiffFile, false},
  };
  for (const auto& C : Cases) {
    TimgData Data(255);
    const bool Ok = ReadBytes(Data, Dir, *C.Bytes, C.Name);
    EXPECT_EQ(Ok, C.Ok) << C.Name;
    EXPECT_EQ(Data.FErrorText, C.Ok ? "<none>" : "Not an EXIF file") << C.Name;
    EXPECT_EQ(Data.HasExif(), C.Ok) << C.Name;
    if (C.Ok) {
      EXPECT_EQ(Data.FExifInfo->TagValueByName("Make"), "Maker") << C.Name;
    }
  }
}

// A missing path is told apart from a file without metadata: the result is false, but the error
// text stays empty and no file name is recorded.
TEST(ExifReadingEntry, MissingFileGivesFalseAndNoErrorText) {
  TTempDir Dir;
  TimgData Data(255);
  EXPECT_FALSE(Data.ReadMetadataFile(Dir.Path("absent.jpg")));
  EXPECT_EQ(Data.FErrorText, "");
  EXPECT_EQ(Data.FFileName, "");
  // A folder is no file either.
  std::filesystem::create_directory(Dir.Path("folder.jpg"));
  // A directory is handled like a missing file, with no error text, even though its name ends in
  // .jpg.
  EXPECT_FALSE(Data.ReadMetadataFile(Dir.Path("folder.jpg")));
  EXPECT_EQ(Data.FErrorText, "");
}

TEST(ExifReadingEntry, FileThatCannotBeOpenedIsAnIllegalConstruction) {
  // A socket exists under its name but cannot be opened as a file (not even by root).
  TTempDir Dir;
  // Binding the socket creates this path, so the name exists but opening it for reading fails.
  const std::string P = Dir.Path("socket.jpg");
  const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(Fd, 0);
  sockaddr_un Addr{};
  Addr.sun_family = AF_UNIX;
  // sun_path is a fixed-size array, so a temporary path too long for it would overflow the strcpy
  // below; the assertion stops the test first.
  ASSERT_LT(P.size(), sizeof(Addr.sun_path));
  std::strcpy(Addr.sun_path, P.c_str());
  ASSERT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)), 0);
  // Both the JPEG and the TIFF reader must report the failed open the same way, with an error text
  // that differs from the empty one of a missing file.
  for (const char* Name : {"socket.jpg", "socket.tif"}) {
    // The first pass uses the name as bound; the second renames the socket so that the TIFF
    // extension applies.
    if (std::string(Name) != "socket.jpg") std::filesystem::rename(P, Dir.Path(Name));
    TimgData Data(255);
    EXPECT_FALSE(Data.ReadMetadataFile(Dir.Path(Name))) << Name;
    EXPECT_EQ(Data.FErrorText, "Illegal Exif construction") << Name;
    EXPECT_FALSE(Data.HasMetadata()) << Name;
  }
  ::close(Fd);
}

TEST(ExifReadingEntry, RecordsTheFileFacts) {
  TTempDir Dir;
  // A JPEG holding only a comment segment already makes the read succeed, so the file facts are
  // checked on a read that returns true.
  const std::string Bytes = JpegWith({JpegSegment(0xFE, "hello")});
  const std::string P = Dir.Write("facts.jpg", Bytes);
  TimgData Data(255);
  ASSERT_TRUE(Data.ReadMetadataFile(P));
  EXPECT_EQ(Data.FFileName, P);
  // FFileSize is the whole file's byte count, not the size of any segment.
  EXPECT_EQ(Data.FFileSize, static_cast<std::int32_t>(Bytes.size()));
  TDateTime Expected = 0;
  ASSERT_TRUE(FileModificationDate(P, Expected));
  // The recorded date equals what FileModificationDate reports for the same path.
  EXPECT_EQ(Data.FFileDate, Expected);
  EXPECT_GT(Data.FFileDate, 40000.0);  // some day after 2009
}

// A JPEG counts as having metadata when it holds a comment, an APP13 segment or an Exif segment;
// APP0 alone, no segments at all, a missing start marker and an empty file all fail.
TEST(ExifReadingEntry, WhatKindOfMetadataAJpegHolds) {
  TTempDir Dir;
  TTiffBuilder Tiff(true);
  Tiff.Ascii(0, 0x010F, "X");
  const std::string Iptc = JpegSegment(0xED, std::string("Photoshop 3.0\0", 14));
  struct TCase {
    const char* What;
    std::string Bytes;
    bool Ok, Exif, Iptc, Comment;
  } Cases[] = {
      {"APP0 only", JpegWith({JpegSegment(0xE0, "JFIF")}), false, false, false, false},
      {"no segment at all", JpegWith({}), false, false, false, false},
      {"comment only", JpegWith({JpegSegment(0xFE, "note")}), true, false, false, true},
      {"APP13 only", JpegWith({Iptc}), true, false, true, false},
      {"Exif", JpegWith({ExifSegment(Tiff.Build())}), true, true, false, false},
      {"no SOI", JpegSegment(0xFE, "note"), false, false, false, false},
      {"empty file", "", false, false, false, false},
  };
  // Each case also checks which section pointers and parts are set, so a failed read must leave
  // the Exif part and the comment section empty.
  for (const auto& C : Cases) {
    TimgData Data(255);
    EXPECT_EQ(ReadBytes(Data, Dir, C.Bytes), C.Ok) << C.What;
    EXPECT_EQ(Data.FErrorText, C.Ok ? "<none>" : "Not an EXIF file") << C.What;
    EXPECT_EQ(Data.HasMetadata(), C.Ok) << C.What;
    EXPECT_EQ(Data.HasExif(), C.Exif) << C.What;
    EXPECT_EQ(Data.HasIptc(), C.Iptc) << C.What;
    EXPECT_EQ(Data.FCommentSection != nullptr, C.Comment) << C.What;
    EXPECT_EQ(Data.FExifInfo != nullptr, C.Exif) << C.What;
  }
}

// Any APP1 segment in the scanned range is taken as the Exif section, even one whose identifier,
// content or byte-order mark cannot be used; the read then succeeds with an Exif part holding no
// rows.
TEST(ExifReadingEntry, BrokenExifHeaderOrByteOrderKeepsTheSegmentWithoutRows) {
  TTempDir Dir;
  TTiffBuilder Tiff(false);
  Tiff.Ascii(0, 0x010F, "Maker");
  std::string GoodTiff = Tiff.Build();
  std::string BadOrder = GoodTiff;
  // Only the first byte of the byte-order mark is changed; the rest of the TIFF data matches the
  // good copy.
  BadOrder[0] = 'X';
  const std::string Segments[] = {
      JpegSegment(0xE1, std::string("Exig\0\0", 6) + GoodTiff),
      JpegSegment(0xE1, "http://ns.adobe.com/xap/1.0/"),
      JpegSegment(0xE1, ""),
      JpegSegment(0xE1, std::string("Exif\0\0", 6) + BadOrder),
  };
  for (const auto& Seg : Segments) {
    TimgData Data(255);
    // Ok is true here because an Exif section exists, not because any tag was read.
    EXPECT_TRUE(ReadBytes(Data, Dir, JpegWith({Seg})));
    EXPECT_EQ(Data.FErrorText, "<none>");
    EXPECT_TRUE(Data.HasExif());
    ASSERT_NE(Data.FExifInfo, nullptr);
    EXPECT_EQ(Data.FExifInfo->TagCount(), 0);
  }
}

// The first file sets the Exif, IPTC and comment parts; the second holds only APP0, so every part
// left from the first read must be gone.
TEST(ExifReadingEntry, ASecondReadLeavesNothingOfTheFirst) {
  TTempDir Dir;
  TTiffBuilder Tiff(false);
  Tiff.Ascii(0, 0x010F, "First");
  const std::string First = JpegWith({ExifSegment(Tiff.Build()), JpegSegment(0xED, "x"),
                                      JpegSegment(0xFE, "c")});
  TimgData Data(255);
  ASSERT_TRUE(ReadBytes(Data, Dir, First, "one.jpg"));
  ASSERT_TRUE(Data.HasIptc());
  EXPECT_FALSE(ReadBytes(Data, Dir, JpegWith({JpegSegment(0xE0, "JFIF")}), "two.jpg"));
  EXPECT_FALSE(Data.HasExif());
  EXPECT_FALSE(Data.HasIptc());
  EXPECT_FALSE(Data.HasMetadata());
  EXPECT_EQ(Data.FExifInfo, nullptr);
  EXPECT_EQ(Data.FIptcInfo, nullptr);
  EXPECT_EQ(Data.FErrorText, "Not an EXIF file");
  EXPECT_EQ(Data.FFileName, Dir.Path("two.jpg"));
  EXPECT_EQ(Data.FSectionCount, 2);  // APP0 and the start of scan
  // The second file's APP0 is still remembered although its read returned false.
  EXPECT_NE(Data.FJfifSection, nullptr);
  // Reading a missing file also clears what the previous read left: the name, the size and the
  // JFIF section.
  EXPECT_FALSE(Data.ReadMetadataFile(Dir.Path("three.jpg")));
  EXPECT_EQ(Data.FFileName, "");
  EXPECT_EQ(Data.FFileSize, 0);
  EXPECT_EQ(Data.FJfifSection, nullptr);
}

// ---------------------------------------------------------------------------
// JPEG segment scanner

namespace {

// A segment with a short payload that is neither Exif, comment nor IPTC data, used to fill places
// in the segment list.
std::string App(std::uint8_t Marker) { return JpegSegment(Marker, "seg"); }

}  // namespace

// The table puts the Exif segment fifth or sixth among different neighbours: after three other
// APPn segments and a comment it is read, while after four other APPn segments, or in sixth place
// behind a comment and four APPn segments, it is not.
TEST(JpegScanner, TheExifSegmentMustComeWithinTheFirstFive) {
  TTempDir Dir;
  TTiffBuilder Tiff(false);
  Tiff.Ascii(0, 0x010F, "Maker");
  // ExifSegment builds a whole APP1 segment with marker and length, so it can be placed anywhere
  // in the list.
  const std::string Exif = ExifSegment(Tiff.Build());
  struct TCase {
    const char* What;
    std::vector<std::string> Segments;
    bool Ok, Exif;
  } Cases[] = {
      {"Exif first", {Exif}, true, true},
      {"four APPn before", {App(0xE0), App(0xE2), App(0xE2), App(0xE2), Exif}, false, false},
      {"a comment keeps the scan going",
       {App(0xE0), App(0xE2), JpegSegment(0xFE, "c"), App(0xE2), Exif}, true, true},
      {"APP1 as the sixth segment", {JpegSegment(0xFE, "c"), App(0xE0), App(0xE2), App(0xE2), App(0xE2), Exif},
       true, false},
  };
  for (const auto& C : Cases) {
    TimgData Data(255);
    // Ok can be true while Exif is false: in the last case the comment is metadata of its own.
    EXPECT_EQ(ReadBytes(Data, Dir, JpegWith(C.Segments)), C.Ok) << C.What;
    EXPECT_EQ(Data.HasExif(), C.Exif) << C.What;
    if (C.Exif) {
      EXPECT_EQ(Data.FExifInfo->TagValueByName("Make"), "Maker") << C.What;
    }
  }
}

TEST(JpegScanner, FillBytesRepeatedSegmentsAndTheTwentySegmentLimit) {
  TTempDir Dir;
  TTiffBuilder Tiff(true);
  Tiff.Ascii(0, 0x010F, "Maker");
  const std::string Exif = ExifSegment(Tiff.Build());

  {  // FF FF FF E1: the fill bytes are skipped.
    TimgData Data(255);
    // The two extra 0xFF bytes come before the segment's own marker, so the scanner meets three
    // 0xFF bytes before 0xE1 and must skip the fill bytes to find the marker.
    ASSERT_TRUE(ReadBytes(Data, Dir, JpegSoi() + "\xFF\xFF" + Exif + JpegScanAndEnd()));
    EXPECT_TRUE(Data.HasExif());
    EXPECT_EQ(Data.FExifSection->Marker, 0xE1);
  }
  {  // A second APP1 is dropped and its slot reused; last comment, first APP13.
    TimgData Data(255);
    ASSERT_TRUE(ReadBytes(Data, Dir,
                          JpegWith({Exif, JpegSegment(0xE1, "http://ns.adobe.com/xap/1.0/"),
                                    JpegSegment(0xFE, "one"), JpegSegment(0xFE, "two"),
                                    JpegSegment(0xED, "first"), JpegSegment(0xED, "second")})));
    // The second APP1 takes no slot, so the six sections are the Exif segment, both comments, both
    // APP13 segments and the start of scan.
    EXPECT_EQ(Data.FSectionCount, 6);  // Exif, 2 comments, 2 APP13, start of scan
    // Sections are stored from index 1, so the Exif section is at 1 and the two comments at 2 and
    // 3.
    EXPECT_EQ(Data.FSections[2].Marker, 0xFE);
    EXPECT_EQ(Data.FCommentSection, &Data.FSections[3]);
    // Each section's Data starts with the segment's two length bytes, so the payload begins at
    // offset 2.
    EXPECT_EQ(Data.FCommentSection->Data.substr(2), "two");
    EXPECT_EQ(Data.FIptcSection->Data.substr(2), "first");
    EXPECT_EQ(Data.FExifSection, &Data.FSections[1]);
    // Size and Data leave out only the two marker bytes: the segment as built, minus 2.
    EXPECT_EQ(Data.FExifSection->Size, static_cast<std::int32_t>(Exif.size()) - 2);
    EXPECT_EQ(Data.FExifSection->Data, Exif.substr(2));
  }
  {  // More than twenty segments: the scan stops after the twentieth.
    // One comment first, then 25 other segments and a late comment; only twenty segments are
    // stored, so the late comment is never reached and the first stays the comment section.
    std::vector<std::string> Many = {JpegSegment(0xFE, "c")};
    for (int I = 0; I < 25; ++I) Many.push_back(App(0xE2));
    Many.push_back(JpegSegment(0xFE, "late"));
    TimgData Data(255);
    ASSERT_TRUE(ReadBytes(Data, Dir, JpegWith(Many)));
    EXPECT_EQ(Data.FSectionCount, 20);
    EXPECT_EQ(Data.FCommentSection->Data.substr(2), "c");
  }
  {  // Other markers are counted; APP0 is remembered (the last one).
    // A non-APPn marker between them still takes a slot, which puts the Exif section at index 4;
    // of the two APP0 segments the second is remembered.
    TimgData Data(255);
    ASSERT_TRUE(ReadBytes(Data, Dir, JpegWith({JpegSegment(0xE0, "a"), JpegSegment(0xDB, "q"),
                                               JpegSegment(0xE0, "b"), Exif})));
    EXPECT_EQ(Data.FJfifSection->Data.substr(2), "b");
    EXPECT_EQ(Data.FExifSection, &Data.FSections[4]);
  }
}

TEST(JpegScanner, TruncatedAndMalformedSegmentsEndTheScanCleanly) {
  TTempDir Dir;
  TTiffBuilder Tiff(false);
  Tiff.Ascii(0, 0x010F, "Maker");
  const std::string Comment = JpegSegment(0xFE, "c");
  const std::string Exif = ExifSegment(Tiff.Build());
  // In "length 0" the Exif segment after the zero length is not found, though the comment before
  // it keeps the read successful; in "length 2 Exif" an APP1 with an empty payload still counts as
  // the Exif section.
  struct TCase {
    const char* What;
    std::string Bytes;
    bool Ok, Exif;
  } Cases[] = {
      {"end after a comment", JpegSoi() + Comment, true, false},
      {"end inside a marker run", JpegSoi() + Comment + "\xFF\xFF", true, false},
      {"end inside a length", JpegSoi() + Comment + "\xFF\xE1\x01", true, false},
      {"Exif cut short", JpegSoi() + Exif.substr(0, Exif.size() - 3), false, false},
      {"length 0", JpegSoi() + Comment + std::string("\xFF\xE2\x00\x00", 4) + Exif, true, false},
      {"length 1", JpegSoi() + std::string("\xFF\xE1\x00\x01", 4) + Exif, false, false},
      {"length 2 Exif", JpegSoi() + std::string("\xFF\xE1\x00\x02", 4) + Comment, true, true},
      {"Exif segment length beyond the file", JpegSoi() + std::string("\xFF\xE1\xFF\xFF", 4) + "Exif", false, false},
  };
  // A scan that ends early keeps what it already found: a comment before the break still makes the
  // read succeed, while an Exif segment whose length runs past the file gives neither Exif nor
  // success.
  for (const auto& C : Cases) {
    TimgData Data(255);
    EXPECT_EQ(ReadBytes(Data, Dir, C.Bytes), C.Ok) << C.What;
    EXPECT_EQ(Data.HasExif(), C.Exif) << C.What;
  }
}

TEST(JpegScanner, ExifOffsetZeroStartsTheWalkAtOffsetEight) {
  TTiffBuilder Tiff(false);
  Tiff.Ascii(0, 0x010F, "Maker");
  TTempDir Dir;
  TimgData Data(255);
  // Build(0) writes 0 as the first-directory offset in the header; the walk still begins at offset
  // 8 and finds the Make.
  ASSERT_TRUE(ReadBytes(Data, Dir, JpegWith({ExifSegment(Tiff.Build(0))})));
  EXPECT_EQ(Data.FExifInfo->TagValueByName("Make"), "Maker");
  EXPECT_FALSE(Data.FBigEndian);
  // The object's buffer is the segment's data; the EXIF part has a copy.
  EXPECT_EQ(Data.FBuffer, Data.FExifSection->Data);
  EXPECT_EQ(Data.FExifInfo->FBuffer, Data.FExifSection->Data);
}

TEST(JpegScanner, IptcSegmentCreatesThePartOnlyThroughItsHook) {
  TTempDir Dir;
  const std::string Bytes = JpegWith({JpegSegment(0xED, "iptc")});
  // IptcPartFactory is a global hook; the installed one is saved so it can be put back after the
  // test replaces it.
  const TIptcPartFactory Installed = IptcPartFactory;
  ASSERT_NE(Installed, nullptr);  // the IPTC module is installed from the start
  // With no factory the APP13 segment is still recorded and HasIptc holds, but no IPTC part object
  // is made.
  IptcPartFactory = nullptr;
  {
    TimgData Data(255);
    ASSERT_TRUE(ReadBytes(Data, Dir, Bytes));
    EXPECT_TRUE(Data.HasIptc());
    EXPECT_EQ(Data.FIptcInfo, nullptr);
  }
  // Static locals let the capture-free lambda record its calls and the object it was handed.
  static int Calls = 0;
  static TimgData* Seen = nullptr;
  // This factory returns nullptr, so FIptcInfo stays empty; only the number of calls and the
  // argument are checked.
  IptcPartFactory = [](TimgData& Parent) -> std::shared_ptr<TIPTCdata> {
    ++Calls;
    Seen = &Parent;
    return nullptr;
  };
  TimgData Data(255);
  ASSERT_TRUE(ReadBytes(Data, Dir, JpegWith({JpegSegment(0xED, "one"), JpegSegment(0xED, "two")})));
  // The saved factory is put back before the checks, so later reads use the installed one again.
  IptcPartFactory = Installed;
  EXPECT_EQ(Calls, 1);  // only for the first APP13 segment
  EXPECT_EQ(Seen, &Data);
  // With the installed factory back, the same APP13 segment yields a part object.
  TimgData Real(255);
  ASSERT_TRUE(ReadBytes(Real, Dir, Bytes));
  EXPECT_NE(Real.FIptcInfo, nullptr);
}

// ---------------------------------------------------------------------------
// TIFF and NEF reader

TEST(TiffReader, WalksFromOffsetEightWhateverTheHeaderSays) {
  for (bool Big : {false, true}) {
    TTiffBuilder Tiff(Big);
    Tiff.Ascii(0, 0x010F, "Scanner");
    Tiff.Short(0, 0x0100, {425});
    TTempDir Dir;
    TimgData Data(255);
    // Build(4000) writes a first-directory offset of 4000, far past the data; the TIFF reader
    // ignores it and walks from offset 8.
    ASSERT_TRUE(ReadBytes(Data, Dir, Tiff.Build(4000), "scan.tif"));
    EXPECT_EQ(Data.FErrorText, "<none>");
    ASSERT_TRUE(Data.HasExif());
    const TImageInfo& Info = *Data.FExifInfo;
    EXPECT_EQ(Info.TagValueByName("Make"), "Scanner");
    EXPECT_EQ(Info.FWidth, 425);
    // FFromTiff is set on the Exif part, not on the object, and the part takes the file's byte
    // order.
    EXPECT_TRUE(Info.FFromTiff);
    EXPECT_FALSE(Data.FFromTiff);
    EXPECT_EQ(Info.FBigEndian, Big);
    EXPECT_FALSE(Data.FBigEndian);  // the object's own order stays Intel
    // The whole TIFF becomes one section at index 1 with marker 0, and its data is the file
    // without the 8-byte header.
    EXPECT_EQ(Data.FSectionCount, 1);
    EXPECT_EQ(Data.FExifSection, &Data.FSections[1]);
    EXPECT_EQ(Data.FExifSection->Marker, 0);
    EXPECT_EQ(Data.FExifSection->Data, Tiff.Build().substr(8));
    EXPECT_EQ(Data.FBuffer, Data.FExifSection->Data);
    // A value's position counts from file offset 8.
    const TTagEntry Make = Info.GetTagByName("Make");
    // ValuePos is 1-based within that section data, hence the -1 before substr.
    EXPECT_EQ(Data.FExifSection->Data.substr(static_cast<std::size_t>(Make.ValuePos - 1), 7), "Scanner");
  }
}

// MM is accepted with nothing but the 8-byte header; an II header of only 4 bytes, a missing
// byte-order mark, JPEG bytes and an empty file all fail.
TEST(TiffReader, HeaderDecidesWhetherItIsTiffAtAll) {
  TTempDir Dir;
  struct TCase {
    const char* What;
    std::string Bytes;
    bool Ok;
  } Cases[] = {
      {"MM and nothing to walk", std::string("MM\0\x2A\0\0\0\x08", 8), true},
      {"MM with a directory out of the data", std::string("MM\0\x2A\0\0\0\x08\xFF\xFF", 10), true},
      {"II header only", std::string("II\x2A\0", 4), false},
      {"no byte-order mark", std::string("XX\x2A\0\x08\0\0\0\0\0", 10), false},
      {"JPEG bytes", JpegWith({JpegSegment(0xFE, "c")}), false},
      {"empty", "", false},
  };
  // A TIFF that passes the header check succeeds with no rows, even when its directory count
  // points beyond the data.
  for (const auto& C : Cases) {
    TimgData Data(255);
    EXPECT_EQ(ReadBytes(Data, Dir, C.Bytes, "raw.nef"), C.Ok) << C.What;
    EXPECT_EQ(Data.HasExif(), C.Ok) << C.What;
    EXPECT_EQ(Data.FErrorText, C.Ok ? "<none>" : "Not an EXIF file") << C.What;
    if (C.Ok) {
      EXPECT_EQ(Data.FExifInfo->TagCount(), 0) << C.What;
    }
  }
}

// The file is padded to 300000 bytes; the section keeps only 256000 bytes after the header, and
// the Make near the start is still read.
TEST(TiffReader, TakesAtMostTheReadLimit) {
  TTiffBuilder Tiff(false);
  Tiff.Ascii(0, 0x010F, "Big");
  std::string Bytes = Tiff.Build();
  Bytes.resize(300000, '\x55');
  TTempDir Dir;
  TimgData Data(255);
  ASSERT_TRUE(ReadBytes(Data, Dir, Bytes, "big.tif"));
  EXPECT_EQ(Data.FExifSection->Data.size(), 256000u);
  EXPECT_EQ(Data.FExifInfo->TagValueByName("Make"), "Big");
}

// A TIFF as most writers lay it out: its Exif directory at offset 8, then
// picture data, then the first directory at offset First with the make, the width and the
// pointer back to the Exif directory.
std::string FarDirectoryTiff(bool Big, std::uint32_t First) {
  // The builder supplies only its byte-order-aware U16 and U32 encoders; the file itself is laid
  // out by hand.
  TTiffBuilder B(Big);  // for its byte order only
  // Header: the byte-order mark, 42, and First as the first-directory offset.
  std::string Out = std::string(Big ? "MM" : "II") + B.U16(42) + B.U32(First);
  // At offset 8 a one-entry directory holds ExifVersion as four inline bytes followed by a zero
  // next-directory offset: 18 bytes, ending at offset 26.
  Out += B.U16(1) + B.U16(0x9000) + B.U16(7) + B.U32(4) + "0220" + B.U32(0);
  // Filler bytes up to First; First must be at least 26, or the resize would cut the directory at
  // offset 8.
  Out.resize(First, '\x55');
  Out += B.U16(3);
  // ImageWidth as a SHORT of 425, held inline and padded with a zero SHORT.
  Out += B.U16(0x0100) + B.U16(3) + B.U32(1) + B.U16(425) + B.U16(0);
  // Make is eight ASCII bytes at First + 42: 2 count bytes, three 12-byte entries and a 4-byte
  // next offset. With First 3608, "Scanner" starts at 3650.
  Out += B.U16(0x010F) + B.U16(2) + B.U32(8) + B.U32(First + 42);
  // The Exif pointer leads back to the directory at offset 8, so ExifVersion is reachable from the
  // far directory and also by the plain walk from offset 8.
  Out += B.U16(0x8769) + B.U16(4) + B.U32(1) + B.U32(8);
  Out += B.U32(0) + std::string("Scanner\0", 8);
  return Out;
}

TEST(TiffReader, FindsAFirstDirectoryStoredAfterThePictureData) {
  // The far cases put the first directory beyond the usual read, so finding it needs the longer
  // read bounded by TiffFarReadLimit.
  const std::uint32_t Far = 300000;
  struct TCase {
    const char* What;
    std::uint32_t First;
    std::size_t Size;
    bool Found;
  } Cases[] = {
      {"after a small picture, within the usual read", 3608, 0, true},
      {"within the usual read, entries cut off", 3608, 3628, false},
      {"beyond the usual read", Far, 0, true},
      {"near the far bound", TiffFarReadLimit - 100, 0, true},
      {"entries cut off by the end of the file", Far, Far + 20, false},
      {"count cut off by the end of the file", Far, Far + 1, false},
      {"past the end of the file", Far + 100, Far, false},
      {"beyond the far bound", TiffFarReadLimit + 8, 0, false},
  };
  TTempDir Dir;
  for (bool Big : {false, true}) {
    for (const auto& C : Cases) {
      SCOPED_TRACE(std::string(C.What) + (Big ? " MM" : " II"));
      std::string Bytes = FarDirectoryTiff(Big, C.First);
      // A Size of 0 keeps the file as built; any other Size cuts the file, removing the tail of
      // the far directory or, for "past the end", the whole of it.
      if (C.Size > 0) Bytes.resize(C.Size, '\0');
      TimgData Data(255);
      ASSERT_TRUE(ReadBytes(Data, Dir, Bytes, "scan.tif"));
      ASSERT_TRUE(Data.HasExif());
      const TImageInfo& Info = *Data.FExifInfo;
      if (C.Found) {
        EXPECT_EQ(Info.TagValueByName("Make"), "Scanner");
        EXPECT_EQ(Info.FWidth, 425);
        EXPECT_NE(Info.GetTagByName("ExifVersion").Tag, 0);
        // FTiffFirstDirectory holds the header's offset when the far directory is found, and 8
        // when it is not.
        EXPECT_EQ(Info.FTiffFirstDirectory, C.First);
        // When the far directory is found, the section holds everything after the header rather
        // than the capped usual read.
        EXPECT_EQ(Data.FExifSection->Data, Bytes.substr(8));
        EXPECT_EQ(Data.FBuffer, Data.FExifSection->Data);
        // A value's position still counts from file offset 8.
        const TTagEntry Make = Info.GetTagByName("Make");
        EXPECT_EQ(Data.FExifSection->Data.substr(static_cast<std::size_t>(Make.ValuePos - 1), 7),
                  "Scanner");
        // A JPEG output carries the first directory's tags.
        const std::string Segment =
            ExifSegmentFromTiff(Data.FExifSection->Data, Big, Info.FTiffFirstDirectory);
        EXPECT_NE(Segment.find("Scanner"), std::string::npos);
        EXPECT_NE(Segment.find("0220"), std::string::npos);
      } else {
        // As any TIFF: the walk from offset 8 over the usual bytes.
        EXPECT_EQ(Info.GetTagByName("Make").Tag, 0);
        // Otherwise the directory at offset 8 is walked as the first one, which is why ExifVersion
        // is still found while the Make is not.
        EXPECT_EQ(Info.FTiffFirstDirectory, 8);
        EXPECT_EQ(Data.FExifSection->Data, Bytes.substr(8, TiffReadLimit));
        EXPECT_NE(Info.GetTagByName("ExifVersion").Tag, 0);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Directory walker: value texts

TEST(ExifWalker, ValueTextsOfCodedFormattedAndPlainTags) {
  for (bool Big : {false, true}) {
    TTiffBuilder T(Big);
    T.Short(0, 0x0112, {6});                       // Orientation
    T.Short(0, 0x0106, {1});                       // PhotometricInterpretation
    T.Short(0, 0x0102, {8, 8, 8});                 // BitsPerSample
    T.Rational(0, 0x011A, {{72, 1}});              // XResolution
    T.Rational(0, 0x829A, {{1, 60}});              // ExposureTime
    T.Rational(0, 0x829D, {{28, 10}});             // FNumber
    T.Rational(0, 0x920A, {{63, 10}});             // FocalLength
    T.Bytes(0, 0x9000, 7, "0220");                 // ExifVersion
    T.Add(0, 0x9204, 11, 1, T.U32(0x3F800000));    // ExposureBiasValue as FLOAT
    T.Add(0, 0x9206, 12, 1, std::string(8, '\0')); // SubjectDistance as DOUBLE
    T.Short(0, 0x9209, {0x19});                    // Flash
    T.Short(0, 0x8822, {3});                       // ExposureProgram
    T.Rational(0, 0x9204 + 1, {{3, 1}});           // MaxApertureValue
    T.Short(0, 0xA001, {1});                       // ColorSpace
    T.Long(0, 0xA002, {3072});                     // ExifImageWidth
    T.Add(0, 0x9214, 8, 1, T.U16(0xFFFF));         // SubjectLocation as SSHORT: not sign-extended
    T.Add(0, 0x9211, 9, 1, T.U32(0xFFFFFFFE));     // ImageNumber as SLONG: signed
    // The TIFF data is read through the JPEG path, and every expectation below must hold for both
    // byte orders.
    const TReadResult R = ReadTiffAsJpeg(T);
    ASSERT_TRUE(R.Ok);
    const TImageInfo& I = R.Info();
    // Orientation 6 maps through its code list to a text ending in the degree sign.
    EXPECT_EQ(I.TagValueByName("Orientation"), "CounterClockwise 90" + Degree);
    EXPECT_EQ(I.TagValueByName("PhotometricInterpretation"), "Monochrome");
    // Several SHORT values are joined with ", ".
    EXPECT_EQ(I.TagValueByName("BitsPerSample"), "8, 8, 8");
    // 72/1 is shown with two decimals.
    EXPECT_EQ(I.TagValueByName("XResolution"), "72.00");
    // ExposureTime keeps the fraction as stored and adds " sec".
    EXPECT_EQ(I.TagValueByName("ExposureTime"), "1/60 sec");
    // 28/10 becomes "F2.8", and FocalLength 63/10 below becomes " 6.30 mm", padded to a width of
    // 5.
    EXPECT_EQ(I.TagValueByName("FNumber"), "F2.8");
    EXPECT_EQ(I.TagValueByName("FocalLength"), " 6.30 mm");
    // The UNDEFINED version bytes are shown in quotes, while FExifVersion keeps them bare.
    EXPECT_EQ(I.TagValueByName("ExifVersion"), "\"0220\"");
    EXPECT_EQ(I.FExifVersion, "0220");
    EXPECT_EQ(I.TagValueByName("ExposureBiasValue"), "-9999.99");
    EXPECT_EQ(I.TagValueByName("SubjectDistance"), "-9999.99");
    EXPECT_EQ(I.TagValueByName("Flash"), "On, auto mode");
    EXPECT_EQ(I.TagValueByName("ExposureProgram"), "Aperture priority");
    // MaxApertureValue, 3/1, is shown as "F3.0".
    EXPECT_EQ(I.TagValueByName("MaxApertureValue"), "F3.0");
    EXPECT_EQ(I.TagValueByName("ColorSpace"), "sRGB");
    // A LONG is shown as a plain integer.
    EXPECT_EQ(I.TagValueByName("ExifImageWidth"), "3072");
    EXPECT_EQ(I.TagValueByName("SubjectLocation"), "65535");
    EXPECT_EQ(I.TagValueByName("ImageNumber"), "-2");
    // Raw bytes, type, size and position of a found tag.
    const TTagEntry F = I.GetTagByName("FNumber");
    EXPECT_EQ(F.ValueType, 5);
    EXPECT_EQ(F.ByteSize, 8);
    EXPECT_EQ(F.RawBytes, T.U32(28) + T.U32(10));
    // The 8 bytes found at the 1-based ValuePos in the section data are exactly RawBytes.
    EXPECT_EQ(R.Data->FExifSection->Data.substr(static_cast<std::size_t>(F.ValuePos - 1), 8), F.RawBytes);
    EXPECT_DOUBLE_EQ(I.GetTagNumber("FNumber"), 2.8);
    EXPECT_EQ(I.GetTagNumber("ExposureBiasValue"), 1.0);  // the FLOAT's own value
    // GetTagInteger of 6.3 gives 6.
    EXPECT_EQ(I.GetTagInteger("FocalLength"), 6);
    const TTagEntry O = I.GetTagByName("Orientation");
    EXPECT_EQ(O.ByteSize, 2);
    // ReadWordAt at the row's ValuePos reads the SHORT in place, so positions kept in rows work
    // with the part's own readers.
    EXPECT_EQ(I.ReadWordAt(O.ValuePos), 6);
  }
}

TEST(ExifWalker, CodeListMissesGiveEmptyTexts) {
  TTiffBuilder T(false);
  T.Short(0, 0x0112, {2});  // not in the Orientation list
  T.Short(0, 0x0106, {2});  // the list spells ", 2:RGB" with a blank
  const TReadResult R = ReadTiffAsJpeg(T);
  // Orientation 2 has no entry in the code list, so the row's text is empty.
  EXPECT_EQ(R.Info().TagValueByName("Orientation"), "");
  EXPECT_EQ(R.Info().TagValueByName("PhotometricInterpretation"), "");
  // The row still exists, as the first one, though its text is empty.
  EXPECT_EQ(R.Info().IndexOfTag("Orientation"), 0);
}

TEST(ExifWalker, TextsAreCutAndShownPrintable) {
  TTiffBuilder T(true);
  T.AsciiRaw(0, 0x010F, std::string("Canon\0", 6));
  T.AsciiRaw(0, 0x0110, std::string("Model\0\0", 7));
  T.AsciiRaw(0, 0x0131, std::string(80, 'S'));
  T.AsciiRaw(0, 0x010E, std::string("Tab\there\0", 9));
  T.Bytes(0, 0x0102, 1, std::string(200, '\x07'));  // BitsPerSample as 200 BYTEs
  T.Bytes(0, 0x9286, 7, std::string("ASCII\0\0\0  A comment \0", 22));  // UserComment
  T.Bytes(0, 0xA300, 7, std::string("\x03\0\0", 3));  // FileSource: UNDEFINED, no code list use
  std::string Utf16;
  for (int K = 0; K < 100; ++K) Utf16 += std::string("A\0", 2);
  T.Bytes(0, 0x9C9B, 1, Utf16);  // Title: UTF-16 as 200 BYTEs
  const TReadResult R = ReadTiffAsJpeg(T);
  const TImageInfo& I = R.Info();
  // A trailing zero byte of an ASCII value is dropped.
  EXPECT_EQ(I.TagValueByName("Make"), "Canon");
  EXPECT_EQ(I.FMake, "Canon");
  // Of the two zero bytes only the last is dropped; the other is shown as '.', and FModel keeps
  // that text too.
  EXPECT_EQ(I.TagValueByName("Model"), "Model.");
  // Plain texts are cut to 50 characters.
  EXPECT_EQ(I.TagValueByName("Software"), std::string(50, 'S'));
  // The tab, a control character, is shown as '.'.
  EXPECT_EQ(I.TagValueByName("ImageDescription"), "Tab.here");
  std::string Bytes128;
  for (int K = 0; K < 128; ++K) Bytes128 += K ? ", 7" : "7";
  // BYTE values are listed like SHORTs, at most 128 of them, and the joined text is cut to 50
  // characters; ByteSize still counts all 200 bytes.
  EXPECT_EQ(I.GetTagByName("BitsPerSample").Value, Bytes128.substr(0, 50));
  EXPECT_EQ(I.GetTagByName("BitsPerSample").ByteSize, 200);
  // The 8-byte character-code header is removed, and the blanks and zero bytes around the text are
  // trimmed.
  EXPECT_EQ(I.TagValueByName("UserComment"), "A comment");
  // The UNDEFINED byte is shown as one printable character in quotes, without a code list lookup.
  EXPECT_EQ(I.TagValueByName("FileSource"), "\".\"");
  // A formatter's text is not cut, but only 128 values are decoded: 64 characters.
  EXPECT_EQ(I.TagValueByName("Title"), std::string(64, 'A'));
  EXPECT_EQ(I.FModel, "Model.");
}

TEST(ExifWalker, RememberedMakeAndModelAreCutToTheirLength) {
  TTiffBuilder T(false);
  T.Ascii(0, 0x010F, std::string(45, 'M'));
  T.Ascii(0, 0x0110, std::string(45, 'N'));
  const TReadResult R = ReadTiffAsJpeg(T);
  // The remembered make is cut to 32 characters and the model to 40, while the row text keeps all
  // 45.
  EXPECT_EQ(R.Info().FMake, std::string(32, 'M'));
  EXPECT_EQ(R.Info().FModel, std::string(40, 'N'));
  EXPECT_EQ(R.Info().TagValueByName("Make"), std::string(45, 'M'));
}

TEST(ExifWalker, EntriesWithoutValueOrDefinitionGiveNoRow) {
  TTiffBuilder T(false);
  T.Add(0, 0x010F, 0, 5, "xxxxx");     // type 0
  T.Add(0, 0x0110, 2, 0, "");          // count 0
  T.Add(0, 0x0131, 99, 3, "abc");      // a type above 12
  T.Short(0, 0x7777, {1});             // a tag the table lacks
  // Of the first directory's own entries only DateTime has both a usable value and a known tag.
  T.Ascii(0, 0x0132, "2009:07:14 15:30:05");
  const int Gps = T.AddIfd();
  T.Pointer(0, 0x8825, Gps);
  T.Bytes(Gps, 0x0000, 1, std::string("\2\2\0\0", 4));  // GPSVersionID, tag 0
  T.Ascii(Gps, 0x0001, "N");
  T.Short(Gps, 0x001F, {1});  // past the GPS table
  const TReadResult R = ReadTiffAsJpeg(T);
  // GPSVersionID, tag 0, gives no row, just as AddTag adds no row whose Tag is 0; GPSLatitudeRef
  // is kept and the GPSInfo pointer row follows its directory.
  EXPECT_EQ(RowNames(R.Info()),
            (std::vector<std::string>{"DateTime", "GPSLatitudeRef", "GPSInfo"}));
}

TEST(ExifWalker, RowsComeInReadingOrderWithPointerRowsAfterTheirDirectory) {
  std::vector<std::vector<std::string>> Seen;
  for (bool Big : {false, true}) {
    TTiffBuilder T(Big);
    // Exif hangs off IFD0, Interop off the Exif directory, and GPS off IFD0.
    const int Exif = T.AddIfd();
    const int Gps = T.AddIfd();
    const int Interop = T.AddIfd();
    T.Ascii(0, 0x010F, "Make");
    T.Ascii(0, 0x0110, "Model");
    T.Pointer(0, 0x8769, Exif);
    T.Pointer(0, 0x8825, Gps);
    T.Rational(Exif, 0x829A, {{1, 125}});
    T.Pointer(Exif, 0xA005, Interop);
    T.Ascii(Interop, 0x0001, "R98");
    T.Ascii(Gps, 0x0001, "S");
    T.Rational(Gps, 0x0002, {{48, 1}, {5130, 100}, {0, 1}});
    const TReadResult R = ReadTiffAsJpeg(T);
    ASSERT_TRUE(R.Ok);
    // A pointer is followed as soon as it is met, and its row is added after the rows of the
    // directory it leads to: InteroperabilityOffset after InteroperabilityIndex, ExifOffset after
    // both.
    EXPECT_EQ(RowNames(R.Info()),
              (std::vector<std::string>{"Make", "Model", "ExposureTime", "InteroperabilityIndex",
                                        "InteroperabilityOffset", "ExifOffset", "GPSLatitudeRef",
                                        "GPSLatitude", "GPSInfo"}));
    // 48/1 degrees, 5130/100 = 51.30 minutes and 0 seconds; the 0.30 minute becomes 18 seconds in
    // the text.
    EXPECT_EQ(R.Info().TagValueByName("GPSLatitude"), "48 Degrees 51 Minutes 18 Seconds");
    std::vector<std::string> Values;
    for (std::int32_t K = 0; K < R.Info().TagCount(); ++K) {
      const TTagEntry& Row = R.Info().TagAt(K);
      if (Row.Tag != 0x8769 && Row.Tag != 0x8825 && Row.Tag != 0xA005)  // offsets differ in size only
        Values.push_back(Row.Name + "=" + Row.Value);
    }
    Seen.push_back(Values);
  }
  EXPECT_EQ(Seen[0], Seen[1]);  // big- and little-endian give the same rows
}

TEST(ExifWalker, PointersToWalkedDirectoriesAreNotFollowed) {
  TTiffBuilder T(true);
  const int Exif = T.AddIfd();
  T.Ascii(0, 0x010F, "Make");
  T.Pointer(0, 0x8769, Exif);
  T.Pointer(0, 0x014A, Exif);  // a second pointer to the same directory
  T.Rational(Exif, 0x829A, {{1, 125}});
  T.Pointer(Exif, 0xA005, 0);  // back at IFD0
  const TReadResult R = ReadTiffAsJpeg(T);
  ASSERT_TRUE(R.Ok);
  // The Exif directory is walked once: the SubIFDs pointer to it and its own pointer back to IFD0
  // each give a row but no second walk, so ExposureTime appears a single time.
  EXPECT_EQ(RowNames(R.Info()),
            (std::vector<std::string>{"Make", "ExposureTime", "InteroperabilityOffset", "ExifOffset",
                                      "SubIFDs"}));
}

TEST(ExifWalker, SizesAndPositionsAreRememberedWhateverTheDirectory) {
  TTiffBuilder T(false);
  const int Exif = T.AddIfd();
  const int Gps = T.AddIfd();
  T.Short(0, 0x0100, {160});
  T.Long(0, 0x0101, {120});
  T.Pointer(0, 0x8769, Exif);
  T.Pointer(0, 0x8825, Gps);
  T.Long(Exif, 0xA002, {3072});
  T.Short(Exif, 0xA003, {2304});
  T.Ascii(Exif, 0x9003, "2001:02:03 04:05:06");
  T.Bytes(Exif, 0x927C, 7, "MAKERNOTE-BYTES");
  T.Ascii(Gps, 0x0110, "InGps");  // Model, found in a GPS directory
  const TReadResult R = ReadTiffAsJpeg(T);
  const TImageInfo& I = R.Info();
  EXPECT_EQ(I.FWidth, 3072);  // the last one met wins
  // ImageLength 120 from IFD0 is likewise replaced by 2304 from the Exif directory.
  EXPECT_EQ(I.FHeight, 2304);
  const std::string& Data = R.Data->FExifSection->Data;
  // The height is a SHORT and the width a LONG, so each position is read with the reader of its
  // own type.
  EXPECT_EQ(I.ReadWordAt(I.FHeightPos), 2304);
  EXPECT_EQ(I.ReadCardinalAt(I.FWidthPos), 3072u);
  // FDateTimeOriginalPos is 1-based in the section data, like a row's ValuePos.
  EXPECT_EQ(Data.substr(static_cast<std::size_t>(I.FDateTimeOriginalPos - 1), 19), "2001:02:03 04:05:06");
  // The maker note's bytes and position are kept as part fields, apart from its row.
  EXPECT_EQ(I.FMakerNoteData, "MAKERNOTE-BYTES");
  EXPECT_EQ(Data.substr(static_cast<std::size_t>(I.FMakerNotePos - 1), 15), "MAKERNOTE-BYTES");
  // The model is remembered even when it sits in the GPS directory.
  EXPECT_EQ(I.FModel, "InGps");
  EXPECT_EQ(I.IndexOfTag("Model"), -1);  // but no row: the GPS table has no such tag
}

TEST(ExifWalker, AFormatterFailureEndsItsDirectoryOnly) {
  // Flash with two values cannot be formatted.
  {
    TTiffBuilder T(false);
    const int Exif = T.AddIfd();
    T.Ascii(0, 0x010F, "Make");
    T.Pointer(0, 0x8769, Exif);
    T.Ascii(0, 0x0131, "After");
    T.Rational(Exif, 0x829A, {{1, 125}});
    // Flash with two values, which cannot be formatted.
    T.Short(Exif, 0x9209, {0, 1});
    T.Short(Exif, 0xA001, {1});
    const TReadResult R = ReadTiffAsJpeg(T);
    ASSERT_TRUE(R.Ok);
    // The Exif directory ends at Flash: ExposureTime before it is kept and ColorSpace after it is
    // lost, yet the ExifOffset row and IFD0's Software after the pointer still appear.
    EXPECT_EQ(RowNames(R.Info()),
              (std::vector<std::string>{"Make", "ExposureTime", "ExifOffset", "Software"}));
  }
  {  // In the first directory it ends the read.
    TTiffBuilder T(false);
    T.Ascii(0, 0x010F, "Make");
    T.Short(0, 0x9209, {0, 1});
    TTempDir Dir;
    TimgData Data(255);
    // When the failure is in the first directory, the whole read returns false with "Not an EXIF
    // file".
    EXPECT_FALSE(ReadBytes(Data, Dir, ExifJpeg(T)));
    EXPECT_EQ(Data.FErrorText, "Not an EXIF file");
    EXPECT_TRUE(Data.HasExif());  // what was kept stays
    EXPECT_EQ(RowNames(*Data.FExifInfo), (std::vector<std::string>{"Make"}));
  }
}

TEST(ExifWalker, MakerNoteIsHandedToTheInstalledDecoder) {
  TTiffBuilder T(true);
  T.Ascii(0, 0x010F, "Canon");
  T.Bytes(0, 0x927C, 7, "NOTE");
  T.Ascii(0, 0x0131, "After");
  static std::string SeenNote;
  static std::int32_t SeenRows = -1;
  // MakerNoteDecoder is a global hook; the installed decoder is saved and put back after the test
  // replaces it.
  const TMakerNoteDecoder Installed = MakerNoteDecoder;
  ASSERT_NE(Installed, nullptr);  // the maker-note module is installed from the start
  // The replacement records what it is handed and adds a row of its own in group 1.
  MakerNoteDecoder = [](TImageInfo& Info) {
    SeenNote = Info.FMakerNoteData;
    SeenRows = Info.TagCount();
    TTagEntry Row;
    Row.Group = 1;
    Row.Tag = 1;
    Row.Name = "MakerRow";
    Info.AddTag(Row);
  };
  const TReadResult R = ReadTiffAsJpeg(T);
  EXPECT_EQ(SeenNote, "NOTE");
  // The decoder runs when the maker note entry is met, before that entry's row is added, so it
  // sees only the Make row.
  EXPECT_EQ(SeenRows, 1);  // Make only
  // The decoder's row comes before the MakerNote row, and the walk goes on to Software afterwards.
  EXPECT_EQ(RowNames(R.Info()), (std::vector<std::string>{"Make", "MakerRow", "MakerNote", "Software"}));
  // Without a decoder the maker note is kept but not decoded.
  MakerNoteDecoder = nullptr;
  const TReadResult Plain = ReadTiffAsJpeg(T);
  MakerNoteDecoder = Installed;
  EXPECT_EQ(RowNames(Plain.Info()), (std::vector<std::string>{"Make", "MakerNote", "Software"}));
  EXPECT_EQ(Plain.Info().FMakerNoteData, "NOTE");
}

// ---------------------------------------------------------------------------
// Directory walker: files built to break it

TEST(ExifWalkerSafety, BrokenDirectoriesEndTheirWalkCleanly) {
  struct TCase {
    const char* What;
    std::function<void(TTiffBuilder&)> Make;
    std::vector<std::string> Rows;
  } Cases[] = {
      {"count reaching past the end",
       [](TTiffBuilder& T) {
         T.Ascii(0, 0x010F, "Make");
         // An entry count of 0xFFFF runs past the data, so not even that directory's Make is kept.
         T.OverrideCount(0, 0xFFFF);
       },
       {}},
      {"sub-directory count past the end",
       [](TTiffBuilder& T) {
         const int E = T.AddIfd();
         T.Ascii(0, 0x010F, "Make");
         T.Pointer(0, 0x8769, E);
         T.Ascii(E, 0x9003, "2001:02:03 04:05:06");
         // Only the sub-directory's rows are lost; IFD0's rows and its pointer row stay.
         T.OverrideCount(E, 5000);
       },
       {"Make", "ExifOffset"}},
      {"pointer far past the end",
       [](TTiffBuilder& T) {
         T.Ascii(0, 0x010F, "Make");
         T.RawEntry(0, 0x8769, 4, 1, 0x7FFFFFF0);
       },
       {"Make", "ExifOffset"}},
      {"pointer before the start of the data",
       [](TTiffBuilder& T) {
         T.Ascii(0, 0x010F, "Make");
         T.RawEntry(0, 0x8769, 4, 1, 0xFFFFFF00);
       },
       {"Make", "ExifOffset"}},
      {"value before the start of the data",
       [](TTiffBuilder& T) {
         // A value offset outside the data drops only that entry; the next entry is still read.
         T.RawEntry(0, 0x010F, 2, 20, 0xFFFFFFF0);
         T.Ascii(0, 0x0110, "Model");
       },
       {"Model"}},
      {"value past the end",
       [](TTiffBuilder& T) {
         T.RawEntry(0, 0x010F, 2, 20, 0x00FFFFF0);
         T.Ascii(0, 0x0110, "Model");
       },
       {"Model"}},
      {"huge count",
       [](TTiffBuilder& T) {
         // A count of 0xFFFFFFFF SHORTs still gives a BitsPerSample row, and the walk goes on.
         T.RawEntry(0, 0x0102, 3, 0xFFFFFFFF, 8);
         T.Ascii(0, 0x0110, "Model");
       },
       {"BitsPerSample", "Model"}},
      {"directory pointing at itself",
       [](TTiffBuilder& T) {
         T.Ascii(0, 0x010F, "Make");
         // IFD0 pointing at itself is not walked again, but its pointer row is still added.
         T.Pointer(0, 0x8769, 0);
       },
       {"Make", "ExifOffset"}},
      {"two directories pointing at each other",
       [](TTiffBuilder& T) {
         const int A = T.AddIfd();
         const int B = T.AddIfd();
         T.Pointer(0, 0x8769, A);
         T.Pointer(A, 0x8825, B);
         T.Pointer(B, 0x8769, A);
         // B's pointer back to A gives no row and no second walk of A; A's pointer to B and IFD0's
         // pointer to A each give one.
         T.Ascii(B, 0x0001, "N");
       },
       {"GPSLatitudeRef", "GPSInfo", "ExifOffset"}},
  };
  for (const auto& C : Cases) {
    for (bool Big : {false, true}) {
      TTiffBuilder T(Big);
      C.Make(T);
      const TReadResult R = ReadTiffAsJpeg(T);
      EXPECT_TRUE(R.Ok) << C.What;
      EXPECT_EQ(R.Data->FErrorText, "<none>") << C.What;
      EXPECT_EQ(RowNames(R.Info()), C.Rows) << C.What;
    }
  }
}

TEST(ExifWalkerSafety, ValueCutAtTheEndOfTheDataKeepsTheBytesThatAreThere) {
  // One entry: an ASCII Make of 100 bytes at offset 27, three bytes before the end.
  TTiffBuilder T(false);
  // Layout: 8-byte header, count at 8, one 12-byte entry at 10 to 21, next offset at 22 to 25, and
  // "abcd" at 26 to 29, so offset 27 is the 'b'.
  const std::string Tiff = "II" + T.U16(42) + T.U32(8) + T.U16(1) + T.U16(0x010F) + T.U16(2) +
                           T.U32(100) + T.U32(27) + T.U32(0) + "abcd";
  TTempDir Dir;
  TimgData Data(255);
  ASSERT_TRUE(ReadBytes(Data, Dir, JpegWith({ExifSegment(Tiff)})));
  const TTagEntry Make = Data.FExifInfo->GetTagByName("Make");
  // Of the 100 bytes asked for, only the three from 27 to the end exist, and RawBytes, ByteSize
  // and the text all hold just those.
  EXPECT_EQ(Make.RawBytes, "bcd");
  EXPECT_EQ(Make.ByteSize, 3);
  EXPECT_EQ(Make.Value, "bcd");
}

TEST(ExifWalkerSafety, LongChainsOfDirectoriesEndWithinLimits) {
  TTiffBuilder T(false);
  int Prev = 0;
  // Each directory holds an ImageDescription and an Exif pointer to the next, making a chain of
  // 200.
  for (int K = 0; K < 200; ++K) {
    const int Next = T.AddIfd();
    T.Ascii(Prev, 0x010E, "D" + std::to_string(K));
    T.Pointer(Prev, 0x8769, Next);
    Prev = Next;
  }
  const TReadResult R = ReadTiffAsJpeg(T);
  ASSERT_TRUE(R.Ok);
  // The walk stops somewhere in the chain: it adds more than 10 rows but fewer than 200.
  EXPECT_GT(R.Info().TagCount(), 10);
  EXPECT_LT(R.Info().TagCount(), 200);
}

TEST(ExifWalkerSafety, OverlappingValuesCannotBlowUpTheTagList) {
  // One directory of 5000 entries whose values all cover the same 30 KB.
  TTiffBuilder T(true);
  std::string Tiff = "MM" + T.U16(42) + T.U32(8);
  const std::uint16_t N = 5000;
  Tiff += T.U16(N);
  // The values start right after the directory: 8 header bytes, 2 count bytes, 5000 entries of 12
  // bytes and a 4-byte next offset, 60014 in all.
  const std::uint32_t ValueOff = 8 + 2 + 12u * N + 4;
  for (int K = 0; K < N; ++K) Tiff += T.U16(0x8773) + T.U16(7) + T.U32(30000) + T.U32(ValueOff);
  Tiff += T.U32(0) + std::string(30000, 'v');
  TTempDir Dir;
  TimgData Data(255);
  ASSERT_TRUE(ReadBytes(Data, Dir, Tiff, "many.tif"));
  std::int64_t Bytes = 0;
  for (std::int32_t K = 0; K < Data.FExifInfo->TagCount(); ++K)
    Bytes += Data.FExifInfo->TagAt(K).ByteSize;
  // Keeping every value would store 5000 × 30000 = 150,000,000 bytes; the rows must hold less than
  // 8 MiB in total, while more than 5 rows are still kept.
  EXPECT_LT(Bytes, 8 * 1024 * 1024);
  EXPECT_GT(Data.FExifInfo->TagCount(), 5);
}

// ---------------------------------------------------------------------------
// Decoding helpers

TEST(ExifDecoding, RawNumbersAndCodeLists) {
  TImageInfo Info(nullptr, 255);
  Info.FBigEndian = true;
  // RawToInt reads 1, 2 or 4 bytes in the part's byte order, a 4-byte value as signed, and of 5
  // bytes only the low 32 bits.
  EXPECT_EQ(Info.RawToInt(std::string("\xFF", 1)), 255);
  EXPECT_EQ(Info.RawToInt(std::string("\xFF\xFE", 2)), 65534);
  EXPECT_EQ(Info.RawToInt(std::string("\xFF\xFF\xFF\xFE", 4)), -2);
  EXPECT_EQ(Info.RawToInt(std::string("\x01\x00\x00\x00\x05", 5)), 5);  // low 32 bits
  Info.FBigEndian = false;
  EXPECT_EQ(Info.RawToInt(std::string("\x01\x02", 2)), 0x0201);
  const std::string Rational = std::string("\x03\0\0\0\x04\0\0\0", 8);
  // Type 5 is a rational of two 4-byte parts: 3/4 gives 0.75, a zero denominator gives infinity,
  // and fewer than 8 bytes give 0.
  EXPECT_EQ(Info.RawToFloat(Rational, 5), 0.75);
  EXPECT_TRUE(std::isinf(Info.RawToFloat(std::string("\x03\0\0\0\0\0\0\0", 8), 5)));
  EXPECT_EQ(Info.RawToFloat(std::string("\x03\0\0\0", 4), 5), 0);  // too short
  // Types 2 and 7 give no number.
  EXPECT_EQ(Info.RawToFloat("12", 2), 0);
  EXPECT_EQ(Info.RawToFloat("12", 7), 0);
  // Types 11 and 12 are read as 4-byte and 8-byte IEEE floats.
  EXPECT_EQ(Info.RawToFloat(std::string("\0\0\xC0\x3F", 4), 11), 1.5);
  EXPECT_EQ(Info.RawToFloat(std::string("\0\0\0\0\0\0\x04\x40", 8), 12), 2.5);
  EXPECT_EQ(Info.FormatTagValue("ab", 0, "", ""), "0");
  EXPECT_EQ(Info.FormatTagValue("ab", 2, "", ""), "?, ?");
  // Two signed rationals, type 10, are listed as fractions joined by ", ".
  EXPECT_EQ(Info.FormatTagValue(Rational + Rational, 10, "", ""), "3/4, 3/4");
  EXPECT_EQ(Info.FormatTagValue(Rational, 5, "", "3/4:three quarters"), "3/4three quarters");
  // A code list is looked up with the value's decimal text, and a format pattern takes that text
  // through %s.
  EXPECT_EQ(Info.FormatTagValue(std::string("\x05\0", 2), 3, "", "5:Five"), "Five");
  EXPECT_EQ(Info.FormatTagValue(std::string("\x05\0", 2), 3, "Value %s!", ""), "Value 5!");

  // The key is trimmed before the lookup but the list entries are not, so " 2:Two" never matches
  // "2".
  EXPECT_EQ(DecodeCodeList("1:One,2:Two", " 2 "), "Two");
  EXPECT_EQ(DecodeCodeList("1:One, 2:Two", "2"), "");
  // Keys must match whole: "12" does not match "2".
  EXPECT_EQ(DecodeCodeList("1:One,12:Twelve", "2"), "");
  EXPECT_EQ(DecodeCodeList("", "1"), "");
  // Bytes below 0x20 become '.', while the blank and 0xFF stay.
  EXPECT_EQ(MakePrintable(std::string("a\0b\x1F\x20\xFF", 6)), std::string("a.b. \xFF", 6));
  EXPECT_EQ(IntToText(-5), "-5");
  EXPECT_EQ(FractionText(1, -3), "1/-3");
  // BytesPerFormat gives 8 for a rational and 0 for any type outside 1 to 12.
  EXPECT_EQ(BytesPerFormat(5), 8);
  EXPECT_EQ(BytesPerFormat(13), 0);
  EXPECT_EQ(BytesPerFormat(-1), 0);
}

TEST(ExifDecoding, FormatPatternsTakeOneValue) {
  // The pattern must hold exactly one float conversion; width, precision, flags and literal text
  // around it are kept.
  EXPECT_EQ(FormatNumber("%5.2f", 6.3), " 6.30");
  EXPECT_EQ(FormatNumber("F%0.1f", 2.8), "F2.8");
  EXPECT_EQ(FormatNumber("%5.2f mm", 36.344), "36.34 mm");
  EXPECT_EQ(FormatNumber("%-6.1f|", 1.26), "1.3   |");
  // A bare %f gives two decimals.
  EXPECT_EQ(FormatNumber("%f", 1), "1.00");
  // %% is a literal percent sign and does not count as a conversion.
  EXPECT_EQ(FormatNumber("100%% %0.0f", 7), "100% 7");
  EXPECT_EQ(FormatText("%s sec", "1/60"), "1/60 sec");
  EXPECT_EQ(FormatText("[%6s]", "ab"), "[    ab]");
  // Integer and string conversions, two conversions and a cut-off conversion all raise
  // EConvertError, and FormatText accepts only %s.
  EXPECT_THROW(FormatNumber("%d", 1), EConvertError);
  EXPECT_THROW(FormatNumber("%s", 1), EConvertError);
  EXPECT_THROW(FormatNumber("%f %f", 1), EConvertError);
  EXPECT_THROW(FormatNumber("%5", 1), EConvertError);
  EXPECT_THROW(FormatText("%f", "x"), EConvertError);
  // Halves round to the even neighbour: 2.5 to 2, 3.5 to 4, -2.5 to -2.
  EXPECT_EQ(RoundToInt32(2.5L), 2);
  EXPECT_EQ(RoundToInt32(3.5L), 4);
  EXPECT_EQ(RoundToInt32(-2.5L), -2);
  // NaN and infinity give 0.
  EXPECT_EQ(RoundToInt32(NAN), 0);
  EXPECT_EQ(RoundToInt32(INFINITY), 0);
  // 4294967301 is 2^32 + 5 and wraps to 5.
  EXPECT_EQ(RoundToInt32(4294967301.0L), 5);
}

// ---------------------------------------------------------------------------
// Queries

TEST(ExifQueries, LookupsByNameAndTheGroupIterator) {
  TImageInfo Info(nullptr, 255);
  const char* Names[] = {"Make", "Model", "NikonA", "NikonB", "Orientation", "Flash"};
  const int Groups[] = {0, 0, 1, 1, 0, 0};
  for (int K = 0; K < 6; ++K) {
    TTagEntry Row;
    Row.Tag = static_cast<std::uint16_t>(K + 1);
    Row.Name = Names[K];
    Row.Group = Groups[K];
    Row.Value = std::string("v") + Names[K];
    // AddTag returns the new row's index.
    EXPECT_EQ(Info.AddTag(Row), K);
  }
  TTagEntry Empty;
  Empty.Name = "Nothing";
  // A row with Tag 0 is not added; the call returns 5, the last row's index, and the count stays
  // 6.
  EXPECT_EQ(Info.AddTag(Empty), 5);  // Tag 0 is not added
  EXPECT_EQ(Info.TagCount(), 6);
  // The row array starts with room for 25 rows.
  EXPECT_EQ(Info.FTagCapacity, 25);

  // Name lookup ignores case and searches every group.
  EXPECT_EQ(Info.GetTagByName("orientation").Name, "Orientation");
  EXPECT_EQ(Info.GetTagByName("ORIENTATION").Value, "vOrientation");
  EXPECT_EQ(Info.GetTagByName("Unknown").Tag, 0);
  EXPECT_EQ(Info.GetTagByName("Nothing").Tag, 0);
  // Only whole names match: "Orientatio" finds nothing.
  EXPECT_EQ(Info.GetTagByName("Orientatio").Tag, 0);
  EXPECT_EQ(Info.TagValueByName("nikonb"), "vNikonB");  // any group
  EXPECT_EQ(Info.TagValueByName("absent"), "");
  EXPECT_EQ(Info.IndexOfTag("flash"), 5);
  // GetTagNumber of a missing name is 0.
  EXPECT_EQ(Info.GetTagNumber("absent"), 0);

  std::vector<std::string> Group0;
  TTagEntry Row;
  while (Info.NextTagOfGroup(0, Row)) Group0.push_back(Row.Name);
  // NextTagOfGroup moves one cursor shared by all groups and hands back the rows of the asked
  // group in order.
  EXPECT_EQ(Group0, (std::vector<std::string>{"Make", "Model", "Orientation", "Flash"}));
  EXPECT_FALSE(Info.NextTagOfGroup(0, Row));
  // At the end it returns false and leaves Row with Tag 0.
  EXPECT_EQ(Row.Tag, 0);
  EXPECT_FALSE(Info.NextTagOfGroup(1, Row));  // the iterator does not go back by itself
  // RewindTags puts the cursor back at the first row.
  Info.RewindTags();
  ASSERT_TRUE(Info.NextTagOfGroup(1, Row));
  EXPECT_EQ(Row.Name, "NikonA");
  ASSERT_TRUE(Info.NextTagOfGroup(1, Row));
  EXPECT_EQ(Row.Name, "NikonB");
  EXPECT_FALSE(Info.NextTagOfGroup(1, Row));

  // Thirty more rows take the count to 36, past the first 25.
  for (int K = 0; K < 30; ++K) {
    TTagEntry More;
    More.Tag = 9;
    Info.AddTag(More);
  }
  EXPECT_EQ(Info.TagCount(), 36);
  // The capacity has grown from 25 to 50 to hold the 36 rows.
  EXPECT_EQ(Info.FTagCapacity, 50);
}

// ---------------------------------------------------------------------------
// Dates

TEST(ExifDates, ParsingTheExifForm) {
  const TDateTime July = EncodeDateTime(2009, 7, 14, 15, 30, 5, 0);
  struct TCase {
    const char* Text;
    TDateTime Expected;
  } Cases[] = {
      {"2009:07:14 15:30:05", July},
      {"2009-07-14T15:30:05", July},  // the characters between are not examined
      {"2009:07:14 15:30:05 and more", July},
      {"2009:07:14 15:30:0", 0},       // too short
      {"0000:00:00 00:00:00", 0},      // the zero date
      {"                   ", 0},      // blanks
      {"2009:02:29 10:00:00", 0},      // no such day
      {"2008:02:29 10:00:00", EncodeDateTime(2008, 2, 29, 10, 0, 0, 0)},
      {"2009:07:14 24:00:00", 0},
      {"2009:07:14 15:60:00", 0},
      {"2009:07:14 15:30:xx", 0},
      {"1899:12:29 06:00:00", -1.25},
      {"", 0},
  };
  // Each text is read at fixed positions: one shorter than 19 characters, an impossible date or
  // time, non-digits, blanks and the all-zero date give 0, while the separators are not checked;
  // 2008-02-29 is accepted, 2009-02-29 is not.
  for (const auto& C : Cases) EXPECT_EQ(TImageInfo::ParseExifDate(C.Text), C.Expected) << C.Text;
  // DecodeDate and DecodeTime must return the parts given to EncodeDateTime for the July value.
  int Y, M, D, H, N, S, Ms;
  DecodeDate(July, Y, M, D);
  DecodeTime(July, H, N, S, Ms);
  EXPECT_EQ((std::vector<int>{Y, M, D, H, N, S, Ms}), (std::vector<int>{2009, 7, 14, 15, 30, 5, 0}));
}

TEST(ExifDates, TheFirstPresentDateTagDecides) {
  const std::string Good = "2009:07:14 15:30:05";
  const std::string Other = "2010:01:02 03:04:05";
  const std::string Blank(19, ' ');
  struct TCase {
    const char* What;
    // A null pointer leaves that tag out of the file.
    const std::string *DateTime, *Original, *Digitized;
    TDateTime Expected;
  } Cases[] = {
      {"all three", &Good, &Other, &Other, EncodeDateTime(2009, 7, 14, 15, 30, 5, 0)},
      {"blank DateTime hides a valid original", &Blank, &Good, &Good, 0},
      {"original before digitized", nullptr, &Other, &Good, EncodeDateTime(2010, 1, 2, 3, 4, 5, 0)},
      {"digitized only", nullptr, nullptr, &Good, EncodeDateTime(2009, 7, 14, 15, 30, 5, 0)},
      {"none", nullptr, nullptr, nullptr, 0},
  };
  for (const auto& C : Cases) {
    for (bool Big : {false, true}) {
      TTiffBuilder T(Big);
      const int Exif = T.AddIfd();
      T.Ascii(0, 0x010F, "Make");
      // DateTime goes into IFD0, the original and digitized dates into the Exif directory.
      if (C.DateTime) T.Ascii(0, 0x0132, *C.DateTime);
      T.Pointer(0, 0x8769, Exif);
      if (C.Original) T.Ascii(Exif, 0x9003, *C.Original);
      if (C.Digitized) T.Ascii(Exif, 0x9004, *C.Digitized);
      const TReadResult R = ReadTiffAsJpeg(T);
      ASSERT_TRUE(R.Ok);
      // The first of DateTime, DateTimeOriginal and DateTimeDigitized that is present decides; a
      // present but blank DateTime gives 0 instead of falling through to the next.
      EXPECT_EQ(R.Info().GetImageDate(), C.Expected) << C.What;
    }
  }
}

TEST(ExifDates, TiffDatesReadFromTheTiffData) {
  TTiffBuilder T(true);
  T.Ascii(0, 0x0132, "2005:08:25 13:09:05");
  TTempDir Dir;
  TimgData Data(255);
  // Read as a bare TIFF by its .nef name, so the date comes from TIFF data rather than from an
  // Exif segment.
  ASSERT_TRUE(ReadBytes(Data, Dir, T.Build(), "raw.nef"));
  EXPECT_EQ(Data.FExifInfo->GetImageDate(), EncodeDateTime(2005, 8, 25, 13, 9, 5, 0));
  // Positions 0 and 1000000 lie outside the data and read as date 0.
  EXPECT_EQ(Data.FExifInfo->ReadDateAt(0), 0);
  EXPECT_EQ(Data.FExifInfo->ReadDateAt(1000000), 0);
}

// ---------------------------------------------------------------------------
// The derived 35 mm focal length

namespace {

// One case: the focal length and both plane resolutions as numerator and denominator, the image
// size in pixels, and the two unit tags.
struct TFocalCase {
  const char* What;
  std::pair<std::uint32_t, std::uint32_t> Focal;
  std::uint32_t Width, Height;
  std::pair<std::uint32_t, std::uint32_t> XRes, YRes;
  int PlaneUnit;    // 0: no FocalPlaneResolutionUnit
  int Unit;         // 0: no ResolutionUnit
  bool OwnTag;      // the photo has FocalLengthin35mmFilm itself
  const char* Expected;  // nullptr: no derived row
};

}  // namespace

TEST(ExifFocalLength35, DerivedFromTheFocalPlaneResolution) {
  // The expected texts follow from the plane's diagonal: in the centimetre case the plane is
  // 4000/2000 = 2 cm by 3000/2000 = 1.5 cm, a 25 mm diagonal, and 10 × 43.27 / 25 = 17.31, with
  // 43.27 mm the diagonal of a 36 × 24 mm frame; 3072 × 2304 pixels at 13003 per inch give 7.50 mm
  // and 6.3 × 43.27 / 7.50 = 36.34.
  const TFocalCase Cases[] = {
      {"inch", {63, 10}, 3072, 2304, {13003, 1}, {13003, 1}, 2, 0, false, "36.34"},
      {"centimetre", {10, 1}, 4000, 3000, {2000, 1}, {2000, 1}, 3, 0, false, "17.31"},
      {"unit from ResolutionUnit", {10, 1}, 4000, 3000, {2000, 1}, {2000, 1}, 0, 3, false, "17.31"},
      {"below ten keeps the blank", {2, 1}, 4000, 3000, {2000, 1}, {2000, 1}, 3, 0, false, " 3.46"},
      {"own tag", {63, 10}, 3072, 2304, {13003, 1}, {13003, 1}, 2, 0, true, nullptr},
      {"unit 4", {63, 10}, 3072, 2304, {13003, 1}, {13003, 1}, 4, 4, false, nullptr},
      {"no unit at all", {63, 10}, 3072, 2304, {13003, 1}, {13003, 1}, 0, 0, false, nullptr},
      {"no X resolution", {63, 10}, 3072, 2304, {0, 0}, {13003, 1}, 2, 0, false, nullptr},
      {"focal length 0", {0, 1}, 3072, 2304, {13003, 1}, {13003, 1}, 2, 0, false, nullptr},
      {"focal length 0/0", {0, 0}, 3072, 2304, {13003, 1}, {13003, 1}, 2, 0, false, nullptr},
      {"no width", {63, 10}, 0, 2304, {13003, 1}, {13003, 1}, 2, 0, false, nullptr},
  };
  for (const auto& C : Cases) {
    TTiffBuilder T(false);
    const int Exif = T.AddIfd();
    // ResolutionUnit goes into IFD0 and is used as the unit when FocalPlaneResolutionUnit is
    // absent, as the third case expects.
    if (C.Unit) T.Short(0, 0x0128, {static_cast<std::uint16_t>(C.Unit)});
    T.Pointer(0, 0x8769, Exif);
    T.Rational(Exif, 0x920A, {C.Focal});
    if (C.Width) T.Long(Exif, 0xA002, {C.Width});
    T.Long(Exif, 0xA003, {C.Height});
    if (C.OwnTag) T.Short(Exif, 0xA405, {35});
    // A zero denominator means the X resolution is left out; the Y resolution and the height are
    // always written.
    if (C.XRes.second) T.Rational(Exif, 0xA20E, {C.XRes});
    T.Rational(Exif, 0xA20F, {C.YRes});
    if (C.PlaneUnit) T.Short(Exif, 0xA210, {static_cast<std::uint16_t>(C.PlaneUnit)});
    const TReadResult R = ReadTiffAsJpeg(T);
    ASSERT_TRUE(R.Ok) << C.What;
    const TImageInfo& I = R.Info();
    // A derived row is the last one added.
    const TTagEntry& Last = I.TagAt(I.TagCount() - 1);
    if (C.Expected) {
      EXPECT_EQ(Last.Tag, 0xA405) << C.What;
      EXPECT_EQ(Last.Name, "FocalLengthin35mmFilm") << C.What;
      EXPECT_EQ(Last.Description, "Focal Length in 35mm Film") << C.What;
      EXPECT_EQ(Last.Value, C.Expected) << C.What;
      EXPECT_EQ(Last.FormatStr, "%s mm") << C.What;
      EXPECT_EQ(Last.ValueType, 10) << C.What;
      // ValuePos 0 and empty RawBytes mark a row that has no bytes in the file.
      EXPECT_EQ(Last.ValuePos, 0) << C.What;
      EXPECT_EQ(Last.Group, 0) << C.What;
      EXPECT_EQ(Last.RawBytes, "") << C.What;
    } else {
      // Where no row is expected, the last row must not be a derived one; a FocalLengthin35mmFilm
      // row read from the file has a nonzero ValuePos.
      EXPECT_FALSE(Last.Tag == 0xA405 && Last.ValuePos == 0) << C.What;
    }
  }
}
