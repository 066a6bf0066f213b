#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <typeinfo>
#include <vector>

#include "vg_bitmap.h"
#include "vg_effects.h"
#include "vg_stackblur.h"
#include "vg_stop.h"

namespace {

std::uint32_t Px(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return r | (g << 8) | (b << 16) | (static_cast<std::uint32_t>(a) << 24);
}
std::uint8_t Byte(std::uint32_t P, int i) { return static_cast<std::uint8_t>(P >> (8 * i)); }
std::uint8_t Alpha(std::uint32_t P) { return Byte(P, 3); }

std::unique_ptr<TvgBitmap> Filled(int w, int h, std::uint32_t P) {
  auto B = std::make_unique<TvgBitmap>(w, h);
  std::fill_n(B->Bits(), B->PixelCount(), P);
  return B;
}

// A layer with an opaque block (x0..x1-1, y0..y1-1) on transparent ground.
std::unique_ptr<TvgBitmap> Block(int w, int h, int x0, int y0, int x1, int y1, std::uint32_t P) {
  auto B = std::make_unique<TvgBitmap>(w, h);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) B->ScanLine(y)[x] = P;
  return B;
}

// A premultiplied picture with soft, translucent and opaque parts.
std::unique_ptr<TvgBitmap> RandomLayer(int w, int h, std::mt19937& Rng) {
  auto B = std::make_unique<TvgBitmap>(w, h);
  std::uniform_int_distribution<int> Byte(0, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool Inside = x > w / 5 && x < w - w / 4 && y > h / 6 && y < h - h / 5;
      const int a = Inside ? (Byte(Rng) < 200 ? 255 : Byte(Rng)) : (Byte(Rng) < 20 ? Byte(Rng) : 0);
      B->ScanLine(y)[x] = PremultiplyAlpha(MakeColor(Byte(Rng), Byte(Rng), Byte(Rng), a));
    }
  return B;
}

bool SamePixels(const TvgBitmap& A, const TvgBitmap& B) {
  return A.Width() == B.Width() && A.Height() == B.Height() &&
         std::equal(A.Bits(), A.Bits() + A.PixelCount(), B.Bits());
}

// An object with published Booleans, as a button would have, and a text.
class TButtonLike : public TPersistent {
 public:
  bool IsMouseOver = false;
  bool IsPressed = false;
  std::string Caption = "OK";
  std::string ClassName() const override { return "TButtonLike"; }
  const TPropertyList* StreamProperties() const override {
    using C = TButtonLike;
    static const TPropertyList L{{
        props::String<C>("Caption", [](const C& B) { return B.Caption; }, [](C& B, const std::string& V) { B.Caption = V; }),
        props::Boolean<C>("IsMouseOver", [](const C& B) { return B.IsMouseOver; }, [](C& B, bool V) { B.IsMouseOver = V; }),
        props::Boolean<C>("IsPressed", [](const C& B) { return B.IsPressed; }, [](C& B, bool V) { B.IsPressed = V; }),
    }};
    return &L;
  }
};

