// A photo's colour profile in every output format: a JPEG 2000 output
// carries it (and does not call its pixels sRGB), BMP and GIF outputs get
// their pixels converted to sRGB; and the profile is read from PNG, Photoshop
// and JPEG 2000 sources as from JPEG and TIFF ones. The source is a picture
// in Adobe RGB made here with its profile.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adobergb.h"
#include "cmykprofile.h"
#include "codec_common.h"
#include "codecs.h"
#include "colour_profile.h"
#include "iccprofile.h"
#include "tempdir.h"
#include "vg_bitmap.h"
#include "vg_filter_codecs.h"
#include "vg_streams.h"

namespace fs = std::filesystem;

namespace {

void WriteBytes(const fs::path& P, const void* Data, std::size_t Size) {
  std::ofstream(P, std::ios::binary).write(static_cast<const char*>(Data), static_cast<std::streamsize>(Size));
}

// What exiftool reads as the file's profile description; empty without one.
std::string ExiftoolDescription(const fs::path& P) {
  const std::string Command = "exiftool -s3 -ProfileDescription '" + P.string() + "' 2>/dev/null";
  std::FILE* F = popen(Command.c_str(), "r");
  if (!F) return {};
  std::string Out;
  char Buf[256];
  while (std::fgets(Buf, sizeof Buf, F)) Out += Buf;
  pclose(F);
  while (!Out.empty() && (Out.back() == '\n' || Out.back() == '\r')) Out.pop_back();
  return Out;
}

bool HaveExiftool() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

// A saturated green (straight 30, 200, 45).
constexpr std::uint8_t kGreen[3] = {30, 200, 45};
void FillGreen(TvgBitmap& B) {
  for (int y = 0; y < B.Height(); ++y)
    for (int x = 0; x < B.Width(); ++x) B.ScanLine(y)[x] = PackPremultiplied(kGreen[0], kGreen[1], kGreen[2], 255);
}

}  // namespace

// JPEG 2000 carries the profile (exiftool reads its description back, and so
// do we); BMP and GIF hold the colour lcms2 gives in sRGB, within 1.
TEST(ColourProfile, EveryOutputFormatKeepsTheColourOfAnAdobeRgbPicture) {
  const std::string Profile = AdobeRgbProfile();
  TvgBitmap Picture(6, 4);
  FillGreen(Picture);
  const std::array<int, 3> Expected = LcmsSrgb(Profile, {kGreen[0], kGreen[1], kGreen[2]});
  ASSERT_GT(std::abs(Expected[0] - kGreen[0]) + std::abs(Expected[2] - kGreen[2]), 10) << "not a colour that changes";
  TTempDir T;
  for (const char* Format : {"jp2", "bmp", "gif"}) {
    SCOPED_TRACE(Format);
    TMemoryStream S;
    ASSERT_TRUE(SaveToStreamWithProfile(S, Picture, Format, "", Profile));
    const fs::path P = T.P / (std::string("out.") + Format);
    WriteBytes(P, S.Memory(), S.Data().size());
    TvgBitmap Back(1, 1);
    ASSERT_TRUE(TvgFilterCodecs().LoadFromFile(P.string(), 0, Back));
    const std::uint32_t Px = Back.ScanLine(1)[2];
    const int Got[3] = {static_cast<int>(Px & 0xFF), static_cast<int>(Px >> 8 & 0xFF), static_cast<int>(Px >> 16 & 0xFF)};
    if (std::string(Format) == "jp2") {
      EXPECT_EQ(IccProfileFromSegments(ReadIccSegments(P.string())), Profile);
      if (HaveExiftool()) {
        EXPECT_EQ(ExiftoolDescription(P), kAdobeRgbDescription);
      }
      // The pixels stay in the photo's colour space.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(Got[c], kGreen[c], 2) << c;
    } else {
      EXPECT_EQ(ReadIccSegments(P.string()), "");
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(Got[c], Expected[c], 1) << c;
    }
  }
  // Without a profile a JPEG 2000 output names sRGB, as before, and BMP
  // keeps the numbers.
  TMemoryStream Plain;
  ASSERT_TRUE(SaveToStreamWithProfile(Plain, Picture, "bmp", "", ""));
  Plain.SetPosition(0);
  TvgBitmap Back(1, 1);
  ASSERT_TRUE(TvgFilterCodecs().LoadFromStream(Plain, Back));
  EXPECT_EQ(Back.ScanLine(0)[0] & 0xFFFFFF, PackPremultiplied(kGreen[0], kGreen[1], kGreen[2], 255) & 0xFFFFFF);
}

