#include "vg_stackblur.h"

#include "vg_stop.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "vg_bitmap.h"
#include "vg_parallel.h"
#include "vg_scratch.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LUMIREX_STACKBLUR_X86 1
#endif

// How the blur is organised.
//
// Each output value is sum div D, where sum is the triangle-weighted sum
// (weights r1 - |i|, r1 = Radius + 1, D = r1^2) of the 2*Radius + 1 values
// around it, positions outside the line clamped to its first or last value.
// The running-sum update keeps that sum in three counters per channel, so each
// step costs the same whatever the radius. The sums of one pass are exact
// integers whatever the order of work, so splitting the lines over threads or
// vector lanes cannot change a byte.
//
// The row pass runs a kernel over a "lane buffer": 8 rows interleaved so that
// one step holds one pixel of each row, 32 contiguous bytes (8 x 8 blocks
// are transposed in and out). The buffer is padded with Radius copies of the
// first step in front and Radius + 1 copies of the last step behind, which is
// the edge rule, so the kernel never clamps; it writes its output over the
// steps it has finished reading.
//
// The vector column pass walks the rows top to bottom over bands of up to
// 256 columns, with the running sums of the band's columns in a small state
// array and the original values still needed in a ring of rows, so every
// row is read and written once, as contiguous bytes. The portable column pass
// (and the vector one for the last few columns of a width that is not a
// multiple of 8) copies bands of columns into lane buffers instead.
//
// Radii above StackBlurMaxFastRadius use 128-bit sums, one line at a time.

