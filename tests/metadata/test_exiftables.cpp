// The EXIF and GPS tag tables, their descriptions and lookups, the value
// formatters and the byte-string helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exiftags_tables.h"
#include "vg_errors.h"

namespace {

const std::string Deg = "\xB0";  // the degree sign as the files hold it

// Looks a tag up among the rows before the unknown row, one by one. On a miss it records a
// non-fatal failure and still returns the unknown row, so the calling expectation compares against
// a real row and the test goes on. The result refers into the table itself, so later checks see
// any change that the set-up made.
const TTagEntry& ExifRow(std::uint16_t Tag) {
  for (std::size_t I = 0; I < ExifUnknownRow; ++I)
    if (ExifTagTable[I].Tag == Tag) return ExifTagTable[I];
  ADD_FAILURE() << "no EXIF row for tag " << Tag;
  return ExifTagTable[ExifUnknownRow];
}

// Limits FindTagIndex to the rows before the unknown row, so the result is the table index of the
// tag, or -1. The name lookups below are checked against these indexes.
std::int32_t ExifIndex(std::uint16_t Tag) {
  return FindTagIndex(Tag, std::span<const TTagEntry>(ExifTagTable).first(ExifUnknownRow));
}

}  // namespace

// ---------------------------------------------------------------------------
// Table contents

TEST(ExifTables, RowCountsOrderAndTheUnknownRow) {
  // 251 rows: 250 real tags plus the unknown row at the end. The GPS table has 31 rows, one for
  // each tag from 0 to 30.
  ASSERT_EQ(ExifTagTable.size(), 251u);
  ASSERT_EQ(GpsTagTable.size(), 31u);
  // Strictly rising tags among the real rows mean that no tag appears twice. Names can repeat,
  // though, as the next test shows.
  for (std::size_t I = 1; I < ExifUnknownRow; ++I)
    EXPECT_LT(ExifTagTable[I - 1].Tag, ExifTagTable[I].Tag) << "row " << I;
  EXPECT_EQ(ExifTagTable[0].Tag, 0x0001);
  EXPECT_EQ(ExifTagTable[0].Name, "InteroperabilityIndex");
  EXPECT_EQ(ExifTagTable[249].Tag, 0xA420);
  EXPECT_EQ(ExifTagTable[249].Name, "ImageUniqueID");

  // The unknown row has tag 0 and no code list, pattern or formatter, so a lookup that falls back
  // to it brings nothing tag-specific along.
  const TTagEntry& U = ExifTagTable[ExifUnknownRow];
  EXPECT_EQ(U.Tag, 0);
  EXPECT_EQ(U.Name, "Unknown");
  EXPECT_TRUE(U.CodeList.empty());
  EXPECT_TRUE(U.FormatStr.empty());
  EXPECT_EQ(U.Formatter, nullptr);

  for (std::size_t I = 0; I < GpsTagTable.size(); ++I) {
    EXPECT_EQ(GpsTagTable[I].Tag, I);
    EXPECT_EQ(GpsTagTable[I].Name.rfind("GPS", 0), 0u) << GpsTagTable[I].Name;
  }
  EXPECT_EQ(GpsTagTable[0].Name, "GPSVersionID");
  EXPECT_EQ(GpsTagTable[30].Name, "GPSDifferential");

  // Only tag, name, description, code list, pattern and formatter are set.
  auto Bare = [](const TTagEntry& E) {
    // The tables hold only definitions. Every field that describes a decoded value stays at its
    // default in every row, the unknown row included.
    return E.Group == 0 && E.ValueType == 0 && E.IptcRecord == 0 && E.Value.empty() &&
           E.RawBytes.empty() && E.ValuePos == 0 && E.ByteSize == 0;
  };
  for (const TTagEntry& E : ExifTagTable) EXPECT_TRUE(Bare(E)) << E.Name;
  for (const TTagEntry& E : GpsTagTable) EXPECT_TRUE(Bare(E)) << E.Name;
}

