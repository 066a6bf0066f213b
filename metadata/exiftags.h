// The metadata of one photo file: the JPEG segments that carry metadata,
// the EXIF part with its tag list, and the IPTC part.
//
// Texts are byte strings of single-byte characters as the files hold them;
// positions into them are 1-based. The readers report through their results
// and an error text; no exception leaves TimgData::ReadMetadataFile.
//
// Reading keeps module-level state without locks (the visited-directory
// trace of the walker): metadata is read on the main thread, one photo at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "exiftags_tables.h"
#include "tagentry.h"
#include "vg_datetime.h"
#include "vg_streams.h"

class TimgData;
class TImageInfo;
class TIPTCdata;

// ---------------------------------------------------------------------------
// Byte-order buffer

class tEndInd {
 public:
  bool FBigEndian = false;  // true: Motorola order ("MM"), false: Intel order ("II")
  std::string FBuffer;      // positions are 1-based

  // The readers read only inside FBuffer: a number that does not lie wholly
  // inside it reads as 0. Callers check positions with InBuffer first.
  std::uint16_t ReadWordAt(std::int64_t Pos) const;
  std::uint32_t ReadCardinalAt(std::int64_t Pos) const;
  std::int32_t ReadLongAt(std::int64_t Pos) const;
  // Writes Value into Target at Pos .. Pos+3 in this byte order; bytes that
  // would fall outside Target are not written.
  void WriteLongAt(std::string& Target, std::int32_t Value, std::int64_t Pos) const;

  const std::string& GetBuffer() const { return FBuffer; }
  void SetBuffer(const std::string& Buffer) { FBuffer = Buffer; }

  // True when the Count bytes from Pos on lie inside FBuffer.
  bool InBuffer(std::int64_t Pos, std::int64_t Count) const {
    const auto Size = static_cast<std::int64_t>(FBuffer.size());
    return Pos >= 1 && Count >= 0 && Pos - 1 <= Size && Count <= Size - (Pos - 1);
  }
};

// The next byte of a stream; EStreamError at its end.
std::uint8_t ReadStreamByte(TStream& Stream);

// ---------------------------------------------------------------------------
// One kept JPEG segment

struct tSection {
  std::string Data;         // the bytes after the marker, starting with the two length bytes
  std::int32_t Marker = 0;  // 0xE0 APP0, 0xE1 APP1, 0xED APP13, 0xFE COM, ...
  std::int32_t Size = 0;    // the length field (it counts its own two bytes)
};

constexpr int MaxSectionCount = 20;          // kept segments of a JPEG file
// XMP segments kept beside them (the main packet and its extended chunks),
// and their bytes at most: far more than any photo manager writes.
constexpr int MaxXmpSegmentCount = 256;
constexpr std::size_t MaxXmpBytes = 16u << 20;
constexpr std::int32_t TiffReadLimit = 256000;  // bytes of a TIFF or NEF file after its header
// Bytes after the header read for a TIFF whose first directory lies beyond
// TiffReadLimit (scanners write it after the picture data).
constexpr std::int32_t TiffFarReadLimit = 4 << 20;
extern const char ExifHeader[6];             // "Exif" and a NUL (5 bytes compared)

// Texts of the reading entry and the readers.
extern const std::string NotExifText;             // "Not an EXIF file"
extern const std::string NoErrorText;             // "<none>"
extern const std::string IllegalExifText;         // "Illegal Exif construction"
extern const std::string IncorrectExifHeaderText; // "Incorrect Exif header"
extern const std::string InvalidAlignmentText;    // "Invalid Exif alignment marker"
extern const std::string IllegalDirectoryText;    // "Illegally sized directory"

// ---------------------------------------------------------------------------
// Seams for the IPTC part and the maker-note decoder, which live in their
// own modules (iptctags, makernotes) and are installed from the start. With
// a hook that is null, the scanner keeps the APP13 segment without creating
// an IPTC part, and the walker keeps the maker note's bytes and position
// without decoding it.

// Creates the (empty) IPTC part of a photo whose APP13 segment was kept.
using TIptcPartFactory = std::shared_ptr<TIPTCdata> (*)(TimgData& Parent);
extern TIptcPartFactory IptcPartFactory;

// Decodes the maker note that the walker has just remembered in Info
// (FMakerNoteData, FMakerNotePos) and adds its rows (group 1) to Info's tag
// list. Must leave Info's buffer as it found it.
using TMakerNoteDecoder = void (*)(TImageInfo& Info);
extern TMakerNoteDecoder MakerNoteDecoder;

