#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "vg_bitmap.h"
#include "vg_stackblur.h"
#include "vg_stop.h"

namespace {

std::uint32_t Px(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  return b0 | (b1 << 8) | (b2 << 16) | (static_cast<std::uint32_t>(b3) << 24);
}

// The blur written out step by step, with the stack, the look-ahead positions
// and the division table, in the plainest form. The optimised code must agree
// with it byte for byte. Sums are 64-bit, and radii whose table would be large
// divide directly (the same quotients), so that the test stays quick and the
// huge-radius path can be checked too.
void ReferenceStackBlur(std::vector<std::uint32_t>& Pix, int w, int h, int radius) {
  if (radius < 1) return;
  const int wm = w - 1, hm = h - 1, wh = w * h, div = radius + radius + 1;
  std::vector<std::int64_t> ch[4];
  for (auto& c : ch) c.assign(static_cast<std::size_t>(wh), 0);
  std::vector<int> vmin(static_cast<std::size_t>(std::max(w, h)));
  const std::int64_t r1 = radius + 1;
  const std::int64_t D = r1 * r1;
  std::vector<std::int64_t> dv;
  const bool UseTable = 256 * D <= (1 << 20);
  if (UseTable) {
    dv.resize(static_cast<std::size_t>(256 * D));
    for (std::int64_t i = 0; i < 256 * D; ++i) dv[static_cast<std::size_t>(i)] = i / D;
  }
  auto Dv = [&](std::int64_t s) { return UseTable ? dv[static_cast<std::size_t>(s)] : s / D; };
  struct Entry {
    std::int64_t v[4];
  };
  std::vector<Entry> stack(static_cast<std::size_t>(div));
  auto FromPixel = [](std::uint32_t p) {
    Entry e;
    for (int c = 0; c < 4; ++c) e.v[c] = (p >> (8 * c)) & 0xFF;
    return e;
  };

  int yw = 0, yi = 0;
  for (int y = 0; y < h; ++y) {
    std::int64_t sum[4] = {}, insum[4] = {}, outsum[4] = {};
    for (int i = -radius; i <= radius; ++i) {
      const Entry p = FromPixel(Pix[static_cast<std::size_t>(yi + std::min(wm, std::max(i, 0)))]);
      stack[static_cast<std::size_t>(i + radius)] = p;
      const std::int64_t rbs = r1 - std::abs(i);
      for (int c = 0; c < 4; ++c) {
        sum[c] += p.v[c] * rbs;
        if (i > 0)
          insum[c] += p.v[c];
        else
          outsum[c] += p.v[c];
      }
    }
    int stackpointer = radius;
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) ch[c][static_cast<std::size_t>(yi)] = Dv(sum[c]);
      for (int c = 0; c < 4; ++c) sum[c] -= outsum[c];
      const int stackstart = stackpointer - radius + div;
      Entry& sir = stack[static_cast<std::size_t>(stackstart % div)];
      for (int c = 0; c < 4; ++c) outsum[c] -= sir.v[c];
      if (y == 0) vmin[static_cast<std::size_t>(x)] = std::min(x + radius + 1, wm);
      sir = FromPixel(Pix[static_cast<std::size_t>(yw + vmin[static_cast<std::size_t>(x)])]);
      for (int c = 0; c < 4; ++c) {
        insum[c] += sir.v[c];
        sum[c] += insum[c];
      }
      stackpointer = (stackpointer + 1) % div;
      const Entry& cur = stack[static_cast<std::size_t>(stackpointer)];
      for (int c = 0; c < 4; ++c) {
        outsum[c] += cur.v[c];
        insum[c] -= cur.v[c];
      }
      ++yi;
    }
    yw += w;
  }

  for (int x = 0; x < w; ++x) {
    std::int64_t sum[4] = {}, insum[4] = {}, outsum[4] = {};
    int yp = -radius * w;
    for (int i = -radius; i <= radius; ++i) {
      yi = std::max(0, yp) + x;
      Entry e;
      for (int c = 0; c < 4; ++c) e.v[c] = ch[c][static_cast<std::size_t>(yi)];
      stack[static_cast<std::size_t>(i + radius)] = e;
      const std::int64_t rbs = r1 - std::abs(i);
      for (int c = 0; c < 4; ++c) {
        sum[c] += e.v[c] * rbs;
        if (i > 0)
          insum[c] += e.v[c];
        else
          outsum[c] += e.v[c];
      }
      if (i < hm) yp += w;
    }
    yi = x;
    int stackpointer = radius;
    for (int y = 0; y < h; ++y) {
      std::uint32_t out = 0;
      for (int c = 0; c < 4; ++c) out |= static_cast<std::uint32_t>(Dv(sum[c])) << (8 * c);
      Pix[static_cast<std::size_t>(yi)] = out;
      for (int c = 0; c < 4; ++c) sum[c] -= outsum[c];
      const int stackstart = stackpointer - radius + div;
      Entry& sir = stack[static_cast<std::size_t>(stackstart % div)];
      for (int c = 0; c < 4; ++c) outsum[c] -= sir.v[c];
      if (x == 0) vmin[static_cast<std::size_t>(y)] = std::min(y + r1, static_cast<std::int64_t>(hm)) * w;
      const int p = x + vmin[static_cast<std::size_t>(y)];
      for (int c = 0; c < 4; ++c) sir.v[c] = ch[c][static_cast<std::size_t>(p)];
      for (int c = 0; c < 4; ++c) {
        insum[c] += sir.v[c];
        sum[c] += insum[c];
      }
      stackpointer = (stackpointer + 1) % div;
      const Entry& cur = stack[static_cast<std::size_t>(stackpointer)];
      for (int c = 0; c < 4; ++c) {
        outsum[c] += cur.v[c];
        insum[c] -= cur.v[c];
      }
      yi += w;
    }
  }
}