namespace {

constexpr int Lanes = 8;               // pixels per step
constexpr int StopStep = 64;           // rows (or lines) between two looks at the stop
constexpr int StepWords = Lanes;       // 32-bit words per step
constexpr int StepBytes = Lanes * 4;   // bytes per step
constexpr int BandGroups = 2;          // the portable column pass copies 2 x 8 columns: one 64-byte line

// ---------------------------------------------------------------------------
// Portable kernel.

void KernelPortable(std::uint32_t* Buffer, int N, int Radius, const TStackBlurDivisor& Div) {
  constexpr int C = StepBytes;
  std::uint8_t* Buf = reinterpret_cast<std::uint8_t*>(Buffer);
  std::uint32_t Sum[C] = {}, In[C] = {}, Out[C] = {};
  const std::uint32_t R1 = static_cast<std::uint32_t>(Radius) + 1;
  for (int i = -Radius; i <= Radius; ++i) {
    const std::uint8_t* V = Buf + static_cast<std::size_t>(i + Radius) * C;
    const std::uint32_t W = R1 - static_cast<std::uint32_t>(i < 0 ? -i : i);
    for (int c = 0; c < C; ++c) {
      Sum[c] += V[c] * W;
      if (i > 0)
        In[c] += V[c];
      else
        Out[c] += V[c];
    }
  }
  const std::size_t NewAhead = static_cast<std::size_t>(2 * Radius + 1) * C;
  const std::size_t MidAhead = static_cast<std::size_t>(Radius + 1) * C;
  for (int x = 0; x < N; ++x) {
    std::uint8_t* Cur = Buf + static_cast<std::size_t>(x) * C;
    const std::uint8_t* New = Cur + NewAhead;
    const std::uint8_t* Mid = Cur + MidAhead;
    for (int c = 0; c < C; ++c) {
      const std::uint32_t Q = Div.Divide(Sum[c]);
      Sum[c] -= Out[c];
      Out[c] -= Cur[c];
      In[c] += New[c];
      Sum[c] += In[c];
      Out[c] += Mid[c];
      In[c] -= Mid[c];
      Cur[c] = static_cast<std::uint8_t>(Q);
    }
  }
}

// Pads the buffer around its N data steps (which start at step Radius).
void PadBuffer(std::uint32_t* Buf, int N, int Radius) {
  const std::uint32_t* First = Buf + static_cast<std::size_t>(Radius) * StepWords;
  const std::uint32_t* Last = Buf + static_cast<std::size_t>(Radius + N - 1) * StepWords;
  for (int t = 0; t < Radius; ++t) std::memcpy(Buf + static_cast<std::size_t>(t) * StepWords, First, StepBytes);
  for (int t = Radius + N; t <= N + 2 * Radius; ++t)
    std::memcpy(Buf + static_cast<std::size_t>(t) * StepWords, Last, StepBytes);
}

std::size_t BufferSteps(int N, int Radius) { return static_cast<std::size_t>(N) + 2 * static_cast<std::size_t>(Radius) + 1; }

// Out[y] := the intersection of U over rows y - Radius .. y + Radius (clamped
// to the picture): a sliding maximum of the starts and minimum of the ends.
void RowWindowIntersection(const TStackBlurSpan* U, int Height, int Radius, std::vector<TStackBlurSpan>& Out) {
  Out.assign(static_cast<std::size_t>(std::max(Height, 0)), TStackBlurSpan{});
  std::deque<int> MaxA, MinB;  // row indices, values monotonic
  int Next = 0;
  for (int y = 0; y < Height; ++y) {
    const int Lo = static_cast<int>(std::max<long long>(0, static_cast<long long>(y) - Radius));
    const int Hi = static_cast<int>(std::min<long long>(Height - 1, static_cast<long long>(y) + Radius));
    for (; Next <= Hi; ++Next) {
      while (!MaxA.empty() && U[MaxA.back()].A <= U[Next].A) MaxA.pop_back();
      MaxA.push_back(Next);
      while (!MinB.empty() && U[MinB.back()].B >= U[Next].B) MinB.pop_back();
      MinB.push_back(Next);
    }
    while (MaxA.front() < Lo) MaxA.pop_front();
    while (MinB.front() < Lo) MinB.pop_front();
    const int A = U[MaxA.front()].A, B = U[MinB.front()].B;
    if (A < B) Out[static_cast<std::size_t>(y)] = {A, B};
  }
}

// Skipping a span costs setting up the running sums again behind it: only
// spans this much longer than the kernel are skipped.
constexpr int SkipSlack = 32;

// Part(Begin, End) over Begin..End-1 in pieces of Step, asking Stop before
// each: a stopped render leaves the rest of the picture as it is.
template <class TPart>
void InPieces(int Begin, int End, int Step, const std::function<bool()>& Stop, const TPart& Part) {
  for (int i = Begin; i < End; i += Step) {
    if (Stop()) return;
    Part(i, std::min(End, i + Step));
  }
}

void BeforeRows(const TStackBlurHooks* Hooks, std::uint32_t* Bits, int Width, int Y0, int Y1) {
  if (Hooks == nullptr || !Hooks->BeforeRow) return;
  for (int y = Y0; y < Y1; ++y) Hooks->BeforeRow(y, Bits + static_cast<std::size_t>(y) * Width, Width);
}

void AfterSpans(const TStackBlurHooks* Hooks, std::uint32_t* Bits, int Width, int Y0, int Y1, int X0, int X1) {
  if (Hooks == nullptr || !Hooks->AfterSpan) return;
  for (int y = Y0; y < Y1; ++y) Hooks->AfterSpan(y, X0, X1, Bits + static_cast<std::size_t>(y) * Width);
}

// The rows of group G (8 rows from 8*G); rows past the picture repeat its last
// row (their results are not written back).
void GroupRows(std::uint32_t* Bits, int Width, int Height, int G, std::uint32_t* Rows[Lanes], int& Count) {
  const int Y0 = G * Lanes;
  Count = std::min(Lanes, Height - Y0);
  for (int j = 0; j < Lanes; ++j)
    Rows[j] = Bits + static_cast<std::size_t>(std::min(Y0 + j, Height - 1)) * Width;
}

void RowPassPortable(std::uint32_t* Bits, int Width, int Height, int Radius, const TStackBlurDivisor& Div,
                     std::uint32_t* Buf, int G0, int G1, const TStackBlurHooks* Hooks) {
  for (int G = G0; G < G1; ++G) {
    std::uint32_t* Rows[Lanes];
    int Count;
    GroupRows(Bits, Width, Height, G, Rows, Count);
    BeforeRows(Hooks, Bits, Width, G * Lanes, G * Lanes + Count);
    std::uint32_t* Data = Buf + static_cast<std::size_t>(Radius) * StepWords;
    for (int x = 0; x < Width; ++x)
      for (int j = 0; j < Lanes; ++j) Data[static_cast<std::size_t>(x) * StepWords + j] = Rows[j][x];
    PadBuffer(Buf, Width, Radius);
    KernelPortable(Buf, Width, Radius, Div);
    for (int j = 0; j < Count; ++j)
      for (int x = 0; x < Width; ++x) Rows[j][x] = Buf[static_cast<std::size_t>(x) * StepWords + j];
  }
}

// Copies Groups x 8 columns from X0 into (ToBuffer) or out of the group
// buffers; lanes past the picture's last column repeat it on the way in and
// are dropped on the way out.
void CopyBand(std::uint32_t* Bits, int Width, int Height, int Radius, int X0, int Groups,
              std::uint32_t* const* Bufs, bool ToBuffer) {
  for (int y = 0; y < Height; ++y) {
    std::uint32_t* Row = Bits + static_cast<std::size_t>(y) * Width;
    for (int g = 0; g < Groups; ++g) {
      const int Xg = X0 + g * Lanes;
      // Input goes in after the front padding; the kernel leaves output step y at y.
      std::uint32_t* Step = Bufs[g] + static_cast<std::size_t>(ToBuffer ? Radius + y : y) * StepWords;
      const int Count = std::min(Lanes, Width - Xg);
      if (ToBuffer) {
        if (Count == Lanes) {
          std::memcpy(Step, Row + Xg, StepBytes);
        } else {
          for (int l = 0; l < Lanes; ++l) Step[l] = Row[std::min(Xg + l, Width - 1)];
        }
      } else if (Count == Lanes) {
        std::memcpy(Row + Xg, Step, StepBytes);
      } else {
        for (int l = 0; l < Count; ++l) Row[Xg + l] = Step[l];
      }
    }
  }
}

// Columns X0 .. X0 + 8*Groups - 1 (clamped) through the lane-buffer kernel.
template <class TKernel>
void ColumnsThroughBuffers(std::uint32_t* Bits, int Width, int Height, int Radius, const TStackBlurDivisor& Div,
                           std::uint32_t* const* Bufs, int X0, int Groups, TKernel Kernel,
                           const TStackBlurHooks* Hooks) {
  CopyBand(Bits, Width, Height, Radius, X0, Groups, Bufs, true);
  for (int g = 0; g < Groups; ++g) {
    PadBuffer(Bufs[g], Height, Radius);
    Kernel(Bufs[g], Height, Radius, Div);
  }
  CopyBand(Bits, Width, Height, Radius, X0, Groups, Bufs, false);
  AfterSpans(Hooks, Bits, Width, 0, Height, X0, std::min(Width, X0 + Groups * Lanes));
}

// The portable column pass: bands of BandGroups x 8 columns.
int PortableBands(int Width) { return (Width + Lanes * BandGroups - 1) / (Lanes * BandGroups); }

void ColumnPassPortable(std::uint32_t* Bits, int Width, int Height, int Radius, const TStackBlurDivisor& Div,
                        std::uint32_t* const* Bufs, int B0, int B1, const TStackBlurHooks* Hooks) {
  for (int B = B0; B < B1; ++B) {
    const int X0 = B * Lanes * BandGroups;
    const int Groups = std::min(BandGroups, (Width - X0 + Lanes - 1) / Lanes);
    ColumnsThroughBuffers(Bits, Width, Height, Radius, Div, Bufs, X0, Groups, KernelPortable, Hooks);
  }
}

// ---------------------------------------------------------------------------
// AVX2 code: the same kernel with two pixels (8 channels) per register.

#ifdef LUMIREX_STACKBLUR_X86

#define LUMIREX_AVX2 __attribute__((target("avx2")))

LUMIREX_AVX2 inline __m256i Widen2(const std::uint8_t* P) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(P)));
}