// The conversion keeps the alpha and converts the colour under it; a grey
// profile, or bytes that are no profile, convert nothing.
TEST(ColourProfile, ConversionKeepsAlphaAndRefusesWhatIsNoRgbProfile) {
  const std::string Profile = AdobeRgbProfile();
  TvgBitmap B(2, 1);
  B.ScanLine(0)[0] = PackPremultiplied(kGreen[0], kGreen[1], kGreen[2], 255);
  B.ScanLine(0)[1] = PackPremultiplied(kGreen[0], kGreen[1], kGreen[2], 128);
  TvgBitmap Out(1, 1);
  ASSERT_TRUE(ConvertToSrgb(B, Profile, Out));
  const std::array<int, 3> E = LcmsSrgb(Profile, {kGreen[0], kGreen[1], kGreen[2]});
  EXPECT_EQ(Out.ScanLine(0)[0], PackPremultiplied(E[0], E[1], E[2], 255));
  const std::uint32_t Half = UnpremultiplyForFile(Out.ScanLine(0)[1]);
  EXPECT_EQ(Half >> 24, 128u);
  EXPECT_NEAR(static_cast<int>(Half >> 8 & 0xFF), E[1], 2);

  cmsToneCurve* Gamma = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE Grey = cmsCreateGrayProfile(cmsD50_xyY(), Gamma);
  cmsFreeToneCurve(Gamma);
  const std::string GreyBytes = ProfileBytes(Grey);
  for (const std::string& NotRgb : {GreyBytes, std::string(200, 'x'), std::string()}) {
    TvgBitmap Same(1, 1);
    EXPECT_FALSE(ConvertToSrgb(B, NotRgb, Same));
    EXPECT_EQ(Same.Width(), 1);
  }
}

namespace {

void Be32(std::string& S, std::uint32_t V) {
  for (int i = 3; i >= 0; --i) S += static_cast<char>(V >> (8 * i) & 0xFF);
}

// A Photoshop file of 1 x 1 RGB with a resource before the profile (and an
// odd-sized one, for the padding) and the profile as resource 1039.
std::string PsdWithProfile(const std::string& Profile) {
  std::string D = "8BPS";
  D += std::string("\0\1", 2) + std::string(6, '\0') + std::string("\0\3", 2);
  Be32(D, 1);
  Be32(D, 1);
  D += std::string("\0\x08\0\x03", 4);
  Be32(D, 0);  // no colour mode data
  std::string Res = "8BIM";
  Res += std::string("\x04\x04", 2) + std::string("\0\0", 2);  // IPTC, empty name
  Be32(Res, 3);
  Res += std::string("abc\0", 4);
  Res += "8BIM";
  Res += std::string("\x04\x0F", 2) + std::string("\x03" "ICC", 4);  // name "ICC", padded to 4
  Be32(Res, static_cast<std::uint32_t>(Profile.size()));
  Res += Profile;
  if (Profile.size() % 2) Res += '\0';
  Be32(D, static_cast<std::uint32_t>(Res.size()));
  D += Res;
  Be32(D, 0);  // no layers
  D += std::string("\0\0", 2) + std::string(3, '\x80');
  return D;
}

}  // namespace

