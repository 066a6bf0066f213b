// Smooth stretched drawing: strong reductions average the covered area,
// enlargements and mild reductions stay bilinear.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "nonewthreads.h"
#include "vg_bitmap.h"
#include "vg_bitmap_image.h"
#include "vg_canvas.h"
#include "vg_canvas_qpainter.h"
#include "vg_scaler.h"
#include "vg_stop.h"

namespace {

std::uint32_t Px(int r, int g, int b, int a) {
  return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 |
         static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(a) << 24;
}
int Chan(std::uint32_t P, int c) { return static_cast<int>((P >> (8 * c)) & 0xFF); }

// A picture that aliases under point sampling: a zone plate (rings whose
// frequency rises to one cycle per two pixels at the corners) in red, a
// one-pixel checkerboard in green, a second zone plate in blue, and an alpha
// that is opaque on the left half and fades on the right (premultiplied).
std::unique_ptr<TvgBitmap> Pattern(int W, int H) {
  auto B = std::make_unique<TvgBitmap>(W, H);
  const double R2 = static_cast<double>(W) * W / 4 + static_cast<double>(H) * H / 4;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double DX = x - W / 2.0, DY = y - H / 2.0;
      // Local frequency r / (2 Rmax) cycles per pixel: one cycle per two pixels at the corners.
      const double Phase = M_PI * (DX * DX + DY * DY) / (2 * std::sqrt(R2));
      const int R = static_cast<int>(std::lround(127.5 + 127.5 * std::cos(Phase)));
      const int G = ((x + y) & 1) ? 255 : 0;
      const int Bl = static_cast<int>(std::lround(127.5 + 127.5 * std::sin(M_PI * DX * DX / W)));
      const int A = x < W / 2 ? 255 : 255 - (x - W / 2) * 200 / (W / 2);
      auto Pm = [&](int c) { return static_cast<int>(std::lround(c * A / 255.0)); };
      B->ScanLine(y)[x] = Px(Pm(R), Pm(G), Pm(Bl), A);
    }
  return B;
}

// The exact area average of the premultiplied pixels of Src (part of B) under
// target pixel (X, Y) when Src is stretched onto the target rectangle Dst;
// partly covered pixels get the covered part.
void AreaReference(const TvgBitmap& B, const QRectF& Src, const QRectF& Dst, int X, int Y, long double Out[4]) {
  auto Taps = [](double S0, double S1, double D0, double D1, int P, int Limit) {
    std::vector<std::pair<int, long double>> T;
    const long double K = (static_cast<long double>(D1) - D0) / (S1 - S0);
    const long double Lo = std::max<long double>(P, D0), Hi = std::min<long double>(P + 1, D1);
    if (Hi <= Lo) return T;
    const long double U0 = S0 + (Lo - D0) / K, U1 = S0 + (Hi - D0) / K;
    for (int k = std::max(0, static_cast<int>(std::floor(U0))); k < std::min<long double>(Limit, std::ceil(U1)); ++k) {
      const long double O = std::min<long double>(U1, k + 1) - std::max<long double>(U0, k);
      if (O > 0) T.emplace_back(k, O * K);
    }
    return T;
  };
  const auto TX = Taps(Src.left(), Src.right(), Dst.left(), Dst.right(), X, B.Width());
  const auto TY = Taps(Src.top(), Src.bottom(), Dst.top(), Dst.bottom(), Y, B.Height());
  for (int c = 0; c < 4; ++c) Out[c] = 0;
  for (const auto& [l, WY] : TY)
    for (const auto& [k, WX] : TX)
      for (int c = 0; c < 4; ++c) Out[c] += WY * WX * Chan(B.ScanLine(l)[k], c);
}

struct TDiff {
  double Mean = 0;
  int Max = 0;
};

// Compares the drawn picture with the reference: Src of Source over Back at
// Opacity, placed on Dst (target pixel coordinates).
TDiff Compare(const TvgBitmap& Drawn, const TvgBitmap& Source, const QRectF& Src, const QRectF& Dst,
              std::uint32_t Back, long double Opacity) {
  long double Sum = 0;
  long long N = 0;
  TDiff D;
  for (int y = 0; y < Drawn.Height(); ++y)
    for (int x = 0; x < Drawn.Width(); ++x) {
      long double S[4];
      AreaReference(Source, Src, Dst, x, y, S);
      const long double SA = S[3] * Opacity;
      for (int c = 0; c < 4; ++c) {
        const long double Want = S[c] * Opacity + Chan(Back, c) * (1 - SA / 255);
        const int Diff = static_cast<int>(std::lround(std::fabs(Want - Chan(Drawn.ScanLine(y)[x], c))));
        Sum += std::fabs(Want - Chan(Drawn.ScanLine(y)[x], c));
        D.Max = std::max(D.Max, Diff);
        ++N;
      }
    }
  D.Mean = static_cast<double>(Sum / N);
  return D;
}

