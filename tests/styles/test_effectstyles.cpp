// The Shadow, Glow, Reflection and Bevel styles: the size the picture grows
// to, where the photo lands, the ranges of their tracks, their style-file
// records and the truncation of the values the effects take as integers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabWidget>
#include <QTimer>
#include <cmath>
#include <memory>
#include <vector>

#include "brushdsgn.h"
#include "colorswatch.h"
#include "effectstyles.h"
#include "vg_bitmap.h"
#include "vg_brush.h"
#include "vg_checkbox.h"
#include "vg_effects.h"
#include "vg_trackbar.h"
#include "vg_typedstream.h"

namespace {

// Every helper below fills with this one value, so any pixel an effect touched can be told apart
// by comparing against it exactly.
constexpr std::uint32_t KPhoto = 0xFF804020u;  // opaque, red 0x20, green 0x40, blue 0x80 in memory order

std::unique_ptr<TvgBitmap> Photo(int W, int H) {
  auto B = std::make_unique<TvgBitmap>(W, H);
  std::fill_n(B->Bits(), B->PixelCount(), KPhoto);
  return B;
}

// Reads row Y, then column X; callers keep both inside the bitmap.
std::uint32_t At(const TvgBitmap& B, int X, int Y) { return B.ScanLine(Y)[X]; }
// The top byte is alpha, so the opaque photo gives 255 and a cleared margin gives 0.
std::uint8_t Alpha(std::uint32_t P) { return static_cast<std::uint8_t>(P >> 24); }

// Every pixel of the W x H block at (X, Y) is the untouched photo.
bool PhotoAt(const TvgBitmap& B, int X, int Y, int W, int H) {
  // Stops at the first differing pixel; a block of zero width or height counts as untouched.
  for (int y = Y; y < Y + H; ++y)
    for (int x = X; x < X + W; ++x)
      if (At(B, x, y) != KPhoto) return false;
  return true;
}

// Applies the item's snapshot to a fresh W x H photo, with no photo item.
std::unique_ptr<TvgBitmap> Applied(const TvgActionItem& Item, int W, int H) {
  // A fresh photo for each call, so one application never sees pixels left by another.
  auto B = Photo(W, H);
  TvgRect R = MakeRect(0, 0, static_cast<float>(W), static_cast<float>(H));
  const TvgRect Before = R;
  // Apply may resize B itself (the tests read the grown Width and Height from it), while R must
  // come back as it went in.
  Item.TakeSnapshot()->Apply(nullptr, *B, R);
  EXPECT_EQ(R, Before) << "the image rectangle comes back unchanged";
  return B;
}

TvgTrackBar* Track(QWidget& Item, const char* Name) {
  // Looks the track up by its object name; after recording a failure it still returns null, so
  // loops assert before dereferencing it.
  auto* T = Item.findChild<TvgTrackBar*>(Name);
  EXPECT_NE(T, nullptr) << Name;
  return T;
}

// A style record: eye, then the floats given (the brush is not part of it).
std::vector<std::uint8_t> FloatRecord(std::initializer_list<long double> Values) {
  TMemoryStream S;
  TWriter W(S);
  // The eye is written unchecked, so a loaded item stays inactive.
  W.WriteBoolean(false);
  for (long double V : Values) W.WriteFloat(V);
  return S.Data();
}

void Load(TvgActionItem& Item, const std::vector<std::uint8_t>& Bytes) {
  TMemoryStream S(Bytes);
  TReader R(S);
  // Reader errors are not caught here; they reach the test, as EXPECT_THROW relies on below.
  Item.LoadFromReader(R);
}

}  // namespace

// With the default softness of 0.4 the margin is Trunc(20 x 0.4) = 8 on each side, so 100 x 80
// becomes 116 x 96 with the photo starting at (8, 8).
TEST(EffectStyles, DefaultGlowGrowsByTheSoftnessMargin) {
  TvgGlowItem Glow;
  auto B = Applied(Glow, 100, 80);
  EXPECT_EQ(B->Width(), 116);
  EXPECT_EQ(B->Height(), 96);
  EXPECT_TRUE(PhotoAt(*B, 8, 8, 100, 80));
  // Column 7 is the last margin column left of the photo, halfway down its height.
  EXPECT_GT(Alpha(At(*B, 7, 40)), 0) << "the glow surrounds the photo";
  EXPECT_NE(At(*B, 7, 40), KPhoto);
}

