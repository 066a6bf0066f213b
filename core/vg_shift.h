// Drawing a premultiplied picture at its own size over another, at a
// position that may lie between pixels, and the source-over of pixels that
// both use.
#pragma once

#include <cstdint>
#include <vector>

class TvgBitmap;

// Source-over of premultiplied pixels, rounded as the painter rounds: a clear
// source pixel leaves the target alone, an opaque one replaces it, any other
// is added to the target scaled by the source's transparency (each byte c
// times a over 255, rounded as (t + t / 256 + 128) / 256 for t = c a).
void SourceOver(std::uint32_t* To, const std::uint32_t* From, int N);

// A picture placed at its own size with its top-left corner at (Left, Top).
// Every target pixel samples the picture at its own position: the bilinear
// blend of the four picture pixels around that point (pixels outside the
// picture count as clear). At one scale the four weights are the same for
// every pixel; at whole pixels the picture is copied as it is.
class TvgShiftedLayer {
 public:
  TvgShiftedLayer(const TvgBitmap& Layer, double Left, double Top);

  // The picture over Row[A..B-1] of target row y (source-over); Scratch
  // holds at least B - A pixels. Rows and columns the picture does not reach
  // are left alone.
  void DrawOver(std::uint32_t* Row, long long y, int A, int B, std::uint32_t* Scratch) const;

  // The target rows and columns the picture reaches: [Y0, Y1) x [X0, X1)
  // (before clipping to a target).
  long long Y0() const { return FKY; }
  long long Y1() const { return FY1; }
  long long X0() const { return FKX; }
  long long X1() const;

 private:
  const TvgBitmap& FLayer;
  std::vector<std::uint32_t> FZero;  // a clear row for the rows outside the picture
  long long FKX = 0, FKY = 0;
  std::uint32_t FWeight[4] = {};
  bool FWhole = false;  // at whole pixels: row y - FKY copied from column x - FKX
  long long FY1 = 0;
};

// Draws Layer at its own size over Target with its top-left corner at
// (Left, Top) through a TvgShiftedLayer, rows shared among the cores.
void DrawLayerAt(TvgBitmap& Target, const TvgBitmap& Layer, float Left, float Top);
