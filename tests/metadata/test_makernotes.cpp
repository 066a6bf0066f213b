// Maker notes: the choice of table by make, the walk of the maker note's
// directory with its position arithmetic, the value texts, the Nikon
// formatters, the Canon sub-tags and the text helpers.
#include <gtest/gtest.h>

#include "exif_fixture.h"
#include "exiftags.h"
#include "makernotes.h"
#include "makertables.h"

namespace {

struct TNoteEntry {
  std::uint16_t Tag, Type;
  std::uint32_t Count;
  std::string Payload;  // in the note's byte order
};

// A maker-note directory after Head: count, entries, next offset 0, then
// the values that do not fit in an entry. A value at index i of the note is
// written as the offset IndexOffset + i.
std::string NoteIfd(const TTiffBuilder& Order, const std::string& Head,
                    const std::vector<TNoteEntry>& Entries, std::int64_t IndexOffset) {
  std::string S = Head + Order.U16(static_cast<std::uint16_t>(Entries.size()));
  std::string Data;
  const std::size_t DataStart = Head.size() + 2 + 12 * Entries.size() + 4;
  for (const auto& E : Entries) {
    S += Order.U16(E.Tag) + Order.U16(E.Type) + Order.U32(E.Count);
    if (E.Payload.size() <= 4) {
      std::string F = E.Payload;
      F.resize(4, '\0');
      S += F;
    } else {
      S += Order.U32(static_cast<std::uint32_t>(IndexOffset + static_cast<std::int64_t>(DataStart + Data.size())));
      Data += E.Payload;
      if (Data.size() % 2) Data += '\0';
    }
  }
  return S + Order.U32(0) + Data;
}

TNoteEntry Ascii(std::uint16_t Tag, const std::string& Bytes) {
  return {Tag, 2, static_cast<std::uint32_t>(Bytes.size()), Bytes};
}

TNoteEntry Shorts(const TTiffBuilder& O, std::uint16_t Tag, std::vector<std::uint16_t> V) {
  std::string P;
  for (auto X : V) P += O.U16(X);
  return {Tag, 3, static_cast<std::uint32_t>(V.size()), P};
}

TNoteEntry Rationals(const TTiffBuilder& O, std::uint16_t Tag,
                     std::vector<std::pair<std::uint32_t, std::uint32_t>> V) {
  std::string P;
  for (auto [N, D] : V) P += O.U32(N) + O.U32(D);
  return {Tag, 5, static_cast<std::uint32_t>(V.size()), P};
}

// An image whose Exif data holds the maker note at position Pos (1-based,
// as in a JPEG's Exif segment), ready to be decoded.
struct TImage {
  TimgData Parent{255};
  TImageInfo Info;
  TImage(bool Big, const std::string& Make, const std::string& Note, std::int32_t Pos = 101,
         std::int32_t ParseMode = 255)
      : Info(&Parent, ParseMode) {
    Info.FBigEndian = Big;
    Info.FMake = Make;
    Info.FBuffer = std::string(static_cast<std::size_t>(Pos - 1), 'x') + Note + std::string(40, 'y');
    Info.FMakerNoteData = Note;
    Info.FMakerNotePos = Pos;
  }
  bool Decode() {
    TmsInfo Decoder(Info.FFromTiff, Info);
    return Decoder.DecodeMakerNote(Info);
  }
  // Name=Value of the maker rows, in order.
  std::vector<std::string> Rows() const {
    std::vector<std::string> V;
    for (std::int32_t I = 0; I < Info.TagCount(); ++I)
      if (Info.TagAt(I).Group == 1) V.push_back(Info.TagAt(I).Name + "=" + Info.TagAt(I).Value);
    return V;
  }
};

using TRows = std::vector<std::string>;

}  // namespace

