/*
 * Pixel transforms on TvgBitmap's 32-bit pixels, which the code indexes as rows of Width pixels (y
 * * W + x). Quarter turns and mirroring move pixels by index arithmetic. Turns by any angle paint
 * through QPainter onto a QImage that wraps Dst. ReduceSmooth builds one coverage table per axis
 * with Contributions, filters across into a float buffer, then filters down into Dst.
 */
#include "image_ops.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

#include "codec_common.h"
#include "vg_bitmap.h"
#include "vg_bitmap_image.h"
#include "vg_threadstart.h"

namespace {
// Assign without its change notification: the service's caller fires that.
void CopyPixels(const TvgBitmap& Src, TvgBitmap& Dst) {
  // Sizes Dst first, so the copy of PixelCount pixels fits.
  Dst.SetSize(Src.Width(), Src.Height());
  std::copy_n(Src.Bits(), Src.PixelCount(), Dst.Bits());
}
}  // namespace

void RotateQuarters(const TvgBitmap& Src, int Quarters, TvgBitmap& Dst) {
  const int W = Src.Width(), H = Src.Height();
  // Any count is reduced to 0..3: 5 becomes 1, and -1 becomes 3 in two's complement, which is one
  // counter-clockwise quarter.
  Quarters &= 3;
  if (Quarters == 0) {
    CopyPixels(Src, Dst);
    return;
  }
  if (Quarters == 2) {
    Dst.SetSize(W, H);
    const std::uint32_t* S = Src.Bits();
    std::uint32_t* D = Dst.Bits();
    const std::int64_t N = Src.PixelCount();
    // A half turn is the pixel sequence reversed.
    for (std::int64_t i = 0; i < N; ++i) D[N - 1 - i] = S[i];
    return;
  }
  // Width and height swap for a quarter turn.
  Dst.SetSize(H, W);
  const std::uint32_t* S = Src.Bits();
  std::uint32_t* D = Dst.Bits();
  // In tiles, so that both the reads and the writes stay in cache.
  constexpr int T = 64;
  for (int y0 = 0; y0 < H; y0 += T) {
    const int y1 = std::min(H, y0 + T);
    for (int x0 = 0; x0 < W; x0 += T) {
      const int x1 = std::min(W, x0 + T);
      for (int y = y0; y < y1; ++y) {
        const std::uint32_t* Row = S + static_cast<std::int64_t>(y) * W;
        for (int x = x0; x < x1; ++x) {
          // Clockwise: source (x, y) goes to (H-1-y, x); counter-clockwise to (y, W-1-x).
          const std::int64_t At = Quarters == 1 ? static_cast<std::int64_t>(x) * H + (H - 1 - y)
                                                : static_cast<std::int64_t>(W - 1 - x) * H + y;
          // Dst rows are H pixels long. For W 3 and H 2 turned clockwise, source (0, 0) lands at
          // Dst index 1, the end of Dst's first row.
          D[At] = Row[x];
        }
      }
    }
  }
}

void MirrorHorizontally(TvgBitmap& B) {
  for (int y = 0; y < B.Height(); ++y) {
    std::uint32_t* Row = B.ScanLine(y);
    // Each row is reversed in place; the row order stays.
    std::reverse(Row, Row + B.Width());
  }
}

bool RotateSmooth(const TvgBitmap& Src, double Degrees, TvgBitmap& Dst) {
  const int W = Src.Width(), H = Src.Height();
  const double Rad = Degrees * M_PI / 180.0;
  const double C = std::fabs(std::cos(Rad)), S = std::fabs(std::sin(Rad));
  // The tolerance keeps rounding noise from adding a column of nothing.
  const double BW = std::ceil(W * C + H * S - 1e-6), BH = std::ceil(W * S + H * C - 1e-6);
  // At least 1 x 1, so an empty source still gives a one-pixel picture.
  const std::int64_t NW = std::max<std::int64_t>(1, static_cast<std::int64_t>(BW));
  const std::int64_t NH = std::max<std::int64_t>(1, static_cast<std::int64_t>(BH));
  // Refused before Dst is touched, so Dst keeps its old contents.
  if (!ImageSizeAllowed(NW, NH)) return false;
  Dst.SetSize(static_cast<int>(NW), static_cast<int>(NH));
  // Transparent, since the corners outside the turned picture receive no paint.
  Dst.Clear(0);
  QImage Target = BitmapSurface(Dst);
  const QImage Source = BitmapImage(Src);
  RunQtDrawing([&] {
    QPainter P(&Target);
    P.setRenderHint(QPainter::SmoothPixmapTransform, true);
    P.setRenderHint(QPainter::Antialiasing, true);
    // Centre to centre: the source's middle lands on the middle of the larger box.
    P.translate(NW / 2.0, NH / 2.0);
    P.rotate(Degrees);  // clockwise on the top-down picture
    P.translate(-W / 2.0, -H / 2.0);
    P.drawImage(QPointF(0, 0), Source);
  });
  return true;
}

