// The IPTC part of a photo's metadata: the datasets of records 2 and 8 found
// in the photo's APP13 segment, one row each (repeated Keywords and
// Supplemental category datasets merged into one comma list), with lookup
// and edit operations by name. Nothing here is ever written back to a file.
//
// A parse keeps its state in locals: two photos may be parsed on two threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tagentry.h"

class TimgData;

inline constexpr std::size_t IptcTagTableSize = 49;
// Record, dataset number, name, description and maximum length of the known
// datasets; the row named "SKIP" stands for dataset 2:0, which is never listed.
extern const std::array<TTagEntry, IptcTagTableSize>& IptcTagTable;
inline constexpr std::int32_t IptcCustomByteSize = 64;  // a dataset the table lacks
inline constexpr std::int32_t IptcListStep = 25;        // rows the list grows by
// Rows one parse stores at most: far more than any real photo holds (its
// repeated keywords are one row), so a segment packed with thousands of tiny
// datasets cannot make every list of the photo's tags endless.
inline constexpr std::int32_t IptcRowLimit = 1000;

// True for the datasets that are merged into one row (20 and 25, whatever
// the record).
bool IptcRepeatable(std::uint16_t Dataset);

// The union of two comma lists: A's items as they are, then each of B's
// items (blanks and control characters trimmed) that A does not hold yet,
// ignoring case. Items may be quoted ("New York, NY"); the result quotes
// items that hold a comma, a quote or a blank.
std::string MergeCommaLists(const std::string& A, const std::string& B);
// The splitting and joining that MergeCommaLists uses.
std::vector<std::string> SplitCommaList(const std::string& Text);
std::string JoinCommaList(const std::vector<std::string>& Items);

class TIPTCdata {
 public:
  explicit TIPTCdata(TimgData* AParent);
  virtual ~TIPTCdata() = default;

  std::int32_t GetCount() const { return FCount; }
  // Rows in use; clamped to 0 .. the rows allocated.
  void SetCount(std::int32_t N);
  bool HasTags() const { return FCount > 0; }
  // A copy of row Index; the empty row for an index outside the list.
  TTagEntry GetTag(std::int32_t Index) const;

  // Parses the parent's APP13 segment; nothing when there is none.
  void ParseImageSegment();
  // Replaces the rows by the datasets found in Data, a segment body that
  // starts with its two length bytes; the parse ends when IptcRowLimit rows
  // are stored.
  void ParseIptcBlock(const std::string& Data);
  void Clear();
  // Appends a copy of Row unless its Tag is 0; the index of the last row.
  std::int32_t AddTag(const TTagEntry& Row);
  // Index of the first table row whose name matches ignoring case, or -1.
  static std::int32_t FindIptcTableRow(const std::string& Name);

  virtual std::int32_t IndexOfTag(const std::string& Name) const;
  virtual void RemoveTag(const std::string& Name);
  virtual std::int32_t SetTagValue(const std::string& Name, const std::string& Value);
  virtual std::int32_t AppendTagValue(const std::string& Name, const std::string& Value);
  virtual std::int32_t AddTagByName(const std::string& Name, const std::string& Value);
  virtual std::string GetTagValue(const std::string& Name, const std::string& Default) const;
  // Reads the file's metadata into a metadata object of its own and parses
  // its APP13 segment into this object; true when datasets were found. The
  // parent is not touched, so this may be called on the parent's own part.
  virtual bool ReadFromFile(const std::string& FileName);

  std::int32_t FCapacity = 0;
  TimgData* FParent = nullptr;  // not owned
  std::int32_t FCount = 0;
  std::vector<TTagEntry> FTags;
};

// The IPTC part that the JPEG scanner creates for a kept APP13 segment.
std::shared_ptr<TIPTCdata> CreateIptcPart(TimgData& Parent);