class TNoBooleans : public TPersistent {
 public:
  std::string ClassName() const override { return "TNoBooleans"; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Base, registration, triggers

TEST(Effects, FreshEffectsAndTheirFlags) {
  struct Row {
    std::unique_ptr<TvgEffect> E;
    const char* Name;
    bool Replaces, Over;
  };
  Row Rows[] = {{std::make_unique<TvgShadowEffect>(), "TvgShadowEffect", false, false},
                {std::make_unique<TvgBlurEffect>(), "TvgBlurEffect", true, false},
                {std::make_unique<TvgGlowEffect>(), "TvgGlowEffect", false, false},
                {std::make_unique<TvgInnerGlowEffect>(), "TvgInnerGlowEffect", false, true},
                {std::make_unique<TvgBevelEffect>(), "TvgBevelEffect", true, false},
                {std::make_unique<TvgReflectionEffect>(), "TvgReflectionEffect", false, false}};
  TButtonLike Button;
  Button.IsMouseOver = false;
  for (auto& R : Rows) {
    EXPECT_EQ(R.E->ClassName(), R.Name);
    EXPECT_TRUE(R.E->Enabled()) << R.Name;
    EXPECT_TRUE(R.E->Trigger().empty()) << R.Name;
    EXPECT_EQ(R.E->ReplacesObject(), R.Replaces) << R.Name;
    EXPECT_EQ(R.E->DrawnOverObject(), R.Over) << R.Name;
    R.E->ApplyTrigger(&Button, "IsMouseOver");  // empty trigger: nothing happens
    EXPECT_TRUE(R.E->Enabled()) << R.Name;
  }
}

TEST(Effects, RegisteredUnderEffectsInOrder) {
  RegisterEffects();
  const auto Classes = RegisteredClasses("Effects");
  const std::vector<std::string> Expected = {"TvgShadowEffect",    "TvgBlurEffect",  "TvgGlowEffect",
                                             "TvgInnerGlowEffect", "TvgBevelEffect", "TvgReflectionEffect"};
  ASSERT_EQ(Classes.size(), Expected.size());
  for (std::size_t i = 0; i < Expected.size(); ++i) {
    EXPECT_EQ(Classes[i]->Name, Expected[i]);
    const auto Obj = Classes[i]->Create();
    ASSERT_NE(Obj, nullptr);
    EXPECT_EQ(Obj->ClassName(), Expected[i]);
    EXPECT_NE(dynamic_cast<TvgEffect*>(Obj.get()), nullptr);
  }
  ASSERT_NE(FindClass("tvgglowEFFECT"), nullptr);
}

TEST(Effects, ApplyTrigger) {
  struct Case {
    const char* Trigger;
    const char* Name;  // ATrigger
    bool MouseOver, Pressed;
    bool StartEnabled, Expected;
  };
  const Case Cases[] = {
      {"IsMouseOver=true", "IsMouseOver", true, false, false, true},
      {"IsMouseOver=true", "ismouseover", false, false, true, false},
      {"IsMouseOver=True", "ISMOUSEOVER", true, false, false, true},   // value in any case
      {"IsMouseOver=false", "IsMouseOver", false, false, false, true},
      {"IsMouseOver=true", "IsFocused", false, false, true, true},     // not named: untouched
      {"IsMouseOver=true", "IsFocused", true, false, false, false},
      // The items are not combined: the last evaluated one decides.
      {"IsMouseOver=true;IsPressed=false", "IsMouseOver", false, false, false, true},
      {"IsMouseOver=true;IsPressed=false", "IsPressed", true, true, true, false},
      // Unknown names are skipped; with none left the effect ends disabled.
      {"IsMouseOver=true;Missing=false", "IsMouseOver", true, false, false, true},
      {"Missing=true", "Missing", true, true, true, false},
      {"Caption=true", "Caption", true, true, true, false},  // not a Boolean
      {"IsMouseOver=maybe", "IsMouseOver", true, false, true, false},
      // Items are trimmed; an empty item ends the list.
      {"  IsMouseOver=true ;; IsPressed=true", "IsMouseOver", true, false, false, true},
      {"IsPressed=true; IsMouseOver=true", "IsPressed", true, true, false, true},
  };
  for (const auto& C : Cases) {
    TvgGlowEffect E;
    E.SetEnabled(C.StartEnabled);
    E.SetTrigger(C.Trigger);
    TButtonLike Button;
    Button.IsMouseOver = C.MouseOver;
    Button.IsPressed = C.Pressed;
    E.ApplyTrigger(&Button, C.Name);
    EXPECT_EQ(E.Enabled(), C.Expected) << C.Trigger << " / " << C.Name;
  }

  TvgShadowEffect E;
  E.SetTrigger("IsMouseOver=true");
  E.ApplyTrigger(nullptr, "IsMouseOver");  // no object: nothing happens
  EXPECT_TRUE(E.Enabled());
  TNoBooleans Plain;
  E.ApplyTrigger(&Plain, "IsMouseOver");  // no Boolean of that name: disabled
  EXPECT_FALSE(E.Enabled());

  // Another effect answers its own published Boolean.
  TvgBlurEffect Other;
  Other.SetEnabled(false);
  E.SetTrigger("Enabled=false");
  E.ApplyTrigger(&Other, "enabled");
  EXPECT_TRUE(E.Enabled());
}

TEST(Effects, StreamPropertiesRoundTrip) {
  // Enabled is stored only when False, Trigger only when not empty, the
  // class's own properties always; a stream read back gives the same values.
  auto Names = [](const TvgEffect& E) {
    std::vector<std::string> N;
    for (const auto& P : E.StreamProperties()->Items)
      if (!P.Stored || P.Stored(E)) N.push_back(P.Name);
    return N;
  };
  TvgShadowEffect Fresh;
  EXPECT_EQ(Names(Fresh), (std::vector<std::string>{"Distance", "Direction", "Softness", "Opacity", "ShadowColor"}));

  TvgGlowEffect G;
  G.SetTrigger("IsMouseOver=true");
  G.SetEnabled(false);
  G.SetSoftness(0.7f);
  G.SetGlowColor("#80102030");
  EXPECT_EQ(Names(G), (std::vector<std::string>{"Trigger", "Enabled", "Softness", "Opacity", "GlowColor"}));
  TMemoryStream S;
  WriteComponentToStream(S, G);
  S.SetPosition(0);
  TvgGlowEffect Back;
  ReadComponentFromStream(S, Back);
  EXPECT_EQ(Back.Trigger(), "IsMouseOver=true");
  EXPECT_FALSE(Back.Enabled());
  EXPECT_EQ(Back.Softness(), 0.7f);
  EXPECT_EQ(Back.Opacity(), 0.9f);
  EXPECT_EQ(Back.GlowColorValue(), 0x80102030u);

  TvgReflectionEffect R;
  R.SetOffset(-12);
  R.SetLength(0.25f);
  TMemoryStream S2;
  WriteComponentToStream(S2, R);
  S2.SetPosition(0);
  TvgReflectionEffect RBack;
  ReadComponentFromStream(S2, RBack);
  EXPECT_EQ(RBack.Offset(), -12);
  EXPECT_EQ(RBack.Length(), 0.25f);
  EXPECT_TRUE(RBack.Enabled());
}

// ---------------------------------------------------------------------------
// Settings

TEST(Effects, SettersClampIntoTheirRanges) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  TvgShadowEffect S;
  S.SetSoftness(5);
  EXPECT_EQ(S.Softness(), 3.0f);
  S.SetSoftness(-2);
  EXPECT_EQ(S.Softness(), 0.0f);
  S.SetOpacity(1.5f);
  EXPECT_EQ(S.Opacity(), 1.0f);
  S.SetOpacity(NaN);  // a value no comparison can place takes the lower bound
  EXPECT_EQ(S.Opacity(), 0.0f);
  S.SetDistance(-40);  // no limit
  EXPECT_EQ(S.Distance(), -40.0f);
  S.SetDirection(720);
  EXPECT_EQ(S.Direction(), 720.0f);

  TvgGlowEffect G;
  G.SetSoftness(-1);
  EXPECT_EQ(G.Softness(), 0.0f);
  G.SetSoftness(12);
  EXPECT_EQ(G.Softness(), 9.0f);
  G.SetOpacity(-0.5f);
  EXPECT_EQ(G.Opacity(), 0.0f);

  TvgBlurEffect B;
  B.SetSoftness(10);
  EXPECT_EQ(B.Softness(), 9.0f);

  TvgReflectionEffect R;
  R.SetLength(0.05f);
  EXPECT_EQ(R.Length(), 0.1f);
  R.SetLength(2);
  EXPECT_EQ(R.Length(), 1.0f);
  R.SetOpacity(3);  // no limit
  EXPECT_EQ(R.Opacity(), 3.0f);

  TvgBevelEffect V;
  V.SetSize(-5);
  EXPECT_EQ(V.Size(), -5);
}

TEST(Effects, ColoursAreTextAndDefaultsMatch) {
  TvgShadowEffect S;
  EXPECT_EQ(S.ShadowColorValue(), 0xFF000000u);
  EXPECT_EQ(S.Distance(), 3.0f);
  EXPECT_EQ(S.Direction(), 45.0f);
  EXPECT_EQ(S.Softness(), 0.3f);
  EXPECT_EQ(S.Opacity(), 0.6f);
  S.SetShadowColor("#80112233");
  EXPECT_EQ(S.ShadowColorValue(), 0x80112233u);
  EXPECT_EQ(TextToColor(S.ShadowColor()), 0x80112233u);

  TvgGlowEffect G;
  EXPECT_EQ(G.GlowColorValue(), 0xFFFFD700u);
  EXPECT_EQ(G.Softness(), 0.4f);
  EXPECT_EQ(G.Opacity(), 0.9f);
  G.SetGlowColor("#FF0000FF");
  EXPECT_EQ(G.GlowColorValue(), 0xFF0000FFu);

  TvgBevelEffect V;
  EXPECT_EQ(V.Direction(), 45.0f);
  EXPECT_EQ(V.Size(), 10);
  TvgReflectionEffect R;
  EXPECT_EQ(R.Opacity(), 0.5f);
  EXPECT_EQ(R.Offset(), 0);
  EXPECT_EQ(R.Length(), 0.5f);
}

// ---------------------------------------------------------------------------
// Areas and offsets

TEST(Effects, MarginFollowsTheSinglePrecisionSoftness) {
  // Trunc(20 x softness) of the stored single: 0.7 is 0.69999999, so 13.
  const std::pair<float, float> Cases[] = {{0, 0},   {0.04f, 0}, {0.3f, 6}, {0.5f, 10},
                                           {0.7f, 13}, {0.9f, 17}, {1, 20},  {3, 60}};
  for (auto [Soft, T] : Cases) {
    TvgGlowEffect G;
    G.SetSoftness(Soft);
    EXPECT_EQ(G.GetOffset(), MakePoint(T, T)) << Soft;
    EXPECT_EQ(G.GetRect(MakeRect(0, 0, 100, 80)), MakeRect(-T, -T, 100 + T, 80 + T)) << Soft;
    TvgBlurEffect B;
    B.SetSoftness(Soft);
    EXPECT_EQ(B.GetOffset(), MakePoint(T, T)) << Soft;
  }
}

TEST(Effects, ShadowAreaAtDefaults) {
  TvgShadowEffect S;
  EXPECT_EQ(S.GetOffset(), MakePoint(6, 6));
  const TvgRect R = S.GetRect(MakeRect(0, 0, 100, 80));
  const float Shift = 2.1213203f;  // 3 cos 45deg
  EXPECT_NEAR(R.Left, -6 + Shift, 1e-5);
  EXPECT_NEAR(R.Top, -6 + Shift, 1e-5);
  EXPECT_NEAR(R.Right, 106 + Shift, 1e-4);
  EXPECT_NEAR(R.Bottom, 86 + Shift, 1e-4);
  // Direction 180 moves the area left only.
  S.SetDirection(180);
  S.SetDistance(10);
  const TvgRect L = S.GetRect(MakeRect(0, 0, 100, 80));
  EXPECT_NEAR(L.Left, -16, 1e-5);
  EXPECT_NEAR(L.Top, -6, 1e-5);
}

TEST(Effects, BevelAndReflectionAreas) {
  TvgBevelEffect V;
  EXPECT_EQ(V.GetOffset(), MakePoint(5, 5));
  EXPECT_EQ(V.GetRect(MakeRect(0, 0, 100, 80)), MakeRect(-5, -5, 105, 85));
  TvgReflectionEffect R;
  EXPECT_EQ(R.GetOffset(), MakePoint(2, 2));
  EXPECT_EQ(R.GetRect(MakeRect(0, 0, 100, 80)), MakeRect(-2, 78, 102, 162));
  R.SetOffset(-180);
  EXPECT_EQ(R.GetRect(MakeRect(0, 0, 100, 100)), MakeRect(-2, -82, 102, 22));
  R.SetOffset(180);
  EXPECT_EQ(R.GetRect(MakeRect(0, 0, 100, 80)), MakeRect(-2, 258, 102, 342));
}

// ---------------------------------------------------------------------------
// Shadow, glow, inner glow, blur

namespace {

// The shadow and glow written as the plain sequence of bitmap operations.
void LiteralTintBlurCut(TvgBitmap& V, TvgColor C, int Radius, int DX, int DY) {
  const auto Mask = V.CreateMask();
  V.FillColor(C);
  StackBlurBitmap(nullptr, V, Radius, true);
  V.ApplyMask(Mask.get(), DX, DY);
}

}  // namespace

TEST(Effects, ShadowCutsTheObjectOutAtItsDisplacement) {
  // Defaults: blur radius 8, the mask applied at (-2, -2): layer pixel (x, y)
  // is cleared where the object covers (x + 2, y + 2).
  auto V = Block(40, 40, 10, 10, 30, 30, Px(90, 160, 230, 255));
  TvgShadowEffect S;
  S.ProcessEffect(nullptr, *V, 1);
  EXPECT_EQ(V->ScanLine(8)[8], 0u);
  EXPECT_EQ(V->ScanLine(27)[27], 0u);
  EXPECT_NE(V->ScanLine(28)[28], 0u);  // uncovered: the blurred rim shows
  EXPECT_NE(V->ScanLine(7)[20], 0u);
  EXPECT_EQ(Byte(V->ScanLine(28)[28], 0), 0);  // black, whatever the object's colour
  EXPECT_EQ(Byte(V->ScanLine(28)[28], 2), 0);

  auto L = Block(40, 40, 10, 10, 30, 30, Px(90, 160, 230, 255));
  LiteralTintBlurCut(*L, ColorWithOpacity(SwapRedBlue(0xFF000000u), 0.6f), 8, -2, -2);
  EXPECT_TRUE(SamePixels(*V, *L));
}

TEST(Effects, FillColourOfShadowAndGlow) {
  // A shadow thrown far away keeps its whole tinted layer: a uniform layer
  // stays uniform under the blur, so the fill colour shows directly.
  struct Case {
    const char* Colour;
    float Opacity;
    std::uint8_t LayerAlpha;
    std::uint32_t Expected;
  };
  const Case Cases[] = {
      {"#FFFFD700", 0.9f, 255, Px(229, 193, 0, 229)},  // 0.9 is 0.89999998: alpha 229
      {"#FFFFD700", 0.9f, 128, Px(114, 96, 0, 114)},
      {"#FF000000", 0.6f, 255, Px(0, 0, 0, 153)},
      {"#FF000000", 0.7f, 255, Px(0, 0, 0, 178)},
      {"#FF000000", 0.8f, 255, Px(0, 0, 0, 204)},
  };
  for (const auto& C : Cases) {
    auto V = Filled(12, 9, Px(C.LayerAlpha, C.LayerAlpha, C.LayerAlpha, C.LayerAlpha));
    TvgShadowEffect S;
    S.SetShadowColor(C.Colour);
    S.SetOpacity(C.Opacity);
    S.SetDistance(1000);
    S.ProcessEffect(nullptr, *V, 1);
    for (std::int64_t i = 0; i < V->PixelCount(); ++i)
      ASSERT_EQ(V->Bits()[i], C.Expected) << C.Colour << " " << C.Opacity << " alpha " << int(C.LayerAlpha);
  }
}

namespace {
// The glow against its plain sequence: the tint Color, blurred by Radius and cut.
void ExpectGlowAsPlain(TvgGlowEffect& G, const TvgBitmap& Original, std::uint32_t Color, int Radius) {
  TvgBitmap V(1, 1), L(1, 1);
  V.Assign(Original);
  L.Assign(Original);
  G.ProcessEffect(nullptr, V, 1);
  LiteralTintBlurCut(L, Color, Radius, 0, 0);
  EXPECT_TRUE(SamePixels(V, L)) << "glow, radius " << Radius;
}

// A shadow at 200 degrees, distance 7.3, scaled by 1.5 (P = (-10.29, -3.75))
// against its plain sequence.
void ExpectShadowAsPlain(const TvgBitmap& Original, float Soft, int Radius) {
  TvgShadowEffect S;
  S.SetSoftness(Soft);
  S.SetDirection(200);
  S.SetDistance(7.3f);
  TvgBitmap V(1, 1), L(1, 1);
  V.Assign(Original);
  L.Assign(Original);
  S.ProcessEffect(nullptr, V, 1.5f);
  LiteralTintBlurCut(L, ColorWithOpacity(SwapRedBlue(0xFF000000u), 0.6f), Radius, 10, 4);
  EXPECT_TRUE(SamePixels(V, L)) << "shadow " << Soft;
}
}  // namespace

TEST(Effects, EffectsEqualTheirPlainSequences) {
  // Softness to blur radius: Trunc(10 x s + 5) of the single-precision value.
  const std::pair<float, int> Radii[] = {{0, 5}, {0.3f, 8}, {0.4f, 9}, {0.5f, 10}, {0.7f, 11},
                                         {0.9f, 13}, {1, 15}, {3, 35}};
  std::mt19937 Rng(11);
  for (auto [Soft, Radius] : Radii) {
    const auto Original = RandomLayer(61, 47, Rng);

    TvgGlowEffect G;
    G.SetSoftness(Soft);
    G.SetOpacity(0.75f);
    G.SetGlowColor("#C040A0E0");
    ExpectGlowAsPlain(G, *Original, ColorWithOpacity(SwapRedBlue(0xC040A0E0u), 0.75f), Radius);

    TvgBitmap V(1, 1), L(1, 1);
    TvgInnerGlowEffect I;
    I.SetSoftness(Soft);
    V.Assign(*Original);
    L.Assign(*Original);
    I.ProcessEffect(nullptr, V, 1);
    L.InvertAlpha();
    LiteralTintBlurCut(L, ColorWithOpacity(SwapRedBlue(0xFFFFD700u), 0.9f), Radius, 0, 0);
    EXPECT_TRUE(SamePixels(V, L)) << "inner glow " << Soft;

    ExpectShadowAsPlain(*Original, std::min(Soft, 3.0f), Radius);
  }
}

TEST(Effects, ShadowCutMatchesApplyMaskForEveryAlphaAndMaskValue) {
  // Column x has alpha x, so the cut, displaced by the shadow, meets every
  // pair of pixel alpha and mask value; the colours vary by row.
  TvgBitmap Original(256, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x)
      Original.ScanLine(y)[x] = PremultiplyAlpha(Px(static_cast<std::uint8_t>(4 * y), static_cast<std::uint8_t>(255 - 3 * y),
                                                    static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(x)));
  for (auto [Direction, Distance] : {std::pair{0.0f, 0.0f}, {0.0f, 37.0f}, {180.0f, 101.0f}, {90.0f, 5.0f}}) {
    TvgShadowEffect S;
    S.SetSoftness(0);  // radius 5: the blur spreads every alpha over its neighbours
    S.SetOpacity(1);
    S.SetShadowColor("#FFFFFFFF");
    S.SetDirection(Direction);
    S.SetDistance(Distance);
    TvgBitmap V(1, 1), L(1, 1);
    V.Assign(Original);
    L.Assign(Original);
    S.ProcessEffect(nullptr, V, 1);
    const int DX = -static_cast<int>(std::nearbyint(std::cos(Direction * 0.017453292f) * Distance));
    const int DY = -static_cast<int>(std::nearbyint(std::sin(Direction * 0.017453292f) * Distance));
    LiteralTintBlurCut(L, 0xFFFFFFFFu, 5, DX, DY);
    EXPECT_TRUE(SamePixels(V, L)) << Direction << " " << Distance;
  }
}

TEST(Effects, LargeLayerSplitOverThreadsEqualsThePlainSequence) {
  // Large enough for the blur and the fused passes to run on several
  // threads (given more than one core), with a displacement that crosses the
  // workers' borders.
  std::mt19937 Rng(31);
  const auto Original = RandomLayer(1100, 700, Rng);
  TvgShadowEffect S;
  S.SetDistance(40);
  S.SetDirection(100);  // P = (-6.95, 39.39): the mask moves 7 left, 39 down
  S.SetSoftness(1);
  TvgBitmap V(1, 1), L(1, 1);
  V.Assign(*Original);
  L.Assign(*Original);
  S.ProcessEffect(nullptr, V, 1);
  LiteralTintBlurCut(L, ColorWithOpacity(SwapRedBlue(0xFF000000u), 0.6f), 15, 7, -39);
  EXPECT_TRUE(SamePixels(V, L));
}

TEST(Effects, InnerGlowOfAFullOpaqueLayerEndsTransparent) {
  auto V = Filled(20, 15, Px(10, 20, 30, 255));
  TvgInnerGlowEffect I;
  I.ProcessEffect(nullptr, *V, 1);
  for (std::int64_t i = 0; i < V->PixelCount(); ++i) ASSERT_EQ(V->Bits()[i], 0u);
}

TEST(Effects, ShadowOfAnOpaqueRectangleAtDistanceZeroKeepsOnlyTheRim) {
  auto V = Block(30, 30, 8, 8, 22, 22, Px(255, 255, 255, 255));
  TvgShadowEffect S;
  S.SetDistance(0);
  S.ProcessEffect(nullptr, *V, 1);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool Inside = x >= 8 && x < 22 && y >= 8 && y < 22;
      if (Inside) {
        ASSERT_EQ(V->ScanLine(y)[x], 0u) << x << "," << y;
      }
    }
  EXPECT_GT(Alpha(V->ScanLine(7)[15]), 0);
  EXPECT_GT(Alpha(V->ScanLine(15)[22]), 0);
}

