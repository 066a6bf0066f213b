// An Adobe RGB (1998) colour profile made with lcms2, for tests of photos
// tagged with a profile other than sRGB, and lcms2's own answer for a colour
// in it converted to sRGB.
#pragma once

#include <lcms2.h>

#include <array>
#include <cstdint>
#include <string>

// The profile description that the made profile carries.
inline constexpr const char* kAdobeRgbDescription = "Lumirex test Adobe RGB (1998)";

// The bytes of profile P; closes P.
inline std::string ProfileBytes(cmsHPROFILE P) {
  cmsUInt32Number Size = 0;
  cmsSaveProfileToMem(P, nullptr, &Size);
  std::string Bytes(Size, '\0');
  cmsSaveProfileToMem(P, Bytes.data(), &Size);
  cmsCloseProfile(P);
  return Bytes;
}

// Adobe RGB (1998), as a colour-managed program would tag a photo: its
// primaries, D65 white and a gamma of 563/256.
inline std::string AdobeRgbProfile() {
  const cmsCIExyY White = {0.3127, 0.3290, 1};
  const cmsCIExyYTRIPLE Primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* Gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* Curves[3] = {Gamma, Gamma, Gamma};
  cmsHPROFILE P = cmsCreateRGBProfile(&White, &Primaries, Curves);
  cmsFreeToneCurve(Gamma);
  cmsMLU* Text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(Text, "en", "US", kAdobeRgbDescription);
  cmsWriteTag(P, cmsSigProfileDescriptionTag, Text);
  cmsMLUfree(Text);
  return ProfileBytes(P);
}

// The sRGB colour that lcms2 itself gives, at perceptual intent, for the one
// sample In of format InFormat (TYPE_RGB_8, TYPE_CMYK_8...) through Profile.
inline std::array<int, 3> LcmsSrgbOfSample(const std::string& Profile, cmsUInt32Number InFormat,
                                           const std::uint8_t* In) {
  cmsHPROFILE Src = cmsOpenProfileFromMem(Profile.data(), static_cast<cmsUInt32Number>(Profile.size()));
  cmsHPROFILE Srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM T = cmsCreateTransform(Src, InFormat, Srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  std::uint8_t Out[3] = {};
  cmsDoTransform(T, In, Out, 1);
  cmsDeleteTransform(T);
  cmsCloseProfile(Srgb);
  cmsCloseProfile(Src);
  return {Out[0], Out[1], Out[2]};
}

// The straight colour that lcms2 itself gives in sRGB for colour In of the
// RGB profile Profile.
inline std::array<int, 3> LcmsSrgb(const std::string& Profile, std::array<std::uint8_t, 3> In) {
  return LcmsSrgbOfSample(Profile, TYPE_RGB_8, In.data());
}
