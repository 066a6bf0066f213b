// The drawing surface of a bitmap. The default canvas class is installed by
// the platform layer at start-up; it draws straight into the bitmap's pixels.
#pragma once

#include <functional>
#include <memory>

#include "vg_color.h"
#include "vg_geometry.h"
#include "vg_path.h"

class TvgBitmap;
class TvgBrush;

enum TvgCorner : unsigned { crTopLeft = 1, crTopRight = 2, crBottomLeft = 4, crBottomRight = 8 };
using TvgCorners = unsigned;
constexpr TvgCorners AllCorners = crTopLeft | crTopRight | crBottomLeft | crBottomRight;

class TvgCanvas {
 public:
  explicit TvgCanvas(TvgBitmap* ABitmap) : FBitmap(ABitmap) {}
  virtual ~TvgCanvas() = default;
  TvgCanvas(const TvgCanvas&) = delete;
  TvgCanvas& operator=(const TvgCanvas&) = delete;

  TvgBitmap* Bitmap() const { return FBitmap; }
  const TvgMatrix& Matrix() const { return FMatrix; }

  virtual void SetMatrix(const TvgMatrix& M) { FMatrix = M; }
  // Draws Src of ABitmap into Dst; HighSpeed draws without interpolation.
  virtual void DrawBitmap(const TvgBitmap& ABitmap, const TvgRect& Src, const TvgRect& Dst,
                          float Opacity, bool HighSpeed = false) = 0;
  // Fills R with a solid straight colour value, rounding the given corners.
  virtual void FillRect(const TvgRect& R, float XRadius, float YRadius, TvgCorners Corners,
                        float Opacity, TvgColor Color) = 0;
  // Fills the path (non-zero winding) with a solid straight colour value.
  virtual void FillPath(const TvgPathData& Path, float Opacity, TvgColor Color) = 0;
  // Strokes the path with a line Thickness wide in a solid straight colour value.
  virtual void DrawPath(const TvgPathData& Path, float Thickness, float Opacity, TvgColor Color) = 0;
  // Fills R with a brush laid out over R, rounding the given corners.
  virtual void FillRect(const TvgRect& R, float XRadius, float YRadius, TvgCorners Corners,
                        float Opacity, const TvgBrush& ABrush) = 0;
  // Fills the path (non-zero winding) with a brush laid out over ARect.
  virtual void FillPath(const TvgPathData& Path, const TvgRect& ARect, float Opacity,
                        const TvgBrush& ABrush) = 0;

 protected:
  TvgBitmap* FBitmap;
  TvgMatrix FMatrix;
};

using TvgCanvasFactory = std::function<std::unique_ptr<TvgCanvas>(TvgBitmap*)>;
void SetDefaultCanvasClass(TvgCanvasFactory Factory);
// Throws std::logic_error when no canvas class is installed.
std::unique_ptr<TvgCanvas> CreateDefaultCanvas(TvgBitmap* ABitmap);
