// The effect styles' composition gives the very bytes of the plain
// composition: copy the photo, draw it into a cleared layer, process the
// layer, grow the (cleared) picture, draw the layer smoothly where the effect
// puts it and the photo back on top without interpolation. That plain
// composition is kept here, drawing through the canvas (and through the
// bilinear shift, checked on its own below, where the layer lands at its own
// size between pixels), and every effect style, alone and all four in list order, is compared
// with it on opaque photo-like pictures, on pictures with soft transparent
// edges and on pictures whose alpha changes from pixel to pixel.
#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effectstyles.h"
#include "vg_bitmap.h"
#include "vg_canvas.h"
#include "vg_color.h"
#include "vg_effects.h"
#include "vg_pixelpool.h"

namespace {

int TruncInt(float V) { return static_cast<int>(std::trunc(V)); }
int RoundInt(float V) { return static_cast<int>(std::nearbyint(V)); }

// How large the reference makes the effect's layer: the photo grown by the
// effect's offset on every side, or (as it once was) the effect's area's
// single-precision width and height, truncated.
enum class TLayerSize { PhotoGrown, AreaTruncated };

// The composition pass for pass, with the grown picture large enough for the
// photo and the layer sampled between pixels at its own size.
TvgPoint PlainComposition(TvgEffect& Effect, TvgBitmap& Bitmap, TLayerSize Size = TLayerSize::PhotoGrown) {
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  const float FW = static_cast<float>(W);
  const float FH = static_cast<float>(H);
  TvgBitmap Copy(0, 0);
  Copy.Assign(Bitmap);
  const TvgRect Own = MakeRect(0, 0, FW, FH);
  TvgRect R = Effect.GetRect(Own);
  const TvgRect U = UnionRect(R, Own);
  TvgPoint P;
  if (R.Left < 0) P.X = static_cast<float>(-RoundInt(U.Left));
  if (R.Top < 0) P.Y = static_cast<float>(-RoundInt(U.Top));
  OffsetRect(R, P.X, P.Y);
  {
    const TvgPoint O = Effect.GetOffset();
    TvgBitmap Layer(Size == TLayerSize::PhotoGrown ? W + 2 * TruncInt(O.X) : TruncInt(RectWidth(R)),
                    Size == TLayerSize::PhotoGrown ? H + 2 * TruncInt(O.Y) : TruncInt(RectHeight(R)));
    Layer.Canvas().DrawBitmap(Copy, MakeRect(0, 0, FW, FH), MakeRect(O.X, O.Y, O.X + FW, O.Y + FH), 1, false);
    Effect.ProcessEffect(&Layer.Canvas(), Layer, 1.0f);
    // Large enough for the photo at P.
    Bitmap.SetSize(std::max(TruncInt(RectWidth(U)), static_cast<int>(P.X) + W),
                   std::max(TruncInt(RectHeight(U)), static_cast<int>(P.Y) + H));
    // At its own size between pixels the layer is sampled bilinearly; at
    // any other scale or at whole pixels the canvas draws it.
    const bool OwnSize = static_cast<float>(R.Right - R.Left) == static_cast<float>(Layer.Width()) &&
                         static_cast<float>(R.Bottom - R.Top) == static_cast<float>(Layer.Height());
    if (OwnSize && (R.Left != std::floor(R.Left) || R.Top != std::floor(R.Top)))
      DrawLayerAt(Bitmap, Layer, R.Left, R.Top);
    else
      Bitmap.Canvas().DrawBitmap(
          Layer, MakeRect(0, 0, static_cast<float>(Layer.Width()), static_cast<float>(Layer.Height())), R, 1, false);
  }
  if (!Effect.ReplacesObject())
    Bitmap.Canvas().DrawBitmap(Copy, MakeRect(0, 0, FW, FH), MakeRect(P.X, P.Y, P.X + FW, P.Y + FH), 1, true);
  return P;
}

std::uint32_t Next(std::uint32_t& Seed) {
  Seed = Seed * 1664525u + 1013904223u;
  return Seed >> 8;
}

// Premultiplied pixel of straight colour C (pixel byte order) at alpha A.
std::uint32_t Pixel(std::uint32_t C, std::uint32_t A) { return PremultiplyAlpha((C & 0x00FFFFFFu) | (A << 24)); }

// An opaque photo: gradients and sensor-like noise.
std::unique_ptr<TvgBitmap> PhotoLike(int W, int H, std::uint32_t Seed) {
  auto B = std::make_unique<TvgBitmap>(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const std::uint32_t N = Next(Seed) & 0x1F;
      const std::uint32_t R = (x * 255 / W + N) & 0xFF, G = (y * 255 / H + N) & 0xFF, Bl = (R ^ G) & 0xFF;
      B->ScanLine(y)[x] = 0xFF000000u | (Bl << 16) | (G << 8) | R;
    }
  return B;
}

// A photo cut to a rounded rectangle with a soft edge inside a transparent
// margin (what the Shape and Mask styles leave behind).
std::unique_ptr<TvgBitmap> SoftEdged(int W, int H, int Margin, float Radius, std::uint32_t Seed) {
  auto B = PhotoLike(W, H, Seed);
  const float L = static_cast<float>(Margin), T = L, Rt = static_cast<float>(W - Margin),
              Bt = static_cast<float>(H - Margin);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float Px = x + 0.5f, Py = y + 0.5f;
      const float Cx = std::clamp(Px, L + Radius, Rt - Radius), Cy = std::clamp(Py, T + Radius, Bt - Radius);
      const float D = std::hypot(Px - Cx, Py - Cy);
      const float Inside = std::min({Px - L, Rt - Px, Py - T, Bt - Py});
      float Cover = Inside <= 0 ? 0 : std::clamp(Radius + 0.5f - D, 0.0f, 1.0f);
      if (D == 0) Cover = std::clamp(Inside + 0.5f, 0.0f, 1.0f);
      const std::uint32_t A = static_cast<std::uint32_t>(std::lround(Cover * 255));
      std::uint32_t& P = B->ScanLine(y)[x];
      P = Pixel(P, A);
    }
  return B;
}