TvgMatrix ScaleMove(float S, float DX, float DY) {
  TvgMatrix M;
  M.m[0][0] = S;
  M.m[1][1] = S;
  M.m[2][0] = DX;
  M.m[2][1] = DY;
  return M;
}

}  // namespace

// The reductions that alias under bilinear sampling come out as the exact
// area average, wherever the target lies, with a source part, a canvas
// transform, an opacity and something already on the target.
TEST(SmoothStretch, StrongReductionsAverageTheCoveredArea) {
  struct TCase {
    const char* Name;
    int SW, SH;          // source picture
    QRectF Src;          // part drawn
    int TW, TH;          // target bitmap
    QRectF Dst;          // canvas coordinates
    TvgMatrix M;         // canvas transform
    float Opacity;
    std::uint32_t Back;  // target's pixels before
  };
  const TCase Cases[] = {
      {"8x", 1200, 800, QRectF(0, 0, 1200, 800), 150, 100, QRectF(0, 0, 150, 100), IdentityMatrix, 1, 0},
      {"23.4x", 2340, 1404, QRectF(0, 0, 2340, 1404), 100, 60, QRectF(0, 0, 100, 60), IdentityMatrix, 1, 0},
      // Cut on the left and right as "Auto Fit" does, fractional width.
      {"23.4x cut", 2340, 1404, QRectF(0, 0, 2340, 1404), 90, 60, QRectF(-5, 0, 95, 60), IdentityMatrix, 1, 0},
      // Fractional edges: the border pixels are partly covered.
      {"8x fractional", 1200, 800, QRectF(0, 0, 1200, 800), 160, 110, QRectF(3.3, 2.6, 153.3, 102.6), IdentityMatrix,
       1, 0},
      {"source part", 1200, 800, QRectF(130.5, 40, 1130.5, 740), 100, 70, QRectF(0, 0, 100, 70), IdentityMatrix, 1, 0},
      {"transform", 1200, 800, QRectF(0, 0, 1200, 800), 100, 80, QRectF(0, 0, 300, 200), ScaleMove(0.25f, 10, 20), 1,
       0},
      {"opacity over", 1200, 800, QRectF(0, 0, 1200, 800), 150, 100, QRectF(0, 0, 150, 100), IdentityMatrix, 0.5f,
       Px(20, 200, 90, 255)},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Source = Pattern(C.SW, C.SH);
    TvgBitmap Target(C.TW, C.TH);
    Target.Clear(C.Back);
    Target.Canvas().SetMatrix(C.M);
    Target.Canvas().DrawBitmap(*Source, MakeRect(C.Src.left(), C.Src.top(), C.Src.right(), C.Src.bottom()),
                               MakeRect(C.Dst.left(), C.Dst.top(), C.Dst.right(), C.Dst.bottom()), C.Opacity);
    const QRectF Device = TvgCanvasQPainter::ToTransform(C.M).mapRect(C.Dst);
    const TDiff D = Compare(Target, *Source, C.Src, Device, C.Back, C.Opacity);
    EXPECT_LE(D.Mean, 1.0);
    EXPECT_LE(D.Max, 8);
  }
}

// The same reference tells plain bilinear sampling apart: the test would
// catch a smooth stretch that went back to it.
TEST(SmoothStretch, ReferenceRejectsBilinearSampling) {
  const auto Source = Pattern(1200, 800);
  TvgBitmap Target(150, 100);
  QImage T = BitmapSurface(Target);
  QPainter P(&T);
  P.setRenderHint(QPainter::SmoothPixmapTransform, true);
  P.drawImage(QRectF(0, 0, 150, 100), BitmapImage(*Source));
  P.end();
  const TDiff D = Compare(Target, *Source, QRectF(0, 0, 1200, 800), QRectF(0, 0, 150, 100), 0, 1);
  EXPECT_GT(D.Mean, 4.0);
  EXPECT_GT(D.Max, 60);
}

