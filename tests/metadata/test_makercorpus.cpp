// Maker notes and IPTC datasets of the real camera files, compared with
// exiftool's numeric reading stored beside each file (NAME.exiftool-n.txt).
// exiftool names tags its own way and decodes far more of them; a table
// below says which of our rows stands for which of its tags, and values are
// compared as numbers (or as texts for ASCII and text-like values).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "exiftags.h"
#include "iptctags.h"
#include "corpus_oracle.h"
#include "test_paths.h"

namespace {

struct TManifestRow {
  std::string File, Make, Layout, Warning;
};

void PrintTo(const TManifestRow& R, std::ostream* Os) { *Os << R.File; }

std::vector<TManifestRow> Manifest() {
  std::vector<TManifestRow> Rows;
  std::ifstream In(CorpusPath("MANIFEST.tsv"));
  std::string Line;
  std::getline(In, Line);
  std::vector<std::string> Head;
  {
    std::stringstream S(Line);
    std::string C;
    while (std::getline(S, C, '\t')) Head.push_back(C);
  }
  while (std::getline(In, Line)) {
    std::vector<std::string> Cells;
    std::stringstream S(Line);
    std::string C;
    while (std::getline(S, C, '\t')) Cells.push_back(C);
    Cells.resize(Head.size());
    std::map<std::string, std::string> R;
    for (std::size_t I = 0; I < Head.size(); ++I) R[Head[I]] = Cells[I];
    Rows.push_back({R["file"], R["make"], R["makernote_layout"], R["exiftool_warning"]});
  }
  return Rows;
}

// Which of our maker rows stands for which exiftool tag. Item >= 0: that
// value (from 0) of the row, which exiftool lists as a tag of its own.
struct TMapping {
  const char* Group;
  std::uint16_t Tag;
  const char* Ours;
  const char* ExifTool;
  int Item = -1;
};

const TMapping Mappings[] = {
    // Nikon, newer table
    {"Nikon", 0x0001, "FamilyID", "MakerNoteVersion"},
    {"Nikon", 0x0002, "ISOSpeed", "ISO"},
    {"Nikon", 0x0003, "ColorMode", "ColorMode"},
    {"Nikon", 0x0004, "Quality", "Quality"},
    {"Nikon", 0x0005, "WhiteBalance", "WhiteBalance"},
    {"Nikon", 0x0006, "ImageSharpening", "Sharpness"},
    {"Nikon", 0x0007, "FocusMode", "FocusMode"},
    {"Nikon", 0x0008, "FlashSetting", "FlashSetting"},
    {"Nikon", 0x0009, "AutoFlashMode", "FlashType"},
    {"Nikon", 0x000B, "WhiteBiasValue", "WhiteBalanceFineTune"},
    {"Nikon", 0x000F, "DigitalZoom", "ISOSelection"},
    {"Nikon", 0x0080, "ImageAdjustment", "ImageAdjustment"},
    {"Nikon", 0x0081, "ImageAdjustment", "ToneComp"},
    {"Nikon", 0x0082, "Adapter", "AuxiliaryLens"},
    {"Nikon", 0x0084, "LensInformation", "Lens"},
    {"Nikon", 0x0085, "ManualFocusDistance", "ManualFocusDistance"},
    {"Nikon", 0x0086, "DigitalZoom", "DigitalZoom"},
    {"Nikon", 0x0089, "Mode", "ShootingMode"},
    {"Nikon", 0x008D, "ColorMode", "ColorHue"},
    {"Nikon", 0x008F, "SceneMode", "SceneMode"},
    {"Nikon", 0x0092, "HueAdjustment", "HueAdjustment"},
    {"Nikon", 0x0094, "Saturation", "SaturationAdj"},
    {"Nikon", 0x0095, "NoiseReduction", "NoiseReduction"},
    // Nikon, early table
    {"Nikon", 0x0003, "Quality", "Quality"},
    {"Nikon", 0x0004, "ColorMode", "ColorMode"},
    {"Nikon", 0x0005, "ImageAdjustment", "ImageAdjustment"},
    {"Nikon", 0x0006, "ISOSpeed", "CCDSensitivity"},
    {"Nikon", 0x0007, "WhiteBalance", "WhiteBalance"},
    {"Nikon", 0x0008, "Focus", "Focus"},
    {"Nikon", 0x000A, "DigitalZoom", "DigitalZoom"},
    {"Nikon", 0x000B, "Converter", "Converter"},
    // Olympus
    {"Olympus", 0x0200, "SpecialMode", "SpecialMode"},
    {"Olympus", 0x0201, "JpegQual", "Quality"},
    {"Olympus", 0x0202, "Macro", "Macro"},
    {"Olympus", 0x0204, "DigiZoom", "DigitalZoom"},
    {"Olympus", 0x0207, "Firmware", "CameraType"},
    {"Olympus", 0x0209, "CameraID", "CameraID"},
    // Epson (SEIKO table; exiftool files these under Olympus)
    {"Olympus", 0x0200, "Special Mode", "SpecialMode"},
    {"Olympus", 0x0201, "JpegQuality", "Quality"},
    {"Olympus", 0x0204, "DigiZoom", "DigitalZoom"},
    {"Olympus", 0x020B, "Width", "EpsonImageWidth"},
    {"Olympus", 0x020C, "Height", "EpsonImageHeight"},
    {"Olympus", 0x020D, "SoftRelease", "EpsonSoftware"},
    {"Olympus", 0x0300, "??", "PreCaptureFrames"},
    // Sanyo
    {"Sanyo", 0x0200, "Special Mode", "SpecialMode"},
    {"Sanyo", 0x0201, "JpegQuality", "SanyoQuality"},
    {"Sanyo", 0x0202, "Macro", "Macro"},
    {"Sanyo", 0x0204, "DigiZoom", "DigitalZoom"},
    // Fujifilm
    {"FujiFilm", 0x1000, "Quality", "Quality"},
    {"FujiFilm", 0x1001, "Sharpness", "Sharpness"},
    {"FujiFilm", 0x1002, "WhiteBalance", "WhiteBalance"},
    {"FujiFilm", 0x1003, "Color", "Saturation"},
    {"FujiFilm", 0x1004, "Tone", "Contrast"},
    {"FujiFilm", 0x1010, "FlashMode", "FujiFlashMode"},
    {"FujiFilm", 0x1011, "FlashStrength", "FlashExposureComp"},
    {"FujiFilm", 0x1020, "Macro", "Macro"},
    {"FujiFilm", 0x1021, "Focusmode", "FocusMode"},
    {"FujiFilm", 0x1030, "SlowSync", "SlowSync"},
    {"FujiFilm", 0x1031, "PictureMode", "PictureMode"},
    {"FujiFilm", 0x1100, "ContTake/Bracket", "AutoBracketing"},
    {"FujiFilm", 0x1300, "BlurWarning", "BlurWarning"},
    {"FujiFilm", 0x1301, "FocusWarning", "FocusWarning"},
    {"FujiFilm", 0x1302, "AEWarning", "ExposureWarning"},
    // Casio, plain table
    {"Casio", 0x0001, "RecordingMode", "RecordingMode"},
    {"Casio", 0x0002, "Quality", "Quality"},
    {"Casio", 0x0003, "FocusingMode", "FocusMode"},
    {"Casio", 0x0004, "FlashMode", "FlashMode"},
    {"Casio", 0x0005, "FlashIntensity", "FlashIntensity"},
    {"Casio", 0x0007, "WhiteBalance", "WhiteBalance"},
    {"Casio", 0x000A, "DigitalZoom", "DigitalZoom"},
    {"Casio", 0x000B, "Sharpness", "Sharpness"},
    {"Casio", 0x000C, "Contrast", "Contrast"},
    {"Casio", 0x000D, "Saturation", "Saturation"},
    {"Casio", 0x0014, "CCDSensitivity", "ISO"},
    // Casio, QVC table
    {"Casio", 0x0002, "ThumbnailDimensions", "PreviewImageSize"},
    {"Casio", 0x0003, "ThumbnailSize", "PreviewImageLength"},
    {"Casio", 0x2011, "WhiteBalanceBias", "WhiteBalanceBias"},
    {"Casio", 0x2012, "WhiteBalance", "WhiteBalance"},
    {"Casio", 0x2034, "FlashDistance", "FlashDistance"},
    {"Casio", 0x3000, "RecordMode", "RecordMode"},
    {"Casio", 0x3001, "SelfTimer", "ReleaseMode"},
    {"Casio", 0x3002, "Quality", "Quality"},
    {"Casio", 0x3003, "FocusMode", "FocusMode"},
    {"Casio", 0x3006, "TimeZone", "HometownCity"},
    {"Casio", 0x3007, "BestshotMode", "BestShotMode"},
    {"Casio", 0x3014, "CCDSensitivity", "ISO"},
    {"Casio", 0x3015, "ColorMode", "ColorMode"},
    {"Casio", 0x3016, "Enhancement", "Enhancement"},
    {"Casio", 0x3017, "Filter", "ColorFilter"},
    // Canon: the packed values, item by item, and the plain tags
    {"Canon", 0x0001, "ExposureInfo1", "MacroMode", 1},
    {"Canon", 0x0001, "ExposureInfo1", "SelfTimer", 2},
    {"Canon", 0x0001, "ExposureInfo1", "Quality", 3},
    {"Canon", 0x0001, "ExposureInfo1", "CanonFlashMode", 4},
    {"Canon", 0x0001, "ExposureInfo1", "ContinuousDrive", 5},
    {"Canon", 0x0001, "ExposureInfo1", "FocusMode", 7},
    {"Canon", 0x0001, "ExposureInfo1", "RecordMode", 9},
    {"Canon", 0x0001, "ExposureInfo1", "CanonImageSize", 10},
    {"Canon", 0x0001, "ExposureInfo1", "EasyMode", 11},
    {"Canon", 0x0001, "ExposureInfo1", "DigitalZoom", 12},
    {"Canon", 0x0001, "ExposureInfo1", "Contrast", 13},
    {"Canon", 0x0001, "ExposureInfo1", "Saturation", 14},
    {"Canon", 0x0001, "ExposureInfo1", "Sharpness", 15},
    {"Canon", 0x0001, "ExposureInfo1", "MeteringMode", 17},
    {"Canon", 0x0001, "ExposureInfo1", "FocusRange", 18},
    {"Canon", 0x0001, "ExposureInfo1", "AFPoint", 19},
    {"Canon", 0x0001, "ExposureInfo1", "CanonExposureMode", 20},
    {"Canon", 0x0001, "ExposureInfo1", "LensType", 22},
    {"Canon", 0x0001, "ExposureInfo1", "FocalUnits", 25},
    {"Canon", 0x0001, "ExposureInfo1", "FlashActivity", 28},
    {"Canon", 0x0001, "ExposureInfo1", "FlashBits", 29},
    {"Canon", 0x0001, "ExposureInfo1", "FocusContinuous", 32},
    {"Canon", 0x0001, "ExposureInfo1", "AESetting", 33},
    {"Canon", 0x0004, "ExposureInfo2", "WhiteBalance", 7},
    {"Canon", 0x0004, "ExposureInfo2", "SlowShutter", 8},
    {"Canon", 0x0004, "ExposureInfo2", "SequenceNumber", 9},
    {"Canon", 0x0004, "ExposureInfo2", "OpticalZoomCode", 10},
    {"Canon", 0x0004, "ExposureInfo2", "AFPointsInFocus", 14},
    {"Canon", 0x0004, "ExposureInfo2", "AutoExposureBracketing", 16},
    {"Canon", 0x0004, "ExposureInfo2", "ControlMode", 18},
    {"Canon", 0x0004, "ExposureInfo2", "CameraType", 26},
    {"Canon", 0x0006, "ImageType", "CanonImageType"},
    {"Canon", 0x0007, "FirmwareVersion", "CanonFirmwareVersion"},
    {"Canon", 0x0008, "ImageNumber", "FileNumber"},
    {"Canon", 0x0009, "OwnerName", "OwnerName"},
    {"Canon", 0x000C, "CameraSerialNumber", "SerialNumber"},
};

// exiftool's group for a make, by the decoder's first five letters.
std::string GroupOfMake(const std::string& Make) {
  std::string M5;
  for (char C : Make.substr(0, 5)) M5 += static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  static const std::map<std::string, std::string> Groups = {
      {"NIKON", "Nikon"}, {"OLYMP", "Olympus"}, {"CASIO", "Casio"}, {"FUJIF", "FujiFilm"},
      {"CANON", "Canon"}, {"SEIKO", "Olympus"}, {"SANYO", "Sanyo"}, {"MINOL", "Minolta"}};
  auto It = Groups.find(M5);
  return It == Groups.end() ? std::string() : It->second;
}

// The values of a row's raw bytes as numbers, in the walk's byte order
// (Fujifilm notes are little-endian whatever the image). With Signed, the
// 8- and 16-bit values are taken as signed numbers.
std::vector<double> Numbers(const TTagEntry& Row, bool BigEndian, bool Signed) {
  std::vector<double> V;
  const int W = BytesPerFormat(Row.ValueType);
  if (W == 0) return V;
  tEndInd Order;
  Order.FBigEndian = BigEndian;
  for (std::size_t I = 0; I + static_cast<std::size_t>(W) <= Row.RawBytes.size(); I += static_cast<std::size_t>(W)) {
    Order.FBuffer = Row.RawBytes.substr(I, static_cast<std::size_t>(W));
    double X = 0;
    switch (W) {
      case 1: X = Signed || Row.ValueType == 6 ? static_cast<std::int8_t>(Order.FBuffer[0])
                                              : static_cast<std::uint8_t>(Order.FBuffer[0]); break;
      case 2: X = Signed || Row.ValueType == 8 ? static_cast<std::int16_t>(Order.ReadWordAt(1))
                                              : Order.ReadWordAt(1); break;
      case 4: X = Row.ValueType == 9 ? Order.ReadLongAt(1) : static_cast<double>(Order.ReadCardinalAt(1)); break;
      case 8: {
        const double N = Row.ValueType == 10 ? Order.ReadLongAt(1) : static_cast<double>(Order.ReadCardinalAt(1));
        const double D = Row.ValueType == 10 ? Order.ReadLongAt(5) : static_cast<double>(Order.ReadCardinalAt(5));
        X = N / D;
        break;
      }
      default: break;
    }
    V.push_back(X);
  }
  return V;
}

std::vector<double> ParseNumbers(const std::string& Text) {
  std::vector<double> V;
  std::stringstream S(Text);
  std::string W;
  while (S >> W) {
    if (W == "inf" || W == "undef")
      V.push_back(INFINITY);
    else
      V.push_back(std::strtod(W.c_str(), nullptr));
  }
  return V;
}

bool SameNumber(double A, double B) {
  if (std::isinf(B)) return !std::isfinite(A);  // exiftool's n/0
  return std::fabs(A - B) <= 1e-6 * std::max(1.0, std::fabs(B));
}

// A text value as exiftool shows it; a version of binary digits (bytes 0
// to 9) reads as those digits.
std::string RawText(const std::string& Raw) {
  bool Digits = Raw.size() == 4 && Raw != std::string(4, '\0');
  for (char C : Raw) Digits = Digits && static_cast<unsigned char>(C) < 10;
  if (Digits) {
    std::string T;
    for (char C : Raw) T += static_cast<char>('0' + C);
    return T;
  }
  std::string T = TextBefore(Raw, std::string(1, '\0'));
  while (!T.empty() && T.back() == ' ') T.pop_back();
  return T;
}

// The last row of group 1 with that tag and name (a Canon entry's own row
// comes after its sub-tags, which carry the same tag).
const TTagEntry* MakerRow(const TImageInfo& Info, std::uint16_t Tag, const std::string& Name) {
  const TTagEntry* Found = nullptr;
  for (std::int32_t I = 0; I < Info.TagCount(); ++I) {
    const TTagEntry& R = Info.TagAt(I);
    if (R.Group == 1 && R.Tag == Tag && R.Name == Name) Found = &R;
  }
  return Found;
}

int MakerRowCount(const TImageInfo& Info) {
  int N = 0;
  for (std::int32_t I = 0; I < Info.TagCount(); ++I) N += Info.TagAt(I).Group == 1;
  return N;
}

// exiftool tags that share a name with a tag of another block of the same
// maker note, where the stored reading holds only the other one.
const std::set<std::pair<std::string, std::string>> Skipped = {
    {"Nikon_D90_DSC_0011.jpg", "ISO"},  // from the ISO info block; tag 0x0002 is zero there
    // exiftool leaves out this model's camera-settings sharpness (32767,
    // "not set") and lists the picture style's; its AFPointsInFocus here
    // comes from the AF info block.
    {"Canon_EOS-5D-MkIII_K6A7946.jpg", "Sharpness"},
    {"Canon_EOS-5D-MkIII_K6A7946.jpg", "AFPointsInFocus"},
};

// Files whose maker note we do not compare, and why.
const std::map<std::string, std::string> NotCompared = {
    {"Olympus_E-420_newlayout.jpg",
     "newer Olympus layout (OLYMPUS\\0II), which the decoder does not walk; only bounds are checked"},
    {"Canon_PowerShot-S330_com_badmnoffsets.jpg",
     "maker note left in little-endian order inside big-endian Exif data by a re-save; the walk "
     "reads the Exif data's byte order and finds no known entry"},
};

class MakerCorpus : public ::testing::TestWithParam<TManifestRow> {};

}  // namespace