TEST(Effects, BlurEffect) {
  std::mt19937 Rng(5);
  const auto Original = RandomLayer(33, 29, Rng);
  TvgBitmap V(1, 1);
  V.Assign(*Original);
  TvgBlurEffect B;
  B.SetSoftness(0);
  B.ProcessEffect(nullptr, V, 1);
  EXPECT_TRUE(SamePixels(V, *Original));

  // Trunc(15 x s): 0.3 gives 4, 0.7 gives 10.
  for (auto [Soft, Radius] : {std::pair{0.3f, 4}, {0.7f, 10}}) {
    TvgBitmap L(1, 1);
    V.Assign(*Original);
    L.Assign(*Original);
    B.SetSoftness(Soft);
    B.ProcessEffect(nullptr, V, 1);
    StackBlurBitmap(nullptr, L, Radius, true);
    EXPECT_TRUE(SamePixels(V, L)) << Soft;
  }
}

// ---------------------------------------------------------------------------
// Bevel

TEST(Effects, BevelLeavesFlatOrEmptyPicturesAlone) {
  std::mt19937 Rng(8);
  const auto Original = RandomLayer(20, 20, Rng);
  TvgBitmap V(1, 1);
  V.Assign(*Original);
  TvgBevelEffect Zero;
  Zero.SetSize(0);
  Zero.ProcessEffect(nullptr, V, 1);
  EXPECT_TRUE(SamePixels(V, *Original));

  // Uniform and opaque: every normal is (0, 1, 0), cosine 0, no change.
  auto U = Filled(16, 12, Px(120, 60, 30, 255));
  TvgBevelEffect B;
  B.ProcessEffect(nullptr, *U, 1);
  for (std::int64_t i = 0; i < U->PixelCount(); ++i) ASSERT_EQ(U->Bits()[i], Px(120, 60, 30, 255));
}