// floor(S / D) in every 32-bit lane: 64-bit products of the even and the odd
// lanes, shifted so that each quotient lands in its own lane.
LUMIREX_AVX2 inline __m256i Divide8(__m256i S, __m256i M, __m128i Shift, __m128i ShiftHigh) {
  const __m256i Even = _mm256_srl_epi64(_mm256_mul_epu32(S, M), Shift);
  const __m256i Odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(S, 32), M), ShiftHigh);
  return _mm256_blend_epi32(Even, Odd, 0xAA);
}

// Packs 8 pixels of 32-bit channels (each at most 255) into 32 bytes.
LUMIREX_AVX2 inline __m256i Pack8(__m256i Q0, __m256i Q1, __m256i Q2, __m256i Q3) {
  const __m256i A = _mm256_packus_epi32(Q0, Q1);
  const __m256i B = _mm256_packus_epi32(Q2, Q3);
  const __m256i C = _mm256_packus_epi16(A, B);
  return _mm256_permutevar8x32_epi32(C, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

LUMIREX_AVX2 void KernelAvx2(std::uint32_t* Buffer, int N, int Radius, const TStackBlurDivisor& Div) {
  std::uint8_t* Buf = reinterpret_cast<std::uint8_t*>(Buffer);
  __m256i S0 = _mm256_setzero_si256(), S1 = S0, S2 = S0, S3 = S0;
  __m256i I0 = S0, I1 = S0, I2 = S0, I3 = S0;
  __m256i O0 = S0, O1 = S0, O2 = S0, O3 = S0;
  for (int i = -Radius; i <= Radius; ++i) {
    const std::uint8_t* V = Buf + static_cast<std::size_t>(i + Radius) * StepBytes;
    const __m256i V0 = Widen2(V), V1 = Widen2(V + 8), V2 = Widen2(V + 16), V3 = Widen2(V + 24);
    const __m256i W = _mm256_set1_epi32(Radius + 1 - (i < 0 ? -i : i));
    S0 = _mm256_add_epi32(S0, _mm256_mullo_epi32(V0, W));
    S1 = _mm256_add_epi32(S1, _mm256_mullo_epi32(V1, W));
    S2 = _mm256_add_epi32(S2, _mm256_mullo_epi32(V2, W));
    S3 = _mm256_add_epi32(S3, _mm256_mullo_epi32(V3, W));
    if (i > 0) {
      I0 = _mm256_add_epi32(I0, V0);
      I1 = _mm256_add_epi32(I1, V1);
      I2 = _mm256_add_epi32(I2, V2);
      I3 = _mm256_add_epi32(I3, V3);
    } else {
      O0 = _mm256_add_epi32(O0, V0);
      O1 = _mm256_add_epi32(O1, V1);
      O2 = _mm256_add_epi32(O2, V2);
      O3 = _mm256_add_epi32(O3, V3);
    }
  }
  const __m256i M = _mm256_set1_epi64x(Div.Multiplier);
  const __m128i Shift = _mm_cvtsi32_si128(Div.Shift);
  const __m128i ShiftHigh = _mm_cvtsi32_si128(Div.Shift - 32);
  const std::size_t NewAhead = static_cast<std::size_t>(2 * Radius + 1) * StepBytes;
  const std::size_t MidAhead = static_cast<std::size_t>(Radius + 1) * StepBytes;
  for (int x = 0; x < N; ++x) {
    std::uint8_t* Cur = Buf + static_cast<std::size_t>(x) * StepBytes;
    const std::uint8_t* New = Cur + NewAhead;
    const std::uint8_t* Mid = Cur + MidAhead;
    const __m256i Q = Pack8(Divide8(S0, M, Shift, ShiftHigh), Divide8(S1, M, Shift, ShiftHigh),
                            Divide8(S2, M, Shift, ShiftHigh), Divide8(S3, M, Shift, ShiftHigh));
    S0 = _mm256_sub_epi32(S0, O0);
    S1 = _mm256_sub_epi32(S1, O1);
    S2 = _mm256_sub_epi32(S2, O2);
    S3 = _mm256_sub_epi32(S3, O3);
    O0 = _mm256_sub_epi32(O0, Widen2(Cur));
    O1 = _mm256_sub_epi32(O1, Widen2(Cur + 8));
    O2 = _mm256_sub_epi32(O2, Widen2(Cur + 16));
    O3 = _mm256_sub_epi32(O3, Widen2(Cur + 24));
    I0 = _mm256_add_epi32(I0, Widen2(New));
    I1 = _mm256_add_epi32(I1, Widen2(New + 8));
    I2 = _mm256_add_epi32(I2, Widen2(New + 16));
    I3 = _mm256_add_epi32(I3, Widen2(New + 24));
    S0 = _mm256_add_epi32(S0, I0);
    S1 = _mm256_add_epi32(S1, I1);
    S2 = _mm256_add_epi32(S2, I2);
    S3 = _mm256_add_epi32(S3, I3);
    const __m256i M0 = Widen2(Mid), M1 = Widen2(Mid + 8), M2 = Widen2(Mid + 16), M3 = Widen2(Mid + 24);
    O0 = _mm256_add_epi32(O0, M0);
    O1 = _mm256_add_epi32(O1, M1);
    O2 = _mm256_add_epi32(O2, M2);
    O3 = _mm256_add_epi32(O3, M3);
    I0 = _mm256_sub_epi32(I0, M0);
    I1 = _mm256_sub_epi32(I1, M1);
    I2 = _mm256_sub_epi32(I2, M2);
    I3 = _mm256_sub_epi32(I3, M3);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Cur), Q);
  }
}

