// The reader on real camera and software files, compared with exiftool's
// numeric reading of the same files (NAME.exiftool-n.txt beside each).
// Values are compared as numbers where our texts are formatted differently.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "exiftags.h"
#include "corpus_oracle.h"
#include "test_paths.h"

namespace {

// The image files of the corpus, from its manifest.
std::vector<std::string> CorpusFiles() {
  std::vector<std::string> Files;
  std::ifstream In(CorpusPath("MANIFEST.tsv"));
  std::string Line;
  std::getline(In, Line);  // header
  while (std::getline(In, Line)) {
    const std::string Name = Line.substr(0, Line.find('\t'));
    if (!Name.empty()) Files.push_back(Name);
  }
  return Files;
}

std::string LowerExtension(const std::string& Name) {
  std::string Ext = std::filesystem::path(Name).extension().string();
  for (char& C : Ext) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Ext;
}

// exiftool drops trailing blanks of texts.
std::string TrimRight(std::string S) {
  while (!S.empty() && S.back() == ' ') S.pop_back();
  return S;
}

bool Near(double A, double B) { return std::fabs(A - B) <= 1e-9 * std::max(1.0, std::fabs(B)); }

// "n/d" (and "n/d sec", "F2.8", " 6.30 mm"): the leading number of a text.
double LeadingNumber(const std::string& Text) {
  std::size_t I = 0;
  while (I < Text.size() && (Text[I] == ' ' || Text[I] == 'F')) ++I;
  const char* Start = Text.c_str() + I;
  char* End = nullptr;
  const double N = std::strtod(Start, &End);
  if (End && *End == '/') {
    const double D = std::strtod(End + 1, nullptr);
    return N / D;
  }
  return N;
}

// Three rationals in the reader's byte order: degrees, minutes, seconds.
double CoordinateFromRaw(const TImageInfo& Info, const std::string& Raw) {
  double Parts[3] = {0, 0, 0};
  for (int K = 0; K < 3 && Raw.size() >= static_cast<std::size_t>(8 * K + 8); ++K)
    Parts[K] = Info.RawToFloat(Raw.substr(static_cast<std::size_t>(8 * K), 8), 5);
  return Parts[0] + Parts[1] / 60 + Parts[2] / 3600;
}

// "48 Degrees 51 Minutes 18 Seconds" as degrees.
double CoordinateFromText(const std::string& Text) {
  double D = 0, M = 0, S = 0;
  std::sscanf(Text.c_str(), "%lf Degrees %lf Minutes %lf Seconds", &D, &M, &S);
  return D + M / 60 + S / 3600;
}

// Where exiftool reads a field from; the first group that has it decides.
struct TField {
  const char* Ours;                    // our tag name
  const char* ExifTool;                // exiftool's tag name
  std::vector<const char*> Groups;     // exiftool's groups, in our reading order
  enum TKind { Text, Orientation, Date, Number, Integer, Coordinate } Kind;
};

const TField Fields[] = {
    {"Make", "Make", {"IFD0"}, TField::Text},
    {"Model", "Model", {"IFD0"}, TField::Text},
    {"Orientation", "Orientation", {"IFD0"}, TField::Orientation},
    {"DateTime", "ModifyDate", {"IFD0"}, TField::Date},
    {"DateTimeOriginal", "DateTimeOriginal", {"ExifIFD", "IFD0"}, TField::Date},
    {"DateTimeDigitized", "CreateDate", {"ExifIFD"}, TField::Date},
    {"ExposureTime", "ExposureTime", {"ExifIFD"}, TField::Number},
    {"FNumber", "FNumber", {"ExifIFD"}, TField::Number},
    {"ISOSpeedRatings", "ISO", {"ExifIFD"}, TField::Integer},
    {"FocalLength", "FocalLength", {"ExifIFD"}, TField::Number},
    {"ImageWidth", "ImageWidth", {"IFD0", "SubIFD"}, TField::Integer},
    {"ImageLength", "ImageHeight", {"IFD0", "SubIFD"}, TField::Integer},
    {"ExifImageWidth", "ExifImageWidth", {"ExifIFD"}, TField::Integer},
    {"ExifImageLength", "ExifImageHeight", {"ExifIFD"}, TField::Integer},
    {"GPSLatitude", "GPSLatitude", {"GPS"}, TField::Coordinate},
    {"GPSLongitude", "GPSLongitude", {"GPS"}, TField::Coordinate},
    {"GPSAltitude", "GPSAltitude", {"GPS"}, TField::Number},
};

// Fields that exiftool reads where our reader legitimately does not.
struct TSkip {
  const char* File;
  const char* Field;
  const char* Reason;
};
const TSkip Skips[] = {
    {"", "", ""},  // none at present
};

// Files whose outcome is not simply "metadata found".
struct TOutcome {
  const char* File;
  bool Ok, Exif;
  int Rows;  // -1: any
};
const TOutcome Outcomes[] = {
    {"Sony_MavicaFD7_noexif.jpg", false, false, 0},        // no APPn, no comment
    {"Casio_QV-7000SX_qvci_noexif.jpg", true, true, 0},    // its APP1 is taken, but is no Exif
    {"GIMP_iptc_latin1_com_noexif.jpg", true, false, 0},   // IPTC and a comment, no Exif
    {"Photoshop_8x12_all-metadata.png", false, false, 0},  // XMP only, no eXIf chunk
};

class ExifCorpus : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(ExifCorpus, AgreesWithExifTool) {
  const std::string Name = GetParam();
  const std::string File = CorpusPath(Name);
  if (!std::filesystem::exists(File)) GTEST_SKIP() << "corpus file missing: " << File;
  const TCorpusOracle Oracle = LoadCorpusOracle(File + ".exiftool-n.txt");

