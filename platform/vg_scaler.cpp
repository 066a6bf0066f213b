#include "vg_scaler.h"

#include "vg_stop.h"
#include "vg_threadstart.h"

#include <QPainter>
#include <QRunnable>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <memory>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace {

// Weights are fixed-point fractions of WeightOne. Rows are summed first
// (weights up to WeightOne, byte samples: at most 255 * 2^14, 22 bits), the
// sums are cut to 7 fraction bits (at most 32640, a positive 16-bit number)
// and then summed across (at most 32640 * 2^14 < 2^31).
constexpr int WeightBits = 14;
constexpr int WeightOne = 1 << WeightBits;
constexpr int MidShift = 7;
constexpr int FinalShift = 2 * WeightBits - MidShift;

// The taps of one axis: for each target pixel OutBegin..OutEnd-1, the source
// pixels First..First+Count-1 with their weights (Weights[Start..]).
struct TAxis {
  int OutBegin = 0, OutEnd = 0;
  int SrcBegin = INT_MAX, SrcEnd = INT_MIN;
  std::vector<int> First, Count, Start;
  std::vector<std::int16_t> Weights;
  // Per target pixel from Pairs[Start / 2]... : the weights two by two.
  std::vector<std::uint32_t> Pairs;
  std::vector<int> PairStart;
};

// Source interval [S0, S1] (pixel indices valid in 0..SrcLimit-1) onto the
// target interval [D0, D1] (pixels 0..TargetLimit-1). A weight is the overlap
// of a source pixel with the target pixel's footprint, in target pixels; the
// running sum is rounded so that the weights of a fully covered target pixel
// add up to exactly WeightOne. False when nothing would be drawn.
bool BuildAxis(double S0, double S1, int SrcLimit, double D0, double D1, int TargetLimit, TAxis& A) {
  if (!(S1 > S0) || !(D1 > D0) || SrcLimit <= 0 || TargetLimit <= 0) return false;
  const double Scale = (D1 - D0) / (S1 - S0);
  const double B = std::max(0.0, std::floor(D0)), E = std::min<double>(TargetLimit, std::ceil(D1));
  if (!(E > B)) return false;
  A.OutBegin = static_cast<int>(B);
  A.OutEnd = static_cast<int>(E);
  const int N = A.OutEnd - A.OutBegin;
  A.First.resize(N);
  A.Count.resize(N);
  A.Start.resize(N);
  A.Weights.clear();
  for (int i = 0; i < N; ++i) {
    const int X = A.OutBegin + i;
    const double Lo = std::max<double>(X, D0), Hi = std::min<double>(X + 1.0, D1);
    const double U0 = S0 + (Lo - D0) / Scale, U1 = S0 + (Hi - D0) / Scale;
    const int K0 = static_cast<int>(std::max(0.0, std::floor(U0)));
    const int K1 = static_cast<int>(std::min<double>(SrcLimit, std::ceil(U1)));
    const std::size_t Start = A.Weights.size();
    double Sum = 0;
    long Prev = 0;
    int First = K0, Count = 0;
    for (int k = K0; k < K1; ++k) {
      const double Overlap = std::min<double>(U1, k + 1.0) - std::max<double>(U0, k);
      if (Overlap > 0) Sum += Overlap * Scale;
      const long Now = std::lround(Sum * WeightOne);
      const long W = std::clamp<long>(Now - Prev, 0, WeightOne);
      Prev = Now;
      if (Count == 0 && W == 0) {  // no leading zero taps
        First = k + 1;
        continue;
      }
      A.Weights.push_back(static_cast<std::int16_t>(W));
      ++Count;
    }
    while (Count > 0 && A.Weights.back() == 0) {  // nor trailing ones
      A.Weights.pop_back();
      --Count;
    }
    A.First[i] = First;
    A.Count[i] = Count;
    A.Start[i] = static_cast<int>(Start);
    if (Count > 0) {
      A.SrcBegin = std::min(A.SrcBegin, First);
      A.SrcEnd = std::max(A.SrcEnd, First + Count);
    }
  }
  A.Pairs.clear();
  A.PairStart.resize(N);
  for (int i = 0; i < N; ++i) {
    A.PairStart[i] = static_cast<int>(A.Pairs.size());
    const std::int16_t* W = A.Weights.data() + A.Start[i];
    for (int t = 0; t < A.Count[i]; t += 2)
      A.Pairs.push_back(static_cast<std::uint16_t>(W[t]) |
                        (t + 1 < A.Count[i] ? static_cast<std::uint32_t>(W[t + 1]) << 16 : 0u));
  }
  return A.SrcEnd > A.SrcBegin;
}

