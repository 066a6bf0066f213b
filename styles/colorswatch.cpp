#include "colorswatch.h"

#include <QLinearGradient>
#include <algorithm>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "brushdsgn.h"
#include "vg_brushvalue.h"
#include "vg_typedstream.h"

namespace {
QColor StraightColor(TvgColor C) {
  return QColor((C >> 16) & 0xFF, (C >> 8) & 0xFF, C & 0xFF, (C >> 24) & 0xFF);
}

// What the swatch shows of a brush, over the rectangle R.
QBrush SwatchBrush(const TvgBrush& B, const QRectF& R) {
  switch (B.Style()) {
    case vgBrushSolid:
    case vgBrushResource:
      return QBrush(StraightColor(B.GetSolidColor()));
    case vgBrushGradient: {
      const TvgGradient& G = B.Gradient();
      QGradientStops Stops;
      for (int i = 0; i < G.Points().Count(); ++i) {
        const TvgGradientPoint& P = G.Points().GetPoint(i);
        Stops.append({std::clamp<qreal>(P.Offset(), 0, 1), StraightColor(P.IntColor())});
      }
      if (G.Style() == vgRadialGradient) {
        QRadialGradient Q(R.center(), std::max(R.width(), R.height()) / 2);
        Q.setStops(Stops);
        return QBrush(Q);
      }
      const TvgPoint S = G.StartPosition().GetPoint(), E = G.StopPosition().GetPoint();
      QLinearGradient Q(R.left() + S.X * R.width(), R.top() + S.Y * R.height(), R.left() + E.X * R.width(),
                        R.top() + E.Y * R.height());
      Q.setStops(Stops);
      return QBrush(Q);
    }
    case vgBrushBitmap: {
      const TvgBitmap& Bmp = B.Bitmap().Bitmap();
      const QImage Image(reinterpret_cast<const uchar*>(Bmp.Bits()), Bmp.Width(), Bmp.Height(), Bmp.Width() * 4,
                         QImage::Format_RGBA8888_Premultiplied);
      return QBrush(Image.copy());
    }
    case vgBrushNone:
    case vgBrushVisual:
      break;
  }
  return QBrush(Qt::NoBrush);
}
}  // namespace

TvgColorSwatch::TvgColorSwatch(TvgColor Color, std::initializer_list<TvgBrushStyle> AllowedStyles, QWidget* Parent)
    : QPushButton(Parent), FFill(std::make_unique<TvgBrush>(vgBrushSolid, Color)), FAllowedStyles(AllowedStyles) {
  setFixedWidth(70);
  QFont F = font();
  F.setPointSize(10);
  setFont(F);
  FFill->OnChange = [this](TPersistent*) { update(); };
  connect(this, &QPushButton::clicked, this, &TvgColorSwatch::ColorClick);
}

TvgColorSwatch::~TvgColorSwatch() { FFill->OnChange = nullptr; }

void TvgColorSwatch::ReadFill(TReader& Reader) {
  ReadBrush(Reader, *FFill);
  update();
}

void TvgColorSwatch::ColorClick() {
  // OK copies the edited brush into the setting; Cancel leaves it as it was.
  // Either way the setting reports a change.
  ShowBrushDialog(*FFill, TvgBrushStyles(FAllowedStyles.begin(), FAllowedStyles.end()), false);
  update();
  emit Change();
}

void TvgColorSwatch::paintEvent(QPaintEvent* E) {
  QPushButton::paintEvent(E);
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  const QRectF R = QRectF(rect()).adjusted(5, 5, -5, -5);
  if (R.width() <= 0 || R.height() <= 0) return;
  QPainterPath Path;
  Path.addRoundedRect(R, 5, 5);
  P.setOpacity(isEnabled() ? 1.0 : 0.5);
  P.fillPath(Path, SwatchBrush(*FFill, R));
}
