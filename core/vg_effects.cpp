#include "vg_effects.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <variant>
#include <vector>

#include "vg_parallel.h"
#include "vg_pixelpool.h"
#include "vg_stackblur.h"
#include "vg_stop.h"
#include "vg_text.h"
#include "vg_numeric.h"

namespace {

using LD = long double;

// Stores a clamped setting; NaN (which no comparison would move) becomes the
// lower bound, so every later Trunc works on a finite value.
float ClampSetting(float V, float Lo, float Hi) {
  if (!(V >= Lo)) return Lo;
  if (V > Hi) return Hi;
  return V;
}

// Trunc(Factor x Softness) on the single-precision softness, in extended precision.
int SoftnessPixels(float Softness, LD Factor, LD Add = 0) {
  return static_cast<int>(std::trunc(Factor * static_cast<LD>(Softness) + Add));
}

// Round to nearest, ties to even, for a pixel offset. Values far outside any
// picture are kept at a distance that still misses it, and NaN gives 0.
int RoundOffset(float V) {
  if (std::isnan(V)) return 0;
  constexpr float Limit = 1 << 30;
  return static_cast<int>(std::nearbyint(std::clamp(V, -Limit, Limit)));
}

TvgRect Inflated(const TvgRect& ARect, float D) {
  TvgRect R = ARect;
  InflateRect(R, D, D);
  return R;
}

// Trims blanks and control characters from both ends.
std::string Trimmed(const std::string& S) {
  std::size_t B = 0, E = S.size();
  while (B < E && static_cast<unsigned char>(S[B]) <= ' ') ++B;
  while (E > B && static_cast<unsigned char>(S[E - 1]) <= ' ') --E;
  return S.substr(B, E - B);
}

// New alpha of a pixel of alpha a under a mask value m when the mask is cut
// out: ColorWithOpacity's alpha for the factor (255 - m)/255 (extended
// precision, stored as single), as the bitmap's ApplyMask computes it. Built
// once, thread-safely, on first use.
struct TCutAlphaTable {
  std::uint8_t V[256][256];
  // Whether a mask value of 255 leaves every pixel transparent (factor 0).
  bool FullMaskClears = true;
  TCutAlphaTable() {
    for (std::uint32_t m = 0; m < 256; ++m) {
      const float Factor = ByteFraction(255 - m);
      for (std::uint32_t a = 0; a < 256; ++a) V[a][m] = static_cast<std::uint8_t>(ColorWithOpacity(a << 24, Factor) >> 24);
    }
    for (std::uint32_t a = 0; a < 256; ++a) FullMaskClears = FullMaskClears && V[a][255] == 0;
  }
};

const TCutAlphaTable& CutAlpha() {
  static const TCutAlphaTable Table;
  return Table;
}

// The mask (each pixel's alpha before the tint) kept compactly: a row
// usually reads 0 .. 0, a few soft edge values, 255 .. 255, a few edge values,
// 0 .. 0 (a photo, a shape). Per row, cells below A0 and from A1 on are 0 and
// cells B0..B1-1 are 255 (A0 <= B0 <= B1 <= A1); only the cells in between are
// kept as bytes, which for a photo is a thin band along its edges.
struct TMaskRow {
  int A0 = 0, B0 = 0, B1 = 0, A1 = 0;
};

constexpr std::uint32_t AlphaBits = 0xFF000000u;

// First x in From..To-1 whose alpha is (Equal) or is not (!Equal) Alpha; To when none.
int ScanAlpha(const std::uint32_t* Row, int From, int To, std::uint32_t Alpha, bool Equal) {
  const std::uint32_t Want = Alpha << 24;
  int x = From;
#if defined(__SSE2__)
  // Whole runs of 16 that all fail the test are skipped at once, four
  // pixels to a compare.
  {
    const __m128i Mask = _mm_set1_epi32(static_cast<int>(AlphaBits));
    const __m128i WantV = _mm_set1_epi32(static_cast<int>(Want));
    const int AllFail = Equal ? 0 : 0xFFFF;
    auto Matches = [&](int At) {
      const __m128i P = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + At));
      return _mm_cmpeq_epi32(_mm_and_si128(P, Mask), WantV);
    };
    for (; x + 16 <= To; x += 16) {
      const __m128i M0 = Matches(x), M1 = Matches(x + 4), M2 = Matches(x + 8), M3 = Matches(x + 12);
      const __m128i Any = _mm_or_si128(_mm_or_si128(M0, M1), _mm_or_si128(M2, M3));
      const __m128i All = _mm_and_si128(_mm_and_si128(M0, M1), _mm_and_si128(M2, M3));
      if (_mm_movemask_epi8(Equal ? Any : All) != AllFail) break;
    }
  }
#endif
  // Whole runs of 8 that all fail the test are skipped at once.
  for (; x + 8 <= To; x += 8) {
    bool AllFail = true;
    for (int k = 0; k < 8; ++k) AllFail = AllFail && (((Row[x + k] & AlphaBits) == Want) != Equal);
    if (!AllFail) break;
  }
  for (; x < To; ++x)
    if (((Row[x] & AlphaBits) == Want) == Equal) return x;
  return To;
}

TMaskRow DescribeRow(const std::uint32_t* Row, int W) {
  TMaskRow D;
  D.A0 = ScanAlpha(Row, 0, W, 0, false);
  if (D.A0 == W) {
    D.B0 = D.B1 = D.A1 = W;
    return D;
  }
  D.A1 = W;
  while ((Row[D.A1 - 1] & AlphaBits) == 0) --D.A1;
  D.B0 = ScanAlpha(Row, D.A0, D.A1, 255, true);
  D.B1 = ScanAlpha(Row, D.B0, D.A1, 255, false);
  return D;
}

