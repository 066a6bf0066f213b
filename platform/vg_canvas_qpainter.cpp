/*
 * Draws into the canvas's TvgBitmap through a QImage kept as the bitmap's handle. SurfaceOf
 * creates that wrapper, or rebuilds it when the bitmap's buffer or size has changed. BeginPaint
 * opens a painter on it with the canvas matrix. Each drawing call clamps its opacity, returns
 * early when nothing would show, and paints inside RunQtDrawing with a painter that ends with the
 * call. Brush fills find their brush with BrushThatFills first, then hand the painting to
 * FillWithBrush.
 */
#include "vg_canvas_qpainter.h"

#include <QColor>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <new>

#include "vg_bitmap.h"
#include "vg_bitmap_image.h"
#include "vg_brush_paint.h"
#include "vg_scaler.h"
#include "vg_threadstart.h"

namespace {

// Deletes only the wrapper, never the pixels; the cleared handle makes SurfaceOf build a new one.
void ReleaseSurface(TvgBitmap* B) {
  delete static_cast<QImage*>(B->Handle());
  B->SetHandle(nullptr);
}

QRectF ToQRect(const TvgRect& R) {
  // Reversed edges are swapped, so the width and height are never negative.
  const TvgRect N = {std::min(R.Left, R.Right), std::min(R.Top, R.Bottom), std::max(R.Left, R.Right),
                     std::max(R.Top, R.Bottom)};
  return QRectF(N.Left, N.Top, N.Right - N.Left, N.Bottom - N.Top);
}

qreal ClampOpacity(float Opacity) { return std::clamp<qreal>(Opacity, 0.0, 1.0); }

}  // namespace

QImage& TvgCanvasQPainter::SurfaceOf(TvgBitmap& B) {
  auto* Img = static_cast<QImage*>(B.Handle());
  const auto* Bits = reinterpret_cast<const uchar*>(B.Bits());
  // A wrapper is stale once the bitmap's buffer moved or its size changed.
  if (Img && (Img->constBits() != Bits || Img->width() != B.Width() || Img->height() != B.Height())) {
    ReleaseSurface(&B);
    Img = nullptr;
  }
  if (!Img) {
    Img = new QImage(BitmapSurface(B));
    B.SetHandle(Img);
    // The hook frees the wrapper only; it must not refer to the canvas, which
    // the bitmap may already have freed when it fires.
    B.OnHandleRelease = ReleaseSurface;
  }
  return *Img;
}

QTransform TvgCanvasQPainter::ToTransform(const TvgMatrix& M) {
  // Affine only: the third column is dropped, and m[2][0], m[2][1] become dx, dy.
  return QTransform(M.m[0][0], M.m[0][1], M.m[1][0], M.m[1][1], M.m[2][0], M.m[2][1]);
}

QPainterPath TvgCanvasQPainter::ToPainterPath(const TvgPathData& Path) {
  QPainterPath P;
  P.setFillRule(Qt::WindingFill);
  for (const TvgPathElement& E : Path.Elements()) {
    switch (E.Command) {
      case TvgPathCommand::MoveTo:
        P.moveTo(E.P[0].X, E.P[0].Y);
        break;
      case TvgPathCommand::LineTo:
        P.lineTo(E.P[0].X, E.P[0].Y);
        break;
      case TvgPathCommand::CurveTo:
        P.cubicTo(E.P[0].X, E.P[0].Y, E.P[1].X, E.P[1].Y, E.P[2].X, E.P[2].Y);
        break;
      case TvgPathCommand::Close:
        P.closeSubpath();
        break;
    }
  }
  return P;
}

QPainterPath TvgCanvasQPainter::RoundRectPath(const TvgRect& R, float XRadius, float YRadius,
                                              TvgCorners Corners) {
  const QRectF Q = ToQRect(R);
  QPainterPath P;
  // Radii are taken as absolute values and limited to half a side: an 8-pixel radius on a 10 x 6
  // rectangle gives 5 x 3.
  const qreal RX = std::min<qreal>(std::fabs(XRadius), Q.width() / 2);
  const qreal RY = std::min<qreal>(std::fabs(YRadius), Q.height() / 2);
  // Zero radii, or no corner chosen, give a plain rectangle.
  if (RX <= 0 || RY <= 0 || (Corners & AllCorners) == 0) {
    P.addRect(Q);
    return P;
  }
  const bool TL = Corners & crTopLeft, TR = Corners & crTopRight, BL = Corners & crBottomLeft,
             BR = Corners & crBottomRight;
  const qreal L = Q.left(), T = Q.top(), Rt = Q.right(), B = Q.bottom();
  // Clockwise from the top edge. Each rounded corner is a 90-degree arc with a negative sweep; a
  // square corner has zero offset, so its two lines meet.
  P.moveTo(L + (TL ? RX : 0), T);
  P.lineTo(Rt - (TR ? RX : 0), T);
  if (TR) P.arcTo(QRectF(Rt - 2 * RX, T, 2 * RX, 2 * RY), 90, -90);
  P.lineTo(Rt, B - (BR ? RY : 0));
  if (BR) P.arcTo(QRectF(Rt - 2 * RX, B - 2 * RY, 2 * RX, 2 * RY), 0, -90);
  P.lineTo(L + (BL ? RX : 0), B);
  if (BL) P.arcTo(QRectF(L, B - 2 * RY, 2 * RX, 2 * RY), 270, -90);
  P.lineTo(L, T + (TL ? RY : 0));
  if (TL) P.arcTo(QRectF(L, T, 2 * RX, 2 * RY), 180, -90);
  P.closeSubpath();
  return P;
}