// Sources of every kind that can hold a profile give it back whole.
TEST(ColourProfile, ProfileIsReadFromPngPhotoshopAndJpeg2000Sources) {
  const std::string Profile = AdobeRgbProfile();
  TvgBitmap Picture(6, 4);
  FillGreen(Picture);
  TTempDir T;
  TMemoryStream Png;
  ASSERT_TRUE(TvgFilterCodecs().SaveToStream(Png, Picture, "png", ""));
  const std::string PngFile =
      PngWithIcc(std::string(reinterpret_cast<const char*>(Png.Memory()), Png.Data().size()), Profile);
  std::vector<std::uint8_t> Jp2;
  ASSERT_TRUE(EncodeJp2(Picture, 100, Jp2, Profile));
  const std::string Psd = PsdWithProfile(Profile);
  const struct {
    const char* Name;
    std::string Bytes;
  } Sources[] = {
      {"a.png", PngFile},
      {"a.psd", Psd},
      {"a.jp2", std::string(Jp2.begin(), Jp2.end())},
  };
  for (const auto& S : Sources) {
    SCOPED_TRACE(S.Name);
    const fs::path P = T.P / S.Name;
    WriteBytes(P, S.Bytes.data(), S.Bytes.size());
    EXPECT_EQ(IccProfileFromSegments(ReadIccSegments(P.string())), Profile);
    // Cut inside the profile (deflated in a PNG), the file gives none
    // rather than a part.
    const fs::path Cut = T.P / (std::string("cut_") + S.Name);
    std::size_t At = S.Bytes.find(Profile.substr(0, 64));
    if (At == std::string::npos) At = S.Bytes.find("iCCP") + 4 + 20;
    ASSERT_LT(At, S.Bytes.size());
    WriteBytes(Cut, S.Bytes.data(), std::min(S.Bytes.size() - 1, At + Profile.size() / 2));
    EXPECT_EQ(ReadIccSegments(Cut.string()), "");
  }
  // Without a profile: nothing.
  const fs::path Plain = T.P / "plain.png";
  WriteBytes(Plain, Png.Memory(), Png.Data().size());
  EXPECT_EQ(ReadIccSegments(Plain.string()), "");
}

namespace {

// The colour at the middle of patch i of an opaque picture of four by four
// squares of Side pixels.
std::array<int, 3> PatchColour(const TvgBitmap& B, int i, int Side = 16) {
  const std::uint32_t Px = B.ScanLine((i / 4) * Side + Side / 2)[(i % 4) * Side + Side / 2];
  return {static_cast<int>(Px & 0xFF), static_cast<int>(Px >> 8 & 0xFF), static_cast<int>(Px >> 16 & 0xFF)};
}

// The conversion that knows no profile: inverted amounts, the key darkening
// each colour.
std::array<int, 3> AdobeNaive(const TInk& K) {
  return {(255 - K[0]) * (255 - K[3]) / 255, (255 - K[1]) * (255 - K[3]) / 255, (255 - K[2]) * (255 - K[3]) / 255};
}

// A CMYK picture of the 16 patches read back: through Profile, each within
// CIEDE2000 2 of lcms2's own conversion; without one (Profile empty), each the
// conversion by the ink amounts alone, exactly; opaque either way.
void ExpectPatchesRead(const TvgBitmap& Back, const std::string& Profile, const std::vector<TInk>& Inks) {
  for (int i = 0; i < 16; ++i) {
    if (!Profile.empty()) {
      EXPECT_LT(DeltaE00(PatchColour(Back, i), LcmsSrgbOfInk(Profile, Inks[i])), 2.0) << "patch " << i;
    } else {
      EXPECT_EQ(PatchColour(Back, i), AdobeNaive(Inks[i])) << "patch " << i;
    }
  }
  EXPECT_EQ(Back.ScanLine(40)[40] >> 24, 255u);
}

// File written at P and read back through the image service.
void LoadFileBytes(const fs::path& P, const std::string& File, TvgBitmap& Back) {
  WriteBytes(P, File.data(), File.size());
  EXPECT_TRUE(TvgFilterCodecs().LoadFromFile(P.string(), 0, Back));
}

}  // namespace

