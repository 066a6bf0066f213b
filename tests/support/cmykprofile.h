// A CMYK printing profile made with lcms2, CMYK JPEG files made with libjpeg,
// and lcms2's own answer for CMYK colours in sRGB, for tests of CMYK photos.
// The profile models four inks on a paper that is not quite white: each ink
// takes mostly, but not only, its own third of the light, and its dots spread
// on the paper; so a conversion that ignores the profile is far off.
#pragma once

#include <jpeglib.h>
#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "adobergb.h"

inline constexpr const char* kCmykDescription = "Lumirex test press CMYK";

namespace CmykModel {
// The light (linear sRGB, 0..1) that paper under the ink amounts (0..1) sends back.
inline void Reflectance(const double Ink[4], double Rgb[3]) {
  static const double Absorb[4][3] = {{0.92, 0.35, 0.12}, {0.10, 0.90, 0.30}, {0.02, 0.10, 0.90}, {0.93, 0.93, 0.92}};
  static const double Paper[3] = {0.93, 0.94, 0.90};
  for (int c = 0; c < 3; ++c) {
    double R = Paper[c];
    for (int i = 0; i < 4; ++i) R *= 1 - Absorb[i][c] * (1 - std::pow(1 - Ink[i], 1.6));
    Rgb[c] = R;
  }
}

inline cmsInt32Number Sample(const cmsUInt16Number In[], cmsUInt16Number Out[], void*) {
  double Ink[4], L[3];
  for (int i = 0; i < 4; ++i) Ink[i] = In[i] / 65535.0;
  Reflectance(Ink, L);
  // Linear sRGB with its primaries adapted to the D50 of the connection space.
  const cmsCIEXYZ Xyz = {0.4360747 * L[0] + 0.3850649 * L[1] + 0.1430804 * L[2],
                         0.2225045 * L[0] + 0.7168786 * L[1] + 0.0606169 * L[2],
                         0.0139322 * L[0] + 0.0971045 * L[1] + 0.7141733 * L[2]};
  cmsCIELab Lab;
  cmsXYZ2Lab(cmsD50_XYZ(), &Lab, &Xyz);
  cmsFloat2LabEncoded(Out, &Lab);
  return TRUE;
}
}  // namespace CmykModel

// The profile: CMYK to Lab through a table of 11 points an ink (larger than
// one JPEG segment holds).
inline std::string CmykPressProfile() {
  cmsHPROFILE P = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(P, 4.3);
  cmsSetDeviceClass(P, cmsSigOutputClass);
  cmsSetColorSpace(P, cmsSigCmykData);
  cmsSetPCS(P, cmsSigLabData);
  cmsPipeline* Lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* Table = cmsStageAllocCLut16bit(nullptr, 11, 4, 3, nullptr);
  cmsStageSampleCLut16bit(Table, CmykModel::Sample, nullptr, 0);
  // Stored as A curves, table, B curves (the curves doing nothing).
  cmsPipelineInsertStage(Lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(Lut, cmsAT_END, Table);
  cmsPipelineInsertStage(Lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(P, cmsSigAToB0Tag, Lut);
  cmsPipelineFree(Lut);
  cmsWriteTag(P, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsMLU* Text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(Text, "en", "US", kCmykDescription);
  cmsWriteTag(P, cmsSigProfileDescriptionTag, Text);
  cmsMLUfree(Text);
  return ProfileBytes(P);
}

// Ink amounts C, M, Y, K (255 = full ink).
using TInk = std::array<std::uint8_t, 4>;

// A CMYK JPEG of W x H at quality 100 from Ink (W x H amounts, row by row).
// With Adobe's marker the amounts are stored inverted, as Adobe's programs
// store them; without it as they are. Profile, when given, goes along.
inline std::string CmykJpeg(int W, int H, const std::vector<TInk>& Ink, bool AdobeMarker,
                            const std::string& Profile) {
  jpeg_compress_struct C;
  jpeg_error_mgr E;
  C.err = jpeg_std_error(&E);
  jpeg_create_compress(&C);
  unsigned char* Buf = nullptr;
  unsigned long Len = 0;
  jpeg_mem_dest(&C, &Buf, &Len);
  C.image_width = static_cast<JDIMENSION>(W);
  C.image_height = static_cast<JDIMENSION>(H);
  C.input_components = 4;
  C.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&C);
  jpeg_set_colorspace(&C, JCS_CMYK);
  C.write_Adobe_marker = AdobeMarker ? TRUE : FALSE;
  jpeg_set_quality(&C, 100, TRUE);
  jpeg_start_compress(&C, TRUE);
  if (!Profile.empty())
    jpeg_write_icc_profile(&C, reinterpret_cast<const JOCTET*>(Profile.data()),
                           static_cast<unsigned int>(Profile.size()));
  std::vector<JSAMPLE> Row(static_cast<std::size_t>(W) * 4);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c) {
        const std::uint8_t V = Ink[static_cast<std::size_t>(y) * W + x][c];
        Row[static_cast<std::size_t>(x) * 4 + c] = AdobeMarker ? static_cast<JSAMPLE>(255 - V) : V;
      }
    JSAMPROW R = Row.data();
    jpeg_write_scanlines(&C, &R, 1);
  }
  jpeg_finish_compress(&C);
  jpeg_destroy_compress(&C);
  std::string Out(reinterpret_cast<const char*>(Buf), Len);
  std::free(Buf);
  return Out;
}

