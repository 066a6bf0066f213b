// The QPainter canvas drawing into a bitmap's own pixels.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "nonewthreads.h"
#include "vg_bitmap.h"
#include "vg_canvas.h"
#include "vg_color.h"
#include "vg_path.h"
#include "vg_threadstart.h"

namespace {

std::uint32_t Px(int r, int g, int b, int a) {
  return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 |
         static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(a) << 24;
}
int Chan(std::uint32_t P, int c) { return static_cast<int>((P >> (8 * c)) & 0xFF); }

constexpr TvgColor Red = 0xFFFF0000u;  // straight colour value: alpha, red, green, blue

}  // namespace

TEST(CanvasQPainter, FillRectWritesPremultipliedPixelsInPlace) {
  TvgBitmap B(10, 10);
  const std::uint32_t* Bits = B.Bits();
  B.Canvas().FillRect(MakeRect(2, 3, 6, 8), 0, 0, AllCorners, 1, Red);
  EXPECT_EQ(B.Bits(), Bits);  // drawn into the bitmap's own buffer
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool In = x >= 2 && x < 6 && y >= 3 && y < 8;
      EXPECT_EQ(B.ScanLine(y)[x], In ? Px(255, 0, 0, 255) : 0u) << x << "," << y;
    }
  // A colour with its own alpha, and an opacity: both reach the pixel.
  TvgBitmap C(4, 4);
  C.Canvas().FillRect(MakeRect(0, 0, 4, 4), 0, 0, 0, 1, 0x800000FFu);
  EXPECT_EQ(C.ScanLine(1)[1], Px(0, 0, 128, 128));
  TvgBitmap D(4, 4);
  D.Canvas().FillRect(MakeRect(0, 0, 4, 4), 0, 0, 0, 0.5f, 0xFF00FF00u);
  EXPECT_NEAR(Chan(D.ScanLine(2)[2], 3), 128, 1);
  EXPECT_EQ(Chan(D.ScanLine(2)[2], 1), Chan(D.ScanLine(2)[2], 3));
  EXPECT_EQ(Chan(D.ScanLine(2)[2], 0), 0);
}

TEST(CanvasQPainter, FillRectRoundsOnlyTheGivenCorners) {
  TvgBitmap B(20, 20);
  B.Canvas().FillRect(MakeRect(0, 0, 20, 20), 8, 8, crTopLeft | crBottomRight, 1, Red);
  EXPECT_EQ(B.ScanLine(0)[0], 0u);      // rounded away
  EXPECT_EQ(B.ScanLine(19)[19], 0u);    // rounded away
  EXPECT_EQ(B.ScanLine(0)[19], Px(255, 0, 0, 255));  // square corner
  EXPECT_EQ(B.ScanLine(19)[0], Px(255, 0, 0, 255));  // square corner
  EXPECT_EQ(B.ScanLine(10)[10], Px(255, 0, 0, 255));
}

TEST(CanvasQPainter, MatrixTranslationUsesTheThirdRow) {
  TvgBitmap B(10, 10);
  TvgMatrix M;
  M.m[2][0] = 5;  // m31
  M.m[2][1] = 2;  // m32
  B.Canvas().SetMatrix(M);
  B.Canvas().FillRect(MakeRect(0, 0, 2, 2), 0, 0, 0, 1, Red);
  EXPECT_EQ(B.ScanLine(2)[5], Px(255, 0, 0, 255));
  EXPECT_EQ(B.ScanLine(3)[6], Px(255, 0, 0, 255));
  EXPECT_EQ(B.ScanLine(0)[0], 0u);
  EXPECT_EQ(B.ScanLine(4)[7], 0u);
  // A scale in m11/m22 doubles the rectangle.
  TvgBitmap C(10, 10);
  TvgMatrix S;
  S.m[0][0] = 2;
  S.m[1][1] = 2;
  C.Canvas().SetMatrix(S);
  C.Canvas().FillRect(MakeRect(0, 0, 2, 2), 0, 0, 0, 1, Red);
  EXPECT_EQ(C.ScanLine(3)[3], Px(255, 0, 0, 255));
  EXPECT_EQ(C.ScanLine(4)[4], 0u);
}

