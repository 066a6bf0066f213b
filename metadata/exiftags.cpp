// The metadata object, the reading entry and the two file readers: the JPEG
// segment scanner and the TIFF/NEF reader.
#include "exiftags.h"

#include <sys/stat.h>

#include "iptctags.h"
#include "jpegwrite.h"
#include "makernotes.h"
#include "otherformats.h"
#include "xmppacket.h"

#include <algorithm>
#include <new>

#include "vg_errors.h"

const char ExifHeader[6] = {'E', 'x', 'i', 'f', '\0', '\0'};

const std::string NotExifText = "Not an EXIF file";
const std::string NoErrorText = "<none>";
const std::string IllegalExifText = "Illegal Exif construction";
const std::string IncorrectExifHeaderText = "Incorrect Exif header";
const std::string InvalidAlignmentText = "Invalid Exif alignment marker";
const std::string IllegalDirectoryText = "Illegally sized directory";

TIptcPartFactory IptcPartFactory = CreateIptcPart;
TMakerNoteDecoder MakerNoteDecoder = DecodeImageMakerNote;

// ---------------------------------------------------------------------------
// tEndInd

std::uint16_t tEndInd::ReadWordAt(std::int64_t Pos) const {
  if (!InBuffer(Pos, 2)) return 0;
  const auto B0 = static_cast<std::uint8_t>(FBuffer[static_cast<std::size_t>(Pos - 1)]);
  const auto B1 = static_cast<std::uint8_t>(FBuffer[static_cast<std::size_t>(Pos)]);
  return FBigEndian ? static_cast<std::uint16_t>(B0 << 8 | B1)
                    : static_cast<std::uint16_t>(B1 << 8 | B0);
}

std::uint32_t tEndInd::ReadCardinalAt(std::int64_t Pos) const {
  if (!InBuffer(Pos, 4)) return 0;
  const auto* P = reinterpret_cast<const std::uint8_t*>(FBuffer.data()) + (Pos - 1);
  if (FBigEndian)
    return std::uint32_t{P[0]} << 24 | std::uint32_t{P[1]} << 16 | std::uint32_t{P[2]} << 8 | P[3];
  return std::uint32_t{P[3]} << 24 | std::uint32_t{P[2]} << 16 | std::uint32_t{P[1]} << 8 | P[0];
}

std::int32_t tEndInd::ReadLongAt(std::int64_t Pos) const {
  return static_cast<std::int32_t>(ReadCardinalAt(Pos));
}

void tEndInd::WriteLongAt(std::string& Target, std::int32_t Value, std::int64_t Pos) const {
  const auto V = static_cast<std::uint32_t>(Value);
  for (int I = 0; I < 4; ++I) {
    const std::int64_t At = Pos + I;
    if (At < 1 || At > static_cast<std::int64_t>(Target.size())) continue;
    const int Shift = FBigEndian ? 24 - 8 * I : 8 * I;
    Target[static_cast<std::size_t>(At - 1)] = static_cast<char>((V >> Shift) & 0xFF);
  }
}

std::uint8_t ReadStreamByte(TStream& Stream) {
  std::uint8_t B = 0;
  if (Stream.Read(&B, 1) != 1) throw EStreamError("Stream read error");
  return B;
}

// ---------------------------------------------------------------------------
// TimgData

TimgData::TimgData(std::int32_t AParseMode) : FParseMode(AParseMode) { Reset(); }

TimgData::~TimgData() = default;

void TimgData::Reset() {
  FSectionCount = 0;
  FExifSection = nullptr;
  FIptcSection = nullptr;
  FCommentSection = nullptr;
  FJfifSection = nullptr;
  FExifFromOtherFormat = false;
  FFileName.clear();
  FFileDate = 0;
  FFileSize = 0;
  FErrorText.clear();
  FExifInfo.reset();
  FIptcInfo.reset();
  FXmpSegments.clear();
  FBigEndian = false;
}

bool TimgData::HasMetadata() const {
  return FExifSection != nullptr || FCommentSection != nullptr || FIptcSection != nullptr;
}

bool TimgData::HasExif() const { return FExifSection != nullptr; }

bool TimgData::HasIptc() const { return FIptcSection != nullptr; }

