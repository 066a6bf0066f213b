// The EXIF and GPS tag tables, their description set-up and lookups, the
// value formatters and the byte-string helpers.
#include "exiftags_tables.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>

#include "vg_errors.h"
#include "vg_text.h"

namespace {

// Builds one table row from its parts. Defaults leave the description, code list and format empty
// and the formatter null, so a row without a description gets one during the set-up in
// InitTagTables.
TTagEntry Row(std::uint16_t Tag, const char* Name, const char* Description = "",
              const char* CodeList = "", const char* FormatStr = "",
              TTagFormatter Formatter = nullptr) {
  TTagEntry E;
  E.Tag = Tag;
  E.Name = Name;
  E.Description = Description;
  E.CodeList = CodeList;
  E.FormatStr = FormatStr;
  E.Formatter = Formatter;
  return E;
}

// Rows in ascending tag order; the last row stands for every tag the table
// lacks. Names are spelled as the files' tag lists have always spelled them.
std::array<TTagEntry, ExifTagTableSize> ExifRows = {
    Row(0x0001, "InteroperabilityIndex"),
    Row(0x0002, "InteroperabilityVersion"),
    Row(0x000B, "ACDComment"),
    Row(0x00FE, "NewSubfileType"),
    Row(0x00FF, "SubfileType"),
    Row(0x0100, "ImageWidth"),
    Row(0x0101, "ImageLength"),
    Row(0x0102, "BitsPerSample"),
    Row(0x0103, "Compression", "", "6:Jpeg,3:Uncompressed,1:TIFF"),
    Row(0x0106, "PhotometricInterpretation", "", "1:Monochrome, 2:RGB, 6:YCbCr"),
    Row(0x010A, "FillOrder"),
    Row(0x010D, "DocumentName"),
    Row(0x010E, "ImageDescription"),
    Row(0x010F, "Make"),
    Row(0x0110, "Model"),
    Row(0x0111, "StripOffsets"),
    Row(0x0112, "Orientation", "", "1:Normal,3:Rotated 180\xB0,6:CounterClockwise 90\xB0,8:Clockwise 90\xB0"),
    Row(0x0115, "SamplesPerPixel"),
    Row(0x0116, "RowsPerStrip"),
    Row(0x0117, "StripByteCounts"),
    Row(0x0118, "MinSampleValue"),
    Row(0x0119, "MaxSampleValue"),
    Row(0x011A, "XResolution", "", "", "%5.2f"),
    Row(0x011B, "YResolution", "", "", "%5.2f"),
    Row(0x011C, "PlanarConfiguration"),
    Row(0x011D, "PageName"),
    Row(0x011E, "XPosition"),
    Row(0x011F, "YPosition"),
    Row(0x0120, "FreeOffsets"),
    Row(0x0121, "FreeByteCounts"),
    Row(0x0122, "GrayReponseUnit"),
    Row(0x0123, "GrayReponseCurve"),
    Row(0x0124, "T4Options"),
    Row(0x0125, "T6Options"),
    Row(0x0128, "ResolutionUnit", "", "1:None Specified,2:Inch,3:Centimeter"),
    Row(0x0129, "PageNumber"),
    Row(0x012D, "TransferFunction"),
    Row(0x0131, "Software"),
    Row(0x0132, "DateTime"),
    Row(0x013B, "Artist"),
    Row(0x013C, "HostComputer"),
    Row(0x013D, "Predictor"),
    Row(0x013E, "WhitePoint"),
    Row(0x013F, "PrimaryChromaticities"),
    Row(0x0140, "ColorMap"),
    Row(0x0141, "HalfToneHints"),
    Row(0x0142, "TileWidth"),
    Row(0x0143, "TileLength"),
    Row(0x0144, "TileOffsets"),
    Row(0x0145, "TileByteCounts"),
    Row(0x014A, "SubIFDs"),
    Row(0x014C, "InkSet"),
    Row(0x014D, "InkNames"),
    Row(0x014E, "NumberOfInks"),
    Row(0x0150, "DotRange"),
    Row(0x0151, "TargetPrinter"),
    Row(0x0152, "ExtraSample"),
    Row(0x0153, "SampleFormat"),
    Row(0x0154, "SMinSampleValue"),
    Row(0x0155, "SMaxSampleValue"),
    Row(0x0156, "TransferRange"),
    Row(0x0157, "ClipPath"),
    Row(0x0158, "XClipPathUnits"),
    Row(0x0159, "YClipPathUnits"),
    Row(0x015A, "Indexed"),
    Row(0x015B, "JPEGTables"),
    Row(0x015F, "OPIProxy"),
    Row(0x0200, "JPEGProc"),
    Row(0x0201, "JPEGInterchangeFormat"),
    Row(0x0202, "JPEGInterchangeFormatLength"),
    Row(0x0203, "JPEGRestartInterval"),
    Row(0x0205, "JPEGLosslessPredictors"),
    Row(0x0206, "JPEGPointTransforms"),
    Row(0x0207, "JPEGQTables"),
    Row(0x0208, "JPEGDCTables"),
    Row(0x0209, "JPEGACTables"),
    Row(0x0211, "YCbCrCoefficients"),
    Row(0x0212, "YCbCrSubSampling"),
    Row(0x0213, "YCbCrPositioning", "", "1:Centered,2:Co-sited"),
    Row(0x0214, "ReferenceBlackWhite"),
    Row(0x02BC, "ExtensibleMetadataPlatform"),
    Row(0x0301, "Gamma"),
    Row(0x0302, "ICCProfileDescriptor"),
    Row(0x0303, "SRGBRenderingIntent"),
    Row(0x0304, "ImageTitle"),
    Row(0x1000, "RelatedImageFileFormat"),
    Row(0x1001, "RelatedImageWidth"),
    Row(0x1002, "RelatedImageHeight"),
    Row(0x5001, "ResolutionXUnit"),
    Row(0x5002, "ResolutionYUnit"),
    Row(0x5003, "ResolutionXLengthUnit"),
    Row(0x5004, "ResolutionYLengthUnit"),
    Row(0x5005, "PrintFlags"),
    Row(0x5006, "PrintFlagsVersion"),
    Row(0x5007, "PrintFlagsCrop"),
    Row(0x5008, "PrintFlagsBleedWidth"),
    Row(0x5009, "PrintFlagsBleedWidthScale"),
    Row(0x500A, "HalftoneLPI"),
    Row(0x500B, "HalftoneLPIUnit"),
    Row(0x500C, "HalftoneDegree"),
    Row(0x500D, "HalftoneShape"),
    Row(0x500E, "HalftoneMisc"),
    Row(0x500F, "HalftoneScreen"),
    Row(0x5010, "JPEGQuality"),
    Row(0x5011, "GridSize"),
    Row(0x5012, "ThumbnailFormat"),
    Row(0x5013, "ThumbnailWidth"),
    Row(0x5014, "ThumbnailHeight"),
    Row(0x5015, "ThumbnailColorDepth"),
    Row(0x5016, "ThumbnailPlanes"),
    Row(0x5017, "ThumbnailRawBytes"),
    Row(0x5018, "ThumbnailSize"),
    Row(0x5019, "ThumbnailCompressedSize"),
    Row(0x501A, "ColorTransferFunction"),
    Row(0x501B, "ThumbnailData"),
    Row(0x5020, "ThumbnailImageWidth"),
    Row(0x5021, "ThumbnailImageHeight"),
    Row(0x5022, "ThumbnailBitsPerSample"),
    Row(0x5023, "ThumbnailCompression"),
    Row(0x5024, "ThumbnailPhotometricInterp"),
    Row(0x5025, "ThumbnailImageDescription"),
    Row(0x5026, "ThumbnailEquipMake"),
    Row(0x5027, "ThumbnailEquipModel"),
    Row(0x5028, "ThumbnailStripOffsets"),
    Row(0x5029, "ThumbnailOrientation"),
    Row(0x502A, "ThumbnailSamplesPerPixel"),
    Row(0x502B, "ThumbnailRowsPerStrip"),
    Row(0x502C, "ThumbnailStripBytesCount"),
    Row(0x502D, "ThumbnailResolutionX"),
    Row(0x502E, "ThumbnailResolutionY"),
    Row(0x502F, "ThumbnailPlanarConfig"),
    Row(0x5030, "ThumbnailResolutionUnit"),
    Row(0x5031, "ThumbnailTransferFunction"),
    Row(0x5032, "ThumbnailSoftwareUsed"),
    Row(0x5033, "ThumbnailDateTime"),
    Row(0x5034, "ThumbnailArtist"),
    Row(0x5035, "ThumbnailWhitePoint"),
    Row(0x5036, "ThumbnailPrimaryChromaticities"),
    Row(0x5037, "ThumbnailYCbCrCoefficients"),
    Row(0x5038, "ThumbnailYCbCrSubsampling"),
    Row(0x5039, "ThumbnailYCbCrPositioning"),
    Row(0x503A, "ThumbnailRefBlackWhite"),
    Row(0x503B, "ThumbnailCopyRight"),
    Row(0x5090, "LuminanceTable"),
    Row(0x5091, "ChrominanceTable"),
    Row(0x5100, "FrameDelay"),
    Row(0x5101, "LoopCount"),
    Row(0x5110, "PixelUnit"),
    Row(0x5111, "PixelPerUnitX"),
    Row(0x5112, "PixelPerUnitY"),
    Row(0x5113, "PaletteHistogram"),
    Row(0x800D, "ImageID"),
    Row(0x80E3, "Matteing"),
    Row(0x80E4, "DataType"),
    Row(0x80E5, "ImageDepth"),
    Row(0x80E6, "TileDepth"),
    Row(0x828D, "CFARepeatPatternDim"),
    Row(0x828E, "CFAPattern"),
    Row(0x828F, "BatteryLevel"),
    Row(0x8298, "Copyright"),
    Row(0x829A, "ExposureTime", "", "", "%s sec"),
    Row(0x829D, "FNumber", "", "", "F%0.1f"),
    Row(0x83BB, "IPTC/NAA", "IPTC/NAA"),
    Row(0x84E3, "IT8RasterPadding"),
    Row(0x84E5, "IT8ColorTable"),
    Row(0x8649, "ImageResourceInformation"),
    Row(0x8769, "ExifOffset"),
    Row(0x8773, "InterColorProfile"),
    Row(0x8822, "ExposureProgram", "", "0:Unidentified,1:Manual,2:Normal,3:Aperture priority,4:Shutter priority,5:Creative(slow),6:Action(high-speed),7:Portrait mode,8:Landscape mode"),
    Row(0x8824, "SpectralSensitivity"),
    Row(0x8825, "GPSInfo"),
    Row(0x8827, "ISOSpeedRatings"),
    Row(0x8828, "OECF"),
    Row(0x8829, "Interlace"),
    Row(0x882A, "TimeZoneOffset"),
    Row(0x882B, "SelfTimerMode"),
    Row(0x9000, "ExifVersion"),
    Row(0x9003, "DateTimeOriginal"),
    Row(0x9004, "DateTimeDigitized"),
    Row(0x9101, "ComponentsConfiguration", "", "", "", FormatComponentsConfig),
    Row(0x9102, "CompressedBitsPerPixel"),
    Row(0x9201, "ShutterSpeedValue", "", "", "", FormatShutterSpeed),
    Row(0x9202, "ApertureValue", "", "", "F%0.1f"),
    Row(0x9203, "BrightnessValue"),
    Row(0x9204, "ExposureBiasValue"),
    Row(0x9205, "MaxApertureValue", "", "", "F%0.1f"),
    Row(0x9206, "SubjectDistance"),
    Row(0x9207, "MeteringMode", "", "0:Unknown,1:Average,2:Center,3:Spot,4:MultiSpot,5:MultiSegment,6:Partial"),
    Row(0x9208, "LightSource", "", "0:Unidentified,1:Daylight,2:Fluorescent,3:Tungsten,10:Flash,17:Std A,18:Std B,19:Std C"),
    Row(0x9209, "Flash", "", "", "", FormatFlash),
    Row(0x920A, "FocalLength", "", "", "%5.2f mm"),
    Row(0x920B, "FlashEnergy"),
    Row(0x920C, "SpatialFrequencyResponse"),
    Row(0x920D, "Noise"),
    Row(0x920E, "FocalPlaneXResolution"),
    Row(0x920F, "FocalPlaneYResolution"),
    Row(0x9210, "FocalPlaneResolutionUnit", "", "1:None Specified,2:Inch,3:Centimeter"),
    Row(0x9211, "ImageNumber"),
    Row(0x9212, "SecurityClassification"),
    Row(0x9213, "ImageHistory"),
    Row(0x9214, "SubjectLocation"),
    Row(0x9215, "ExposureIndex"),
    Row(0x9216, "TIFF/EPStandardID"),
    Row(0x9217, "SensingMethod"),
    Row(0x923F, "StoNits"),
    Row(0x927C, "MakerNote"),
    Row(0x9286, "UserComment", "", "", "", FormatUserComment),
    Row(0x9290, "SubSecTime"),
    Row(0x9291, "SubSecTimeOriginal"),
    Row(0x9292, "SubSecTimeDigitized"),
    Row(0x953C, "ImageSourceData"),
    Row(0x9C9B, "Title", "", "", "", FormatXpText),
    Row(0x9C9C, "Comments", "", "", "", FormatXpText),
    Row(0x9C9D, "Author", "", "", "", FormatXpText),
    Row(0x9C9E, "Keywords", "", "", "", FormatXpText),
    Row(0x9C9F, "Subject", "", "", "", FormatXpText),
    Row(0xA000, "FlashPixVersion"),
    Row(0xA001, "ColorSpace", "", "0:sBW,1:sRGB"),
    Row(0xA002, "ExifImageWidth"),
    Row(0xA003, "ExifImageLength"),
    Row(0xA004, "RelatedSoundFile"),
    Row(0xA005, "InteroperabilityOffset"),
    Row(0xA20B, "FlashEnergy"),
    Row(0xA20C, "SpatialFrequencyResponse"),
    Row(0xA20E, "FocalPlaneXResolution"),
    Row(0xA20F, "FocalPlaneYResolution"),
    Row(0xA210, "FocalPlaneResolutionUnit", "", "1:None Specified,2:Inch,3:Centimeter"),
    Row(0xA211, "ImageNumber"),
    Row(0xA212, "SecurityClassification"),
    Row(0xA213, "ImageHistory"),
    Row(0xA214, "SubjectLocation"),
    Row(0xA215, "ExposureIndex"),
    Row(0xA216, "TIFF/EPStandardID", "TIFF/EPStandardID"),
    Row(0xA217, "SensingMethod", "", "0:Unknown,1:MonochromeArea,2:OneChipColorArea,3:TwoChipColorArea,4:ThreeChipColorArea,5:ColorSequentialArea,6:MonochromeLinear,7:TriLinear,8:ColorSequentialLinear"),
    Row(0xA300, "FileSource", "", "1:Unknown,3:Digital Still Camera"),
    Row(0xA301, "SceneType", "", "0:Unknown,1:Directly Photographed"),
    Row(0xA302, "CFAPattern"),
    Row(0xA401, "CustomRendered", "", "0:Normal process,1:Custom process"),
    Row(0xA402, "ExposureMode", "", "0:Auto,1:Manual,2:Auto bracket"),
    Row(0xA403, "WhiteBalance", "", "0:Auto,1:Manual"),
    Row(0xA404, "DigitalZoomRatio"),
    Row(0xA405, "FocalLengthin35mmFilm", "Focal Length in 35mm Film", "", "%5.2f mm"),
    Row(0xA406, "SceneCaptureType", "", "0:Standard,1:Landscape,2:Portrait,3:Night scene"),
    Row(0xA407, "GainControl", "", "0:None,1:Low gain up,2:High gain up,3:Low gain down,4:High gain down"),
    Row(0xA408, "Contrast", "", "0:Normal,1:Soft,2:Hard"),
    Row(0xA409, "Saturation", "", "0:Normal,1:Low,2:High"),
    Row(0xA40A, "Sharpness", "", "0:Normal,1:Soft,2:Hard"),
    Row(0xA40B, "DeviceSettingDescription"),
    Row(0xA40C, "SubjectDistanceRange", "", "0:Unknown,1:Macro,2:Close view,3:Distant view"),
    Row(0xA420, "ImageUniqueID", "", "0:Close view,1:Distant view"),
    Row(0x0000, "Unknown"),
};

// The GPS rows run through tags 0x0000 .. 0x001E with no gaps, so each row's index equals its tag.
// There is no catch-all row here: FetchTagDefinition falls back to the EXIF table's last row for a
// GPS tag it cannot find.
std::array<TTagEntry, GpsTagTableSize> GpsRows = {
    Row(0x0000, "GPSVersionID"),
    Row(0x0001, "GPSLatitudeRef"),
    Row(0x0002, "GPSLatitude", "", "", "", FormatGpsCoordinate),
    Row(0x0003, "GPSLongitudeRef"),
    Row(0x0004, "GPSLongitude", "", "", "", FormatGpsCoordinate),
    Row(0x0005, "GPSAltitudeRef", "", "0:Sealevel"),
    Row(0x0006, "GPSAltitude"),
    Row(0x0007, "GPSTimeStamp", "", "", "", FormatGpsTimeStamp),
    Row(0x0008, "GPSSatellites"),
    Row(0x0009, "GPSStatus"),
    Row(0x000A, "GPSMeasureMode"),
    Row(0x000B, "GPSDOP"),
    Row(0x000C, "GPSSpeedRef"),
    Row(0x000D, "GPSSpeed"),
    Row(0x000E, "GPSTrackRef"),
    Row(0x000F, "GPSTrack"),
    Row(0x0010, "GPSImageDirectionRef"),
    Row(0x0011, "GPSImageDirection"),
    Row(0x0012, "GPSMapDatum"),
    Row(0x0013, "GPSDestLatitudeRef"),
    Row(0x0014, "GPSDestLatitude", "", "", "", FormatGpsCoordinate),
    Row(0x0015, "GPSDestLongitudeRef"),
    Row(0x0016, "GPSDestLongitude", "", "", "", FormatGpsCoordinate),
    Row(0x0017, "GPSDestBearingkRef"),
    Row(0x0018, "GPSDestBearing"),
    Row(0x0019, "GPSDestDistanceRef"),
    Row(0x001A, "GPSDestDistance"),
    Row(0x001B, "GPSProcessingMode"),
    Row(0x001C, "GPSAreaInformation"),
    Row(0x001D, "GPSDateStamp"),
    Row(0x001E, "GPSDifferential"),
};

// These guard the one-time description set-up. The tables are filled in place, and TablesReady is
// published only after both tables are done.
std::once_flag TablesOnce;
std::atomic<bool> TablesReady{false};

// The values of one tag are joined with ", "; items are split at "," and
// trimmed, so both forms read alike.
const std::string ItemSep = ",";

// Only ASCII A to Z count; bytes of 0x80 and above are never capitals.
bool IsCapital(char C) { return C >= 'A' && C <= 'Z'; }


// Blanks and control characters off both ends.
std::string TrimText(const std::string& S) {
  // Every byte of 0x20 or below is cut, which covers blanks, tabs, CR/LF and NUL. Bytes of 0x80
  // and above are kept.
  std::size_t B = 0, E = S.size();
  while (B < E && static_cast<unsigned char>(S[B]) <= 0x20) ++B;
  while (E > B && static_cast<unsigned char>(S[E - 1]) <= 0x20) --E;
  return S.substr(B, E - B);
}

// A whole text as a signed decimal integer.
bool ParseInteger(const std::string& S, long long& Out) {
  // An empty text is not a number. Without this check, First would be dereferenced on an empty
  // string.
  if (S.empty()) return false;
  const char* First = S.data();
  const char* Last = S.data() + S.size();
  // std::from_chars rejects a leading '+', so it is skipped here by hand. "+-5" stays invalid
  // rather than becoming -5.
  if (*First == '+') {
    ++First;
    if (First == Last || *First == '-') return false;
  }
  // The whole text must be consumed ("12a" fails). A value beyond long long gives
  // result_out_of_range and so fails too.
  auto [Ptr, Ec] = std::from_chars(First, Last, Out);
  return Ec == std::errc() && Ptr == Last;
}

// A Pascal-style integer conversion: the trimmed text must be one integer
// in the 32-bit range, else EConvertError.
std::int32_t TextToInt32(const std::string& Text) {
  // The text is trimmed before parsing, but the error message quotes it untrimmed. For example, "
  // 42 " gives 42, and "4.2" throws.
  long long V = 0;
  if (!ParseInteger(TrimText(Text), V) || V < INT32_MIN || V > INT32_MAX)
    throw EConvertError("'" + Text + "' is not a valid integer value");
  return static_cast<std::int32_t>(V);
}

// Item I (from 1) of a value list, limited to 64 characters, as a number.
double RationalItem(const std::string& Value, std::int32_t I) {
  // Items are not trimmed here; RationalTextToFloat trims them itself. For example, item 2 of
  // "51/1, 30/1, 15/1" is " 30/1", which gives 30.
  return RationalTextToFloat(NthToken(Value, ItemSep, I).substr(0, 64));
}

}  // namespace