// The column sums of one target row over N bytes: Acc[i] := (sum over the
// row pairs p of the weights in W[p] (low half for Rows[2p], high half for
// Rows[2p + 1]) times the rows' bytes i) / 2^MidShift, rounded. Each block of
// columns is summed over all rows in registers and stored once; the rows
// ahead are fetched early, since the pass waits on memory more than on
// arithmetic.
void SumRowsTail(std::int16_t* Acc, const std::uint8_t* const* Rows, const std::uint32_t* W, int Pairs, int i, int N) {
  for (; i < N; ++i) {
    std::uint32_t S = 0;
    for (int p = 0; p < Pairs; ++p)
      S += (W[p] & 0xFFFF) * Rows[2 * p][i] + (W[p] >> 16) * Rows[2 * p + 1][i];
    Acc[i] = static_cast<std::int16_t>((S + (1u << (MidShift - 1))) >> MidShift);
  }
}

#if defined(__SSE2__)
constexpr int PrefetchAhead = 2048;

void SumRowsSse2(std::int16_t* Acc, const std::uint8_t* const* Rows, const std::uint32_t* W, int Pairs, int N) {
  const __m128i Zero = _mm_setzero_si128();
  const __m128i Half = _mm_set1_epi32(1 << (MidShift - 1));
  int i = 0;
  for (; i + 16 <= N; i += 16) {
    if ((i & 63) == 0)
      for (int t = 0; t < 2 * Pairs; ++t)
        _mm_prefetch(reinterpret_cast<const char*>(Rows[t] + i + PrefetchAhead), _MM_HINT_T0);
    __m128i S0 = Zero, S1 = Zero, S2 = Zero, S3 = Zero;
    for (int p = 0; p < Pairs; ++p) {
      // Bytes of the two rows interleaved (a0 b0 a1 b1 ...), widened to 16
      // bits and multiplied by the pair of weights in one step.
      const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Rows[2 * p] + i));
      const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Rows[2 * p + 1] + i));
      const __m128i WV = _mm_set1_epi32(static_cast<int>(W[p]));
      const __m128i Lo = _mm_unpacklo_epi8(A, B), Hi = _mm_unpackhi_epi8(A, B);
      S0 = _mm_add_epi32(S0, _mm_madd_epi16(_mm_unpacklo_epi8(Lo, Zero), WV));
      S1 = _mm_add_epi32(S1, _mm_madd_epi16(_mm_unpackhi_epi8(Lo, Zero), WV));
      S2 = _mm_add_epi32(S2, _mm_madd_epi16(_mm_unpacklo_epi8(Hi, Zero), WV));
      S3 = _mm_add_epi32(S3, _mm_madd_epi16(_mm_unpackhi_epi8(Hi, Zero), WV));
    }
    S0 = _mm_srli_epi32(_mm_add_epi32(S0, Half), MidShift);
    S1 = _mm_srli_epi32(_mm_add_epi32(S1, Half), MidShift);
    S2 = _mm_srli_epi32(_mm_add_epi32(S2, Half), MidShift);
    S3 = _mm_srli_epi32(_mm_add_epi32(S3, Half), MidShift);
    __m128i* P = reinterpret_cast<__m128i*>(Acc + i);
    _mm_storeu_si128(P + 0, _mm_packs_epi32(S0, S1));
    _mm_storeu_si128(P + 1, _mm_packs_epi32(S2, S3));
  }
  SumRowsTail(Acc, Rows, W, Pairs, i, N);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define LUMIREX_SCALER_AVX2 1
#include <immintrin.h>