std::vector<std::uint32_t> RandomPixels(int w, int h, std::mt19937& Rng, int Kind) {
  std::vector<std::uint32_t> P(static_cast<std::size_t>(w) * h);
  std::uniform_int_distribution<std::uint32_t> Any;
  for (auto& p : P) {
    switch (Kind) {
      case 0: p = Any(Rng); break;                                   // noise in every byte
      case 1: p = (Any(Rng) & 1) ? 0xFFFFFFFFu : 0u; break;          // hard 255/0 edges, largest sums
      default: p = (Any(Rng) % 7 == 0) ? Px(200, 90, 30, 255) : 0u;  // sparse opaque dots
    }
  }
  return P;
}

std::vector<std::uint32_t> Blurred(std::vector<std::uint32_t> P, int w, int h, int Radius,
                                   const TStackBlurOptions& O) {
  StackBlurPixels(P.data(), w, h, Radius, O);
  return P;
}

}  // namespace

TEST(StackBlur, SingleWhitePixelAtRadiusOne) {
  // Rows: 255*2 div 4 = 127 at the centre, 255 div 4 = 63 beside it; then
  // columns: 63 at the centre, 31 beside it, 15 on the diagonals.
  TvgBitmap B(5, 5);
  B.ScanLine(2)[2] = 0xFFFFFFFFu;
  StackBlurBitmap(nullptr, B, 1, true);
  const int Expected[5][5] = {{0, 0, 0, 0, 0},
                              {0, 15, 31, 15, 0},
                              {0, 31, 63, 31, 0},
                              {0, 15, 31, 15, 0},
                              {0, 0, 0, 0, 0}};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const std::uint8_t v = static_cast<std::uint8_t>(Expected[y][x]);
      EXPECT_EQ(B.ScanLine(y)[x], Px(v, v, v, v)) << x << "," << y;
    }

  // One row shows the row pass alone (the column pass of a single row keeps it).
  TvgBitmap Row(5, 1);
  Row.Bits()[2] = 0xFFFFFFFFu;
  StackBlurBitmap(nullptr, Row, 1, true);
  const std::uint8_t RowExpected[5] = {0, 63, 127, 63, 0};
  for (int x = 0; x < 5; ++x)
    EXPECT_EQ(Row.Bits()[x], Px(RowExpected[x], RowExpected[x], RowExpected[x], RowExpected[x])) << x;
}

TEST(StackBlur, UniformPicturesAndSmallRadiiStayUnchanged) {
  const std::uint32_t Colour = Px(10, 130, 250, 251);
  for (auto [w, h] : {std::pair{1, 1}, {1, 9}, {9, 1}, {23, 17}}) {
    for (int Radius : {1, 8, 35, 135, 2500}) {
      TvgBitmap B(w, h);
      std::fill_n(B.Bits(), B.PixelCount(), Colour);
      StackBlurBitmap(nullptr, B, Radius, true);
      for (std::int64_t i = 0; i < B.PixelCount(); ++i)
        ASSERT_EQ(B.Bits()[i], Colour) << w << "x" << h << " radius " << Radius;
    }
  }
  std::mt19937 Rng(7);
  const auto Original = RandomPixels(13, 11, Rng, 0);
  for (int Radius : {0, -1, -100}) {
    auto P = Original;
    StackBlurPixels(P.data(), 13, 11, Radius);
    EXPECT_EQ(P, Original) << "radius " << Radius;
  }
}