void TimgData::ReadFileInfo(const std::string& FileName) {
  struct stat Info {};
  if (::stat(FileName.c_str(), &Info) != 0) return;
  FFileName = FileName;
  FFileDate = UnixTimeToLocalDateTime(static_cast<std::int64_t>(Info.st_mtime));
  FFileSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(Info.st_size));
}

namespace {

bool FileExists(const std::string& FileName) {
  struct stat Info {};
  return ::stat(FileName.c_str(), &Info) == 0 && !S_ISDIR(Info.st_mode);
}

// The extension with its dot, lower-cased (A to Z only); empty without one.
std::string LowerExtension(const std::string& FileName) {
  const std::size_t Dot = FileName.find_last_of("./");
  if (Dot == std::string::npos || FileName[Dot] != '.') return {};
  std::string Ext = FileName.substr(Dot);
  for (char& C : Ext)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
  return Ext;
}

}  // namespace

bool TimgData::ReadMetadataFile(const std::string& FileName) {
  Reset();
  if (!FileExists(FileName)) return false;
  ReadFileInfo(FileName);
  try {
    FErrorText = NotExifText;
    const std::string Ext = LowerExtension(FileName);
    bool Found = false;
    if (Ext == ".jpg" || Ext == ".jpeg" || Ext == ".jpe")
      Found = ReadJpegFile(FileName);
    else if (Ext == ".tif" || Ext == ".tiff" || Ext == ".nef")
      Found = ReadTiffFile(FileName);
    else
      Found = ReadOtherFormatMetadata(FileName);
    if (!Found) {
      FErrorText = NotExifText;
      return false;
    }
    FErrorText = NoErrorText;
    return true;
  } catch (...) {
    FErrorText = IllegalExifText;
    return false;
  }
}

bool TimgData::ReadOtherFormatMetadata(const std::string& FileName) {
  std::string Tiff;
  try {
    TFileStream Stream(FileName, TFileStream::Mode::Read);
    const std::string Data = XmpSegmentData(ReadXmpPacket(Stream));
    if (!Data.empty()) FXmpSegments.push_back(Data);
    Tiff = ReadOtherFormatExif(Stream);
  } catch (...) {
    // A file that cannot be opened has neither.
  }
  if (Tiff.empty()) return false;
  // Kept as a JPEG keeps it: an APP1 segment of the "Exif" header and the
  // TIFF data, read as the scanner reads one.
  tSection& Slot = FSections[1];
  Slot.Marker = 0xE1;
  Slot.Size = static_cast<std::int32_t>(2 + sizeof ExifHeader + Tiff.size());
  Slot.Data.clear();
  Slot.Data += static_cast<char>(Slot.Size >> 8 & 0xFF);
  Slot.Data += static_cast<char>(Slot.Size & 0xFF);
  Slot.Data.append(ExifHeader, sizeof ExifHeader);
  Slot.Data += Tiff;
  FSectionCount = 1;
  FExifSection = &Slot;
  FExifFromOtherFormat = true;
  CreateExifPart();
  FBuffer = Slot.Data;
  ParseExifSegment();
  return true;
}

void TimgData::CreateExifPart() {
  FExifInfo = std::make_unique<TImageInfo>(this, FParseMode);
}

bool TimgData::ReadJpegFile(const std::string& FileName) {
  FFromTiff = false;
  TFileStream Stream(FileName, TFileStream::Mode::Read);  // throws when it cannot be opened
  try {
    return ScanJpegSegments(Stream);
  } catch (...) {
    return false;
  }
}

