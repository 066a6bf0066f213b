// The EXIF (with TIFF and interoperability) and GPS tag tables, their
// once-only description set-up, the lookups into them, the value formatters
// that their rows name, and the small byte-string helpers shared by the
// formatters, the directory walkers and the maker-note tables.
//
// The tables are filled during static initialisation of this module and do
// not change afterwards except for the descriptions, which InitTagTables
// forms exactly once (thread-safe). Other modules must not read the tables
// from their own static initialisers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tagentry.h"
#include "vg_text.h"

inline constexpr std::size_t ExifTagTableSize = 251;  // rows 0..249 tags, 250 "Unknown"
inline constexpr std::size_t ExifUnknownRow = 250;
inline constexpr std::size_t GpsTagTableSize = 31;

// Read-only views of the two tables; rows in ascending tag order.
extern const std::array<TTagEntry, ExifTagTableSize>& ExifTagTable;
extern const std::array<TTagEntry, GpsTagTableSize>& GpsTagTable;

// Directory kinds for FetchTagDefinition.
inline constexpr std::int32_t MainDirectoryKind = 1;
inline constexpr std::int32_t GpsDirectoryKind = 2;

// --- description set-up -----------------------------------------------------

// Forms every empty description once per run: the name split at capitals
// (Split True) or a plain copy of the name (Split False). Only the first call
// does anything; safe to call from any thread.
void InitTagTables(bool Split);
// True once InitTagTables has run.
bool TagTablesReady();

// "ExposureTime" -> "Exposure Time"; runs of capitals stay together.
std::string SplitTagName(const std::string& Name);
// The set-up's work on one table: empty descriptions become SplitTagName(Name)
// or a copy of Name.
void FillTagDescriptions(std::span<TTagEntry> Table);
void CopyNamesToDescriptions(std::span<TTagEntry> Table);

// --- lookups ------------------------------------------------------------------

// A copy of the definition row of Tag in a directory of that kind
// (MainDirectoryKind: rows 0..249 of ExifTagTable; GpsDirectoryKind: all of
// GpsTagTable); the "Unknown" row (Tag 0) when there is none.
TTagEntry FetchTagDefinition(std::int32_t Tag, std::int32_t Kind);

// Index of the first of rows 0..249 of ExifTagTable whose Name equals Name
// ignoring the case of A..Z; -1 when none.
std::int32_t FindExifTableRow(const std::string& Name);
// Index of the first row of Table whose Name equals Name ignoring the case of
// A..Z; -1 when none.
std::int32_t FindTableRowByName(const std::string& Name, std::span<const TTagEntry> Table);
// Index of the first row of Table with that Tag; -1 when none.
std::int32_t FindTagIndex(std::int32_t Tag, std::span<const TTagEntry> Table);
// CodeList of the last row of Table with that Tag; empty when none.
std::string CodeListOfTag(std::int32_t Tag, std::span<const TTagEntry> Table);


// --- numbers and small helpers ----------------------------------------------

// "3/4" -> 0.75, "1 1/2" -> 1.5; anything else ("5", "x/2") -> 0. A zero
// denominator gives an infinity or a NaN.
double RationalTextToFloat(const std::string& Text);
std::string IfThenText(bool Condition, const std::string& WhenTrue, const std::string& WhenFalse);

// Part of S before the first Sep; all of S when Sep is absent or empty.
std::string TextBefore(const std::string& S, const std::string& Sep);
// Part of S after the first Sep; empty when Sep is absent; all of S for an
// empty Sep.
std::string TextAfter(const std::string& S, const std::string& Sep);
// The N-th item (from 1) of S split at Sep; N of 0 or 1 gives the first.
std::string NthToken(const std::string& S, const std::string& Sep, std::int32_t N);
// Non-overlapping occurrences of Sep in S, left to right; 0 for an empty Sep.
std::int32_t CountSeparators(const std::string& S, const std::string& Sep);

// Printf-style "%W.Pf" / "%Pf" formatting of one number with "." as decimal
// separator whatever the locale. Only the f conversion is supported.
std::string FormatFixed(long double Value, int Width, int Precision);

// --- value formatters named by table rows -----------------------------------
// A formatter that cannot read its value text throws EConvertError.

std::string FormatComponentsConfig(const std::string& Value);  // 0x9101
std::string FormatShutterSpeed(const std::string& Value);      // 0x9201
std::string FormatFlash(const std::string& Value);             // 0x9209
std::string FormatUserComment(const std::string& Value);       // 0x9286
std::string FormatXpText(const std::string& Value);            // 0x9C9B..0x9C9F
std::string FormatGpsCoordinate(const std::string& Value);     // GPS 2, 4, 0x14, 0x16
std::string FormatGpsTimeStamp(const std::string& Value);      // GPS 7
