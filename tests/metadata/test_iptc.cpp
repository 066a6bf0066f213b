// The IPTC part: the dataset parse of an APP13 segment, the merge of
// repeated keywords, the comma lists, and the lookup and edit operations.
#include <gtest/gtest.h>

#include "exif_fixture.h"
#include "exiftags.h"
#include "iptctags.h"

namespace {

// One dataset: 0x1C, record, dataset number, 16-bit length, data.
std::string Dataset(int Record, int Number, const std::string& Text) {
  std::string S = "\x1C";
  S += static_cast<char>(Record);
  S += static_cast<char>(Number);
  S += static_cast<char>((Text.size() >> 8) & 0xFF);
  S += static_cast<char>(Text.size() & 0xFF);
  return S + Text;
}

// An APP13 body as Photoshop writes it: the two length bytes, the
// "Photoshop 3.0" signature, one 8BIM resource 0x0404 holding Datasets.
std::string App13(const std::string& Datasets) {
  std::string Res = "8BIM";
  Res += std::string("\x04\x04\x00\x00", 4);  // resource 0x0404, empty name
  const std::size_t N = Datasets.size();
  Res += std::string(1, '\0') + std::string(1, '\0') + static_cast<char>((N >> 8) & 0xFF) +
         static_cast<char>(N & 0xFF);
  Res += Datasets;
  if (N % 2) Res += '\0';
  std::string Body = std::string("Photoshop 3.0", 13) + std::string(1, '\0') + Res;
  const std::size_t Len = Body.size() + 2;
  return std::string(1, static_cast<char>(Len >> 8)) + static_cast<char>(Len & 0xFF) + Body;
}

struct TRowView {
  std::string Name, Description, Value;
  bool operator==(const TRowView&) const = default;
};

std::vector<TRowView> Rows(const TIPTCdata& Iptc) {
  std::vector<TRowView> V;
  for (std::int32_t I = 0; I < Iptc.GetCount(); ++I) {
    const TTagEntry Row = Iptc.GetTag(I);
    V.push_back({Row.Name, Row.Description, Row.Value});
  }
  return V;
}

void PrintTo(const TRowView& R, std::ostream* Os) {
  *Os << "{" << R.Name << "|" << R.Description << "|" << R.Value << "}";
}

}  // namespace

TEST(IptcParse, PhotoshopSegmentGivesOneRowPerDatasetWithKeywordsMerged) {
  TIPTCdata Iptc(nullptr);
  Iptc.ParseIptcBlock(App13(Dataset(2, 5, "Title") + Dataset(2, 25, "sunset") + Dataset(2, 25, "Sunset") +
                            Dataset(2, 25, "beach") + Dataset(2, 90, "Paris")));
  EXPECT_EQ(Rows(Iptc), (std::vector<TRowView>{{"ObjectName", "Object name", "Title"},
                                               {"Keywords", "Keywords", "sunset,beach"},
                                               {"City", "City", "Paris"}}));
  const TTagEntry City = Iptc.GetTag(2);
  EXPECT_EQ(City.IptcRecord, 2);
  EXPECT_EQ(City.Tag, 90);
  EXPECT_EQ(City.ByteSize, 32);
  EXPECT_EQ(City.Group, 0);
  EXPECT_EQ(City.ValueType, 0);
  // Lookups by name ignore case; a second parse gives the same rows.
  EXPECT_EQ(Iptc.GetTagValue("keywords", "none"), "sunset,beach");
  EXPECT_EQ(Iptc.GetTagValue("Headline", "none"), "none");
  const auto First = Rows(Iptc);
  Iptc.ParseIptcBlock(App13(Dataset(2, 5, "Title") + Dataset(2, 25, "sunset") + Dataset(2, 25, "Sunset") +
                            Dataset(2, 25, "beach") + Dataset(2, 90, "Paris")));
  EXPECT_EQ(Rows(Iptc), First);
}