TEST(CanvasQPainter, DrawBitmapHighSpeedRepeatsPixelsSmoothBlends) {
  TvgBitmap Src(2, 1);
  Src.ScanLine(0)[0] = Px(0, 0, 0, 255);
  Src.ScanLine(0)[1] = Px(255, 255, 255, 255);
  TvgBitmap Fast(8, 1), Smooth(8, 1);
  Fast.Canvas().DrawBitmap(Src, MakeRect(0, 0, 2, 1), MakeRect(0, 0, 8, 1), 1, true);
  Smooth.Canvas().DrawBitmap(Src, MakeRect(0, 0, 2, 1), MakeRect(0, 0, 8, 1), 1, false);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(Fast.ScanLine(0)[x], x < 4 ? Px(0, 0, 0, 255) : Px(255, 255, 255, 255)) << x;
  // Smooth scaling gives greys between the two source pixels.
  int Between = 0;
  for (int x = 0; x < 8; ++x) {
    const int G = Chan(Smooth.ScanLine(0)[x], 1);
    if (G > 20 && G < 235) ++Between;
  }
  EXPECT_GE(Between, 2);
  EXPECT_LT(Chan(Smooth.ScanLine(0)[0], 1), Chan(Smooth.ScanLine(0)[7], 1));
}

TEST(CanvasQPainter, DrawBitmapSourceRectAndOpacity) {
  TvgBitmap Src(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) Src.ScanLine(y)[x] = Px(x * 60, y * 60, 0, 255);
  TvgBitmap Dst(2, 2);
  Dst.Canvas().DrawBitmap(Src, MakeRect(2, 1, 4, 3), MakeRect(0, 0, 2, 2), 1, true);
  EXPECT_EQ(Dst.ScanLine(0)[0], Px(120, 60, 0, 255));
  EXPECT_EQ(Dst.ScanLine(1)[1], Px(180, 120, 0, 255));
  TvgBitmap Half(2, 2);
  Half.Canvas().DrawBitmap(Src, MakeRect(0, 0, 2, 2), MakeRect(0, 0, 2, 2), 0.5f, true);
  EXPECT_NEAR(Chan(Half.ScanLine(1)[1], 3), 128, 1);
  // Onto itself: reads the pixels as they were.
  Src.Canvas().DrawBitmap(Src, MakeRect(0, 0, 2, 2), MakeRect(2, 2, 4, 4), 1, true);
  EXPECT_EQ(Src.ScanLine(3)[3], Px(60, 60, 0, 255));
}

TEST(CanvasQPainter, PathsFillAndStroke) {
  TvgPathData Tri;
  Tri.MoveTo(MakePoint(0, 0));
  Tri.LineTo(MakePoint(20, 0));
  Tri.LineTo(MakePoint(0, 20));
  Tri.ClosePath();
  TvgBitmap B(20, 20);
  B.Canvas().FillPath(Tri, 1, Red);
  EXPECT_EQ(B.ScanLine(2)[2], Px(255, 0, 0, 255));
  EXPECT_EQ(B.ScanLine(17)[17], 0u);

  TvgPathData Box;
  Box.MoveTo(MakePoint(4, 4));
  Box.LineTo(MakePoint(16, 4));
  Box.CurveTo(MakePoint(16, 8), MakePoint(16, 12), MakePoint(16, 16));
  Box.LineTo(MakePoint(4, 16));
  Box.ClosePath();
  EXPECT_EQ(Box.GetBounds(), MakeRect(4, 4, 16, 16));
  TvgBitmap S(20, 20);
  S.Canvas().DrawPath(Box, 2, 1, Red);
  EXPECT_EQ(S.ScanLine(4)[10], Px(255, 0, 0, 255));  // on the top edge
  EXPECT_EQ(S.ScanLine(10)[15], Px(255, 0, 0, 255)); // on the curved right edge
  EXPECT_EQ(S.ScanLine(10)[10], 0u);                  // inside
  EXPECT_EQ(S.ScanLine(1)[1], 0u);                    // outside
}