TEST(StackBlur, MatchesThePlainAlgorithmOnRandomPictures) {
  std::mt19937 Rng(20240611);
  const std::pair<int, int> Sizes[] = {{1, 1}, {1, 37}, {37, 1}, {2, 3}, {7, 8}, {8, 7},
                                       {17, 9}, {16, 33}, {33, 40}, {64, 17}, {100, 3}};
  const int Radii[] = {1, 2, 3, 5, 8, 13, 35, 95, 135, 300};
  const std::vector<TStackBlurOptions> Paths = {{1, true}, {1, false}, {3, true}, {3, false}};
  int Case = 0;
  for (auto [w, h] : Sizes)
    for (int Radius : Radii) {
      const auto Original = RandomPixels(w, h, Rng, Case++ % 3);
      auto Expected = Original;
      ReferenceStackBlur(Expected, w, h, Radius);
      for (const auto& O : Paths)
        ASSERT_EQ(Blurred(Original, w, h, Radius, O), Expected)
            << w << "x" << h << " radius " << Radius << " threads " << O.Threads << " simd " << O.UseSimd;
    }
}

TEST(StackBlur, HugeRadiiMatchThePlainAlgorithm) {
  // Past the multiply-and-shift range the blur switches to wide sums; the
  // result must not notice.
  std::mt19937 Rng(99);
  for (int Radius : {StackBlurMaxFastRadius, StackBlurMaxFastRadius + 1, 5000, 40000}) {
    for (auto [w, h] : {std::pair{1, 1}, {3, 1}, {1, 4}, {19, 6}}) {
      const auto Original = RandomPixels(w, h, Rng, 0);
      auto Expected = Original;
      ReferenceStackBlur(Expected, w, h, Radius);
      EXPECT_EQ(Blurred(Original, w, h, Radius, {1, true}), Expected) << w << "x" << h << " radius " << Radius;
      EXPECT_EQ(Blurred(Original, w, h, Radius, {2, false}), Expected) << w << "x" << h << " radius " << Radius;
    }
  }
}

TEST(StackBlur, LargerPictureAcrossThreadCounts) {
  // Enough rows and columns for several row groups and column bands per
  // worker, with ragged ends in both directions.
  std::mt19937 Rng(3);
  const int w = 211, h = 157;
  const auto Original = RandomPixels(w, h, Rng, 2);
  for (int Radius : {4, 35}) {
    auto Expected = Original;
    ReferenceStackBlur(Expected, w, h, Radius);
    for (int Threads : {1, 2, 5, 8})
      for (bool Simd : {true, false})
        ASSERT_EQ(Blurred(Original, w, h, Radius, {Threads, Simd}), Expected)
            << "radius " << Radius << " threads " << Threads << " simd " << Simd;
  }
}

TEST(StackBlur, HooksSeeEveryRowBeforeAndEveryPixelAfter) {
  // BeforeRow applies f to each row before it is blurred and AfterSpan g to
  // the final pixels: the result must be g(blur(f(picture))), every pixel
  // touched once on each side, on every path and at every kind of radius.
  std::mt19937 Rng(17);
  const int w = 83, h = 29;
  const auto Original = RandomPixels(w, h, Rng, 0);
  auto F = [](std::uint32_t p) { return p ^ 0x00FF00FFu; };
  auto G = [](std::uint32_t p) { return (p << 3) | (p >> 29); };
  for (int Radius : {0, 1, 6, 3000})
    for (const TStackBlurOptions& O : {TStackBlurOptions{1, true}, {1, false}, {4, true}, {4, false}}) {
      std::vector<std::uint32_t> Expected(Original.size());
      std::transform(Original.begin(), Original.end(), Expected.begin(), F);
      if (Radius > 0) ReferenceStackBlur(Expected, w, h, Radius);
      std::transform(Expected.begin(), Expected.end(), Expected.begin(), G);

      std::vector<std::atomic<int>> Before(h), After(static_cast<std::size_t>(w) * h);
      TStackBlurHooks Hooks;
      Hooks.BeforeRow = [&](int y, std::uint32_t* Row, int Width) {
        ++Before[static_cast<std::size_t>(y)];
        for (int x = 0; x < Width; ++x) Row[x] = F(Row[x]);
      };
      Hooks.AfterSpan = [&](int y, int X0, int X1, std::uint32_t* Row) {
        for (int x = X0; x < X1; ++x) {
          ++After[static_cast<std::size_t>(y) * w + x];
          Row[x] = G(Row[x]);
        }
      };
      auto P = Original;
      StackBlurPixels(P.data(), w, h, Radius, O, &Hooks);
      EXPECT_EQ(P, Expected) << "radius " << Radius << " threads " << O.Threads << " simd " << O.UseSimd;
      for (auto& n : Before) ASSERT_EQ(n.load(), 1);
      for (auto& n : After) ASSERT_EQ(n.load(), 1);
    }
}