// The same sums 32 columns at a time. The 16-bit unpacks and the packs both
// work within 128-bit halves, so the columns come out in order.
__attribute__((target("avx2"))) void SumRowsAvx2(std::int16_t* Acc, const std::uint8_t* const* Rows,
                                                 const std::uint32_t* W, int Pairs, int N) {
  const __m256i Half = _mm256_set1_epi32(1 << (MidShift - 1));
  int i = 0;
  for (; i + 32 <= N; i += 32) {
    if ((i & 63) == 0)
      for (int t = 0; t < 2 * Pairs; ++t)
        _mm_prefetch(reinterpret_cast<const char*>(Rows[t] + i + PrefetchAhead), _MM_HINT_T0);
    __m256i S0 = _mm256_setzero_si256(), S1 = S0, S2 = S0, S3 = S0;
    for (int p = 0; p < Pairs; ++p) {
      const std::uint8_t* RA = Rows[2 * p] + i;
      const std::uint8_t* RB = Rows[2 * p + 1] + i;
      const __m256i WV = _mm256_set1_epi32(static_cast<int>(W[p]));
      const __m256i A0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(RA)));
      const __m256i B0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(RB)));
      const __m256i A1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(RA + 16)));
      const __m256i B1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(RB + 16)));
      S0 = _mm256_add_epi32(S0, _mm256_madd_epi16(_mm256_unpacklo_epi16(A0, B0), WV));
      S1 = _mm256_add_epi32(S1, _mm256_madd_epi16(_mm256_unpackhi_epi16(A0, B0), WV));
      S2 = _mm256_add_epi32(S2, _mm256_madd_epi16(_mm256_unpacklo_epi16(A1, B1), WV));
      S3 = _mm256_add_epi32(S3, _mm256_madd_epi16(_mm256_unpackhi_epi16(A1, B1), WV));
    }
    S0 = _mm256_srli_epi32(_mm256_add_epi32(S0, Half), MidShift);
    S1 = _mm256_srli_epi32(_mm256_add_epi32(S1, Half), MidShift);
    S2 = _mm256_srli_epi32(_mm256_add_epi32(S2, Half), MidShift);
    S3 = _mm256_srli_epi32(_mm256_add_epi32(S3, Half), MidShift);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Acc + i), _mm256_packs_epi32(S0, S1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Acc + i + 16), _mm256_packs_epi32(S2, S3));
  }
  SumRowsTail(Acc, Rows, W, Pairs, i, N);
}
#endif

void SumRows(std::int16_t* Acc, const std::uint8_t* const* Rows, const std::uint32_t* W, int Pairs, int N) {
#if defined(LUMIREX_SCALER_AVX2)
  static const bool Avx2 = __builtin_cpu_supports("avx2");
  if (Avx2) {
    SumRowsAvx2(Acc, Rows, W, Pairs, N);
    return;
  }
#endif
#if defined(__SSE2__)
  SumRowsSse2(Acc, Rows, W, Pairs, N);
#else
  SumRowsTail(Acc, Rows, W, Pairs, 0, N);
#endif
}

// One target pixel from the column sums: the weighted sum across. W holds
// the weights in pairs (low half the first); Acc must be readable for one
// pixel beyond the last tap.
inline std::uint32_t SumAcross(const std::int16_t* Acc, const std::uint32_t* W, int Count) {
#if defined(__SSE2__)
  __m128i S = _mm_setzero_si128();
  for (int t = 0; t < Count; t += 2) {
    // Pixels t and t + 1, channel by channel side by side, times the pair.
    const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Acc + 4 * t));
    const __m128i Y = _mm_unpacklo_epi16(X, _mm_srli_si128(X, 8));
    S = _mm_add_epi32(S, _mm_madd_epi16(Y, _mm_set1_epi32(static_cast<int>(W[t / 2]))));
  }
  S = _mm_srli_epi32(_mm_add_epi32(S, _mm_set1_epi32(1 << (FinalShift - 1))), FinalShift);
  S = _mm_packs_epi32(S, S);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(S, S)));
