// The ten maker-note tag tables, the two Nikon value formatters and the three
// Canon callbacks that split a packed Canon value into named sub-tag rows.
//
// A table row sets Tag, Name, Description, CodeList and Formatter (or
// Expander); a row named "Skip" (any case) marks a tag the walk passes over.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tagentry.h"

class TImageInfo;

extern const std::span<const TTagEntry> NikonMakerTags;       // 28 rows
extern const std::span<const TTagEntry> NikonEarlyMakerTags;  // 11 rows
extern const std::span<const TTagEntry> OlympusMakerTags;     // 33 rows
extern const std::span<const TTagEntry> CasioMakerTags;       // 26 rows
extern const std::span<const TTagEntry> CasioQvcMakerTags;    // 45 rows
extern const std::span<const TTagEntry> FujiMakerTags;        // 18 rows
extern const std::span<const TTagEntry> CanonMakerTags;       // 16 rows
extern const std::span<const TTagEntry> SeikoMakerTags;       // 12 rows
extern const std::span<const TTagEntry> SanyoMakerTags;       // 6 rows
extern const std::span<const TTagEntry> MinoltaMakerTags;     // 2 rows

// Nikon 0x0084: four rationals "180/10, 700/10, 35/10, 45/10" as
// "18.0-70.0(mm)  F3.5-F4.5"; missing numbers count as 0.
std::string FormatNikonLens(const std::string& Value);
// Nikon 0x008D: the quoted ASCII text as a colour-mode name ("MODE1" gives
// "Mode1 (sRGB)"); any other text as its first five characters.
std::string FormatNikonColorMode(const std::string& Value);

// Canon 0x0001, 0x0004 and 0x000F: add sub-tag rows to Info.
void ExpandCanonExposureInfo1(TImageInfo& Info, const std::string& Value);
void ExpandCanonExposureInfo2(TImageInfo& Info, const std::string& Value);
void ExpandCanonCustomFunctions(TImageInfo& Info, const std::string& Value);

// The sub-tag helpers of the Canon callbacks. List is the entry's value text
// ("92, 2, 0, ..."); items are counted from 1 and keep the blank after their
// comma. Tag is the number the sub-tag rows carry (the entry's own).
void EmitSubTag(TImageInfo& Info, std::uint16_t Tag, const std::string& List,
                const std::string& Name, std::int32_t N);
void EmitCodedSubTag(TImageInfo& Info, std::uint16_t Tag, const std::string& List,
                     const std::string& Name, std::int32_t N, const std::string& Codes);
// The code-list text of item N (from 1) of List.
std::string DecodeListItem(const std::string& List, std::int32_t N, const std::string& Codes);
void EmitCodedSubTagValue(TImageInfo& Info, std::uint16_t Tag, const std::string& Name,
                          std::int32_t Value, const std::string& Codes);
