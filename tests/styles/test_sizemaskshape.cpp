// The Background, Resize, Mask and Shape styles: where the photo lands, what
// the chain does to the sizes, how a mask picture turns into colour, how the
// outlines cut the photo, and their style-file records.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace std::string_literals;

#include "backgroundresize.h"
#include "colorswatch.h"
#include "itemrecords.h"
#include "maskshape.h"
#include "resizehost.h"
#include "vg_bitmap.h"
#include "vg_brush.h"
#include "vg_checkbox.h"
#include "vg_horzlistbox.h"
#include "vg_numberbox.h"
#include "vg_trackbar.h"
#include "vg_typedstream.h"

namespace {

// At returns the pixel exactly as stored, so any colour written as ARGB must go through
// SwapRedBlue before it is compared with it. Alpha takes the top byte of a stored pixel.
std::uint32_t At(const TvgBitmap& B, int X, int Y) { return B.ScanLine(Y)[X]; }
int Alpha(std::uint32_t P) { return static_cast<int>(P >> 24); }
// Byte 0 is the lowest byte and byte 3 is alpha, so Near below also compares opacity.
int Byte(std::uint32_t P, int I) { return static_cast<int>((P >> (8 * I)) & 0xFF); }

// Every channel within Tolerance.
bool Near(std::uint32_t A, std::uint32_t B, int Tolerance = 2) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(Byte(A, i) - Byte(B, i)) > Tolerance) return false;
  return true;
}

// Clear receives SwapRedBlue(Argb), so reading back gives SwapRedBlue of the given colour.
// Solid(W, H, 0) is fully transparent, which the tests use as an empty canvas.
std::unique_ptr<TvgBitmap> Solid(int W, int H, TvgColor Argb) {
  auto B = std::make_unique<TvgBitmap>(W, H);
  B->Clear(SwapRedBlue(Argb));
  return B;
}

// A photo whose every pixel tells where it came from: red = x, green = y.
std::uint32_t Marked(int X, int Y) {
  // Written raw, without SwapRedBlue: alpha 0xFF, byte 2 fixed at 0x40, byte 1 = y, byte 0 = x.
  // Only the low 8 bits are kept, so pixels stay unique only below 256; the 220 x 140 photos used
  // here fit.
  return 0xFF400000u | (static_cast<std::uint32_t>(Y & 0xFF) << 8) | static_cast<std::uint32_t>(X & 0xFF);
}
std::unique_ptr<TvgBitmap> MarkedPhoto(int W, int H) {
  auto B = std::make_unique<TvgBitmap>(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) B->ScanLine(y)[x] = Marked(x, y);
  return B;
}

// MakeRect takes left, top, right and bottom, not a width and height; see the Resize case {78,
// 103, 178, 153} for a 100 x 50 photo.
TvgRect Whole(const TvgBitmap& B) {
  return MakeRect(0, 0, static_cast<float>(B.Width()), static_cast<float>(B.Height()));
}

// The bitmap and the rectangle are both in-out. Resize replaces the bitmap's size and the image
// rectangle; later styles read that rectangle.
void Apply(const TvgActionItem& Item, TvgBitmap& B, TvgRect& R) { Item.TakeSnapshot()->Apply(nullptr, B, R); }