bool TimgData::ScanJpegSegments(TStream& Stream) {
  std::uint8_t Head[2] = {0, 0};
  if (Stream.Read(Head, 2) != 2 || Head[0] != 0xFF || Head[1] != 0xD8) return false;

  FSectionCount = 0;
  std::size_t XmpBytes = 0;
  try {
    while (FSectionCount < MaxSectionCount) {
      std::uint8_t Marker = 0;
      do {
        Marker = ReadStreamByte(Stream);
      } while (Marker == 0xFF);

      const std::uint8_t High = ReadStreamByte(Stream);
      const std::uint8_t Low = ReadStreamByte(Stream);
      const std::int32_t Length = 256 * High + Low;
      // A length that does not even count itself: nothing can be read for
      // this segment, and nothing after it can be trusted.
      if (Length < 2) break;
      ++FSectionCount;
      tSection& Section = FSections[FSectionCount];
      Section.Marker = Marker;
      Section.Size = Length;
      Section.Data.resize(static_cast<std::size_t>(Length));
      Section.Data[0] = static_cast<char>(High);
      Section.Data[1] = static_cast<char>(Low);
      const std::int64_t Want = Length - 2;
      const std::int64_t Got = Want > 0 ? Stream.Read(Section.Data.data() + 2, Want) : 0;
      if (Got != Want) {
        // The file ends inside the segment: it stays counted with the bytes
        // the file has, unexamined, and the scan ends.
        Section.Data.resize(static_cast<std::size_t>(2 + std::max<std::int64_t>(Got, 0)));
        break;
      }

      if (FSectionCount == 5 && !HasMetadata()) break;

      switch (Marker) {
        case 0xD9:
        case 0xDA:
          return HasMetadata();
        case 0xE0:
          FJfifSection = &Section;
          break;
        case 0xE1:
          // An XMP segment is never taken for the Exif segment; it is kept
          // beside the slots.
          if (IsXmpSegment(Section.Data) || IsExtendedXmpSegment(Section.Data)) {
            if (FXmpSegments.size() < static_cast<std::size_t>(MaxXmpSegmentCount) &&
                XmpBytes + Section.Data.size() <= MaxXmpBytes) {
              XmpBytes += Section.Data.size();
              FXmpSegments.push_back(std::move(Section.Data));
            }
            Section.Data.clear();
            --FSectionCount;
          } else if (FSectionCount <= 5 && FExifSection == nullptr) {
            FExifSection = &Section;
            CreateExifPart();
            FBuffer = Section.Data;
            ParseExifSegment();
          } else {
            --FSectionCount;
          }
          break;
        case 0xED:
          if (FIptcSection == nullptr) {
            FIptcSection = &Section;
            if (IptcPartFactory) FIptcInfo = IptcPartFactory(*this);
          }
          break;
        case 0xFE:
          FCommentSection = &Section;
          break;
        default:
          break;
      }
    }
  } catch (const EStreamError&) {
    // The end of the file ends the scan wherever it comes.
  }
  return HasMetadata();
}

void TimgData::ParseExifSegment() {
  if (!FExifInfo) CreateExifPart();
  if (FExifSection == nullptr) return;
  const std::string& Data = FExifSection->Data;
  if (Data.size() < 7 || Data.compare(2, 5, ExifHeader, 5) != 0) {
    FErrorText = IncorrectExifHeaderText;
    return;
  }
  if (Data.size() >= 10 && Data[8] == 'I' && Data[9] == 'I') {
    FBigEndian = false;
  } else if (Data.size() >= 10 && Data[8] == 'M' && Data[9] == 'M') {
    FBigEndian = true;
  } else {
    FErrorText = InvalidAlignmentText;
    return;
  }
  FExifInfo->FBuffer = FBuffer;
  FExifInfo->FBigEndian = FBigEndian;
  // A first-directory offset that the segment cannot hold reads as 0 and
  // the walk starts at offset 8, where a well-formed segment has it.
  const std::int32_t Offset = ReadLongAt(13);
  const std::int64_t Start = Offset == 0 ? 17 : 9 + static_cast<std::int64_t>(Offset);
  if (Start >= 1 && Start <= static_cast<std::int64_t>(FBuffer.size()))
    FExifInfo->ParseDirectory(static_cast<std::int32_t>(Start), 9, FExifSection->Size - 6,
                              MainDirectoryKind);
  else
    FErrorText = IllegalDirectoryText;
  FExifInfo->AddFocalLength35();
}

bool TimgData::ReadTiffFile(const std::string& FileName) {
  TFileStream Stream(FileName, TFileStream::Mode::Read);  // throws when it cannot be opened
  FFromTiff = true;
  bool Result = false;
  try {
    Result = ReadTiffMetadata(Stream);
  } catch (...) {
    Result = false;
  }
  FFromTiff = false;
  return Result;
}

