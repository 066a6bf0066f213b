// The IPTC datasets of a photo's APP13 segment.
#include "iptctags.h"

#include <unordered_map>
#include <unordered_set>

#include "bytes.h"
#include "exiftags.h"
#include "vg_text.h"

namespace {

// ByteSize holds the table's maximum length for the dataset.
TTagEntry IptcRow(std::uint16_t Record, std::uint16_t Dataset, const char* Name,
                  const char* Description, std::int32_t MaxLength) {
  TTagEntry E;
  E.IptcRecord = Record;
  E.Tag = Dataset;
  E.Name = Name;
  E.Description = Description;
  E.ByteSize = MaxLength;
  return E;
}

// ReadIptcDataset looks rows up by record and dataset, and FindIptcTableRow looks them up by name.
// The SKIP row matches dataset 0 but is never stored.
const std::array<TTagEntry, IptcTagTableSize> IptcRows = {
    IptcRow(2, 0, "SKIP", "Record Version", 64),
    IptcRow(2, 3, "ObjectType", "Object Type Ref", 67),
    IptcRow(2, 4, "ObjectAttr", "Object Attribute Ref", 67),
    IptcRow(2, 5, "ObjectName", "Object name", 64),
    IptcRow(2, 7, "EditStatus", "Edit Status", 64),
    IptcRow(2, 8, "EditorialUpdate", "Editorial Update", 2),
    IptcRow(2, 10, "Urgency", "Urgency", 1),
    IptcRow(2, 12, "SubRef", "Subject Reference", 236),
    IptcRow(2, 15, "Category", "Category", 3),
    IptcRow(2, 20, "SuppCategory", "Supplemental category", 32),
    IptcRow(2, 22, "FixtureID", "Fixture ID", 32),
    IptcRow(2, 25, "Keywords", "Keywords", 64),
    IptcRow(2, 26, "ContentLocCode", "Content Location Code", 3),
    IptcRow(2, 27, "ContentLocName", "Content Location Name", 64),
    IptcRow(2, 30, "ReleaseDate", "Release Date", 8),
    IptcRow(2, 35, "ReleaseTime", "Release Time", 11),
    IptcRow(2, 37, "ExpireDate", "Expiration Date", 8),
    IptcRow(2, 38, "ExpireTime", "Expiration Time", 11),
    IptcRow(2, 40, "SpecialInstru", "Special Instructions", 256),
    IptcRow(2, 42, "ActionAdvised", "Action Advised", 2),
    IptcRow(2, 45, "RefService", "Reference Service", 10),
    IptcRow(2, 47, "RefDate", "Reference Date", 8),
    IptcRow(2, 50, "RefNumber", "Reference Number", 8),
    IptcRow(2, 55, "DateCreated", "Date created", 8),
    IptcRow(2, 60, "TimeCreated", "Time created", 11),
    IptcRow(2, 62, "DigitizeDate", "Digital Creation Date", 8),
    IptcRow(2, 63, "DigitizeTime", "Digital Creation Time", 11),
    IptcRow(2, 65, "OriginatingProgram", "Originating Program", 32),
    IptcRow(2, 70, "ProgramVersion", "Program version", 10),
    IptcRow(2, 75, "ObjectCycle", "Object Cycle", 1),
    IptcRow(2, 80, "ByLine", "ByLine", 32),
    IptcRow(2, 85, "ByLineTitle", "ByLine Title", 32),
    IptcRow(2, 90, "City", "City", 32),
    IptcRow(2, 92, "SubLocation", "Sublocation", 32),
    IptcRow(2, 95, "State", "Province/State", 32),
    IptcRow(2, 100, "LocationCode", "Country/Primary Location Code", 3),
    IptcRow(2, 101, "LocationName", "Country/Primary Location Name", 64),
    IptcRow(2, 103, "TransmissionRef", "Original Transmission Reference", 32),
    IptcRow(2, 105, "ImageHeadline", "Image headline", 256),
    IptcRow(2, 110, "ImageCredit", "Image credit", 32),
    IptcRow(2, 115, "Source", "Source", 32),
    IptcRow(2, 116, "Copyright", "Copyright Notice", 128),
    IptcRow(2, 118, "Contact", "Contact", 128),
    IptcRow(2, 120, "ImageCaption", "Image caption", 2000),
    IptcRow(2, 122, "ImageCaptionWriter", "Image caption writer", 32),
    IptcRow(2, 130, "ImageType", "Image type", 2),
    IptcRow(2, 131, "Orientation", "Image Orientation", 1),
    IptcRow(2, 135, "LangID", "Language ID", 3),
    IptcRow(8, 10, "Subfile", "Subfile", 2),
};

const std::string PhotoshopMark = "Photoshop 3.0";
constexpr unsigned char DatasetMarker = 0x1C;


// A key under which two items compare equal when they differ only in the
// case of A to Z.
std::string FoldKey(const std::string& S) { return LowerAscii(S); }

// One dataset as the parse reads it: its row (Tag 0 when it is not stored).
TTagEntry ReadIptcDataset(const std::string& Data, std::size_t& P) {
  // P is 0-based here; the caller has checked that the four header bytes
  // lie inside Data.
  const auto Byte = [&Data](std::size_t I) { return static_cast<unsigned char>(Data[I]); };
  const std::uint16_t Record = Byte(P);
  const std::uint16_t Dataset = Byte(P + 1);
  // Example: the header bytes 02 19 00 05 followed by "Paris" give record 2, dataset 25 (Keywords)
  // and length 5. P then advances 4 + 5 + 1 = 10 from the record byte, landing on the next
  // dataset's record byte.
  const std::size_t Length = 256u * Byte(P + 2) + Byte(P + 3);
  P += 4;
  TTagEntry Row;
  if (Record == 2 || Record == 8) {
    // substr cuts off a length that runs past the end of Data, so the value is only what the data
    // actually holds.
    const std::string Value = P < Data.size() ? Data.substr(P, Length) : std::string();
    const TTagEntry* Known = nullptr;
    for (const TTagEntry& T : IptcRows)
      if (T.IptcRecord == Record && T.Tag == Dataset) {
        Known = &T;
        break;
      }
    // A SKIP match, such as dataset 0, becomes a custom row with Tag 0, which AddTag leaves out.
    if (Known != nullptr && Known->Name != "SKIP") {
      Row = *Known;
    } else {
      Row.Name = "Custom_" + std::to_string(Dataset);
      Row.Description = Row.Name;
      Row.Tag = Dataset;
      Row.IptcRecord = Record;
      Row.ByteSize = IptcCustomByteSize;
    }
    Row.Value = Value;
  }
  // The byte after the data is taken to be the next dataset's marker.
  P += Length + 1;
  return Row;
}

}  // namespace