// Every pixel of its own alpha (0 and 255 included): no run of the picture
// is either opaque or clear.
std::unique_ptr<TvgBitmap> Speckled(int W, int H, std::uint32_t Seed) {
  auto B = PhotoLike(W, H, Seed);
  for (std::int64_t i = 0; i < B->PixelCount(); ++i) {
    const std::uint32_t R = Next(Seed);
    const std::uint32_t A = (R & 3) == 0 ? 0 : (R & 3) == 1 ? 255 : (R >> 4) & 0xFF;
    B->Bits()[i] = Pixel(B->Bits()[i], A);
  }
  return B;
}

// An opaque photo with a transparent hole and a few half-transparent rows.
std::unique_ptr<TvgBitmap> Holed(int W, int H, std::uint32_t Seed) {
  auto B = PhotoLike(W, H, Seed);
  for (int y = H / 3; y < H / 2; ++y)
    for (int x = W / 4; x < W / 2; ++x) B->ScanLine(y)[x] = 0;
  for (int x = 0; x < W; ++x) B->ScanLine(H - 2)[x] = Pixel(B->ScanLine(H - 2)[x], 128);
  return B;
}

// An opaque photo inside a clear frame (what the Bevel style leaves).
std::unique_ptr<TvgBitmap> Framed(int W, int H, int Frame, std::uint32_t Seed) {
  auto B = PhotoLike(W, H, Seed);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (x < Frame || y < Frame || x >= W - Frame || y >= H - Frame) B->ScanLine(y)[x] = 0;
  return B;
}

// An opaque photo with one odd pixel per row (clear, nearly opaque or
// nearly clear) at a column one further on in each row: the searches for
// the end of an opaque run meet it at every position within their blocks.
std::unique_ptr<TvgBitmap> Nicked(int W, int H, std::uint32_t Seed) {
  auto B = PhotoLike(W, H, Seed);
  for (int y = 0; y < H; ++y) {
    std::uint32_t& P = B->ScanLine(y)[y % W];
    P = Pixel(P, y % 3 == 0 ? 0 : y % 3 == 1 ? 254 : 1);
  }
  return B;
}