// Installs a Resize host for one test and counts the zoom resets.
struct THost {
  int Resets = 0;
  explicit THost(QSize Source) {
    SetResizeHost({[Source](const QWidget*) { return Source; }, [this](QWidget*) { ++Resets; }});
  }
  ~THost() { SetResizeHost({}); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Resize

TEST(ResizeStyle, FitsOrFillsTheTarget) {
  struct Case {
    int SrcW, SrcH;
    bool Smart;
    TvgRect ImageRect;
  };
  // Worked numbers for a 256 x 256 target. 4000 x 3000 without Auto Fit scales by 0.064 to 256 x
  // 192, centred at top (256-192)/2 = 32. 100 x 50 without Auto Fit is not enlarged and is centred
  // at 78, 103. With Auto Fit both fill the whole square.
  const Case Cases[] = {
      {4000, 3000, true, {0, 0, 256, 256}},
      {4000, 3000, false, {0, 32, 256, 224}},
      {100, 50, false, {78, 103, 178, 153}},
      {100, 50, true, {0, 0, 256, 256}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.SrcW << "x" << C.SrcH << (C.Smart ? " Auto Fit" : ""));
    TvgResizeItem Resize;
    Resize.SetsmartValue(C.Smart);
    auto B = Solid(C.SrcW, C.SrcH, 0xFF2060A0u);
    TvgRect R = Whole(*B);
    Apply(Resize, *B, R);
    // Every case ends at 256 x 256, so the item's default target is 256 square.
    EXPECT_EQ(B->Width(), 256);
    EXPECT_EQ(B->Height(), 256);
    EXPECT_EQ(R, C.ImageRect);
    // The photo covers the image rectangle, and nothing outside it.
    const std::uint32_t P = SwapRedBlue(0xFF2060A0u);
    // Left and top are inclusive and right and bottom exclusive, so the last photo pixel is Rt -
    // 1, Bt - 1. Each check one pixel outside is skipped when that edge lies on the bitmap border.
    const int L = static_cast<int>(C.ImageRect.Left), T = static_cast<int>(C.ImageRect.Top);
    const int Rt = static_cast<int>(C.ImageRect.Right), Bt = static_cast<int>(C.ImageRect.Bottom);
    EXPECT_TRUE(Near(At(*B, L, T), P));
    EXPECT_TRUE(Near(At(*B, Rt - 1, Bt - 1), P));
    EXPECT_TRUE(Near(At(*B, 128, 128), P));
    if (L > 0) {
      EXPECT_EQ(At(*B, L - 1, T), 0u);
    }
    if (T > 0) {
      EXPECT_EQ(At(*B, L, T - 1), 0u);
    }
    if (Bt < 256) {
      EXPECT_EQ(At(*B, L, Bt), 0u);
    }
    if (Rt < 256) {
      EXPECT_EQ(At(*B, Rt, T), 0u);
    }
  }
}

TEST(ResizeStyle, AutoFitCutsBothSidesEvenly) {
  // 4000 x 3000 into 256 x 256: scaled to 341.33 wide and placed at x = -43.
  // 600 red columns on the left end 51.2 pixels later, at 8.2; 600 green
  // ones on the right start at 247.1.
  auto B = Solid(4000, 3000, 0xFF0000FFu);
  // The colour bands are written through SwapRedBlue so they match Solid's stored blue.
  for (int y = 0; y < 3000; ++y) {
    std::fill_n(B->ScanLine(y), 600, SwapRedBlue(0xFFFF0000u));
    std::fill_n(B->ScanLine(y) + 3400, 600, SwapRedBlue(0xFF00FF00u));
  }
  TvgResizeItem Resize;
  TvgRect R = Whole(*B);
  Apply(Resize, *B, R);
  // The probes keep a few pixels away from 8.2 and 247.1 because resampling blends colours across
  // a band edge. That is also why the tolerance is 8.
  for (int x : {0, 6}) EXPECT_TRUE(Near(At(*B, x, 100), SwapRedBlue(0xFFFF0000u), 8)) << x;
  for (int x : {10, 128, 245}) EXPECT_TRUE(Near(At(*B, x, 100), SwapRedBlue(0xFF0000FFu), 8)) << x;
  for (int x : {249, 255}) EXPECT_TRUE(Near(At(*B, x, 100), SwapRedBlue(0xFF00FF00u), 8)) << x;
}

TEST(ResizeStyle, AnUnchangedSizeDrawsOverThePicture) {
  // 256 x 256 with Auto Fit off already matches the target. Drawing the 0x80 layer over itself
  // gives 128 + 128 x 127/255 ≈ 192 alpha. The opaque pixel at 0,0 comes out the same.
  auto B = Solid(256, 256, 0x80FF0000u);
  B->ScanLine(0)[0] = SwapRedBlue(0xFF00FF00u);
  TvgResizeItem Resize;
  Resize.SetsmartValue(false);
  TvgRect R = Whole(*B);
  Apply(Resize, *B, R);
  EXPECT_EQ(R, MakeRect(0, 0, 256, 256));
  EXPECT_EQ(At(*B, 0, 0), SwapRedBlue(0xFF00FF00u)) << "opaque pixels stay";
  EXPECT_NEAR(Alpha(At(*B, 100, 100)), 192, 1) << "half-transparent ones become more opaque";
}

TEST(ResizeStyle, ChainedSizesFollowTheSource) {
  // With a 3000 x 2000 source the chain ratio is 3:2. Checking it gives a height of 256 x
  // 2000/3000 = 170.67, rounded to 171.
  THost Host(QSize(3000, 2000));
  TvgResizeItem Resize;
  int Changes = 0;
  Resize.OnChange = [&](TvgActionItem*) { ++Changes; };

  // Checking the chain sets the height from the width, once.
  Resize.ChainBox->SetIsChecked(true);
  EXPECT_EQ(Resize.widthValue(), 256);
  EXPECT_EQ(Resize.heightValue(), 171);  // 170.67
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(Host.Resets, 1);

  // The user types a height: the width follows, one change.
  Resize.HeightBox->setValue(100);
  // 100 x 3000/2000 = 150.
  EXPECT_EQ(Resize.widthValue(), 150);
  EXPECT_EQ(Changes, 2);
  // And a width: the height follows. Round half to even: 3 x 2/3 = 2.
  Resize.WidthBox->setValue(3);
  EXPECT_EQ(Resize.heightValue(), 2);
  EXPECT_EQ(Changes, 3);

  // Unchecking changes nothing and reports nothing.
  Resize.ChainBox->SetIsChecked(false);
  EXPECT_EQ(Changes, 3);
  // With the chain off, the height stays 2. Each box change is still reported.
  Resize.WidthBox->setValue(500);
  EXPECT_EQ(Resize.heightValue(), 2);
  EXPECT_EQ(Changes, 4);

  // Every change of a setting, the eye and "Auto Fit" included, resets the zoom.
  Resize.SmartBox->SetIsChecked(false);
  Resize.EyeCheckBox()->SetIsChecked(true);
  // By the end both counters are six, so every reported change also reset the zoom exactly once.
  EXPECT_EQ(Changes, 6);
  EXPECT_EQ(Host.Resets, 6);
}

TEST(ResizeStyle, WithoutAPhotoTheChainMakesTheSizesEqual) {
  // No host is installed here, so there is no source aspect to follow. Checking the chain copies
  // the width into the height.
  TvgResizeItem Resize;
  Resize.SetwidthValue(640);
  Resize.ChainBox->SetIsChecked(true);
  EXPECT_EQ(Resize.heightValue(), 640);
}

TEST(ResizeStyle, RecordsKeepTheirSizesAlsoWithTheChainChecked) {
  THost Host(QSize(3000, 2000));
  TvgResizeItem Source;
  Source.SetwidthValue(1600);
  Source.SetheightValue(400);
  Source.SetsmartValue(false);
  // The recorded sizes are 1600 x 400, far from the 3:2 the chain would impose (1600 would give
  // 1067). Loading must take them as stored.
  const auto Stored = Record(Source);

  TvgResizeItem Resize;
  Resize.ChainBox->SetIsChecked(true);
  Resize.SetsmartValue(false);
  int Changes = 0;
  Resize.OnChange = [&](TvgActionItem*) { ++Changes; };
  Load(Resize, Stored);
  EXPECT_EQ(Resize.widthValue(), 1600);
  EXPECT_EQ(Resize.heightValue(), 400);
  EXPECT_EQ(Changes, 0) << "sizes alone report nothing";

  // Values beyond the boxes' range are kept within 1..5000.
  TMemoryStream S;
  TWriter W(S);
  W.WriteBoolean(false);
  W.WriteFloat(9000);
  W.WriteFloat(0);
  W.WriteBoolean(true);
  Load(Resize, S.Data());
  EXPECT_EQ(Resize.widthValue(), 5000);
  EXPECT_EQ(Resize.heightValue(), 1);
  EXPECT_TRUE(Resize.smartValue());
  EXPECT_EQ(Changes, 1);
}

TEST(ResizeStyle, PanelAsLaidOut) {
  TvgResizeItem Resize;
  EXPECT_EQ(Resize.Title(), "Resize");
  EXPECT_EQ(Resize.height(), 90);
  EXPECT_EQ(Resize.WidthBox->geometry(), QRect(100, 24, 70, 20));
  EXPECT_EQ(Resize.HeightBox->geometry(), QRect(100, 46, 70, 20));
  EXPECT_EQ(Resize.SmartBox->geometry(), QRect(60, 68, 120, 18));
  EXPECT_EQ(Resize.ChainCorner->geometry(), QRect(170, 33, 10, 24));
  EXPECT_EQ(Resize.ChainBox->geometry(), QRect(178, 35, 20, 20));
  EXPECT_EQ(Resize.SmartBox->text(), "Auto Fit");
  EXPECT_TRUE(Resize.ChainBox->text().isEmpty());
  EXPECT_FALSE(Resize.ChainBox->IsChecked());
  EXPECT_EQ(Resize.WidthBox->minimum(), 1);
  EXPECT_EQ(Resize.WidthBox->maximum(), 5000);
  // Auto Fit is on by default, as the cut in AutoFitCutsBothSidesEvenly shows. While it is on,
  // UpdateEnabled disables the width box and the chain.
  Resize.UpdateEnabled();
  EXPECT_FALSE(Resize.WidthBox->isEnabled());
  EXPECT_FALSE(Resize.ChainBox->isEnabled());
}

// ---------------------------------------------------------------------------
// Background

TEST(BackgroundStyle, CoversTheWholeOutputWhateverTheImageRectangle) {
  TvgBackgroundItem Back;
  // Apply leaves the rectangle alone but paints the whole bitmap.
  EXPECT_TRUE(Back.IsBackground);
  EXPECT_EQ(Back.height(), 60);
  const TvgRect Inner = MakeRect(10, 10, 20, 20);

  // A translucent colour stays translucent.
  Back.colorValue().SetSolidColor(0x80FF0000u);
  // Pixels are stored premultiplied and swapped. 0x80FF0000 becomes 0x800000FF, and red is scaled
  // by 128/255 to 0x80. The result, 0x80000080, is checked at both corners outside Inner and at
  // its centre.
  auto B = Solid(40, 30, 0);
  TvgRect R = Inner;
  Apply(Back, *B, R);
  EXPECT_EQ(R, Inner);
  for (auto [x, y] : {std::pair{0, 0}, {39, 29}, {15, 15}}) EXPECT_EQ(At(*B, x, y), 0x80000080u);

  // A gradient runs over the whole bitmap, black at the top to white at the bottom.
  Back.colorValue().SetStyle(vgBrushGradient);
  B = Solid(40, 30, 0);
  Apply(Back, *B, R);
  EXPECT_TRUE(Near(At(*B, 0, 0), 0xFF000000u, 12));
  EXPECT_TRUE(Near(At(*B, 39, 29), 0xFFFFFFFFu, 12));

  // A tiled picture fills every pixel.
  Back.colorValue().SetStyle(vgBrushBitmap);
  // The 3 x 3 tile does not divide 40 x 30, so the partial tiles along the right and bottom edges
  // must be filled too. Every pixel is checked. Pure green reads the same swapped or not.
  TvgBitmap& Tile = Back.colorValue().Bitmap().Bitmap();
  Tile.SetSize(3, 3);
  Tile.Clear(SwapRedBlue(0xFF00FF00u));
  Back.colorValue().Bitmap().SetWrapMode(vgWrapTile);
  B = Solid(40, 30, 0);
  Apply(Back, *B, R);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(At(*B, x, y), 0xFF00FF00u) << x << "," << y;
}

// ---------------------------------------------------------------------------
// Mask

class MaskStyle : public testing::Test {
 protected:
  void SetUp() override {
    // The a- to f- prefixes fix the sorted order, so a-black is index 0 and f-broken is index 5.
    // The unreadable .png stays in the list, while the empty .txt file is skipped. ListMasks runs
    // last, after all the files exist.
    ASSERT_TRUE(Dir.isValid());
    Picture("a-black.png", 16, 16, [](int, int) { return 0xFF000000u; });
    Picture("b-white.png", 16, 16, [](int, int) { return 0xFFFFFFFFu; });
    Picture("c-grey.png", 16, 16, [](int, int) { return 0xFF808080u; });
    Picture("d-clear.png", 16, 16, [](int, int) { return 0u; });
    // Another aspect: black on the left half, white on the right.
    Picture("e-halves.png", 20, 10, [](int x, int) { return x < 10 ? 0xFF000000u : 0xFFFFFFFFu; });
    QFile Bad(Dir.path() + "/f-broken.png");
    ASSERT_TRUE(Bad.open(QIODevice::WriteOnly));
    Bad.write("not a picture at all");
    Bad.close();
    QFile Text(Dir.path() + "/notes.txt");
    ASSERT_TRUE(Text.open(QIODevice::WriteOnly));
    Text.close();
    Mask.ListMasks(Dir.path());
  }

  template <class F>
  void Picture(const char* Name, int W, int H, F Argb) {
    TvgBitmap B(W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) B.ScanLine(y)[x] = PremultiplyAlpha(SwapRedBlue(Argb(x, y)));
    B.SaveToFile((Dir.path() + "/" + Name).toStdString());
  }

  // The mask of that name applied over a 40 x 40 photo.
  std::unique_ptr<TvgBitmap> Masked(const QString& Name, TvgColor Color, TvgRect R = MakeRect(0, 0, 40, 40)) {
    // The scan stops at the first empty MaskFileName, so the list's end is marked by an empty
    // name. A name that is missing fails EXPECT_GE and leaves Index at -1.
    int Index = -1;
    for (int i = 0; Index < 0 && !Mask.MaskFileName(i).isEmpty(); ++i)
      if (Mask.MaskFileName(i).endsWith("/" + Name)) Index = i;
    EXPECT_GE(Index, 0) << Name.toStdString();
    Mask.SetindexValue(Index);
    Mask.colorValue().SetSolidColor(Color);
    auto B = Solid(40, 40, KPhoto);
    Apply(Mask, *B, R);
    return B;
  }

  static constexpr TvgColor KPhoto = 0xFF2080C0u;
  QTemporaryDir Dir;
  TvgMaskItem Mask;
};

TEST_F(MaskStyle, ListsThePicturesByName) {
  EXPECT_EQ(Mask.MaskList->Count(), 6) << "the text file is left out";
  EXPECT_TRUE(Mask.MaskFileName(0).endsWith("/a-black.png"));
  EXPECT_TRUE(Mask.MaskFileName(5).endsWith("/f-broken.png"));
  EXPECT_EQ(Mask.indexValue(), 0);
  EXPECT_EQ(Mask.height(), 155);
  // The mask colour defaults to 0xFFA0A0A0.
  EXPECT_EQ(Mask.colorValue().GetSolidColor(), 0xFFA0A0A0u);
}

TEST_F(MaskStyle, DarknessGivesTheColoursOpacity) {
  const std::uint32_t Photo = SwapRedBlue(KPhoto);
  const std::uint32_t Red = SwapRedBlue(0xFFFF0000u);
  // Source over: photo x (1 - a) + colour premultiplied.
  auto Over = [&](TvgColor Color, int A) {
    // Expected source-over result: the colour at opacity A, premultiplied, plus each photo channel
    // times (255 - A)/255, with alpha forced to 255. Integer division truncates, which stays
    // within Near's default tolerance of 2.
    std::uint32_t P = 0xFF000000u;
    const std::uint32_t C = PremultiplyAlpha(ColorWithOpacity(SwapRedBlue(Color), A / 255.0f));
    for (int i = 0; i < 3; ++i)
      P |= static_cast<std::uint32_t>(Byte(C, i) + Byte(Photo, i) * (255 - A) / 255) << (8 * i);
    return P;
  };
  struct Case {
    const char* Name;
    TvgColor Color;
    std::uint32_t Expected;
  };
  // Darkness becomes opacity. Black gives 255 and white gives 0. Grey 0x80 gives 255 - 128 = 127.
  // A 0x80 colour over black gives 128.
  const Case Cases[] = {
      {"a-black.png", 0xFFFF0000u, Red},
      {"b-white.png", 0xFFFF0000u, Photo},
      {"c-grey.png", 0xFFFF0000u, Over(0xFFFF0000u, 127)},
      {"a-black.png", 0x80FF0000u, Over(0xFFFF0000u, 128)},  // the colour's own alpha scales it
      {"d-clear.png", 0xFFFF0000u, Red},                       // transparent counts as black
      {"f-broken.png", 0xFFFF0000u, Photo},                    // unreadable: nothing drawn
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Name << " " << std::hex << C.Color);
    auto B = Masked(C.Name, C.Color);
    for (auto [x, y] : {std::pair{0, 0}, {20, 20}, {39, 39}})
      EXPECT_TRUE(Near(At(*B, x, y), C.Expected)) << std::hex << At(*B, x, y) << " at " << std::dec << x << ","
                                                   << y;
  }
}

TEST_F(MaskStyle, IsStretchedOntoTheImageRectangleOnly) {
  // 20 x 10 stretched onto the right 30 x 20 part of the photo.
  auto B = Masked("e-halves.png", 0xFFFF0000u, MakeRect(10, 10, 40, 30));
  const std::uint32_t Red = SwapRedBlue(0xFFFF0000u), Photo = SwapRedBlue(KPhoto);
  EXPECT_EQ(At(*B, 5, 20), Photo) << "outside the rectangle";
  EXPECT_EQ(At(*B, 20, 5), Photo);
  EXPECT_EQ(At(*B, 20, 35), Photo);
  EXPECT_TRUE(Near(At(*B, 12, 20), Red));
  EXPECT_TRUE(Near(At(*B, 22, 12), Red));
  EXPECT_TRUE(Near(At(*B, 28, 28), Photo));
  EXPECT_TRUE(Near(At(*B, 38, 20), Photo));
}

TEST_F(MaskStyle, AStoredIndexBeyondTheListIsKeptAndDrawsNothing) {
  int Changes = 0;
  Mask.OnChange = [&](TvgActionItem*) { ++Changes; };
  // The record holds a boolean, the brush text, then index 40, although only six masks exist. The
  // index is kept, the strip shows no selection, and loading counts as one change.
  TMemoryStream S;
  TWriter W(S);
  W.WriteBoolean(false);
  W.WriteString("TPF0\x0eTvgBrushObject\x00\x00\x00"s);
  W.WriteInteger(40);
  Load(Mask, S.Data());
  EXPECT_EQ(Mask.indexValue(), 40);
  EXPECT_EQ(Mask.MaskList->ItemIndex(), -1);
  EXPECT_EQ(Changes, 1);
  auto B = Solid(40, 40, KPhoto);
  TvgRect R = Whole(*B);
  Apply(Mask, *B, R);
  EXPECT_EQ(At(*B, 20, 20), SwapRedBlue(KPhoto));
  // Written back as it was read.
  TvgMaskItem Other;
  Load(Other, Record(Mask));
  EXPECT_EQ(Other.indexValue(), 40);
  // Loading the brush text into Mask gave it white, which survives being written and read back in
  // place of the 0xFFA0A0A0 default.
  EXPECT_EQ(Other.colorValue().GetSolidColor(), 0xFFFFFFFFu);

  // A click on the strip takes the strip's entry again.
  Mask.MaskList->setCurrentRow(2);
  EXPECT_EQ(Mask.indexValue(), 2);
  EXPECT_EQ(Changes, 2);
}

TEST(MaskStyleFolder, AnEmptyFolderGivesAnEmptyStripThatDrawsNothing) {
  // An empty folder leaves index -1. Listing a folder that does not exist is accepted as well.
  // With nothing selected, Apply leaves the photo as it was.
  QTemporaryDir Empty;
  TvgMaskItem Mask;
  Mask.ListMasks(Empty.path());
  EXPECT_EQ(Mask.MaskList->Count(), 0);
  EXPECT_EQ(Mask.indexValue(), -1);
  Mask.ListMasks(Empty.path() + "/missing");
  auto B = Solid(10, 10, 0xFF123456u);
  TvgRect R = Whole(*B);
  Apply(Mask, *B, R);
  EXPECT_EQ(At(*B, 5, 5), SwapRedBlue(0xFF123456u));
}

// ---------------------------------------------------------------------------
// Shape

TEST(ShapeOutlines, ParseToTheirBoundingBoxes) {
  // Bounding-box widths and heights of the nine outlines. Indices 0 to 5 share one size, and 6 to
  // 8 differ. Indices outside 0..8 return nullptr.
  const std::pair<float, float> Sizes[ShapePathCount] = {
      {356.53f, 350.77f}, {356.53f, 350.77f}, {356.53f, 350.77f}, {356.53f, 350.77f}, {356.53f, 350.77f},
      {356.53f, 350.77f}, {623.24f, 539.81f}, {623.24f, 623.24f}, {465.54f, 465.54f}};
  for (int i = 0; i < ShapePathCount; ++i) {
    SCOPED_TRACE(i);
    const TvgPathData* P = ShapeOutline(i);
    ASSERT_NE(P, nullptr);
    EXPECT_FALSE(P->IsEmpty());
    EXPECT_EQ(P->Elements().back().Command, TvgPathCommand::Close);
    const TvgRect B = P->GetBounds();
    EXPECT_NEAR(RectWidth(B), Sizes[i].first, 0.01);
    EXPECT_NEAR(RectHeight(B), Sizes[i].second, 0.01);
  }
  EXPECT_EQ(ShapeOutline(9), nullptr);
  EXPECT_EQ(ShapeOutline(-1), nullptr);
  // The seal reaches left of zero.
  EXPECT_FLOAT_EQ(ShapeOutline(7)->GetBounds().Left, -57.170429f);
  EXPECT_EQ(ShapeOutline(7)->Count(), 50);
}

TEST(ShapeOutlines, PathTextRules) {
  struct Case {
    const char* Text;
    bool Ok;
    int Count;
  };
  // Extra coordinate triples after C continue the curves, so move + two curves + close = 4. The
  // failures are: an empty text, a first command other than M, an odd coordinate, an unknown
  // letter, numbers after z, an incomplete curve, and nan.
  const Case Cases[] = {
      {"M 1,2 L 3,4 z", true, 3},
      {"M1 2L3 4", true, 2},
      {"M -1.5,-2e1 C 1,2 3,4 5,6 z", true, 3},
      {"M 1,2 3,4 5,6", true, 3},  // pairs after a move are lines
      {"M 0,0 C 1,2 3,4 5,6 7,8 9,10 11,12 Z", true, 4},
      {"", false, 0},
      {"L 1,2", false, 0},
      {"M 1", false, 0},
      {"M 1,2 x 3,4", false, 0},
      {"M 1,2 z 3,4", false, 0},
      {"M 1,2 C 1,2 3,4", false, 0},
      {"M 1,2 L nan,3", false, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    TvgPathData P;
    // The path is given an element first. A count of 0 after a failure shows a failed parse clears
    // the path. A success replaces it rather than appending, as in move, line, close = 3 for the
    // first text.
    P.MoveTo(MakePoint(9, 9));
    EXPECT_EQ(ParsePathText(C.Text, P), C.Ok);
    EXPECT_EQ(P.Count(), C.Count);
  }
  TvgPathData P;
  ASSERT_TRUE(ParsePathText("M -1.5,-20 C 1,2 3,4 5,6", P));
  // A move keeps its point in P[0]. A curve keeps its end point in P[2].
  EXPECT_EQ(P.Elements()[0].P[0], MakePoint(-1.5f, -20));
  EXPECT_EQ(P.Elements()[1].P[2], MakePoint(5, 6));
}

TEST(ShapeOutlines, StretchEachAxisOntoTheTarget) {
  TvgPathData P;
  ASSERT_TRUE(ParsePathText("M 10,10 L 30,10 L 30,20 L 10,20 z", P));
  // Each axis maps separately: x' = 100 + (x - 10) x 10 and y' = (y - 10) x 5. So the point 30,10
  // becomes 300,0.
  const TvgPathData S = StretchPath(P, MakeRect(100, 0, 300, 50));
  EXPECT_EQ(S.GetBounds(), MakeRect(100, 0, 300, 50));
  EXPECT_EQ(S.Elements()[1].P[0], MakePoint(300, 0));
}

class ShapeStyle : public testing::Test {
 protected:
  // The shape applied to a marked photo of 220 x 140 whose image rectangle
  // is its top-left 200 x 120.
  std::unique_ptr<TvgBitmap> Shaped(int Index, float Width, TvgColor Stroke = 0xFFFFFFFFu) {
    Shape.SetindexValue(Index);
    Shape.SetwidthValue(Width);
    Shape.colorValue().SetSolidColor(Stroke);
    auto B = MarkedPhoto(220, 140);
    TvgRect R = MakeRect(0, 0, 200, 120);
    Apply(Shape, *B, R);
    EXPECT_EQ(R, MakeRect(0, 0, 200, 120));
    EXPECT_EQ(B->Width(), 220);
    return B;
  }
  TvgShapeItem Shape;
};

TEST_F(ShapeStyle, WidthZeroCutsThePhotoToTheOutline) {
  // Width 0 draws no stroke. Pixels inside the outline keep their own marks, which means the photo
  // is not moved.
  auto B = Shaped(0, 0);
  EXPECT_EQ(At(*B, 100, 60), Marked(100, 60));
  EXPECT_EQ(At(*B, 0, 60), Marked(0, 60));
  EXPECT_EQ(At(*B, 100, 119), Marked(100, 119));
  EXPECT_EQ(At(*B, 0, 0), 0u) << "the rounded corner is cut away";
  EXPECT_EQ(At(*B, 210, 60), 0u) << "outside the image rectangle";
  EXPECT_EQ(At(*B, 100, 130), 0u);
}

TEST_F(ShapeStyle, AWideStrokeEndsOnTheImageRectangle) {
  auto B = Shaped(0, 12, 0xFFFF0000u);
  const std::uint32_t Red = SwapRedBlue(0xFFFF0000u);
  // The stroke fills 0..12 from each edge; the photo inside lies 6 pixels
  // further right and down.
  for (int x : {0, 5, 11}) EXPECT_EQ(At(*B, x, 60), Red) << x;
  for (int x : {188, 199}) EXPECT_EQ(At(*B, x, 60), Red) << x;
  EXPECT_EQ(At(*B, 100, 0), Red);
  EXPECT_EQ(At(*B, 100, 119), Red);
  // Both probes are off by the same 6. The photo is shifted by half the stroke width rather than
  // shrunk.
  EXPECT_EQ(At(*B, 100, 60), Marked(94, 54));
  EXPECT_EQ(At(*B, 13, 60), Marked(7, 54));
  EXPECT_EQ(At(*B, 200, 60), 0u);
  EXPECT_EQ(At(*B, 100, 120), 0u);
}

TEST_F(ShapeStyle, StarsTakeTheProportionsOfTheRectangle) {
  // Outline 6, 623.24 x 539.81, is stretched independently onto 200 x 120. That puts its side tips
  // at x 0 and 200, and its upper tip near three quarters of the width.
  auto B = Shaped(6, 0);
  // The side tips at half height reach both ends; the upper and lower tips
  // stand at a quarter and three quarters of the width.
  EXPECT_GT(Alpha(At(*B, 1, 60)), 0);
  EXPECT_GT(Alpha(At(*B, 198, 60)), 0);
  EXPECT_GT(Alpha(At(*B, 148, 2)), 0);
  EXPECT_GT(Alpha(At(*B, 51, 117)), 0);
  EXPECT_EQ(At(*B, 100, 2), 0u) << "between the upper tips";
  EXPECT_EQ(At(*B, 1, 2), 0u);
}

TEST_F(ShapeStyle, AnIndexOutsideTheOutlinesLeavesNothing) {
  // Each out-of-range index is stored as given, and every pixel, even outside the image rectangle,
  // ends up transparent.
  for (int Index : {9, -1, 1000}) {
    auto B = Shaped(Index, 3);
    EXPECT_EQ(Shape.indexValue(), Index);
    for (int y = 0; y < B->Height(); ++y)
      for (int x = 0; x < B->Width(); ++x) ASSERT_EQ(At(*B, x, y), 0u) << Index;
  }
}

TEST_F(ShapeStyle, StoredWidthsAreWholeNumbers) {
  // The record holds a boolean, the brush text, index 4 and a width float. Widths round half to
  // even (2.5 gives 2, 3.5 gives 4) and are kept within the track's 0..12 (40 gives 12, -1 gives
  // 0).
  for (auto [Stored, Loaded] : {std::pair{2.5f, 2.0f}, {3.5f, 4.0f}, {12.0f, 12.0f}, {40.0f, 12.0f}, {-1.0f, 0.0f}}) {
    TMemoryStream S;
    TWriter W(S);
    W.WriteBoolean(true);
    W.WriteString("TPF0\x0eTvgBrushObject\x00\x00\x00"s);
    W.WriteInteger(4);
    W.WriteFloat(Stored);
    TvgShapeItem Item;
    Load(Item, S.Data());
    EXPECT_EQ(Item.widthValue(), Loaded) << Stored;
    EXPECT_EQ(Item.indexValue(), 4);
    EXPECT_EQ(Item.ShapeList->ItemIndex(), 4);
    EXPECT_TRUE(Item.Active);
  }
}

TEST_F(ShapeStyle, PanelAsLaidOut) {
  EXPECT_EQ(Shape.Title(), "Shape");
  EXPECT_EQ(Shape.height(), 180);
  EXPECT_EQ(Shape.ShapeList->Count(), 9);
  EXPECT_EQ(Shape.indexValue(), 0);
  EXPECT_EQ(Shape.widthValue(), 1);
  EXPECT_EQ(Shape.WidthTrack->Min(), 0);
  EXPECT_EQ(Shape.WidthTrack->Max(), 12);
  EXPECT_EQ(Shape.WidthTrack->ViewportSize(), 4);
  EXPECT_EQ(Shape.WidthTrack->Frequency(), 1);
  EXPECT_FALSE(Shape.WidthTrack->Tracking());
  EXPECT_EQ(Shape.colorValue().GetSolidColor(), 0xFFFFFFFFu);
  int Changes = 0;
  Shape.OnChange = [&](TvgActionItem*) { ++Changes; };
  // Selecting a row and setting the width each report one change. 2.4 is stored as a whole 2.
  Shape.ShapeList->setCurrentRow(7);
  EXPECT_EQ(Shape.indexValue(), 7);
  Shape.SetwidthValue(2.4f);
  EXPECT_EQ(Shape.widthValue(), 2);
  EXPECT_EQ(Changes, 2);
}

// ---------------------------------------------------------------------------
// Mask and Shape after Resize

TEST(AfterResize, MaskAndShapeActOnTheFittedPhoto) {
  QTemporaryDir Dir;
  {
    // An 8 x 8 black mask covers the whole image rectangle with the full colour.
    TvgBitmap Black(8, 8);
    Black.Clear(0xFF000000u);
    Black.SaveToFile((Dir.path() + "/black.png").toStdString());
  }
  for (bool Smart : {false, true}) {
    SCOPED_TRACE(Smart);
    TvgResizeItem Resize;
    Resize.SetsmartValue(Smart);
    TvgMaskItem Mask;
    Mask.ListMasks(Dir.path());
    Mask.colorValue().SetSolidColor(0xFFFF0000u);
    // Without Auto Fit, 400 x 300 scales by 0.64 to 256 x 192 at top 32. Row 10 is therefore the
    // transparent margin, and the mask leaves it clear. With Auto Fit the photo fills the square.
    auto B = Solid(400, 300, 0xFF2080C0u);
    TvgRect R = Whole(*B);
    Apply(Resize, *B, R);
    Apply(Mask, *B, R);
    const std::uint32_t Red = SwapRedBlue(0xFFFF0000u);
    EXPECT_EQ(At(*B, 128, 128), Red);
    EXPECT_EQ(At(*B, 128, 40), Red);
    EXPECT_EQ(At(*B, 128, 10), Smart ? Red : 0u) << "the transparent margin stays clear";

    TvgShapeItem Shape;
    Shape.SetwidthValue(0);
    auto C = Solid(400, 300, 0xFF2080C0u);
    R = Whole(*C);
    Apply(Resize, *C, R);
    Apply(Shape, *C, R);
    EXPECT_EQ(At(*C, 128, 128), SwapRedBlue(0xFF2080C0u));
    // The outline is stretched onto the fitted image rectangle. Its rounded corner therefore cuts
    // the pixel at 0,32, or at 0,0 with Auto Fit. The middle of the left edge at 0,128 keeps the
    // photo.
    EXPECT_EQ(At(*C, 0, Smart ? 0 : 32), 0u) << "the outline's corner sits on the photo's corner";
    EXPECT_EQ(At(*C, 0, 128), SwapRedBlue(0xFF2080C0u));
  }
}
