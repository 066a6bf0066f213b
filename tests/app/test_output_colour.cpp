// A photo in Adobe RGB written in every output format through the batch's
// write step: JPEG, PNG and JPEG 2000 outputs carry its profile (exiftool
// reads its description back); BMP and GIF outputs, which cannot, hold the
// colour that lcms2 gives for it in sRGB.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec_common.h"
#include "iccprofile.h"
#include "outputnaming.h"
#include "outputwrite.h"
#include "vg_bitmap.h"
#include "vg_filter_codecs.h"

namespace {

// Builds an Adobe RGB profile with lcms2, fills a small picture with one green and writes it
// through WriteOutputFile in five formats with that profile attached. Each output is loaded back
// and one pixel is sampled. Formats that keep the profile must embed the same bytes and keep the
// source numbers. The others must embed nothing and hold lcms2's perceptual conversion of the
// green to sRGB.
const char* const kDescription = "Lumirex test Adobe RGB (1998)";
constexpr std::uint8_t kGreen[3] = {30, 200, 45};

// Adobe RGB (1998): its primaries, D65 white and a gamma of 563/256.
std::string AdobeRgbProfile() {
  const cmsCIExyY White = {0.3127, 0.3290, 1};
  const cmsCIExyYTRIPLE Primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* Gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* Curves[3] = {Gamma, Gamma, Gamma};
  cmsHPROFILE P = cmsCreateRGBProfile(&White, &Primaries, Curves);
  cmsFreeToneCurve(Gamma);
  cmsMLU* Text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(Text, "en", "US", kDescription);
  cmsWriteTag(P, cmsSigProfileDescriptionTag, Text);
  cmsMLUfree(Text);
  cmsUInt32Number Size = 0;
  // The first call with a null buffer only reports the size; the second fills a buffer of exactly
  // that size.
  cmsSaveProfileToMem(P, nullptr, &Size);
  std::string Bytes(Size, '\0');
  cmsSaveProfileToMem(P, Bytes.data(), &Size);
  cmsCloseProfile(P);
  return Bytes;
}

std::string ExiftoolDescription(const std::string& Path) {
  std::FILE* F = popen(("exiftool -s3 -ProfileDescription '" + Path + "' 2>/dev/null").c_str(), "r");
  if (!F) return {};
  std::string Out;
  char Buf[256];
  while (std::fgets(Buf, sizeof Buf, F)) Out += Buf;
  pclose(F);
  while (!Out.empty() && (Out.back() == '\n' || Out.back() == '\r')) Out.pop_back();
  return Out;
}

}  // namespace

TEST(OutputColour, AnAdobeRgbPhotoKeepsItsColourInEveryOutputFormat) {
  const std::string Profile = AdobeRgbProfile();
  // The source's profile as the batch reads it from the photo.
  const std::string Icc = IccSegmentsFromProfile(Profile);
  TvgBitmap Picture(8, 6);
  Picture.Clear(PackPremultiplied(kGreen[0], kGreen[1], kGreen[2], 255));
  std::uint8_t Srgb[3] = {};
  {
    cmsHPROFILE Src = cmsOpenProfileFromMem(Profile.data(), static_cast<cmsUInt32Number>(Profile.size()));
    cmsHPROFILE Dst = cmsCreate_sRGBProfile();
    // Perceptual intent with 8-bit RGB on both sides gives the expected value for formats that
    // cannot carry the profile.
    cmsHTRANSFORM T = cmsCreateTransform(Src, TYPE_RGB_8, Dst, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    cmsDoTransform(T, kGreen, Srgb, 1);
    cmsDeleteTransform(T);
    cmsCloseProfile(Dst);
    cmsCloseProfile(Src);
  }
  // Checked once; without exiftool only its description check is skipped.
  const bool Exiftool = std::system("exiftool -ver >/dev/null 2>&1") == 0;
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  for (const char* Ext : {"jpg", "png", "jp2", "bmp", "gif"}) {
    SCOPED_TRACE(Ext);
    int Fd = -1;
    const QString Name = CreateOutputFile(Dir.path() + "/out." + Ext, &Fd);
    {
      TOutputFile Output(Name, Fd);
      // Only JPEG is given a quality setting; the other formats get empty parameters.
      WriteOutputFile(Picture, Output, std::string(Ext) == "jpg" ? "Quality=95 " : "", nullptr, Icc);
    }
    const std::string Path = QFile::encodeName(Name).toStdString();
    TvgBitmap Back(1, 1);
    ASSERT_TRUE(TvgFilterCodecs().LoadFromFile(Path, 0, Back));
    // Row 3, column 4 is an inner pixel of the 8x6 picture.
    const std::uint32_t Px = Back.ScanLine(3)[4];
    // Red is taken from the lowest byte, then green and blue, matching the order of kGreen.
    const int Got[3] = {static_cast<int>(Px & 0xFF), static_cast<int>(Px >> 8 & 0xFF), static_cast<int>(Px >> 16 & 0xFF)};
    const bool Carries = std::string(Ext) == "jpg" || std::string(Ext) == "png" || std::string(Ext) == "jp2";
    if (Carries) {
      EXPECT_EQ(IccProfileFromSegments(ReadIccSegments(Path)), Profile);
      if (Exiftool) {
        EXPECT_EQ(ExiftoolDescription(Path), kDescription);
      }
      // A tolerance of 3 allows for small changes from encoding and decoding.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(Got[c], kGreen[c], 3) << c;  // the photo's own numbers
    } else {
      EXPECT_EQ(ReadIccSegments(Path), "");
      // A tolerance of 1 allows only rounding around the sRGB value from lcms2.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(Got[c], Srgb[c], 1) << c;
    }
  }
}