bool TimgData::ReadTiffMetadata(TStream& Stream) {
  char Order[2] = {0, 0};
  if (Stream.Read(Order, 2) != 2) return false;
  const bool Intel = Order[0] == 'I' && Order[1] == 'I';
  const bool Motorola = Order[0] == 'M' && Order[1] == 'M';
  if (!Intel && !Motorola) return false;
  std::uint8_t Rest[6];
  Stream.ReadBuffer(Rest, 6);  // the number 42 and the first directory's offset
  const std::uint32_t First =
      Motorola ? std::uint32_t{Rest[2]} << 24 | std::uint32_t{Rest[3]} << 16 |
                     std::uint32_t{Rest[4]} << 8 | Rest[5]
               : std::uint32_t{Rest[5]} << 24 | std::uint32_t{Rest[4]} << 16 |
                     std::uint32_t{Rest[3]} << 8 | Rest[2];

  // The first directory is taken where the header puts it: most writers put
  // it after the picture data. Beyond the usual read (a scanner's large
  // picture) more of the file is read, within a bound. A directory that is
  // not there, or not whole, leaves the walk at offset 8.
  const std::int64_t Left = Stream.Size() - Stream.Position();
  const bool Elsewhere = First > 8u && First < 8u + static_cast<std::uint32_t>(TiffFarReadLimit) - 1u &&
                         static_cast<std::int64_t>(First) + 2 <= 8 + Left;
  const bool Far = Elsewhere && First >= 8u + static_cast<std::uint32_t>(TiffReadLimit) - 1u;
  const std::int64_t Limit = Far ? TiffFarReadLimit : TiffReadLimit;

  tSection& Slot = FSections[1];
  const std::int64_t Want = std::clamp<std::int64_t>(Left, 0, Limit);
  Slot.Data.resize(static_cast<std::size_t>(Want));
  const std::int64_t Got = Want > 0 ? Stream.Read(Slot.Data.data(), Want) : 0;
  Slot.Data.resize(static_cast<std::size_t>(std::max<std::int64_t>(Got, 0)));

  CreateExifPart();
  FExifInfo->FBigEndian = Motorola;
  bool UseFirst = false;
  if (Elsewhere) {
    // A count that the data does not hold with its entries is no directory:
    // the usual walk then runs on the usual bytes.
    FExifInfo->FBuffer = Slot.Data;
    const std::int64_t At = static_cast<std::int64_t>(First) - 7;
    const std::int64_t N = FExifInfo->InBuffer(At, 2) ? FExifInfo->ReadWordAt(At) : 0;
    UseFirst = N > 0 && FExifInfo->InBuffer(At, 2 + 12 * N);
    if (!UseFirst && static_cast<std::int64_t>(Slot.Data.size()) > TiffReadLimit) {
      Slot.Data.resize(static_cast<std::size_t>(TiffReadLimit));
      Slot.Data.shrink_to_fit();
    }
  }
  FSectionCount = 1;
  FExifSection = &Slot;

  FExifInfo->FFromTiff = true;
  FExifInfo->FBuffer = Slot.Data;
  FBuffer = Slot.Data;
  if (UseFirst) {
    FExifInfo->FTiffFirstDirectory = First;
    FExifInfo->ParseDirectory(static_cast<std::int32_t>(First) - 7, -7, Limit, MainDirectoryKind);
  } else {
    FExifInfo->ParseDirectory(1, -7, TiffReadLimit, MainDirectoryKind);
  }
  FExifInfo->AddFocalLength35();
  // The IPTC data and image resources of the first directory are kept as a
  // JPEG keeps them, in a Photoshop segment.
  const std::string Resources =
      PhotoshopSegmentFromTiff(Slot.Data, Motorola, UseFirst ? static_cast<std::int64_t>(First) : 8);
  if (!Resources.empty()) {
    tSection& Iptc = FSections[2];
    Iptc.Marker = 0xED;
    Iptc.Data = Resources.substr(2);
    Iptc.Size = static_cast<std::int32_t>(Iptc.Data.size());
    FSectionCount = 2;
    FIptcSection = &Iptc;
    if (IptcPartFactory) FIptcInfo = IptcPartFactory(*this);
  }
  // The XMP packet of the first directory goes to JPEG outputs in a segment
  // of its own, when all of it was read.
  const TTagEntry Xmp = FExifInfo->GetTagByName("ExtensibleMetadataPlatform");
  if (Xmp.Tag == 0x02BC && IsWellFormedXml(Xmp.RawBytes)) {
    const std::string Data = XmpSegmentData(Xmp.RawBytes);
    if (!Data.empty()) FXmpSegments.push_back(Data);
  }
  return true;
}