// Exposes the table by reference, so callers see the same rows the parser uses.
const std::array<TTagEntry, IptcTagTableSize>& IptcTagTable = IptcRows;

// Only the dataset number decides this, whatever the record, so record 8 datasets 20 and 25 count
// as repeatable too.
bool IptcRepeatable(std::uint16_t Dataset) { return Dataset == 20 || Dataset == 25; }

// ---------------------------------------------------------------------------
// Comma lists

std::vector<std::string> SplitCommaList(const std::string& Text) {
  std::vector<std::string> Items;
  const std::size_t N = Text.size();
  std::size_t P = 0;
  while (P < N && IsBlank(Text[P])) ++P;
  while (P < N) {
    std::string Item;
    if (Text[P] == '"') {
      ++P;
      while (P < N) {
        if (Text[P] == '"') {
          // Inside quotes, a doubled quote stands for one quote character, and a single quote ends
          // the item.
          if (P + 1 < N && Text[P + 1] == '"') {
            Item += '"';
            P += 2;
            continue;
          }
          ++P;
          break;
        }
        Item += Text[P++];
      }
    } else {
      // An unquoted item runs to the next comma; blanks inside it belong to
      // it ("New York" is one keyword), those at its end do not.
      const std::size_t From = P;
      while (P < N && Text[P] != ',') ++P;
      std::size_t To = P;
      while (To > From && IsBlank(Text[To - 1])) --To;
      // Example: "New York , Paris" gives "New York" and "Paris".
      Item = Text.substr(From, To - From);
    }
    Items.push_back(std::move(Item));
    while (P < N && IsBlank(Text[P])) ++P;
    if (P < N && Text[P] == ',') {
      // Without this, "a," would lose its trailing empty item. JoinCommaList writes ["a", ""] as
      // "a,", and this brings it back.
      if (P + 1 == N) Items.emplace_back();  // a comma at the very end
      ++P;
      while (P < N && IsBlank(Text[P])) ++P;
    }
  }
  return Items;
}