TEST(Effects, BevelLightsTheEdgesFacingTheLight) {
  const std::uint32_t Grey = Px(128, 128, 128, 255);
  auto V = Block(40, 40, 10, 10, 30, 30, Grey);
  TvgBevelEffect B;
  B.SetSize(5);
  B.ProcessEffect(nullptr, *V, 1);
  auto Lighter = [](std::uint32_t P) { return Byte(P, 0) > 128 && Byte(P, 1) > 128 && Byte(P, 2) > 128; };
  auto Darker = [](std::uint32_t P) { return Byte(P, 0) < 128 && Byte(P, 1) < 128 && Byte(P, 2) < 128; };
  EXPECT_TRUE(Lighter(V->ScanLine(20)[10])) << "left edge";
  EXPECT_TRUE(Lighter(V->ScanLine(10)[20])) << "top edge";
  EXPECT_TRUE(Darker(V->ScanLine(20)[29])) << "right edge";
  EXPECT_TRUE(Darker(V->ScanLine(29)[20])) << "bottom edge";
  EXPECT_EQ(V->ScanLine(20)[20], Grey) << "middle";
  EXPECT_EQ(V->ScanLine(0)[0], 0u) << "transparent ground";
  for (int y = 0; y < 40; ++y) EXPECT_EQ(Alpha(V->ScanLine(y)[20]), (y >= 10 && y < 30) ? 255 : 0);

  // A negative size does not blur and turns the light round: the right edge,
  // whose neighbours outside are transparent, is lightened to white.
  auto N = Block(40, 40, 10, 10, 30, 30, Grey);
  B.SetSize(-5);
  B.ProcessEffect(nullptr, *N, 1);
  EXPECT_EQ(N->ScanLine(20)[29], Px(255, 255, 255, 255));
  EXPECT_EQ(N->ScanLine(20)[15], Grey);  // flat where the alpha is not blurred
}

