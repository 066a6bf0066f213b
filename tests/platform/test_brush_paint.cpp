/*
 * Checks how canvas rectangle and path fills paint through gradient, bitmap, solid, empty and
 * resource brushes into a TvgBitmap. Each test reads pixels back with PixelAt, which gives
 * straight colours, and compares them exactly or with Near's per-byte tolerance. BitmapBrushTest
 * builds one 2x2 picture of four colours, and its tests switch the wrap mode between fills.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "vg_bitmap.h"
#include "vg_brush.h"
#include "vg_canvas.h"
#include "vg_path.h"

namespace {

// A pixel of B as a straight colour value (alpha, red, green, blue).
TvgColor PixelAt(const TvgBitmap& B, int X, int Y) {
  // Stored pixels have red and blue swapped and are premultiplied, so both steps are undone. The
  // row index is widened to std::size_t before multiplying by the width.
  return UnpremultiplyAlpha(SwapRedBlue(B.Bits()[static_cast<std::size_t>(Y) * B.Width() + X]));
}

// Each byte of A within Tolerance of B's.
::testing::AssertionResult Near(TvgColor A, TvgColor B, int Tolerance) {
  // S takes 0, 8, 16 and 24, covering all four bytes. For example, 0xFF7F0080 against 0xFF800080
  // differs by 1 in red and passes with tolerance 8.
  for (int S = 0; S < 32; S += 8) {
    const int D = static_cast<int>((A >> S) & 255) - static_cast<int>((B >> S) & 255);
    if (std::abs(D) > Tolerance) {
      char Text[64];
      std::snprintf(Text, sizeof(Text), "#%08X is not near #%08X", A, B);
      return ::testing::AssertionFailure() << Text;
    }
  }
  return ::testing::AssertionSuccess();
}

void SetStops(TvgGradient& G, std::initializer_list<std::pair<TvgColor, float>> Stops) {
  // Clearing first makes the given pairs of colour and offset replace any stops the brush already
  // has.
  G.Points().Clear();
  for (const auto& S : Stops) {
    TvgGradientPoint& P = G.Points().Add();
    P.SetIntColor(S.first);
    P.SetOffset(S.second);
  }
}

TEST(BrushPaint, LinearGradientsFollowTheirLineOverTheRectangle) {
  TvgBitmap B(40, 256);
  TvgBrush Vertical(vgBrushGradient, vcBlack);  // black at the top to white at the bottom
  B.Canvas().FillRect(TvgRect{0, 0, 16, 256}, 0, 0, AllCorners, 1, Vertical);
  for (int Y : {0, 64, 128, 200, 255}) {
    const int V = Y;  // 255 * (Y + 0.5) / 256, within rounding
    EXPECT_TRUE(Near(PixelAt(B, 8, Y), MakeColor(V, V, V), 2)) << "y " << Y;
  }
  // Column 20 lies right of the first rectangle, and nothing else has been drawn yet.
  EXPECT_EQ(PixelAt(B, 20, 100), 0u);

  TvgBrush Horizontal(vgBrushGradient, vcBlack);
  SetStops(Horizontal.Gradient(), {{0xFFFF0000, 0}, {0xFF0000FF, 1}});
  // The points are fractions of the rectangle, so the line runs from its left middle to its right
  // middle.
  Horizontal.Gradient().StartPosition().SetPoint(TvgPoint{0, 0.5f});
  Horizontal.Gradient().StopPosition().SetPoint(TvgPoint{1, 0.5f});
  B.Canvas().FillRect(TvgRect{20, 0, 40, 10}, 0, 0, AllCorners, 1, Horizontal);
  EXPECT_TRUE(Near(PixelAt(B, 20, 5), 0xFFFF0000, 16));
  EXPECT_TRUE(Near(PixelAt(B, 39, 5), 0xFF0000FF, 16));
  // Column 30 is half way across 20..40, so red and blue each come out near 0x80.
  EXPECT_TRUE(Near(PixelAt(B, 30, 5), 0xFF800080, 8));
}

TEST(BrushPaint, RadialGradientFillsTheRectanglesEllipse) {
  TvgBitmap B(100, 100);
  TvgBrush Radial(vgBrushGradient, vcBlack);
  Radial.Gradient().SetStyle(vgRadialGradient);
  SetStops(Radial.Gradient(), {{0xFFFFFFFF, 0}, {0xFF000000, 1}});
  B.Canvas().FillRect(TvgRect{0, 0, 100, 100}, 0, 0, AllCorners, 1, Radial);
  EXPECT_TRUE(Near(PixelAt(B, 50, 50), 0xFFFFFFFF, 6));
  // Column 75 is half way from the centre at 50 to the edge at 100, so the grey is about half.
  EXPECT_TRUE(Near(PixelAt(B, 75, 50), 0xFF808080, 8));
  EXPECT_TRUE(Near(PixelAt(B, 2, 2), 0xFF000000, 2));

  // The transform moves the centre: half a rectangle to the right.
  TvgBitmap C(100, 100);
  // Moving the position by 0.5 of the width puts the centre at x 100, so column 99 is near white
  // and column 40, 60 pixels away, is past the radius and black.
  Radial.Gradient().RadialTransform().Position().SetPoint(TvgPoint{0.5f, 0});
  C.Canvas().FillRect(TvgRect{0, 0, 100, 100}, 0, 0, AllCorners, 1, Radial);
  EXPECT_TRUE(Near(PixelAt(C, 99, 50), 0xFFFFFFFF, 8));
  EXPECT_TRUE(Near(PixelAt(C, 40, 50), 0xFF000000, 2));
}

struct BitmapBrushTest : ::testing::Test {
  // Red, green / blue, white.
  TvgBrush Brush{vgBrushBitmap, vcBlack};
  const TvgColor Red = 0xFFFF0000, Green = 0xFF00FF00, Blue = 0xFF0000FF, White = 0xFFFFFFFF;
  BitmapBrushTest() {
    TvgBitmap& P = Brush.Bitmap().Bitmap();
    P.SetSize(2, 2);
    // Bits 0 and 1 form the top row and bits 2 and 3 the bottom row; they are swapped to match
    // PixelAt's read.
    P.Bits()[0] = SwapRedBlue(Red);
    P.Bits()[1] = SwapRedBlue(Green);
    P.Bits()[2] = SwapRedBlue(Blue);
    P.Bits()[3] = SwapRedBlue(White);
  }
};

TEST_F(BitmapBrushTest, TilesFromTheTopLeftCorner) {
  TvgBitmap B(20, 20);
  B.Canvas().FillRect(TvgRect{3, 3, 13, 13}, 0, 0, AllCorners, 1, Brush);
  EXPECT_EQ(PixelAt(B, 3, 3), Red);
  EXPECT_EQ(PixelAt(B, 4, 3), Green);
  EXPECT_EQ(PixelAt(B, 3, 4), Blue);
  EXPECT_EQ(PixelAt(B, 4, 4), White);
  // Tiles start at the rectangle's corner (3,3), so offset (9,9) at (12,12) is odd in both
  // directions and gives white.
  EXPECT_EQ(PixelAt(B, 5, 3), Red);
  EXPECT_EQ(PixelAt(B, 12, 12), White);
  EXPECT_EQ(PixelAt(B, 11, 12), Blue);
  EXPECT_EQ(PixelAt(B, 2, 2), 0u);
  EXPECT_EQ(PixelAt(B, 13, 13), 0u);
}

TEST_F(BitmapBrushTest, OriginalSizeOnceAndStretched) {
  Brush.Bitmap().SetWrapMode(vgWrapTileOriginal);
  TvgBitmap B(20, 20);
  B.Canvas().FillRect(TvgRect{3, 3, 13, 13}, 0, 0, AllCorners, 1, Brush);
  EXPECT_EQ(PixelAt(B, 3, 3), Red);
  EXPECT_EQ(PixelAt(B, 4, 4), White);
  // With vgWrapTileOriginal the picture is drawn once at 2x2, and nothing is painted past it.
  EXPECT_EQ(PixelAt(B, 5, 5), 0u);
  EXPECT_EQ(PixelAt(B, 5, 3), 0u);

  Brush.Bitmap().SetWrapMode(vgWrapTileStretch);
  TvgBitmap S(20, 20);
  S.Canvas().FillRect(TvgRect{0, 0, 20, 20}, 0, 0, AllCorners, 1, Brush);
  // Stretched, each colour covers a 10x10 quadrant; samples sit near the corners so filtering
  // stays within 4.
  EXPECT_TRUE(Near(PixelAt(S, 1, 1), Red, 4));
  EXPECT_TRUE(Near(PixelAt(S, 18, 1), Green, 4));
  EXPECT_TRUE(Near(PixelAt(S, 1, 18), Blue, 4));
  EXPECT_TRUE(Near(PixelAt(S, 18, 18), White, 4));
}

TEST_F(BitmapBrushTest, PathFillsClipThePicture) {
  TvgPathData Triangle;
  Triangle.MoveTo({0, 0});
  Triangle.LineTo({20, 0});
  Triangle.LineTo({0, 20});
  Triangle.ClosePath();
  TvgBitmap B(20, 20);
  B.Canvas().FillPath(Triangle, TvgRect{0, 0, 20, 20}, 1, Brush);
  EXPECT_EQ(PixelAt(B, 2, 2), Red);
  EXPECT_EQ(PixelAt(B, 3, 2), Green);
  // Here x + y > 20, which is outside the triangle.
  EXPECT_EQ(PixelAt(B, 18, 18), 0u);

  Brush.Bitmap().SetWrapMode(vgWrapTileStretch);
  TvgBitmap S(20, 20);
  S.Canvas().FillPath(Triangle, TvgRect{0, 0, 20, 20}, 1, Brush);
  EXPECT_TRUE(Near(PixelAt(S, 1, 1), Red, 4));
  EXPECT_EQ(PixelAt(S, 18, 18), 0u);
}

TEST(BrushPaint, SolidOpacityRoundedCornersAndBrushesThatFillNothing) {
  TvgBitmap B(20, 20);
  TvgBrush Red(vgBrushSolid, 0xFFFF0000);
  // Opacity 0.5 on opaque red stores alpha 0x80 with red scaled to 0x80.
  B.Canvas().FillRect(TvgRect{0, 0, 10, 10}, 0, 0, AllCorners, 0.5f, Red);
  EXPECT_TRUE(Near(SwapRedBlue(B.Bits()[5 * 20 + 5]), 0x80800000, 1));  // premultiplied
  // A radius of 5 cuts off the corner pixel (10,10), while the centre stays filled.
  B.Canvas().FillRect(TvgRect{10, 10, 20, 20}, 5, 5, AllCorners, 1, Red);
  EXPECT_EQ(PixelAt(B, 10, 10), 0u);
  EXPECT_EQ(PixelAt(B, 15, 15), 0xFFFF0000u);

  TvgBitmap C(10, 10);
  TvgBrush None(vgBrushNone, vcBlack);
  C.Canvas().FillRect(TvgRect{0, 0, 10, 10}, 0, 0, AllCorners, 1, None);
  TvgBrush Missing(vgBrushResource, vcBlack);
  Missing.Resource().SetResourceName("NoSuchBrush");
  C.Canvas().FillRect(TvgRect{0, 0, 10, 10}, 0, 0, AllCorners, 1, Missing);
  C.Canvas().FillRect(TvgRect{0, 0, 10, 10}, 0, 0, AllCorners, 0, Red);
  // ASSERT stops at the first painted pixel, after the empty brush, the unresolved resource and
  // the zero opacity fill.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(C.Bits()[i], 0u);

  // A resource brush fills with the brush it finds.
  TvgBrushObject Found;
  // The resource brush below names this object and is expected to paint its green.
  Found.SetName("PaintTestGreen");
  Found.Brush().SetSolidColor(0xFF00FF00);
  TvgBrush Resource(vgBrushResource, vcBlack);
  Resource.Resource().SetResourceName("PaintTestGreen");
  C.Canvas().FillRect(TvgRect{0, 0, 10, 10}, 0, 0, AllCorners, 1, Resource);
  EXPECT_EQ(PixelAt(C, 5, 5), 0xFF00FF00u);
}

}  // namespace