  TimgData Data(255);
  const bool Ok = Data.ReadMetadataFile(File);
  const std::string Ext = LowerExtension(Name);
  // Files whose Exif data is read: JPEG and TIFF files, and the Exif data
  // that PNG and Photoshop files may hold.
  const std::set<std::string> Ours = {".jpg", ".jpeg", ".jpe", ".tif", ".tiff", ".nef", ".png", ".psd"};
  if (!Ours.count(Ext)) {
    EXPECT_FALSE(Ok);
    EXPECT_EQ(Data.FErrorText, "Not an EXIF file");
    EXPECT_FALSE(Data.HasMetadata());
    return;
  }

  bool ExpectOk = true, ExpectExif = true;
  int ExpectRows = -1;
  for (const auto& O : Outcomes) {
    if (Name == O.File) {
      ExpectOk = O.Ok;
      ExpectExif = O.Exif;
      ExpectRows = O.Rows;
    }
  }
  ASSERT_EQ(Ok, ExpectOk);
  EXPECT_EQ(Data.FErrorText, Ok ? "<none>" : "Not an EXIF file");
  ASSERT_EQ(Data.HasExif(), ExpectExif);
  if (!ExpectExif) return;
  const TImageInfo& Info = *Data.FExifInfo;
  if (ExpectRows >= 0) {
    EXPECT_EQ(Info.TagCount(), ExpectRows);
  }