// A CMYK JPEG with its profile is read through it: every patch within
// CIEDE2000 2 of lcms2's own conversion, opaque, whether the inks are stored
// inverted behind Adobe's marker or as they are without it; and that profile
// is one where the conversion that ignores it is far off.
TEST(ColourProfile, CmykJpegIsConvertedThroughItsProfile) {
  const std::string Profile = CmykPressProfile();
  ASSERT_GT(Profile.size(), 65519u) << "not split over two segments";
  const std::vector<TInk> Inks = CmykPatchInks();
  TTempDir T;
  for (const bool Adobe : {true, false}) {
    SCOPED_TRACE(Adobe ? "Adobe's marker" : "no marker");
    TvgBitmap Back(1, 1);
    LoadFileBytes(T.P / "cmyk.jpg", CmykJpeg(64, 64, CmykPatchPicture(16), Adobe, Profile), Back);
    ASSERT_EQ(Back.Width(), 64);
    double Naive = 0;
    for (int i = 0; i < 16; ++i) {
      const std::array<int, 3> Want = LcmsSrgbOfInk(Profile, Inks[i]);
      EXPECT_LT(DeltaE00(PatchColour(Back, i), Want), 2.0) << "patch " << i;
      Naive += DeltaE00(AdobeNaive(Inks[i]), Want) / 16;
    }
    EXPECT_EQ(Back.ScanLine(40)[40] >> 24, 255u);
    EXPECT_GT(Naive, 5.0);
  }
}

namespace {

// A Photoshop file of W x H CMYK pixels (8 bits, uncompressed, the inks
// stored inverted as Photoshop stores them), with Profile as resource 1039
// after another resource when one is given.
std::string CmykPsd(int W, int H, const std::vector<TInk>& Ink, const std::string& Profile) {
  std::string D = "8BPS";
  D += std::string("\0\1", 2) + std::string(6, '\0') + std::string("\0\4", 2);
  Be32(D, static_cast<std::uint32_t>(H));
  Be32(D, static_cast<std::uint32_t>(W));
  D += std::string("\0\x08\0\x04", 4);
  Be32(D, 0);  // no colour mode data
  std::string Res = "8BIM";
  Res += std::string("\x04\x04", 2) + std::string("\0\0", 2);  // IPTC, empty name
  Be32(Res, 3);
  Res += std::string("abc\0", 4);
  if (!Profile.empty()) {
    Res += "8BIM";
    Res += std::string("\x04\x0F", 2) + std::string("\0\0", 2);
    Be32(Res, static_cast<std::uint32_t>(Profile.size()));
    Res += Profile;
    if (Profile.size() % 2) Res += '\0';
  }
  Be32(D, static_cast<std::uint32_t>(Res.size()));
  D += Res;
  Be32(D, 0);  // no layers
  D += std::string("\0\0", 2);
  for (int c = 0; c < 4; ++c)
    for (const TInk& K : Ink) D += static_cast<char>(255 - K[c]);
  return D;
}

}  // namespace

// A CMYK Photoshop file with its profile is read through it, as a JPEG is;
// without one, by the ink amounts alone, as before.
TEST(ColourProfile, CmykPhotoshopFileIsConvertedThroughItsProfile) {
  const std::string Profile = CmykPressProfile();
  const std::vector<TInk> Inks = CmykPatchInks();
  TTempDir T;
  for (const bool WithProfile : {true, false}) {
    SCOPED_TRACE(WithProfile ? "with its profile" : "without a profile");
    TvgBitmap Back(1, 1);
    LoadFileBytes(T.P / "cmyk.psd", CmykPsd(64, 64, CmykPatchPicture(16), WithProfile ? Profile : ""), Back);
    ASSERT_EQ(Back.Width(), 64);
    ExpectPatchesRead(Back, WithProfile ? Profile : "", Inks);
  }
}