TEST(StackBlur, UnneededPixelsAreLeftToTheCaller) {
  // The caller names per row the columns whose results it does not need and
  // replaces them afterwards (here: with zero); every other pixel must be the
  // full blur's, even when the input the blur is told it never reads holds
  // rubbish. Shapes: a large hole (skipped rows and columns), a hole that
  // touches the picture's edges, a diamond (spans changing from row to row),
  // and holes too narrow to be worth skipping.
  std::mt19937 Rng(5);
  struct TShape {
    const char* Name;
    int W, H;
    std::function<TStackBlurSpan(int y)> Span;
  };
  const std::vector<TShape> Shapes = {
      {"hole", 301, 263, [](int y) { return y >= 40 && y < 230 ? TStackBlurSpan{37, 270} : TStackBlurSpan{}; }},
      {"to the edges", 260, 300, [](int y) { return y < 250 ? TStackBlurSpan{0, 260} : TStackBlurSpan{}; }},
      {"diamond", 333, 333,
       [](int y) {
         const int D = 150 - std::abs(y - 166);
         return D > 0 ? TStackBlurSpan{166 - D, 166 + D} : TStackBlurSpan{};
       }},
      {"narrow", 97, 120, [](int y) { return TStackBlurSpan{40, 40 + y % 30}; }},
  };
  for (const TShape& Sh : Shapes) {
    const int w = Sh.W, h = Sh.H;
    std::vector<TStackBlurSpan> Unneeded(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) Unneeded[static_cast<std::size_t>(y)] = Sh.Span(y);
    const auto Original = RandomPixels(w, h, Rng, 0);
    for (int Radius : {1, 6, 20})
      for (const TStackBlurOptions& O : {TStackBlurOptions{1, true}, {1, false}, {5, true}}) {
        SCOPED_TRACE(std::string(Sh.Name) + " radius " + std::to_string(Radius) + " threads " +
                     std::to_string(O.Threads) + " simd " + std::to_string(O.UseSimd));
        std::vector<TStackBlurSpan> Unread;
        StackBlurUnreadInput(Unneeded.data(), w, h, Radius, Unread);
        auto Expected = Original;
        ReferenceStackBlur(Expected, w, h, Radius);
        for (int y = 0; y < h; ++y)
          for (int x = Unneeded[static_cast<std::size_t>(y)].A; x < Unneeded[static_cast<std::size_t>(y)].B; ++x)
            Expected[static_cast<std::size_t>(y) * w + x] = 0;

        std::vector<std::atomic<int>> After(static_cast<std::size_t>(w) * h);
        TStackBlurHooks Hooks;
        Hooks.Unneeded = Unneeded.data();
        Hooks.BeforeRow = [&](int y, std::uint32_t* Row, int) {
          for (int x = Unread[static_cast<std::size_t>(y)].A; x < Unread[static_cast<std::size_t>(y)].B; ++x)
            Row[x] = 0xDEADBEEFu;
        };
        Hooks.AfterSpan = [&](int y, int X0, int X1, std::uint32_t* Row) {
          const TStackBlurSpan U = Unneeded[static_cast<std::size_t>(y)];
          for (int x = X0; x < X1; ++x) {
            ++After[static_cast<std::size_t>(y) * w + x];
            if (x >= U.A && x < U.B) Row[x] = 0;
          }
        };
        auto P = Original;
        StackBlurPixels(P.data(), w, h, Radius, O, &Hooks);
        for (auto& n : After) ASSERT_EQ(n.load(), 1);
        ASSERT_EQ(P, Expected);
      }
  }
}