TEST(IptcParse, WhichDatasetsGiveRows) {
  TIPTCdata Iptc(nullptr);
  // Record 1 before the first 0x1C followed by 2 or 8 is passed over; 2:0
  // never gives a row; unknown datasets give "Custom_" rows; ByLine is not
  // merged; 8:10 is known; record-8 datasets 20 and 25 are not stored.
  Iptc.ParseIptcBlock(App13(Dataset(1, 90, "\x1B%G") + Dataset(2, 0, "\x00\x02") + Dataset(2, 80, "Ann") +
                            Dataset(2, 80, "Bob") + Dataset(2, 200, "odd") + Dataset(8, 10, "ab") +
                            Dataset(8, 25, "kw") + Dataset(8, 20, "cat") + Dataset(3, 5, "other")));
  EXPECT_EQ(Rows(Iptc), (std::vector<TRowView>{{"ByLine", "ByLine", "Ann"},
                                               {"ByLine", "ByLine", "Bob"},
                                               {"Custom_200", "Custom_200", "odd"},
                                               {"Subfile", "Subfile", "ab"}}));
  EXPECT_EQ(Iptc.GetTag(2).ByteSize, 64);
  EXPECT_EQ(Iptc.GetTag(2).IptcRecord, 2);
  EXPECT_EQ(Iptc.GetTag(3).IptcRecord, 8);
}

