// The canvas over QPainter: draws straight into the bitmap's own pixels
// through a QImage (RGBA8888, premultiplied) that wraps its buffer. Works on
// any thread; only QImage and QPainter are used, each drawing through
// RunQtDrawing.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <memory>

#include "vg_canvas.h"

class TvgCanvasQPainter : public TvgCanvas {
 public:
  explicit TvgCanvasQPainter(TvgBitmap* ABitmap) : TvgCanvas(ABitmap) {}

  void SetMatrix(const TvgMatrix& M) override;
  void DrawBitmap(const TvgBitmap& ABitmap, const TvgRect& Src, const TvgRect& Dst, float Opacity,
                  bool HighSpeed = false) override;
  void FillRect(const TvgRect& R, float XRadius, float YRadius, TvgCorners Corners, float Opacity,
                TvgColor Color) override;
  void FillPath(const TvgPathData& Path, float Opacity, TvgColor Color) override;
  void DrawPath(const TvgPathData& Path, float Thickness, float Opacity, TvgColor Color) override;
  void FillRect(const TvgRect& R, float XRadius, float YRadius, TvgCorners Corners, float Opacity,
                const TvgBrush& ABrush) override;
  void FillPath(const TvgPathData& Path, const TvgRect& ARect, float Opacity, const TvgBrush& ABrush) override;

  // Row-vector matrix (m31, m32 the translation) as a QTransform.
  static QTransform ToTransform(const TvgMatrix& M);
  static QPainterPath ToPainterPath(const TvgPathData& Path);
  // R with the given corners rounded by ellipse quarters of XRadius x YRadius
  // (each at most half the rectangle's side).
  static QPainterPath RoundRectPath(const TvgRect& R, float XRadius, float YRadius, TvgCorners Corners);
  // A bitmap's pixels as a QImage over its own buffer. Created on first use
  // and kept as the bitmap's drawing handle; dropped through the bitmap's
  // handle-release hook before the buffer goes away.
  static QImage& SurfaceOf(TvgBitmap& B);

 protected:
  QImage& Surface() { return SurfaceOf(*FBitmap); }
  // A painter on this bitmap with the canvas's transform and antialiasing
  // on. Painting ends when it is destroyed, so no painter outlives a call
  // (the buffer may be reallocated between calls). Other fills (brushes)
  // paint through this.
  std::unique_ptr<QPainter> BeginPaint();
};