TEST(ExifTables, NamesAreSpelledAsTheFilesListsSpellThem) {
  struct Case {
    std::uint16_t Tag;
    const char* Name;
  };
  // The names are checked letter for letter, unusual forms included, because the lookup by name
  // compares against exactly these texts.
  const Case Cases[] = {
      {0x000B, "ACDComment"},          {0x00FE, "NewSubfileType"},
      {0x0122, "GrayReponseUnit"},     {0x0123, "GrayReponseCurve"},
      {0x0124, "T4Options"},           {0x0152, "ExtraSample"},
      {0x0213, "YCbCrPositioning"},    {0x02BC, "ExtensibleMetadataPlatform"},
      {0x5024, "ThumbnailPhotometricInterp"}, {0x502C, "ThumbnailStripBytesCount"},
      {0x503B, "ThumbnailCopyRight"},  {0x80E3, "Matteing"},
      {0x83BB, "IPTC/NAA"},            {0x8769, "ExifOffset"},
      {0x8825, "GPSInfo"},             {0x9216, "TIFF/EPStandardID"},
      {0x923F, "StoNits"},             {0x953C, "ImageSourceData"},
      {0xA005, "InteroperabilityOffset"}, {0xA216, "TIFF/EPStandardID"},
      {0xA302, "CFAPattern"},          {0xA405, "FocalLengthin35mmFilm"},
  };
  for (const Case& C : Cases) EXPECT_EQ(ExifRow(C.Tag).Name, C.Name) << std::hex << C.Tag;
  // Because tags equal their indexes, GPS rows are reached by subscript instead of through
  // ExifRow.
  EXPECT_EQ(GpsTagTable[0x17].Name, "GPSDestBearingkRef");
  EXPECT_EQ(GpsTagTable[0x0B].Name, "GPSDOP");

  // Thirteen names occur twice, and only those.
  std::multiset<std::string> Names;
  // Only real rows are counted. Since tags are unique, each repeated name belongs to two different
  // tags, for example TIFF/EPStandardID at 0x9216 and at 0xA216.
  for (std::size_t I = 0; I < ExifUnknownRow; ++I) Names.insert(ExifTagTable[I].Name);
  std::set<std::string> Twice;
  for (const std::string& N : Names)
    if (Names.count(N) == 2) Twice.insert(N);
  const std::set<std::string> Expected = {
      "FlashEnergy",     "SpatialFrequencyResponse", "FocalPlaneXResolution",
      "FocalPlaneYResolution", "FocalPlaneResolutionUnit", "ImageNumber",
      "SecurityClassification", "ImageHistory", "SubjectLocation",
      "ExposureIndex",   "TIFF/EPStandardID", "SensingMethod", "CFAPattern"};
  EXPECT_EQ(Twice, Expected);
  // Together with the set comparison, this rules out any name occurring three or more times.
  for (const std::string& N : Names) EXPECT_LE(Names.count(N), 2u) << N;
}