  int Compared = 0;
  for (const TField& F : Fields) {
    SCOPED_TRACE(std::string(F.Ours));
    const std::string* Expected = nullptr;
    for (const char* G : F.Groups) {
      auto GI = Oracle.Groups.find(G);
      if (GI == Oracle.Groups.end()) continue;
      auto NI = GI->second.find(F.ExifTool);
      if (NI != GI->second.end()) {
        Expected = &NI->second;
        break;
      }
    }
    const TTagEntry Row = Info.GetTagByName(F.Ours);
    const TSkip* Skip = nullptr;
    for (const auto& S : Skips)
      if (Name == S.File && std::string(S.Field) == F.Ours) Skip = &S;
    if (Skip) {
      RecordProperty(std::string("skipped_") + F.Ours, Skip->Reason);
      EXPECT_EQ(Row.Tag, 0) << "skipped, yet read: drop the skip";
      continue;
    }
    if (!Expected) {
      // Where exiftool finds nothing in the EXIF directories, neither do we.
      EXPECT_EQ(Row.Tag, 0) << "we read " << Row.Value << " where exiftool has none";
      continue;
    }
    ASSERT_NE(Row.Tag, 0) << "exiftool reads " << *Expected;
    ++Compared;
    switch (F.Kind) {
      case TField::Text:
        EXPECT_EQ(TrimRight(Row.Value), *Expected);
        break;
      case TField::Orientation: {
        const int N = std::atoi(Expected->c_str());
        EXPECT_EQ(Info.GetTagInteger(F.Ours), N);
        const TTagEntry Def = FetchTagDefinition(0x0112, MainDirectoryKind);
        EXPECT_EQ(Row.Value, DecodeCodeList(Def.CodeList, std::to_string(N)));
        break;
      }
      case TField::Date:
        EXPECT_EQ(Row.Value, *Expected);
        break;
      case TField::Number: {
        const double N = std::strtod(Expected->c_str(), nullptr);
        EXPECT_TRUE(Near(Info.GetTagNumber(F.Ours), N)) << Info.GetTagNumber(F.Ours) << " vs " << N;
        // The value text shows the same number to its own precision.
        const double Shown = LeadingNumber(Row.Value);
        const double Step = Row.Value.find('/') != std::string::npos ? 1e-9
                            : F.Ours == std::string("FNumber") ? 0.05 : 0.005;
        EXPECT_LE(std::fabs(Shown - N), Step * std::max(1.0, std::fabs(N))) << Row.Value;
        break;
      }
      case TField::Integer: {
        const long N = std::strtol(Expected->c_str(), nullptr, 10);
        EXPECT_EQ(Info.GetTagInteger(F.Ours), N);
        EXPECT_EQ(Row.Value, std::to_string(N));
        break;
      }
      case TField::Coordinate: {
        const double N = std::strtod(Expected->c_str(), nullptr);
        EXPECT_TRUE(Near(CoordinateFromRaw(Info, Row.RawBytes), N))
            << CoordinateFromRaw(Info, Row.RawBytes) << " vs " << N;
        EXPECT_LE(std::fabs(CoordinateFromText(Row.Value) - N), 0.51 / 3600) << Row.Value;
        break;
      }
    }
  }

  // The photo's date is the first present of the three dates.
  const char* DateNames[] = {"DateTime", "DateTimeOriginal", "DateTimeDigitized"};
  for (const char* D : DateNames) {
    const TTagEntry Row = Info.GetTagByName(D);
    if (Row.Tag == 0) continue;
    EXPECT_EQ(Info.GetImageDate(), TImageInfo::ParseExifDate(Row.Value)) << D;
    break;
  }
  // The remembered width sits in its entry's value field, in the entry's type.
  if (Info.FWidth > 0) {
    const std::uint16_t Type = Info.ReadWordAt(Info.FWidthPos - 6);
    if (Type == 3) {
      EXPECT_EQ(Info.ReadWordAt(Info.FWidthPos), Info.FWidth);
    } else if (Type == 4) {
      EXPECT_EQ(Info.ReadCardinalAt(Info.FWidthPos), static_cast<std::uint32_t>(Info.FWidth));
    }
  }
  if (ExpectRows < 0) {
    EXPECT_GT(Compared, 0);
  }
  RecordProperty("fields_compared", Compared);
}

INSTANTIATE_TEST_SUITE_P(Photos, ExifCorpus, ::testing::ValuesIn(CorpusFiles()),
                         [](const ::testing::TestParamInfo<std::string>& P) {
                           std::string N = P.param;
                           for (char& C : N)
                             if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
                           return N;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ExifCorpus);