std::unique_ptr<QPainter> TvgCanvasQPainter::BeginPaint() {
  // Surface() may create the wrapper on this call.
  auto P = std::make_unique<QPainter>(&Surface());
  P->setRenderHint(QPainter::Antialiasing, true);
  P->setTransform(ToTransform(FMatrix));
  return P;
}

void TvgCanvasQPainter::SetMatrix(const TvgMatrix& M) { FMatrix = M; }

void TvgCanvasQPainter::DrawBitmap(const TvgBitmap& ABitmap, const TvgRect& Src, const TvgRect& Dst,
                                   float Opacity, bool HighSpeed) {
  const qreal Op = ClampOpacity(Opacity);
  if (Op <= 0) return;
  QImage Source = BitmapImage(ABitmap);
  // Drawing a bitmap onto itself reads pixels as they are overwritten.
  if (&ABitmap == FBitmap) {
    // A copy that comes back null means the allocation failed, and this is reported as bad_alloc.
    Source = Source.copy();
    if (Source.isNull()) throw std::bad_alloc();
  }
  // Smooth drawing uses the canvas transform outside the painter.
  if (!HighSpeed) {
    // Averages areas where the picture shrinks below half, bilinear otherwise.
    DrawImageSmooth(Surface(), ToTransform(FMatrix), ToQRect(Dst), Source, ToQRect(Src), Op);
    return;
  }
  RunQtDrawing([&] {
    auto P = BeginPaint();
    // Nearest-pixel sampling for speed.
    P->setRenderHint(QPainter::SmoothPixmapTransform, false);
    P->setOpacity(Op);
    // Src picks the part of the source that fills Dst.
    P->drawImage(ToQRect(Dst), Source, ToQRect(Src));
  });
}

void TvgCanvasQPainter::FillRect(const TvgRect& R, float XRadius, float YRadius, TvgCorners Corners,
                                 float Opacity, TvgColor Color) {
  const qreal Op = ClampOpacity(Opacity);
  if (Op <= 0) return;
  RunQtDrawing([&] {
    auto P = BeginPaint();
    P->setOpacity(Op);
    P->fillPath(RoundRectPath(R, XRadius, YRadius, Corners), QColor::fromRgba(Color));
  });
}

void TvgCanvasQPainter::FillPath(const TvgPathData& Path, float Opacity, TvgColor Color) {
  const qreal Op = ClampOpacity(Opacity);
  // An empty path paints nothing, so it is skipped.
  if (Op <= 0 || Path.IsEmpty()) return;
  RunQtDrawing([&] {
    auto P = BeginPaint();
    P->setOpacity(Op);
    P->fillPath(ToPainterPath(Path), QColor::fromRgba(Color));
  });
}

void TvgCanvasQPainter::DrawPath(const TvgPathData& Path, float Thickness, float Opacity, TvgColor Color) {
  const qreal Op = ClampOpacity(Opacity);
  // The negated test also rejects a NaN thickness.
  if (Op <= 0 || Path.IsEmpty() || !(Thickness > 0)) return;
  RunQtDrawing([&] {
    auto P = BeginPaint();
    P->setOpacity(Op);
    // Flat caps and mitred joins, so the stroke does not reach past the path's ends.
    P->strokePath(ToPainterPath(Path), QPen(QBrush(QColor::fromRgba(Color)), Thickness, Qt::SolidLine,
                                            Qt::FlatCap, Qt::MiterJoin));
  });
}

void TvgCanvasQPainter::FillRect(const TvgRect& R, float XRadius, float YRadius, TvgCorners Corners,
                                 float Opacity, const TvgBrush& ABrush) {
  const qreal Op = ClampOpacity(Opacity);
  // Found here, before RunQtDrawing, so a brush that fills nothing skips the drawing step.
  const TvgBrush* Brush = BrushThatFills(ABrush);
  if (Op <= 0 || !Brush) return;
  RunQtDrawing([&] {
    auto P = BeginPaint();
    // The brush is laid out over the same rectangle that is filled.
    FillWithBrush(*P, RoundRectPath(R, XRadius, YRadius, Corners), R, *Brush, Op);
  });
}

void TvgCanvasQPainter::FillPath(const TvgPathData& Path, const TvgRect& ARect, float Opacity,
                                 const TvgBrush& ABrush) {
  const qreal Op = ClampOpacity(Opacity);
  const TvgBrush* Brush = BrushThatFills(ABrush);
  if (Op <= 0 || Path.IsEmpty() || !Brush) return;
  RunQtDrawing([&] {
    auto P = BeginPaint();
    // ARect sets the brush layout apart from the shape of the path.
    FillWithBrush(*P, ToPainterPath(Path), ARect, *Brush, Op);
  });
}