// Read-only views of the arrays. Only InitTagTables writes to them, through ExifRows and GpsRows.
const std::array<TTagEntry, ExifTagTableSize>& ExifTagTable = ExifRows;
const std::array<TTagEntry, GpsTagTableSize>& GpsTagTable = GpsRows;

// --- description set-up -------------------------------------------------------

std::string SplitTagName(const std::string& Name) {
  std::string Result;
  Result.reserve(Name.size() + 8);
  // Inserts a blank before a capital that follows a non-capital. A run of capitals stays whole,
  // and a capital at index 1 is never split off. For example, "ExposureTime" gives "Exposure
  // Time", "ISOSpeedRatings" gives "ISOSpeed Ratings", and "FNumber" stays "FNumber".
  for (std::size_t I = 0; I < Name.size(); ++I) {
    const char C = Name[I];
    // The first character counts as a capital whatever it is.
    if (I > 0 && IsCapital(C) && !(I == 1 || IsCapital(Name[I - 1]))) Result += ' ';
    Result += C;
  }
  return Result;
}

// Only empty descriptions are filled, so an explicit one such as "Focal Length in 35mm Film" is
// kept.
void FillTagDescriptions(std::span<TTagEntry> Table) {
  for (TTagEntry& E : Table)
    if (E.Description.empty()) E.Description = SplitTagName(E.Name);
}