// The byte mask's memory, from the pixel pool: a render after the first
// finds it in place.
class TMaskBuffer {
 public:
  explicit TMaskBuffer(std::size_t Bytes) : FWords(AcquirePixelBuffer((Bytes + 3) / 4, FCapacity)) {}
  ~TMaskBuffer() { ReleasePixelBuffer(FWords, FCapacity); }
  TMaskBuffer(const TMaskBuffer&) = delete;
  TMaskBuffer& operator=(const TMaskBuffer&) = delete;
  std::uint8_t* get() const { return reinterpret_cast<std::uint8_t*>(FWords); }

 private:
  std::size_t FCapacity = 0;
  std::uint32_t* FWords;
};

// FillColor's pixels for one row, after its mask has been taken. Runs of 8
// pixels that are all opaque (the inside of a photo) or all zero (its
// surroundings) take a shortcut.
void TintRow(std::uint32_t* Row, int W, const std::uint32_t* ByAlpha) {
  const std::uint32_t OpaqueTint = ByAlpha[255];
  int x = 0;
  for (; x + 8 <= W; x += 8) {
    std::uint32_t All = Row[x], Any = Row[x];
    for (int k = 1; k < 8; ++k) {
      All &= Row[x + k];
      Any |= Row[x + k];
    }
    if ((All >> 24) == 255) {
      for (int k = 0; k < 8; ++k) Row[x + k] = OpaqueTint;
    } else if (Any != 0) {
      for (int k = 0; k < 8; ++k)
        if (const std::uint32_t a = Row[x + k] >> 24; a > 0) Row[x + k] = ByAlpha[a];
    }
  }
  for (; x < W; ++x)
    if (const std::uint32_t a = Row[x] >> 24; a > 0) Row[x] = ByAlpha[a];
}

// ApplyMask's pixels for N pixels of a row, Cells[i] being the mask cell of
// Row[i]. A transparent pixel stays so, and a new alpha of 0 makes one,
// without the colour round trip.
void CutSpan(std::uint32_t* Row, const std::uint8_t* Cells, int N, const TCutAlphaTable& Cut) {
  auto One = [&](int x) {
    const std::uint32_t m = Cells[x];
    const std::uint32_t P = Row[x];
    if (m == 0 || P == 0) return;
    const std::uint32_t NA = Cut.V[P >> 24][m];
    Row[x] = NA == 0 ? 0 : PremultiplyAlpha((UnpremultiplyAlpha(P) & 0x00FFFFFFu) | (NA << 24));
  };
  const bool FullClears = Cut.FullMaskClears;
  int x = 0;
  for (; x + 8 <= N; x += 8) {
    std::uint64_t Run;
    std::memcpy(&Run, Cells + x, 8);
    if (Run == 0) continue;
    if (Run == ~std::uint64_t(0) && FullClears) {
      std::memset(Row + x, 0, 8 * 4);
      continue;
    }
    for (int k = 0; k < 8; ++k) One(x + k);
  }
  for (; x < N; ++x) One(x);
}

// The same for N pixels whose mask cells are all 255.
void CutSpanFull(std::uint32_t* Row, int N, const TCutAlphaTable& Cut) {
  if (Cut.FullMaskClears) {
    std::memset(Row, 0, static_cast<std::size_t>(N) * 4);
    return;
  }
  for (int x = 0; x < N; ++x) {
    const std::uint32_t P = Row[x];
    if (P == 0) continue;
    const std::uint32_t NA = Cut.V[P >> 24][255];
    Row[x] = NA == 0 ? 0 : PremultiplyAlpha((UnpremultiplyAlpha(P) & 0x00FFFFFFu) | (NA << 24));
  }
}