TEST(MakerNoteDispatch, NikonNewerLayoutCountsFromItsOwnHeader) {
  for (bool Big : {false, true}) {
    TTiffBuilder O(Big);
    // "Nikon", NUL, version, then a TIFF header at note position 11 whose
    // directory (offset 8) has its count at position 19.
    const std::string Head = std::string("Nikon\0\x02\x10\0\0", 10) + (Big ? "MM" : "II") + O.U16(42) + O.U32(8);
    const std::string Note = NoteIfd(O, Head,
                                     {{0x0001, 7, 4, "0210"},
                                      Ascii(0x0004, "FINE  "),
                                      {0x000A, 5, 1, O.U32(9321) + O.U32(1000)},  // "Skip"
                                      Rationals(O, 0x0084, {{180, 10}, {700, 10}, {35, 10}, {45, 10}}),
                                      Ascii(0x008D, std::string("MODE1   \0", 9)),
                                      {0x0999, 3, 1, O.U16(7)}},                   // not in the table
                                     -10);
    TImage Img(Big, "NIKON CORPORATION", Note);
    Img.Info.FExifVersion = "0220";
    ASSERT_TRUE(Img.Decode());
    EXPECT_EQ(Img.Rows(), (TRows{"FamilyID=\"0210\"", "Quality=\"FINE  \"",
                                 "LensInformation=18.0-70.0(mm)  F3.5-F4.5", "ColorMode=Mode1 (sRGB)"}));
    const TTagEntry Lens = Img.Info.GetTagByName("LensInformation");
    EXPECT_EQ(Lens.ValueType, 5);
    EXPECT_EQ(Lens.RawBytes.size(), 32u);
    EXPECT_EQ(Lens.ValuePos, 0);
    EXPECT_EQ(Lens.Description, "Lens information");
    EXPECT_EQ(Img.Info.FBigEndian, Big);
    // The same note with ExifVersion 0210 and no "Nikon" start would be read
    // from position 1; with no ExifVersion it takes the newer layout only
    // for a D model read from a TIFF or NEF file.
    TImage D70(Big, "NIKON CORPORATION", Note);
    D70.Info.FModel = "NIKON D70";
    D70.Info.FFromTiff = true;
    D70.Info.FMakerNotePos = 101 - 16;
    ASSERT_TRUE(D70.Decode());
    EXPECT_EQ(D70.Rows().size(), 4u);
  }
}

TEST(MakerNoteDispatch, NikonOlderLayoutsWithAndWithoutHeader) {
  TTiffBuilder O(false);
  const std::int32_t Pos = 201;  // the note's first byte is TIFF offset 192
  const std::vector<TNoteEntry> Early = {Shorts(O, 0x0003, {12}), Shorts(O, 0x0004, {1}),
                                         Rationals(O, 0x000A, {{0, 100}}), Shorts(O, 0x000B, {1})};
  {
    const std::string Note = NoteIfd(O, std::string("Nikon\0\x01\0", 8), Early, Pos - 9);
    TImage Img(false, "NIKON", Note, Pos);
    Img.Info.FExifVersion = "0210";
    ASSERT_TRUE(Img.Decode());
    EXPECT_EQ(Img.Rows(), (TRows{"Quality=2 Mpixel Fine", "ColorMode=Color", "DigitalZoom=0/100",
                                 "Converter=Used"}));
  }
  {
    const std::string Note = NoteIfd(O, "", {Ascii(0x0004, "BASIC "), Rationals(O, 0x0086, {{100, 100}})}, Pos - 9);
    TImage Img(false, "NIKON", Note, Pos);
    Img.Info.FExifVersion = "0210";
    ASSERT_TRUE(Img.Decode());
    EXPECT_EQ(Img.Rows(), (TRows{"Quality=\"BASIC \"", "DigitalZoom=100/100"}));
  }
}