TEST(Effects, BevelOfATranslucentPixelSquaresItsAlpha) {
  // Interior of a uniform translucent layer: flat relief, and step 5 scales the
  // alpha by itself: (a * a) div 255, colours premultiplied once more.
  auto V = Filled(8, 8, Px(100, 50, 20, 200));
  TvgBevelEffect B;
  B.ProcessEffect(nullptr, *V, 1);
  const std::uint32_t Inner = V->ScanLine(3)[3];
  EXPECT_EQ(Alpha(Inner), 200 * 200 / 255);
  EXPECT_EQ(V->ScanLine(7)[3], Px(100, 50, 20, 200));  // last row never changes
  EXPECT_EQ(V->ScanLine(3)[7], Px(100, 50, 20, 200));  // nor the last column
}

namespace {
// The bevel against its shading written out (PlainBevel, below).
void ExpectBevelAsPlain(const TvgBitmap& Original, int Size, float Direction);
}  // namespace

TEST(Effects, BevelEqualsThePlainShadingLoop) {
  // The shading written out as stated, from the bottom-right corner up, on a
  // layer large enough for the effect to split its rows over threads.
  std::mt19937 Rng(23);
  const auto Original = RandomLayer(900, 620, Rng);
  for (auto [Size, Direction] : {std::pair{3, 130.0f}, {-4, 45.0f}}) {
    ExpectBevelAsPlain(*Original, Size, Direction);
  }
}