#else
  std::uint32_t S[4] = {0, 0, 0, 0};
  for (int t = 0; t < Count; ++t) {
    const std::uint32_t Wt = (W[t / 2] >> (16 * (t & 1))) & 0xFFFF;
    for (int c = 0; c < 4; ++c) S[c] += static_cast<std::uint32_t>(Acc[4 * t + c]) * Wt;
  }
  std::uint32_t P = 0;
  for (int c = 0; c < 4; ++c)
    P |= std::min<std::uint32_t>(255, (S[c] + (1u << (FinalShift - 1))) >> FinalShift) << (8 * c);
  return P;
#endif
}

// x / 255 rounded to nearest, for x up to 255 * 255.
inline std::uint32_t Div255(std::uint32_t X) { return (X + 128 + ((X + 128) >> 8)) >> 8; }

// S (premultiplied) at opacity Op (0..255) over D.
inline std::uint32_t Over(std::uint32_t S, std::uint32_t D, std::uint32_t Op) {
  if (Op < 255) {
    std::uint32_t R = 0;
    for (int c = 0; c < 32; c += 8) R |= Div255(((S >> c) & 0xFF) * Op) << c;
    S = R;
  }
  const std::uint32_t SA = S >> 24;
  if (SA == 255) return S;
  if (S == 0) return D;
  const std::uint32_t IA = 255 - SA;
  std::uint32_t R = 0;
  for (int c = 0; c < 32; c += 8) R |= (((S >> c) & 0xFF) + Div255(((D >> c) & 0xFF) * IA)) << c;
  return R;
}

// Workers that stay between pictures: on a busy machine a freshly started
// thread may wait a while for its first turn, a sleeping one wakes at once.
QThreadPool& PixelPool() {
  static QThreadPool* Pool = [] {
    auto* P = new QThreadPool;  // lives for the whole run
    P->setMaxThreadCount(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    P->setExpiryTimeout(60000);
    return P;
  }();
  return *Pool;
}

// Runs Body(Worker) for Worker 0..Count-1, the first on the calling thread
// and the others on the pool. A worker that has not started by the time the
// calling thread is through is taken back and never runs, so Body must share
// its work out dynamically (and must not throw).
template <class TBody>
void RunWorkers(int Count, const TBody& Body) {
  if (Count <= 1) {
    Body(0);
    return;
  }
  class TTask : public QRunnable {
   public:
    TTask(const TBody& B, int W, QSemaphore& D) : FBody(B), FWorker(W), FDone(D) { setAutoDelete(false); }
    void run() override {
      FBody(FWorker);
      FDone.release();
    }

   private:
    const TBody& FBody;
    int FWorker;
    QSemaphore& FDone;
  };
  QSemaphore Done;
  std::vector<std::unique_ptr<TTask>> Tasks;
  Tasks.reserve(static_cast<std::size_t>(Count - 1));
  QThreadPool& Pool = PixelPool();
  for (int w = 1; w < Count; ++w) {
    Tasks.push_back(std::make_unique<TTask>(Body, w, Done));
    // A worker whose thread could not be made never runs (the others share
    // its part); the pool keeps it.
    if (!StartOnPool(Pool, Tasks.back().get())) {
      static_cast<void>(Tasks.back().release());
      Tasks.pop_back();
    }
  }
  Body(0);
  int Started = 0;
  for (auto& T : Tasks)
    if (!Pool.tryTake(T.get())) ++Started;
  Done.acquire(Started);
}

int AutoThreads(double Work) {
  const int Cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::clamp(static_cast<int>(Work / 262144.0), 1, Cores);
}

void DrawBilinear(QImage& Target, const QTransform& M, const QRectF& Dst, const QImage& Source, const QRectF& Src,
                  qreal Opacity) {
  RunQtDrawing([&] {
    QPainter P(&Target);
    P.setRenderHint(QPainter::Antialiasing, true);
    P.setRenderHint(QPainter::SmoothPixmapTransform, true);
    P.setTransform(M);
    P.setOpacity(Opacity);
    P.drawImage(Dst, Source, Src);
  });
}

TvgConstPixelSpan SpanOf(const QImage& I) {
  return {reinterpret_cast<const std::uint32_t*>(I.constBits()), I.width(), I.height(),
          static_cast<int>(I.bytesPerLine() / 4)};
}

// Per thread: one row of column sums and the row addresses of an area
// stretch. Made on each thread by its first call here, so that every thread,
// a pool worker as well, frees its own when it ends.
struct TScratch {
  std::vector<std::int16_t> Sums;
  std::vector<const std::uint8_t*> Rows;
};
TScratch& ThreadScratch() {
  thread_local TScratch Scratch;
  return Scratch;
}

}  // namespace