// The alternative to FillTagDescriptions: each empty description becomes the tag name unchanged.
void CopyNamesToDescriptions(std::span<TTagEntry> Table) {
  for (TTagEntry& E : Table)
    if (E.Description.empty()) E.Description = E.Name;
}

// Only the first call has any effect, so its Split decides the style for the life of the process;
// later calls with the other flag change nothing. The release store pairs with the acquire load in
// TagTablesReady, so a thread that sees true also sees the filled descriptions.
void InitTagTables(bool Split) {
  std::call_once(TablesOnce, [Split] {
    if (Split) {
      FillTagDescriptions(ExifRows);
      FillTagDescriptions(GpsRows);
    } else {
      CopyNamesToDescriptions(ExifRows);
      CopyNamesToDescriptions(GpsRows);
    }
    TablesReady.store(true, std::memory_order_release);
  });
}

// False until InitTagTables has finished on some thread.
bool TagTablesReady() { return TablesReady.load(std::memory_order_acquire); }

// --- lookups ------------------------------------------------------------------

TTagEntry FetchTagDefinition(std::int32_t Tag, std::int32_t Kind) {
  // A kind other than the main or GPS one leaves Rows empty, and the catch-all row is returned.
  // The main directory searches every row before ExifUnknownRow, so that row is only ever the
  // fallback.
  std::span<const TTagEntry> Rows;
  if (Kind == MainDirectoryKind)
    Rows = std::span<const TTagEntry>(ExifTagTable).first(ExifUnknownRow);
  else if (Kind == GpsDirectoryKind)
    Rows = GpsTagTable;
  const TTagEntry* Found = &ExifTagTable[ExifUnknownRow];
  for (const TTagEntry& E : Rows)
    if (E.Tag == Tag) Found = &E;  // the last match wins
  return *Found;
}

