#include "colour_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec_common.h"
#include "vg_bitmap.h"
#include "vg_parallel.h"
#include "vg_stackblur.h"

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

using TContext = std::unique_ptr<_cmsContext_struct, TContextCloser>;
using TProfile = std::unique_ptr<void, TProfileCloser>;
using TTransform = std::unique_ptr<void, TTransformCloser>;

// A context of our own: a damaged profile says nothing on the console, and
// conversions on several threads share nothing.
TContext QuietContext() {
  TContext Context(cmsCreateContext(nullptr, nullptr));
  if (Context) cmsSetLogErrorHandlerTHR(Context.get(), Quiet);
  return Context;
}

TProfile OpenProfile(cmsContext Context, const std::string& Profile) {
  if (Profile.empty() || Profile.size() > 0xFFFFFFFFu) return TProfile();
  return TProfile(cmsOpenProfileFromMemTHR(Context, Profile.data(), static_cast<cmsUInt32Number>(Profile.size())));
}

// A transform from Profile (which must be of colour space Space) to sRGB, with
// what it was made from; Transform is empty when it cannot be made. Members
// go in reverse order: the transform before its profiles, they before the
// context.
struct TToSrgb {
  TContext Context;
  TProfile Source, Srgb;
  TTransform Transform;
};

TToSrgb MakeToSrgb(const std::string& Profile, cmsColorSpaceSignature Space, cmsUInt32Number InFormat,
                   cmsUInt32Number OutFormat, cmsUInt32Number Flags) {
  TToSrgb T;
  T.Context = QuietContext();
  if (!T.Context) return T;
  T.Source = OpenProfile(T.Context.get(), Profile);
  if (!T.Source || cmsGetColorSpace(T.Source.get()) != Space) return T;
  T.Srgb.reset(cmsCreate_sRGBProfileTHR(T.Context.get()));
  if (!T.Srgb) return T;
  T.Transform.reset(cmsCreateTransformTHR(T.Context.get(), T.Source.get(), InFormat, T.Srgb.get(), OutFormat,
                                          INTENT_PERCEPTUAL, Flags));
  return T;
}

std::uint32_t Be32At(const std::string& S, std::size_t At) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(S[At])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(S[At + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(S[At + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(S[At + 3]));
}

// The header's size, the tag table and every tag's data within the profile's
// bytes. (LittleCMS passes over a tag that lies outside; other readers refuse
// the whole profile.)
bool TagsWithinProfile(const std::string& Profile) {
  constexpr std::size_t HeaderSize = 128;
  if (Profile.size() < HeaderSize + 4) return false;
  const std::uint64_t Size = Be32At(Profile, 0);
  if (Size < HeaderSize + 4 || Size > Profile.size()) return false;
  const std::uint64_t Count = Be32At(Profile, HeaderSize);
  if (HeaderSize + 4 + 12 * Count > Size) return false;
  for (std::uint64_t i = 0; i < Count; ++i) {
    const std::size_t Entry = HeaderSize + 4 + static_cast<std::size_t>(12 * i);
    const std::uint64_t Offset = Be32At(Profile, Entry + 4), Length = Be32At(Profile, Entry + 8);
    if (Offset > Size || Length > Size - Offset) return false;
  }
  return true;
}

}  // namespace

bool IsUsableRgbProfile(const std::string& Profile) {
  if (!TagsWithinProfile(Profile)) return false;
  // Only whether it can be made: left unoptimised, it is quick to make.
  return MakeToSrgb(Profile, cmsSigRgbData, TYPE_RGB_8, TYPE_RGB_8, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE).Transform !=
         nullptr;
}

bool CmykToSrgb(std::uint8_t* Pixels, std::size_t N, const std::string& Profile, bool Inverted) {
  if (!Pixels) return false;
  // Without the transform's cache, several threads may use it at once.
  const TToSrgb ToSrgb =
      MakeToSrgb(Profile, cmsSigCmykData, Inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, TYPE_RGB_8, cmsFLAGS_NOCACHE);
  const TTransform& Transform = ToSrgb.Transform;
  if (!Transform) return false;
  // In pieces, each through a buffer of its worker's own: the colour of a
  // pixel takes three of its four bytes.
  constexpr std::size_t Piece = 4096;
  const int Pieces = static_cast<int>((N + Piece - 1) / Piece);
  const int Threads = StackBlurAutoThreads(static_cast<std::int64_t>(N));
  std::vector<std::vector<std::uint8_t>> Buffers(static_cast<std::size_t>(Threads), std::vector<std::uint8_t>(Piece * 3));
  ParallelFor(Pieces, Threads, [&](int Worker, int First, int End) {
    std::uint8_t* Rgb = Buffers[static_cast<std::size_t>(Worker)].data();
    for (int p = First; p < End; ++p) {
      const std::size_t At = static_cast<std::size_t>(p) * Piece;
      const std::size_t Count = std::min(Piece, N - At);
      std::uint8_t* P = Pixels + At * 4;
      cmsDoTransform(Transform.get(), P, Rgb, static_cast<cmsUInt32Number>(Count));
      for (std::size_t k = 0; k < Count; ++k, P += 4) {
        P[0] = Rgb[k * 3];
        P[1] = Rgb[k * 3 + 1];
        P[2] = Rgb[k * 3 + 2];
        P[3] = 255;
      }
    }
  });
  return true;
}

bool ConvertToSrgb(const TvgBitmap& B, const std::string& Profile, TvgBitmap& Out) {
  if (Profile.empty()) return false;
  const TToSrgb ToSrgb = MakeToSrgb(Profile, cmsSigRgbData, TYPE_RGBA_8, TYPE_RGBA_8, cmsFLAGS_COPY_ALPHA);
  const TTransform& Transform = ToSrgb.Transform;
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