std::string JoinCommaList(const std::vector<std::string>& Items) {
  // A lone empty item is written as "" because an empty text would split into no items at all.
  if (Items.size() == 1 && Items[0].empty()) return "\"\"";
  std::string Out;
  for (std::size_t I = 0; I < Items.size(); ++I) {
    if (I > 0) Out += ',';
    const std::string& Item = Items[I];
    bool Quote = false;
    for (char C : Item)
      if (IsBlank(C) || C == '"' || C == ',') {
        // Items with blanks, quotes or commas are quoted, so splitting the joined text gives the
        // same items back.
        Quote = true;
        break;
      }
    if (!Quote) {
      Out += Item;
      continue;
    }
    Out += '"';
    for (char C : Item) {
      // A quote inside the item is doubled, as SplitCommaList expects.
      if (C == '"') Out += '"';
      Out += C;
    }
    Out += '"';
  }
  return Out;
}

namespace {

// A comma list being merged item by item, with the keys of its items.
struct TMergedList {
  std::vector<std::string> Items;
  // Case-folded keys of every item so far, so items that differ only in A to Z case are kept once,
  // with the first spelling.
  std::unordered_set<std::string> Keys;

  void Load(const std::string& Text) {
    // Loaded items are taken as split, without trimming; only merged items are trimmed.
    Items = SplitCommaList(Text);
    Keys.clear();
    for (const auto& I : Items) Keys.insert(FoldKey(I));
  }
  void Merge(const std::string& Text) {
    for (std::string& Item : SplitCommaList(Text)) {
      Item = TrimBlanks(Item);
      // Example: loading "Paris, london" and merging "London,Rome" gives "Paris,london,Rome".
      if (Keys.insert(FoldKey(Item)).second) Items.push_back(std::move(Item));
    }
  }
};

}  // namespace

// With an empty A, this removes duplicates from B alone: "a, A, b" becomes "a,b".
std::string MergeCommaLists(const std::string& A, const std::string& B) {
  TMergedList List;
  List.Load(A);
  List.Merge(B);
  return JoinCommaList(List.Items);
}

// ---------------------------------------------------------------------------
// TIPTCdata

TIPTCdata::TIPTCdata(TimgData* AParent) : FParent(AParent) {}

std::shared_ptr<TIPTCdata> CreateIptcPart(TimgData& Parent) {
  return std::make_shared<TIPTCdata>(&Parent);
}

void TIPTCdata::SetCount(std::int32_t N) {
  // N is clamped to the range 0 to FCapacity.
  FCount = N < 0 ? 0 : (N > FCapacity ? FCapacity : N);
}

TTagEntry TIPTCdata::GetTag(std::int32_t Index) const {
  // Out-of-range indexes give EmptyTagEntry instead of failing.
  if (Index < 0 || Index >= FCount) return EmptyTagEntry;
  return FTags[static_cast<std::size_t>(Index)];
}