// Linear search that returns the first row whose name matches under SameText.
std::int32_t FindTableRowByName(const std::string& Name, std::span<const TTagEntry> Table) {
  for (std::size_t I = 0; I < Table.size(); ++I)
    if (SameText(Table[I].Name, Name)) return static_cast<std::int32_t>(I);
  return -1;
}

std::int32_t FindExifTableRow(const std::string& Name) {
  // The catch-all row is excluded, so asking for its name returns -1 rather than its index.
  return FindTableRowByName(Name, std::span<const TTagEntry>(ExifTagTable).first(ExifUnknownRow));
}

// First row with this tag, or -1. Unlike FetchTagDefinition, a later row with the same tag is
// never returned.
std::int32_t FindTagIndex(std::int32_t Tag, std::span<const TTagEntry> Table) {
  for (std::size_t I = 0; I < Table.size(); ++I)
    if (Table[I].Tag == Tag) return static_cast<std::int32_t>(I);
  return -1;
}

std::string CodeListOfTag(std::int32_t Tag, std::span<const TTagEntry> Table) {
  // The last matching row's code list; empty when the tag is absent or its row has no list.
  std::string Result;
  for (const TTagEntry& E : Table)
    if (E.Tag == Tag) Result = E.CodeList;
  return Result;
}