// 8 x 8 transpose of 32-bit elements.
LUMIREX_AVX2 inline void Transpose8(__m256i R[8]) {
  const __m256i T0 = _mm256_unpacklo_epi32(R[0], R[1]), T1 = _mm256_unpackhi_epi32(R[0], R[1]);
  const __m256i T2 = _mm256_unpacklo_epi32(R[2], R[3]), T3 = _mm256_unpackhi_epi32(R[2], R[3]);
  const __m256i T4 = _mm256_unpacklo_epi32(R[4], R[5]), T5 = _mm256_unpackhi_epi32(R[4], R[5]);
  const __m256i T6 = _mm256_unpacklo_epi32(R[6], R[7]), T7 = _mm256_unpackhi_epi32(R[6], R[7]);
  const __m256i U0 = _mm256_unpacklo_epi64(T0, T2), U1 = _mm256_unpackhi_epi64(T0, T2);
  const __m256i U2 = _mm256_unpacklo_epi64(T1, T3), U3 = _mm256_unpackhi_epi64(T1, T3);
  const __m256i U4 = _mm256_unpacklo_epi64(T4, T6), U5 = _mm256_unpackhi_epi64(T4, T6);
  const __m256i U6 = _mm256_unpacklo_epi64(T5, T7), U7 = _mm256_unpackhi_epi64(T5, T7);
  R[0] = _mm256_permute2x128_si256(U0, U4, 0x20);
  R[1] = _mm256_permute2x128_si256(U1, U5, 0x20);
  R[2] = _mm256_permute2x128_si256(U2, U6, 0x20);
  R[3] = _mm256_permute2x128_si256(U3, U7, 0x20);
  R[4] = _mm256_permute2x128_si256(U0, U4, 0x31);
  R[5] = _mm256_permute2x128_si256(U1, U5, 0x31);
  R[6] = _mm256_permute2x128_si256(U2, U6, 0x31);
  R[7] = _mm256_permute2x128_si256(U3, U7, 0x31);
}

// Output columns S..E-1 of a group of rows: the buffer is filled with the
// columns S - Radius .. E + Radius, clamped to the row (what the padding of a
// whole row holds at its ends), so the sums are those of the whole row.
LUMIREX_AVX2 void RowSegmentAvx2(std::uint32_t* const* Rows, int Count, int Width, int Radius,
                                 const TStackBlurDivisor& Div, std::uint32_t* Buf, int S, int E) {
  const int N = E - S;
  const int Steps = N + 2 * Radius + 1;
  for (int t = 0; t < Steps;) {
    const int c = S - Radius + t;
    if (c >= 0 && c + Lanes <= Width && t + Lanes <= Steps) {
      __m256i R[8];
      for (int j = 0; j < Lanes; ++j) R[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Rows[j] + c));
      Transpose8(R);
      for (int k = 0; k < Lanes; ++k)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Buf + static_cast<std::size_t>(t + k) * StepWords), R[k]);
      t += Lanes;
    } else {
      const int cc = std::clamp(c, 0, Width - 1);
      for (int j = 0; j < Lanes; ++j) Buf[static_cast<std::size_t>(t) * StepWords + j] = Rows[j][cc];
      ++t;
    }
  }
  KernelAvx2(Buf, N, Radius, Div);
  int x = 0;
  for (; x + Lanes <= N; x += Lanes) {
    __m256i R[8];
    for (int k = 0; k < Lanes; ++k)
      R[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Buf + static_cast<std::size_t>(x + k) * StepWords));
    Transpose8(R);
    for (int j = 0; j < Count; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(Rows[j] + S + x), R[j]);
  }
  for (; x < N; ++x)
    for (int j = 0; j < Count; ++j) Rows[j][S + x] = Buf[static_cast<std::size_t>(x) * StepWords + j];
}

// RowSkip (one entry per row, or nullptr): columns whose row-pass results no
// needed pixel of the column pass reads.
LUMIREX_AVX2 void RowPassAvx2(std::uint32_t* Bits, int Width, int Height, int Radius, const TStackBlurDivisor& Div,
                              std::uint32_t* Buf, int G0, int G1, const TStackBlurHooks* Hooks,
                              const TStackBlurSpan* RowSkip) {
  const int Blocks = Width / Lanes;
  for (int G = G0; G < G1; ++G) {
    std::uint32_t* Rows[Lanes];
    int Count;
    GroupRows(Bits, Width, Height, G, Rows, Count);
    BeforeRows(Hooks, Bits, Width, G * Lanes, G * Lanes + Count);
    if (RowSkip != nullptr) {
      TStackBlurSpan K{0, Width};
      for (int j = 0; j < Count; ++j) {
        const TStackBlurSpan& U = RowSkip[G * Lanes + j];
        K = {std::max(K.A, U.A), std::min(K.B, U.B)};
      }
      if (K.B - K.A >= 2 * Radius + SkipSlack) {
        if (K.A > 0) RowSegmentAvx2(Rows, Count, Width, Radius, Div, Buf, 0, K.A);
        if (K.B < Width) RowSegmentAvx2(Rows, Count, Width, Radius, Div, Buf, K.B, Width);
        continue;
      }
    }
    std::uint32_t* Data = Buf + static_cast<std::size_t>(Radius) * StepWords;
    for (int b = 0; b < Blocks; ++b) {
      const int x = b * Lanes;
      __m256i R[8];
      for (int j = 0; j < Lanes; ++j) R[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Rows[j] + x));
      Transpose8(R);
      for (int t = 0; t < Lanes; ++t)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Data + static_cast<std::size_t>(x + t) * StepWords), R[t]);
    }
    for (int x = Blocks * Lanes; x < Width; ++x)
      for (int j = 0; j < Lanes; ++j) Data[static_cast<std::size_t>(x) * StepWords + j] = Rows[j][x];
    PadBuffer(Buf, Width, Radius);
    KernelAvx2(Buf, Width, Radius, Div);
    for (int b = 0; b < Blocks; ++b) {
      const int x = b * Lanes;
      __m256i R[8];
      for (int t = 0; t < Lanes; ++t)
        R[t] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Buf + static_cast<std::size_t>(x + t) * StepWords));
      Transpose8(R);
      for (int j = 0; j < Count; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(Rows[j] + x), R[j]);
    }
    for (int j = 0; j < Count; ++j)
      for (int x = Blocks * Lanes; x < Width; ++x) Rows[j][x] = Buf[static_cast<std::size_t>(x) * StepWords + j];
  }
}

