#include <gtest/gtest.h>

#include "vg_bitmap.h"

namespace {

std::uint32_t Px(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return r | (g << 8) | (b << 16) | (static_cast<std::uint32_t>(a) << 24);
}

void FillRows(TvgBitmap& B) {
  for (int y = 0; y < B.Height(); ++y)
    for (int x = 0; x < B.Width(); ++x) B.ScanLine(y)[x] = Px(y, x, 0, 255);
}

}  // namespace

TEST(Bitmap, SizesBelowOneBecomeOneAndStartTransparent) {
  TvgBitmap A(0, 0);
  EXPECT_EQ(A.Width(), 1);
  EXPECT_EQ(A.Height(), 1);
  EXPECT_EQ(A.Bits()[0], 0u);
  A.SetSize(0, 5);
  EXPECT_EQ(A.Width(), 1);
  EXPECT_EQ(A.Height(), 5);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(A.ScanLine(y)[0], 0u);
}

TEST(Bitmap, SetSizeKeepsPixelsOnlyAtTheSameSize) {
  TvgBitmap B(3, 2);
  FillRows(B);
  B.SetSize(3, 2);
  EXPECT_EQ(B.ScanLine(1)[2], Px(1, 2, 0, 255));
  B.SetSize(2, 3);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(B.Bits()[i], 0u);
}

TEST(Bitmap, ScanLineOutsideIsNull) {
  TvgBitmap B(4, 3);
  EXPECT_EQ(B.ScanLine(-1), nullptr);
  EXPECT_EQ(B.ScanLine(3), nullptr);
  EXPECT_EQ(B.ScanLine(2), B.Bits() + 8);
}

TEST(Bitmap, FlipVerticalOddAndEvenHeights) {
  for (int h : {1, 2, 3}) {
    TvgBitmap B(2, h);
    FillRows(B);
    int changes = 0;
    B.OnChange = [&](TvgBitmap*) { ++changes; };
    B.FlipVertical();
    EXPECT_EQ(changes, 1);
    for (int y = 0; y < h; ++y) EXPECT_EQ(B.ScanLine(y)[1], Px(h - 1 - y, 1, 0, 255)) << "h=" << h;
  }
}

TEST(Bitmap, FillColorKeepsShapeAndScalesAlpha) {
  TvgBitmap B(2, 1);
  B.Bits()[0] = Px(10, 20, 30, 128);
  // Opaque red as a colour value, passed in pixel byte order.
  B.FillColor(SwapRedBlue(0xFFFF0000u));
  EXPECT_EQ(B.Bits()[0], Px(128, 0, 0, 128));
  EXPECT_EQ(B.Bits()[1], 0u);
}

TEST(Bitmap, ApplyMaskShiftedLeavesUncoveredColumns) {
  TvgBitmap B(5, 1);
  for (int x = 0; x < 5; ++x) B.Bits()[x] = Px(200, 100, 50, 255);
  std::uint8_t Mask[5] = {255, 255, 255, 255, 255};
  B.ApplyMask(Mask, 3, 0);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(B.Bits()[x], Px(200, 100, 50, 255));
  for (int x = 3; x < 5; ++x) EXPECT_EQ(B.Bits()[x], 0u);
}

TEST(Bitmap, ApplyMaskScalesAlphaByRemainingCoverage) {
  TvgBitmap B(1, 1);
  B.Bits()[0] = Px(255, 255, 255, 255);
  std::uint8_t Mask[1] = {128};
  B.ApplyMask(Mask, 0, 0);
  // alpha 255 * (127/255) = 127, colour premultiplied again.
  EXPECT_EQ(B.Bits()[0] >> 24, 127u);
  EXPECT_EQ(B.Bits()[0] & 0xFF, 127u);
}

TEST(Bitmap, InvertAlphaTwiceLosesColours) {
  TvgBitmap B(2, 2);
  B.Clear(0xFF336699u);
  B.InvertAlpha();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(B.Bits()[i], 0u);
  B.InvertAlpha();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(B.Bits()[i], 0xFF000000u);
}

TEST(Bitmap, AssignCopiesSizeAndPixels) {
  TvgBitmap A(3, 2), B(1, 1);
  FillRows(A);
  B.Assign(A);
  EXPECT_EQ(B.Width(), 3);
  EXPECT_EQ(B.Height(), 2);
  EXPECT_EQ(B.ScanLine(1)[2], Px(1, 2, 0, 255));
}

TEST(Bitmap, CreateMaskHoldsAlpha) {
  TvgBitmap B(2, 1);
  B.Bits()[1] = Px(1, 1, 1, 77);
  auto M = B.CreateMask();
  EXPECT_EQ(M[0], 0);
  EXPECT_EQ(M[1], 77);
}

TEST(Bitmap, ReusedLargeBufferStartsTransparent) {
  const std::uint32_t* Old;
  {
    TvgBitmap A(2000, 1000);
    A.Clear(0xFFFFFFFFu);
    Old = A.Bits();
  }
  // A slightly larger picture (an effect's grown margin) fits the kept buffer.
  TvgBitmap B(2004, 1004);
  EXPECT_EQ(B.Bits(), Old);
  for (std::int64_t i = 0; i < B.PixelCount(); i += 997) ASSERT_EQ(B.Bits()[i], 0u) << i;
  EXPECT_EQ(B.Bits()[B.PixelCount() - 1], 0u);
  // A small picture never takes a large buffer.
  B.SetSize(10, 10);
  TvgBitmap C(20, 20);
  EXPECT_NE(C.Bits(), Old);
}

TEST(Bitmap, SetSizeInPlaceKeepsTheBufferWhenItHoldsTheNewSize) {
  // A large picture's buffer has room for a picture grown by a margin; the
  // bytes stay where they lie, the canvas goes.
  TvgBitmap B(1200, 1000);
  FillRows(B);
  B.Canvas();
  const std::uint32_t* Before = B.Bits();
  const std::uint32_t Second = B.Bits()[1200];  // first pixel of row 1
  ASSERT_TRUE(B.SetSizeInPlace(1210, 1008));
  EXPECT_EQ(B.Width(), 1210);
  EXPECT_EQ(B.Height(), 1008);
  EXPECT_EQ(B.Bits(), Before);
  EXPECT_EQ(B.Bits()[1200], Second);
  EXPECT_FALSE(B.HasCanvas());
  // Too large for the buffer, or empty: refused, nothing changes.
  EXPECT_FALSE(B.SetSizeInPlace(4000, 4000));
  EXPECT_FALSE(B.SetSizeInPlace(0, 10));
  EXPECT_EQ(B.Width(), 1210);
  EXPECT_EQ(B.Height(), 1008);
}

TEST(Bitmap, AViewDrawsOnPixelsItDoesNotOwn) {
  // A view of rows 1 and 2 of a larger picture; freeing it leaves them, and
  // a new size gives it a buffer of its own.
  TvgBitmap Whole(4, 4);
  FillRows(Whole);
  {
    TvgBitmap View(Whole.ScanLine(1), 4, 2);
    EXPECT_EQ(View.ScanLine(0)[3], Whole.ScanLine(1)[3]);
    View.ScanLine(1)[0] = Px(9, 9, 9, 255);
    View.Canvas();
    View.SetSize(3, 3);
    EXPECT_NE(View.Bits(), Whole.ScanLine(1));
    EXPECT_EQ(View.Bits()[0], 0u);
  }
  EXPECT_EQ(Whole.ScanLine(2)[0], Px(9, 9, 9, 255));
  EXPECT_EQ(Whole.ScanLine(1)[3], Px(1, 3, 0, 255));
}