// --- numbers and small helpers -----------------------------------------------

double RationalTextToFloat(const std::string& Text) {
  // Accepts "N/D" or "W N/D" (a whole part, a blank, then a fraction), giving (W*D+N)/D. For
  // example, "1 1/2" gives (1*2+1)/2 = 1.5 and "3/10" gives 0.3. A text without a slash, or with a
  // part that is not an integer, gives 0, so a plain "5" reads as 0.
  const std::string T = TrimText(Text);
  long long W = 0;
  std::string Fraction = T;
  const std::size_t Blank = T.find(' ');
  if (Blank != std::string::npos) {
    if (!ParseInteger(T.substr(0, Blank), W)) return 0;
    Fraction = TrimText(T.substr(Blank + 1));
  }
  const std::size_t Slash = Fraction.find('/');
  if (Slash == std::string::npos) return 0;
  long long N = 0, D = 0;
  if (!ParseInteger(Fraction.substr(0, Slash), N) || !ParseInteger(Fraction.substr(Slash + 1), D))
    return 0;
  // The arithmetic is done in long double, so W*D cannot overflow the 64-bit integers it came
  // from.
  const long double LD = static_cast<long double>(D);
  return static_cast<double>((static_cast<long double>(W) * LD + static_cast<long double>(N)) / LD);
}