// The default size of 5 gives a margin of 5 on each side: 100 x 80 becomes 110 x 90, the photo
// spans (5, 5) to (104, 84) and (55, 45) is its centre.
TEST(EffectStyles, BevelReplacesThePhotoInsideItsMargin) {
  TvgBevelItem Bevel;
  auto B = Applied(Bevel, 100, 80);
  EXPECT_EQ(B->Width(), 110);
  EXPECT_EQ(B->Height(), 90);
  // The margin stays clear; the flat middle of the shaded photo is unchanged,
  // its lit top-left edge is not.
  EXPECT_EQ(At(*B, 4, 4), 0u);
  EXPECT_EQ(At(*B, 55, 45), KPhoto);
  EXPECT_NE(At(*B, 5, 5), KPhoto);
}

TEST(EffectStyles, ReflectionPlacesPhotoAndMirror) {
  struct Case {
    float Offset;
    int W, H;
    int ExpectW, ExpectH;
    int PhotoX, PhotoY;
  };
  // Height is H + 82 + offset for offsets of 0 and 180 (80 + 82 + 180 = 342); at -180 the 100-row
  // photo sits below 82 other rows, giving 182. Width always grows by 2 on each side.
  const Case Cases[] = {
      {0, 100, 80, 104, 162, 2, 0},
      {-180, 100, 100, 104, 182, 2, 82},
      {180, 100, 80, 104, 342, 2, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Offset);
    TvgReflectionItem Reflection;
    Track(Reflection, "offsetValue")->SetValue(C.Offset);
    auto B = Applied(Reflection, C.W, C.H);
    EXPECT_EQ(B->Width(), C.ExpectW);
    EXPECT_EQ(B->Height(), C.ExpectH);
    EXPECT_TRUE(PhotoAt(*B, C.PhotoX, C.PhotoY, C.W, C.H));
    // Column 1 lies in the 2-pixel left margin, on the photo's first row.
    EXPECT_EQ(At(*B, 1, C.PhotoY), 0u) << "nothing beside the photo";
  }
  // Offset 0: the mirror starts under the photo's last two rows and fades out.
  TvgReflectionItem Reflection;
  auto B = Applied(Reflection, 100, 80);
  // Row 81 is just below the photo's rows 0 to 79; row 161, the last of 162, has faded fully.
  EXPECT_GT(Alpha(At(*B, 50, 81)), 0);
  EXPECT_EQ(Alpha(At(*B, 50, 161)), 0);
  // Offset 180: transparent rows between the photo and its reflection.
  Track(Reflection, "offsetValue")->SetValue(180);
  B = Applied(Reflection, 100, 80);
  // With offset 180 the photo ends at row 79, so row 200 falls in the empty gap and row 261 in the
  // mirror.
  EXPECT_EQ(At(*B, 50, 200), 0u);
  EXPECT_GT(Alpha(At(*B, 50, 261)), 0);
}

TEST(EffectStyles, DefaultShadowMovesThePhotoByTheRoundedOverhang) {
  TvgShadowItem Shadow;
  auto B = Applied(Shadow, 100, 80);
  // The area reaches about 2.46 pixels left of and above the photo.
  EXPECT_TRUE(PhotoAt(*B, 2, 2, 100, 80));
  EXPECT_EQ(B->Width(), 112);
  EXPECT_EQ(B->Height(), 92);
  // (104, 84) lies past the photo's bottom-right corner at (101, 81).
  EXPECT_GT(Alpha(At(*B, 104, 84)), 0) << "the shadow falls down and right";
}

TEST(EffectStyles, AnAreaThatTruncatesToThePictureKeepsItsSize) {
  TvgGlowItem Glow;
  Track(Glow, "softValue")->SetValue(0.04f);  // Trunc(20 x 0.04) = 0
  auto B = Applied(Glow, 100, 80);
  EXPECT_EQ(B->Width(), 100);
  EXPECT_EQ(B->Height(), 80);
  EXPECT_TRUE(PhotoAt(*B, 0, 0, 100, 80));

  // With no softness and a distance of 0.3, the shadow area truncates to the picture's own bounds,
  // so nothing grows.
  TvgShadowItem Shadow;
  Shadow.SetsoftValue(0);
  Shadow.SetdistValue(0.3f);
  B = Applied(Shadow, 100, 80);
  EXPECT_EQ(B->Width(), 100);
  EXPECT_EQ(B->Height(), 80);
  EXPECT_TRUE(PhotoAt(*B, 0, 0, 100, 80));
}