// The steps shared by the shadow and the glow: CreateMask; FillColor with the
// colour (the object's shape takes it, scaled by each pixel's coverage); the
// blur; ApplyMask(Mask, DX, DY) (the shape, moved by DX, DY, is cut out of
// the halo again). The fill and the cut give exactly the pixels of the
// bitmap's FillColor and ApplyMask, but run inside the blur's passes while
// each row is in cache, which saves two passes over the layer.
void TintBlurAndCut(TvgBitmap& Visual, TvgColor PixelColor, int Radius, int DX, int DY) {
  const int W = Visual.Width(), H = Visual.Height();
  const std::unique_ptr<TMaskRow[]> Rows(new TMaskRow[static_cast<std::size_t>(H)]);
  // FillColor's pixel depends only on the alpha: one value per alpha.
  std::uint32_t ByAlpha[256];
  for (std::uint32_t a = 0; a < 256; ++a) ByAlpha[a] = PremultiplyAlpha(ColorWithOpacity(PixelColor, ByteFraction(a)));
  const TCutAlphaTable& Cut = CutAlpha();
  // Columns whose mask cell (x - DX) lies inside the layer.
  const int CutX0 = static_cast<int>(std::clamp<std::int64_t>(DX, 0, W));
  const int CutX1 = static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(W) + DX, 0, W));

  // The mask first, for every row: it also tells which pixels the cut
  // clears whatever the blur leaves in them (where the moved shape is
  // opaque), so that the blur can leave those out, and the tint the pixels
  // that only they would read.
  // Only the cells between 0 and 255 are kept as bytes, row after row:
  // those of A0..B0-1, then those of B1..A1-1, from Offset[y] on.
  const int Threads = StackBlurAutoThreads(Visual.PixelCount());
  ParallelFor(H, Threads, [&](int, int Y0, int Y1) {
    for (int y = Y0; y < Y1; ++y) Rows[static_cast<std::size_t>(y)] = DescribeRow(Visual.ScanLine(y), W);
  });
  std::vector<std::size_t> Offset(static_cast<std::size_t>(H) + 1, 0);
  for (int y = 0; y < H; ++y) {
    const TMaskRow& D = Rows[static_cast<std::size_t>(y)];
    Offset[static_cast<std::size_t>(y) + 1] =
        Offset[static_cast<std::size_t>(y)] + static_cast<std::size_t>(D.B0 - D.A0) + static_cast<std::size_t>(D.A1 - D.B1);
  }
  const TMaskBuffer Mask(Offset[static_cast<std::size_t>(H)]);
  ParallelFor(H, Threads, [&](int, int Y0, int Y1) {
    for (int y = Y0; y < Y1; ++y) {
      const std::uint32_t* Row = Visual.ScanLine(y);
      const TMaskRow& D = Rows[static_cast<std::size_t>(y)];
      std::uint8_t* M = Mask.get() + Offset[static_cast<std::size_t>(y)];
      for (int x = D.A0; x < D.B0; ++x) *M++ = static_cast<std::uint8_t>(Row[x] >> 24);
      for (int x = D.B1; x < D.A1; ++x) *M++ = static_cast<std::uint8_t>(Row[x] >> 24);
    }
  });
  std::vector<TStackBlurSpan> Cleared, Untinted;
  if (Cut.FullMaskClears && Radius >= 1) {
    Cleared.resize(static_cast<std::size_t>(H));
    for (int y = 0; y < H; ++y) {
      const std::int64_t My = static_cast<std::int64_t>(y) - DY;
      if (My < 0 || My >= H) continue;
      const TMaskRow& D = Rows[static_cast<std::size_t>(My)];
      const std::int64_t P0 = std::max<std::int64_t>(CutX0, static_cast<std::int64_t>(D.B0) + DX);
      const std::int64_t P1 = std::min<std::int64_t>(CutX1, static_cast<std::int64_t>(D.B1) + DX);
      if (P0 < P1) Cleared[static_cast<std::size_t>(y)] = {static_cast<int>(P0), static_cast<int>(P1)};
    }
    StackBlurUnreadInput(Cleared.data(), W, H, Radius, Untinted);
  }

  TStackBlurHooks Hooks;
  Hooks.Unneeded = Cleared.empty() ? nullptr : Cleared.data();
  Hooks.BeforeRow = [&](int y, std::uint32_t* Row, int) {
    const TStackBlurSpan S = Untinted.empty() ? TStackBlurSpan{} : Untinted[static_cast<std::size_t>(y)];
    if (S.A >= S.B) {
      TintRow(Row, W, ByAlpha);
      return;
    }
    TintRow(Row, S.A, ByAlpha);
    TintRow(Row + S.B, W - S.B, ByAlpha);
  };
  Hooks.AfterSpan = [&](int y, int X0, int X1, std::uint32_t* Row) {
    const std::int64_t My = static_cast<std::int64_t>(y) - DY;
    if (My < 0 || My >= H) return;
    const int A = std::max(X0, CutX0), B = std::min(X1, CutX1);
    if (A >= B) return;
    // Column x takes the mask cell (x - DX) of row My: the row's intervals
    // of cells, moved into columns and clipped to A..B-1.
    const TMaskRow& D = Rows[static_cast<std::size_t>(My)];
    const std::uint8_t* M = Mask.get() + Offset[static_cast<std::size_t>(My)];
    auto Columns = [&](int C0, int C1, int& P0, int& P1) {
      P0 = std::max(A, C0 + DX);
      P1 = std::min(B, C1 + DX);
      return P0 < P1;
    };
    int P0, P1;
    if (Columns(D.A0, D.B0, P0, P1)) CutSpan(Row + P0, M + (P0 - DX - D.A0), P1 - P0, Cut);
    if (Columns(D.B0, D.B1, P0, P1)) CutSpanFull(Row + P0, P1 - P0, Cut);
    if (Columns(D.B1, D.A1, P0, P1)) CutSpan(Row + P0, M + (D.B0 - D.A0) + (P0 - DX - D.B1), P1 - P0, Cut);
  };
  StackBlurPixels(Visual.Bits(), W, H, Radius, {}, &Hooks);
  Visual.Change();  // FillColor's notification
  Visual.Change();  // ApplyMask's
}

// How far apart rows of TintBlurAndCut's result can depend on each other:
// the tint is per pixel, the blur reaches Radius rows, the cut |DY| rows
// and the choice of the pixels the blur may leave out twice the radius
// beside the cut's shift; the columns' shift is added for good measure.
// -1 past any sensible picture.
int TintBlurAndCutReach(int Radius, int DX, int DY) {
  const std::int64_t Reach = 2 * static_cast<std::int64_t>(std::max(Radius, 0)) +
                             std::abs(static_cast<std::int64_t>(DX)) + std::abs(static_cast<std::int64_t>(DY)) + 1;
  return Reach > (1 << 24) ? -1 : static_cast<int>(Reach);
}

}  // namespace

// ---------------------------------------------------------------------------
// TvgEffect

TvgRect TvgEffect::GetRect(const TvgRect& ARect) const { return ARect; }

void TvgEffect::ProcessEffect(TvgCanvas* /*Canvas*/, TvgBitmap& /*Visual*/, float /*Data*/) {}

void TvgEffect::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  UpdateParentEffects();
}

namespace {

// The base's published properties, first in every effect's list.
std::vector<TPropertyInfo> EffectProperties() {
  return {
      props::Stored<TvgEffect>(props::String<TvgEffect>("Trigger", &TvgEffect::Trigger, &TvgEffect::SetTrigger),
                               [](const TvgEffect& E) { return !E.Trigger().empty(); }),
      props::Stored<TvgEffect>(props::Boolean<TvgEffect>("Enabled", &TvgEffect::Enabled, &TvgEffect::SetEnabled),
                               [](const TvgEffect& E) { return !E.Enabled(); }),
  };
}

// The base's properties followed by a class's own, which are always stored.
TPropertyList EffectPropertyList(std::vector<TPropertyInfo> Own) {
  TPropertyList L{EffectProperties()};
  for (auto& P : Own) L.Items.push_back(std::move(P));
  return L;
}

// Whether Name is a published Boolean of AObject, and its value.
bool PublishedBoolean(const TPersistent& AObject, const std::string& Name, bool& Value) {
  const TPropertyList* List = AObject.StreamProperties();
  const TPropertyInfo* P = List != nullptr ? List->Find(Name) : nullptr;
  if (P == nullptr || P->Kind != TPropertyKind::Boolean || !P->Get) return false;
  Value = std::get<bool>(P->Get(AObject));
  return true;
}

}  // namespace