struct TPicture {
  std::string Name;
  std::function<std::unique_ptr<TvgBitmap>()> Make;
};

std::vector<TPicture> Pictures() {
  return {
      {"photo 97x71", [] { return PhotoLike(97, 71, 1); }},
      {"photo 1x1", [] { return PhotoLike(1, 1, 2); }},
      {"photo 3x2", [] { return PhotoLike(3, 2, 3); }},
      {"soft-edged 90x64", [] { return SoftEdged(90, 64, 3, 9.5f, 4); }},
      {"soft-edged 40x90 no margin", [] { return SoftEdged(40, 90, 0, 14, 5); }},
      {"speckled 50x37", [] { return Speckled(50, 37, 6); }},
      {"holed 80x60", [] { return Holed(80, 60, 7); }},
      {"nicked 53x70", [] { return Nicked(53, 70, 14); }},
      {"clear 30x20", [] { return std::make_unique<TvgBitmap>(30, 20); }},
      // Large enough for the passes to be shared among several threads.
      {"photo 1210x760", [] { return PhotoLike(1210, 760, 8); }},
      {"soft-edged 1100x820", [] { return SoftEdged(1100, 820, 6, 120, 9); }},
      // Opaque areas interrupted in the middle, and ragged odd sizes with a
      // wide clear margin: the passes leave out the inside of opaque areas.
      {"holed 1300x900", [] { return Holed(1300, 900, 10); }},
      // Over a megapixel, opaque or with a clear frame only: the photo grows
      // into the grown picture in its own memory.
      {"photo 1201x901", [] { return PhotoLike(1201, 901, 12); }},
      // Opaque, from a few rows more than the halos' rows near the top and
      // bottom edges (which the rows in between repeat) to many more, narrow
      // and wide.
      {"photo 160x59", [] { return PhotoLike(160, 59, 15); }},
      {"photo 23x301", [] { return PhotoLike(23, 301, 16); }},
      {"photo 1500x131", [] { return PhotoLike(1500, 131, 17); }},
      {"framed 1203x905", [] { return Framed(1203, 905, 7, 13); }},
      {"soft-edged 1001x1203 wide margin", [] { return SoftEdged(1001, 1203, 40, 200, 11); }},
  };
}

struct TSetting {
  std::string Name;
  std::function<std::unique_ptr<TvgEffect>()> Make;
};

std::unique_ptr<TvgEffect> Shadow(float Dir, float Dist, float Soft, float Opac, const char* Color) {
  auto E = std::make_unique<TvgShadowEffect>();
  E->SetDirection(Dir);
  E->SetDistance(Dist);
  E->SetShadowColor(Color);
  E->SetOpacity(Opac);
  E->SetSoftness(Soft);
  return E;
}
std::unique_ptr<TvgEffect> Glow(float Soft, float Opac, const char* Color) {
  auto E = std::make_unique<TvgGlowEffect>();
  E->SetGlowColor(Color);
  E->SetOpacity(Opac);
  E->SetSoftness(Soft);
  return E;
}
std::unique_ptr<TvgEffect> Reflection(float Opac, int Offset) {
  auto E = std::make_unique<TvgReflectionEffect>();
  E->SetOpacity(Opac);
  E->SetOffset(Offset);
  return E;
}
std::unique_ptr<TvgEffect> Bevel(float Dir, int Size) {
  auto E = std::make_unique<TvgBevelEffect>();
  E->SetDirection(Dir);
  E->SetSize(Size);
  return E;
}