TEST(EffectStyles, TracksRunOverTheirWholeRange) {
  TvgShadowItem Shadow;
  TvgGlowItem Glow;
  TvgReflectionItem Reflection;
  TvgBevelItem Bevel;
  struct Case {
    QWidget* Item;
    const char* Name;
    float Min, Max, Thumb, Default;
  };
  const Case Cases[] = {
      {&Shadow, "dirValue", 0, 360, 80, 45},      {&Shadow, "distValue", 0, 20, 5, 5},
      {&Shadow, "opacValue", 0, 1, 0.1f, 0.7f},   {&Shadow, "softValue", 0, 1, 0.1f, 0.3f},
      {&Glow, "opacValue", 0, 1, 0.1f, 0.8f},     {&Glow, "softValue", 0, 1, 0.1f, 0.4f},
      {&Reflection, "offsetValue", -180, 180, 0, 0}, {&Reflection, "opacValue", 0, 1, 0.1f, 0.8f},
      {&Bevel, "dirValue", 0, 360, 80, 45},       {&Bevel, "sizeValue", 1, 20, 5, 5},
  };
  // Checks each track's default, thumb size, tracking and frequency, then shows that values 1000
  // beyond either end clamp to Max and Min.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TvgTrackBar* T = Track(*C.Item, C.Name);
    ASSERT_NE(T, nullptr);
    EXPECT_EQ(T->Value(), C.Default);
    EXPECT_EQ(T->ViewportSize(), C.Thumb);
    EXPECT_FALSE(T->Tracking());
    EXPECT_EQ(T->Frequency(), 0);
    T->SetValue(C.Max + 1000);
    EXPECT_EQ(T->Value(), C.Max);
    T->SetValue(C.Min - 1000);
    EXPECT_EQ(T->Value(), C.Min);
  }
}

TEST(EffectStyles, PanelsStartOffWithTheirTitlesAndHeights) {
  TvgShadowItem Shadow;
  TvgGlowItem Glow;
  TvgReflectionItem Reflection;
  TvgBevelItem Bevel;
  const std::pair<TvgActionItem*, std::pair<const char*, int>> Cases[] = {
      {&Shadow, {"Shadow Effect", 150}},
      {&Glow, {"Glow Effect", 110}},
      {&Reflection, {"Reflection Effect", 90}},
      {&Bevel, {"Bevel Effect", 75}},
  };
  for (const auto& [Item, Want] : Cases) {
    SCOPED_TRACE(Want.first);
    EXPECT_EQ(Item->Title(), Want.first);
    EXPECT_EQ(Item->height(), Want.second);
    ASSERT_NE(Item->EyeCheckBox(), nullptr);
    EXPECT_FALSE(Item->EyeCheckBox()->IsChecked());
    // Active follows the eye box, which every panel starts with unchecked.
    EXPECT_FALSE(Item->Active);
  }
  // The shadow starts black and the glow gold, both opaque.
  EXPECT_EQ(Shadow.colorValue().GetSolidColor(), 0xFF000000u);
  EXPECT_EQ(Glow.ColorSwatch->Fill().GetSolidColor(), 0xFFFFD700u);
}

TEST(EffectStyles, StoredValuesAreBroughtIntoRange) {
  // Reflection: opacity then offset; Bevel: direction then size.
  TvgReflectionItem Reflection;
  // 500 clamps to the offset's maximum of 180; opacity 1 is already at its maximum.
  Load(Reflection, FloatRecord({1, 500}));
  EXPECT_EQ(Track(Reflection, "opacValue")->Value(), 1);
  EXPECT_EQ(Track(Reflection, "offsetValue")->Value(), 180);

  TvgBevelItem Bevel;
  // 400 clamps to 360, and a size of 0 rises to the size track's minimum of 1.
  Load(Bevel, FloatRecord({400, 0}));
  EXPECT_EQ(Track(Bevel, "dirValue")->Value(), 360);
  EXPECT_EQ(Track(Bevel, "sizeValue")->Value(), 1);

  // A NaN is no value a track can hold: the record is refused.
  TvgBevelItem Other;
  EXPECT_THROW(Load(Other, FloatRecord({std::nanl(""), 5})), EReadError);
  // The refused record leaves even its first value, the direction, at the default of 45.
  EXPECT_EQ(Track(Other, "dirValue")->Value(), 45);
}