TEST(IptcParse, KeywordsWithBlanksStayWholeQuotedOrNot) {
  struct TCase {
    std::vector<std::string> Datasets;
    std::string Merged;
  } Cases[] = {
      {{"New York"}, "\"New York\""},
      {{"\"New York\""}, "\"New York\""},
      {{"sunset, beach", "Beach"}, "sunset,beach"},
      {{"test keyword 1", "test keyword 2"}, "\"test keyword 1\",\"test keyword 2\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"a", ""}, "a"},
  };
  for (const auto& C : Cases) {
    std::string Sets;
    for (const auto& D : C.Datasets) Sets += Dataset(2, 25, D);
    TIPTCdata Iptc(nullptr);
    Iptc.ParseIptcBlock(App13(Sets));
    EXPECT_EQ(Iptc.GetTagValue("Keywords", "?"), C.Merged) << C.Datasets[0];
    // What the parse merged reads back as the items it was given.
    std::vector<std::string> Items = SplitCommaList(Iptc.GetTagValue("Keywords", ""));
    EXPECT_EQ(JoinCommaList(Items), C.Merged);
  }
}

TEST(IptcParse, ReadsStayInsideTheSegment) {
  TIPTCdata Iptc(nullptr);
  // No signature: the search starts at position 13 (0-based 12), so a
  // dataset marker before it is not seen.
  std::string Head = std::string(2, '\0') + Dataset(2, 90, "Early") + std::string(3, ' ');
  Iptc.ParseIptcBlock(Head + Dataset(2, 101, "Late"));
  EXPECT_EQ(Rows(Iptc), (std::vector<TRowView>{{"LocationName", "Country/Primary Location Name", "Late"}}));
  // A value longer than what is left is cut at the end; a header cut short
  // gives no row; nothing to find gives no rows.
  Iptc.ParseIptcBlock(App13("") + Dataset(2, 90, "Par").substr(0, 6));
  ASSERT_EQ(Iptc.GetCount(), 1);
  EXPECT_EQ(Iptc.GetTag(0).Value, "P");
  std::string Cut = App13(Dataset(2, 90, "Paris"));
  Iptc.ParseIptcBlock(Cut + std::string("\x1C\x02\x05", 3));
  EXPECT_EQ(Iptc.GetCount(), 1);
  Iptc.ParseIptcBlock(App13("no datasets here"));
  EXPECT_FALSE(Iptc.HasTags());
  Iptc.ParseIptcBlock("");
  EXPECT_FALSE(Iptc.HasTags());
  Iptc.ParseIptcBlock(std::string("\x1C\x02", 2));
  EXPECT_FALSE(Iptc.HasTags());
}

TEST(IptcCommaLists, SplitMergeAndJoin) {
  struct TCase {
    const char* A;
    const char* B;
    const char* Merged;
  } Cases[] = {
      {"", "a", "a"},
      {"a", "A, b", "a,b"},
      {"a,a", "a", "a,a"},            // A's duplicates stay
      {"", "b,B,c", "b,c"},           // B's own duplicates go
      {"", "\"x, y\"", "\"x, y\""},   // quoted items may hold commas
      {"", "\"\"", "\"\""},           // a list of one empty item
      {"", "a,,b", "a,,b"},
      {"", "a,", "a,"},               // a comma at the end gives an empty item
      {"", " \t", ""},
      {"", "  padded  ,x", "padded,x"},
  };
  for (const auto& C : Cases) EXPECT_EQ(MergeCommaLists(C.A, C.B), C.Merged) << C.A << " + " << C.B;
  EXPECT_EQ(SplitCommaList("\"a\"\"b\",c"), (std::vector<std::string>{"a\"b", "c"}));
  EXPECT_EQ(SplitCommaList("\"open"), (std::vector<std::string>{"open"}));
}

TEST(IptcEdit, ByName) {
  TIPTCdata Iptc(nullptr);
  EXPECT_EQ(Iptc.AddTagByName("Keywords", "a"), 0);
  EXPECT_EQ(Iptc.GetTagValue("Keywords", ""), "a");
  EXPECT_EQ(Iptc.AddTagByName("keywords", "A, b"), 0);
  EXPECT_EQ(Iptc.GetTagValue("Keywords", ""), "a,b");
  EXPECT_EQ(Iptc.AddTagByName("Nonsense", "x"), -1);

  EXPECT_EQ(Iptc.AddTagByName("City", "Paris"), 1);
  EXPECT_EQ(Iptc.SetTagValue("City", ""), 1);  // an empty text leaves the row
  EXPECT_EQ(Iptc.GetTagValue("City", ""), "Paris");
  EXPECT_EQ(Iptc.SetTagValue("Town", "x"), -1);
  EXPECT_EQ(Iptc.GetCount(), 2);
  EXPECT_EQ(Iptc.SetTagValue("State", ""), 2);  // a new row may be empty
  EXPECT_EQ(Iptc.AppendTagValue("Keywords", ""), 0);
  EXPECT_EQ(Iptc.GetTagValue("Keywords", ""), "a,b");

  EXPECT_EQ(Iptc.IndexOfTag("CITY"), 1);
  Iptc.RemoveTag("city");
  EXPECT_EQ(Iptc.IndexOfTag("City"), -1);
  EXPECT_EQ(Iptc.IndexOfTag("State"), 1);
  Iptc.RemoveTag("City");  // absent: nothing
  EXPECT_EQ(Iptc.GetCount(), 2);

  EXPECT_EQ(TIPTCdata::FindIptcTableRow("skip"), 0);
  EXPECT_EQ(TIPTCdata::FindIptcTableRow("subfile"), 48);
  EXPECT_EQ(TIPTCdata::FindIptcTableRow("Custom_200"), -1);
  TTagEntry Empty;
  EXPECT_EQ(Iptc.AddTag(Empty), 1);  // a row with Tag 0 is not stored
  EXPECT_EQ(Iptc.GetCount(), 2);
}

TEST(IptcEdit, TheListGrowsTwentyFiveRowsAtATimeKeepingOneFree) {
  TIPTCdata Iptc(nullptr);
  TTagEntry Row = IptcTagTable[32];
  for (int I = 0; I < 24; ++I) Iptc.AddTag(Row);
  EXPECT_EQ(Iptc.FCapacity, 25);
  Iptc.AddTag(Row);
  EXPECT_EQ(Iptc.FCapacity, 50);
  Iptc.Clear();
  EXPECT_EQ(Iptc.GetCount(), 0);
  EXPECT_EQ(Iptc.FCapacity, 50);
  Iptc.SetCount(99);  // never beyond the rows allocated
  EXPECT_EQ(Iptc.GetCount(), 50);
  EXPECT_EQ(Iptc.GetTag(60).Tag, 0);
}

TEST(IptcTable, FortyNineRows) {
  ASSERT_EQ(IptcTagTable.size(), 49u);
  EXPECT_EQ(IptcTagTable[0].Name, "SKIP");
  EXPECT_EQ(IptcTagTable[0].Tag, 0);
  EXPECT_EQ(IptcTagTable[43].Name, "ImageCaption");
  EXPECT_EQ(IptcTagTable[43].ByteSize, 2000);
  EXPECT_EQ(IptcTagTable[36].Description, "Country/Primary Location Name");
  EXPECT_EQ(IptcTagTable[48].IptcRecord, 8);
  for (std::size_t I = 1; I < 48; ++I) {
    EXPECT_EQ(IptcTagTable[I].IptcRecord, 2);
    EXPECT_LT(IptcTagTable[I - 1].Tag, IptcTagTable[I].Tag);
  }
}

TEST(IptcFile, ThePhotosPartParsesItsSegmentAndReadsFilesOfItsOwn) {
  TTempDir Dir;
  const std::string Segment = App13(Dataset(2, 90, "Paris"));
  const std::string File = Dir.Write("photo.jpg", JpegWith({JpegSegment(0xED, Segment.substr(2))}));
  const std::string Other =
      Dir.Write("other.jpg", JpegWith({JpegSegment(0xED, App13(Dataset(2, 90, "Rome")).substr(2))}));
  TimgData Data(255);
  ASSERT_TRUE(Data.ReadMetadataFile(File));
  ASSERT_TRUE(Data.HasIptc());
  ASSERT_NE(Data.FIptcInfo, nullptr);
  EXPECT_FALSE(Data.FIptcInfo->HasTags());  // read only on request
  Data.FIptcInfo->ParseImageSegment();
  EXPECT_EQ(Data.FIptcInfo->GetTagValue("City", ""), "Paris");
  // Reading another file into the parent's own part leaves the parent as it
  // was and the part alive.
  std::shared_ptr<TIPTCdata> Part = Data.FIptcInfo;
  EXPECT_TRUE(Part->ReadFromFile(Other));
  EXPECT_EQ(Part->GetTagValue("City", ""), "Rome");
  EXPECT_EQ(Data.FIptcInfo, Part);
  EXPECT_EQ(Data.FFileName, File);
  EXPECT_FALSE(Part->ReadFromFile(Dir.Path("missing.jpg")));
  EXPECT_FALSE(Part->HasTags());
  // Without a segment nothing happens.
  TIPTCdata Lone(&Data);
  Data.FIptcSection = nullptr;
  Lone.ParseImageSegment();
  EXPECT_FALSE(Lone.HasTags());
}

// A 65 KB segment of 13,100 one-byte datasets: the parse stores the first
// IptcRowLimit of them in order and stops; repeated keywords, however many,
// stay one row and do not count against the limit.
TEST(IptcParse, AManyDatasetSegmentIsBoundedInRows) {
  std::string Sets;
  for (int I = 0; I < 13100; ++I) Sets += Dataset(2, I % 2 ? 90 : 200, std::string(1, static_cast<char>('a' + I % 26)));
  ASSERT_GT(Sets.size(), 65000u);
  TIPTCdata Iptc(nullptr);
  Iptc.ParseIptcBlock(App13(Sets));
  ASSERT_EQ(Iptc.GetCount(), IptcRowLimit);
  EXPECT_EQ(Iptc.GetTag(0).Name, "Custom_200");
  EXPECT_EQ(Iptc.GetTag(0).Value, "a");
  EXPECT_EQ(Iptc.GetTag(1).Name, "City");
  EXPECT_EQ(Iptc.GetTag(1).Value, "b");
  EXPECT_EQ(Iptc.GetTag(IptcRowLimit - 1).Value, std::string(1, static_cast<char>('a' + (IptcRowLimit - 1) % 26)));

  // Thousands of keyword datasets and a few other datasets.
  std::string Keywords = Dataset(2, 5, "Title");
  for (int I = 0; I < 6000; ++I) Keywords += Dataset(2, 25, "k" + std::to_string(I % 3000));
  Keywords += Dataset(2, 90, "Paris");
  ASSERT_LT(Keywords.size(), 65000u);
  Iptc.ParseIptcBlock(App13(Keywords));
  ASSERT_EQ(Iptc.GetCount(), 3);
  EXPECT_EQ(SplitCommaList(Iptc.GetTagValue("Keywords", "")).size(), 3000u);
  EXPECT_EQ(Iptc.GetTagValue("City", ""), "Paris");
}