TEST(MakerNoteDispatch, OnlyTheEightMakesAreDecoded) {
  TTiffBuilder O(true);
  const std::string Note = NoteIfd(O, "", {Ascii(0x0006, "IMG:TEST")}, 0);
  for (const char* Make : {"KONICA MINOLTA", "Kodak", "", "Cano"}) {
    TImage Img(true, Make, Note);
    EXPECT_FALSE(Img.Decode()) << Make;
    EXPECT_EQ(Img.Info.TagCount(), 0);
  }
  TImage Canon(true, "canon", Note, 101);
  EXPECT_TRUE(Canon.Decode());  // the make's case does not count
}

TEST(MakerNoteWalk, FujiReadsLittleEndianInsideABigEndianImage) {
  TTiffBuilder Le(false);
  const std::string Note = NoteIfd(Le, std::string("FUJIFILM", 8) + Le.U32(12),
                                   {{0x0000, 7, 4, "0130"}, Shorts(Le, 0x1001, {3}), Shorts(Le, 0x1031, {256}),
                                    Ascii(0x1000, "NORMAL ")},
                                   0);
  TImage Img(true, "FUJIFILM", Note);
  ASSERT_TRUE(Img.Decode());
  // The version (tag 0) is never stored.
  EXPECT_EQ(Img.Rows(), (TRows{"Sharpness=Normal", "PictureMode=Aperture prior AE", "Quality=\"NORMAL \""}));
  EXPECT_TRUE(Img.Info.FBigEndian);
}

TEST(MakerNoteWalk, SkipRowsAndTagZero) {
  TTiffBuilder O(false);
  const std::string Head = std::string("EPSON\0\x01\0", 8);
  const std::string Seiko = NoteIfd(O, Head, {Shorts(O, 0x0201, {1}), {0x0F00, 7, 4, "dump"}}, 92);
  TImage Epson(false, "SEIKO EPSON CORP.", Seiko);
  ASSERT_TRUE(Epson.Decode());
  EXPECT_EQ(Epson.Rows(), (TRows{"JpegQuality=1"}));
  const std::string Sanyo = NoteIfd(O, std::string("SANYO\0\x01\0", 8), {Shorts(O, 0x0201, {258}), {0x0F00, 7, 4, "dump"}}, 92);
  TImage S(false, "SANYO Electric Co.,Ltd.", Sanyo);
  ASSERT_TRUE(S.Decode());
  EXPECT_EQ(S.Rows(), (TRows{"JpegQuality=258", "DataDump=\"dump\""}));
  const std::string Minolta = NoteIfd(O, "", {{0x0000, 7, 4, "MLT0"}, {0x0E00, 7, 4, "PIM."}}, 92);
  TImage M(false, "MINOLTA CO.,LTD", Minolta);
  ASSERT_TRUE(M.Decode());
  EXPECT_EQ(M.Rows(), (TRows{"PIMdata=\"PIM.\""}));
}

TEST(MakerNoteWalk, ValuesInsideTheNoteElseInTheExifData) {
  TTiffBuilder O(false);
  const std::int32_t Pos = 101;  // note position 1 is TIFF offset 92 (JPEG)
  // An Olympus note whose last entry's value ends on the note's last byte,
  // and one whose value lies after the note, in the Exif data.
  const std::string Head = std::string("OLYMP\0\x01\0", 8);
  std::string Note = NoteIfd(O, Head, {Ascii(0x0207, "SX351"), {0x0209, 7, 6, std::string(4, '\0')}}, 92);
  // Entry 2's value: the last 6 bytes of the note, which end it.
  const std::size_t End = Note.size();
  Note += "CAMERA";
  const std::size_t Entry2 = 8 + 2 + 12;
  Note.replace(Entry2 + 8, 4, O.U32(static_cast<std::uint32_t>(92 + End)));
  TImage Img(false, "OLYMPUS OPTICAL CO.,LTD", Note, Pos);
  ASSERT_TRUE(Img.Decode());
  EXPECT_EQ(Img.Rows(), (TRows{"Firmware=\"SX351\"", "CameraID=\"CAMERA\""}));

  // One byte more than the note holds: the bytes come from the same place
  // in the Exif data, which goes on after the note.
  Note.replace(Entry2 + 4, 4, O.U32(7));
  TImage After(false, "OLYMPUS OPTICAL CO.,LTD", Note, Pos);
  After.Info.FBuffer.replace(static_cast<std::size_t>(Pos - 1) + End, 7, "OUTSIDE");
  ASSERT_TRUE(After.Decode());
  EXPECT_EQ(After.Info.GetTagByName("CameraID").RawBytes, "OUTSIDE");
}