// The styles' defaults and the corners of their ranges.
std::vector<TSetting> Settings() {
  return {
      {"shadow default", [] { return Shadow(45, 5, 0.3f, 0.7f, "#FF000000"); }},
      {"shadow 0/0/0 (same size)", [] { return Shadow(0, 0, 0, 0.7f, "#FF000000"); }},
      {"shadow 0/0.3/0", [] { return Shadow(0, 0.3f, 0, 0.7f, "#FF000000"); }},
      {"shadow 135/13.7/0.55", [] { return Shadow(135, 13.7f, 0.55f, 1, "#80FF2000"); }},
      {"shadow 200/20/1", [] { return Shadow(200, 20, 1, 0.4f, "#FF203040"); }},
      {"shadow 300/7.3/0.05", [] { return Shadow(300, 7.3f, 0.05f, 0.9f, "#FF000000"); }},
      {"shadow 90/2.5/0.3", [] { return Shadow(90, 2.5f, 0.3f, 0.7f, "#FF000000"); }},
      {"shadow 360/20/0.1", [] { return Shadow(360, 20, 0.1f, 0.2f, "#FF00FF00"); }},
      // On some sizes the area's width or height in single precision misses
      // the layer's by a fraction: the layer is drawn at a scale just off 1.
      {"shadow 250/11.3/0.8", [] { return Shadow(250, 11.3f, 0.8f, 0.5f, "#FF102030"); }},
      {"glow default", [] { return Glow(0.4f, 0.8f, "#FFFFD700"); }},
      {"glow softness 0", [] { return Glow(0, 0.8f, "#FFFFD700"); }},
      {"glow 1/1 half-clear colour", [] { return Glow(1, 1, "#80FF0000"); }},
      {"reflection default", [] { return Reflection(0.8f, 0); }},
      {"reflection -180", [] { return Reflection(0.8f, -180); }},
      {"reflection -50", [] { return Reflection(1, -50); }},
      {"reflection -1", [] { return Reflection(0.3f, -1); }},
      {"reflection 12", [] { return Reflection(0.8f, 12); }},
      {"reflection 180", [] { return Reflection(0.8f, 180); }},
      {"bevel default", [] { return Bevel(45, 5); }},
      {"bevel 200/1", [] { return Bevel(200, 1); }},
      {"bevel 300/20", [] { return Bevel(300, 20); }},
  };
}

::testing::AssertionResult SamePixels(const TvgBitmap& A, const TvgBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height())
    return ::testing::AssertionFailure() << "size " << A.Width() << "x" << A.Height() << " instead of " << B.Width()
                                         << "x" << B.Height();
  for (int y = 0; y < A.Height(); ++y)
    for (int x = 0; x < A.Width(); ++x)
      if (A.ScanLine(y)[x] != B.ScanLine(y)[x])
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex
                                             << A.ScanLine(y)[x] << " instead of " << B.ScanLine(y)[x];
  return ::testing::AssertionSuccess();
}

TEST(EffectComposition, EveryStyleGivesThePlainCompositionsBytes) {
  for (const TPicture& Pic : Pictures())
    for (const TSetting& S : Settings()) {
      SCOPED_TRACE(Pic.Name + ", " + S.Name);
      auto Expected = Pic.Make();
      auto Got = Pic.Make();
      auto E1 = S.Make();
      auto E2 = S.Make();
      const TvgPoint PE = PlainComposition(*E1, *Expected);
      const TvgPoint PG = ApplyEffectToBitmap(*E2, *Got);
      EXPECT_EQ(PG.X, PE.X);
      EXPECT_EQ(PG.Y, PE.Y);
      EXPECT_TRUE(SamePixels(*Got, *Expected));
    }
}

// The four in the style list's order, each on what the one before left.
TEST(EffectComposition, AllFourTogetherGiveThePlainCompositionsBytes) {
  const std::vector<std::vector<std::function<std::unique_ptr<TvgEffect>()>>> Stacks = {
      {[] { return Bevel(45, 5); }, [] { return Shadow(45, 5, 0.3f, 0.7f, "#FF000000"); },
       [] { return Glow(0.4f, 0.8f, "#FFFFD700"); }, [] { return Reflection(0.8f, 0); }},
      {[] { return Bevel(120, 13); }, [] { return Shadow(250, 11.3f, 0.8f, 0.5f, "#FF102030"); },
       [] { return Glow(0.15f, 1, "#C0FFFFFF"); }, [] { return Reflection(0.6f, -37); }},
  };
  for (const TPicture& Pic : Pictures())
    for (std::size_t k = 0; k < Stacks.size(); ++k) {
      SCOPED_TRACE(Pic.Name + ", stack " + std::to_string(k));
      auto Expected = Pic.Make();
      auto Got = Pic.Make();
      for (const auto& Make : Stacks[k]) {
        auto E1 = Make();
        auto E2 = Make();
        PlainComposition(*E1, *Expected);
        ApplyEffectToBitmap(*E2, *Got);
      }
      EXPECT_TRUE(SamePixels(*Got, *Expected));
    }
}