void AreaStretch(const TvgConstPixelSpan& Source, const QRectF& Src, const TvgPixelSpan& Target, const QRectF& Dst,
                 qreal Opacity, bool Blend, int Threads) {
  const std::uint32_t Op = static_cast<std::uint32_t>(std::lround(std::clamp<qreal>(Opacity, 0, 1) * 255));
  if (Blend && Op == 0) return;
  TAxis AX, AY;
  const bool HasX = BuildAxis(Src.left(), Src.right(), Source.Width, Dst.left(), Dst.right(), Target.Width, AX);
  const bool HasY = BuildAxis(Src.top(), Src.bottom(), Source.Height, Dst.top(), Dst.bottom(), Target.Height, AY);
  if (!HasX || !HasY) {
    if (!Blend && AX.OutEnd > AX.OutBegin && AY.OutEnd > AY.OutBegin)  // covered, but by nothing
      for (int y = AY.OutBegin; y < AY.OutEnd; ++y)
        std::fill_n(Target.Bits + static_cast<std::ptrdiff_t>(y) * Target.Stride + AX.OutBegin,
                    AX.OutEnd - AX.OutBegin, 0u);
    return;
  }
  const int SpanBytes = (AX.SrcEnd - AX.SrcBegin) * 4;
  const int Rows = AY.OutEnd - AY.OutBegin;
  int MaxTaps = 0;
  for (int c : AY.Count) MaxTaps = std::max(MaxTaps, c);
  const int T = std::min(Rows, Threads > 0 ? Threads
                                           : AutoThreads(static_cast<double>(AX.SrcEnd - AX.SrcBegin) *
                                                         (AY.SrcEnd - AY.SrcBegin)));
  // Each thread keeps its scratch from picture to picture. The calling
  // thread makes sure of its own first (and may throw); a pool worker that
  // cannot get its scratch leaves the rows to the others.
  auto Prepare = [&](TScratch& S) {
    if (S.Sums.size() < static_cast<std::size_t>(SpanBytes) + 8)
      S.Sums.resize(static_cast<std::size_t>(SpanBytes) + 8);  // + one pixel read with weight 0
    if (S.Rows.size() < static_cast<std::size_t>(MaxTaps) + 1) S.Rows.resize(static_cast<std::size_t>(MaxTaps) + 1);
  };
  TScratch& Mine = ThreadScratch();
  Prepare(Mine);
  const auto* Base = reinterpret_cast<const std::uint8_t*>(Source.Bits) + static_cast<std::ptrdiff_t>(AX.SrcBegin) * 4;
  const std::ptrdiff_t SrcRowBytes = static_cast<std::ptrdiff_t>(Source.Stride) * 4;
  // Rows are handed out in small batches, so that a worker held up by other
  // work on the machine does not hold up the whole picture.
  const int Batch = std::max(1, Rows / (T * 8));
  std::atomic<int> Next{0};
  // A stopped render does not want the picture: the workers ask the
  // render's stop every 16 rows and leave the rest undrawn.
  const std::function<bool()> Stop = CurrentRenderStop();
  RunWorkers(T, [&](int) {
    TScratch& S = ThreadScratch();
    try {
      Prepare(S);
    } catch (...) {
      return;
    }
    std::int16_t* Acc = S.Sums.data();
    for (;;) {
      const int R0 = Next.fetch_add(Batch, std::memory_order_relaxed);
      if (R0 >= Rows) break;
      const int R1 = std::min(Rows, R0 + Batch);
      for (int r = R0; r < R1; ++r) {
        if ((r - R0) % 16 == 0 && Stop()) return;
        std::uint32_t* Out = Target.Bits + static_cast<std::ptrdiff_t>(AY.OutBegin + r) * Target.Stride;
        const int YCount = AY.Count[r];
        if (YCount == 0) {
          if (!Blend) std::fill_n(Out + AX.OutBegin, AX.OutEnd - AX.OutBegin, 0u);
          continue;
        }
        // Rows in pairs; an odd last row is paired with itself at weight 0.
        for (int t = 0; t < YCount; ++t) S.Rows[t] = Base + static_cast<std::ptrdiff_t>(AY.First[r] + t) * SrcRowBytes;
        if (YCount & 1) S.Rows[YCount] = S.Rows[YCount - 1];
        SumRows(Acc, S.Rows.data(), AY.Pairs.data() + AY.PairStart[r], (YCount + 1) / 2, SpanBytes);
        for (int i = 0, X = AX.OutBegin; X < AX.OutEnd; ++i, ++X) {
          const int XCount = AX.Count[i];
          const std::uint32_t P =
              XCount == 0 ? 0u
                          : SumAcross(Acc + 4 * (AX.First[i] - AX.SrcBegin), AX.Pairs.data() + AX.PairStart[i], XCount);
          Out[X] = Blend ? Over(P, Out[X], Op) : P;
        }
      }
    }
  });
}

