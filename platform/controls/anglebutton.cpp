/*
 * A round dial for picking an angle in degrees, counterclockwise from the right with up positive.
 * AngleAt turns a pointer position into an angle, snapped to FFrequency when set. StoreValue keeps
 * a new value and repaints; SetValue also emits Change. Without FTracking a drag changes the value
 * silently and emits Change once on release; with it every change emits.
 */
#include "anglebutton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "vg_wheelguard.h"

TvgAngleButton::TvgAngleButton(QWidget* Parent) : QWidget(Parent) {
  setFocusPolicy(Qt::StrongFocus);
  SetWheelGuarded(this);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Returns whether the value changed: an equal value or NaN is refused, so Change is emitted only
// on a real change.
bool TvgAngleButton::StoreValue(float V) {
  if (V == FValue || std::isnan(V)) return false;
  FValue = V;
  update();
  return true;
}

void TvgAngleButton::SetValue(float V) {
  if (StoreValue(V)) emit Change();
}

float TvgAngleButton::AngleAt(const QPointF& P) const {
  const QPointF C = QRectF(rect()).center();
  const long double DX = P.x() - C.x();
  const long double DY = C.y() - P.y();  // up is positive
  // The exact centre has no direction, so the current value stays.
  if (DX == 0 && DY == 0) return FValue;
  long double A = std::atan2(DY, DX) * 180 / std::numbers::pi_v<long double>;
  // E.g. frequency 15 and a point at 100 degrees: 100/15 rounds to 7, giving 105.
  if (FFrequency != 0) A = std::nearbyint(A / FFrequency) * FFrequency;
  // Rounding can reach -180, which is given as 180 instead.
  if (A <= -180) A += 360;
  return static_cast<float>(A);
}

void TvgAngleButton::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  // The dial is the largest circle that fits, one pixel in from each edge.
  const qreal Side = std::min(width(), height()) - 2;
  const QRectF R(QRectF(rect()).center() - QPointF(Side / 2, Side / 2), QSizeF(Side, Side));
  const QColor Accent(0x3D, 0x8E, 0xF0);

  P.setPen(QPen(hasFocus() ? Accent : QColor(255, 255, 255, 60), 1.2));
  P.setBrush(QColor(0x24, 0x24, 0x24));
  P.drawEllipse(R);

  // The needle from the rim towards the centre, ending in a knob on the rim.
  const long double Rad = static_cast<long double>(FValue) * std::numbers::pi_v<long double> / 180;
  const qreal CosA = static_cast<qreal>(std::cos(Rad));
  const qreal SinA = static_cast<qreal>(std::sin(Rad));
  const QPointF C = R.center();
  const qreal Outer = Side / 2 - 5;
  // Screen y grows downward, so the sine is subtracted to put positive angles above the centre.
  const QPointF Tip(C.x() + Outer * CosA, C.y() - Outer * SinA);
  const QPointF Inner(C.x() + (Outer - 6) * CosA, C.y() - (Outer - 6) * SinA);
  P.setPen(QPen(Accent, 2, Qt::SolidLine, Qt::RoundCap));
  P.drawLine(Inner, Tip);
  P.setPen(Qt::NoPen);
  P.setBrush(Accent);
  P.drawEllipse(Tip, 3, 3);

  if (FShowValue) {
    P.setPen(QColor(255, 255, 255, 220));
    QFont F = font();
    F.setPixelSize(std::max(8, static_cast<int>(Side / 4)));
    P.setFont(F);
    P.drawText(R, Qt::AlignCenter, QString::number(static_cast<double>(FValue), 'g', 4));
  }
}

void TvgAngleButton::mousePressEvent(QMouseEvent* E) {
  if (E->button() != Qt::LeftButton) return QWidget::mousePressEvent(E);
  // The press starts a silent drag; the start value lets the release tell whether to emit.
  if (!FTracking) {
    FDragging = true;
    FDragStartValue = FValue;
    StoreValue(AngleAt(E->position()));
    return;
  }
  SetValue(AngleAt(E->position()));
}

void TvgAngleButton::mouseMoveEvent(QMouseEvent* E) {
  if (!(E->buttons() & Qt::LeftButton)) return;
  if (FDragging) StoreValue(AngleAt(E->position()));
  else SetValue(AngleAt(E->position()));
}

void TvgAngleButton::mouseReleaseEvent(QMouseEvent* E) {
  // With tracking every change was already emitted, so only a silent drag ends here.
  if (E->button() != Qt::LeftButton || !FDragging) return QWidget::mouseReleaseEvent(E);
  FDragging = false;
  if (FValue != FDragStartValue) emit Change();
}

void TvgAngleButton::keyPressEvent(QKeyEvent* E) {
  const float Step = FFrequency != 0 ? FFrequency : 1;
  switch (E->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: SetValue(FValue + Step); break;
    case Qt::Key_Right:
    case Qt::Key_Down: SetValue(FValue - Step); break;
    default: QWidget::keyPressEvent(E); return;
  }
}