// On a large opaque photo each style holds one picture beside the photo at
// most: the shadow and the glow hardly anything (the photo grows in its own
// buffer, and their layer keeps only the rows near the photo's top and
// bottom edges, whose halo the rows in between repeat), the bevel its relief
// (the photo's buffer goes once the photo is in the layer); the masks of the
// halos keep only the photo's edges. The reflection holds its grown picture,
// twice the photo, in which its layer is computed where it lands.
TEST(EffectComposition, AStyleHoldsOnePictureBesideThePhoto) {
  struct TCase {
    TSetting Setting;
    double Pictures;  // buffers come in whole huge pages with a little headroom: 1.11 pictures for one here
  };
  for (const TCase& C : {TCase{{"shadow", [] { return Shadow(45, 5, 0.3f, 0.7f, "#FF000000"); }}, 0.1},
                         TCase{{"shadow at whole pixels", [] { return Shadow(0, 12, 0.6f, 0.7f, "#FF000000"); }}, 0.1},
                         TCase{{"glow", [] { return Glow(0.4f, 0.8f, "#FFFFD700"); }}, 0.1},
                         TCase{{"bevel", [] { return Bevel(45, 5); }}, 1.3},
                         TCase{{"reflection", [] { return Reflection(0.8f, 0); }}, 2.5}}) {
    SCOPED_TRACE(C.Setting.Name);
    TrimPixelPool();
    auto B = PhotoLike(1500, 1200, 14);
    const double Picture = 4.0 * B->PixelCount();
    const std::size_t Before = PixelBuffersInUse();
    ResetPixelBufferPeak();
    auto E = C.Setting.Make();
    ApplyEffectToBitmap(*E, *B);
    EXPECT_LT((PixelBuffersPeak() - Before) / Picture, C.Pictures);
    EXPECT_GT(B->Width(), 1500);
  }
}

// The picture's canvas is dropped when its buffer changes, and one that is
// fetched again draws into the new pixels.
TEST(EffectComposition, ThePictureDrawsOnAfterwards) {
  auto B = PhotoLike(40, 30, 11);
  auto Plain = PhotoLike(40, 30, 11);
  B->Canvas();
  auto E1 = Glow(0.4f, 0.8f, "#FFFFD700");
  auto E2 = Glow(0.4f, 0.8f, "#FFFFD700");
  ApplyEffectToBitmap(*E1, *B);
  PlainComposition(*E2, *Plain);
  ASSERT_EQ(B->Width(), 56);
  B->Canvas().FillRect(MakeRect(0, 0, 2, 2), 0, 0, AllCorners, 1, 0xFF0000FFu);
  EXPECT_EQ(B->ScanLine(0)[0], SwapRedBlue(0xFF0000FFu));
  EXPECT_EQ(B->ScanLine(0)[2], Plain->ScanLine(0)[2]);
}

// A plain bilinear shift of a layer onto a clear picture, in double
// precision: target pixel x samples the layer at x - Left (pixel centres),
// outside the layer everything is clear.
std::uint32_t ShiftedChannelSum(const TvgBitmap& Layer, double Left, double Top, int x, int y, int Shift) {
  const double U = x - Left, V = y - Top;
  const double I = std::floor(U), J = std::floor(V);
  const double FX = U - I, FY = V - J;
  auto At = [&](double i, double j) -> double {
    if (i < 0 || j < 0 || i >= Layer.Width() || j >= Layer.Height()) return 0;
    return (Layer.ScanLine(static_cast<int>(j))[static_cast<int>(i)] >> Shift) & 255;
  };
  const double V0 = At(I, J) * (1 - FX) + At(I + 1, J) * FX;
  const double V1 = At(I, J + 1) * (1 - FX) + At(I + 1, J + 1) * FX;
  return static_cast<std::uint32_t>(std::lround(V0 * (1 - FY) + V1 * FY));
}