// The vector column pass walks the rows top to bottom over a band of up to
// RingBandChunks x 8 columns, keeping the running sums of every column of the
// band in a small state array. Each row is touched once, as contiguous
// bytes. Since the output overwrites the rows in place, the original values
// that still have to leave the window (row y - Radius at row y) are kept in a
// ring of Radius + 2 band rows, and row 0 separately for the rows above it.
constexpr int RingBandChunks = 32;  // at most 256 columns, 1 KiB of each row
constexpr int PrefetchRows = 6;
constexpr int RingBandColumns = RingBandChunks * Lanes;

struct TRingLayout {
  std::size_t StateBytes, RingBytes, FirstBytes;
  std::size_t Total() const { return StateBytes + RingBytes + FirstBytes; }
};

TRingLayout RingLayout(int Radius) {
  TRingLayout L;
  L.StateBytes = static_cast<std::size_t>(RingBandChunks) * 12 * 32;
  L.RingBytes = static_cast<std::size_t>(Radius + 2) * RingBandColumns * 4;
  L.FirstBytes = static_cast<std::size_t>(RingBandColumns) * 4;
  return L;
}

// Rows of the band whose results are not needed are skipped in runs; the
// sums start afresh behind each run (a run is longer than Radius, so the rows
// the new sums read still hold their row-pass values).
LUMIREX_AVX2 void RingBandAvx2(std::uint32_t* Bits, int Width, int Height, int Radius, const TStackBlurDivisor& Div,
                               std::uint8_t* Work, int X0, int Chunks, const TStackBlurHooks* Hooks) {
  const TRingLayout L = RingLayout(Radius);
  __m256i* State = reinterpret_cast<__m256i*>(Work);  // per chunk: S0..S3, I0..I3, O0..O3
  std::uint8_t* Ring = Work + L.StateBytes;
  std::uint8_t* First = Ring + L.RingBytes;
  const std::size_t BandBytes = static_cast<std::size_t>(Chunks) * StepBytes;
  const int Last = Height - 1;
  const int Slots = Radius + 2;
  auto RowAt = [&](int y) {
    return reinterpret_cast<std::uint8_t*>(Bits + static_cast<std::size_t>(y) * Width + X0);
  };

  // Sums for a run of rows starting at Y0; row Y0 goes into the ring (and,
  // for the first row, into First, which stands for the rows above it).
  auto StartAt = [&](int Y0) LUMIREX_AVX2 {
  if (Y0 == 0) std::memcpy(First, RowAt(0), BandBytes);
  std::memcpy(Ring + static_cast<std::size_t>(Y0 % Slots) * BandBytes, RowAt(Y0), BandBytes);
  for (int c = 0; c < Chunks; ++c) {
    __m256i S[4], I[4], O[4];
    for (int k = 0; k < 4; ++k) S[k] = I[k] = O[k] = _mm256_setzero_si256();
    for (int i = -Radius; i <= Radius; ++i) {
      const std::uint8_t* V = RowAt(static_cast<int>(std::clamp<long long>(static_cast<long long>(Y0) + i, 0, Last))) + c * StepBytes;
      const __m256i W = _mm256_set1_epi32(Radius + 1 - (i < 0 ? -i : i));
      for (int k = 0; k < 4; ++k) {
        const __m256i X = Widen2(V + 8 * k);
        S[k] = _mm256_add_epi32(S[k], _mm256_mullo_epi32(X, W));
        if (i > 0)
          I[k] = _mm256_add_epi32(I[k], X);
        else
          O[k] = _mm256_add_epi32(O[k], X);
      }
    }
    for (int k = 0; k < 4; ++k) {
      _mm256_store_si256(State + c * 12 + k, S[k]);
      _mm256_store_si256(State + c * 12 + 4 + k, I[k]);
      _mm256_store_si256(State + c * 12 + 8 + k, O[k]);
    }
  }
  };

  // Whether row Y's results in this band are all unneeded.
  const int X1 = X0 + Chunks * Lanes;
  const TStackBlurSpan* Unneeded = Hooks != nullptr ? Hooks->Unneeded : nullptr;
  auto Skippable = [&](int Y) { return Unneeded != nullptr && Unneeded[Y].A <= X0 && X1 <= Unneeded[Y].B; };
  const int MinSkip = 2 * Radius + SkipSlack;

  const __m256i M = _mm256_set1_epi64x(Div.Multiplier);
  const __m128i Shift = _mm_cvtsi32_si128(Div.Shift);
  const __m128i ShiftHigh = _mm_cvtsi32_si128(Div.Shift - 32);
  int Start = -1;  // first row of the current run of computed rows; -1: none yet
  // The last Radius rows of a skipped run are read once more when the sums
  // start again: they go to AfterSpan only once that is done.
  int PendingA = 0, PendingB = 0;
  auto Flush = [&](int Upto) {
    const int B = std::min(PendingB, Upto);
    if (PendingA < B) AfterSpans(Hooks, Bits, Width, PendingA, B, X0, X1);
    PendingA = std::max(PendingA, B);
  };
  for (int y = 0; y < Height; ++y) {
    if (Unneeded != nullptr && Skippable(y)) {
      int End = y + 1;
      while (End < Height && Skippable(End)) ++End;
      if (End - y >= MinSkip) {
        Flush(Height);
        const int Keep = End < Height ? End - Radius : End;
        AfterSpans(Hooks, Bits, Width, y, Keep, X0, X1);
        PendingA = Keep;
        PendingB = End;
        Start = -1;
        y = End - 1;
        continue;
      }
    }
    if (Start < 0) {
      Start = y;
      StartAt(y);
    }
    // Row y - Radius as it was before this pass: above the run, the row
    // itself (untouched in a skipped run) or First (above the picture).
    const std::uint8_t* Old = y - Radius < Start ? (Start == 0 ? First : RowAt(y - Radius))
                                                 : Ring + static_cast<std::size_t>((y - Radius) % Slots) * BandBytes;
    const std::uint8_t* New = RowAt(std::min(y + Radius + 1, Last));
    const std::uint8_t* Mid = RowAt(std::min(y + 1, Last));
    std::uint8_t* Keep = Ring + static_cast<std::size_t>((y + 1) % Slots) * BandBytes;
    std::uint8_t* Out = RowAt(y);
    // The rows a few steps ahead lie a whole picture row apart, a stride the
    // hardware prefetchers do not follow.
    const std::uint8_t* Ahead = RowAt(std::min(y + Radius + 1 + PrefetchRows, Last));
    for (std::size_t b = 0; b < BandBytes; b += 64) _mm_prefetch(reinterpret_cast<const char*>(Ahead + b), _MM_HINT_T0);
    for (int c = 0; c < Chunks; ++c) {
      __m256i* St = State + c * 12;
      __m256i S0 = _mm256_load_si256(St), S1 = _mm256_load_si256(St + 1);
      __m256i S2 = _mm256_load_si256(St + 2), S3 = _mm256_load_si256(St + 3);
      __m256i I0 = _mm256_load_si256(St + 4), I1 = _mm256_load_si256(St + 5);
      __m256i I2 = _mm256_load_si256(St + 6), I3 = _mm256_load_si256(St + 7);
      __m256i O0 = _mm256_load_si256(St + 8), O1 = _mm256_load_si256(St + 9);
      __m256i O2 = _mm256_load_si256(St + 10), O3 = _mm256_load_si256(St + 11);
      const std::size_t At = static_cast<std::size_t>(c) * StepBytes;
      const __m256i Q = Pack8(Divide8(S0, M, Shift, ShiftHigh), Divide8(S1, M, Shift, ShiftHigh),
                              Divide8(S2, M, Shift, ShiftHigh), Divide8(S3, M, Shift, ShiftHigh));
      S0 = _mm256_sub_epi32(S0, O0);
      S1 = _mm256_sub_epi32(S1, O1);
      S2 = _mm256_sub_epi32(S2, O2);
      S3 = _mm256_sub_epi32(S3, O3);
      O0 = _mm256_sub_epi32(O0, Widen2(Old + At));
      O1 = _mm256_sub_epi32(O1, Widen2(Old + At + 8));
      O2 = _mm256_sub_epi32(O2, Widen2(Old + At + 16));
      O3 = _mm256_sub_epi32(O3, Widen2(Old + At + 24));
      I0 = _mm256_add_epi32(I0, Widen2(New + At));
      I1 = _mm256_add_epi32(I1, Widen2(New + At + 8));
      I2 = _mm256_add_epi32(I2, Widen2(New + At + 16));
      I3 = _mm256_add_epi32(I3, Widen2(New + At + 24));
      S0 = _mm256_add_epi32(S0, I0);
      S1 = _mm256_add_epi32(S1, I1);
      S2 = _mm256_add_epi32(S2, I2);
      S3 = _mm256_add_epi32(S3, I3);
      const __m256i Raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Mid + At));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Keep + At), Raw);
      const __m256i M0 = Widen2(Mid + At), M1 = Widen2(Mid + At + 8);
      const __m256i M2 = Widen2(Mid + At + 16), M3 = Widen2(Mid + At + 24);
      O0 = _mm256_add_epi32(O0, M0);
      O1 = _mm256_add_epi32(O1, M1);
      O2 = _mm256_add_epi32(O2, M2);
      O3 = _mm256_add_epi32(O3, M3);
      I0 = _mm256_sub_epi32(I0, M0);
      I1 = _mm256_sub_epi32(I1, M1);
      I2 = _mm256_sub_epi32(I2, M2);
      I3 = _mm256_sub_epi32(I3, M3);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + At), Q);
      _mm256_store_si256(St, S0);
      _mm256_store_si256(St + 1, S1);
      _mm256_store_si256(St + 2, S2);
      _mm256_store_si256(St + 3, S3);
      _mm256_store_si256(St + 4, I0);
      _mm256_store_si256(St + 5, I1);
      _mm256_store_si256(St + 6, I2);
      _mm256_store_si256(St + 7, I3);
      _mm256_store_si256(St + 8, O0);
      _mm256_store_si256(St + 9, O1);
      _mm256_store_si256(St + 10, O2);
      _mm256_store_si256(St + 11, O3);
    }
    AfterSpans(Hooks, Bits, Width, y, y + 1, X0, X0 + Chunks * Lanes);
    // Row y - Radius of a skipped run has been read for the last time.
    Flush(y - Radius + 1);
  }
  Flush(Height);
}