// Enlargements and reductions down to half are bilinear, byte for byte as
// the painter draws them.
TEST(SmoothStretch, EnlargementsAndMildReductionsStayBilinear) {
  const auto Source = Pattern(120, 80);
  const QRectF Targets[] = {QRectF(0, 0, 240, 160), QRectF(3.5, 1.25, 303.5, 201.25), QRectF(0, 0, 84, 56),
                            QRectF(0, 0, 60, 40), QRectF(0, 0, 300, 40)};
  for (const QRectF& R : Targets) {
    SCOPED_TRACE(R.width());
    TvgBitmap Ours(310, 210), Painter(310, 210);
    Ours.Canvas().DrawBitmap(*Source, MakeRect(0, 0, 120, 80), MakeRect(R.left(), R.top(), R.right(), R.bottom()), 1);
    QImage T = BitmapSurface(Painter);
    QPainter P(&T);
    P.setRenderHint(QPainter::Antialiasing, true);
    P.setRenderHint(QPainter::SmoothPixmapTransform, true);
    P.drawImage(R, BitmapImage(*Source), QRectF(0, 0, 120, 80));
    P.end();
    EXPECT_EQ(0, std::memcmp(Ours.Bits(), Painter.Bits(), static_cast<std::size_t>(Ours.PixelCount()) * 4));
  }
}

// A turned, mirrored or one-way-enlarged stretch still averages the axis
// that shrinks: a one-pixel black and white checkerboard reduced 8 times
// becomes an even grey, where sampling would pick black or white.
TEST(SmoothStretch, TurnedAndMixedStretchesAverageTheShrinkingAxis) {
  TvgBitmap Checker(800, 800);
  for (int y = 0; y < 800; ++y)
    for (int x = 0; x < 800; ++x) Checker.ScanLine(y)[x] = ((x + y) & 1) ? Px(255, 255, 255, 255) : Px(0, 0, 0, 255);
  struct TCase {
    const char* Name;
    TvgMatrix M;
    QRectF Dst;
    QRect Inner;  // pixels well inside the drawn area
  };
  TvgMatrix Turn;  // a quarter turn about (100, 0), then down by 0
  Turn.m[0][0] = 0;
  Turn.m[0][1] = 1;
  Turn.m[1][0] = -1;
  Turn.m[1][1] = 0;
  Turn.m[2][0] = 100;
  TvgMatrix Mirror = ScaleMove(1, 100, 0);
  Mirror.m[0][0] = -1;
  const TCase Cases[] = {
      {"quarter turn", Turn, QRectF(0, 0, 100, 100), QRect(5, 5, 90, 90)},
      {"mirrored", Mirror, QRectF(0, 0, 100, 100), QRect(5, 5, 90, 90)},
      {"wide", IdentityMatrix, QRectF(0, 0, 1600, 100), QRect(5, 5, 150, 90)},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TvgBitmap Target(160, 100);
    Target.Canvas().SetMatrix(C.M);
    Target.Canvas().DrawBitmap(Checker, MakeRect(0, 0, 800, 800),
                               MakeRect(C.Dst.left(), C.Dst.top(), C.Dst.right(), C.Dst.bottom()), 1);
    for (int y = C.Inner.top(); y <= C.Inner.bottom(); ++y)
      for (int x = C.Inner.left(); x <= C.Inner.right(); ++x) {
        const std::uint32_t P = Target.ScanLine(y)[x];
        ASSERT_EQ(Chan(P, 3), 255) << x << "," << y;
        ASSERT_NEAR(Chan(P, 0), 128, 3) << x << "," << y;
      }
  }
}

// Drawing a bitmap onto itself reads the picture as it was.
TEST(SmoothStretch, DrawingOntoItselfReadsTheOldPixels) {
  const auto Source = Pattern(400, 300);
  TvgBitmap Self(400, 300), Copy(400, 300), Other(400, 300);
  Self.Assign(*Source);
  Copy.Assign(*Source);
  Other.Assign(*Source);
  Self.Canvas().DrawBitmap(Self, MakeRect(0, 0, 400, 300), MakeRect(10, 10, 60, 47.5f), 1);
  Other.Canvas().DrawBitmap(Copy, MakeRect(0, 0, 400, 300), MakeRect(10, 10, 60, 47.5f), 1);
  EXPECT_EQ(0, std::memcmp(Self.Bits(), Other.Bits(), static_cast<std::size_t>(Self.PixelCount()) * 4));
}

