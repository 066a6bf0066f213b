// The maker-note tag tables and their value callbacks.
#include "makertables.h"

#include <array>
#include <charconv>

#include "bytes.h"
#include "exiftags.h"

namespace {

// Description equals Name unless given.
TTagEntry M(std::uint16_t Tag, const char* Name, const char* Description = nullptr,
            const char* CodeList = "", TTagFormatter Formatter = nullptr,
            TSubTagExpander Expander = nullptr) {
  // Sets only the six fields the tables need; the walk copies the row and fills Value, RawBytes,
  // ValueType, Group, ValuePos and ByteSize on that copy. A null Description falls back to Name,
  // so M(0x0004, "Quality") is described as "Quality".
  TTagEntry E;
  E.Tag = Tag;
  E.Name = Name;
  E.Description = Description ? Description : Name;
  E.CodeList = CodeList;
  E.Formatter = Formatter;
  E.Expander = Expander;
  return E;
}

// A row with a code list, a Description equal to its Name and neither callback; the walk passes
// the list on through CodeListOfTag only when DecodeValues is set.
TTagEntry C(std::uint16_t Tag, const char* Name, const char* CodeList) {
  return M(Tag, Name, nullptr, CodeList);
}

// Used for newer Nikon notes (directory at byte 18, offsets counted from 9) and for older notes
// that do not start with "Nikon". The rows for 0x0084 and 0x008D carry formatters, which run on
// the stored text only when DecodeValues is set and the row has no expander.
const std::array<TTagEntry, 28> NikonRows = {
    M(0x0001, "FamilyID", "Family ID"),
    M(0x0002, "ISOSpeed", "ISO Speed"),
    M(0x0003, "ColorMode", "Color Mode"),
    M(0x0004, "Quality"),
    M(0x0005, "WhiteBalance", "White Balance"),
    M(0x0006, "ImageSharpening", "Image Sharpening"),
    M(0x0007, "FocusMode", "Focus Mode"),
    M(0x0008, "FlashSetting", "Flash Setting"),
    M(0x0009, "AutoFlashMode", "Auto Flash Mode"),
    M(0x000A, "Skip"),
    M(0x000B, "WhiteBiasValue", "White Bias Value"),
    M(0x000F, "DigitalZoom", "Digital Zoom"),
    M(0x0010, "Skip"),
    M(0x0011, "Skip"),
    M(0x0080, "ImageAdjustment", "Image Adjustment"),
    M(0x0081, "ImageAdjustment", "Image Adjustment"),
    M(0x0082, "Adapter"),
    M(0x0084, "LensInformation", "Lens information", "", FormatNikonLens),
    M(0x0085, "ManualFocusDistance", "Manual Focus Distance"),
    M(0x0086, "DigitalZoom", "Digital Zoom"),
    M(0x0088, "FocusArea", "Focus Area"),
    M(0x0089, "Mode"),
    M(0x008D, "ColorMode", "Color Mode", "", FormatNikonColorMode),
    M(0x008F, "SceneMode", "Scene Mode"),
    M(0x0092, "HueAdjustment", "Hue Adjustment"),
    M(0x0094, "Saturation"),
    M(0x0095, "NoiseReduction", "Noise Reduction"),
    M(0x0F00, "Skip"),
};

// Used for a Nikon note that is not newer and starts with "Nikon": its directory begins at byte 8
// and its offsets count from the maker note's own position. Rows made with C carry comma-separated
// number:text code lists.
const std::array<TTagEntry, 11> NikonEarlyRows = {
    M(0x0002, "FamilyID"),
    C(0x0003, "Quality",
      "1:Vga Basic,2:Vga Normal,3:Vga Fine,4:SXGA Basic,5:SXGA Normal,6:SXGA Fine10:2 Mpixel "
      "Basic,11:2 Mpixel Normal,12:2 Mpixel Fine"),
    C(0x0004, "ColorMode", "1:Color,2:Monochrome"),
    C(0x0005, "ImageAdjustment", "0:Normal,1:Bright+,2:Bright-,3:Contrast+,4:Contrast-"),
    C(0x0006, "ISOSpeed", "0:ISO80,2:ISO160,4:ISO320,5:ISO100"),
    C(0x0007, "WhiteBalance",
      "0:Auto,1:Preset,2:Daylight,3:Incandescense,4:Fluorescence,5:Cloudy,6:SpeedLight"),
    M(0x0008, "Focus"),
    M(0x0009, "Skip"),
    M(0x000A, "DigitalZoom"),
    C(0x000B, "Converter", "0:Not used,1:Used"),
    M(0x0F00, "Skip"),
};

// Olympus notes: directory at byte 8, offsets counted from the note's position. Tag 0x0F00 is
// named Skip here, so its value is still read and counted against the walk's value budget, but it
// is never stored.
const std::array<TTagEntry, 33> OlympusRows = {
    M(0x0200, "SpecialMode"),
    C(0x0201, "JpegQual", "1:SQ,2:HQ,3:SHQ,4:Raw"),
    C(0x0202, "Macro", "0=Normal,1:Macro;"),
    M(0x0203, "Skip"),
    M(0x0204, "DigiZoom", "Digital Zoom Ratio"),
    M(0x0205, "Skip"),
    M(0x0206, "Skip"),
    M(0x0207, "Firmware"),
    M(0x0208, "PictInfo", "Picture Info"),
    M(0x0209, "CameraID", "Camera ID"),
    M(0x0F00, "Skip"),
    M(0x1004, "FlashMode", "Flash Mode"),
    M(0x1006, "Bracket"),
    M(0x100B, "FocusMode", "Focus Mode"),
    M(0x100C, "FocusDistance", "Focus Distance"),
    M(0x100D, "Zoom"),
    M(0x100E, "MacroFocus", "Macro Focus"),
    M(0x100F, "Sharpness"),
    M(0x1011, "ColorMatrix", "Color Matrix"),
    M(0x1012, "BlackLevel", "Black Level"),
    M(0x1015, "WhiteBalance", "White Balance"),
    M(0x1017, "RedBias", "Red Bias"),
    M(0x1018, "BlueBias", "Blue Bias"),
    M(0x101A, "SerialNumber"),
    M(0x1023, "FlashBias", "Flash Bias"),
    M(0x1029, "Contrast"),
    M(0x102A, "SharpnessFactor", "Sharpness Factor"),
    M(0x102B, "ColorControl", "Color Control"),
    M(0x102C, "ValidBits", "Valid Bits"),
    M(0x102D, "Coring", "Coring Filter"),
    M(0x102E, "FinalWidth", "Final Width"),
    M(0x102F, "FinalHeight", "Final Height"),
    M(0x1034, "CompressionRatio", "Compression Ratio"),
};

// Casio notes that do not start with "QVC": directory at byte 0, offsets from the note's position
// minus 8. The runs of Skip rows keep those entries out of the tag list.
const std::array<TTagEntry, 26> CasioRows = {
    C(0x0001, "RecordingMode", "1:Single Shutter,2:Panorama,3:Night Scene,4:Portrait,5:Landscape"),
    C(0x0002, "Quality", "1:Economy,2:Normal,3:Fine"),
    C(0x0003, "FocusingMode", "2:Macro,3:Auto Focus,4:Manual Focus,5:Infinity"),
    C(0x0004, "FlashMode", "1:Auto,2:On,3:Off,4:Red Eye Reduction"),
    C(0x0005, "FlashIntensity", "11:Weak,13:Normal,15:Strong"),
    M(0x0006, "ObjectDistance"),
    C(0x0007, "WhiteBalance", "1:Auto,2:Tungsten,3:Daylight,4:Fluorescent,5:Shade,129:Manual"),
    M(0x0008, "Skip"),
    M(0x0009, "Skip"),
    C(0x000A, "DigitalZoom", "65536:Off,65537:2X Digital Zoom"),
    C(0x000B, "Sharpness", "0:Normal,1:Soft,2:Hard"),
    C(0x000C, "Contrast", "0:Normal,1:Low,2:High"),
    C(0x000D, "Saturation", "0:Normal,1:Low,2:High"),
    M(0x000E, "Skip"),
    M(0x000F, "Skip"),
    M(0x0010, "Skip"),
    M(0x0011, "Skip"),
    M(0x0012, "Skip"),
    M(0x0013, "Skip"),
    C(0x0014, "CCDSensitivity", "64:Normal,125:+1.0,250:+2.0,244:+3.0,80:Normal,100:High"),
    M(0x0015, "Skip"),
    M(0x0016, "Skip"),
    M(0x0017, "Skip"),
    M(0x0018, "Skip"),
    M(0x0019, "Skip"),
    M(0x001A, "Skip"),
};

// Casio notes that start with "QVC", with the directory at byte 6. Several rows pass a code list
// as M's fourth argument because they also give a Description; those lists work the same as in
// rows made with C.
const std::array<TTagEntry, 45> CasioQvcRows = {
    M(0x0002, "ThumbnailDimensions", "Thumbnail Dimensions"),
    M(0x0003, "ThumbnailSize", "Thumbnail Size"),
    M(0x0004, "ThumbnailOffset", "Thumbnail OffSet"),
    C(0x0008, "Quality", "1:Fine,2:Super Fine"),
    C(0x0009, "ImageSize",
      "0:640 x 480,4:1600 x 1200,5:2048 x 1536,20:2288 x 1712,21:2592 x 1944,22:2304 x "
      "1728,36:3008 x 2008"),
    C(0x000D, "FocusMode", "0:Normal,1:Macro"),
    C(0x0014, "IsoSensitivity", "3:50,4:64,6:100,9:200"),
    C(0x0019, "WhiteBalance", "0:Auto,1:Daylight,2:Shade,3:Tungsten,4:Fluorescent,5:Manual"),
    M(0x001D, "FocalLength", "Focal Length (.1 mm)"),
    C(0x001F, "Saturation", "0:-1,1:Normal,2:+1"),
    C(0x0020, "Contrast", "0:-1,1:Normal,2:+1"),
    C(0x0021, "Sharpness", "0:-1,1:Normal,2:+1"),
    M(0x0E00, "PIM", "\tPrint Image Matching Info"),
    M(0x2000, "Skip"),
    M(0x2001, "Skip"),
    M(0x2002, "Skip"),
    M(0x2003, "Skip"),
    M(0x2011, "WhiteBalanceBias", "White Balance Bias"),
    M(0x2013, "Skip"),
    M(0x2012, "WhiteBalance", "White Balance", "0:Manual,1:Auto,4:Flash,12:Flash"),
    M(0x2021, "Skip"),
    M(0x2022, "ObjectDistance", "Object Distance (mm)"),
    M(0x2023, "Skip"),
    M(0x2031, "Skip"),
    M(0x2032, "Skip"),
    M(0x2033, "Skip"),
    M(0x2034, "FlashDistance", "Flash Distance"),
    M(0x3000, "RecordMode", "Record Mode", "2:Normal"),
    M(0x3001, "SelfTimer", "Self Timer", "0:Off,1:On"),
    C(0x3002, "Quality", "1:Economy,2:Normal,3:Fine"),
    M(0x3003, "FocusMode", "Focus Mode", "1:Fixed,3:Auto Focus,6:Multi-Area Auto Focus"),
    M(0x3005, "Skip"),
    M(0x3006, "TimeZone", "Time Zone"),
    M(0x3007, "BestshotMode", "Bestshot Mode", "0:Off,1:On"),
    M(0x3011, "Skip"),
    M(0x3012, "Skip"),
    M(0x3013, "Skip"),
    M(0x3014, "CCDSensitivity", "CCD Sensitivity"),
    M(0x3015, "ColorMode", "Color Mode", "0:Off,1:On"),
    C(0x3016, "Enhancement", "0:Off,1:On"),
    C(0x3017, "Filter", "0:Off,1:On"),
    M(0x3018, "Skip"),
    M(0x3019, "Skip"),
    M(0x301A, "Skip"),
    M(0x301B, "Skip"),
};

// Fuji notes are walked little-endian whatever the Exif byte order, and DecodeMakerNote restores
// FBigEndian when the walk ends. The directory starts at byte 12.
const std::array<TTagEntry, 18> FujiRows = {
    M(0x0000, "Version"),
    M(0x1000, "Quality"),
    C(0x1001, "Sharpness", "1:Soft,2:Soft,3:Normal,4:Hard,5:Hard"),
    C(0x1002, "WhiteBalance",
      "0:Auto,256:Daylight,512:Cloudy,768:DaylightColor-fluorescence,769:DaywhiteColor-"
      "fluorescence,770:White-fluorescence,1024:Incandenscense,3840:Custom white balance."),
    C(0x1003, "Color", "0:Normal,256:High,512:Low"),
    C(0x1004, "Tone", "0:Normal,256:High,512:Low"),
    C(0x1010, "FlashMode", "0:Auto,1:On,2:Off,3:Red-eye reduction"),
    M(0x1011, "FlashStrength"),
    C(0x1020, "Macro", "0:Off,1:On"),
    C(0x1021, "Focusmode", "0:Auto Focus,1:Manual Focus"),
    C(0x1030, "SlowSync", "0:Off,1:On"),
    C(0x1031, "PictureMode",
      "0:Auto,1:Portrait scene,2:Landscape scene,4:Sports scene,5:Night scene,6:Program "
      "AE,256:Aperture prior AE,512:Shutter prior AE,768:Manual exposure"),
    M(0x1032, "Skip"),
    C(0x1100, "ContTake/Bracket", "0:Off,1:On"),
    M(0x1200, "Skip"),
    C(0x1300, "BlurWarning", "0:No blur warning,1:Blur warning"),
    C(0x1301, "FocusWarning", "0:Auto Focus good,1:Out of focus"),
    C(0x1302, "AEWarning", "0:AE good,1:Over exposure"),
};

// Three rows carry expanders. With DecodeValues set, the walk hands the entry's value text to the
// expander, which adds sub-tag rows under the same tag number; the entry's own row keeps that text
// as its value.
const std::array<TTagEntry, 16> CanonRows = {
    M(0x0000, "Skip"),
    M(0x0001, "ExposureInfo1", nullptr, "", nullptr, ExpandCanonExposureInfo1),
    M(0x0002, "Skip"),
    M(0x0003, "Skip"),
    M(0x0004, "ExposureInfo2", nullptr, "", nullptr, ExpandCanonExposureInfo2),
    M(0x0006, "ImageType"),
    M(0x0007, "FirmwareVersion"),
    M(0x0008, "ImageNumber"),
    M(0x0009, "OwnerName"),
    M(0x000A, "Skip"),
    M(0x000B, "Skip"),
    M(0x000C, "CameraSerialNumber"),
    M(0x000D, "Skip"),
    M(0x000E, "Skip"),
    M(0x000F, "CustomFunctions", nullptr, "", nullptr, ExpandCanonCustomFunctions),
    M(0x0010, "Skip"),
};

// Seiko notes have the Olympus layout: directory at byte 8, offsets from the note's position. The
// last row's lower-case "skip" still skips, because the name test ignores case.
const std::array<TTagEntry, 12> SeikoRows = {
    M(0x0200, "Special Mode"),
    M(0x0201, "JpegQuality"),
    M(0x0202, "Macro"),
    M(0x0203, "Skip"),
    M(0x0204, "DigiZoom"),
    M(0x0209, "CameraID"),
    M(0x020A, "Comments"),
    M(0x020B, "Width"),
    M(0x020C, "Height"),
    M(0x020D, "SoftRelease"),
    M(0x0300, "??"),
    M(0x0F00, "skip"),
};

// Sanyo notes use the Seiko layout. Unlike the Nikon and Olympus tables, 0x0F00 has a real name
// here, so that entry is stored.
const std::array<TTagEntry, 6> SanyoRows = {
    M(0x0200, "Special Mode"),
    M(0x0201, "JpegQuality"),
    M(0x0202, "Macro"),
    M(0x0203, "Skip"),
    M(0x0204, "DigiZoom"),
    M(0x0F00, "DataDump"),
};

// Minolta notes: directory at byte 0, offsets from the note's position minus 8. Every other tag
// number is missing from the table and is passed over.
const std::array<TTagEntry, 2> MinoltaRows = {
    M(0x0000, "ModelID"),
    M(0x0E00, "PIMdata"),
};

// The separator of the value lists the Canon callbacks split; the list text has a blank after each
// comma, and the items keep it.
const std::string ListSep = ",";

// True when S has at least one non-blank character, so an empty or all-blank item adds no sub-tag
// row.
bool HasText(const std::string& S) {
  for (char Ch : S)
    if (!IsBlank(Ch)) return true;
  return false;
}

// A whole number, blanks before it allowed.
bool WholeNumber(const std::string& S, std::int32_t& Value) {
  // Skips leading blanks and one '+', then requires from_chars to consume the whole rest: " +513"
  // gives 513, while "513 " and "" fail, and so does a value outside std::int32_t
  // (result_out_of_range).
  std::size_t I = 0;
  while (I < S.size() && IsBlank(S[I])) ++I;
  const char* First = S.data() + I;
  const char* Last = S.data() + S.size();
  if (First < Last && *First == '+') ++First;
  auto [Ptr, Ec] = std::from_chars(First, Last, Value);
  return Ec == std::errc() && Ptr == Last && First < Last;
}

// One sub-tag of a packed Canon value; Item is its position, from 1, in the comma list.
struct TSubTag {
  const char* Name;
  std::int32_t Item;
  const char* Codes;  // nullptr: the item's text as it is
};

// Adds the sub-tags in table order; AddMakerSubTag keeps them only while the image's parse mode is
// 4 or 255.
void EmitAll(TImageInfo& Info, std::uint16_t Tag, const std::string& List,
             std::span<const TSubTag> SubTags) {
  for (const TSubTag& S : SubTags) {
    if (S.Codes)
      EmitCodedSubTag(Info, Tag, List, S.Name, S.Item, S.Codes);
    else
      EmitSubTag(Info, Tag, List, S.Name, S.Item);
  }
}

// The code list that several ExposureInfo1 sub-tags share.
const char* const LowNormalHigh = "65535:Low,0:Normal,1:High";

// Sub-tags of Canon tag 0x0001. An item whose raw or decoded text is blank adds no row.
const TSubTag ExposureInfo1SubTags[] = {
    {"Macro mode", 2, "1:Macro,2:Normal"},
    {"Self Timer", 2, nullptr},
    {"Compression Rate", 4, "0:SuperFine,1:Fine,2:Normal,3:Basic,5:SuperFine"},
    {"Flash Mode", 5,
     "0:Not fired,1:Auto,2:On,3:Red-eye,4:Slow sync,5:Auto+red-eye,6:On+red eye,16:External flash"},
    {"Drive Mode", 6, "0:Single,1:Continuous"},
    {"Focus Mode", 8, "0:One-Shot,1:AI Servo,2:AI Focus,3:MF,4:Single,5:Continuous,6:MF"},
    {"Image Size", 11, "0:Large,1:Medium,2:Small,4:5MPixel,5:2 MPixel,6:1.5 MPixel"},
    {"Easy Shoot", 12,
     "0:Full Auto,1:Manual,2:Landscape,3:Fast Shutter,4:Slow Shutter,5:Night,6:B&W,7:Sepia,"
     "8:Portrait,9:Sports,10:Macro/Close-Up,11:Pan Focus"},
    {"Contrast", 14, LowNormalHigh},
    {"Saturation", 15, LowNormalHigh},
    {"Sharpness", 16, LowNormalHigh},
    {"CCD ISO", 17, "0:Not used,15:auto,16:50,17:100,18:200,19:400"},
    {"Metering Mode", 18, LowNormalHigh},
    {"AF Point", 20, LowNormalHigh},
    {"Exposure Mode", 21, LowNormalHigh},
    {"Long focal", 24, nullptr},
    {"Short focal", 25, nullptr},
    {"Focal Units", 26, nullptr},
    {"Flash Details", 29, nullptr},
    {"Focus Mode", 33, LowNormalHigh},
};

// Sub-tags of Canon tag 0x0004; four of them are emitted as their raw item text.
const TSubTag ExposureInfo2SubTags[] = {
    {"White balance", 8, "0:Auto,1:Sunny,2:Cloudy,3:Tungsten,4:Flourescent,5:Flash,6:Custom"},
    {"Sequence Number", 9, nullptr},
    {"OpticalZoom Step", 11, nullptr},
    {"AF point", 14, nullptr},
    {"Flash bias", 16,
     "65472:-2 EV,65484:-1.67 EV,65488:-1.50 EV,65492:-1.33 EV,65504:-1 EV,65516:-0.67 EV,"
     "65520:-0.50 EV,65524:-0.33 EV,0:0 EV,12:0.33 EV,16:0.50 EV,20:0.67 EV,32:1 EV,44:1.33 EV,"
     "48:1.50 EV,52:1.67 EV,64:2 EV"},
    {"Distance", 19, nullptr},
};

// The name and code list of one Canon custom function; the function's setting is decoded through
// Codes.
struct TCustomFunction {
  const char* Name;
  const char* Codes;
};

// Functions 1 to 15.
const TCustomFunction CustomFunctions[15] = {
    {"Noise Reduction", "0: Off,1: On"},
    {"Shutter AE Lock Button", "0:AF/AE lock,1:AE lock/AF,2:AF/AF lock,3:AE+release/AE+AF"},
    {"Mirror Lockup", "0:Disable,1:Enable"},
    {"Exposure Level", "0:1/2 stop,1:1/3 stop"},
    {"AF Assist", "0:On (auto),1:Off"},
    {"AV Shutter Speed", "0:Automatic,1: 1/200 (fixed)"},
    {"AEB Sequence",
     "0:0, -, + / Enabled1: 0, -, + / Disabled,2: -, 0, + / Enabled,3: -, 0, + / Disabled"},
    {"Shutter Sync", "0:1st-curtain sync,1: 2nd-curtain sync"},
    {"Lens AF Button", "0:AF stop,1:Operate AF,2:Lock AE and start timer"},
    {"Fill Flash Reduction", "0:Enable,1:Disable"},
    {"Menu Return", "0:Top,1:Previous (volatile),2:Previous"},
    {"Set Button", "0:Not assigned,1:Change quality,2:Change ISO speed,3:Select parameters"},
    {"Sensor Cleaning", "0:Disable,1:Enable"},
    {"Superimposed Display", "0: On,1: Off"},
    {"Shutter Release w/o CF Card", "0:Enable,1:Disable"},
};

}  // namespace

