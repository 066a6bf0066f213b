#include "vg_shift.h"

#include <algorithm>
#include <cmath>

#include "vg_bitmap.h"
#include "vg_parallel.h"
#include "vg_stackblur.h"

void SourceOver(std::uint32_t* To, const std::uint32_t* From, int N) {
  for (int i = 0; i < N; ++i) {
    const std::uint32_t S = From[i];
    if (S >= 0xFF000000u) {
      To[i] = S;
    } else if (S != 0) {
      const std::uint32_t A = 255 - (S >> 24);
      const std::uint32_t D = To[i];
      std::uint32_t Even = (D & 0x00FF00FFu) * A;
      Even = ((Even + ((Even >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8) & 0x00FF00FFu;
      std::uint32_t Odd = ((D >> 8) & 0x00FF00FFu) * A;
      Odd = (Odd + ((Odd >> 8) & 0x00FF00FFu) + 0x00800080u) & 0xFF00FF00u;
      To[i] = S + (Even | Odd);
    }
  }
}

TvgShiftedLayer::TvgShiftedLayer(const TvgBitmap& Layer, double Left, double Top)
    : FLayer(Layer), FZero(static_cast<std::size_t>(std::max(Layer.Width(), 0)) + 2, 0u) {
  // Target column x blends picture columns x - KX - 1 (weight FX) and
  // x - KX (weight 1 - FX); rows alike.
  const double KX = std::floor(Left), KY = std::floor(Top);
  FKX = static_cast<long long>(KX);
  FKY = static_cast<long long>(KY);
  const double FX = Left - KX, FY = Top - KY;
  const double Exact[4] = {FX * FY, (1 - FX) * FY, FX * (1 - FY), (1 - FX) * (1 - FY)};
  std::uint32_t Sum = 0;
  int Largest = 0;
  for (int i = 0; i < 4; ++i) {
    FWeight[i] = static_cast<std::uint32_t>(std::lround(Exact[i] * 65536));
    Sum += FWeight[i];
    if (FWeight[i] > FWeight[Largest]) Largest = i;
  }
  FWeight[Largest] = FWeight[Largest] + 65536 - Sum;  // the four add up to one exactly
  FWhole = FX == 0 && FY == 0;
}

long long TvgShiftedLayer::Y1() const { return FKY + FLayer.Height() + (FWhole ? 0 : 1); }
long long TvgShiftedLayer::X1() const { return FKX + FLayer.Width() + (FWhole ? 0 : 1); }

void TvgShiftedLayer::DrawOver(std::uint32_t* Row, long long y, int A, int B, std::uint32_t* Scratch) const {
  const int LW = FLayer.Width(), LH = FLayer.Height();
  if (A >= B || LW <= 0 || LH <= 0) return;
  if (FWhole) {
    const long long Ly = y - FKY;
    if (Ly < 0 || Ly >= LH) return;
    const long long From = std::max<long long>(A, FKX), To = std::min<long long>(B, FKX + LW);
    if (From < To)
      SourceOver(Row + From, FLayer.ScanLine(static_cast<int>(Ly)) + (From - FKX), static_cast<int>(To - From));
    return;
  }
  const long long TopRow = y - FKY - 1;
  const bool HasTop = TopRow >= 0 && TopRow < LH, HasBottom = TopRow + 1 >= 0 && TopRow + 1 < LH;
  if (!HasTop && !HasBottom) return;
  const std::uint32_t* T = HasTop ? FLayer.ScanLine(static_cast<int>(TopRow)) : FZero.data();
  const std::uint32_t* D = HasBottom ? FLayer.ScanLine(static_cast<int>(TopRow + 1)) : FZero.data();
  auto Pixel = [LW](const std::uint32_t* R, long long j) { return j >= 0 && j < LW ? R[j] : 0u; };
  const std::uint32_t W0 = FWeight[0], W1 = FWeight[1], W2 = FWeight[2], W3 = FWeight[3];
  auto Mix = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) -> std::uint32_t {
    if ((a | b | c | d) == 0) return 0;
    std::uint32_t Out = 0;
    for (int s = 0; s < 32; s += 8) {
      const std::uint32_t V =
          ((a >> s) & 255) * W0 + ((b >> s) & 255) * W1 + ((c >> s) & 255) * W2 + ((d >> s) & 255) * W3;
      Out |= ((V + 32768) >> 16) << s;
    }
    return Out;
  };
  // Only the columns the picture reaches.
  A = static_cast<int>(std::max<long long>(A, FKX));
  B = static_cast<int>(std::min<long long>(B, FKX + LW + 1));
  if (A >= B) return;
  // Columns whose two picture columns both lie inside the picture.
  const long long In0 = std::clamp<long long>(FKX + 1, A, B), In1 = std::clamp<long long>(FKX + LW, In0, B);
  auto Edge = [&](long long x) {
    const long long j = x - FKX - 1;
    return Mix(Pixel(T, j), Pixel(T, j + 1), Pixel(D, j), Pixel(D, j + 1));
  };
  for (long long x = A; x < In0; ++x) Scratch[x - A] = Edge(x);
  {
    const std::uint32_t* T0 = T + (In0 - FKX - 1);
    const std::uint32_t* D0 = D + (In0 - FKX - 1);
    std::uint32_t* Out = Scratch + (In0 - A);
    const long long N = In1 - In0;
    for (long long i = 0; i < N; ++i) Out[i] = Mix(T0[i], T0[i + 1], D0[i], D0[i + 1]);
  }
  for (long long x = In1; x < B; ++x) Scratch[x - A] = Edge(x);
  SourceOver(Row + A, Scratch, B - A);
}

void DrawLayerAt(TvgBitmap& Target, const TvgBitmap& Layer, float Left, float Top) {
  if (Layer.Width() <= 0 || Layer.Height() <= 0 || Target.Width() <= 0 || Target.Height() <= 0) return;
  const TvgShiftedLayer Shifted(Layer, Left, Top);
  const long long Y0 = std::max<long long>(0, Shifted.Y0()), Y1 = std::min<long long>(Target.Height(), Shifted.Y1());
  const long long X0 = std::max<long long>(0, Shifted.X0()), X1 = std::min<long long>(Target.Width(), Shifted.X1());
  if (Y0 >= Y1 || X0 >= X1) return;
  const int Rows = static_cast<int>(Y1 - Y0);
  ParallelFor(Rows, StackBlurAutoThreads(static_cast<std::int64_t>(Rows) * (X1 - X0)), [&](int, int R0, int R1) {
    std::vector<std::uint32_t> Scratch(static_cast<std::size_t>(X1 - X0));
    for (int r = R0; r < R1; ++r)
      Shifted.DrawOver(Target.ScanLine(static_cast<int>(Y0 + r)), Y0 + r, static_cast<int>(X0), static_cast<int>(X1),
                       Scratch.data());
  });
}
