/*
 * Keeps a float value inside FMin..FMax, snapped to multiples of FFrequency, and paints a groove,
 * a fill up to the thumb and a thumb whose length follows FViewportSize against the range. Every
 * change of value goes through StoreValue, which normalizes the value, repaints and emits Change
 * when asked to. Setters and keys always report; a drag reports on each move only while tracking
 * is on, otherwise once on release. Mouse positions become values through ValueAt, which inverts
 * the placement that ThumbRect computes.
 */
#include "vg_trackbar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "vg_wheelguard.h"

namespace {
// Groove height in pixels; the groove is centred vertically.
constexpr int KTrackHeight = 4;
// No thumb is ever shorter than this many pixels, even on an empty range.
constexpr int KMinThumb = 10;
}  // namespace

TvgTrackBar::TvgTrackBar(QWidget* Parent) : QWidget(Parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Over this bar the wheel scrolls the surrounding scroll area unless the bar holds the focus.
  SetWheelGuarded(this);
  setMinimumHeight(14);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TvgTrackBar::sizeHint() const { return {120, 16}; }
QSize TvgTrackBar::minimumSizeHint() const { return {40, 14}; }

// Max is raised if needed: SetMin(5) with Max 1 gives the range 5..5.
void TvgTrackBar::SetMin(float V) { SetRange(V, std::max(V, FMax)); }
void TvgTrackBar::SetMax(float V) { SetRange(std::min(V, FMin), V); }

void TvgTrackBar::SetRange(float AMin, float AMax) {
  FMin = AMin;
  // A reversed range collapses to AMin..AMin.
  FMax = std::max(AMin, AMax);
  // Brings the current value into the new range, emitting Change only if it moved.
  StoreValue(FValue, true);
  update();
}

void TvgTrackBar::SetViewportSize(float V) {
  // Negative sizes become 0, which means no thumb size: clicks beside the thumb jump to the point.
  FViewportSize = std::max(0.0f, V);
  update();
}

void TvgTrackBar::SetFrequency(float V) {
  FFrequency = V;
  StoreValue(FValue, true);
}

float TvgTrackBar::Normalize(float V) const {
  if (FFrequency != 0) {
    // Rounds to the nearest step count, with ties going to even under the default rounding mode:
    // Frequency 0.25, V 0.6 gives 2.4 steps, then 2, then 0.5. Clamping comes after snapping, so a
    // bound that is not a multiple of Frequency can be returned as it is.
    const long double Steps = std::nearbyint(static_cast<long double>(V) / FFrequency);
    V = static_cast<float>(Steps * FFrequency);
  }
  if (V > FMax) V = FMax;
  if (V < FMin) V = FMin;
  return V;
}

bool TvgTrackBar::StoreValue(float V, bool Report) {
  V = Normalize(V);
  // Exact comparison; an unchanged value neither repaints nor reports, and the caller learns this
  // from the result.
  if (V == FValue) return false;
  FValue = V;
  update();
  if (Report) emit Change();
  return true;
}

void TvgTrackBar::SetValue(float V) { StoreValue(V, true); }

int TvgTrackBar::ThumbLength() const {
  const float Range = FMax - FMin;
  int L = KMinThumb;
  if (Range > 0 && FViewportSize > 0)
    L = std::max(KMinThumb, static_cast<int>(FViewportSize / Range * width()));
  // Capped at half the width (100 on a 200-pixel bar), but the cap itself never drops below
  // KMinThumb.
  return std::min(L, std::max(KMinThumb, width() / 2));
}

QRect TvgTrackBar::ThumbRect() const {
  const int L = ThumbLength();
  const float Range = FMax - FMin;
  const int Travel = std::max(0, width() - L);
  // Width 200, thumb 50, range 0..100 and value 50 give 150 pixels of travel and a left edge at
  // 75. An empty range keeps the thumb at the left.
  const int Left = Range > 0 ? static_cast<int>(std::lround((FValue - FMin) / Range * Travel)) : 0;
  return QRect(Left, 1, L, height() - 2);
}

float TvgTrackBar::ValueAt(int ThumbLeft) const {
  // At least 1, so a thumb as wide as the bar does not divide by zero. Left edge 75 maps back to
  // 50 in the example above; values outside the range are clamped later by StoreValue.
  const int Travel = std::max(1, width() - ThumbLength());
  return FMin + (FMax - FMin) * static_cast<float>(ThumbLeft) / static_cast<float>(Travel);
}

void TvgTrackBar::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  const QRect T = ThumbRect();
  // Half-pixel offsets put the antialiased one-pixel outline on the pixel grid.
  const QRectF Groove(0.5, (height() - KTrackHeight) / 2.0, width() - 1.0, KTrackHeight);
  P.setPen(QColor(0, 0, 0, 90));
  P.setBrush(isEnabled() ? QColor(0x30, 0x30, 0x30) : QColor(0x55, 0x55, 0x55));
  P.drawRoundedRect(Groove, 2, 2);
  // The filled part up to the thumb.
  QRectF Fill = Groove;
  // The fill ends at the thumb's centre, not at its edge.
  Fill.setRight(T.center().x());
  P.setBrush(isEnabled() ? QColor(0x4a, 0x90, 0xd9) : QColor(0x70, 0x70, 0x70));
  P.setPen(Qt::NoPen);
  P.drawRoundedRect(Fill, 2, 2);
  QLinearGradient G(T.topLeft(), T.bottomLeft());
  G.setColorAt(0, isEnabled() ? QColor(0xfa, 0xfa, 0xfa) : QColor(0x9a, 0x9a, 0x9a));
  G.setColorAt(1, isEnabled() ? QColor(0xc8, 0xc8, 0xc8) : QColor(0x80, 0x80, 0x80));
  P.setBrush(G);
  P.setPen(QColor(0, 0, 0, 120));
  P.drawRoundedRect(QRectF(T).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

void TvgTrackBar::mousePressEvent(QMouseEvent* E) {
  // Only the left button acts; other buttons go to QWidget.
  if (E->button() != Qt::LeftButton) return QWidget::mousePressEvent(E);
  const QRect T = ThumbRect();
  const int X = static_cast<int>(E->position().x());
  // A press on the thumb starts a drag. The grab offset keeps the same point of the thumb under
  // the cursor.
  if (X >= T.left() && X <= T.right()) {
    FDragging = true;
    FGrabOffset = X - T.left();
    // Kept so that release can tell whether an untracked drag changed anything.
    FDragStartValue = FValue;
    return;
  }
  // Beside the thumb: one thumb length towards the click, or straight to the point.
  if (FViewportSize > 0) {
    const float Clicked = ValueAt(X - T.width() / 2);
    // A click equal to the current value counts as below it and steps down.
    StoreValue(Clicked > FValue ? FValue + FViewportSize : FValue - FViewportSize, true);
  } else {
    // Jumps so that the thumb is centred on the click.
    StoreValue(ValueAt(X - T.width() / 2), true);
  }
}

void TvgTrackBar::mouseMoveEvent(QMouseEvent* E) {
  if (!FDragging) return;
  // While tracking is off, the value and the painting follow the drag silently.
  StoreValue(ValueAt(static_cast<int>(E->position().x()) - FGrabOffset), FTracking);
}

void TvgTrackBar::mouseReleaseEvent(QMouseEvent* E) {
  if (!FDragging || E->button() != Qt::LeftButton) return;
  FDragging = false;
  // An untracked drag reports once, and only if it ended on a value other than the one it started
  // from.
  if (!FTracking && FValue != FDragStartValue) emit Change();
}

void TvgTrackBar::keyPressEvent(QKeyEvent* E) {
  // A key moves a quarter of the viewport, or a twentieth of the range without one: 0.05 on 0..1.
  const float Step = FViewportSize > 0 ? FViewportSize / 4 : (FMax - FMin) / 20;
  switch (E->key()) {
    case Qt::Key_Left: case Qt::Key_Down: StoreValue(FValue - Step, true); break;
    case Qt::Key_Right: case Qt::Key_Up: StoreValue(FValue + Step, true); break;
    case Qt::Key_Home: StoreValue(FMin, true); break;
    case Qt::Key_End: StoreValue(FMax, true); break;
    // Other keys, Tab among them, go to QWidget.
    default: QWidget::keyPressEvent(E);
  }
}
