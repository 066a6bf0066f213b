// One tag: a definition row of a tag table and a found tag of a tag list.
// Texts are byte strings of single-byte characters as the files hold them.
#pragma once

#include <cstdint>
#include <string>

class TImageInfo;

using TTagFormatter = std::string (*)(const std::string& Text);
// A maker-note value callback that puts a packed value into rows of its own
// (sub-tags) in the image's tag list; the entry's row keeps its value text.
using TSubTagExpander = void (*)(TImageInfo& Info, const std::string& Value);

struct TTagEntry {
  std::int32_t Group = 0;        // 0 EXIF/GPS/interoperability/derived, 1 maker note
  std::uint16_t ValueType = 0;   // TIFF field type of a found tag; 0 in the tables
  std::uint16_t IptcRecord = 0;  // 2 or 8 for IPTC rows
  std::uint16_t Tag = 0;         // tag number or IPTC dataset number; 0 = empty row
  std::string Name;
  std::string Description;
  std::string CodeList;          // "n:text,n:text,..."
  std::string Value;
  std::string RawBytes;
  std::int32_t ValuePos = 0;     // 1-based position in the EXIF data; 0 = not from the file
  std::string FormatStr;
  std::int32_t ByteSize = 0;
  TTagFormatter Formatter = nullptr;
  TSubTagExpander Expander = nullptr;  // maker tables only
};

// The all-empty row that stands for an absent tag.
inline const TTagEntry EmptyTagEntry{};