// Spans over the fixed arrays. A table's row count is its array's size, so adding a row above
// means raising that size.
const std::span<const TTagEntry> NikonMakerTags = NikonRows;
const std::span<const TTagEntry> NikonEarlyMakerTags = NikonEarlyRows;
const std::span<const TTagEntry> OlympusMakerTags = OlympusRows;
const std::span<const TTagEntry> CasioMakerTags = CasioRows;
const std::span<const TTagEntry> CasioQvcMakerTags = CasioQvcRows;
const std::span<const TTagEntry> FujiMakerTags = FujiRows;
const std::span<const TTagEntry> CanonMakerTags = CanonRows;
const std::span<const TTagEntry> SeikoMakerTags = SeikoRows;
const std::span<const TTagEntry> SanyoMakerTags = SanyoRows;
const std::span<const TTagEntry> MinoltaMakerTags = MinoltaRows;

// ---------------------------------------------------------------------------
// Nikon

std::string FormatNikonLens(const std::string& Value) {
  // Splits the value at the first three separators, cutting each rest to 64 characters. With fewer
  // separators the earlier parts stay empty and the remaining text lands in the last part:
  // "180/10" alone gives parts "", "", "", "180/10". A full value traces to 18.0, 70.0, 3.5 and
  // 4.5.
  std::string Parts[4];
  std::string Rest = Value;
  for (int K = 0; K < 3; ++K) {
    const std::size_t At = Rest.find(ValueSeparator);
    if (At != std::string::npos) {
      Parts[K] = Rest.substr(0, At);
      // The rest begins with the separator's blank.
      Rest = Rest.substr(At + ValueSeparator.size() - 1, 64);
    } else {
      Rest = Rest.substr(0, 64);
    }
  }
  Parts[3] = Rest;
  long double N[4];
  for (int K = 0; K < 4; ++K) N[K] = RationalTextToFloat(Parts[K]);
  return FormatFixed(N[0], 0, 1) + "-" + FormatFixed(N[1], 0, 1) + "(mm)  F" + FormatFixed(N[2], 0, 1) +
         "-F" + FormatFixed(N[3], 0, 1);
}