TEST(EffectComposition, TheLayerIsShiftedBilinearlyBetweenPixels) {
  // A layer with hard edges, soft edges and speckles, at whole, half and odd
  // fractional positions, partly outside the target on every side.
  auto Layer = Speckled(37, 29, 21);
  for (int y = 5; y < 20; ++y)
    for (int x = 4; x < 30; ++x) Layer->ScanLine(y)[x] = 0xFF204080u;
  struct TPos {
    float Left, Top;
  };
  for (const TPos& Pos : {TPos{0, 0}, TPos{3, 2}, TPos{0.5f, 0.5f}, TPos{-0.4644661f, -0.4644661f},
                          TPos{2.12f, 7.93f}, TPos{-5.7f, 3.25f}, TPos{20.9f, -10.01f}, TPos{0.001f, 0.999f}}) {
    SCOPED_TRACE(std::to_string(Pos.Left) + ", " + std::to_string(Pos.Top));
    TvgBitmap Target(40, 33);
    DrawLayerAt(Target, *Layer, Pos.Left, Pos.Top);
    int Worst = 0;
    for (int y = 0; y < Target.Height(); ++y)
      for (int x = 0; x < Target.Width(); ++x)
        for (int Shift = 0; Shift < 32; Shift += 8) {
          const int Got = static_cast<int>((Target.ScanLine(y)[x] >> Shift) & 255);
          const int Want = static_cast<int>(ShiftedChannelSum(*Layer, Pos.Left, Pos.Top, x, y, Shift));
          Worst = std::max(Worst, std::abs(Got - Want));
        }
    EXPECT_LE(Worst, 1);
  }
}

// The default shadow starts its layer at x.54 (distance 5 at 45 degrees): its
// pixels are the shifted layer's, not the layer moved to whole pixels.
TEST(EffectComposition, TheDefaultShadowIsDrawnBetweenPixels) {
  TvgBitmap Photo(20, 14);
  Photo.Clear(0xFFFFFFFFu);
  auto Effect = Shadow(45, 5, 0.3f, 0.7f, "#FF000000");
  TvgRect R = Effect->GetRect(MakeRect(0, 0, 20, 14));
  const float Left = R.Left + 2, Top = R.Top + 2;  // moved by P = (2, 2)
  ASSERT_NE(Left, std::floor(Left));
  TvgBitmap Layer(TruncInt(RectWidth(R)), TruncInt(RectHeight(R)));
  Layer.Canvas().DrawBitmap(Photo, MakeRect(0, 0, 20, 14), MakeRect(6, 6, 26, 20), 1, false);
  Effect->ProcessEffect(&Layer.Canvas(), Layer, 1.0f);
  auto Applied = Shadow(45, 5, 0.3f, 0.7f, "#FF000000");
  const TvgPoint P = ApplyEffectToBitmap(*Applied, Photo);
  ASSERT_EQ(P.X, 2);
  ASSERT_EQ(P.Y, 2);
  int Worst = 0;
  for (int y = 0; y < Photo.Height(); ++y)
    for (int x = 0; x < Photo.Width(); ++x) {
      if (x >= 2 && x < 22 && y >= 2 && y < 16) continue;  // the photo
      const int Got = static_cast<int>(Photo.ScanLine(y)[x] >> 24);
      Worst = std::max(Worst, std::abs(Got - static_cast<int>(ShiftedChannelSum(Layer, Left, Top, x, y, 24))));
    }
  EXPECT_LE(Worst, 1);
}

