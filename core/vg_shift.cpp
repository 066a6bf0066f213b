#include "vg_shift.h"

#include <algorithm>
#include <cmath>

#include "vg_bitmap.h"
#include "vg_parallel.h"
#include "vg_stackblur.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {
// The weights are fractions of KOne: 14 bits, so that a weight fits a
// signed 16-bit lane and four weighted bytes a 32-bit one.
constexpr int KOneBits = 14;
constexpr std::uint32_t KOne = 1u << KOneBits;
}  // namespace

namespace {
// One pixel. The clear and the opaque source need no case of their own:
// with a = 0 every byte c of the target gives (255c + 255c / 256 + 128) / 256
// = c, and with a = 255 the scaled target is 0, so the sum is the source.
inline std::uint32_t SourceOverPixel(std::uint32_t S, std::uint32_t D) {
  const std::uint32_t A = 255 - (S >> 24);
  std::uint32_t Even = (D & 0x00FF00FFu) * A;
  Even = ((Even + ((Even >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8) & 0x00FF00FFu;
  std::uint32_t Odd = ((D >> 8) & 0x00FF00FFu) * A;
  Odd = (Odd + ((Odd >> 8) & 0x00FF00FFu) + 0x00800080u) & 0xFF00FF00u;
  return S + (Even | Odd);
}

#if defined(__x86_64__) || defined(__i386__)
#define LUMIREX_SHIFT_X86 1
// Eight pixels at a time, lane for lane the arithmetic above: every product
// c a and every rounding sum fits a 16-bit lane, and the final sum is a
// 32-bit add as above.
__attribute__((target("avx2"))) int SourceOverAvx2(std::uint32_t* To, const std::uint32_t* From, int N) {
  const __m256i LowBytes = _mm256_set1_epi32(0x00FF00FF), Half = _mm256_set1_epi16(0x80),
                Full = _mm256_set1_epi32(255);
  int i = 0;
  for (; i + 8 <= N; i += 8) {
    const __m256i S = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(From + i));
    const __m256i D = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(To + i));
    const __m256i A = _mm256_sub_epi32(Full, _mm256_srli_epi32(S, 24));
    const __m256i A2 = _mm256_or_si256(A, _mm256_slli_epi32(A, 16));  // a in both 16-bit lanes
    __m256i Even = _mm256_mullo_epi16(_mm256_and_si256(D, LowBytes), A2);
    Even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(Even, _mm256_srli_epi16(Even, 8)), Half), 8);
    __m256i Odd = _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(D, 8), LowBytes), A2);
    Odd = _mm256_slli_epi16(
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(Odd, _mm256_srli_epi16(Odd, 8)), Half), 8), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(To + i), _mm256_add_epi32(S, _mm256_or_si256(Even, Odd)));
  }
  return i;
}
#endif
}  // namespace

void SourceOver(std::uint32_t* To, const std::uint32_t* From, int N) {
  int i = 0;
#ifdef LUMIREX_SHIFT_X86
  static const bool Avx2 = __builtin_cpu_supports("avx2");
  if (Avx2) i = SourceOverAvx2(To, From, N);
#endif
  for (; i < N; ++i) To[i] = SourceOverPixel(From[i], To[i]);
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
    FWeight[i] = static_cast<std::uint32_t>(std::lround(Exact[i] * KOne));
    Sum += FWeight[i];
    if (FWeight[i] > FWeight[Largest]) Largest = i;
  }
  FWeight[Largest] = FWeight[Largest] + KOne - Sum;  // the four add up to one exactly
  FWhole = FX == 0 && FY == 0;
  FY1 = FKY + Layer.Height() + (FWhole ? 0 : 1);
}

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
      Out |= ((V + KOne / 2) >> KOneBits) << s;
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
    long long i = 0;
#if defined(__SSE2__)
    // Two pixels at a time, the same sums: each channel of the upper pair of
    // pixels and of the lower pair multiplied and added in 32-bit lanes.
    {
      const auto w0 = static_cast<short>(W0), w1 = static_cast<short>(W1), w2 = static_cast<short>(W2),
                 w3 = static_cast<short>(W3);
      const __m128i WUp = _mm_set_epi16(w1, w0, w1, w0, w1, w0, w1, w0);
      const __m128i WDown = _mm_set_epi16(w3, w2, w3, w2, w3, w2, w3, w2);
      const __m128i Zero = _mm_setzero_si128(), Half = _mm_set1_epi32(KOne / 2);
      auto Load2 = [](const std::uint32_t* P) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(P)); };
      for (; i + 2 <= N; i += 2) {
        const __m128i Up = _mm_unpacklo_epi8(Load2(T0 + i), Load2(T0 + i + 1));
        const __m128i Down = _mm_unpacklo_epi8(Load2(D0 + i), Load2(D0 + i + 1));
        __m128i S0 = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(Up, Zero), WUp),
                                   _mm_madd_epi16(_mm_unpacklo_epi8(Down, Zero), WDown));
        __m128i S1 = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(Up, Zero), WUp),
                                   _mm_madd_epi16(_mm_unpackhi_epi8(Down, Zero), WDown));
        S0 = _mm_srli_epi32(_mm_add_epi32(S0, Half), KOneBits);
        S1 = _mm_srli_epi32(_mm_add_epi32(S1, Half), KOneBits);
        const __m128i P16 = _mm_packs_epi32(S0, S1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Out + i), _mm_packus_epi16(P16, P16));
      }
    }
#endif
    for (; i < N; ++i) Out[i] = Mix(T0[i], T0[i + 1], D0[i], D0[i + 1]);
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