TEST(CanvasQPainter, CanvasSurvivesReallocation) {
  TvgBitmap B(6, 6);
  B.Canvas().FillRect(MakeRect(0, 0, 6, 6), 0, 0, 0, 1, Red);
  ASSERT_NE(B.Handle(), nullptr);
  void* Handle = B.Handle();
  B.SetSize(6, 6);  // same size: pixels, canvas and handle stay
  EXPECT_TRUE(B.HasCanvas());
  EXPECT_EQ(B.Handle(), Handle);
  EXPECT_EQ(B.ScanLine(5)[5], Px(255, 0, 0, 255));
  B.SetSize(30, 20);  // a new buffer: the old surface is released
  EXPECT_FALSE(B.HasCanvas());
  EXPECT_EQ(B.Handle(), nullptr);
  B.Canvas().FillRect(MakeRect(25, 15, 30, 20), 0, 0, 0, 1, 0xFF0000FFu);
  EXPECT_EQ(B.ScanLine(19)[29], Px(0, 0, 255, 255));
  EXPECT_EQ(B.ScanLine(0)[0], 0u);
  // Destroying a bitmap whose canvas and surface exist is clean too.
  auto* T = new TvgBitmap(3, 3);
  T->Canvas().FillRect(MakeRect(0, 0, 1, 1), 0, 0, 0, 1, Red);
  delete T;
}

TEST(CanvasQPainter, DrawsOnAWorkerThread) {
  TvgBitmap B(16, 16);
  TvgBitmap Src(2, 2);
  Src.Clear(0xFF00FF00u);
  std::thread Worker([&] {
    B.Canvas().FillRect(MakeRect(0, 0, 8, 16), 0, 0, 0, 1, Red);
    B.Canvas().DrawBitmap(Src, MakeRect(0, 0, 2, 2), MakeRect(8, 0, 16, 16), 1, true);
  });
  Worker.join();
  EXPECT_EQ(B.ScanLine(5)[3], Px(255, 0, 0, 255));
  EXPECT_EQ(B.ScanLine(5)[12], Px(0, 255, 0, 255));
}

// With Qt's threads made at the start and kept, nothing waits for a thread
// that cannot be made later: Qt's own shared-out fill on the calling thread
// ends, and the canvas draws what it drew before (without them kept, the
// canvas would end short of memory and the fill would wait for ever).
TEST(CanvasQPainter, KeptThreadsAreEnoughWhenNoNewOneCanBeMade) {
  constexpr const char* Child = "LUMIREX_TEST_NO_NEW_THREADS";
  if (std::getenv(Child)) {
    if (KeepQtThreads() < 1) std::_Exit(3);
    const auto Draw = [](TvgBitmap& B) {
      B.Canvas().FillRect(TvgRect{10.5f, 10.5f, 2990, 1990}, 40, 40, AllCorners, 0.5f, 0xFF3080C0u);
    };
    TvgBitmap Before(3000, 2000), After(3000, 2000);
    Draw(Before);
    if (!RefuseNewThreads()) std::_Exit(KThreadsNotRefused);
    alarm(60);
    QImage Plain(3000, 2000, QImage::Format_ARGB32_Premultiplied);
    Plain.fill(0);
    {
      QPainter P(&Plain);
      P.fillRect(Plain.rect(), QColor(10, 20, 30, 128));
    }
    try {
      Draw(After);
    } catch (const std::bad_alloc&) {
      std::_Exit(4);
    }
    std::_Exit(std::memcmp(Before.Bits(), After.Bits(), 3000 * 2000 * 4) == 0 ? 0 : 5);
  }
  switch (ExitCodeOf(RunThisTestAlone(Child))) {
    case -1: FAIL() << "waited for ever"; break;
    case KThreadsNotRefused: GTEST_SKIP() << "threads cannot be refused on this system"; break;
    case 3: FAIL() << "no thread was kept"; break;
    case 4: FAIL() << "the canvas found no thread"; break;
    case 5: FAIL() << "the canvas drew otherwise"; break;
    default: SUCCEED();
  }
}