std::string IfThenText(bool Condition, const std::string& WhenTrue, const std::string& WhenFalse) {
  // Both texts are built before the choice is made, since they are ordinary arguments.
  return Condition ? WhenTrue : WhenFalse;
}

std::string TextBefore(const std::string& S, const std::string& Sep) {
  // An empty separator never splits, so the whole text is returned.
  if (Sep.empty()) return S;
  const std::size_t P = S.find(Sep);
  return P == std::string::npos ? S : S.substr(0, P);
}

std::string TextAfter(const std::string& S, const std::string& Sep) {
  // When Sep is not found, the result is empty rather than the whole text. This is what makes
  // NthToken return "" past the last item.
  if (Sep.empty()) return S;
  const std::size_t P = S.find(Sep);
  return P == std::string::npos ? std::string() : S.substr(P + Sep.size());
}

std::string NthToken(const std::string& S, const std::string& Sep, std::int32_t N) {
  // Drops N-1 leading items, then cuts at the next separator. For example, with "," and "a,b,c",
  // N=2 gives "b" and N=5 gives "". N of 1 or less gives the first item.
  std::string Rest = S;
  for (std::int32_t I = 1; I < N; ++I) Rest = TextAfter(Rest, Sep);
  return TextBefore(Rest, Sep);
}

