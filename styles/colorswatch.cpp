/*
 * A button that owns its own brush, starting solid, and repaints whenever the brush changes. A
 * click runs the brush dialog on that brush, limited to the allowed styles, then emits Change.
 * Painting fills a rounded rectangle inset from the edges with the brush, at half opacity when
 * disabled.
 */
#include "colorswatch.h"

#include <QPainter>
#include <QPainterPath>

#include "brushdsgn.h"
#include "vg_brush_paint.h"
#include "vg_brushvalue.h"
#include "vg_typedstream.h"

TvgColorSwatch::TvgColorSwatch(TvgColor Color, std::initializer_list<TvgBrushStyle> AllowedStyles, QWidget* Parent)
    : QPushButton(Parent), FFill(std::make_unique<TvgBrush>(vgBrushSolid, Color)), FAllowedStyles(AllowedStyles) {
  setFixedWidth(70);
  QFont F = font();
  F.setPointSize(10);
  setFont(F);
  FFill->OnChange = [this](TPersistent*) { update(); };
  connect(this, &QPushButton::clicked, this, &TvgColorSwatch::ColorClick);
}

// The change hook captures this, so it is cleared before the swatch is destroyed.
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
  // A button 10 pixels or less across leaves an empty rectangle, so nothing is filled.
  if (R.width() <= 0 || R.height() <= 0) return;
  QPainterPath Path;
  Path.addRoundedRect(R, 5, 5);
  FillWithBrush(P, Path, MakeRect(R.left(), R.top(), R.right(), R.bottom()), *FFill, isEnabled() ? 1.0 : 0.5);
}