// The sRGB colour that lcms2 itself gives for Ink through the CMYK profile
// Profile at perceptual intent.
inline std::array<int, 3> LcmsSrgbOfInk(const std::string& Profile, const TInk& Ink) {
  return LcmsSrgbOfSample(Profile, TYPE_CMYK_8, Ink.data());
}

// The CIEDE2000 difference of two sRGB colours.
inline double DeltaE00(const std::array<int, 3>& A, const std::array<int, 3>& B) {
  cmsHPROFILE Srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE Lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM T = cmsCreateTransform(Srgb, TYPE_RGB_8, Lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  const std::uint8_t In[6] = {static_cast<std::uint8_t>(A[0]), static_cast<std::uint8_t>(A[1]),
                              static_cast<std::uint8_t>(A[2]), static_cast<std::uint8_t>(B[0]),
                              static_cast<std::uint8_t>(B[1]), static_cast<std::uint8_t>(B[2])};
  cmsCIELab L[2];
  cmsDoTransform(T, In, L, 2);
  cmsDeleteTransform(T);
  cmsCloseProfile(Lab);
  cmsCloseProfile(Srgb);
  return cmsCIE2000DeltaE(&L[0], &L[1], 1, 1, 1);
}

// Sixteen ink mixes: paper, the four inks alone, halftones, overprints,
// rich black and a few mixed colours of photographs.
inline std::vector<TInk> CmykPatchInks() {
  return {{0, 0, 0, 0},       {255, 0, 0, 0},    {0, 255, 0, 0},     {0, 0, 255, 0},
          {0, 0, 0, 255},     {128, 0, 0, 0},    {0, 128, 128, 0},   {255, 255, 0, 0},
          {0, 0, 0, 128},     {64, 64, 64, 64},  {180, 30, 220, 20}, {10, 60, 80, 5},
          {200, 160, 20, 40}, {90, 200, 10, 0},  {20, 20, 20, 230},  {150, 110, 100, 160}};
}

// The patches as a picture: four by four squares of Side pixels.
inline std::vector<TInk> CmykPatchPicture(int Side) {
  const std::vector<TInk> Inks = CmykPatchInks();
  std::vector<TInk> Pixels(static_cast<std::size_t>(16) * Side * Side);
  for (int y = 0; y < 4 * Side; ++y)
    for (int x = 0; x < 4 * Side; ++x)
      Pixels[static_cast<std::size_t>(y) * 4 * Side + x] = Inks[static_cast<std::size_t>(y / Side) * 4 + x / Side];
  return Pixels;
}