TEST(ExifTables, CodeListsPatternsAndFormatters) {
  // The code list is a comma-separated run of code:text pairs, with the one-byte degree sign built
  // into three of the texts.
  EXPECT_EQ(ExifRow(0x0112).CodeList,
            "1:Normal,3:Rotated 180" + Deg + ",6:CounterClockwise 90" + Deg + ",8:Clockwise 90" + Deg);
  // The degree sign is one byte, not a UTF-8 pair.
  EXPECT_EQ(ExifRow(0x0112).CodeList.find("\xC2"), std::string::npos);
  // The separators and the order of codes are kept as stored: here ", " appears, and in the next
  // list the codes run 6, 3, 1.
  EXPECT_EQ(ExifRow(0x0106).CodeList, "1:Monochrome, 2:RGB, 6:YCbCr");
  EXPECT_EQ(ExifRow(0x0103).CodeList, "6:Jpeg,3:Uncompressed,1:TIFF");
  EXPECT_EQ(ExifRow(0x9208).CodeList,
            "0:Unidentified,1:Daylight,2:Fluorescent,3:Tungsten,10:Flash,17:Std A,18:Std B,19:Std C");
  EXPECT_EQ(ExifRow(0xA420).CodeList, "0:Close view,1:Distant view");
  // These two tags carry identical code lists.
  EXPECT_EQ(ExifRow(0x9210).CodeList, ExifRow(0xA210).CodeList);
  EXPECT_EQ(GpsTagTable[5].CodeList, "0:Sealevel");

  // Adding a bool counts the rows that have a code list: 24 in the EXIF table, and only row 5 in
  // the GPS table.
  int WithCodes = 0;
  for (const TTagEntry& E : ExifTagTable) WithCodes += !E.CodeList.empty();
  EXPECT_EQ(WithCodes, 24);
  int GpsWithCodes = 0;
  for (const TTagEntry& E : GpsTagTable) GpsWithCodes += !E.CodeList.empty();
  EXPECT_EQ(GpsWithCodes, 1);

  // Checking the count together with the value for each tag pins the exact set of rows that have a
  // printf-style pattern. No other row may have one.
  const std::vector<std::pair<std::uint16_t, std::string>> Patterns = {
      {0x011A, "%5.2f"},  {0x011B, "%5.2f"},  {0x829A, "%s sec"},    {0x829D, "F%0.1f"},
      {0x9202, "F%0.1f"}, {0x9205, "F%0.1f"}, {0x920A, "%5.2f mm"}, {0xA405, "%5.2f mm"}};
  int WithPattern = 0;
  for (const TTagEntry& E : ExifTagTable) WithPattern += !E.FormatStr.empty();
  EXPECT_EQ(WithPattern, static_cast<int>(Patterns.size()));
  for (const auto& [Tag, Pattern] : Patterns) EXPECT_EQ(ExifRow(Tag).FormatStr, Pattern);

  // The formatters are pinned the same way; the five XP tags share FormatXpText.
  const std::vector<std::pair<std::uint16_t, TTagFormatter>> Formatters = {
      {0x9101, FormatComponentsConfig}, {0x9201, FormatShutterSpeed}, {0x9209, FormatFlash},
      {0x9286, FormatUserComment},      {0x9C9B, FormatXpText},       {0x9C9C, FormatXpText},
      {0x9C9D, FormatXpText},           {0x9C9E, FormatXpText},       {0x9C9F, FormatXpText}};
  int WithFormatter = 0;
  for (const TTagEntry& E : ExifTagTable) WithFormatter += E.Formatter != nullptr;
  EXPECT_EQ(WithFormatter, static_cast<int>(Formatters.size()));
  for (const auto& [Tag, F] : Formatters) EXPECT_EQ(ExifRow(Tag).Formatter, F) << std::hex << Tag;

  // In the GPS table, rows 2, 4, 0x14 and 0x16 format coordinates and row 7 formats the time
  // stamp; no GPS row has a pattern.
  for (std::size_t I = 0; I < GpsTagTable.size(); ++I) {
    TTagFormatter Want = nullptr;
    if (I == 2 || I == 4 || I == 0x14 || I == 0x16) Want = FormatGpsCoordinate;
    if (I == 7) Want = FormatGpsTimeStamp;
    EXPECT_EQ(GpsTagTable[I].Formatter, Want) << GpsTagTable[I].Name;
    EXPECT_TRUE(GpsTagTable[I].FormatStr.empty());
  }
}

// ---------------------------------------------------------------------------
// Descriptions

TEST(ExifTables, SplitTagNameBreaksAtCapitalsAfterNonCapitals) {
  // A blank goes before a capital only when the character before it is not a capital. GPSLatitude
  // stays whole because L follows S. T4Options splits at O because 4 is not a capital.
  // TIFF/EPStandardID gets a blank after the slash and another before ID.
  const std::pair<const char*, const char*> Cases[] = {
      {"ExposureTime", "Exposure Time"},
      {"GPSLatitude", "GPSLatitude"},
      {"ISOSpeedRatings", "ISOSpeed Ratings"},
      {"T4Options", "T4 Options"},
      {"YCbCrPositioning", "YCb Cr Positioning"},
      {"GPSVersionID", "GPSVersion ID"},
      {"TIFF/EPStandardID", "TIFF/ EPStandard ID"},
      {"aB", "aB"},            // the second character never gets a blank
      {"xyZ", "xy Z"},
      {"FocalLengthin35mmFilm", "Focal Lengthin35mm Film"},
      {"", ""},
      {"A", "A"},
  };
  for (const auto& [Name, Want] : Cases) EXPECT_EQ(SplitTagName(Name), Want) << Name;
}

