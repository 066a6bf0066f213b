#include "colour_profile.h"

#include <lcms2.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "codec_common.h"
#include "vg_bitmap.h"

namespace {

void Quiet(cmsContext, cmsUInt32Number, const char*) {}

struct TContextCloser {
  void operator()(_cmsContext_struct* C) const { cmsDeleteContext(C); }
};
struct TProfileCloser {
  void operator()(void* P) const { cmsCloseProfile(static_cast<cmsHPROFILE>(P)); }
};
struct TTransformCloser {
  void operator()(void* T) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(T)); }
};

}  // namespace

bool ConvertToSrgb(const TvgBitmap& B, const std::string& Profile, TvgBitmap& Out) {
  if (Profile.empty()) return false;
  // A context of our own: a damaged profile says nothing on the console, and
  // conversions on several threads share nothing.
  std::unique_ptr<_cmsContext_struct, TContextCloser> Context(cmsCreateContext(nullptr, nullptr));
  if (!Context) return false;
  cmsSetLogErrorHandlerTHR(Context.get(), Quiet);
  std::unique_ptr<void, TProfileCloser> Source(
      cmsOpenProfileFromMemTHR(Context.get(), Profile.data(), static_cast<cmsUInt32Number>(Profile.size())));
  if (!Source || cmsGetColorSpace(Source.get()) != cmsSigRgbData) return false;
  std::unique_ptr<void, TProfileCloser> Srgb(cmsCreate_sRGBProfileTHR(Context.get()));
  if (!Srgb) return false;
  std::unique_ptr<void, TTransformCloser> Transform(cmsCreateTransformTHR(
      Context.get(), Source.get(), TYPE_RGBA_8, Srgb.get(), TYPE_RGBA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA));
  if (!Transform) return false;
  const int W = B.Width(), H = B.Height();
  TvgBitmap Converted(W, H);
  std::vector<std::uint8_t> In(static_cast<std::size_t>(W) * 4), Row(static_cast<std::size_t>(W) * 4);
  for (int y = 0; y < H; ++y) {
    // Straight colour in, straight colour out; premultiplied again after.
    UnpremultiplyRow(B.ScanLine(y), In.data(), W);
    cmsDoTransform(Transform.get(), In.data(), Row.data(), static_cast<cmsUInt32Number>(W));
    std::uint32_t* Dst = Converted.ScanLine(y);
    for (int x = 0; x < W; ++x) {
      const std::uint8_t* P = Row.data() + static_cast<std::size_t>(x) * 4;
      Dst[x] = PackPremultiplied(P[0], P[1], P[2], In[static_cast<std::size_t>(x) * 4 + 3]);
    }
  }
  Out.SwapPixels(Converted);
  return true;
}