const TPropertyList* TvgEffect::StreamProperties() const {
  static const TPropertyList L{EffectProperties()};
  return &L;
}

void TvgEffect::ApplyTrigger(const TPersistent* AObject, const std::string& ATrigger) {
  if (FTrigger.empty() || AObject == nullptr) return;
  if (LowerAscii(FTrigger).find(LowerAscii(ATrigger)) == std::string::npos) return;
  bool Outcome = false;
  std::size_t Pos = 0;
  while (Pos <= FTrigger.size()) {
    const std::size_t End = std::min(FTrigger.find(';', Pos), FTrigger.size());
    const std::string Item = Trimmed(FTrigger.substr(Pos, End - Pos));
    if (Item.empty()) break;
    Pos = End + 1;
    const std::size_t Eq = Item.find('=');
    const std::string Name = Item.substr(0, Eq);
    const std::string Value = Eq == std::string::npos ? std::string() : Item.substr(Eq + 1);
    bool Current;
    if (!PublishedBoolean(*AObject, Name, Current)) continue;
    Outcome = (SameText(Value, "true") && Current) || (SameText(Value, "false") && !Current);
  }
  SetEnabled(Outcome);
}

// ---------------------------------------------------------------------------
// TvgShadowEffect

void TvgShadowEffect::SetDistance(float Value) {
  if (Value == FDistance) return;
  FDistance = Value;
  UpdateParentEffects();
}

void TvgShadowEffect::SetDirection(float Value) {
  if (Value == FDirection) return;
  FDirection = Value;
  UpdateParentEffects();
}

void TvgShadowEffect::SetSoftness(float Value) {
  if (Value == FSoftness) return;
  FSoftness = ClampSetting(Value, 0, 3);
  UpdateParentEffects();
}

void TvgShadowEffect::SetOpacity(float Value) {
  if (Value == FOpacity) return;
  FOpacity = ClampSetting(Value, 0, 1);
  UpdateParentEffects();
}

void TvgShadowEffect::SetShadowColor(const std::string& Value) {
  const TvgColor C = TextToColor(Value);
  if (C == FShadowColor) return;
  FShadowColor = C;
  UpdateParentEffects();
}

const TPropertyList* TvgShadowEffect::StreamProperties() const {
  using C = TvgShadowEffect;
  static const TPropertyList L = EffectPropertyList({
      props::Float<C>("Distance", &C::Distance, &C::SetDistance),
      props::Float<C>("Direction", &C::Direction, &C::SetDirection),
      props::Float<C>("Softness", &C::Softness, &C::SetSoftness),
      props::Float<C>("Opacity", &C::Opacity, &C::SetOpacity),
      props::String<C>("ShadowColor", &C::ShadowColor, &C::SetShadowColor),
  });
  return &L;
}

TvgRect TvgShadowEffect::GetRect(const TvgRect& ARect) const {
  TvgRect R = Inflated(ARect, static_cast<float>(SoftnessPixels(FSoftness, 20)));
  float S, C;
  SinCos(DegToRad(FDirection), S, C);
  OffsetRect(R, static_cast<float>(static_cast<LD>(C) * FDistance), static_cast<float>(static_cast<LD>(S) * FDistance));
  return R;
}

TvgPoint TvgShadowEffect::GetOffset() const {
  const float T = static_cast<float>(SoftnessPixels(FSoftness, 20));
  return MakePoint(T, T);
}

int TvgShadowEffect::AlphaRowReach() const {
  float S, C;
  SinCos(DegToRad(FDirection), S, C);
  const float PX = static_cast<float>(static_cast<LD>(C) * FDistance);
  const float PY = static_cast<float>(static_cast<LD>(S) * FDistance);
  return TintBlurAndCutReach(SoftnessPixels(FSoftness, 10, 5), RoundOffset(PX), RoundOffset(PY));
}

void TvgShadowEffect::ProcessEffect(TvgCanvas* /*Canvas*/, TvgBitmap& Visual, float Data) {
  float S, C;
  SinCos(DegToRad(FDirection), S, C);
  const float PX = static_cast<float>(static_cast<LD>(C) * FDistance * Data);
  const float PY = static_cast<float>(static_cast<LD>(S) * FDistance * Data);
  TintBlurAndCut(Visual, ColorWithOpacity(SwapRedBlue(FShadowColor), FOpacity), SoftnessPixels(FSoftness, 10, 5),
                 -RoundOffset(PX), -RoundOffset(PY));
}

// ---------------------------------------------------------------------------
// TvgBlurEffect

void TvgBlurEffect::SetSoftness(float Value) {
  if (Value == FSoftness) return;
  FSoftness = ClampSetting(Value, 0, 9);
  UpdateParentEffects();
}

const TPropertyList* TvgBlurEffect::StreamProperties() const {
  using C = TvgBlurEffect;
  static const TPropertyList L = EffectPropertyList({props::Float<C>("Softness", &C::Softness, &C::SetSoftness)});
  return &L;
}

TvgRect TvgBlurEffect::GetRect(const TvgRect& ARect) const {
  return Inflated(ARect, static_cast<float>(SoftnessPixels(FSoftness, 20)));
}

TvgPoint TvgBlurEffect::GetOffset() const {
  const float T = static_cast<float>(SoftnessPixels(FSoftness, 20));
  return MakePoint(T, T);
}

void TvgBlurEffect::ProcessEffect(TvgCanvas* /*Canvas*/, TvgBitmap& Visual, float /*Data*/) {
  if (FSoftness > 0) StackBlurBitmap(nullptr, Visual, SoftnessPixels(FSoftness, 15), true);
}

// ---------------------------------------------------------------------------
// TvgGlowEffect, TvgInnerGlowEffect

void TvgGlowEffect::SetSoftness(float Value) {
  if (Value == FSoftness) return;
  FSoftness = ClampSetting(Value, 0, 9);
  UpdateParentEffects();
}

void TvgGlowEffect::SetOpacity(float Value) {
  if (Value == FOpacity) return;
  FOpacity = ClampSetting(Value, 0, 1);
  UpdateParentEffects();
}