// Columns per band of the vector column pass: wide bands touch fewer pages
// per row (which is what the column pass waits on), but every worker should
// get a band: 64 to RingBandColumns, a multiple of 8.
int VectorBandColumns(int Width, int Threads) {
  const int Full = Width / Lanes * Lanes;
  const int PerWorker = (Full / std::max(1, Threads) + Lanes - 1) / Lanes * Lanes;
  return std::clamp(PerWorker, 8 * Lanes, RingBandColumns);
}

// Work items of the vector column pass: the full 8-column chunks in bands of
// BandColumns, then, when the width is not a multiple of 8, one item for the
// last few columns, which go through a lane buffer.
int VectorColumnItems(int Width, int BandColumns) {
  const int Full = Width / Lanes * Lanes;
  return (Full + BandColumns - 1) / BandColumns + (Full < Width ? 1 : 0);
}

LUMIREX_AVX2 void ColumnPassAvx2(std::uint32_t* Bits, int Width, int Height, int Radius,
                                 const TStackBlurDivisor& Div, std::uint8_t* Work, int BandColumns, int Item0,
                                 int Item1, const TStackBlurHooks* Hooks) {
  const int Full = Width / Lanes * Lanes;
  const int RingItems = (Full + BandColumns - 1) / BandColumns;
  for (int Item = Item0; Item < Item1; ++Item) {
    if (Item < RingItems) {
      const int X0 = Item * BandColumns;
      RingBandAvx2(Bits, Width, Height, Radius, Div, Work, X0, std::min(BandColumns, Full - X0) / Lanes, Hooks);
    } else {
      std::uint32_t* Buf = reinterpret_cast<std::uint32_t*>(Work);
      ColumnsThroughBuffers(Bits, Width, Height, Radius, Div, &Buf, Full, 1, KernelAvx2, Hooks);
    }
  }
}

#endif  // LUMIREX_STACKBLUR_X86