namespace {

// The shading as stated, pixel by pixel from the bottom-right corner up.
void PlainBevel(TvgBitmap& L, int Size, float Direction) {
  if (Size == 0) return;
  const int W = L.Width(), H = L.Height();
  TvgBitmap Copy(W, H);
  Copy.Assign(L);
  StackBlurBitmap(nullptr, Copy, Size, true);
  const float d = static_cast<float>(static_cast<long double>(Direction) * (3.141592653589793238462643383279502884L / 180));
  float s, c;
  SinCos(d, s, c);
  const TvgVector3D Light{c, 0, s};
  auto Frac = [&](int x, int y) {
    return static_cast<float>(static_cast<long double>(Copy.ScanLine(y)[x] >> 24) / 255.0L);
  };
  for (int y = H - 2; y >= 0; --y)
    for (int x = W - 2; x >= 0; --x) {
      const std::uint32_t P = L.ScanLine(y)[x];
      const std::uint32_t a = P >> 24;
      if (a == 0) continue;
      const float A = Frac(x, y + 1), C = Frac(x + 1, y), D = Frac(x + 1, y + 1);
      const TvgVector3D N{static_cast<float>(static_cast<long double>(D) - C), 1,
                          static_cast<float>(static_cast<long double>(D) - A)};
      const float Shade = static_cast<float>(static_cast<long double>(Vector3DAngleCosine(Light, N)) * Size);
      L.ScanLine(y)[x] = PremultiplyAlpha(ColorWithOpacity(
          ChangeHSL(P, 0, 0, static_cast<float>(static_cast<long double>(Shade) * 0.4L)),
          static_cast<float>(static_cast<long double>(a) / 255.0L)));
    }
}

void ExpectBevelAsPlain(const TvgBitmap& Original, int Size, float Direction) {
  TvgBitmap V(1, 1), L(1, 1);
  V.Assign(Original);
  L.Assign(Original);
  TvgBevelEffect B;
  B.SetSize(Size);
  B.SetDirection(Direction);
  B.ProcessEffect(nullptr, V, 1);
  PlainBevel(L, Size, Direction);
  EXPECT_TRUE(SamePixels(V, L)) << "bevel " << Size << ", direction " << Direction;
}

// A photo-like layer: an opaque picture of smooth colours with a hole and
// noisy patches, a uniform translucent band, a soft-edged translucent disc
// and scattered translucent specks on transparent ground; so the relief has
// wide flat parts (opaque and translucent) and slopes of every steepness.
std::unique_ptr<TvgBitmap> PhotoLikeLayer(int w, int h, std::mt19937& Rng) {
  auto B = std::make_unique<TvgBitmap>(w, h);
  std::uniform_int_distribution<int> Byte(0, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t P = 0;
      const bool Picture = x >= w / 10 && x < w * 6 / 10 && y >= h / 10 && y < h * 9 / 10;
      const bool Hole = x >= w / 4 && x < w / 3 && y >= h / 3 && y < h / 2;
      const double DX = x - w * 0.8, DY = y - h * 0.3, R = std::sqrt(DX * DX + DY * DY);
      if (Picture && !Hole) {
        const bool Noisy = (x / 16 + y / 16) % 7 == 0;
        P = MakeColor(Noisy ? Byte(Rng) : (x * 255 / w), Noisy ? Byte(Rng) : (y * 255 / h), (x + y) & 0xFF, 255);
      } else if (x >= w * 7 / 10 && y >= h * 6 / 10) {
        P = MakeColor(30, 140, 250, 170);
      } else if (R < h * 0.2) {
        P = MakeColor(250, 200, 10, static_cast<int>(std::clamp(255 * (1 - R / (h * 0.2)) * 1.5, 0.0, 255.0)));
      } else if (Byte(Rng) < 8) {
        P = MakeColor(Byte(Rng), Byte(Rng), Byte(Rng), Byte(Rng));
      }
      B->ScanLine(y)[x] = PremultiplyAlpha(P);
    }
  return B;
}

}  // namespace