void TvgGlowEffect::SetGlowColor(const std::string& Value) {
  const TvgColor C = TextToColor(Value);
  if (C == FGlowColor) return;
  FGlowColor = C;
  UpdateParentEffects();
}

const TPropertyList* TvgGlowEffect::StreamProperties() const {
  using C = TvgGlowEffect;
  static const TPropertyList L = EffectPropertyList({
      props::Float<C>("Softness", &C::Softness, &C::SetSoftness),
      props::Float<C>("Opacity", &C::Opacity, &C::SetOpacity),
      props::String<C>("GlowColor", &C::GlowColor, &C::SetGlowColor),
  });
  return &L;
}

TvgRect TvgGlowEffect::GetRect(const TvgRect& ARect) const {
  return Inflated(ARect, static_cast<float>(SoftnessPixels(FSoftness, 20)));
}

TvgPoint TvgGlowEffect::GetOffset() const {
  const float T = static_cast<float>(SoftnessPixels(FSoftness, 20));
  return MakePoint(T, T);
}

int TvgGlowEffect::AlphaRowReach() const { return TintBlurAndCutReach(SoftnessPixels(FSoftness, 10, 5), 0, 0); }

void TvgGlowEffect::ProcessEffect(TvgCanvas* /*Canvas*/, TvgBitmap& Visual, float /*Data*/) {
  TintBlurAndCut(Visual, ColorWithOpacity(SwapRedBlue(FGlowColor), FOpacity), SoftnessPixels(FSoftness, 10, 5), 0,
                 0);
}

void TvgInnerGlowEffect::ProcessEffect(TvgCanvas* Canvas, TvgBitmap& Visual, float Data) {
  // The surroundings become the shape: their halo bleeds inward and is then
  // cut away, leaving it inside the object's edge.
  Visual.InvertAlpha();
  TvgGlowEffect::ProcessEffect(Canvas, Visual, Data);
}

// ---------------------------------------------------------------------------
// TvgBevelEffect

float Vector3DAngleCosine(const TvgVector3D& A, const TvgVector3D& B) {
  const float LenA = static_cast<float>(
      std::sqrt(static_cast<LD>(A.X) * A.X + static_cast<LD>(A.Y) * A.Y + static_cast<LD>(A.Z) * A.Z));
  const float LenB = static_cast<float>(
      std::sqrt(static_cast<LD>(B.X) * B.X + static_cast<LD>(B.Y) * B.Y + static_cast<LD>(B.Z) * B.Z));
  const float Dot = static_cast<float>(static_cast<LD>(A.X) * B.X + static_cast<LD>(A.Y) * B.Y +
                                       static_cast<LD>(A.Z) * B.Z);
  const float P = static_cast<float>(static_cast<LD>(LenA) * LenB);
  if (std::fabs(static_cast<LD>(P)) <= 1e-40L) return 1;
  return static_cast<float>(static_cast<LD>(Dot) / P);
}

void TvgBevelEffect::SetDirection(float Value) {
  if (Value == FDirection) return;
  FDirection = Value;
  UpdateParentEffects();
}

void TvgBevelEffect::SetSize(int Value) {
  if (Value == FSize) return;
  FSize = Value;
  UpdateParentEffects();
}

const TPropertyList* TvgBevelEffect::StreamProperties() const {
  using C = TvgBevelEffect;
  static const TPropertyList L = EffectPropertyList({
      props::Float<C>("Direction", &C::Direction, &C::SetDirection),
      props::Integer<C>("Size", &C::Size, &C::SetSize),
  });
  return &L;
}

TvgRect TvgBevelEffect::GetRect(const TvgRect& ARect) const { return Inflated(ARect, 5); }

TvgPoint TvgBevelEffect::GetOffset() const { return MakePoint(5, 5); }

namespace {

// The relief's slopes: the difference of two relief alphas, each a byte over
// 255 in single precision, taken in extended precision and stored as single.
// These take 1195 distinct values (the difference is not a function of the
// two bytes' difference alone: the rounding of each fraction shows through).
struct TReliefSlopes {
  std::uint16_t Index[256][256];  // [diagonal byte][neighbour byte]
  std::vector<float> Values;      // by index
  TReliefSlopes() {
    float F[256];
    for (std::uint32_t a = 0; a < 256; ++a) F[a] = ByteFraction(a);
    auto Slope = [&](int d, int c) { return static_cast<float>(static_cast<LD>(F[d]) - F[c]); };
    for (int d = 0; d < 256; ++d)
      for (int c = 0; c < 256; ++c) Values.push_back(Slope(d, c));
    std::sort(Values.begin(), Values.end());
    Values.erase(std::unique(Values.begin(), Values.end()), Values.end());
    for (int d = 0; d < 256; ++d)
      for (int c = 0; c < 256; ++c)
        Index[d][c] = static_cast<std::uint16_t>(std::lower_bound(Values.begin(), Values.end(), Slope(d, c)) -
                                                 Values.begin());
  }
};

const TReliefSlopes& ReliefSlopes() {
  static const TReliefSlopes S;
  return S;
}

// The light vector of a light from Direction degrees.
TvgVector3D BevelLight(float Direction) {
  constexpr LD Pi = 3.141592653589793238462643383279502884L;
  const float D = static_cast<float>(static_cast<LD>(Direction) * (Pi / 180.0L));
  float S, C;
  SinCos(D, S, C);
  return {C, 0, S};
}

// The lightness change for a relief normal (X, 1, Z) under that light, for a
// relief of that size.
float LightenForNormal(const TvgVector3D& Light, int Size, float X, float Z) {
  const TvgVector3D Normal{X, 1, Z};
  const float Shade = static_cast<float>(static_cast<LD>(Vector3DAngleCosine(Light, Normal)) * Size);
  return static_cast<float>(static_cast<LD>(Shade) * 0.4L);
}

}  // namespace

