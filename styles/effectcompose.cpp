#include "effectcompose.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "vg_bitmap.h"
#include "vg_bitmap_image.h"
#include "vg_canvas.h"
#include "vg_effects.h"
#include "vg_parallel.h"
#include "vg_scratch.h"
#include "vg_shift.h"
#include "vg_stackblur.h"
#include "vg_stop.h"
#include "vg_threadstart.h"

namespace {
int TruncInt(float V) { return static_cast<int>(std::trunc(V)); }
int RoundInt(float V) { return static_cast<int>(std::nearbyint(V)); }

bool Whole(float V) { return std::isfinite(V) && V == std::floor(V) && std::fabs(V) < (1 << 30); }

// Whether the layer lands at its own size (the target rectangle's sides in
// single precision are exactly the layer's), where the painter would round
// its position to whole pixels instead of sampling between them.
bool AtOwnSize(const TvgRect& R, int LW, int LH) {
  return static_cast<float>(R.Right - R.Left) == static_cast<float>(LW) &&
         static_cast<float>(R.Bottom - R.Top) == static_cast<float>(LH);
}

// One side of the effect's layer: the photo's side grown by the effect's
// offset at both ends (W + 2T). The effect's area has that size as well, but
// its width and height are differences of single-precision edges and can come
// out a hair short of it; truncated, they would cut the photo's last column
// or row off the layer.
int LayerSide(int Photo, float Offset) { return Photo + 2 * TruncInt(Offset); }

// The grown picture's size: the union's, truncated, and never less than the
// photo needs at P.
int GrownSize(float UnionSide, float PhotoAt, int Photo) {
  return std::max(TruncInt(UnionSide), static_cast<int>(PhotoAt) + Photo);
}

// The composition pass for pass: copy the photo, draw it into a cleared
// layer, process the layer, grow the picture and draw the layer and the copy
// into it. The fast composition below gives the same bytes; this one serves
// the cases it does not cover.
TvgPoint ComposePlainly(TvgEffect& Effect, TvgBitmap& Bitmap, TvgRect R, int UW, int UH, TvgPoint P) {
  const float FW = static_cast<float>(Bitmap.Width());
  const float FH = static_cast<float>(Bitmap.Height());
  TvgBitmap Copy(0, 0);
  Copy.Assign(Bitmap);
  {
    const TvgPoint O = Effect.GetOffset();
    TvgBitmap Layer(LayerSide(static_cast<int>(FW), O.X), LayerSide(static_cast<int>(FH), O.Y));
    Layer.Canvas().DrawBitmap(Copy, MakeRect(0, 0, FW, FH), MakeRect(O.X, O.Y, O.X + FW, O.Y + FH), 1, false);
    Effect.ProcessEffect(&Layer.Canvas(), Layer, 1.0f);
    // A new size clears the picture; the same size keeps it.
    Bitmap.SetSize(UW, UH);
    if (AtOwnSize(R, Layer.Width(), Layer.Height()) && (!Whole(R.Left) || !Whole(R.Top)))
      DrawLayerAt(Bitmap, Layer, R.Left, R.Top);
    else
      Bitmap.Canvas().DrawBitmap(
          Layer, MakeRect(0, 0, static_cast<float>(Layer.Width()), static_cast<float>(Layer.Height())), R, 1, false);
  }
  if (!Effect.ReplacesObject())
    Bitmap.Canvas().DrawBitmap(Copy, MakeRect(0, 0, FW, FH), MakeRect(P.X, P.Y, P.X + FW, P.Y + FH), 1, true);
  return P;
}

// Columns A..B-1 of a row, clipped to 0..N.
struct TSpan {
  int A = 0, B = 0;
  bool Empty() const { return A >= B; }
};
TSpan Clip(int A, int B, int N) { return {std::max(A, 0), std::min(B, N)}; }

// Whether Row[A..B-1] are all opaque.
bool AllOpaque(const std::uint32_t* Row, int A, int B) {
  int x = A;
#if defined(__SSE2__)
  // Sixteen pixels to a test: their alphas ANDed together, four at a time.
  {
    const __m128i Opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    auto At = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + i)); };
    for (; x + 16 <= B; x += 16) {
      const __m128i All = _mm_and_si128(_mm_and_si128(At(x), At(x + 4)), _mm_and_si128(At(x + 8), At(x + 12)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(All, Opaque), Opaque)) != 0xFFFF) return false;
    }
  }