// ---------------------------------------------------------------------------
// Radii above StackBlurMaxFastRadius: the same sums in wide integers, one line
// at a time, positions clamped directly (no padding, whose size would grow
// with the radius) and the set-up sums taken in closed form.

using TWide = unsigned __int128;

// 1 + 2 + ... + K.
TWide Triangle(std::int64_t K) { return K <= 0 ? 0 : static_cast<TWide>(K) * static_cast<TWide>(K + 1) / 2; }

// Blurs one line of N pixels read from and written to Line[i * Stride];
// Orig is scratch space for N pixels.
void BlurLineWide(std::uint32_t* Line, std::ptrdiff_t Stride, int N, std::int64_t Radius, std::uint32_t* Orig) {
  for (int i = 0; i < N; ++i) Orig[i] = Line[i * Stride];
  const std::int64_t Last = N - 1;
  const std::int64_t R1 = Radius + 1;
  const TWide D = static_cast<TWide>(R1) * static_cast<TWide>(R1);
  auto At = [&](std::int64_t P, int Shift) -> std::uint64_t {
    return (Orig[std::clamp<std::int64_t>(P, 0, Last)] >> Shift) & 0xFF;
  };
  for (int Shift = 0; Shift < 32; Shift += 8) {
    // Positions -Radius..0 are all the first value; 1..Radius read
    // min(i, Last), so those from max(1, Last) on are all the last value.
    const std::int64_t Tail = std::max<std::int64_t>(1, Last);
    const std::int64_t Direct = std::min<std::int64_t>(Radius, Tail - 1);
    TWide Sum = static_cast<TWide>(At(0, Shift)) * Triangle(R1);
    std::uint64_t In = 0;
    for (std::int64_t i = 1; i <= Direct; ++i) {
      Sum += static_cast<TWide>(At(i, Shift)) * static_cast<TWide>(R1 - i);
      In += At(i, Shift);
    }
    if (Radius >= Tail) {
      Sum += static_cast<TWide>(At(Last, Shift)) * Triangle(R1 - Tail);
      In += At(Last, Shift) * static_cast<std::uint64_t>(Radius - Tail + 1);
    }
    std::uint64_t Out = At(0, Shift) * static_cast<std::uint64_t>(R1);
    for (std::int64_t x = 0; x < N; ++x) {
      const std::uint32_t Q = static_cast<std::uint32_t>(Sum / D);
      std::uint32_t& P = Line[x * Stride];
      P = (P & ~(0xFFu << Shift)) | (Q << Shift);
      Sum -= Out;
      Out -= At(x - Radius, Shift);
      In += At(x + Radius + 1, Shift);
      Sum += In;
      const std::uint64_t Mid = At(x + 1, Shift);
      Out += Mid;
      In -= Mid;
    }
  }
}

void BlurWide(std::uint32_t* Bits, int Width, int Height, int Radius, int Threads,
              const std::function<bool()>& Stop) {
  const int Longest = std::max(Width, Height);
  const int T = std::max(1, std::min(Threads, Longest));
  // Kept from one blur to the next (memory freed here would be faulted in
  // again by the next render).
  const TKeptScratch Scratch(static_cast<std::size_t>(T) * static_cast<std::size_t>(Longest) * 4);
  auto OrigOf = [&](int Worker) { return Scratch.As<std::uint32_t>() + static_cast<std::size_t>(Worker) * Longest; };
  ParallelFor(Height, T, [&](int Worker, int Y0, int Y1) {
    std::uint32_t* Orig = OrigOf(Worker);
    InPieces(Y0, Y1, StopStep, Stop, [&](int A, int B) {
      for (int y = A; y < B; ++y) BlurLineWide(Bits + static_cast<std::size_t>(y) * Width, 1, Width, Radius, Orig);
    });
  });
  ParallelFor(Width, T, [&](int Worker, int X0, int X1) {
    std::uint32_t* Orig = OrigOf(Worker);
    InPieces(X0, X1, StopStep, Stop, [&](int A, int B) {
      for (int x = A; x < B; ++x) BlurLineWide(Bits + x, Width, Height, Radius, Orig);
    });
  });
}

}  // namespace

TStackBlurDivisor MakeStackBlurDivisor(std::uint32_t D) {
  // With M = ceil(2^k / D) and S = q*D + r (q <= 255, r < D), S*M = q*2^k +
  // q*(M*D - 2^k) + r*M, and the last two terms stay below 2^k as soon as
  // 2^k >= 256*D*(D - 1). k is at least 32 so that the vector code can take
  // the quotient from the upper half of the product.
  const std::uint64_t Need = 256ull * D * (D - 1);
  int K = 32;
  while ((1ull << K) < Need) ++K;
  TStackBlurDivisor Div;
  Div.Multiplier = static_cast<std::uint32_t>(((1ull << K) + D - 1) / D);
  Div.Shift = K;
  return Div;
}