TEST(EffectStyles, RecordsKeepTheirOrderAndRoundTrip) {
  TvgShadowItem Shadow;
  Shadow.EyeCheckBox()->SetIsChecked(true);
  Shadow.SetdirValue(100);
  Shadow.SetdistValue(7.5f);
  Shadow.SetsoftValue(0.55f);
  Shadow.SetopacValue(0.25f);
  Shadow.colorValue().SetSolidColor(0xFF123456u);
  TMemoryStream S;
  TWriter W(S);
  Shadow.SaveToWriter(W);

  // Eye, brush, then direction, distance, softness, opacity.
  S.SetPosition(0);
  TReader R(S);
  EXPECT_TRUE(R.ReadBoolean());
  // The brush record between the eye and the floats is skipped unread.
  R.SkipValue();
  EXPECT_EQ(R.ReadFloat(), 100.0L);
  EXPECT_EQ(R.ReadFloat(), 7.5L);
  // The item keeps floats, so what is written back is the float value widened, not 0.55 exactly.
  EXPECT_EQ(R.ReadFloat(), static_cast<long double>(0.55f));
  EXPECT_EQ(R.ReadFloat(), static_cast<long double>(0.25f));
  // Opacity is the last value; nothing follows it.
  EXPECT_EQ(S.Position(), S.Size());

  TvgShadowItem Copy;
  S.SetPosition(0);
  TReader R2(S);
  Copy.LoadFromReader(R2);
  EXPECT_TRUE(Copy.Active);
  EXPECT_EQ(Copy.dirValue(), 100);
  EXPECT_EQ(Copy.distValue(), 7.5f);
  EXPECT_EQ(Copy.softValue(), 0.55f);
  EXPECT_EQ(Copy.opacValue(), 0.25f);
  EXPECT_EQ(Copy.colorValue().GetSolidColor(), 0xFF123456u);

  TvgGlowItem Glow;
  Glow.ColorSwatch->Fill().SetSolidColor(0xFF00FF00u);
  Track(Glow, "opacValue")->SetValue(0.5f);
  Track(Glow, "softValue")->SetValue(0.9f);
  TvgReflectionItem Reflection;
  Track(Reflection, "offsetValue")->SetValue(-33.25f);
  Track(Reflection, "opacValue")->SetValue(0.125f);
  TvgBevelItem Bevel;
  Track(Bevel, "dirValue")->SetValue(270);
  Track(Bevel, "sizeValue")->SetValue(12.5f);
  // Three records go into one stream and are read back in the same order, so each load must
  // consume exactly its own record, or the next one would read misaligned values.
  TMemoryStream All;
  TWriter AW(All);
  Glow.SaveToWriter(AW);
  Reflection.SaveToWriter(AW);
  Bevel.SaveToWriter(AW);
  All.SetPosition(0);
  TReader AR(All);
  TvgGlowItem Glow2;
  TvgReflectionItem Reflection2;
  TvgBevelItem Bevel2;
  Glow2.LoadFromReader(AR);
  Reflection2.LoadFromReader(AR);
  Bevel2.LoadFromReader(AR);
  EXPECT_EQ(Glow2.ColorSwatch->Fill().GetSolidColor(), 0xFF00FF00u);
  EXPECT_EQ(Track(Glow2, "opacValue")->Value(), 0.5f);
  EXPECT_EQ(Track(Glow2, "softValue")->Value(), 0.9f);
  EXPECT_EQ(Track(Reflection2, "offsetValue")->Value(), -33.25f);
  EXPECT_EQ(Track(Reflection2, "opacValue")->Value(), 0.125f);
  EXPECT_EQ(Track(Bevel2, "dirValue")->Value(), 270);
  EXPECT_EQ(Track(Bevel2, "sizeValue")->Value(), 12.5f);
}

TEST(EffectStyles, LoadingReportsOnlyRealChanges) {
  TvgBevelItem Bevel;
  int Changes = 0;
  Bevel.OnChange = [&](TvgActionItem*) { ++Changes; };
  // The defaults are 45 and 5, so this load changes nothing and must not fire OnChange.
  Load(Bevel, FloatRecord({45, 5}));
  EXPECT_EQ(Changes, 0) << "the record equals the panel";
  Load(Bevel, FloatRecord({90, 5}));
  // Only the direction differs (90 against 45), giving exactly one report.
  EXPECT_EQ(Changes, 1);
}