TEST(ExifTables, SetUpFormsDescriptionsOnceAndKeepsTheThreeOwnTexts) {
  // Other threads read names while the set-up runs; names never change.
  std::vector<std::thread> Readers;
  // Four reader threads and the main thread call InitTagTables at the same moment. Each thread
  // sums the lengths of all names after its own call.
  std::vector<std::size_t> Lengths(4, 0);
  for (std::size_t T = 0; T < Lengths.size(); ++T)
    Readers.emplace_back([&Lengths, T] {
      InitTagTables(true);
      std::size_t Sum = 0;
      for (const TTagEntry& E : ExifTagTable) Sum += E.Name.size();
      for (const TTagEntry& E : GpsTagTable) Sum += E.Name.size();
      Lengths[T] = Sum;
    });
  InitTagTables(true);
  for (std::thread& T : Readers) T.join();
  // Equal sums from every thread show that the set-up left the names as they were while the
  // descriptions were formed.
  for (std::size_t L : Lengths) EXPECT_EQ(L, Lengths[0]);

  EXPECT_TRUE(TagTablesReady());
  // Rows 0xA405, 0x83BB and 0xA216 keep texts that differ from what SplitTagName would give: it
  // would give "Focal Lengthin35mm Film" and "IPTC/ NAA". The same name at 0x9216 gets the split
  // form.
  EXPECT_EQ(ExifRow(0x829A).Description, "Exposure Time");
  EXPECT_EQ(ExifRow(0xA405).Description, "Focal Length in 35mm Film");
  EXPECT_EQ(ExifRow(0x83BB).Description, "IPTC/NAA");
  EXPECT_EQ(ExifRow(0xA216).Description, "TIFF/EPStandardID");
  EXPECT_EQ(ExifRow(0x9216).Description, "TIFF/ EPStandard ID");
  EXPECT_EQ(ExifRow(0x8827).Description, "ISOSpeed Ratings");
  EXPECT_EQ(ExifTagTable[ExifUnknownRow].Description, "Unknown");
  EXPECT_EQ(GpsTagTable[2].Description, "GPSLatitude");
  EXPECT_EQ(GpsTagTable[0].Description, "GPSVersion ID");
  // Every EXIF row ends up with a description, the unknown row included.
  for (const TTagEntry& E : ExifTagTable) EXPECT_FALSE(E.Description.empty()) << E.Name;

  // A later call, whatever its argument, changes nothing.
  InitTagTables(false);
  // The split form is still there, so the false argument did not replace descriptions with copies
  // of the names.
  EXPECT_EQ(ExifRow(0x829A).Description, "Exposure Time");
}

TEST(ExifTables, CopyNamesToDescriptionsFillsOnlyEmptyOnes) {
  // Two default rows. CopyNamesToDescriptions copies the name unchanged, and only into an empty
  // description.
  std::vector<TTagEntry> Rows(2);
  Rows[0].Name = "ExposureTime";
  Rows[1].Name = "FNumber";
  Rows[1].Description = "Own text";
  CopyNamesToDescriptions(Rows);
  EXPECT_EQ(Rows[0].Description, "ExposureTime");
  EXPECT_EQ(Rows[1].Description, "Own text");
  Rows[0].Description.clear();
  // FillTagDescriptions writes the split form, and again only where the description is empty.
  FillTagDescriptions(Rows);
  EXPECT_EQ(Rows[0].Description, "Exposure Time");
  EXPECT_EQ(Rows[1].Description, "Own text");
}