namespace {
// How much each axis of the picture shrinks on the target.
void SmoothScales(const QTransform& M, const QRectF& D, const QRectF& S, double& SX, double& SY) {
  SX = std::hypot(M.m11(), M.m12()) * D.width() / S.width();
  SY = std::hypot(M.m21(), M.m22()) * D.height() / S.height();
}
// The area filter draws straight onto the target (given that it is used).
bool StraightOnto(const QTransform& M, double SX, double SY) {
  return M.type() <= QTransform::TxScale && M.m11() > 0 && M.m22() > 0 && SX <= 1 && SY <= 1;
}
}  // namespace

bool SmoothDrawBlendsRounded(const QTransform& M, const QRectF& Dst, const QRectF& Src) {
  const QRectF S = Src.normalized(), D = Dst.normalized();
  if (S.isEmpty() || D.isEmpty()) return false;
  double SX, SY;
  SmoothScales(M, D, S, SX, SY);
  return (SX < AreaFilterBelowScale || SY < AreaFilterBelowScale) && StraightOnto(M, SX, SY);
}

void SourceOverRounded(std::uint32_t* To, const std::uint32_t* From, int N) {
  for (int i = 0; i < N; ++i) To[i] = Over(From[i], To[i], 255);
}

void DrawImageSmooth(QImage& Target, const QTransform& M, const QRectF& Dst, const QImage& Source, const QRectF& Src,
                     qreal Opacity) {
  constexpr QImage::Format Fmt = QImage::Format_RGBA8888_Premultiplied;
  QRectF S = Src.normalized(), D = Dst.normalized();
  if (S.isEmpty() || D.isEmpty() || Source.isNull() || Target.isNull()) return;
  double SX, SY;
  SmoothScales(M, D, S, SX, SY);
  const bool ShrinkX = SX < AreaFilterBelowScale, ShrinkY = SY < AreaFilterBelowScale;
  if ((!ShrinkX && !ShrinkY) || Target.format() != Fmt || Source.format() != Fmt) {
    DrawBilinear(Target, M, Dst.normalized(), Source, S, Opacity);
    return;
  }
  // Only the part of Src inside the picture draws anything; the target
  // shrinks with it.
  const QRectF Inside = S.intersected(QRectF(0, 0, Source.width(), Source.height()));
  if (Inside.isEmpty()) return;
  const double KX = D.width() / S.width(), KY = D.height() / S.height();
  D = QRectF(QPointF(D.left() + (Inside.left() - S.left()) * KX, D.top() + (Inside.top() - S.top()) * KY),
             QPointF(D.left() + (Inside.right() - S.left()) * KX, D.top() + (Inside.bottom() - S.top()) * KY));
  S = Inside;
  const TvgConstPixelSpan From = SpanOf(Source);
  if (StraightOnto(M, SX, SY)) {
    // Straight onto the target.
    const QRectF Device = M.mapRect(D);
    TvgPixelSpan To{reinterpret_cast<std::uint32_t*>(Target.bits()), Target.width(), Target.height(),
                    static_cast<int>(Target.bytesPerLine() / 4)};
    AreaStretch(From, S, To, Device, Opacity, true);
    return;
  }
  // Turned, sheared, mirrored or enlarged on one axis: average the shrinking
  // axes down to about their size on the target first, keep the others pixel
  // for pixel, and let bilinear sampling do the rest.
  auto Plan = [](bool Shrink, double Scale, double Lo, double Hi, double& From0, double& From1, int& N,
                 double& Later0, double& Later1) {
    if (Shrink) {
      N = std::max(1, static_cast<int>(std::ceil(Scale * (Hi - Lo) - 1e-6)));
      From0 = Lo;
      From1 = Hi;
      Later0 = 0;
      Later1 = N;
    } else {
      const double K0 = std::floor(Lo), K1 = std::ceil(Hi);
      N = std::max(1, static_cast<int>(K1 - K0));
      From0 = K0;
      From1 = K0 + N;
      Later0 = Lo - K0;
      Later1 = Hi - K0;
    }
  };
  double FX0, FX1, FY0, FY1, LX0, LX1, LY0, LY1;
  int NX, NY;
  Plan(ShrinkX, SX, S.left(), S.right(), FX0, FX1, NX, LX0, LX1);
  Plan(ShrinkY, SY, S.top(), S.bottom(), FY0, FY1, NY, LY0, LY1);
  QImage Mid(NX, NY, Fmt);
  // A picture left undrawn for want of memory would pass for a finished one.
  if (Mid.isNull()) throw std::bad_alloc();
  AreaStretch(From, QRectF(QPointF(FX0, FY0), QPointF(FX1, FY1)),
              TvgPixelSpan{reinterpret_cast<std::uint32_t*>(Mid.bits()), NX, NY, static_cast<int>(Mid.bytesPerLine() / 4)},
              QRectF(0, 0, NX, NY), 1, false);
  DrawBilinear(Target, M, D, Mid, QRectF(QPointF(LX0, LY0), QPointF(LX1, LY1)), Opacity);
}