void TvgBevelEffect::ProcessEffect(TvgCanvas* /*Canvas*/, TvgBitmap& Visual, float /*Data*/) {
  if (FSize == 0) return;
  const int W = Visual.Width(), H = Visual.Height();
  // The relief: the blurred alpha of a copy (neighbours are read from it, so
  // the shading order does not matter). The copy lives in a reused buffer
  // (nothing in it needs clearing) and each row is copied just before the
  // blur reads it; a negative size leaves it unblurred.
  std::size_t Capacity = 0;
  std::uint32_t* const Rel = AcquirePixelBuffer(static_cast<std::size_t>(Visual.PixelCount()), Capacity);
  struct TGiveBack {
    std::uint32_t* B;
    std::size_t C;
    ~TGiveBack() { ReleasePixelBuffer(B, C); }
  } GiveBack{Rel, Capacity};
  const int Workers = std::max(1, std::min(StackBlurAutoThreads(Visual.PixelCount()), H - 1));

  // Deep inside an opaque area the relief is 255 all round, the normal is
  // (0, 1, 0) and an opaque pixel keeps its bytes (see below): Deep[y] are
  // the columns of row y whose relief neighbours are known to be so from the
  // picture's alpha alone. Their relief is not computed and not read; nor is
  // the relief that only they would read.
  const TvgVector3D Light = BevelLight(FDirection);
  const float FlatLighten = LightenForNormal(Light, FSize, 0, 0);
  const bool SkipFlatOpaque = FlatLighten == 0;
  std::vector<TStackBlurSpan> Deep, Unneeded, Uncopied;
  if (SkipFlatOpaque && W > 1 && H > 1) {
    // Each row's first run of opaque pixels.
    std::vector<TStackBlurSpan> Opaque(static_cast<std::size_t>(H));
    ParallelFor(H, Workers, [&](int, int Y0, int Y1) {
      for (int y = Y0; y < Y1; ++y) {
        const TMaskRow D = DescribeRow(Visual.ScanLine(y), W);
        Opaque[static_cast<std::size_t>(y)] = {D.B0, D.B1};
      }
    });
    // The relief at (x, y + 1), (x + 1, y) and (x + 1, y + 1) is 255 when
    // the alpha is 255 on all of columns x - R .. x + 1 + R and rows
    // y - R .. y + 1 + R (clamped to the picture), R the blur's radius.
    const int R = std::max(FSize, 0);
    IntersectRowWindow(Opaque.data(), H, R + 1, Deep);
    for (TStackBlurSpan& S : Deep) {
      if (S.A >= S.B) {
        S = {};
        continue;
      }
      const std::int64_t Lo = S.A == 0 ? 0 : static_cast<std::int64_t>(S.A) + R;
      const std::int64_t Hi = S.B == W ? W - 1 : std::min<std::int64_t>(W - 1, static_cast<std::int64_t>(S.B) - 1 - R);
      S = Lo < Hi ? TStackBlurSpan{static_cast<int>(Lo), static_cast<int>(Hi)} : TStackBlurSpan{};
    }
    // The relief at (x, y) is read by the pixels (x, y - 1), (x - 1, y) and
    // (x - 1, y - 1).
    Unneeded.assign(static_cast<std::size_t>(H), TStackBlurSpan{});
    for (int y = 1; y < H; ++y) {
      const TStackBlurSpan& Up = Deep[static_cast<std::size_t>(y - 1)];
      const TStackBlurSpan& Here = Deep[static_cast<std::size_t>(y)];
      const int A = std::max(Up.A + 1, Here.A + 1), B = std::min(Up.B, Here.B + 1);
      if (Up.A < Up.B && Here.A < Here.B && A < B) Unneeded[static_cast<std::size_t>(y)] = {A, B};
    }
    StackBlurUnreadInput(Unneeded.data(), W, H, FSize, Uncopied);
  }
  TStackBlurHooks CopyRows;
  CopyRows.Unneeded = Unneeded.empty() ? nullptr : Unneeded.data();
  CopyRows.BeforeRow = [&](int Y, std::uint32_t* Row, int Width) {
    const std::uint32_t* From = Visual.ScanLine(Y);
    const TStackBlurSpan S = Uncopied.empty() ? TStackBlurSpan{} : Uncopied[static_cast<std::size_t>(Y)];
    if (S.A >= S.B) {
      std::memcpy(Row, From, static_cast<std::size_t>(Width) * 4);
      return;
    }
    std::memcpy(Row, From, static_cast<std::size_t>(S.A) * 4);
    std::memcpy(Row + S.B, From + S.B, static_cast<std::size_t>(Width - S.B) * 4);
  };
  StackBlurPixels(Rel, W, H, FSize, {}, &CopyRows);
  // A stopped blur leaves the relief unfinished, and the render does not
  // want the picture.
  if (RenderStopRequested()) return;

  float Fraction[256];
  for (std::uint32_t a = 0; a < 256; ++a) Fraction[a] = ByteFraction(a);
  auto LightenFor = [&](float X, float Z) { return LightenForNormal(Light, FSize, X, Z); };
  // Where the three relief alphas are equal the normal is (0, 1, 0): one
  // result for all such pixels. It is 0, and a change of lightness by 0
  // gives every colour back unchanged (HSL round trip), so an opaque pixel
  // there keeps its bytes and is skipped.
  // Elsewhere the change depends only on the two slopes: each worker keeps
  // the changes it has computed, by pair of slopes, in a small table of its
  // own that stays in cache (open addressing; once half full, further pairs
  // are computed each time they occur).
  const TReliefSlopes& Slopes = ReliefSlopes();
  const std::uint32_t N = static_cast<std::uint32_t>(Slopes.Values.size());
  constexpr int CacheBits = 13;
  constexpr std::uint32_t CacheSlots = 1u << CacheBits;
  struct TSlopeCache {
    // Pair number plus one in the high half (0: empty), the change's bits in the low.
    std::vector<std::uint64_t> Cells = std::vector<std::uint64_t>(CacheSlots, 0);
    std::uint32_t Used = 0;
  };
  auto SlopeLighten = [&](TSlopeCache& Cache, std::uint32_t Diag, std::uint32_t Right, std::uint32_t Below) {
    const std::uint32_t IX = Slopes.Index[Diag][Right], IZ = Slopes.Index[Diag][Below];
    const std::uint32_t Key = IX * N + IZ + 1;
    std::uint32_t Slot = (Key * 2654435761u) >> (32 - CacheBits);
    for (;; Slot = (Slot + 1) & (CacheSlots - 1)) {
      const std::uint64_t C = Cache.Cells[Slot];
      if (C == 0) break;
      if (static_cast<std::uint32_t>(C >> 32) == Key) return std::bit_cast<float>(static_cast<std::uint32_t>(C));
    }
    const float L = LightenFor(Slopes.Values[IX], Slopes.Values[IZ]);
    if (Cache.Used < CacheSlots / 2) {
      Cache.Cells[Slot] = (static_cast<std::uint64_t>(Key) << 32) | std::bit_cast<std::uint32_t>(L);
      ++Cache.Used;
    }
    return L;
  };
  // Every pixel depends only on itself and the relief, so pixels are shaded
  // in any order, on several threads; the last row and column stay as they
  // are. The costly pixels gather in bands along the picture's edges, the top
  // and bottom ones within a few rows: small pieces of rows are handed out as
  // workers become free, so that each gets its share of them.
  auto ShadeSpan = [&](TSlopeCache& Cache, int y, int X0, int X1) {
    std::uint32_t* Row = Visual.ScanLine(y);
    const std::uint32_t* Here = Rel + static_cast<std::size_t>(y) * W;
    const std::uint32_t* Next = Here + W;
    auto Shade = [&](int x) {
      const std::uint32_t P = Row[x];
      const std::uint32_t A = P >> 24;
      if (A == 0) return;
      const std::uint32_t Below = Next[x] >> 24, Right = Here[x + 1] >> 24, Diagonal = Next[x + 1] >> 24;
      float Lighten;
      if (Diagonal == Right && Diagonal == Below) {
        if (A == 255 && SkipFlatOpaque) return;
        Lighten = FlatLighten;
      } else {
        Lighten = SlopeLighten(Cache, Diagonal, Right, Below);
      }
      Row[x] = PremultiplyAlpha(ColorWithOpacity(ChangeHSL(P, 0, 0, Lighten), Fraction[A]));
    };
    int x = X0;
#if defined(__SSE2__)
    // Most of a photo is opaque on a flat relief: four pixels at a time are
    // checked for being left alone (transparent, or opaque and flat).
    if (SkipFlatOpaque) {
      const __m128i Opaque = _mm_set1_epi32(255);
      const __m128i Zero = _mm_setzero_si128();
      for (; x + 4 <= X1; x += 4) {
        auto AlphaOf = [](const std::uint32_t* P) {
          return _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P)), 24);
        };
        const __m128i A = AlphaOf(Row + x), Right = AlphaOf(Here + x + 1), Below = AlphaOf(Next + x),
                      Diagonal = AlphaOf(Next + x + 1);
        const __m128i Flat = _mm_and_si128(_mm_cmpeq_epi32(Diagonal, Right), _mm_cmpeq_epi32(Diagonal, Below));
        const __m128i Alone = _mm_or_si128(_mm_cmpeq_epi32(A, Zero), _mm_and_si128(_mm_cmpeq_epi32(A, Opaque), Flat));
        if (_mm_movemask_epi8(Alone) == 0xFFFF) continue;
        for (int i = 0; i < 4; ++i) Shade(x + i);
      }
    }