namespace {

// A CMYK TIFF of W x H pixels (8 bits, 0 for no ink), its inks interleaved or
// in separate planes, with Profile as its colour profile when one is given.
std::string CmykTiff(const fs::path& P, int W, int H, const std::vector<TInk>& Ink, bool Separate,
                     const std::string& Profile) {
  TIFF* T = TIFFOpen(P.string().c_str(), "w");
  TIFFSetField(T, TIFFTAG_IMAGEWIDTH, W);
  TIFFSetField(T, TIFFTAG_IMAGELENGTH, H);
  TIFFSetField(T, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(T, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(T, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
  TIFFSetField(T, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(T, TIFFTAG_PLANARCONFIG, Separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(T, TIFFTAG_ROWSPERSTRIP, 8);
  if (!Profile.empty()) TIFFSetField(T, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(Profile.size()), Profile.data());
  std::vector<std::uint8_t> Row(static_cast<std::size_t>(W) * 4);
  for (int Plane = 0; Plane < (Separate ? 4 : 1); ++Plane)
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const TInk& K = Ink[static_cast<std::size_t>(y) * W + x];
        if (Separate)
          Row[static_cast<std::size_t>(x)] = K[Plane];
        else
          std::copy(K.begin(), K.end(), Row.begin() + 4 * x);
      }
      TIFFWriteScanline(T, Row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(Plane));
    }
  TIFFClose(T);
  return P.string();
}

}  // namespace

// A CMYK TIFF with its profile is read through it, interleaved or in planes;
// without one, by the ink amounts as before.
TEST(ColourProfile, CmykTiffIsConvertedThroughItsProfile) {
  const std::string Profile = CmykPressProfile();
  const std::vector<TInk> Inks = CmykPatchInks();
  TTempDir T;
  for (const bool Separate : {false, true})
    for (const bool WithProfile : {true, false}) {
      SCOPED_TRACE(std::string(Separate ? "planes" : "interleaved") + (WithProfile ? ", profile" : ", none"));
      TvgBitmap Back(1, 1);
      const std::string File =
          CmykTiff(T.P / "cmyk.tif", 64, 64, CmykPatchPicture(16), Separate, WithProfile ? Profile : "");
      ASSERT_TRUE(TvgFilterCodecs().LoadFromFile(File, 0, Back));
      ASSERT_EQ(Back.Width(), 64);
      ExpectPatchesRead(Back, WithProfile ? Profile : "", Inks);
    }
}

namespace {

// The ink amounts libjpeg decodes from a CMYK JPEG, as stored (four bytes a
// pixel, row by row).
std::vector<std::uint8_t> StoredCmyk(const std::string& File) {
  jpeg_decompress_struct C;
  jpeg_error_mgr E;
  C.err = jpeg_std_error(&E);
  jpeg_create_decompress(&C);
  jpeg_mem_src(&C, reinterpret_cast<const unsigned char*>(File.data()), static_cast<unsigned long>(File.size()));
  jpeg_read_header(&C, TRUE);
  C.out_color_space = JCS_CMYK;
  jpeg_start_decompress(&C);
  std::vector<std::uint8_t> Out(static_cast<std::size_t>(C.output_width) * C.output_height * 4);
  while (C.output_scanline < C.output_height) {
    JSAMPROW Row = Out.data() + static_cast<std::size_t>(C.output_scanline) * C.output_width * 4;
    jpeg_read_scanlines(&C, &Row, 1);
  }
  jpeg_finish_decompress(&C);
  jpeg_destroy_decompress(&C);
  return Out;
}

}  // namespace

// Without a profile it can use (none, an RGB profile, bytes that are no
// profile, a profile cut short), a CMYK JPEG is read as before: as Adobe
// stores it, also without Adobe's marker. Every pixel of a picture of many
// amounts is the byte it was: each stored colour scaled by the stored key,
// truncated.
TEST(ColourProfile, CmykJpegWithoutAUsableProfileKeepsItsBytes) {
  std::vector<TInk> Ramp(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      Ramp[static_cast<std::size_t>(y) * 64 + x] = {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4),
                                                    static_cast<std::uint8_t>((x + y) * 2),
                                                    static_cast<std::uint8_t>(x * y % 256)};
  TTempDir T;
  const struct {
    const char* Name;
    bool Adobe;
    std::string Profile;
  } Cases[] = {
      {"none", true, ""},
      {"none, no marker", false, ""},
      {"RGB profile", true, AdobeRgbProfile()},
      {"cut short", true, CmykPressProfile().substr(0, 600)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File = CmykJpeg(64, 64, Ramp, C.Adobe, C.Profile);
    const std::vector<std::uint8_t> Stored = StoredCmyk(File);
    TvgBitmap Back(1, 1);
    LoadFileBytes(T.P / "ramp.jpg", File, Back);
    ASSERT_EQ(Back.Width(), 64);
    ASSERT_EQ(Back.Height(), 64);
    int Differing = 0;
    for (int i = 0; i < 64 * 64; ++i) {
      const std::uint8_t* S = &Stored[static_cast<std::size_t>(i) * 4];
      const std::uint32_t Want = static_cast<std::uint32_t>(S[0] * S[3] / 255) |
                                 static_cast<std::uint32_t>(S[1] * S[3] / 255) << 8 |
                                 static_cast<std::uint32_t>(S[2] * S[3] / 255) << 16 | 0xFF000000u;
      Differing += Back.Bits()[i] != Want;
    }
    EXPECT_EQ(Differing, 0);
  }
}

// The same by patch: the colours are those of the inks, as Adobe stores them.
TEST(ColourProfile, CmykJpegWithoutAUsableProfileIsReadAsAdobeStoresIt) {
  const std::vector<TInk> Inks = CmykPatchInks();
  TTempDir T;
  const struct {
    const char* Name;
    std::string Profile;
  } Cases[] = {
      {"none", ""},
      {"RGB profile", AdobeRgbProfile()},
      {"no profile", std::string(300, 'x')},
      {"cut short", CmykPressProfile().substr(0, 600)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TvgBitmap Back(1, 1);
    LoadFileBytes(T.P / "cmyk.jpg", CmykJpeg(64, 64, CmykPatchPicture(16), true, C.Profile), Back);
    ASSERT_EQ(Back.Width(), 64);
    for (int i = 0; i < 16; ++i) {
      const std::array<int, 3> Got = PatchColour(Back, i), Want = AdobeNaive(Inks[i]);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(Got[c], Want[c], 2) << "patch " << i << " channel " << c;
    }
  }
}

namespace {

void PutBe32(std::string& S, std::size_t At, std::uint32_t V) {
  for (int i = 0; i < 4; ++i) S[At + i] = static_cast<char>(V >> (8 * (3 - i)) & 0xFF);
}
std::uint32_t Be32At(const std::string& S, std::size_t At) {
  std::uint32_t V = 0;
  for (int i = 0; i < 4; ++i) V = V << 8 | static_cast<unsigned char>(S[At + i]);
  return V;
}

}  // namespace

// Only a sound RGB profile is one an output may carry. A tag whose data lies
// past the end (a tag LittleCMS passes over, so that it still converts), a
// tag table longer than the profile, a size in the header past the bytes
// there are, bytes that are no profile, and profiles of grey or CMYK pixels
// are not.
TEST(ColourProfile, OnlyASoundRgbProfileIsUsable) {
  const std::string Sound = AdobeRgbProfile();
  ASSERT_TRUE(IsUsableRgbProfile(Sound));
  const std::uint32_t Count = Be32At(Sound, 128);
  std::string TagOutside = Sound;
  for (std::uint32_t i = 0; i < Count; ++i)
    if (TagOutside.compare(132 + 12 * i, 4, "desc") == 0) PutBe32(TagOutside, 132 + 12 * i + 4, Sound.size() - 8);
  ASSERT_NE(TagOutside, Sound);
  std::string TooManyTags = Sound;
  PutBe32(TooManyTags, 128, static_cast<std::uint32_t>((Sound.size() - 132) / 12 + 1));
  std::string SizePastTheEnd = Sound;
  PutBe32(SizePastTheEnd, 0, static_cast<std::uint32_t>(Sound.size() + 4));
  cmsToneCurve* Gamma = cmsBuildGamma(nullptr, 2.2);
  const std::string Grey = ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), Gamma));
  cmsFreeToneCurve(Gamma);
  const struct {
    const char* Name;
    std::string Profile;
  } Unusable[] = {
      {"tag outside", TagOutside}, {"tag count too large", TooManyTags}, {"size past the end", SizePastTheEnd},
      {"no profile", std::string(16, 'h') + "RGB " + std::string(200, 'h')},
      {"empty", ""}, {"grey", Grey}, {"CMYK", CmykPressProfile()},
  };
  for (const auto& U : Unusable) EXPECT_FALSE(IsUsableRgbProfile(U.Profile)) << U.Name;
}
