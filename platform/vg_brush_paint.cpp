#include "vg_brush_paint.h"

#include <QImage>
#include <QLinearGradient>
#include <QRadialGradient>
#include <QTransform>

#include <algorithm>
#include <cmath>

#include "vg_bitmap_image.h"

namespace {

// Samples of ColorAtOffset handed to Qt as stops: one per entry of Qt's
// gradient colour table, so steps between equal stop offsets stay as sharp
// as Qt can draw them.
constexpr int GradientSamples = 1024;

QGradientStops SampledStops(const TvgGradient& G) {
  QGradientStops Stops;
  Stops.reserve(GradientSamples + 1);
  for (int i = 0; i <= GradientSamples; ++i) {
    const float Offset = static_cast<float>(i) / GradientSamples;
    Stops.append({static_cast<qreal>(Offset), QColor::fromRgba(G.ColorAtOffset(Offset))});
  }
  return Stops;
}

QTransform ToTransform(const TvgMatrix& M) {
  return QTransform(M.m[0][0], M.m[0][1], M.m[0][2], M.m[1][0], M.m[1][1], M.m[1][2], M.m[2][0], M.m[2][1],
                    M.m[2][2]);
}

void FillWithBitmap(QPainter& Painter, const QPainterPath& Area, const QRectF& Box, const TvgBrushBitmap& Part) {
  const TvgBitmap& Pic = Part.Bitmap();
  const QImage Image = BitmapImage(Pic);
  switch (Part.WrapMode()) {
    case vgWrapTile: {
      // Tiles start at the rectangle's top-left corner.
      QBrush Brush(Image);
      Brush.setTransform(QTransform::fromTranslate(Box.left(), Box.top()));
      Painter.fillPath(Area, Brush);
      break;
    }
    case vgWrapTileOriginal: {
      // Once, at its own size, from the top-left corner.
      Painter.setClipPath(Area, Qt::IntersectClip);
      Painter.drawImage(QPointF(Box.left(), Box.top()), Image);
      break;
    }
    case vgWrapTileStretch: {
      Painter.setClipPath(Area, Qt::IntersectClip);
      Painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
      Painter.drawImage(Box, Image);
      break;
    }
  }
}

void Fill(QPainter& Painter, const QPainterPath& Area, const TvgRect& R, const TvgBrush& ABrush) {
  const TvgBrush* Brush = BrushThatFills(ABrush);
  if (!Brush) return;
  if (Brush->Style() == vgBrushBitmap) {
    const TvgRect N = NormalizeRect(R);
    FillWithBitmap(Painter, Area, QRectF(N.Left, N.Top, N.Right - N.Left, N.Bottom - N.Top), Brush->Bitmap());
  } else {
    Painter.fillPath(Area, GradientOrSolidBrush(*Brush, R));
  }
}

}  // namespace

const TvgBrush* BrushThatFills(const TvgBrush& ABrush) {
  const TvgBrush* Brush = &ABrush;
  // Brush resources may name each other; a cycle fills nothing.
  for (int Depth = 0; Brush && Brush->Style() == vgBrushResource; ++Depth)
    Brush = Depth < 16 ? Brush->Resource().GetBrush() : nullptr;
  if (!Brush) return nullptr;
  switch (Brush->Style()) {
    case vgBrushSolid:
    case vgBrushGradient:
    case vgBrushBitmap:
      return Brush;
    case vgBrushResource:
    case vgBrushNone:
    case vgBrushVisual:
      // No scene object of this program has a look of its own to fill with.
      break;
  }
  return nullptr;
}

QBrush GradientOrSolidBrush(const TvgBrush& ABrush, const TvgRect& R) {
  if (ABrush.Style() == vgBrushSolid) return QBrush(QColor::fromRgba(ABrush.GetSolidColor()));
  if (ABrush.Style() != vgBrushGradient) return QBrush(Qt::NoBrush);
  const TvgGradient& G = ABrush.Gradient();
  const qreal W = static_cast<qreal>(R.Right) - R.Left, H = static_cast<qreal>(R.Bottom) - R.Top;
  if (G.Style() == vgLinearGradient) {
    // The gradient line in units of the rectangle.
    const TvgPoint A = G.StartPosition().GetPoint(), B = G.StopPosition().GetPoint();
    QLinearGradient L(R.Left + A.X * W, R.Top + A.Y * H, R.Left + B.X * W, R.Top + B.Y * H);
    L.setStops(SampledStops(G));
    return QBrush(L);
  }
  // A circle in the unit square, placed by the radial transform, then spread
  // over the rectangle.
  QRadialGradient Radial(0.5, 0.5, 0.5);
  Radial.setStops(SampledStops(G));
  QBrush Brush(Radial);
  Brush.setTransform(ToTransform(G.RadialTransform().Matrix()) * QTransform::fromScale(W, H) *
                     QTransform::fromTranslate(R.Left, R.Top));
  return Brush;
}

void FillWithBrush(QPainter& Painter, const QPainterPath& Area, const TvgRect& R, const TvgBrush& ABrush,
                   qreal Opacity) {
  Opacity = std::clamp<qreal>(Opacity, 0, 1);
  if (!(Opacity > 0) || Area.isEmpty()) return;
  Painter.save();
  Painter.setOpacity(Opacity);
  Fill(Painter, Area, R, ABrush);
  Painter.restore();
}