TEST(MakerNoteWalk, TheSameCanonNoteThroughAJpegAndThroughATiff) {
  // IFD0 holds the make (6 bytes of value at TIFF offset 8 + 2 + 3 * 12 + 4
  // = 50), then the maker note, whose value lies at offset 56 in both files.
  for (bool Big : {false, true}) {
    TTiffBuilder T(Big);
    const std::uint32_t NoteOffset = 56;
    const std::string Note = NoteIfd(
        T, "",
        {Shorts(T, 0x0001, {80, 2, 0, 3, 1, 0, 0, 1, 0, 1, 2, 1, 0, 0, 65535, 0, 16}),
         Ascii(0x0006, std::string("IMG:TEST JPEG\0", 14)), {0x0008, 4, 1, T.U32(1030308)},
         Shorts(T, 0x000F, {8, 257, 768})},
        NoteOffset);
    T.Ascii(0, 0x010F, "Canon");
    T.Bytes(0, 0x927C, 7, Note);
    T.Ascii(0, 0x0110, "Canon PowerShot");
    TTempDir Dir;
    TimgData Jpeg(255), Tiff(255);
    ASSERT_TRUE(Jpeg.ReadMetadataFile(Dir.Write("a.jpg", JpegWith({ExifSegment(T.Build())}))));
    ASSERT_TRUE(Tiff.ReadMetadataFile(Dir.Write("a.tif", T.Build())));
    const auto Rows = [](const TImageInfo& I) {
      TRows V;
      for (std::int32_t K = 0; K < I.TagCount(); ++K)
        if (I.TagAt(K).Group == 1) V.push_back(I.TagAt(K).Name + "=" + I.TagAt(K).Value);
      return V;
    };
    const TRows Expected = {"Macro mode=Normal",
                            "Self Timer= 2",
                            "Compression Rate=Basic",
                            "Flash Mode=Auto",
                            "Drive Mode=Single",
                            "Focus Mode=AI Servo",
                            "Image Size=Small",
                            "Easy Shoot=Manual",
                            "Contrast=Normal",
                            "Saturation=Low",
                            "Sharpness=Normal",
                            "CCD ISO=50",
                            "ExposureInfo1=80, 2, 0, 3, 1, 0, 0, 1, 0, 1, 2, 1, 0, 0, 65535, 0, 16",
                            "ImageType=\"IMG:TEST JPEG\"",
                            "ImageNumber=1030308",
                            "Noise Reduction= On",
                            "Mirror Lockup=Disable",
                            "CustomFunctions=8, 257, 768"};
    EXPECT_EQ(Rows(*Jpeg.FExifInfo), Expected);
    EXPECT_EQ(Rows(*Tiff.FExifInfo), Expected);
    // Maker rows stay out of the tag lines' group.
    TTagEntry Row;
    Jpeg.FExifInfo->RewindTags();
    while (Jpeg.FExifInfo->NextTagOfGroup(0, Row)) EXPECT_NE(Row.Name, "ImageType");
  }
}

TEST(MakerNoteWalk, ParseModeTwoWalksButStoresNothing) {
  TTiffBuilder O(true);
  const std::string Note = NoteIfd(O, "", {Shorts(O, 0x0001, {80, 2}), Ascii(0x0006, "IMG:TEST")}, 92);
  TImage Img(true, "Canon", Note, 101, 2);
  EXPECT_TRUE(Img.Decode());
  EXPECT_EQ(Img.Info.TagCount(), 0);
}