std::int32_t CountSeparators(const std::string& S, const std::string& Sep) {
  if (Sep.empty()) return 0;
  std::int32_t Count = 0;
  // Counts matches that do not overlap, resuming after each one. For example, "1,2,3" has 2
  // separators.
  for (std::size_t P = S.find(Sep); P != std::string::npos; P = S.find(Sep, P + Sep.size()))
    ++Count;
  return Count;
}

// Formats with a '.' as decimal separator and pads on the left with blanks up to Width; a longer
// text is never cut. For example, (0.00390625, 4, 4) gives "0.0039", and (5, 4, 0) gives "   5".
std::string FormatFixed(long double Value, int Width, int Precision) {
  std::string Text;
  if (std::isnan(Value)) {
    Text = "NAN";
  } else if (std::isinf(Value)) {
    Text = Value < 0 ? "-INF" : "INF";
  } else {
    char Buf[128];
    // Wide enough for every finite long double in fixed notation would be
    // thousands of digits; fall back to scientific for the absurd ones.
    auto R = std::to_chars(Buf, Buf + sizeof Buf, Value, std::chars_format::fixed, Precision);
    // std::to_chars reports value_too_large when the fixed form does not fit in Buf. Only then is
    // the scientific form tried with the same precision.
    if (R.ec != std::errc())
      R = std::to_chars(Buf, Buf + sizeof Buf, Value, std::chars_format::scientific, Precision);
    Text.assign(Buf, R.ptr);
  }
  if (Width > 0 && static_cast<int>(Text.size()) < Width)
    Text.insert(0, static_cast<std::size_t>(Width) - Text.size(), ' ');
  return Text;
}

// --- value formatters ---------------------------------------------------------

std::string FormatComponentsConfig(const std::string& Value) {
  // Index 0 is an empty name, so a component byte of 0 or above 6 adds nothing.
  static const char* const Parts[] = {"", "Y", "Cb", "Cr", "R", "G", "B"};
  std::string Result;
  // The value text begins with a double quote; the component bytes follow.
  for (std::size_t I = 1; I <= 4 && I < Value.size(); ++I) {
    // Only value bytes 1 .. 4 are read, skipping the opening quote. For example, component bytes
    // 1, 2, 3, 0 give "YCbCr".
    const unsigned char B = static_cast<unsigned char>(Value[I]);
    if (B >= 1 && B <= 6) Result += Parts[B];
  }
  return Result;
}