#endif
  for (; x + 8 <= B; x += 8) {
    std::uint32_t All = Row[x];
    for (int k = 1; k < 8; ++k) All &= Row[x + k];
    if ((All >> 24) != 255) return false;
  }
  for (; x < B; ++x)
    if ((Row[x] >> 24) != 255) return false;
  return true;
}

// The longest run of opaque pixels of a row (the first of several as long).
TSpan OpaqueRun(const std::uint32_t* Row, int W) {
  // Mostly a single run between the first and the last opaque pixel.
  int First = 0;
  while (First < W && (Row[First] >> 24) != 255) ++First;
  if (First == W) return {};
  int Last = W;
  while ((Row[Last - 1] >> 24) != 255) --Last;
  if (AllOpaque(Row, First, Last)) return {First, Last};
  TSpan Best;
  int x = 0;
  while (x < W) {
    while (x < W && (Row[x] >> 24) != 255) ++x;
    const int A = x;
    while (x < W && (Row[x] >> 24) == 255) ++x;
    if (x - A > Best.B - Best.A) Best = {A, x};
  }
  return Best;
}

// First and one past the last pixel of Row[A..B-1] that is not all zero
// (only such a pixel leaves what lies under it unchanged when drawn over it).
TSpan Visible(const std::uint32_t* Row, int A, int B) {
  while (A < B && Row[A] == 0) ++A;
  while (B > A && Row[B - 1] == 0) --B;
  return {A, B};
}

// Moves a photo of W x H pixels (rows of W from the start of Bits) to
// (PX, PY) in a picture of UW x UH pixels in the same memory (UW >= W,
// UH >= H, PX, PY >= 0), cut at the picture's right and bottom edges. Every
// row goes to a place at or after where it lies, so rows move bottom-up. The
// rows are dealt out in blocks to several threads; a block's moves overwrite
// no more than the first few rows of the block below, which are saved first.
void MovePhotoDown(std::uint32_t* Bits, int W, int H, int UW, int UH, int PX, int PY, int Threads) {
  const int Rows = std::min(H, UH - PY), N = std::min(W, UW - PX);
  if (Rows <= 0 || N <= 0) return;
  auto To = [&](int i) { return Bits + (static_cast<std::size_t>(i) + PY) * UW + PX; };
  auto From = [&](int i) { return Bits + static_cast<std::size_t>(i) * W; };
  int T = std::max(1, std::min(Threads, Rows / 256));
  auto Begin = [&](int t) { return static_cast<int>(static_cast<long long>(Rows) * t / T); };
  // Rows Begin(t) .. SavedEnd[t] - 1: those that block t - 1 overwrites.
  std::vector<int> SavedEnd(static_cast<std::size_t>(T), 0);
  for (int t = 1; t < T; ++t) {
    const int A = Begin(t);
    const std::size_t End = (static_cast<std::size_t>(A) - 1 + PY) * UW + PX + N;
    SavedEnd[static_cast<std::size_t>(t)] = static_cast<int>(std::min<std::size_t>(Rows, (End + W - 1) / W));
    if (SavedEnd[static_cast<std::size_t>(t)] > Begin(t + 1)) {
      T = 1;
      break;
    }
  }
  // One block for all saved rows, taken here and kept for the next picture:
  // freed, it would go back to the system (a worker's own block to that
  // worker's heap, which gives it back), and the next picture would fault it
  // in again.
  std::vector<std::size_t> SavedAt(static_cast<std::size_t>(T) + 1, 0);
  for (int t = 1; t < T; ++t)
    SavedAt[static_cast<std::size_t>(t) + 1] =
        SavedAt[static_cast<std::size_t>(t)] +
        static_cast<std::size_t>(SavedEnd[static_cast<std::size_t>(t)] - Begin(t)) * W;
  const TKeptScratch SavedRows(std::max<std::size_t>(1, SavedAt.back()) * 4);
  auto Saved = [&](int t) { return SavedRows.As<std::uint32_t>() + SavedAt[static_cast<std::size_t>(t)]; };
  ParallelFor(T, T, [&](int, int T0, int T1) {
    for (int t = std::max(T0, 1); t < T1; ++t) {
      const int A = Begin(t), E = SavedEnd[static_cast<std::size_t>(t)];
      std::copy(From(A), From(A) + static_cast<std::size_t>(E - A) * W, Saved(t));
    }
  });
  ParallelFor(T, T, [&](int, int T0, int T1) {
    for (int t = T0; t < T1; ++t) {
      const int A = Begin(t), E = t > 0 ? SavedEnd[static_cast<std::size_t>(t)] : A;
      for (int i = Begin(t + 1) - 1; i >= A; --i) {
        const std::uint32_t* Src =
            i < E ? Saved(t) + static_cast<std::size_t>(i - A) * W : From(i);
        std::memmove(To(i), Src, static_cast<std::size_t>(N) * 4);
      }
    }
  });
}

}  // namespace

