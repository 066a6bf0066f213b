/*
 * Tests the colour helpers: packing and swapping channels, premultiplying and unpremultiplying
 * alpha, scaling alpha by an opacity, converting and adjusting HSL, the text forms of colours and
 * floats, and the named-colour table. The exhaustive checks compare the library against reference
 * functions in the anonymous namespace, which redo each step with forced long double or float
 * rounding. Sweeps over all 2^24 colours or millions of floats are split across threads by
 * CountOnAllCores. The locale test changes the process-wide LC_NUMERIC setting and restores it
 * before it returns or skips.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <clocale>
#include <cstring>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vg_numeric.h"

#include "vg_color.h"
#include "vg_errors.h"

namespace {

// Index 0 is the lowest byte and 3 the top byte, which holds alpha; e.g. Byte(0x44112233, 1) is
// 0x22.
std::uint32_t Byte(TvgColor C, int Index) { return (C >> (8 * Index)) & 0xFF; }

// Builds a grey pixel with alpha a in the top byte and c in all three colour bytes, e.g.
// Pixel(128, 64) = 0x80404040. Both must be below 256 or they spill into the neighbouring byte.
TvgColor Pixel(std::uint32_t a, std::uint32_t c) { return (a << 24) | (c << 16) | (c << 8) | c; }

// The unpremultiplied byte as the effects compute it: c divided by a/255,
// both steps rounded to the 64-bit significand, then truncated.
std::uint32_t ExtendedUnpremultiply(std::uint32_t a, std::uint32_t c) {
  // The volatile stores make the quotient and the result each get rounded to long double before
  // the next step, so no wider or fused intermediate changes the truncated byte; e.g. a = 1, c = 1
  // gives a value just under 255, hence 254.
  volatile long double q = static_cast<long double>(a) / 255.0L;
  volatile long double v = static_cast<long double>(c) / q;
  // Masking keeps only the low byte, so a colour above alpha wraps: a = 1, c = 2 gives 509, which
  // becomes 253.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(v) & 0xFF);
}

// HSLToRGB and ChangeHSL as they are defined, step by step with the
// library's rounding (nearbyint), kept to check the faster code against.
std::uint32_t ReferenceHueToChannel(float p, float q, float h) {
  // Wraps the hue into [0, 1) by subtracting its floor, so -1/3 becomes 2/3 and 4/3 becomes 1/3.
  h = StoreSingle(static_cast<long double>(h) - std::floor(static_cast<long double>(h)));
  const long double lp = p, lq = q, lh = h;
  volatile double v;
  // Four hue ranges: rising from p to q below 1/6, flat at q below 1/2, falling back to p below
  // 2/3, and p for the rest.
  if (6 * lh < 1)
    v = static_cast<double>(lp + (lq - lp) * lh * 6);
  else if (2 * lh < 1)
    v = q;
  else if (3 * lh < 2)
    v = static_cast<double>(lp + (lq - lp) * (2.0L / 3.0L - lh) * 6);
  else
    v = p;
  // nearbyint follows the current rounding mode, which by default is to nearest with ties to even;
  // a grey L of 0.5 gives 127.5 and so 128.
  return TruncLowByte(std::nearbyint(static_cast<long double>(v) * 255));
}

TvgColor ReferenceHSLToRGB(float H, float S, float L) {
  // Zero saturation is a grey: every channel is L * 255 rounded, and alpha is always FF.
  if (S == 0) {
    const std::uint32_t v = TruncLowByte(std::nearbyint(static_cast<long double>(L) * 255));
    return 0xFF000000u | (v << 16) | (v << 8) | v;
  }
  const long double lL = L, lS = S;
  // For L = 0.5 and S = 1, q = 1 and p = 0; for L = 0.25 and S = 1, q = 0.5, so full blue is
  // 127.5, which rounds to 128 (0x80).
  const float q = L <= 0.5f ? StoreSingle(lL * (1 + lS)) : StoreSingle((lL + lS) - lL * lS);
  const float p = StoreSingle(2 * lL - q);
  const long double Third = 1.0L / 3.0L;
  // Red takes the hue a third of a turn ahead and blue a third behind; for H = 0, red's hue 1/3
  // falls in the flat range and gives q * 255.
  const std::uint32_t r = ReferenceHueToChannel(p, q, StoreSingle(H + Third));
  const std::uint32_t g = ReferenceHueToChannel(p, q, H);
  const std::uint32_t b = ReferenceHueToChannel(p, q, StoreSingle(H - Third));
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

TvgColor ReferenceChangeHSL(TvgColor C, float dH, float dS, float dL) {
  float H, S, L;
  // The forward conversion is the library's own, so only the shift and the way back are checked
  // against it.
  RGBToHSL(C, H, S, L);
  // Each component is shifted and clamped to [0, 1] rather than wrapped, so a hue of 2/3 plus 0.5
  // ends at 1.
  auto Shift = [](float V, float D) {
    float R = StoreSingle(static_cast<long double>(V) + D);
    if (R < 0) R = 0;
    if (R > 1) R = 1;
    return R;
  };
  // The rebuilt colour always comes back opaque, so the original alpha byte is put back over it.
  return (ReferenceHSLToRGB(Shift(H, dH), Shift(S, dS), Shift(L, dL)) & 0x00FFFFFFu) | (C & 0xFF000000u);
}

// Runs Body(First, Last) over 0 .. Count-1 on all cores; the failures it
// counts are added up.
template <class TBody>
long long CountOnAllCores(std::uint32_t Count, const TBody& Body) {
  // hardware_concurrency may report 0, so at least one thread runs.
  const unsigned T = std::max(1u, std::thread::hardware_concurrency());
  std::vector<long long> Failures(T, 0);
  std::vector<std::thread> Workers;
  for (unsigned t = 0; t < T; ++t)
    Workers.emplace_back([&, t] {
      // Thread t takes the slice [Count*t/T, Count*(t+1)/T), worked out in 64 bits so the product
      // cannot overflow; the slices tile 0 .. Count-1 with no gap or overlap, e.g. Count 10 and T
      // 4 give 0-2, 2-5, 5-7 and 7-10.
      Failures[t] = Body(static_cast<std::uint32_t>(std::uint64_t(Count) * t / T),
                         static_cast<std::uint32_t>(std::uint64_t(Count) * (t + 1) / T));
    });
  // Each thread writes only its own slot, and joining every thread before summing makes those
  // writes visible without a lock; it also keeps Body and Failures alive for as long as the
  // threads capture them by reference.
  for (auto& W : Workers) W.join();
  long long Sum = 0;
  for (long long F : Failures) Sum += F;
  return Sum;
}

}  // namespace

TEST(ColorChannels, MakeColorAndSwapRedBlue) {
  // Arguments run red, green, blue, alpha into 0xAARRGGBB, and alpha defaults to FF.
  EXPECT_EQ(MakeColor(0x11, 0x22, 0x33, 0x44), 0x44112233u);
  EXPECT_EQ(MakeColor(1, 2, 3), 0xFF010203u);
  // Bytes 0 and 2 trade places while alpha and green stay put, so applying the swap twice returns
  // the input.
  EXPECT_EQ(SwapRedBlue(0x44112233u), 0x44332211u);
  EXPECT_EQ(SwapRedBlue(SwapRedBlue(0x80FF8040u)), 0x80FF8040u);
}

TEST(Premultiply, NamedValues) {
  // #80FF8040 in pixel byte order: bytes 40 80 FF, alpha 80.
  const TvgColor P = PremultiplyAlpha(SwapRedBlue(0x80FF8040u));
  EXPECT_EQ(P >> 24, 128u);
  EXPECT_EQ(Byte(P, 0), 128u);  // 255*128 div 255
  EXPECT_EQ(Byte(P, 1), 64u);   // 128*128 div 255
  EXPECT_EQ(Byte(P, 2), 32u);   // 64*128 div 255
  // Alpha 0 clears every colour byte, and alpha 255 leaves the pixel unchanged.
  EXPECT_EQ(PremultiplyAlpha(0x00FFFFFFu), 0u);
  EXPECT_EQ(PremultiplyAlpha(0x00123456u), 0u);
  EXPECT_EQ(PremultiplyAlpha(0xFF123456u), 0xFF123456u);
}

// Covers every alpha from 1 to 254 with every colour byte; alpha 0 and 255 are left to the named
// cases.
TEST(Premultiply, EqualsTheExtendedPrecisionProductForEveryPair) {
  int Mismatches = 0;
  for (std::uint32_t a = 1; a < 255; ++a)
    for (std::uint32_t c = 0; c < 256; ++c) {
      // The factor a/255 is rounded on its own before the multiply, and the product is then
      // truncated.
      volatile long double f = static_cast<long double>(a) / 255.0L;
      volatile long double v = static_cast<long double>(c) * f;
      const std::uint32_t Expected = static_cast<std::uint32_t>(v);
      const TvgColor P = PremultiplyAlpha(Pixel(a, c));
      if (Byte(P, 0) != Expected || Byte(P, 1) != Expected || Byte(P, 2) != Expected || (P >> 24) != a)
        ++Mismatches;
    }
  EXPECT_EQ(Mismatches, 0);
}

TEST(Unpremultiply, NamedValues) {
  struct Row {
    std::uint32_t a, c, Expected;
  } Rows[] = {
      {1, 1, 254},   // not 255
      {9, 3, 84},    // not 85
      {17, 1, 14},   // not 15
      {3, 3, 255},
      {128, 64, 127},
      {200, 100, 127},
      {1, 2, 253},     // colour above alpha: low byte of 509
      {128, 129, 0},   // low byte of 256
  };
  for (const Row& R : Rows) {
    const TvgColor U = UnpremultiplyAlpha(Pixel(R.a, R.c));
    EXPECT_EQ(U >> 24, R.a) << "a=" << R.a << " c=" << R.c;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Byte(U, i), R.Expected) << "a=" << R.a << " c=" << R.c;
  }
  // Alpha 0 gives 0 rather than dividing by zero; full alpha passes through unchanged.
  EXPECT_EQ(UnpremultiplyAlpha(0x00FFFFFFu), 0u);
  EXPECT_EQ(UnpremultiplyAlpha(0xFF123456u), 0xFF123456u);
  // Channels are worked on one by one.
  // 128/(128/255) falls just below 255; 64 and 32 give 127.5 and 63.75.
  EXPECT_EQ(UnpremultiplyAlpha(0x80804020u), 0x80FE7F3Fu);
}

// Only pairs with c <= a are a valid premultiplied colour. Byte 1 stands for all three, since
// Pixel sets them equal.
TEST(Unpremultiply, DiffersFromIntegerDivisionAtExactly244ValidPairs) {
  int Differ = 0, Mismatches = 0;
  for (std::uint32_t a = 1; a < 255; ++a)
    for (std::uint32_t c = 0; c <= a; ++c) {
      const std::uint32_t Got = Byte(UnpremultiplyAlpha(Pixel(a, c)), 1);
      if (Got != ExtendedUnpremultiply(a, c)) ++Mismatches;
      const std::uint32_t Integer = c * 255 / a;
      // Where the result departs from exact integer division, it must be exactly one lower, never
      // higher.
      if (Got != Integer) {
        ++Differ;
        EXPECT_EQ(Got + 1, Integer) << "a=" << a << " c=" << c;
      }
    }
  EXPECT_EQ(Differ, 244);
  EXPECT_EQ(Mismatches, 0);
}

// With c equal to a the exact answer is 255; for the listed alphas the rounded quotient falls just
// below 255 and truncates to 254.
TEST(Unpremultiply, FullAlphaColourGives254ForTheListedAlphas) {
  std::set<std::uint32_t> Expected = {1, 2, 4, 5, 8, 9, 10};
  for (std::uint32_t a = 16; a <= 21; ++a) Expected.insert(a);
  for (std::uint32_t a = 32; a <= 42; ++a) Expected.insert(a);
  for (std::uint32_t a = 64; a <= 84; ++a) Expected.insert(a);
  for (std::uint32_t a = 128; a <= 169; ++a) Expected.insert(a);
  // Guards the set literal: 7 single values plus runs of 6, 11, 21 and 42 make 87.
  ASSERT_EQ(Expected.size(), 87u);
  for (std::uint32_t a = 1; a < 255; ++a) {
    const std::uint32_t Got = Byte(UnpremultiplyAlpha(Pixel(a, a)), 0);
    EXPECT_EQ(Got, Expected.count(a) ? 254u : 255u) << "a=" << a;
  }
}

TEST(ColorWithOpacity, OneOrMoreKeepsTheColour) {
  // Opacity of 1 or more leaves alpha as it is, and 0 clears it; 255 times 0.5 is 127.5, which
  // truncates to 0x7F.
  EXPECT_EQ(ColorWithOpacity(0x80123456u, 1.0f), 0x80123456u);
  EXPECT_EQ(ColorWithOpacity(0x80123456u, 1.5f), 0x80123456u);
  EXPECT_EQ(ColorWithOpacity(0x80123456u, 0.0f), 0x00123456u);
  EXPECT_EQ(ColorWithOpacity(0xFF123456u, 0.5f), 0x7F123456u);
}

TEST(ColorWithOpacity, ByteOpacityGivesTheIntegerProductForEveryPair) {
  int Mismatches = 0;
  for (std::uint32_t alpha = 0; alpha < 256; ++alpha)
    for (std::uint32_t a = 0; a < 256; ++a) {
      // The opacity is a/255 rounded to float, and the new alpha must equal alpha*a/255 in
      // integers for all 65,536 pairs, with the colour bytes untouched.
      volatile float Opacity = static_cast<float>(static_cast<long double>(a) / 255.0L);
      const TvgColor C = ColorWithOpacity((alpha << 24) | 0xABCDEFu, Opacity);
      if (C != (((alpha * a / 255) << 24) | 0xABCDEFu)) ++Mismatches;
    }
  EXPECT_EQ(Mismatches, 0);
}

TEST(ColorWithOpacity, NegativeOpacityGivesTransparentNotWrappedAlpha) {
  // A negative opacity must end at alpha 0, not at a byte wrapped from a negative product.
  EXPECT_EQ(ColorWithOpacity(0xFF123456u, -0.5f), 0x00123456u);
}

TEST(HSL, RGBToHSLOfNamedColours) {
  struct Row {
    TvgColor C;
    float H, S, L;
  } Rows[] = {
      {0xFFFF0000u, 0, 1, 0.5f},
      {0xFF00FF00u, 1.0f / 3.0f, 1, 0.5f},
      {0xFF0000FFu, 2.0f / 3.0f, 1, 0.5f},
      {0xFFFFFFFFu, 0, 0, 1},
      {0xFF000000u, 0, 0, 0},
      {0x00FF0000u, 0, 1, 0.5f},  // alpha ignored
      {0xFFFF00FFu, 5.0f / 6.0f, 1, 0.5f},
  };
  for (const Row& R : Rows) {
    // The outputs start at -1 so that an output left unwritten fails the comparison.
    float H = -1, S = -1, L = -1;
    RGBToHSL(R.C, H, S, L);
    // EXPECT_FLOAT_EQ allows a few units in the last place, so hues such as 1/3 need not be
    // bit-exact.
    EXPECT_FLOAT_EQ(H, R.H) << std::hex << R.C;
    EXPECT_FLOAT_EQ(S, R.S) << std::hex << R.C;
    EXPECT_FLOAT_EQ(L, R.L) << std::hex << R.C;
  }
}

TEST(HSL, HSLToRGBOfNamedValues) {
  EXPECT_EQ(HSLToRGB(0, 0, 0.5f), 0xFF808080u);  // Round(127.5) = 128
  EXPECT_EQ(HSLToRGB(0, 1, 0.5f), 0xFFFF0000u);
  // Hue is in whole turns, so 1 wraps back to 0.
  EXPECT_EQ(HSLToRGB(1, 1, 0.5f), 0xFFFF0000u);  // a full turn is red again
  EXPECT_EQ(HSLToRGB(1.0f / 3.0f, 1, 0.5f), 0xFF00FF00u);
  EXPECT_EQ(HSLToRGB(2.0f / 3.0f, 1, 0.25f), 0xFF000080u);
  EXPECT_EQ(HSLToRGB(0, 0, 1), 0xFFFFFFFFu);
  EXPECT_EQ(HSLToRGB(0.5f, 0, 0), 0xFF000000u);
}

TEST(HSL, EveryOpaqueColourSurvivesTheRoundTrip) {
  int Failures = 0;
  // Walks all 2^24 opaque colours; only the first five failures are reported, and the total is
  // checked at the end.
  for (std::uint32_t rgb = 0; rgb < (1u << 24); ++rgb) {
    const TvgColor C = 0xFF000000u | rgb;
    float H, S, L;
    RGBToHSL(C, H, S, L);
    if (HSLToRGB(H, S, L) != C && ++Failures <= 5) ADD_FAILURE() << "colour " << std::hex << C;
  }
  EXPECT_EQ(Failures, 0);
}

TEST(HSL, ChangeHSLClampsAndKeepsAlpha) {
  // Lightness is clamped at 1, so white pushed lighter stays white; with a change of -1 it clamps
  // at 0, and the colour becomes black with its alpha kept.
  EXPECT_EQ(ChangeHSL(0xFFFFFFFFu, 0, 0, 0.4f), 0xFFFFFFFFu);
  EXPECT_EQ(ChangeHSL(0x80123456u, 0, 0, -1), 0x80000000u);
  EXPECT_EQ(ChangeHSL(0x40FF0000u, 0, 0, 0), 0x40FF0000u);
  // Grey 0x80 has L near 0.502; adding 0.5 passes 1, clamps, and gives white.
  EXPECT_EQ(ChangeHSL(0xFF808080u, 0, 0, 0.5f), 0xFFFFFFFFu);
  // The hue is clamped, not wrapped: blue pushed half a turn ends at hue 1
  // (red), not at 1/6 (yellow); red pushed back stays red.
  EXPECT_EQ(ChangeHSL(0xFF0000FFu, 0.5f, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(ChangeHSL(0xFFFF0000u, -0.5f, 0, 0), 0xFFFF0000u);
  // Saturation to zero leaves the grey of the same lightness.
  EXPECT_EQ(ChangeHSL(0xFFFF0000u, 0, -1, 0), 0xFF808080u);
}

// The channel rounding takes a shortcut; it must give the library's bytes
// for every value: whole numbers, exact halves (ties go to the even
// neighbour), the floats either side of every half-way point, and values out
// of the channel range (negative, huge, not finite), all through the grey
// path, which rounds L * 255 itself.
TEST(HSL, ChannelRoundingMatchesTheLibrary) {
  // Starts with the edge inputs: signed zeros, tiny and huge values, the largest float, the
  // smallest denormal, both infinities and NaN.
  std::vector<float> Values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1e-30f, -1e-30f, 1e30f, -1e30f, 1.7e17f, 1.9e17f,
                               std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
  // For k from -600 to 600, takes the floats nearest k/255 and (k+0.5)/255 with three neighbours
  // on each side, spanning L from about -2.35 to 2.35; Step 0 pushes the centre twice.
  for (int k = -600; k <= 600; ++k) {
    for (const float Centre : {static_cast<float>(k / 255.0L), static_cast<float>((k + 0.5L) / 255.0L)}) {
      float Below = Centre, Above = Centre;
      for (int Step = 0; Step < 4; ++Step) {
        Values.push_back(Below);
        Values.push_back(Above);
        Below = std::nextafter(Below, -INFINITY);
        Above = std::nextafter(Above, INFINITY);
      }
    }
  }
  // Exact halves: L * 255 = k + 0.5 for floats L = (2k + 1) / 2^n.
  for (int n = 1; n <= 24; ++n)
    for (int k = 0; k < 300; ++k) Values.push_back(std::ldexp(static_cast<float>(2 * k + 1), -n));
  // With saturation 0 the hue plays no part, and only the grey rounding is exercised.
  for (const float L : Values)
    EXPECT_EQ(HSLToRGB(0.3f, 0, L), ReferenceHSLToRGB(0.3f, 0, L)) << "L = " << L;
  // And every float from 0 to 2, one bit pattern in 31.
  const std::uint32_t First = 0, Last = std::bit_cast<std::uint32_t>(2.0f);
  // Count is chosen so that 31 * i for the last index does not pass Last, the bit pattern of 2.0f.
  const long long Failures = CountOnAllCores((Last - First) / 31 + 1, [&](std::uint32_t A, std::uint32_t B) {
    long long F = 0;
    for (std::uint32_t i = A; i < B; ++i) {
      const float L = std::bit_cast<float>(First + 31 * i);
      // The comparison adds 1 for each mismatch.
      F += HSLToRGB(0, 0, L) != ReferenceHSLToRGB(0, 0, L);
    }
    return F;
  });
  EXPECT_EQ(Failures, 0);
}

// The bevel's use: every colour (alpha aside) under lightness changes of
// both signs, small and large, against the step-by-step definition.
TEST(HSL, ChangeHSLOfEveryColourMatchesTheDefinition) {
  // Each lightness change runs against all 2^24 colours, split across threads.
  for (const float dL : {1e-6f, -0.013f, 0.1f, -0.37f}) {
    const long long Failures = CountOnAllCores(1u << 24, [&](std::uint32_t A, std::uint32_t B) {
      long long F = 0;
      for (std::uint32_t rgb = A; rgb < B; ++rgb) {
        const TvgColor C = 0xFF000000u | rgb;
        F += ChangeHSL(C, 0, 0, dL) != ReferenceChangeHSL(C, 0, 0, dL);
      }
      return F;
    });
    EXPECT_EQ(Failures, 0) << "lightness change " << dL;
  }
  // Hue and saturation changes go through the same rounding.
  for (const TvgColor C : {0xFF0000FFu, 0x80123456u, 0xFFABCDEFu, 0xFF7F807Fu, 0x01FEDCBAu})
    for (const float dH : {-0.7f, -0.1f, 0.0f, 0.2f, 0.9f})
      for (const float dS : {-1.0f, -0.3f, 0.0f, 0.4f})
        EXPECT_EQ(ChangeHSL(C, dH, dS, 0.05f), ReferenceChangeHSL(C, dH, dS, 0.05f)) << std::hex << C;
}

// Output is '#' and eight uppercase hex digits in AARRGGBB order, so alpha comes first.
TEST(ColorText, ColorToText) {
  EXPECT_EQ(ColorToText(0), "#00000000");
  EXPECT_EQ(ColorToText(0xFF000000u), "#FF000000");
  EXPECT_EQ(ColorToText(0x0A1B2C3Du), "#0A1B2C3D");
  EXPECT_EQ(ColorToText(0xFFFFD700u), "#FFFFD700");
}

// Names match in any case. Hex after '#' or '$' is taken as it stands, so "#80" gives 0x80 with no
// alpha added. Plain decimal is accepted too, and "-1" gives all bits set; whitespace alone gives
// 0.
TEST(ColorText, TextToColor) {
  struct Row {
    const char* Text;
    TvgColor Expected;
  } Rows[] = {
      {" ", 0},
      {"red", 0xFFFF0000u},
      {"RED", 0xFFFF0000u},
      {"Red", 0xFFFF0000u},
      {"#FF00FF00", 0xFF00FF00u},
      {"#ffffd700", 0xFFFFD700u},
      {"#80", 0x80u},
      {"#00000000", 0},
      {"255", 0x000000FFu},
      {"$FF00FF00", 0xFF00FF00u},
      {"4294967295", 0xFFFFFFFFu},
      {"-1", 0xFFFFFFFFu},
      {"yellowgreen", 0xFF9ACD32u},
      {"CYAN", 0xFF00FFFFu},
      {"Grey", 0xFF808080u},
  };
  for (const Row& R : Rows) EXPECT_EQ(TextToColor(R.Text), R.Expected) << "\"" << R.Text << "\"";
}

TEST(ColorText, UnreadableTextsAreSwallowed) {
  // Only checks that nothing throws; the values returned for these texts are not checked.
  for (const char* Text : {"#123456789", "#", "#12G4", "notacolour", "", "  ", "12x", "$", "99999999999", "re d"})
    EXPECT_NO_THROW(TextToColor(Text)) << Text;
}

TEST(ColorText, TextFormRoundTrips) {
  for (TvgColor C : {0u, 0xFFFFFFFFu, 0x80FF8040u, 0x00ABCDEFu, 0x12345678u, 0xFEDCBA98u})
    EXPECT_EQ(TextToColor(ColorToText(C)), C);
}

// Each name is one capital followed by lowercase letters. The names are in alphabetical order, and
// each value is nine characters starting "#FF", so every named colour is opaque.
TEST(ColorNames, TableHas147SortedCapitalisedOpaqueRows) {
  ASSERT_EQ(ColorIdentCount(), 147);
  const TvgColorIdent* T = ColorIdents();
  EXPECT_STREQ(T[0].Name, "Aliceblue");
  EXPECT_STREQ(T[146].Name, "Yellowgreen");
  for (int i = 0; i < ColorIdentCount(); ++i) {
    const std::string Name = T[i].Name, Value = T[i].Value;
    ASSERT_FALSE(Name.empty());
    EXPECT_TRUE(Name[0] >= 'A' && Name[0] <= 'Z') << Name;
    for (std::size_t k = 1; k < Name.size(); ++k) EXPECT_TRUE(Name[k] >= 'a' && Name[k] <= 'z') << Name;
    if (i > 0) {
      std::string Prev = T[i - 1].Name;
      // The first letters are lowered before comparing, so the uppercase first letter does not
      // distort the order; the rest are already checked as lowercase.
      Prev[0] = static_cast<char>(Prev[0] - 'A' + 'a');
      std::string Cur = Name;
      Cur[0] = static_cast<char>(Cur[0] - 'A' + 'a');
      EXPECT_LT(Prev, Cur) << "order at " << Name;
    }
    ASSERT_EQ(Value.size(), 9u) << Name;
    EXPECT_EQ(Value.substr(0, 3), "#FF") << Name;
    // The value must read back to the same text, and the uppercased name must find it too.
    EXPECT_EQ(ColorToText(TextToColor(Value)), Value) << Name;
    // Names are found whatever their case (duplicate colours such as Aqua
    // and Cyan both resolve to the same value).
    std::string Upper = Name;
    for (char& Ch : Upper) Ch = static_cast<char>(Ch >= 'a' && Ch <= 'z' ? Ch - 'a' + 'A' : Ch);
    EXPECT_EQ(ColorToText(TextToColor(Upper)), Value) << Name;
  }
}

TEST(ColorNames, SpotChecks) {
  struct Row {
    const char* Name;
    TvgColor C;
  } Rows[] = {
      {"Aqua", 0xFF00FFFFu},       {"Cyan", 0xFF00FFFFu},        {"Gray", 0xFF808080u},
      {"Grey", 0xFF808080u},       {"Gold", 0xFFFFD700u},        {"Rebeccapurple", 0},
      {"Lightgoldenrodyellow", 0xFFFAFAD2u}, {"Darkslategrey", 0xFF2F4F4Fu}, {"Navy", 0xFF000080u},
  };
  for (const Row& R : Rows) {
    const TvgColorIdent* Found = nullptr;
    // Exact, case-sensitive search of the table by name.
    for (int i = 0; i < ColorIdentCount(); ++i)
      if (std::strcmp(ColorIdents()[i].Name, R.Name) == 0) Found = &ColorIdents()[i];
    // A row with colour 0 marks a name that must be absent from the table.
    if (R.C == 0) {
      EXPECT_EQ(Found, nullptr) << R.Name << " is not an SVG 1.1 keyword";
    } else {
      ASSERT_NE(Found, nullptr) << R.Name;
      EXPECT_EQ(TextToColor(Found->Value), R.C) << R.Name;
    }
  }
}

TEST(NumberText, FloatToText) {
  struct Row {
    float V;
    const char* Text;
  } Rows[] = {
      {3.0f, "3"},          {-2.0f, "-2"},         {2.0f, "2"},          {0.0f, "0"},
      {-0.0f, "0"},         {0.1f, "0.100"},       {0.3f, "0.300"},      {-0.5f, "-0.500"},
      {59.000004f, "59.000"}, {1234.5678f, "1234.568"}, {1e10f, "10000000000"}, {0.0004f, "0.000"},
      {16777216.0f, "16777216"},
  };
  // Whole values print with no decimals and -0 prints as "0"; other values print with three
  // rounded decimals, so 59.000004, which is not whole, prints "59.000".
  for (const Row& R : Rows) EXPECT_EQ(FloatToText(R.V), R.Text) << R.V;
}

TEST(NumberText, TextToFloat) {
  struct Row {
    const char* Text;
    float V;
  } Rows[] = {
      {"2.5", 2.5f}, {"-0.500", -0.5f}, {"3", 3.0f}, {" 1.25 ", 1.25f}, {"1e3", 1000.0f},
      {".5", 0.5f},  {"7.", 7.0f},      {"+4", 4.0f}, {"0.100", 0.1f},  {"59.000", 59.0f},
  };
  // Surrounding spaces, an exponent, a leading or trailing point and a plus sign are all accepted.
  for (const Row& R : Rows) EXPECT_EQ(TextToFloat(R.Text), R.V) << R.Text;
}

TEST(NumberText, TextToFloatRejectsWhatIsNotADecimalNumber) {
  // Each of these must throw EConvertError, including comma decimals, hex, repeated signs, a bare
  // exponent and spelled-out infinity.
  for (const char* Text : {"", " ", "abc", "1,5", "1.2.3", "0x10", "1e", "--1", "1 2", ".", "infinity", "2,"})
    EXPECT_THROW(TextToFloat(Text), EConvertError) << "\"" << Text << "\"";
}

TEST(NumberText, RoundTripsKeepThreeDecimals) {
  for (float V : {0.0f, 1.0f, -1.0f, 0.5f, 123.25f, -7.125f, 65535.0f})
    EXPECT_EQ(TextToFloat(FloatToText(V)), V) << V;
  // 0.333333 is cut to three decimals, so it comes back as 0.333 within float tolerance.
  EXPECT_FLOAT_EQ(TextToFloat(FloatToText(0.333333f)), 0.333f);
}

TEST(NumberText, PointIsTheSeparatorWhateverTheLocale) {
  // Copied into a string because later setlocale calls may overwrite the text the pointer refers
  // to.
  const std::string Before = std::setlocale(LC_NUMERIC, nullptr);
  const char* CommaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8", "nl_NL.UTF-8"};
  const char* Set = nullptr;
  // Takes the first comma-decimal locale that is installed; if there is none, the checks still run
  // under the current locale.
  for (const char* L : CommaLocales)
    if (std::setlocale(LC_NUMERIC, L)) {
      Set = L;
      break;
    }
  const std::string During = std::setlocale(LC_NUMERIC, nullptr);
  EXPECT_EQ(FloatToText(0.5f), "0.500");
  EXPECT_EQ(TextToFloat("2.25"), 2.25f);
  EXPECT_THROW(TextToFloat("2,25"), EConvertError);
  // The conversions leave the process-wide setting alone.
  EXPECT_EQ(std::setlocale(LC_NUMERIC, nullptr), During);
  std::setlocale(LC_NUMERIC, Before.c_str());
  // The skip comes after the locale is restored, so it is restored either way.
  if (!Set) GTEST_SKIP() << "no locale with a decimal comma is installed; checked under " << Before;
}