TEST(MakerNoteWalk, ABrokenDirectoryEndsTheWalkKeepingItsRows) {
  TTiffBuilder O(false);
  // Three entries announced, one and a half present.
  std::string Note = NoteIfd(O, "", {Shorts(O, 0x0008, {7}), Ascii(0x0007, "FW 1.0")}, 92);
  Note[0] = 3;
  TImage Cut(false, "Canon", Note.substr(0, 2 + 12 + 5));
  ASSERT_TRUE(Cut.Decode());
  EXPECT_EQ(Cut.Rows(), (TRows{"ImageNumber=7"}));
  EXPECT_EQ(Cut.Parent.FErrorText.rfind("Error Detected = ", 0), 0u) << Cut.Parent.FErrorText;
  // A note too short for its directory: no rows.
  TImage Short(false, "OLYMPUS", std::string("OLYMP\0\x01", 7));
  EXPECT_TRUE(Short.Decode());
  EXPECT_EQ(Short.Info.TagCount(), 0);
  EXPECT_EQ(Short.Parent.FErrorText.rfind("Error Detected = ", 0), 0u);
}

TEST(MakerNoteWalk, ValuesOutsideTheNoteAreReadOnlyInsideTheExifData) {
  TTiffBuilder O(false);
  // A note cut after its entries: the values it lost are read where the
  // Exif data goes on.
  const std::string Whole = NoteIfd(O, "", {Ascii(0x0006, "IMG:ONE"), Ascii(0x0007, "FW 1.0")}, 92);
  TImage Cut(false, "Canon", Whole.substr(0, 2 + 24));
  Cut.Info.FBuffer.replace(100, Whole.size(), Whole);
  ASSERT_TRUE(Cut.Decode());
  EXPECT_EQ(Cut.Rows(), (TRows{"ImageType=\"IMG:ONE\"", "FirmwareVersion=\"FW 1.0\""}));
  // Before the Exif data: no row. A count that asks for a gigabyte: the
  // bytes up to the end of the Exif data.
  std::string Far = NoteIfd(O, "", {{0x0007, 2, 8, O.U32(0)}, {0x0009, 7, 0x40000000, O.U32(0)}}, 0);
  Far.replace(2 + 8, 4, O.U32(0xFFFFFF00));
  Far.replace(2 + 12 + 8, 4, O.U32(92));
  TImage Outside(false, "Canon", Far);
  ASSERT_TRUE(Outside.Decode());
  ASSERT_EQ(Outside.Info.TagCount(), 1);
  EXPECT_EQ(Outside.Info.TagAt(0).Name, "OwnerName");
  EXPECT_EQ(Outside.Info.TagAt(0).RawBytes, Outside.Info.FBuffer.substr(100));
  EXPECT_EQ(Outside.Info.TagAt(0).Value.size(), 50u);
}

TEST(MakerTables, NikonFormatters) {
  struct TCase {
    const char* In;
    const char* Out;
  } Lens[] = {
      {"180/10, 700/10, 35/10, 45/10", "18.0-70.0(mm)  F3.5-F4.5"},
      {"180/10, 700/10", "18.0-0.0(mm)  F0.0-F70.0"},  // missing numbers count as 0
      {"", "0.0-0.0(mm)  F0.0-F0.0"},
  };
  for (const auto& C : Lens) EXPECT_EQ(FormatNikonLens(C.In), C.Out) << C.In;
  EXPECT_EQ(FormatNikonColorMode("\"MODE1   \""), "Mode1 (sRGB)");
  EXPECT_EQ(FormatNikonColorMode("\"MODE2  \""), "Mode 2 (Adobe RGB)");
  EXPECT_EQ(FormatNikonColorMode("\"MODE3a\""), "Mode 3 (sRGB): higher saturation");
  EXPECT_EQ(FormatNikonColorMode("\"MODEX\""), "MODEX");
  EXPECT_EQ(FormatNikonColorMode("\""), "");
}