// ---------------------------------------------------------------------------
// Lookups

TEST(ExifTables, FetchTagDefinitionLooksOnlyInTheTableOfTheDirectoryKind) {
  struct Case {
    std::int32_t Tag, Kind;
    std::uint16_t WantTag;
    const char* WantName;
  };
  // The directory kind picks the table: GPS kind searches the GPS table, main kind the EXIF table,
  // and any other kind, such as 3 or 0, gives the unknown row. A tag above 16 bits is not cut
  // down, so 0x1829A is not found.
  const Case Cases[] = {
      {0x1E, GpsDirectoryKind, 0x1E, "GPSDifferential"},
      {0x1F, GpsDirectoryKind, 0, "Unknown"},
      {0x02, GpsDirectoryKind, 0x02, "GPSLatitude"},
      {0x02, MainDirectoryKind, 0x02, "InteroperabilityVersion"},
      {0x829A, MainDirectoryKind, 0x829A, "ExposureTime"},
      {0x829A, GpsDirectoryKind, 0, "Unknown"},
      {0x1E, MainDirectoryKind, 0, "Unknown"},
      {0xA420, MainDirectoryKind, 0xA420, "ImageUniqueID"},
      {0xFFFF, MainDirectoryKind, 0, "Unknown"},
      {0x829A, 3, 0, "Unknown"},
      {0x829A, 0, 0, "Unknown"},
      {0, MainDirectoryKind, 0, "Unknown"},
      {0, GpsDirectoryKind, 0, "GPSVersionID"},  // tag 0: never enters a tag list
      {0x10000 + 0x829A, MainDirectoryKind, 0, "Unknown"},
  };
  for (const Case& C : Cases) {
    const TTagEntry E = FetchTagDefinition(C.Tag, C.Kind);
    EXPECT_EQ(E.Tag, C.WantTag) << std::hex << C.Tag << " kind " << C.Kind;
    EXPECT_EQ(E.Name, C.WantName) << std::hex << C.Tag << " kind " << C.Kind;
  }
  // The definition comes back as a copy, so changing it leaves the table row as it was.
  TTagEntry Copy = FetchTagDefinition(0x829A, MainDirectoryKind);
  EXPECT_EQ(Copy.FormatStr, "%s sec");
  Copy.Name = "Changed";
  EXPECT_EQ(ExifRow(0x829A).Name, "ExposureTime");
}

TEST(ExifTables, LookupByNameIgnoresAsciiCaseAndFindsTheFirstDuplicate) {
  // Names match without regard to ASCII case. For a repeated name the first row is returned, which
  // is the lower of its two tags because the rows are sorted by tag.
  EXPECT_EQ(FindExifTableRow("exposuretime"), ExifIndex(0x829A));
  EXPECT_EQ(FindExifTableRow("EXPOSURETIME"), ExifIndex(0x829A));
  EXPECT_EQ(FindExifTableRow("FocalLengthIn35mmFilm"), ExifIndex(0xA405));
  EXPECT_EQ(FindExifTableRow("FlashEnergy"), ExifIndex(0x920B));
  EXPECT_EQ(FindExifTableRow("SensingMethod"), ExifIndex(0x9217));
  EXPECT_EQ(FindExifTableRow("tiff/epstandardid"), ExifIndex(0x9216));
  EXPECT_EQ(FindExifTableRow("CFAPattern"), ExifIndex(0x828E));
  EXPECT_EQ(FindExifTableRow("Unknown"), -1);  // the last row is not a tag
  // GPS names live only in the GPS table, and a shortened name does not match a longer one.
  EXPECT_EQ(FindExifTableRow("GPSLatitude"), -1);
  EXPECT_EQ(FindExifTableRow("ExposureTim"), -1);
  EXPECT_EQ(FindExifTableRow(""), -1);
  // The same search run over the GPS table gives index 2, which is also tag 2.
  EXPECT_EQ(FindTableRowByName("gpslatitude", GpsTagTable), 2);

  // Only A to Z fold: Latin-1 letters keep their case.
  EXPECT_TRUE(SameText("Make", "mAKE"));
  EXPECT_FALSE(SameText("\xC9t\xE9", "\xE9T\xE9"));
  EXPECT_FALSE(SameText("[", "{"));  // 0x5B and 0x7B differ by 0x20 but are not letters
}