TvgPoint ApplyEffectToBitmap(TvgEffect& Effect, TvgBitmap& Bitmap) {
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  const float FW = static_cast<float>(W);
  const float FH = static_cast<float>(H);

  // The effect's area around a picture at the origin, and the union with the
  // picture itself.
  const TvgRect Own = MakeRect(0, 0, FW, FH);
  TvgRect R = Effect.GetRect(Own);
  const TvgRect U = UnionRect(R, Own);

  // Where the photo goes when the effect reaches left of or above it.
  TvgPoint P;
  if (R.Left < 0) P.X = static_cast<float>(-RoundInt(U.Left));
  if (R.Top < 0) P.Y = static_cast<float>(-RoundInt(U.Top));
  OffsetRect(R, P.X, P.Y);

  const TvgPoint O = Effect.GetOffset();
  const int LW = std::max(1, LayerSide(W, O.X)), LH = std::max(1, LayerSide(H, O.Y));
  // The grown picture always holds the whole photo at P, even where the
  // union's size, truncated, would cut its last column or row.
  const int UW = std::max(1, GrownSize(RectWidth(U), P.X, W)), UH = std::max(1, GrownSize(RectHeight(U), P.Y, H));
  // The photo goes into the layer at whole pixels, and the grown picture is
  // a new one (the same size would keep the old pixels under the layer).
  if (!Whole(O.X) || !Whole(O.Y) || !Whole(P.X) || !Whole(P.Y) || (UW == W && UH == H))
    return ComposePlainly(Effect, Bitmap, R, UW, UH, P);

  // Rows are independent in every pass below.
  const int Threads = StackBlurAutoThreads(static_cast<std::int64_t>(UW) * UH);

  // The layer lands pixel for pixel when it starts at a whole pixel and
  // keeps its size; otherwise it is drawn smoothly, as before.
  const bool LayerExact = Whole(R.Left) && Whole(R.Top) && RectWidth(R) == static_cast<float>(LW) &&
                          RectHeight(R) == static_cast<float>(LH);
  const bool DrawPhoto = !Effect.ReplacesObject();
  const int PX = static_cast<int>(P.X), PY = static_cast<int>(P.Y);
  const int RX = LayerExact ? static_cast<int>(R.Left) : 0, RY = LayerExact ? static_cast<int>(R.Top) : 0;
  const int OX = static_cast<int>(O.X), OY = static_cast<int>(O.Y);

  // An effect that replaces the photo, with a layer that is the whole grown
  // picture: the layer is the result, and the photo is not needed once it is
  // in the layer.
  const bool LayerIsResult = LayerExact && !DrawPhoto && RX == 0 && RY == 0 && LW == UW && LH == UH;

  TvgBitmap Grown(1, 1);
  // Per photo row, the longest opaque run lying inside the grown picture:
  // there the photo covers whatever lies under it (the core). Every other
  // pixel is what the layer leaves on a clear picture, with the photo drawn
  // over it where it is not clear.
  std::vector<TSpan> Core(static_cast<std::size_t>(H));
  // The photo's opaque core of every row, copied over whatever the grown
  // picture holds there.
  auto CopyCoreIntoGrown = [&] {
    ParallelFor(H, Threads, [&](int, int Y0, int Y1) {
      for (int Py = Y0; Py < Y1; ++Py) {
        const TSpan C = Core[static_cast<std::size_t>(Py)];
        if (C.Empty()) continue;
        std::memcpy(Grown.ScanLine(Py + PY) + C.A, Bitmap.ScanLine(Py) + (C.A - PX),
                    static_cast<std::size_t>(C.B - C.A) * 4);
      }
    });
  };
  std::vector<TSpan> LeftVisible(static_cast<std::size_t>(H)), RightVisible(static_cast<std::size_t>(H));
  if (DrawPhoto) {
    ParallelFor(H, Threads, [&](int, int Y0, int Y1) {
      for (int y = Y0; y < Y1; ++y) {
        const int Gy = y + PY;
        if (Gy < 0 || Gy >= UH) continue;
        const std::uint32_t* Row = Bitmap.ScanLine(y);
        const TSpan Inside = Clip(PX, PX + W, UW);  // in the grown picture's columns
        if (Inside.Empty()) continue;
        const int A = Inside.A - PX, B = Inside.B - PX;  // in the photo's columns
        TSpan Run = OpaqueRun(Row + A, B - A);
        Run = {Run.A + A, Run.B + A};
        if (Run.Empty()) Run = {A, A};
        Core[static_cast<std::size_t>(y)] = {Run.A + PX, Run.B + PX};
        const TSpan L = Visible(Row, A, Run.A), Rt = Visible(Row, Run.B, B);
        LeftVisible[static_cast<std::size_t>(y)] = {L.A + PX, L.B + PX};
        RightVisible[static_cast<std::size_t>(y)] = {Rt.A + PX, Rt.B + PX};
      }
    });
  }

  // A layer that lands exactly on whole rows of the grown picture, below or
  // above the photo (a reflection), is computed right where it lands: it is
  // a view of those rows of the grown picture.
  const bool LayerInGrown = DrawPhoto && LayerExact && RX == 0 && LW == UW && RY >= 0 &&
                            static_cast<std::int64_t>(RY) + LH <= UH && !(RY == 0 && LH == UH);
  const bool UnitScale = AtOwnSize(R, LW, LH);
  bool PhotoEdge = false;  // whether the photo has pixels outside its core that show
  for (int Py = 0; Py < H && !PhotoEdge; ++Py)
    PhotoEdge = !LeftVisible[static_cast<std::size_t>(Py)].Empty() || !RightVisible[static_cast<std::size_t>(Py)].Empty();

  // An opaque photo gives the layer rows that are all alike in alpha, away
  // from its top and bottom edges. For an effect that looks at the alpha
  // only, those rows of the layer come out alike as well: the layer is then
  // made of the rows near the photo's top and bottom edges only (rows 0 ..
  // Top - 1 and LH - Bottom .. LH - 1), and a row in between is read from
  // the last of the top rows. Only the pixels outside the photo are taken
  // from the layer, so the photo's own pixels need no copy there.
  int Top = LH, Bottom = 0;
  if (const int Reach = Effect.AlphaRowReach();
      DrawPhoto && Reach >= 0 && !LayerInGrown && !PhotoEdge && (LayerExact || UnitScale)) {
    bool Opaque = true;
    for (int Py = 0; Py < H && Opaque; ++Py) {
      const TSpan C = Core[static_cast<std::size_t>(Py)];
      Opaque = C.B - C.A == W;
    }
    const std::int64_t Edge = static_cast<std::int64_t>(OY) + Reach + 3;
    if (Opaque && 2 * Edge < LH) Top = Bottom = static_cast<int>(Edge);
  }
  const bool FewRows = Top + Bottom < LH;
  const int LayerRows = Top + Bottom;
  // The layer's row Ly (0 .. LH - 1) among the rows it keeps.
  auto KeptRow = [&](int Ly) { return Ly < Top ? Ly : Ly >= LH - Bottom ? Ly - (LH - Bottom) + Top : Top - 1; };
  // The kept row to read for rows Ly and Ly + 1 together (Ly from -1 on):
  // two rows that follow each other there as well.
  auto KeptPair = [&](long long Ly) {
    return Ly < Top - 1 ? Ly : Ly >= LH - Bottom - 1 ? Ly - (LH - Bottom - Top) : static_cast<long long>(Top - 1);
  };

  if (LayerInGrown) Grown.SetSizeForOverwrite(UW, UH);
  TvgBitmap Layer = LayerInGrown ? TvgBitmap(Grown.ScanLine(RY), LW, LH) : TvgBitmap(1, 1);
  if (!LayerInGrown) Layer.SetSizeForOverwrite(LW, FewRows ? LayerRows : LH);
  auto LayerRow = [&](int Ly) { return Layer.ScanLine(FewRows ? KeptRow(Ly) : Ly); };
  {
    const TSpan Cols = Clip(OX, OX + W, LW);
    ParallelFor(Layer.Height(), Threads, [&](int, int Y0, int Y1) {
      for (int y = Y0; y < Y1; ++y) {
        std::uint32_t* Row = Layer.ScanLine(y);
        const int Py = (FewRows && y >= Top ? y - Top + (LH - Bottom) : y) - OY;
        if (Py < 0 || Py >= H || Cols.Empty()) {
          std::memset(Row, 0, static_cast<std::size_t>(LW) * 4);
          continue;
        }
        std::memset(Row, 0, static_cast<std::size_t>(Cols.A) * 4);
        std::memcpy(Row + Cols.A, Bitmap.ScanLine(Py) + (Cols.A - OX), static_cast<std::size_t>(Cols.B - Cols.A) * 4);
        std::memset(Row + Cols.B, 0, static_cast<std::size_t>(LW - Cols.B) * 4);
      }
    });
  }
  // Its memory goes to the effect's own working pictures.
  if (LayerIsResult) Bitmap.SetSize(1, 1);
  Effect.ProcessEffect(&Layer.Canvas(), Layer, 1.0f);
  // A render that is no longer wanted throws its picture away: the passes
  // that put the layer and the photo together are left out.
  if (RenderStopRequested()) return P;

  if (LayerIsResult) {
    Bitmap.SwapPixels(Layer);
    return P;
  }

  // The layer drawn smoothly, and the photo over it, on the pixels outside
  // the core only. At its own size (a scale of exactly 1) every pixel is
  // sampled by its own position, so leaving the core out changes none of the
  // others. At any other scale the painter steps from pixel to pixel along
  // each row from where the row's drawing starts, and a pixel depends on
  // that start: the layer is then drawn over whole rows, as the plain
  // composition does, and the core put back afterwards.
  // The grown picture: the layer itself when it is the whole picture as it
  // lies; else the photo's own buffer when it can hold the grown picture and
  // nothing of the photo but its core is needed after it has moved to P
  // (all of it lands at whole pixels, at P >= 0); else a new one.
  TvgBitmap* Target = &Grown;
  const TSpan LayerCols = Clip(RX, RX + LW, UW);
  // Row y of the grown picture outside the core: the layer where it lies
  // (exact), clear elsewhere.
  auto FillRow = [&](int y, std::uint32_t* Row, bool CopyCore) {
    const int Py = y - PY;
    const TSpan C = DrawPhoto && Py >= 0 && Py < H ? Core[static_cast<std::size_t>(Py)] : TSpan{};
    auto Base = [&](int A, int B) {
      if (A >= B) return;
      const int Ly = y - RY;
      if (!LayerExact || Ly < 0 || Ly >= LH || LayerCols.Empty()) {
        std::memset(Row + A, 0, static_cast<std::size_t>(B - A) * 4);
        return;
      }
      const int L0 = std::clamp(LayerCols.A, A, B), L1 = std::clamp(LayerCols.B, A, B);
      std::memset(Row + A, 0, static_cast<std::size_t>(L0 - A) * 4);
      if (L1 > L0) std::memcpy(Row + L0, LayerRow(Ly) + (L0 - RX), static_cast<std::size_t>(L1 - L0) * 4);
      std::memset(Row + L1, 0, static_cast<std::size_t>(B - L1) * 4);
    };
    if (C.Empty()) {
      Base(0, UW);
      return;
    }
    Base(0, C.A);
    if (CopyCore)
      std::memcpy(Row + C.A, Bitmap.ScanLine(Py) + (C.A - PX), static_cast<std::size_t>(C.B - C.A) * 4);
    Base(C.B, UW);
  };
  if (LayerExact && RX == 0 && RY == 0 && LW == UW && LH == UH && !FewRows) {
    // The layer is the grown picture as it lies: the photo's core goes
    // straight into it.
    Grown.SwapPixels(Layer);
    CopyCoreIntoGrown();
  } else if (LayerInGrown) {
    // The layer's rows hold the layer already: only the photo's core goes
    // into them.
    ParallelFor(UH, Threads, [&](int, int Y0, int Y1) {
      for (int y = Y0; y < Y1; ++y) {
        if (y < RY || y >= RY + LH) {
          FillRow(y, Grown.ScanLine(y), true);
          continue;
        }
        const int Py = y - PY;
        const TSpan C = Py >= 0 && Py < H ? Core[static_cast<std::size_t>(Py)] : TSpan{};
        if (!C.Empty())
          std::memcpy(Grown.ScanLine(y) + C.A, Bitmap.ScanLine(Py) + (C.A - PX),
                      static_cast<std::size_t>(C.B - C.A) * 4);
      }
    });
  } else if (DrawPhoto && !PhotoEdge && (LayerExact || UnitScale) && Bitmap.SetSizeInPlace(UW, UH)) {
    Target = &Bitmap;
    MovePhotoDown(Bitmap.Bits(), W, H, UW, UH, PX, PY, Threads);
    ParallelFor(UH, Threads, [&](int, int Y0, int Y1) {
      for (int y = Y0; y < Y1; ++y) FillRow(y, Bitmap.ScanLine(y), false);
    });
  } else {
    Grown.SetSizeForOverwrite(UW, UH);
    ParallelFor(UH, Threads, [&](int, int Y0, int Y1) {
      for (int y = Y0; y < Y1; ++y) FillRow(y, Grown.ScanLine(y), true);
    });
  }

  if (!LayerExact && UnitScale) {
    // At its own size the layer is sampled between pixels at its fractional
    // position, on every pixel outside the core.
    const TvgShiftedLayer Shifted(Layer, R.Left, R.Top);
    ParallelFor(UH, Threads, [&](int, int Y0, int Y1) {
      std::vector<std::uint32_t> Scratch(static_cast<std::size_t>(UW));
      for (int y = Y0; y < Y1; ++y) {
        std::uint32_t* Row = Target->ScanLine(y);
        const int Py = y - PY;
        const TSpan C = DrawPhoto && Py >= 0 && Py < H ? Core[static_cast<std::size_t>(Py)] : TSpan{};
        // Target row y reads the layer's rows Ly and Ly + 1.
        long long At = y;
        if (const long long Ly = y - Shifted.Y0() - 1; FewRows && Ly >= -1 && Ly < LH)
          At = KeptPair(Ly) + Shifted.Y0() + 1;
        if (C.Empty()) {
          Shifted.DrawOver(Row, At, 0, UW, Scratch.data());
        } else {
          Shifted.DrawOver(Row, At, 0, C.A, Scratch.data());
          Shifted.DrawOver(Row, At, C.B, UW, Scratch.data());
        }
      }
    });
  } else if (!LayerExact) {
    QImage Surface = BitmapSurface(*Target);
    RunQtDrawing([&] {
      QPainter Painter(&Surface);
      Painter.setRenderHint(QPainter::Antialiasing, true);
      const QImage Source = BitmapImage(Layer);
      Painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
      Painter.drawImage(QRectF(R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top), Source, QRectF(0, 0, LW, LH));
    });
    if (!UnitScale && DrawPhoto) {
      // The photo's core covers whatever the layer left there.
      CopyCoreIntoGrown();
    }
  }
  // The photo's pixels outside the core over what lies under them: drawn at
  // whole pixels at its own size, each pixel is the painter's source-over of
  // the two, row by row on all cores.
  if (DrawPhoto && PhotoEdge)
    ParallelFor(H, Threads, [&](int, int Y0, int Y1) {
      for (int Py = Y0; Py < Y1; ++Py) {
        const int y = Py + PY;
        if (y < 0 || y >= UH) continue;
        std::uint32_t* To = Grown.ScanLine(y);
        const std::uint32_t* From = Bitmap.ScanLine(Py) - PX;  // indexed by the grown picture's columns
        for (const TSpan& S : {LeftVisible[static_cast<std::size_t>(Py)], RightVisible[static_cast<std::size_t>(Py)]})
          SourceOver(To + S.A, From + S.A, S.B - S.A);
      }
    });
  if (Target == &Grown) Bitmap.SwapPixels(Grown);
  return P;
}