// ---------------------------------------------------------------------------
// The metadata object of one photo file

class TimgData : public tEndInd {
 public:
  explicit TimgData(std::int32_t AParseMode = 255);
  ~TimgData();
  TimgData(const TimgData&) = delete;
  TimgData& operator=(const TimgData&) = delete;

  // Forgets the last read (kept segments, parts, file facts, error text).
  void Reset();
  // Reads the file's metadata by its extension; true when metadata was found.
  // A file of another format is read by ReadOtherFormatMetadata.
  bool ReadMetadataFile(const std::string& FileName);
  // Name, modification date and size of the file; unchanged when it is not found.
  void ReadFileInfo(const std::string& FileName);

  bool HasMetadata() const;  // an Exif, comment or APP13 segment was kept
  bool HasExif() const;      // an Exif segment (or the TIFF data) was kept
  bool HasIptc() const;      // an APP13 segment was kept
  bool HasXmp() const { return !FXmpSegments.empty(); }  // an XMP packet was kept

  bool ReadJpegFile(const std::string& FileName);
  bool ScanJpegSegments(TStream& Stream);
  void ParseExifSegment();
  bool ReadTiffFile(const std::string& FileName);
  bool ReadTiffMetadata(TStream& Stream);

  // Fields are read directly by the readers, the walker, the JPEG rewrite
  // and the photo item.
  tSection FSections[MaxSectionCount + 2];  // slots 1 .. 21 (index 0 unused)
  bool FFromTiff = false;
  // The Exif segment was made of a PNG or Photoshop file's Exif data.
  bool FExifFromOtherFormat = false;
  std::int32_t FParseMode = 255;
  std::int32_t FSectionCount = 0;
  tSection* FExifSection = nullptr;
  tSection* FIptcSection = nullptr;
  tSection* FCommentSection = nullptr;
  tSection* FJfifSection = nullptr;
  std::string FFileName;
  TDateTime FFileDate = 0;
  std::int32_t FFileSize = 0;
  std::string FErrorText;
  std::unique_ptr<TImageInfo> FExifInfo;
  std::shared_ptr<TIPTCdata> FIptcInfo;
  // The APP1 segments of the XMP packet in file order (Data as in tSection:
  // the two length bytes, then the body), the main one and its extended
  // chunks. They take no slot of FSections.
  std::vector<std::string> FXmpSegments;

  // Keeps the XMP packet of a PNG, GIF, Photoshop or JPEG 2000 file, and the
  // Exif data of a PNG (eXIf chunk) or Photoshop file (image resource 1058)
  // as the Exif segment that a JPEG would hold (FExifSection, FExifInfo);
  // true when it had Exif data.
  bool ReadOtherFormatMetadata(const std::string& FileName);

 private:
  void CreateExifPart();
};

// ---------------------------------------------------------------------------
// The EXIF part: the found tags and the values the walk remembers

constexpr int ValueLimit = 128;      // values of one tag that are decoded
constexpr int PrintableLimit = 50;   // characters of a text without a formatter
constexpr int TagListStep = 25;      // rows the tag list grows by
extern const std::string ValueSeparator;  // ", "
extern const std::string ItemSeparator;   // ","
extern const bool DecodeValues;           // code lists and formatters applied (always true)

// Bytes per value of the TIFF types 0 .. 12; 0 for any other type.
int BytesPerFormat(int ValueType);

class TImageInfo : public tEndInd {
 public:
  TImageInfo(TimgData* AParent, std::int32_t AParseMode);
  virtual ~TImageInfo();
  TImageInfo(const TImageInfo&) = delete;
  TImageInfo& operator=(const TImageInfo&) = delete;

  // Queries.
  virtual std::int32_t IndexOfTag(const std::string& Name) const;
  virtual std::string TagValueByName(const std::string& Name) const;
  TTagEntry GetTagByName(const std::string& Name) const;
  void RewindTags() { FIterPos = 0; }
  bool NextTagOfGroup(std::int32_t Group, TTagEntry& Row);
  double GetTagNumber(const std::string& Name) const;
  std::int32_t GetTagInteger(const std::string& Name) const;
  std::int32_t TagCount() const { return FTagCount; }
  const TTagEntry& TagAt(std::int32_t Index) const { return FTags[static_cast<std::size_t>(Index)]; }

  // Dates.
  static TDateTime ParseExifDate(const std::string& Text);
  TDateTime ReadDateAt(std::int32_t Pos) const;
  TDateTime GetImageDate() const;