TEST_P(MakerCorpus, MakerRowsAgreeWithExifTool) {
  const TManifestRow& M = GetParam();
  const std::string File = CorpusPath(M.File);
  if (!std::filesystem::exists(File)) GTEST_SKIP() << "corpus file missing";
  const TCorpusOracle Oracle = LoadCorpusOracle(File + ".exiftool-n.txt");
  TimgData Data(255);
  ASSERT_TRUE(Data.ReadMetadataFile(File));
  ASSERT_NE(Data.FExifInfo, nullptr);
  const TImageInfo& Info = *Data.FExifInfo;
  const std::string Group = GroupOfMake(M.Make);
  if (Group.empty()) {
    EXPECT_EQ(MakerRowCount(Info), 0) << "make " << M.Make << " is not one of the eight";
    return;
  }
  if (NotCompared.count(M.File)) {
    RecordProperty("not_compared", NotCompared.at(M.File));
    return;
  }
  ASSERT_GT(MakerRowCount(Info), 0);
  // exiftool repairs wrong maker-note offsets; we read what the file says,
  // so only values held inside the entries are compared there.
  const bool InlineOnly = M.Warning.find("incorrect maker notes offsets") != std::string::npos;
  ASSERT_TRUE(Oracle.All.count(Group)) << Group;
  const bool BigEndian = Group == "FujiFilm" ? false : Info.FBigEndian;

  int Compared = 0;
  for (const TMapping& Map : Mappings) {
    if (Group != Map.Group) continue;
    const TTagEntry* Row = MakerRow(Info, Map.Tag, Map.Ours);
    auto It = Oracle.All.at(Group).find(Map.ExifTool);
    if (Row == nullptr || It == Oracle.All.at(Group).end()) continue;
    if (InlineOnly && Row->RawBytes.size() > 4) continue;
    if (Skipped.count({M.File, Map.ExifTool})) continue;
    SCOPED_TRACE(std::string(Map.Ours) + " / " + Map.ExifTool + " / " + Row->Value);
    // Our value, and whether one of exiftool's values of that name is it.
    std::string Ours;
    bool Agrees = false;
    for (const std::string& Expected : It->second) {
      if (Map.Item >= 0) {
        // exiftool takes some items as signed, some not.
        const std::vector<double> U = Numbers(*Row, BigEndian, false);
        const std::vector<double> S = Numbers(*Row, BigEndian, true);
        const auto K = static_cast<std::size_t>(Map.Item);
        if (K >= U.size()) break;
        const std::vector<double> E = ParseNumbers(Expected);
        Ours = std::to_string(U[K]);
        Agrees = Agrees || (E.size() == 1 && (SameNumber(U[K], E[0]) || SameNumber(S[K], E[0])));
      } else if (Row->ValueType == 2 || Row->ValueType == 7) {
        Ours = RawText(Row->RawBytes);
        Agrees = Agrees || Ours == Expected;
      } else {
        const std::vector<double> N = Numbers(*Row, BigEndian, false);
        const std::vector<double> E = ParseNumbers(Expected);
        bool Same = N.size() == E.size();
        for (std::size_t K = 0; Same && K < E.size(); ++K) Same = SameNumber(N[K], E[K]);
        Ours.clear();
        for (double X : N) Ours += std::to_string(X) + " ";
        Agrees = Agrees || Same;
      }
    }
    if (Map.Item >= 0 && static_cast<std::size_t>(Map.Item) >= Numbers(*Row, BigEndian, false).size()) continue;
    EXPECT_TRUE(Agrees) << "ours " << Ours << " vs exiftool's " << It->second.front();
    ++Compared;
  }
  // A Print Image Matching block is compared by its version.
  for (const char* Pim : {"PIMdata", "PIM"}) {
    const TTagEntry* Row = MakerRow(Info, 0x0E00, Pim);
    auto P = Oracle.Groups.find("PrintIM");
    if (Row == nullptr || P == Oracle.Groups.end() || !P->second.count("PrintIMVersion")) continue;
    EXPECT_EQ(Row->RawBytes.substr(8, 4), P->second.at("PrintIMVersion"));
    ++Compared;
  }
  RecordProperty("maker_values_compared", Compared);
  EXPECT_GT(Compared, 0);
}