// The area filter directly: a reduction by a whole factor with aligned
// edges averages each block exactly, and the result does not depend on how
// many threads share the rows.
TEST(AreaStretch, WholeFactorBlocksAndThreadCounts) {
  TvgBitmap Source(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const int A = (x * 7 + y * 13) % 256;
      Source.ScanLine(y)[x] = Px(A * ((x + y) % 3) / 2, A / 2, A, A);
    }
  TvgBitmap One(16, 12), Many(16, 12);
  const TvgConstPixelSpan From{Source.Bits(), 64, 48, 64};
  AreaStretch(From, QRectF(0, 0, 64, 48), {One.Bits(), 16, 12, 16}, QRectF(0, 0, 16, 12), 1, false, 1);
  AreaStretch(From, QRectF(0, 0, 64, 48), {Many.Bits(), 16, 12, 16}, QRectF(0, 0, 16, 12), 1, false, 5);
  EXPECT_EQ(0, std::memcmp(One.Bits(), Many.Bits(), 16 * 12 * 4));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < 4; ++c) {
        int Sum = 0;
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) Sum += Chan(Source.ScanLine(4 * y + j)[4 * x + i], c);
        EXPECT_EQ(Chan(One.ScanLine(y)[x], c), static_cast<int>(std::lround(Sum / 16.0))) << x << "," << y;
        EXPECT_LE(Chan(One.ScanLine(y)[x], c), Chan(One.ScanLine(y)[x], 3));
      }
  // Scale 1 with aligned edges copies; a source part beyond the picture is
  // transparent.
  TvgBitmap Same(64, 48);
  AreaStretch(From, QRectF(0, 0, 64, 48), {Same.Bits(), 64, 48, 64}, QRectF(0, 0, 64, 48), 1, false);
  EXPECT_EQ(0, std::memcmp(Same.Bits(), Source.Bits(), 64 * 48 * 4));
  TvgBitmap Beyond(4, 4);
  Beyond.Clear(Px(9, 9, 9, 9));
  AreaStretch(From, QRectF(64, 0, 128, 48), {Beyond.Bits(), 4, 4, 4}, QRectF(0, 0, 4, 4), 1, false);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Beyond.ScanLine(y)[x], 0u);
}

// In a process that can make no new thread, nothing waits for one: the
// workers of a reduction that cannot start leave their rows to the calling
// thread (the same picture), and an enlargement, which Qt draws, ends short
// of memory. A wait for ever fails the test.
TEST(AreaStretch, NoThreadToBeHadIsNeverWaitedFor) {
  constexpr const char* Child = "LUMIREX_TEST_NO_NEW_THREADS";
  if (std::getenv(Child)) {
    TvgBitmap Source(1600, 1200);
    for (int y = 0; y < 1200; ++y)
      for (int x = 0; x < 1600; ++x) Source.ScanLine(y)[x] = Px((x * 3 + y) % 256, x % 256, y % 256, 255);
    const TvgConstPixelSpan From{Source.Bits(), 1600, 1200, 1600};
    TvgBitmap One(500, 400), Many(500, 400);
    AreaStretch(From, QRectF(0, 0, 1600, 1200), {One.Bits(), 500, 400, 500}, QRectF(0, 0, 500, 400), 1, false, 1);
    if (!RefuseNewThreads()) std::_Exit(KThreadsNotRefused);
    alarm(60);
    AreaStretch(From, QRectF(0, 0, 1600, 1200), {Many.Bits(), 500, 400, 500}, QRectF(0, 0, 500, 400), 1, false, 6);
    if (std::memcmp(One.Bits(), Many.Bits(), 500 * 400 * 4) != 0) std::_Exit(4);
    try {
      static_cast<void>(ScaledSmooth(BitmapImage(Source), QSize(2000, 1500)));
    } catch (const std::bad_alloc&) {
      std::_Exit(0);
    }
    std::_Exit(5);
  }
  switch (ExitCodeOf(RunThisTestAlone(Child))) {
    case -1: FAIL() << "waited for ever"; break;
    case KThreadsNotRefused: GTEST_SKIP() << "threads cannot be refused on this system"; break;
    case 4: FAIL() << "the reduction came out otherwise"; break;
    case 5: FAIL() << "the enlargement did not end short of memory"; break;
    default: SUCCEED();
  }
}