TEST(ExifTables, FindTagIndexTakesTheFirstRowCodeListOfTagTheLast) {
  // FindTagIndex returns the first row with the tag. CodeListOfTag takes the list from the last
  // matching row, and returns an empty text when the tag is missing or its row has no list.
  std::vector<TTagEntry> Rows(4);
  Rows[0].Tag = 5;
  Rows[1].Tag = 7;
  Rows[1].CodeList = "1:first";
  Rows[2].Tag = 9;
  Rows[3].Tag = 7;
  Rows[3].CodeList = "1:last";
  EXPECT_EQ(FindTagIndex(7, Rows), 1);
  EXPECT_EQ(FindTagIndex(8, Rows), -1);
  EXPECT_EQ(CodeListOfTag(7, Rows), "1:last");
  EXPECT_EQ(CodeListOfTag(5, Rows), "");
  EXPECT_EQ(CodeListOfTag(8, Rows), "");
  EXPECT_EQ(FindTagIndex(1, std::span<const TTagEntry>()), -1);
}

// ---------------------------------------------------------------------------
// Numbers and text helpers

TEST(ExifTables, RationalTextToFloat) {
  // The text may be a whole number followed by a fraction: "2 -1/2" gives 2 + (-0.5) = 1.5. Blanks
  // around the text are ignored. A text with no slash, a non-integer part or a second slash gives
  // 0.
  const std::pair<const char*, double> Cases[] = {
      {"3/4", 0.75},   {"1 1/2", 1.5}, {" 3/4 ", 0.75}, {"5", 0.0},      {"-1/1", -1.0},
      {"6/1", 6.0},    {"a/2", 0.0},   {"3/b", 0.0},    {"x 1/2", 0.0},  {"", 0.0},
      {"1/2/3", 0.0},  {"2 -1/2", 1.5}, {"3.5/1", 0.0}, {"+3/4", 0.75},
  };
  for (const auto& [Text, Want] : Cases) EXPECT_DOUBLE_EQ(RationalTextToFloat(Text), Want) << Text;
  // The division is done in floating point with no guard, so 1/0 gives infinity and 0/0 gives NaN.
  EXPECT_TRUE(std::isinf(RationalTextToFloat("1/0")));
  EXPECT_TRUE(std::isnan(RationalTextToFloat("0/0")));
  EXPECT_EQ(IfThenText(true, "a", "b"), "a");
  EXPECT_EQ(IfThenText(false, "a", "b"), "b");
}

TEST(ExifTables, TextHelpersSplitAtSeparators) {
  // The text goes up to the first separator. A missing or empty separator gives the whole text,
  // and a NUL byte works as a separator.
  EXPECT_EQ(TextBefore("a,b,c", ","), "a");
  EXPECT_EQ(TextBefore("abc", "x"), "abc");
  EXPECT_EQ(TextBefore("abc", ""), "abc");
  EXPECT_EQ(TextBefore(std::string("ab\0cd", 5), std::string(1, '\0')), "ab");
  // The text after the first separator. A missing separator gives an empty text, an empty
  // separator gives the whole text, and a separator at the very end gives an empty text.
  EXPECT_EQ(TextAfter("a, b, c", ", "), "b, c");
  EXPECT_EQ(TextAfter("abc", "x"), "");
  EXPECT_EQ(TextAfter("abc", ""), "abc");
  EXPECT_EQ(TextAfter("abc", "c"), "");
  // Tokens count from 1. Zero and negative numbers act as 1, a number past the end gives an empty
  // text, and an empty field stays empty.
  EXPECT_EQ(NthToken("a,b,c", ",", 3), "c");
  EXPECT_EQ(NthToken("a,b,c", ",", 2), "b");
  EXPECT_EQ(NthToken("a,b,c", ",", 1), "a");
  EXPECT_EQ(NthToken("a,b,c", ",", 0), "a");
  EXPECT_EQ(NthToken("a,b,c", ",", -4), "a");
  EXPECT_EQ(NthToken("a,b,c", ",", 4), "");
  EXPECT_EQ(NthToken("a,,c", ",", 2), "");
  // Matches do not overlap: "aaaa" holds "aa" twice, "aaa" only once. An empty separator counts as
  // 0.
  EXPECT_EQ(CountSeparators("a,b,c", ","), 2);
  EXPECT_EQ(CountSeparators("aaaa", "aa"), 2);
  EXPECT_EQ(CountSeparators("aaa", "aa"), 1);
  EXPECT_EQ(CountSeparators("abc", ""), 0);
  EXPECT_EQ(CountSeparators("", ","), 0);
}