bool StackBlurHasSimd() {
#ifdef LUMIREX_STACKBLUR_X86
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

namespace {
std::atomic<int> ThreadLimit{0};
}

void SetStackBlurThreadLimit(int Limit) { ThreadLimit.store(std::max(0, Limit), std::memory_order_relaxed); }

int StackBlurAutoThreads(std::int64_t PixelCount) {
  // Below about a quarter megapixel per thread, starting threads costs more
  // than it saves.
  int Cores = std::max(1u, std::thread::hardware_concurrency());
  if (const int Limit = ThreadLimit.load(std::memory_order_relaxed); Limit > 0) Cores = std::min(Cores, Limit);
  const std::int64_t ByWork = PixelCount / (1 << 18);
  return static_cast<int>(std::clamp<std::int64_t>(ByWork, 1, Cores));
}

void StackBlurPixels(std::uint32_t* Bits, int Width, int Height, int Radius, const TStackBlurOptions& Options,
                     const TStackBlurHooks* Hooks) {
  if (Width < 1 || Height < 1 || Bits == nullptr) return;
  const std::int64_t Pixels = static_cast<std::int64_t>(Width) * Height;
  const int Threads = Options.Threads > 0 ? Options.Threads : StackBlurAutoThreads(Pixels);
  // The workers ask the render's stop between pieces of their share.
  const std::function<bool()> Stop = CurrentRenderStop();
  if (Radius < 1 || Radius > StackBlurMaxFastRadius) {
    // No blur, or the wide one: the hooks run in passes of their own.
    ParallelFor(Height, Threads, [&](int, int Y0, int Y1) {
      InPieces(Y0, Y1, StopStep, Stop, [&](int A, int B) { BeforeRows(Hooks, Bits, Width, A, B); });
    });
    if (Radius >= 1) BlurWide(Bits, Width, Height, Radius, Threads, Stop);
    ParallelFor(Height, Threads, [&](int, int Y0, int Y1) {
      InPieces(Y0, Y1, StopStep, Stop, [&](int A, int B) { AfterSpans(Hooks, Bits, Width, A, B, 0, Width); });
    });
    return;
  }
  const std::uint32_t R1 = static_cast<std::uint32_t>(Radius) + 1;
  const TStackBlurDivisor Div = MakeStackBlurDivisor(R1 * R1);
  const int RowGroups = (Height + Lanes - 1) / Lanes;
  const bool Simd = Options.UseSimd && StackBlurHasSimd();
#ifdef LUMIREX_STACKBLUR_X86
  const int BandColumns = VectorBandColumns(Width, Threads);
  const int ColumnItems = Simd ? VectorColumnItems(Width, BandColumns) : PortableBands(Width);
#else
  const int ColumnItems = PortableBands(Width);
#endif
  const int T = std::max(1, std::min(Threads, std::max(RowGroups, ColumnItems)));

  // All working storage first, a part per worker, 32-byte aligned: a
  // failed allocation leaves the picture as it was. It is kept from one
  // blur to the next (memory freed here would be faulted in again by the
  // next render).
  const std::size_t RowBytes = BufferSteps(Width, Radius) * StepBytes;
  const std::size_t LaneColumnBytes = BufferSteps(Height, Radius) * StepBytes;
  std::size_t ColumnBytes = BandGroups * LaneColumnBytes;
#ifdef LUMIREX_STACKBLUR_X86
  if (Simd) ColumnBytes = std::max(RingLayout(Radius).Total(), LaneColumnBytes);
#endif
  const std::size_t PerWorker = (std::max(RowBytes, ColumnBytes) + 31) / 32 * 32;
  const TKeptScratch Storage(PerWorker * static_cast<std::size_t>(T));
  auto WorkOf = [&](int Worker) { return Storage.Data() + PerWorker * static_cast<std::size_t>(Worker); };

  // Row-pass results that no needed pixel reads: those of the unneeded
  // columns of every row within the radius.
  std::vector<TStackBlurSpan> RowSkip;
  if (Simd && Hooks != nullptr && Hooks->Unneeded != nullptr)
    RowWindowIntersection(Hooks->Unneeded, Height, Radius, RowSkip);

  ParallelFor(RowGroups, T, [&](int Worker, int G0, int G1) {
    std::uint32_t* Buf = reinterpret_cast<std::uint32_t*>(WorkOf(Worker));
    InPieces(G0, G1, StopStep / Lanes, Stop, [&](int A, int B) {
#ifdef LUMIREX_STACKBLUR_X86
      if (Simd) {
        RowPassAvx2(Bits, Width, Height, Radius, Div, Buf, A, B, Hooks, RowSkip.empty() ? nullptr : RowSkip.data());
        return;
      }
#endif
      RowPassPortable(Bits, Width, Height, Radius, Div, Buf, A, B, Hooks);
    });
  });
  ParallelFor(ColumnItems, T, [&](int Worker, int B0, int B1) {
    std::uint8_t* Work = WorkOf(Worker);
    // Each item is a band of columns through the whole height.
    InPieces(B0, B1, 1, Stop, [&](int A, int B) {
#ifdef LUMIREX_STACKBLUR_X86
      if (Simd) {
        ColumnPassAvx2(Bits, Width, Height, Radius, Div, Work, BandColumns, A, B, Hooks);
        return;
      }
#endif
      std::uint32_t* Bufs[BandGroups];
      for (int g = 0; g < BandGroups; ++g)
        Bufs[g] = reinterpret_cast<std::uint32_t*>(Work + g * LaneColumnBytes);
      ColumnPassPortable(Bits, Width, Height, Radius, Div, Bufs, A, B, Hooks);
    });
  });
}

void IntersectRowWindow(const TStackBlurSpan* Spans, int Height, int Radius, std::vector<TStackBlurSpan>& Out) {
  RowWindowIntersection(Spans, Height, std::max(Radius, 0), Out);
}

void StackBlurUnreadInput(const TStackBlurSpan* Unneeded, int Width, int Height, int Radius,
                          std::vector<TStackBlurSpan>& Out) {
  if (Radius < 1 || Unneeded == nullptr) {
    Out.assign(static_cast<std::size_t>(std::max(Height, 0)), TStackBlurSpan{});
    return;
  }
  // A needed result at (x, y) reads the row-pass results of rows y +- Radius
  // at x, and those read columns x +- Radius (clamped: the first and last
  // columns are read by every result near them, and never fall inside).
  RowWindowIntersection(Unneeded, Height, Radius, Out);
  for (TStackBlurSpan& S : Out) {
    const long long A = static_cast<long long>(std::max(S.A, 0)) + Radius;
    const long long B = static_cast<long long>(std::min(S.B, Width)) - Radius;
    S = A < B ? TStackBlurSpan{static_cast<int>(A), static_cast<int>(B)} : TStackBlurSpan{};
  }
}

void StackBlurBitmap(TvgCanvas* /*Canvas*/, TvgBitmap& Bitmap, int Radius, bool UseAlpha) {
  if (Radius < 1) return;
  StackBlurPixels(Bitmap.Bits(), Bitmap.Width(), Bitmap.Height(), Radius);
  if (!UseAlpha) {
    std::uint32_t* P = Bitmap.Bits();
    for (std::int64_t i = 0, n = Bitmap.PixelCount(); i < n; ++i) P[i] |= 0xFF000000u;
  }
}