// A render that is stopped leaves the rest of its reduction undrawn: the
// workers ask the stop every 16 rows. Stopped from the start no row is
// touched; stopped after the first question, one band of rows at most.
TEST(AreaStretch, AStoppedRenderLeavesTheRestOfThePicture) {
  TvgBitmap Source(64, 1024);
  for (int y = 0; y < 1024; ++y)
    for (int x = 0; x < 64; ++x) Source.ScanLine(y)[x] = Px(x * 3, y % 256, 7, 255);
  const TvgConstPixelSpan From{Source.Bits(), 64, 1024, 64};
  struct TCase {
    int Threads;
    long StopAfter;  // the stop says true from this question on
    int MaxRows;     // rows that may have been drawn
  };
  for (const TCase& C : {TCase{1, 0, 0}, TCase{4, 0, 0}, TCase{1, 1, 16}}) {
    SCOPED_TRACE(testing::Message() << "threads " << C.Threads << " stop after " << C.StopAfter);
    TvgBitmap Out(16, 256);
    Out.Clear(Px(1, 2, 3, 4));
    const std::uint32_t Untouched = Out.ScanLine(0)[0];
    ASSERT_NE(Untouched, 0u);
    std::atomic<long> Asked{0};
    {
      const TLoadStopScope Stop([&] { return Asked++ >= C.StopAfter; });
      AreaStretch(From, QRectF(0, 0, 64, 1024), {Out.Bits(), 16, 256, 16}, QRectF(0, 0, 16, 256), 1, false, C.Threads);
    }
    EXPECT_GE(Asked.load(), 1);
    int Drawn = 0;
    for (int y = 0; y < 256; ++y)
      if (Out.ScanLine(y)[0] != Untouched) ++Drawn;
    EXPECT_LE(Drawn, C.MaxRows);
  }
  // A stop that says false changes nothing.
  TvgBitmap Plain(16, 256), Asked(16, 256);
  AreaStretch(From, QRectF(0, 0, 64, 1024), {Plain.Bits(), 16, 256, 16}, QRectF(0, 0, 16, 256), 1, false, 4);
  {
    const TLoadStopScope Never([] { return false; });
    AreaStretch(From, QRectF(0, 0, 64, 1024), {Asked.Bits(), 16, 256, 16}, QRectF(0, 0, 16, 256), 1, false, 4);
  }
  EXPECT_EQ(0, std::memcmp(Plain.Bits(), Asked.Bits(), 16 * 256 * 4));
}

// The window's smooth picture is made again after every render: into the
// picture of the last one where nothing else shares it, with the same bytes
// as a new one and a new cache key (what was painted from the old pixels must
// not stand for the new ones); a picture still shared, or of another size or
// format, is left alone and a new one made.
TEST(ScaledSmooth, RedrawsInItsOwnPixelsOnlyWhenNothingElseHoldsThem) {
  auto A = Pattern(97, 61);
  auto B = Pattern(61, 97);
  const QImage FromA = BitmapImage(*A), FromB = BitmapImage(*B);
  const QSize Size(40, 27);
  const QImage FreshA = ScaledSmooth(FromA, Size), FreshB = ScaledSmooth(FromB, Size);
  ASSERT_EQ(FreshA.format(), QImage::Format_ARGB32_Premultiplied);
  ASSERT_NE(FreshA, FreshB);

  QImage Out(Size, QImage::Format_ARGB32_Premultiplied);
  Out.fill(0x80402010u);
  const uchar* Pixels = Out.constBits();
  qint64 Key = Out.cacheKey();
  ScaledSmooth(FromA, Size, Out);
  EXPECT_EQ(Out, FreshA);
  EXPECT_EQ(Out.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(Out.constBits(), Pixels);
  EXPECT_NE(Out.cacheKey(), Key);

  // Shared: the other holder keeps its picture.
  const QImage Held = Out;
  ScaledSmooth(FromB, Size, Out);
  EXPECT_EQ(Out, FreshB);
  EXPECT_EQ(Held, FreshA);

  struct TCase {
    QSize Size;
    QImage::Format Format;
  } const Cases[] = {{QSize(41, 27), QImage::Format_ARGB32_Premultiplied},
                     {Size, QImage::Format_RGBA8888_Premultiplied},
                     {Size, QImage::Format_ARGB32}};
  for (const TCase& C : Cases) {
    QImage Other(C.Size, C.Format);
    Other.fill(0x11223344u);
    const QImage Before = Other.copy();
    Out = Other;
    ScaledSmooth(FromA, Size, Out);
    EXPECT_EQ(Out, FreshA) << C.Size.width() << " " << C.Format;
    EXPECT_EQ(Other, Before) << C.Size.width() << " " << C.Format;
  }
  // Nothing to draw from: a null picture.
  ScaledSmooth(QImage(), Size, Out);
  EXPECT_TRUE(Out.isNull());
}