namespace {

// Weights apply to consecutive source pixels starting at index First.
struct TContribution {
  int First;
  std::vector<float> Weights;
};

// For each of the N new pixels, the source pixels it covers and how much.
std::vector<TContribution> Contributions(int SrcN, int N) {
  std::vector<TContribution> Out(static_cast<std::size_t>(N));
  // Source pixels per new pixel.
  const double Scale = static_cast<double>(SrcN) / N;
  for (int i = 0; i < N; ++i) {
    const double Lo = i * Scale, Hi = std::min<double>(SrcN, (i + 1) * Scale);
    const int First = static_cast<int>(std::floor(Lo));
    const int Last = std::min(SrcN - 1, static_cast<int>(std::ceil(Hi)) - 1);
    Out[i].First = First;
    for (int s = First; s <= Last; ++s) {
      // Overlap of source pixel [s, s+1) with [Lo, Hi), divided by Scale so each list sums to 1.
      // Five pixels into two: Scale 2.5, so pixel 0 takes 0.4, 0.4, 0.2 from sources 0..2 and
      // pixel 1 takes 0.2, 0.4, 0.4 from sources 2..4.
      const double Wgt = std::min<double>(Hi, s + 1) - std::max<double>(Lo, s);
      Out[i].Weights.push_back(static_cast<float>(std::max(0.0, Wgt) / Scale));
    }
  }
  return Out;
}

}  // namespace

void ReduceSmooth(const TvgBitmap& Src, int W, int H, TvgBitmap& Dst) {
  const int SW = Src.Width(), SH = Src.Height();
  // Sizes are clamped to 1..source size, so the picture is never enlarged.
  W = std::clamp(W, 1, SW);
  H = std::clamp(H, 1, SH);
  if (W == SW && H == SH) {
    CopyPixels(Src, Dst);
    return;
  }
  const auto CX = Contributions(SW, W), CY = Contributions(SH, H);
  // Across first: SH rows of W pixels, four premultiplied channels each.
  std::vector<float> Mid(static_cast<std::size_t>(SH) * W * 4);
  for (int y = 0; y < SH; ++y) {
    const auto* Row = reinterpret_cast<const std::uint8_t*>(Src.ScanLine(y));
    float* Out = Mid.data() + static_cast<std::size_t>(y) * W * 4;
    for (int x = 0; x < W; ++x) {
      float A[4] = {0, 0, 0, 0};
      const TContribution& Ct = CX[x];
      for (std::size_t k = 0; k < Ct.Weights.size(); ++k) {
        // Four bytes per pixel, taken in stored order.
        const std::uint8_t* P = Row + 4 * (Ct.First + static_cast<int>(k));
        const float Wg = Ct.Weights[k];
        // The channels are premultiplied, so plain weighting averages colour correctly.
        for (int c = 0; c < 4; ++c) A[c] += Wg * P[c];
      }
      for (int c = 0; c < 4; ++c) Out[4 * x + c] = A[c];
    }
  }
  Dst.SetSize(W, H);
  // One output row, reused for each row of Dst.
  std::vector<float> Acc(static_cast<std::size_t>(W) * 4);
  for (int y = 0; y < H; ++y) {
    std::fill(Acc.begin(), Acc.end(), 0.0f);
    const TContribution& Ct = CY[y];
    for (std::size_t k = 0; k < Ct.Weights.size(); ++k) {
      const float* In = Mid.data() + static_cast<std::size_t>(Ct.First + static_cast<int>(k)) * W * 4;
      const float Wg = Ct.Weights[k];
      for (int i = 0; i < W * 4; ++i) Acc[i] += Wg * In[i];
    }
    auto* Out = reinterpret_cast<std::uint8_t*>(Dst.ScanLine(y));
    for (int x = 0; x < W; ++x) {
      const int A = std::clamp(static_cast<int>(Acc[4 * x + 3] + 0.5f), 0, 255);
      // Each colour is rounded half up and held at or below alpha, so the result stays valid
      // premultiplied data.
      for (int c = 0; c < 3; ++c) Out[4 * x + c] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(Acc[4 * x + c] + 0.5f), 0, A));
      Out[4 * x + 3] = static_cast<std::uint8_t>(A);
    }
  }
}