std::string FormatNikonColorMode(const std::string& Value) {
  // Skips the opening double quote that the walk puts around type-2 text and keeps five
  // characters, so the quoted text MODE1 yields MODE1. A value of one character or none gives an
  // empty result.
  const std::string T = Value.size() > 1 ? Value.substr(1, 5) : std::string();
  if (T == "MODE1") return "Mode1 (sRGB)";
  if (T == "MODE2") return "Mode 2 (Adobe RGB)";
  if (T == "MODE3") return "Mode 3 (sRGB): higher saturation";
  return T;
}

// ---------------------------------------------------------------------------
// Canon

void EmitSubTag(TImageInfo& Info, std::uint16_t Tag, const std::string& List,
                const std::string& Name, std::int32_t N) {
  // Adds item N of List unchanged as a type-2 row carrying Tag; a blank item adds nothing.
  const std::string Item = NthToken(List, ListSep, N);
  if (HasText(Item)) Info.AddMakerSubTag(Name, Item, 2, Tag);
}

std::string DecodeListItem(const std::string& List, std::int32_t N, const std::string& Codes) {
  return DecodeCodeList(Codes, NthToken(List, ListSep, N));
}

void EmitCodedSubTag(TImageInfo& Info, std::uint16_t Tag, const std::string& List,
                     const std::string& Name, std::int32_t N, const std::string& Codes) {
  const std::string Text = DecodeListItem(List, N, Codes);
  if (HasText(Text)) Info.AddMakerSubTag(Name, Text, 2, Tag);
}