INSTANTIATE_TEST_SUITE_P(Photos, MakerCorpus, ::testing::ValuesIn([] {
                           std::vector<TManifestRow> Rows;
                           for (const auto& R : Manifest())
                             if (!R.Layout.empty() && R.Layout != "none") Rows.push_back(R);
                           return Rows;
                         }()),
                         [](const ::testing::TestParamInfo<TManifestRow>& P) {
                           std::string N = P.param.File;
                           for (char& C : N)
                             if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
                           return N;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MakerCorpus);

// ---------------------------------------------------------------------------
// IPTC datasets

namespace {

// exiftool's names of the datasets of record 2 that the table knows.
const std::map<std::string, std::string> IptcNames = {
    {"ObjectName", "ObjectName"},       {"Keywords", "Keywords"},
    {"ImageCaption", "Caption-Abstract"}, {"ByLine", "By-line"},
    {"ByLineTitle", "By-lineTitle"},    {"Copyright", "CopyrightNotice"},
    {"City", "City"},                   {"State", "Province-State"},
    {"LocationName", "Country-PrimaryLocationName"},
    {"SpecialInstru", "SpecialInstructions"}, {"ImageHeadline", "Headline"},
};

// Datasets that exiftool lists and that give no row of ours: the record
// versions (2:0 and 1:0) and record 1.
const std::set<std::string> NoRow = {"ApplicationRecordVersion", "EnvelopeRecordVersion",
                                     "CodedCharacterSet"};

bool IsUtf8(const std::string& S) {
  for (std::size_t I = 0; I < S.size();) {
    const auto C = static_cast<unsigned char>(S[I]);
    const int Len = C < 0x80 ? 1 : (C & 0xE0) == 0xC0 ? 2 : (C & 0xF0) == 0xE0 ? 3 : (C & 0xF8) == 0xF0 ? 4 : 0;
    if (Len == 0 || I + Len > S.size()) return false;
    for (int K = 1; K < Len; ++K)
      if ((static_cast<unsigned char>(S[I + K]) & 0xC0) != 0x80) return false;
    I += static_cast<std::size_t>(Len);
  }
  return true;
}

std::string Latin1ToUtf8(const std::string& S) {
  std::string Out;
  for (char Ch : S) {
    const auto C = static_cast<unsigned char>(Ch);
    if (C < 0x80) {
      Out += Ch;
    } else {
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

}  // namespace

TEST(IptcCorpus, DatasetsAgreeWithExifTool) {
  int Files = 0;
  for (const auto& M : Manifest()) {
    const std::string File = CorpusPath(M.File);
    const TCorpusOracle Oracle = LoadCorpusOracle(File + ".exiftool-n.txt");
    if (Oracle.Iptc.empty()) continue;
    SCOPED_TRACE(M.File);
    TimgData Data(255);
    Data.ReadMetadataFile(File);
    // Also the IPTC data that a NEF file keeps in its IPTC/NAA tag.
    ASSERT_TRUE(Data.HasIptc());
    ++Files;
    ASSERT_NE(Data.FIptcInfo, nullptr);
    TIPTCdata& Iptc = *Data.FIptcInfo;
    Iptc.ParseImageSegment();
    std::size_t Expected = 0;
    for (const auto& [Name, Value] : Oracle.Iptc) {
      if (NoRow.count(Name)) continue;
      ++Expected;
      std::string Ours;
      for (const auto& [Our, Their] : IptcNames)
        if (Their == Name) Ours = Our;
      ASSERT_FALSE(Ours.empty()) << "no table row for exiftool's " << Name;
      std::string Got = Iptc.GetTagValue(Ours, "<absent>");
      if (!IsUtf8(Got)) Got = Latin1ToUtf8(Got);
      if (Ours == "Keywords") {
        // exiftool joins the datasets with ", "; ours is one comma list.
        std::vector<std::string> Theirs;
        std::string Rest = Value;
        for (std::size_t At; (At = Rest.find(", ")) != std::string::npos; Rest = Rest.substr(At + 2))
          Theirs.push_back(Rest.substr(0, At));
        Theirs.push_back(Rest);
        EXPECT_EQ(SplitCommaList(Got), Theirs);
      } else {
        EXPECT_EQ(Got, Value) << Ours;
      }
    }
    EXPECT_EQ(static_cast<std::size_t>(Iptc.GetCount()), Expected);
  }
  EXPECT_GE(Files, 4);
}