// The photo is never cut: where the effect reaches past it on one side by a
// fraction, the picture grows by the missing pixel; wherever the union's
// truncated size already holds the photo, the size is that one.
TEST(EffectComposition, ThePictureAlwaysHoldsTheWholePhoto) {
  struct TCase {
    int W, H;
    float Dir, Dist, Soft;
  };
  std::vector<TCase> Cases = {{1, 1, 134, 15.6f, 0.3f}, {100, 80, 282.2f, 15.9f, 0.3f}, {60, 40, 300, 10, 0.3f}};
  std::uint32_t Seed = 99;
  for (int i = 0; i < 150; ++i) {
    const int W = 1 + static_cast<int>(Next(Seed) % 60), H = 1 + static_cast<int>(Next(Seed) % 60);
    Cases.push_back({W, H, static_cast<float>(Next(Seed) % 3600) / 10, static_cast<float>(Next(Seed) % 201) / 10,
                     static_cast<float>(Next(Seed) % 11) / 10});
  }
  int Grown = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.W) + "x" + std::to_string(C.H) + " at " + std::to_string(C.Dir) + ", " +
                 std::to_string(C.Dist) + ", " + std::to_string(C.Soft));
    auto Photo = PhotoLike(C.W, C.H, 5);
    auto Got = PhotoLike(C.W, C.H, 5);
    auto Plain = PhotoLike(C.W, C.H, 5);
    auto E = Shadow(C.Dir, C.Dist, C.Soft, 0.7f, "#FF000000");
    const TvgRect Own = MakeRect(0, 0, static_cast<float>(C.W), static_cast<float>(C.H));
    const TvgRect U = UnionRect(E->GetRect(Own), Own);
    const int TruncW = TruncInt(RectWidth(U)), TruncH = TruncInt(RectHeight(U));
    const TvgPoint P = ApplyEffectToBitmap(*E, *Got);
    const int PX = static_cast<int>(P.X), PY = static_cast<int>(P.Y);
    EXPECT_EQ(Got->Width(), std::max(TruncW, PX + C.W));
    EXPECT_EQ(Got->Height(), std::max(TruncH, PY + C.H));
    Grown += Got->Width() != TruncW || Got->Height() != TruncH;
    for (int y = 0; y < C.H; ++y)
      for (int x = 0; x < C.W; ++x)
        ASSERT_EQ(Got->ScanLine(PY + y)[PX + x], Photo->ScanLine(y)[x]) << "photo pixel " << x << ", " << y;
    auto E2 = Shadow(C.Dir, C.Dist, C.Soft, 0.7f, "#FF000000");
    PlainComposition(*E2, *Plain);
    EXPECT_TRUE(SamePixels(*Got, *Plain));
  }
  // The first two cases and the one at ordinary settings need the extra pixel.
  EXPECT_GE(Grown, 3);
}

// The effect's area, moved, in single precision: its width and height may
// come out a hair short of the photo grown by T on every side.
TvgRect MovedArea(const TvgEffect& Effect, int W, int H) {
  const TvgRect Own = MakeRect(0, 0, static_cast<float>(W), static_cast<float>(H));
  TvgRect R = Effect.GetRect(Own);
  const TvgRect U = UnionRect(R, Own);
  OffsetRect(R, R.Left < 0 ? static_cast<float>(-RoundInt(U.Left)) : 0,
             R.Top < 0 ? static_cast<float>(-RoundInt(U.Top)) : 0);
  return R;
}