void EmitCodedSubTagValue(TImageInfo& Info, std::uint16_t Tag, const std::string& Name,
                          std::int32_t Value, const std::string& Codes) {
  // The setting is turned into decimal text before the code-list lookup, so setting 1 looks up
  // "1".
  const std::string Text = DecodeCodeList(Codes, IntToText(Value));
  if (HasText(Text)) Info.AddMakerSubTag(Name, Text, 2, Tag);
}

void ExpandCanonExposureInfo1(TImageInfo& Info, const std::string& Value) {
  // 0x0001 matches the CanonRows entry that names this callback; the sub-tag rows carry that
  // number.
  EmitAll(Info, 0x0001, Value, ExposureInfo1SubTags);
}

void ExpandCanonExposureInfo2(TImageInfo& Info, const std::string& Value) {
  EmitAll(Info, 0x0004, Value, ExposureInfo2SubTags);
}

// Each item packs a function number and a setting as F * 256 + S: 513 gives function 2 with
// setting 1, which decodes to "AE lock/AF". Items that fail WholeNumber, or whose function lies
// outside 1 to 15 (such as 0 or any negative value), are passed over.
void ExpandCanonCustomFunctions(TImageInfo& Info, const std::string& Value) {
  std::size_t From = 0;
  // The test is <= so the text after the last comma is also read. When no comma is left, To
  // becomes Value.size() and From steps past it. An empty Value makes one empty item, which fails
  // WholeNumber.
  while (From <= Value.size()) {
    const std::size_t To = std::min(Value.find(ListSep, From), Value.size());
    std::int32_t V = 0;
    if (WholeNumber(Value.substr(From, To - From), V)) {
      const std::int32_t F = V / 256;
      const std::int32_t S = V % 256;
      if (F >= 1 && F <= 15)
        EmitCodedSubTagValue(Info, 0x000F, CustomFunctions[F - 1].Name, S, CustomFunctions[F - 1].Codes);
    }
    From = To + ListSep.size();
  }
}