#endif
    for (; x < X1; ++x) Shade(x);
  };
  // The work: each row's spans outside its deep part, cut into pieces of at
  // most a few hundred pixels, which the workers take one after another.
  struct TPiece {
    int Y, X0, X1;
  };
  std::vector<TPiece> Pieces;
  constexpr int PieceWidth = 256;
  auto AddSpan = [&](int y, int X0, int X1) {
    for (int x = X0; x < X1; x += PieceWidth) Pieces.push_back({y, x, std::min(X1, x + PieceWidth)});
  };
  for (int y = 0; y < H - 1; ++y) {
    const TStackBlurSpan S = Deep.empty() ? TStackBlurSpan{} : Deep[static_cast<std::size_t>(y)];
    if (S.A >= S.B) {
      AddSpan(y, 0, W - 1);
    } else {
      AddSpan(y, 0, S.A);
      AddSpan(y, S.B, W - 1);
    }
  }
  std::atomic<std::size_t> NextPiece{0};
  std::vector<TSlopeCache> Caches(static_cast<std::size_t>(Workers));
  ParallelFor(Workers, Workers, [&](int Worker, int, int) {
    TSlopeCache& Cache = Caches[static_cast<std::size_t>(Worker)];
    for (std::size_t i = NextPiece.fetch_add(1, std::memory_order_relaxed); i < Pieces.size();
         i = NextPiece.fetch_add(1, std::memory_order_relaxed))
      ShadeSpan(Cache, Pieces[i].Y, Pieces[i].X0, Pieces[i].X1);
  });
}

// ---------------------------------------------------------------------------
// TvgReflectionEffect

void TvgReflectionEffect::SetOpacity(float Value) {
  if (Value == FOpacity) return;
  FOpacity = Value;
  UpdateParentEffects();
}

void TvgReflectionEffect::SetOffset(int Value) {
  if (Value == FOffset) return;
  FOffset = Value;
  UpdateParentEffects();
}

void TvgReflectionEffect::SetLength(float Value) {
  if (Value == FLength) return;
  FLength = ClampSetting(Value, 0.1f, 1);
  UpdateParentEffects();
}

const TPropertyList* TvgReflectionEffect::StreamProperties() const {
  using C = TvgReflectionEffect;
  static const TPropertyList L = EffectPropertyList({
      props::Float<C>("Opacity", &C::Opacity, &C::SetOpacity),
      props::Integer<C>("Offset", &C::Offset, &C::SetOffset),
      props::Float<C>("Length", &C::Length, &C::SetLength),
  });
  return &L;
}

