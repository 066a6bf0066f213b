// Stack blur: a separable blur with a triangular kernel, computed with running
// sums so that its cost does not grow with the radius. Integer arithmetic with
// truncating division, edge pixels repeated, the rows first and the columns
// second, all four bytes of a pixel blurred alike. Every byte of the result is
// fixed by these rules, whatever code path (SIMD or portable, one thread or
// several) computes it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class TvgBitmap;
class TvgCanvas;

// Blurs Bitmap in place; a radius below 1 leaves it untouched. The canvas is
// not used and OnChange is not fired. With UseAlpha false the colour bytes are
// blurred and every alpha byte is set to 255 (the picture is taken as opaque),
// so the result stays a valid premultiplied picture.
void StackBlurBitmap(TvgCanvas* Canvas, TvgBitmap& Bitmap, int Radius, bool UseAlpha);

struct TStackBlurOptions {
  // Worker threads: 0 picks as many as pay off for the picture's size (up to
  // the number of cores); 1 keeps all the work on the calling thread.
  int Threads = 0;
  // False forces the portable code even where the vector code could run.
  bool UseSimd = true;
};

// Columns A..B-1 of a row.
struct TStackBlurSpan {
  int A = 0, B = 0;
};

// Per-pixel work that a caller wants done just before the blur reads a row
// and just after it has written a row's final pixels, while those pixels are
// in cache anyway: it saves the caller a pass over the whole picture on each
// side. Both may run on several threads at once, each call for its own row.
// Every BeforeRow call returns before the first AfterSpan call starts.
struct TStackBlurHooks {
  // Row Y (Width pixels), before the row pass reads it.
  std::function<void(int Y, std::uint32_t* Row, int Width)> BeforeRow;
  // Columns X0..X1-1 of row Y (Row points at the row's first pixel), final.
  std::function<void(int Y, int X0, int X1, std::uint32_t* Row)> AfterSpan;
  // Optional, one entry per row: the columns of each row whose blurred values
  // the caller does not need (AfterSpan replaces them, say). The blur may
  // skip them and leave anything there; every other pixel is exact. Pixels
  // that StackBlurUnreadInput names are never read.
  const TStackBlurSpan* Unneeded = nullptr;
};

// Out[y] := the columns that Spans holds in every row y - Radius .. y + Radius
// (rows clamped to the picture). Out receives Height entries.
void IntersectRowWindow(const TStackBlurSpan* Spans, int Height, int Radius, std::vector<TStackBlurSpan>& Out);

// For a blur of that radius with Hooks.Unneeded = Unneeded: per row, the
// columns whose input values no needed result depends on (a caller need not
// prepare them in BeforeRow). Out receives Height entries.
void StackBlurUnreadInput(const TStackBlurSpan* Unneeded, int Width, int Height, int Radius,
                          std::vector<TStackBlurSpan>& Out);

// The same blur on a raw Width x Height block of pixel words (all four bytes
// blurred). Width and Height below 1 do nothing. The hooks run for every row
// even when the radius is below 1 and the pixels are left unblurred.
void StackBlurPixels(std::uint32_t* Bits, int Width, int Height, int Radius,
                     const TStackBlurOptions& Options = {}, const TStackBlurHooks* Hooks = nullptr);

// Whether the vector code runs on this processor.
bool StackBlurHasSimd();

// The worker count that StackBlurPixels uses for a picture of that many pixels
// when Options.Threads is 0: as many as pay off, at most the number of cores
// and at most the limit below.
int StackBlurAutoThreads(std::int64_t PixelCount);
// Caps the automatic worker count (0 removes the cap; 1 keeps every blur on
// its calling thread). A setting for program start or a benchmark, not for
// changing while blurs run.
void SetStackBlurThreadLimit(int Limit);

// Exact truncating division by D of every sum the blur can produce
// (0..255*D): floor(S / D) = (S * Multiplier) >> Shift. Valid for
// 4 <= D <= 2048^2, that is for radii 1..2047.
struct TStackBlurDivisor {
  std::uint32_t Multiplier = 0;
  int Shift = 0;
  std::uint32_t Divide(std::uint32_t S) const {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(S) * Multiplier) >> Shift);
  }
};
TStackBlurDivisor MakeStackBlurDivisor(std::uint32_t D);

// Largest radius handled by the multiply-and-shift code; larger radii take a
// slower exact path with wide sums.
constexpr int StackBlurMaxFastRadius = 2047;