std::string FormatShutterSpeed(const std::string& Value) {
  const long double V = RationalTextToFloat(Value);
  // The value is an APEX power of two: the time is 1/2^V seconds. For example, V=8 gives
  // T=0.00390625, so the result is "0.0039 sec (1/256)". An unreadable value gives V=0, so T=1 and
  // the result is "1.0000 sec".
  const long double T = 1.0L / std::exp(V * std::log(2.0L));
  std::string Result = FormatFixed(T, 4, 4) + " sec";
  // The "(1/n)" form is added only for half a second or less. The range test keeps the cast to
  // long long within 32-bit values and skips an infinite reciprocal.
  if (T <= 0.5L) {
    const long double Reciprocal = std::nearbyint(1.0L / T);
    if (std::isfinite(Reciprocal) && std::fabs(Reciprocal) < 2147483648.0L)
      Result += " (1/" + std::to_string(static_cast<long long>(Reciprocal)) + ")";
  }
  return Result;
}

std::string FormatFlash(const std::string& Value) {
  // A value that is not a 32-bit integer throws EConvertError from here; nothing in this function
  // catches it.
  const std::int32_t F = TextToInt32(Value);
  // Bit 0 gives on or off, bits 1-2 the strobe return, bits 3-4 the mode, and bits 5 and 6 single
  // facts. For example, 25 (0x19) gives "On, auto mode".
  std::string Result = (F & 1) ? "On" : "Off";
  switch (F & 6) {
    case 2: Result += ", UNKNOWN"; break;
    case 4: Result += ", no strobe return"; break;
    case 6: Result += ", strobe return"; break;
    default: break;
  }
  switch (F & 0x18) {
    case 0x08: Result += ", forced"; break;
    case 0x10: Result += ", surpressed"; break;
    case 0x18: Result += ", auto mode"; break;
    default: break;
  }
  if (F & 0x20) Result += ", no flash function";
  if (F & 0x40) Result += ", red-eye reduction";
  return Result;
}

std::string FormatUserComment(const std::string& Value) {
  // Drops the fixed 8-byte character-code field that comes before the comment text. A value of 8
  // bytes or fewer gives "".
  return Value.size() > 8 ? Value.substr(8) : std::string();
}

std::string FormatXpText(const std::string& Value) {
  // The value is a list of numbers; every odd item (1, 3, 5, ...) up to the separator count is
  // read, and only its low byte is kept. For example, "72,0,105,0" has 3 separators, so items 1
  // and 3 give "Hi". Zero bytes are dropped, and a non-integer item throws EConvertError.
  const std::int32_t Count = CountSeparators(Value, ItemSep);
  std::string Result;
  for (std::int32_t I = 1; I <= Count; I += 2) {
    const std::int32_t Unit = TextToInt32(NthToken(Value, ItemSep, I));
    const char Low = static_cast<char>(Unit & 0xFF);
    if (Low != 0) Result += Low;
  }
  return Result;
}

std::string FormatGpsCoordinate(const std::string& Value) {
  // Items 1 .. 3 are degrees, minutes and seconds as rationals; a missing item reads as 0.
  const double D = RationalItem(Value, 1);
  double M = RationalItem(Value, 2);
  double S = RationalItem(Value, 3);
  // For example, minutes of 30.5 with seconds 0 give S = 0.5*100*0.6 = 30 and M = 30. Seconds that
  // are present leave the minutes, fraction and all, to be rounded by FormatFixed.
  if (S == 0) {
    // Minutes with a fraction and no seconds: the fraction becomes seconds.
    const long double Whole = std::trunc(static_cast<long double>(M));
    S = static_cast<double>((static_cast<long double>(M) - Whole) * 100.0L * 0.6L);
    M = static_cast<double>(Whole);
  }
  // Precision 0 rounds each part. For example, "51/1, 30/1, 15/1" gives "51 Degrees 30 Minutes 15
  // Seconds".
  return FormatFixed(D, 0, 0) + " Degrees " + FormatFixed(M, 0, 0) + " Minutes " +
         FormatFixed(S, 0, 0) + " Seconds";
}

std::string FormatGpsTimeStamp(const std::string& Value) {
  // Hours, minutes and seconds are each rounded and not zero-padded. For example, "14/1, 5/1, 9/1"
  // gives "14:5:9".
  return FormatFixed(RationalItem(Value, 1), 0, 0) + ":" + FormatFixed(RationalItem(Value, 2), 0, 0) +
         ":" + FormatFixed(RationalItem(Value, 3), 0, 0);
}