void TIPTCdata::Clear() {
  for (std::int32_t I = 0; I < FCount; ++I) FTags[static_cast<std::size_t>(I)] = TTagEntry();
  FCount = 0;
}

std::int32_t TIPTCdata::AddTag(const TTagEntry& Row) {
  // A row with Tag 0 is not stored, and the index of the last stored row is returned, which is -1
  // when none is stored.
  if (Row.Tag == 0) return FCount - 1;
  // Grows by IptcListStep when only one free slot is left, so FTags always has room for the write
  // below.
  if (FCount >= FCapacity - 1) {
    FCapacity += IptcListStep;
    FTags.resize(static_cast<std::size_t>(FCapacity));
  }
  FTags[static_cast<std::size_t>(FCount)] = Row;
  ++FCount;
  return FCount - 1;
}

std::int32_t TIPTCdata::FindIptcTableRow(const std::string& Name) {
  for (std::size_t I = 0; I < IptcRows.size(); ++I)
    if (SameText(IptcRows[I].Name, Name)) return static_cast<std::int32_t>(I);
  return -1;
}

std::int32_t TIPTCdata::IndexOfTag(const std::string& Name) const {
  for (std::int32_t I = 0; I < FCount; ++I)
    if (SameText(FTags[static_cast<std::size_t>(I)].Name, Name)) return I;
  return -1;
}

void TIPTCdata::RemoveTag(const std::string& Name) {
  const std::int32_t Index = IndexOfTag(Name);
  if (Index < 0) return;
  // Only the first row whose name matches is removed; the rows after it move one place down.
  for (std::int32_t I = Index; I < FCount - 1; ++I)
    FTags[static_cast<std::size_t>(I)] = std::move(FTags[static_cast<std::size_t>(I + 1)]);
  --FCount;
  // The slot freed at the end is reset, so no stale row stays behind FCount.
  FTags[static_cast<std::size_t>(FCount)] = TTagEntry();
}

std::int32_t TIPTCdata::SetTagValue(const std::string& Name, const std::string& Value) {
  const std::int32_t Index = IndexOfTag(Name);
  if (Index >= 0) {
    // An empty value leaves an existing row unchanged, while a new row takes even an empty value.
    if (!Value.empty()) FTags[static_cast<std::size_t>(Index)].Value = Value;
    return Index;
  }
  const std::int32_t Row = FindIptcTableRow(Name);
  // Names missing from the table are not stored, and the result is -1.
  if (Row < 0) return -1;
  TTagEntry Entry = IptcRows[static_cast<std::size_t>(Row)];
  Entry.Value = Value;
  return AddTag(Entry);
}

std::int32_t TIPTCdata::AppendTagValue(const std::string& Name, const std::string& Value) {
  const std::int32_t Index = IndexOfTag(Name);
  if (Index >= 0) {
    TTagEntry& Row = FTags[static_cast<std::size_t>(Index)];
    // The new items are merged into the row's list, dropping those already there regardless of
    // case.
    if (!Value.empty()) Row.Value = MergeCommaLists(Row.Value, Value);
    return Index;
  }
  // A new row starts from the value's own items with duplicates removed.
  return SetTagValue(Name, MergeCommaLists(std::string(), Value));
}

std::int32_t TIPTCdata::AddTagByName(const std::string& Name, const std::string& Value) {
  const std::int32_t Row = FindIptcTableRow(Name);
  if (Row < 0) return -1;
  // Keywords and supplemental categories are added to a list; every other dataset replaces its
  // value.
  if (IptcRepeatable(IptcRows[static_cast<std::size_t>(Row)].Tag)) return AppendTagValue(Name, Value);
  return SetTagValue(Name, Value);
}