TEST(ExifTables, FormatFixedPadsAndUsesADot) {
  // Width is a minimum with blank padding on the left, as in %*.*f. 123456.0 is wider than 3 and
  // is not cut.
  EXPECT_EQ(FormatFixed(72.0L, 5, 2), "72.00");
  EXPECT_EQ(FormatFixed(6.3L, 5, 2), " 6.30");
  EXPECT_EQ(FormatFixed(2.8L, 0, 1), "2.8");
  EXPECT_EQ(FormatFixed(18.0L, 0, 0), "18");
  EXPECT_EQ(FormatFixed(-0.015625L, 4, 4), "-0.0156");
  EXPECT_EQ(FormatFixed(123456.0L, 3, 1), "123456.0");
}

// ---------------------------------------------------------------------------
// Formatters

TEST(ExifFormatters, Flash) {
  // Bit 0 gives On or Off, and the text after it comes from further bits. 95 (64+16+8+4+2+1) gives
  // strobe return, auto mode and red-eye reduction. The values 3, 5 and 7 differ only in bits 1
  // and 2, which give UNKNOWN, no strobe return and strobe return.
  const std::pair<const char*, const char*> Cases[] = {
      {"0", "Off"},
      {"1", "On"},
      {"25", "On, auto mode"},
      {"16", "Off, surpressed"},
      {"95", "On, strobe return, auto mode, red-eye reduction"},
      {"32", "Off, no flash function"},
      {"3", "On, UNKNOWN"},
      {"5", "On, no strobe return"},
      {"9", "On, forced"},
      {"65", "On, red-eye reduction"},
      {" 7", "On, strobe return"},
  };
  for (const auto& [Value, Want] : Cases) EXPECT_EQ(FormatFlash(Value), Want) << Value;
  // Not one single integer: the walker's failure path.
  EXPECT_THROW(FormatFlash("1, 0"), EConvertError);
  // An empty text and a 0x prefix do not read as one integer either.
  EXPECT_THROW(FormatFlash(""), EConvertError);
  EXPECT_THROW(FormatFlash("0x19"), EConvertError);
}

TEST(ExifFormatters, ShutterSpeed) {
  // The time is 2 to the power of minus the value: 6 gives 1/64 = 0.015625, shown as 0.0156 with
  // its reciprocal 64. 6.906891 gives about 0.00833, whose reciprocal rounds to 120. Times of 1
  // second or more have no reciprocal.
  EXPECT_EQ(FormatShutterSpeed("6/1"), "0.0156 sec (1/64)");
  EXPECT_EQ(FormatShutterSpeed("-1/1"), "2.0000 sec");
  EXPECT_EQ(FormatShutterSpeed("1/1"), "0.5000 sec (1/2)");  // 0.5 still gets a reciprocal
  EXPECT_EQ(FormatShutterSpeed("0/1"), "1.0000 sec");
  EXPECT_EQ(FormatShutterSpeed("6906891/1000000"), "0.0083 sec (1/120)");
  EXPECT_EQ(FormatShutterSpeed("garbage"), "1.0000 sec");  // reads as 0
}