QImage ScaledSmooth(const QImage& Source, const QSize& Size) {
  QImage Out;
  ScaledSmooth(Source, Size, Out);
  return Out;
}

void ScaledSmooth(const QImage& Source, const QSize& Size, QImage& Out) {
  if (Source.isNull() || Size.isEmpty()) {
    Out = QImage();
    return;
  }
  QImage From = Source;
  if (From.format() != QImage::Format_RGBA8888_Premultiplied)
    RunQtDrawing([&] { From = Source.convertToFormat(QImage::Format_RGBA8888_Premultiplied); });
  if (Out.size() == Size && Out.format() == QImage::Format_ARGB32_Premultiplied && Out.isDetached()) {
    Out.reinterpretAsFormat(QImage::Format_RGBA8888_Premultiplied);
  } else {
    Out = QImage(Size, QImage::Format_RGBA8888_Premultiplied);
    if (Out.isNull()) return;
  }
  Out.fill(0);
  DrawImageSmooth(Out, QTransform(), QRectF(QPointF(0, 0), QSizeF(Size)), From, QRectF(From.rect()), 1);
#if Q_BYTE_ORDER != Q_LITTLE_ENDIAN
  RunQtDrawing([&] { Out = Out.convertToFormat(QImage::Format_ARGB32_Premultiplied); });
  return;
#endif
  // Same bytes with red and blue exchanged: the screen's own pixel format.
  for (int y = 0; y < Out.height(); ++y) {
    auto* Row = reinterpret_cast<std::uint32_t*>(Out.scanLine(y));
    for (int x = 0; x < Out.width(); ++x) {
      const std::uint32_t P = Row[x];
      Row[x] = (P & 0xFF00FF00u) | ((P >> 16) & 0xFFu) | ((P & 0xFFu) << 16);
    }
  }
  Out.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
}