TEST(EffectStyles, IntegerSettingsAreCutTowardZero) {
  // The reflection's offset: -0.9 acts as 0 and 12.7 as 12.
  TvgReflectionItem Reflection;
  Track(Reflection, "offsetValue")->SetValue(-0.9f);
  // -0.9 truncates to 0 and gives the plain 162 rows; flooring would give -1 instead.
  EXPECT_EQ(Applied(Reflection, 100, 80)->Height(), 162);
  Track(Reflection, "offsetValue")->SetValue(12.7f);
  // 12.7 truncates to 12: 162 + 12 = 174.
  EXPECT_EQ(Applied(Reflection, 100, 80)->Height(), 174);

  // The bevel's size: 5.99 shades like a size of 5.
  TvgBevelItem Bevel;
  Track(Bevel, "sizeValue")->SetValue(5.99f);
  auto Shaded = Applied(Bevel, 40, 30);
  // The item's output is compared pixel by pixel with an effect set to size 5 directly.
  TvgBevelEffect Five;
  Five.SetSize(5);
  auto Expected = Photo(40, 30);
  ApplyEffectToBitmap(Five, *Expected);
  ASSERT_EQ(Shaded->Width(), Expected->Width());
  ASSERT_EQ(Shaded->Height(), Expected->Height());
  EXPECT_TRUE(std::equal(Shaded->Bits(), Shaded->Bits() + Shaded->PixelCount(), Expected->Bits()));
}

TEST(EffectStyles, OnlyTheSolidColourReachesTheEffect) {
  TvgGlowItem Glow;
  TvgBrush& Fill = Glow.ColorSwatch->Fill();
  Fill.SetSolidColor(0xFF0000FFu);
  auto Solid = Applied(Glow, 30, 20);
  // Switching the brush to a gradient leaves the output unchanged, so the effect reads only the
  // brush's solid colour.
  Fill.SetStyle(vgBrushGradient);
  auto Gradient = Applied(Glow, 30, 20);
  ASSERT_EQ(Solid->PixelCount(), Gradient->PixelCount());
  EXPECT_TRUE(std::equal(Solid->Bits(), Solid->Bits() + Solid->PixelCount(), Gradient->Bits()));
}

// Answers the brush designer once it is up: OK with Color, or Cancel.
void AnswerBrushDialog(bool Ok, TvgColor Color, int* VisibleTabs) {
  // The zero-delay timer fires inside the event loop the modal dialog runs, once the swatch's
  // click has opened it.
  QTimer::singleShot(0, [=] {
    auto* D = qobject_cast<TglintBrushDesign*>(QApplication::activeModalWidget());
    // The dialog is not up yet: post another attempt for the next pass of the event loop.
    if (!D) return AnswerBrushDialog(Ok, Color, VisibleTabs);
    if (auto* Tabs = D->findChild<QTabWidget*>("brushTabControl")) {
      *VisibleTabs = 0;
      // Counts the tabs the designer shows, so the test can check how many it offers.
      for (int i = 0; i < Tabs->count(); ++i) *VisibleTabs += Tabs->isTabVisible(i) ? 1 : 0;
    }
    D->Brush()->SetSolidColor(Color);
    if (Ok) D->btnOKClick();
    else D->btnCancelClick();
  });
}

TEST(EffectStyles, SwatchOpensTheBrushDialogAndAsksForARender) {
  TvgShadowItem Shadow;
  int Changes = 0, Tabs = -1;
  Shadow.OnChange = [&](TvgActionItem*) { ++Changes; };

  AnswerBrushDialog(false, 0xFF00FF00u, &Tabs);
  // The click blocks until the posted answer closes the modal dialog.
  Shadow.ColorSwatch->click();
  EXPECT_EQ(Tabs, 1) << "solid colours only";
  EXPECT_EQ(Changes, 1) << "a cancelled dialog still asks for a render";
  // After Cancel the colour stays at the default opaque black even though green was set in the
  // dialog.
  EXPECT_EQ(Shadow.colorValue().GetSolidColor(), 0xFF000000u);

  AnswerBrushDialog(true, 0xFF00FF00u, &Tabs);
  Shadow.ColorSwatch->click();
  EXPECT_EQ(Changes, 2);
  EXPECT_EQ(Shadow.colorValue().GetSolidColor(), 0xFF00FF00u);
}

TEST(EffectStyles, RegisteredInTheirSlotOrder) {
  RegisterEffectStyles();
  for (const char* Name : {"TvgBevelItem", "TvgShadowItem", "TvgGlowItem", "TvgReflectionItem"}) {
    // Each registered name must create an item whose ClassName is that same name.
    std::unique_ptr<TvgActionItem> Item = CreateActionItem(Name);
    ASSERT_NE(Item, nullptr) << Name;
    EXPECT_EQ(Item->ClassName(), Name);
  }
}