std::string TIPTCdata::GetTagValue(const std::string& Name, const std::string& Default) const {
  const std::int32_t Index = IndexOfTag(Name);
  return Index < 0 ? Default : FTags[static_cast<std::size_t>(Index)].Value;
}

void TIPTCdata::ParseImageSegment() {
  // With no parent or no IPTC section this returns before ParseIptcBlock clears anything, so
  // earlier rows remain.
  if (FParent == nullptr || FParent->FIptcSection == nullptr) return;
  ParseIptcBlock(FParent->FIptcSection->Data);
}

void TIPTCdata::ParseIptcBlock(const std::string& Data) {
  Clear();
  const std::size_t N = Data.size();
  // 0-based from here on: the byte after "Photoshop 3.0", else position 13.
  const std::size_t Mark = Data.find(PhotoshopMark);
  // Without "Photoshop 3.0", the search starts at 0-based index 12.
  std::size_t Start = Mark != std::string::npos ? Mark + PhotoshopMark.size() : 12;
  // The first 0x1C followed by record 2 or 8, wherever it lies.
  std::size_t First = std::string::npos;
  // The scan stops one byte before the end, so Data[I + 1] is always inside Data.
  for (std::size_t I = Start; I + 1 < N; ++I) {
    const auto B = static_cast<unsigned char>(Data[I + 1]);
    if (static_cast<unsigned char>(Data[I]) == DatasetMarker && (B == 2 || B == 8)) {
      First = I;
      break;
    }
  }
  if (First == std::string::npos) return;

  // The merged rows while the parse runs: repeated datasets are merged into
  // item lists, which become the rows' values once at the end, so a segment
  // full of keywords costs no more than one read of it. Merging list by list
  // gives the same texts, since splitting a joined list gives its items back.
  std::unordered_map<std::int32_t, TMergedList> Merged;  // by row index
  // Lets each later dataset with the same name find its list without searching the rows.
  std::unordered_map<std::string, std::int32_t> MergedRow;  // by name

  std::size_t P = First + 1;
  // N >= 3 keeps N - 3 from wrapping. P < N - 3 makes all four header bytes lie inside Data. Each
  // dataset moves P forward at least 5 bytes, so unstored rows cannot stall the loop.
  while (N >= 3 && P < N - 3 && FCount < IptcRowLimit) {
    TTagEntry Row = ReadIptcDataset(Data, P);
    // Unstored rows, with Tag 0, go through AddTag as well, which leaves them out.
    if (!IptcRepeatable(Row.Tag)) {
      AddTag(Row);
      continue;
    }
    // AppendTagValue (Name, Value), with the row's list kept open.
    auto Known = MergedRow.find(Row.Name);
    if (Known != MergedRow.end()) {
      // Row indexes stay valid while the parse runs, because rows are only ever appended, never
      // removed.
      if (!Row.Value.empty()) Merged[Known->second].Merge(Row.Value);
      continue;
    }
    const std::int32_t Index = SetTagValue(Row.Name, MergeCommaLists(std::string(), Row.Value));
    if (Index < 0) continue;  // a name that the table lacks: not stored
    MergedRow.emplace(Row.Name, Index);
    // The list starts from the stored, already deduplicated value, so later datasets merge against
    // it.
    Merged[Index].Load(FTags[static_cast<std::size_t>(Index)].Value);
  }
  // Each merged list is written back to its row once, after all datasets have been read.
  for (auto& [Index, List] : Merged) FTags[static_cast<std::size_t>(Index)].Value = JoinCommaList(List.Items);
}

bool TIPTCdata::ReadFromFile(const std::string& FileName) {
  Clear();
  // A separate TimgData reads the file, so this object's own parent is neither used nor changed.
  TimgData Reader(255);
  Reader.ReadMetadataFile(FileName);
  if (Reader.FIptcSection != nullptr) ParseIptcBlock(Reader.FIptcSection->Data);
  // Clearing first makes a file without IPTC data end with no rows.
  return HasTags();
}