TvgRect TvgReflectionEffect::GetRect(const TvgRect& ARect) const {
  TvgRect R = Inflated(ARect, 2);
  OffsetRect(R, 0, static_cast<float>(static_cast<LD>(RectHeight(ARect)) + FOffset));
  return R;
}

TvgPoint TvgReflectionEffect::GetOffset() const { return MakePoint(2, 2); }

namespace {

// PremultiplyAlpha of a pixel's colour bytes taken as they are, with alpha A.
inline std::uint32_t PremultiplyOnce(std::uint32_t P, std::uint32_t A) {
  if (A == 0) return 0;
  if (A == 255) return (P & 0x00FFFFFFu) | 0xFF000000u;
  const std::uint32_t c0 = ((P & 0xFFu) * A) / 255u;
  const std::uint32_t c1 = (((P >> 8) & 0xFFu) * A) / 255u;
  const std::uint32_t c2 = (((P >> 16) & 0xFFu) * A) / 255u;
  return (A << 24) | (c2 << 16) | (c1 << 8) | c0;
}

}  // namespace

void TvgReflectionEffect::ProcessEffect(TvgCanvas* /*Canvas*/, TvgBitmap& Visual, float /*Data*/) {
  const int W = Visual.Width(), H = Visual.Height();
  const std::int64_t L = static_cast<std::int64_t>(std::nearbyint(static_cast<LD>(H - 1) * FLength));
  // Row y of the result is row H-1-y of the picture, faded, or clear from
  // row L on. Rows y and H-1-y trade places, so each pair is one piece of
  // work, and the pairs go to several threads.
  // Dst := row y of the result made from Src, the picture's row H-1-y (Dst
  // may be Src).
  auto FadeInto = [&](int y, std::uint32_t* Dst, const std::uint32_t* Src) {
    if (y >= L) {
      std::memset(Dst, 0, static_cast<std::size_t>(W) * 4);
      return;
    }
    // The fade factor of this row; the new alpha is kept within a byte, so an
    // opacity outside 0..1 saturates instead of wrapping around. The new
    // alpha depends only on the old one: one value per alpha, for the row.
    const LD Factor = static_cast<LD>(L - y) / static_cast<LD>(L) * static_cast<LD>(FOpacity);
    std::uint8_t NewAlpha[256];
    NewAlpha[0] = 0;
    for (std::uint32_t a = 1; a < 256; ++a)
      NewAlpha[a] = static_cast<std::uint8_t>(std::clamp<LD>(std::trunc(Factor * a), 0, 255));
    int x = 0;
#if defined(__SSE2__)
    // Four opaque pixels at a time (the inside of a photo): every byte times
    // the new alpha over 255, cut toward zero, (t + 1 + t / 256) / 256 for
    // t = c a.
    const __m128i AlphaBits = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i Zero = _mm_setzero_si128();
    const __m128i One = _mm_set1_epi16(1);
    const __m128i NA = _mm_set1_epi16(NewAlpha[255]);
    for (; x + 4 <= W; x += 4) {
      const __m128i P = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + x));
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(P, AlphaBits), AlphaBits)) != 0xFFFF) {
        for (int k = x; k < x + 4; ++k) {
          const std::uint32_t Q = Src[k];
          Dst[k] = (Q >> 24) == 0 ? Q : PremultiplyOnce(Q, NewAlpha[Q >> 24]);
        }
        continue;
      }
      __m128i Lo = _mm_mullo_epi16(_mm_unpacklo_epi8(P, Zero), NA);
      __m128i Hi = _mm_mullo_epi16(_mm_unpackhi_epi8(P, Zero), NA);
      Lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(Lo, One), _mm_srli_epi16(Lo, 8)), 8);
      Hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(Hi, One), _mm_srli_epi16(Hi, 8)), 8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + x), _mm_packus_epi16(Lo, Hi));
    }
#endif
    for (; x < W; ++x) {
      const std::uint32_t P = Src[x];
      Dst[x] = (P >> 24) == 0 ? P : PremultiplyOnce(P, NewAlpha[P >> 24]);
    }
  };
  const int Pairs = (H + 1) / 2;
  const int Threads = StackBlurAutoThreads(Visual.PixelCount());
  std::vector<std::vector<std::uint32_t>> Spare(static_cast<std::size_t>(std::max(1, std::min(Threads, Pairs))));
  const std::function<bool()> Stop = CurrentRenderStop();
  ParallelFor(Pairs, Threads, [&](int Worker, int I0, int I1) {
    std::vector<std::uint32_t>& Tmp = Spare[static_cast<std::size_t>(Worker)];
    for (int i = I0; i < I1; ++i) {
      if ((i - I0) % 64 == 0 && Stop()) return;  // a stopped render does not want the picture
      const int j = H - 1 - i;
      std::uint32_t* A = Visual.ScanLine(i);
      std::uint32_t* B = Visual.ScanLine(j);
      if (i == j) {
        FadeInto(i, A, A);
      } else if (j >= L) {
        // Row j of the result is clear: row i is all that is left of B.
        FadeInto(i, A, B);
        std::memset(B, 0, static_cast<std::size_t>(W) * 4);
      } else {
        Tmp.resize(static_cast<std::size_t>(W));
        std::memcpy(Tmp.data(), A, static_cast<std::size_t>(W) * 4);
        FadeInto(i, A, B);
        FadeInto(j, B, Tmp.data());
      }
    }
  });
  Visual.Change();  // the flip's notification
}

// ---------------------------------------------------------------------------

void RegisterEffects() {
  RegisterClassOf<TvgShadowEffect>("TvgShadowEffect", "Effects");
  RegisterClassOf<TvgBlurEffect>("TvgBlurEffect", "Effects");
  RegisterClassOf<TvgGlowEffect>("TvgGlowEffect", "Effects");
  RegisterClassOf<TvgInnerGlowEffect>("TvgInnerGlowEffect", "Effects");
  RegisterClassOf<TvgBevelEffect>("TvgBevelEffect", "Effects");
  RegisterClassOf<TvgReflectionEffect>("TvgReflectionEffect", "Effects");
}