TEST(ExifFormatters, ComponentsConfiguration) {
  // The value text of an UNDEFINED tag: a quote, the bytes before the first NUL, a quote.
  EXPECT_EQ(FormatComponentsConfig("\"\x01\x02\x03\""), "YCbCr");
  // Bytes 1 to 6 map to Y, Cb, Cr, R, G, B. Only the first four bytes after the quote are read;
  // byte 7 adds nothing, and a missing closing quote is accepted.
  EXPECT_EQ(FormatComponentsConfig("\"\x04\x05\x06\""), "RGB");
  EXPECT_EQ(FormatComponentsConfig(std::string("\"\x01\x02\x03\x00\"", 6)), "YCbCr");
  EXPECT_EQ(FormatComponentsConfig("\"\x06\x05\x04\x03\x02\x01\""), "BGRCr");  // four bytes only
  EXPECT_EQ(FormatComponentsConfig("\"\x07\x01"), "Y");
  EXPECT_EQ(FormatComponentsConfig("\""), "");
  EXPECT_EQ(FormatComponentsConfig(""), "");
}

TEST(ExifFormatters, UserCommentAndXpText) {
  // The first 8 bytes, "ASCII" and three NULs here, are skipped and the rest is returned. Eight
  // bytes with nothing after them give an empty text.
  EXPECT_EQ(FormatUserComment(std::string("ASCII\0\0\0Hello", 13)), "Hello");
  EXPECT_EQ(FormatUserComment("ASCII\x01\x01\x01"), "");
  EXPECT_EQ(FormatUserComment(""), "");

  // "Test" in UTF-16LE with its terminator, as the walker lists BYTE values.
  EXPECT_EQ(FormatXpText("84, 0, 101, 0, 115, 0, 116, 0, 0, 0"), "Test");
  // Non-ASCII units keep their low byte: U+00E9 and U+4E2D.
  EXPECT_EQ(FormatXpText("233, 0, 45, 78, 0, 0"), "\xE9-");
  // The item after the last separator is never read.
  EXPECT_EQ(FormatXpText("65, 0, 66"), "A");
  // A single item has no separator after it, so nothing is read.
  EXPECT_EQ(FormatXpText("65"), "");
  EXPECT_EQ(FormatXpText(""), "");
  // An item that is not a number throws, as in FormatFlash.
  EXPECT_THROW(FormatXpText("x, 0"), EConvertError);
}

TEST(ExifFormatters, GpsCoordinateAndTimeStamp) {
  // Minutes may be fractional: 5130/100 = 51.30 gives 51 minutes and 0.30 × 60 = 18 seconds, and
  // 30.75 minutes gives 30 minutes 45 seconds. Text that does not parse gives zeros.
  const std::pair<const char*, const char*> Coordinates[] = {
      {"48/1, 5130/100, 0/1", "48 Degrees 51 Minutes 18 Seconds"},
      {"48/1, 51/1, 30/1", "48 Degrees 51 Minutes 30 Seconds"},
      {"12/1, 0/1, 0/1", "12 Degrees 0 Minutes 0 Seconds"},
      {"51/1, 3075/100, 0/1", "51 Degrees 30 Minutes 45 Seconds"},
      {"x", "0 Degrees 0 Minutes 0 Seconds"},
      {"", "0 Degrees 0 Minutes 0 Seconds"},
  };
  for (const auto& [Value, Want] : Coordinates) EXPECT_EQ(FormatGpsCoordinate(Value), Want) << Value;

  // The parts are joined with colons and no zero padding; 4153/100 = 41.53 seconds rounds to 42.
  EXPECT_EQ(FormatGpsTimeStamp("14/1, 30/1, 5/1"), "14:30:5");
  EXPECT_EQ(FormatGpsTimeStamp("0/1, 0/1, 0/1"), "0:0:0");
  EXPECT_EQ(FormatGpsTimeStamp("9/1, 7/1, 4153/100"), "9:7:42");
}