// A flat relief (the three alphas equal) gives the normal (0, 1, 0), whose
// lightness change is zero for every direction and size; with it every
// opaque colour comes back with the same bytes, which is what lets the effect
// skip such pixels.
TEST(Effects, BevelFlatReliefKeepsEveryOpaqueColour) {
  std::vector<float> Zeros;  // the zeros that occur (a negative size gives -0)
  for (int Direction = -360; Direction <= 720; Direction += 5)
    for (int Size : {-50, -7, -1, 1, 2, 10, 33, 100}) {
      const float d = static_cast<float>(static_cast<long double>(Direction) * (3.141592653589793238462643383279502884L / 180));
      float s, c;
      SinCos(d, s, c);
      const float Shade =
          static_cast<float>(static_cast<long double>(Vector3DAngleCosine({c, 0, s}, {0, 1, 0})) * Size);
      const float Lighten = static_cast<float>(static_cast<long double>(Shade) * 0.4L);
      ASSERT_EQ(Lighten, 0.0f) << Direction << " " << Size;
      if (std::find_if(Zeros.begin(), Zeros.end(), [&](float Z) { return std::signbit(Z) == std::signbit(Lighten); }) ==
          Zeros.end())
        Zeros.push_back(Lighten);
    }
  int Failures = 0;
  for (float Z : Zeros)
    for (std::uint32_t rgb = 0; rgb < (1u << 24); ++rgb) {
      const std::uint32_t P = 0xFF000000u | rgb;
      if (PremultiplyAlpha(ColorWithOpacity(ChangeHSL(P, 0, 0, Z), static_cast<float>(255 / 255.0L))) != P && ++Failures <= 5)
        ADD_FAILURE() << "colour " << std::hex << P << " lighten " << Z;
    }
  EXPECT_EQ(Failures, 0);
}

// The effect against the plain loop on layers with wide flat parts, soft and
// hard slopes and translucency, over sizes and directions.
TEST(Effects, BevelEqualsThePlainShadingLoopOnPhotoLikeLayers) {
  std::mt19937 Rng(77);
  const auto Original = PhotoLikeLayer(700, 460, Rng);
  const std::pair<int, float> Cases[] = {{10, 45.0f}, {1, 0.0f}, {4, 200.5f}, {-3, 271.0f}, {25, -30.0f}, {-12, 90.0f}};
  for (auto [Size, Direction] : Cases) {
    ExpectBevelAsPlain(*Original, Size, Direction);
  }
}

// Large opaque areas, whose inside the shadow, the glow and the bevel leave
// out (spread over several threads on a machine with the cores for it): the
// pixels around them, inside the hole and at the picture's edges must be
// those of the plain sequences.
TEST(Effects, LargeOpaqueAreasEqualThePlainSequences) {
  std::mt19937 Rng(91);
  const auto Original = PhotoLikeLayer(1210, 810, Rng);
  for (auto [Soft, Radius] : {std::pair{0.4f, 9}, {1.0f, 15}, {3.0f, 35}}) {
    TvgGlowEffect G;
    G.SetSoftness(Soft);
    ExpectGlowAsPlain(G, *Original, ColorWithOpacity(SwapRedBlue(0xFFFFD700u), 0.9f), Radius);
    ExpectShadowAsPlain(*Original, Soft, Radius);
  }
  for (auto [Size, Direction] : {std::pair{5, 45.0f}, {20, 160.0f}, {-3, 300.0f}, {1, 90.0f}})
    ExpectBevelAsPlain(*Original, Size, Direction);
}

TEST(Effects, VectorAngleCosine) {
  EXPECT_EQ(Vector3DAngleCosine({0, 0, 0}, {1, 2, 3}), 1.0f);
  EXPECT_EQ(Vector3DAngleCosine({1, 0, 0}, {0, 1, 0}), 0.0f);
  EXPECT_FLOAT_EQ(Vector3DAngleCosine({2, 0, 0}, {3, 0, 0}), 1.0f);
  EXPECT_FLOAT_EQ(Vector3DAngleCosine({1, 0, 1}, {0, 1, -1}), -0.5f);
}

// ---------------------------------------------------------------------------
// Reflection