TEST(StackBlur, TallPictures) {
  // Long columns through the ring of original rows, at radii small and large
  // against the ring, on one and several threads.
  std::mt19937 Rng(41);
  const int w = 67, h = 613;
  const auto Original = RandomPixels(w, h, Rng, 0);
  for (int Radius : {3, 70, 200}) {
    auto Expected = Original;
    ReferenceStackBlur(Expected, w, h, Radius);
    for (int Threads : {1, 3, 8})
      ASSERT_EQ(Blurred(Original, w, h, Radius, {Threads, true}), Expected)
          << "radius " << Radius << " threads " << Threads;
  }
}

TEST(StackBlur, DivisionByMultiplyAndShiftIsExact) {
  // Every sum of every radius up to 150, and the quotient boundaries of a
  // spread of radii up to the largest fast one.
  for (std::uint32_t R = 1; R <= 150; ++R) {
    const std::uint32_t D = (R + 1) * (R + 1);
    const TStackBlurDivisor Div = MakeStackBlurDivisor(D);
    for (std::uint32_t S = 0; S <= 255 * D; ++S)
      if (Div.Divide(S) != S / D) FAIL() << "radius " << R << " sum " << S;
  }
  for (std::uint32_t R = 151; R <= static_cast<std::uint32_t>(StackBlurMaxFastRadius); R += (R < 400 ? 1 : 37)) {
    const std::uint32_t D = (R + 1) * (R + 1);
    const TStackBlurDivisor Div = MakeStackBlurDivisor(D);
    for (std::uint32_t Q = 0; Q <= 255; ++Q)
      for (std::uint32_t S : {Q * D, Q * D + 1, Q * D + D / 2, Q * D + D - 1}) {
        if (S > 255 * D) continue;
        if (Div.Divide(S) != Q) FAIL() << "radius " << R << " sum " << S;
      }
  }
}

TEST(StackBlur, WithoutAlphaThePictureBecomesOpaque) {
  TvgBitmap B(3, 1);
  B.Bits()[1] = Px(200, 100, 40, 200);
  StackBlurBitmap(nullptr, B, 1, false);
  // Colour bytes as with alpha (the row pass halves and quarters them).
  EXPECT_EQ(B.Bits()[0], Px(50, 25, 10, 255));
  EXPECT_EQ(B.Bits()[1], Px(100, 50, 20, 255));
}

// A render that is stopped gives up on its blur: the workers ask the stop
// before each piece of at most 64 rows (or one band of columns). Stopped
// from the start nothing changes; stopped after the first question only the
// first piece of rows has been blurred across.
TEST(StackBlur, AStoppedRenderLeavesTheRestOfThePicture) {
  std::mt19937 Rng(11);
  const int w = 90, h = 300;
  const auto Original = RandomPixels(w, h, Rng, 0);
  struct TCase {
    int Radius, Threads;
    bool Simd;
    long StopAfter;  // the stop says true from this question on
  };
  for (const TCase& C : {TCase{3, 1, true, 0}, TCase{3, 4, true, 0}, TCase{3, 4, false, 0},
                         TCase{StackBlurMaxFastRadius + 5, 3, true, 0}, TCase{3, 1, true, 1},
                         TCase{3, 1, false, 1}, TCase{StackBlurMaxFastRadius + 5, 1, true, 1}}) {
    SCOPED_TRACE(testing::Message() << "radius " << C.Radius << " threads " << C.Threads << " simd " << C.Simd
                                    << " stop after " << C.StopAfter);
    std::atomic<long> Asked{0};
    std::vector<std::uint32_t> P;
    {
      const TLoadStopScope Stop([&] { return Asked++ >= C.StopAfter; });
      P = Blurred(Original, w, h, C.Radius, {C.Threads, C.Simd});
    }
    EXPECT_GE(Asked.load(), 1);
    int Changed = 0;  // rows that differ from the original
    for (int y = 0; y < h; ++y)
      if (!std::equal(P.begin() + y * w, P.begin() + (y + 1) * w, Original.begin() + y * w)) Changed = y + 1;
    EXPECT_LE(Changed, C.StopAfter == 0 ? 0 : 64);
  }
  // Without a stop, or with one that says false, the whole picture is blurred.
  auto Expected = Original;
  ReferenceStackBlur(Expected, w, h, 3);
  const TLoadStopScope Never([] { return false; });
  EXPECT_EQ(Blurred(Original, w, h, 3, {4, true}), Expected);
}