// Where the area's width or height truncates one short, the layer is still
// the whole photo grown by T: its last row or column is not lost, and the
// shadow is not stretched to fill the place of the missing one.
TEST(EffectComposition, AnAreaAHairShortStillGetsTheWholeLayer) {
  struct TCase {
    int W, H;
    float Dir, Dist, Soft, Opac;
  };
  for (const TCase& C : {TCase{5, 4, 243.25f, 3.3f, 0, 1}, TCase{49, 73, 242.149033f, 3.50265479f, 0.7604f, 0.7f}}) {
    SCOPED_TRACE(std::to_string(C.W) + "x" + std::to_string(C.H));
    auto E = Shadow(C.Dir, C.Dist, C.Soft, C.Opac, "#FF000000");
    const int T = TruncInt(20 * C.Soft);
    const TvgRect R = MovedArea(*E, C.W, C.H);
    // Truncated, the area would give a layer one column or row short.
    ASSERT_EQ(TruncInt(RectWidth(R)) + TruncInt(RectHeight(R)), C.W + C.H + 4 * T - 1);

    auto Got = PhotoLike(C.W, C.H, 3);
    auto Whole = PhotoLike(C.W, C.H, 3);
    auto Short = PhotoLike(C.W, C.H, 3);
    const TvgPoint P = ApplyEffectToBitmap(*E, *Got);
    PlainComposition(*Shadow(C.Dir, C.Dist, C.Soft, C.Opac, "#FF000000"), *Whole, TLayerSize::PhotoGrown);
    PlainComposition(*Shadow(C.Dir, C.Dist, C.Soft, C.Opac, "#FF000000"), *Short, TLayerSize::AreaTruncated);
    EXPECT_TRUE(SamePixels(*Got, *Whole));
    EXPECT_FALSE(SamePixels(*Got, *Short));

    if (T == 0) {
      // Without softness the layer is the photo itself, processed: outside
      // the photo every pixel is that W x H layer shifted to the area's
      // corner, its last row included.
      TvgBitmap Layer(0, 0);
      Layer.Assign(*PhotoLike(C.W, C.H, 3));
      Shadow(C.Dir, C.Dist, C.Soft, C.Opac, "#FF000000")->ProcessEffect(&Layer.Canvas(), Layer, 1.0f);
      int Worst = 0;
      for (int y = 0; y < Got->Height(); ++y)
        for (int x = 0; x < Got->Width(); ++x) {
          if (x >= P.X && x < P.X + C.W && y >= P.Y && y < P.Y + C.H) continue;
          const int A = static_cast<int>(Got->ScanLine(y)[x] >> 24);
          Worst = std::max(Worst, std::abs(A - static_cast<int>(ShiftedChannelSum(Layer, R.Left, R.Top, x, y, 24))));
        }
      EXPECT_LE(Worst, 1);
    }
  }
}

// Random shadows on photos of random sizes: the result is always the one of
// a layer of W + 2T by H + 2T; wherever the area, truncated, already had that
// size, the bytes are those of the truncated area's layer, as they were.
TEST(EffectComposition, TheLayerIsAlwaysThePhotoGrownByT) {
  std::uint32_t Seed = 2024;
  int Short = 0, Same = 0;
  for (int i = 0; i < 800; ++i) {
    const int W = 1 + static_cast<int>(Next(Seed) % 50), H = 1 + static_cast<int>(Next(Seed) % 50);
    const float Dir = static_cast<float>(Next(Seed) % 36000) / 100, Dist = static_cast<float>(Next(Seed) % 20001) / 1000;
    const float Soft = static_cast<float>(Next(Seed) % 1001) / 1000, Opac = static_cast<float>(Next(Seed) % 11) / 10;
    SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + " at " + std::to_string(Dir) + ", " +
                 std::to_string(Dist) + ", " + std::to_string(Soft));
    auto Make = [&] { return Shadow(Dir, Dist, Soft, Opac, "#FF000000"); };
    const int T = TruncInt(20 * Soft);
    const TvgRect R = MovedArea(*Make(), W, H);
    const bool AsBefore = TruncInt(RectWidth(R)) == W + 2 * T && TruncInt(RectHeight(R)) == H + 2 * T;
    (AsBefore ? Same : Short) += 1;
    auto Got = SoftEdged(W, H, W > 8 && H > 8 ? 2 : 0, 3, i);
    auto Expected = SoftEdged(W, H, W > 8 && H > 8 ? 2 : 0, 3, i);
    ApplyEffectToBitmap(*Make(), *Got);
    PlainComposition(*Make(), *Expected, AsBefore ? TLayerSize::AreaTruncated : TLayerSize::PhotoGrown);
    ASSERT_TRUE(SamePixels(*Got, *Expected));
  }
  // The sweep meets both kinds.
  EXPECT_GT(Short, 0);
  EXPECT_GT(Same, 500);
}

}  // namespace