  // The 35 mm focal length derived from the focal plane resolution.
  void AddFocalLength35();
  // Index of the first of the EXIF table's tag rows whose name matches
  // (ignoring the case of A to Z), or -1.
  static std::int32_t FindExifTableRow(const std::string& Name) { return ::FindExifTableRow(Name); }

  // The walk.
  void ParseDirectory(std::int32_t Start, std::int32_t Base, std::int32_t Length,
                      std::int32_t Kind);
  std::string FormatTagValue(const std::string& Raw, std::int32_t ValueType,
                             const std::string& FmtStr, const std::string& CodeList) const;
  std::int32_t RawToInt(const std::string& Raw) const;
  double RawToFloat(const std::string& Raw, std::int32_t ValueType) const;
  std::int32_t AddTag(const TTagEntry& Row);
  std::int32_t AddTag(TTagEntry&& Row);
  // The maker-note walk (makernotes.cpp): one directory of Data, a maker
  // note, against Table; its rows (group 1) go to the tag list. Reads only
  // inside Data and the Exif data (FBuffer, which holds Data at
  // FMakerNotePos), in the order FBigEndian gives.
  void ParseMakerNoteDirectory(const std::string& Data, std::span<const TTagEntry> Table,
                               std::int32_t DirStart, std::int32_t OffsetBase);
  // One sub-tag row of a maker-note value callback (group 1), carrying the
  // tag number of the entry it comes from.
  void AddMakerSubTag(const std::string& Name, const std::string& Text, std::uint16_t ValueType,
                      std::uint16_t Tag);
  // The directories this image's walk has entered, so that a directory
  // reached a second time (a loop in the file) is not walked again.
  void ClearVisitedDirs();
  void MarkDirVisited(std::int32_t Start, std::int32_t Base);
  bool DirVisited(std::int32_t Start, std::int32_t Base) const;

  std::vector<TTagEntry> FTags;
  std::int32_t FTagCount = 0;
  std::int32_t FTagCapacity = 0;
  TimgData* FParent = nullptr;  // the owner, not owned
  std::string FExifVersion;     // at most 6 bytes
  std::string FMake;            // at most 32 bytes
  std::string FModel;           // at most 40 bytes
  std::int32_t FHeight = 0;
  std::int32_t FWidth = 0;
  std::int32_t FHeightPos = 0;
  std::int32_t FWidthPos = 0;
  std::int32_t FParseMode = 255;
  std::string FMakerNoteData;
  bool FFromTiff = false;
  // The file offset of the first directory of TIFF data (a TIFF read only).
  std::int64_t FTiffFirstDirectory = 8;
  std::int32_t FDateTimePos = 0;
  std::int32_t FDateTimeOriginalPos = 0;
  std::int32_t FDateTimeDigitizedPos = 0;
  std::int32_t FMakerNotePos = 0;
  std::int32_t FIterPos = 0;

 private:
  void WalkDirectory(std::int32_t Start, std::int32_t Base, std::int32_t Length,
                     std::int32_t Kind, int Depth);
  void FollowPointer(std::int32_t ValuePos, std::int32_t Base, std::int32_t Length,
                     std::int32_t Kind, int Depth);
  // What one image's walk may spend; a real photo stays far below.
  int FDirsWalked = 0;
  std::int64_t FEntriesWalked = 0;
  // One "[Base:Start]" token per directory walked, both decimal. Each image
  // keeps its own: photos are read on several threads at once.
  std::string FVisitedDirs;
  std::int64_t FValueBytes = 0;
};

// Value decoding helpers shared with the maker-note walker.
std::string DecodeCodeList(const std::string& CodeList, const std::string& Value);
std::string MakePrintable(const std::string& Text);
std::string IntToText(std::int32_t Value);
std::string FractionText(std::int32_t Numerator, std::int32_t Denominator);

// A format pattern with one number in it ("%5.2f", "F%0.1f", "%d"), or one
// text ("%s sec"); "%%" prints "%". Numbers are formatted by FormatFixed
// ("." as decimal separator whatever the locale). EConvertError for a
// conversion the pattern cannot take.
std::string FormatNumber(const std::string& Pattern, long double Value);
std::string FormatText(const std::string& Pattern, const std::string& Text);

// Round to the nearest integer, halves to even; a number outside the 64-bit
// range (or not a number) gives 0, a larger one keeps its low 32 bits.
std::int32_t RoundToInt32(long double Value);