TEST(MakerTables, CanonSubTags) {
  TimgData Parent(255);
  TImageInfo Info(&Parent, 255);
  ExpandCanonCustomFunctions(Info, "32, 257, 513, 768, x, 1792, -300, 4095");
  TRows Rows;
  for (std::int32_t I = 0; I < Info.TagCount(); ++I) Rows.push_back(Info.TagAt(I).Name + "=" + Info.TagAt(I).Value);
  // 32 is function 0 and 4095 function 15 with a setting of 255: nothing.
  EXPECT_EQ(Rows, (TRows{"Noise Reduction= On", "Shutter AE Lock Button=AE lock/AF", "Mirror Lockup=Disable",
                         "AEB Sequence=0"}));
  const TTagEntry Row = Info.TagAt(0);
  EXPECT_EQ(Row.Group, 1);
  EXPECT_EQ(Row.Tag, 0x000F);
  EXPECT_EQ(Row.ValueType, 2);
  EXPECT_EQ(Row.RawBytes, " On");
  EXPECT_EQ(Row.ByteSize, 3);

  TImageInfo Info2(&Parent, 255);
  ExpandCanonExposureInfo2(Info2, "54, 0, 128, 185, 128, 181, 0, 4, 3, 0, 0");
  // Items 8, 9 and 11 are there; 14, 16 and 19 are not.
  ASSERT_EQ(Info2.TagCount(), 3);
  EXPECT_EQ(Info2.TagAt(0).Name + "=" + Info2.TagAt(0).Value, "White balance=Flourescent");
  EXPECT_EQ(Info2.TagAt(1).Name + "=" + Info2.TagAt(1).Value, "Sequence Number= 3");
  EXPECT_EQ(Info2.TagAt(2).Name + "=" + Info2.TagAt(2).Value, "OpticalZoom Step= 0");
}

TEST(MakerTables, RowCountsAndSpellings) {
  EXPECT_EQ(NikonMakerTags.size(), 28u);
  EXPECT_EQ(NikonEarlyMakerTags.size(), 11u);
  EXPECT_EQ(OlympusMakerTags.size(), 33u);
  EXPECT_EQ(CasioMakerTags.size(), 26u);
  EXPECT_EQ(CasioQvcMakerTags.size(), 45u);
  EXPECT_EQ(FujiMakerTags.size(), 18u);
  EXPECT_EQ(CanonMakerTags.size(), 16u);
  EXPECT_EQ(SeikoMakerTags.size(), 12u);
  EXPECT_EQ(SanyoMakerTags.size(), 6u);
  EXPECT_EQ(MinoltaMakerTags.size(), 2u);
  EXPECT_EQ(CasioQvcMakerTags[12].Description, "\tPrint Image Matching Info");
  EXPECT_EQ(DecodeCodeList(CodeListOfTag(0x0003, NikonEarlyMakerTags), "10"), "");  // run together
  EXPECT_EQ(DecodeCodeList(CodeListOfTag(0x0202, OlympusMakerTags), "0"), "");
}

TEST(TextHelpers, SplitAtSeparators) {
  EXPECT_EQ(NthToken("a,b,c", ",", 3), "c");
  EXPECT_EQ(NthToken("a,b,c", ",", 0), "a");
  EXPECT_EQ(NthToken("a,b,c", ",", 4), "");
  EXPECT_EQ(CountSeparators("a,b,c", ","), 2);
  EXPECT_EQ(CountSeparators("aaaa", "aa"), 2);
  EXPECT_EQ(CountSeparators("abc", ""), 0);
  EXPECT_EQ(TextAfter("abc", "x"), "");
  EXPECT_EQ(TextAfter("abc", ""), "abc");
  EXPECT_EQ(TextBefore("abc", "x"), "abc");
  EXPECT_EQ(TextBefore("abc", ""), "abc");
  EXPECT_EQ(TextBefore(std::string("ab\0c", 4), std::string(1, '\0')), "ab");
}