TEST(Effects, ReflectionFadesTheFlippedLayer) {
  // Height 84 (a picture of 80 grown by 2): L = Round(83 x 0.5) = 42.
  const int W = 6, H = 84;
  TvgBitmap V(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) V.ScanLine(y)[x] = Px(255, static_cast<std::uint8_t>(y), 0, 255);
  TvgReflectionEffect R;
  R.ProcessEffect(nullptr, V, 1);
  // Row 0 holds the old last row at alpha Trunc(42/42 x 0.5 x 255) = 127.
  EXPECT_EQ(V.ScanLine(0)[0], Px(127, 83 * 127 / 255, 0, 127));
  EXPECT_EQ(Alpha(V.ScanLine(41)[3]), 3);  // Trunc(1/42 x 0.5 x 255)
  EXPECT_EQ(Byte(V.ScanLine(41)[3], 1), (83 - 41) * 3 / 255);
  for (int y = 42; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(V.ScanLine(y)[x], 0u) << y;
  for (int y = 1; y < 42; ++y) EXPECT_LE(Alpha(V.ScanLine(y)[0]), Alpha(V.ScanLine(y - 1)[0]));

  TvgBitmap One(5, 1);
  std::fill_n(One.Bits(), 5, Px(1, 2, 3, 255));
  R.ProcessEffect(nullptr, One, 1);  // L = 0: the single row is cleared
  for (int x = 0; x < 5; ++x) EXPECT_EQ(One.Bits()[x], 0u);
}

// The reflection against its steps written out (flip, then every row faded
// pixel by pixel), on opaque and translucent layers with clear pixels (one of
// them not a valid premultiplied pixel, which stays as it is), odd and even
// heights, widths that are no multiple of four and the lengths that clear
// less or more than half the rows; the largest runs on several threads.
TEST(Effects, ReflectionEqualsThePlainSequence) {
  std::mt19937 Rng(57);
  const std::pair<int, int> Sizes[] = {{7, 1}, {5, 2}, {13, 9}, {1203, 801}, {1001, 1200}};
  for (auto [w, h] : Sizes)
    for (bool Opaque : {true, false})
      for (auto [Length, Opacity] : {std::pair{0.5f, 0.8f}, {0.1f, 1.0f}, {1.0f, 0.3f}, {0.83f, 0.6f}}) {
        auto Original = Opaque ? PhotoLikeLayer(w, h, Rng) : RandomLayer(w, h, Rng);
        if (Opaque)
          for (std::int64_t i = 0; i < Original->PixelCount(); ++i) Original->Bits()[i] |= 0xFF000000u;
        Original->Bits()[Original->PixelCount() / 2] = 0x00123456u;
        TvgBitmap V(1, 1), L(1, 1);
        V.Assign(*Original);
        L.Assign(*Original);
        TvgReflectionEffect R;
        R.SetLength(Length);
        R.SetOpacity(Opacity);
        R.ProcessEffect(nullptr, V, 1);

        const long double Lr = std::nearbyint(static_cast<long double>(h - 1) * R.Length());
        L.FlipVertical();
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            std::uint32_t& P = L.ScanLine(y)[x];
            if (y >= Lr) {
              P = 0;
              continue;
            }
            const std::uint32_t a = P >> 24;
            if (a == 0) continue;
            const long double NA = std::trunc((Lr - y) / Lr * static_cast<long double>(Opacity) * a);
            P = PremultiplyAlpha((P & 0x00FFFFFFu) | (static_cast<std::uint32_t>(NA) << 24));
          }
        EXPECT_TRUE(SamePixels(V, L)) << w << "x" << h << (Opaque ? " opaque" : " translucent") << ", length "
                                      << Length << ", opacity " << Opacity;
      }
}

TEST(Effects, ReflectionAlphaStaysWithinAByte) {
  // Opacity outside 0..1 saturates instead of wrapping the alpha byte.
  for (auto [Opacity, Expected] : {std::pair{-0.5f, 0}, {2.0f, 255}}) {
    auto V = Filled(3, 11, Px(200, 200, 200, 200));
    TvgReflectionEffect R;
    R.SetOpacity(Opacity);
    R.ProcessEffect(nullptr, *V, 1);
    EXPECT_EQ(Alpha(V->ScanLine(0)[0]), Expected) << Opacity;
    EXPECT_LE(Byte(V->ScanLine(0)[0], 0), Alpha(V->ScanLine(0)[0])) << Opacity;
  }
}

// ---------------------------------------------------------------------------
// Stopping

// A render stopped before an effect runs gets its layer back untouched: the
// blur, the shading and the flip all give up at their first question.
TEST(Effects, AStoppedRenderLeavesTheLayerAlone) {
  std::mt19937 Rng(21);
  const auto Original = RandomLayer(70, 90, Rng);
  TvgShadowEffect Shadow;
  TvgGlowEffect Glow;
  TvgBlurEffect Blur;
  Blur.SetSoftness(0.5f);
  TvgBevelEffect Bevel;
  TvgReflectionEffect Reflection;
  for (TvgEffect* E : std::initializer_list<TvgEffect*>{&Shadow, &Glow, &Blur, &Bevel, &Reflection}) {
    SCOPED_TRACE(typeid(*E).name());
    TvgBitmap Free(1, 1), Stopped(1, 1);
    Free.Assign(*Original);
    Stopped.Assign(*Original);
    E->ProcessEffect(nullptr, Free, 1);
    EXPECT_FALSE(SamePixels(Free, *Original)) << "the effect changes the layer when not stopped";
    std::atomic<long> Asked{0};
    {
      const TLoadStopScope Stop([&] {
        ++Asked;
        return true;
      });
      E->ProcessEffect(nullptr, Stopped, 1);
    }
    EXPECT_GE(Asked, 1);
    EXPECT_TRUE(SamePixels(Stopped, *Original));
  }
}
