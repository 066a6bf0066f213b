/*
 * Implements the main window's small widgets. TvgPaintBox passes its paint, mouse, wheel and
 * resize events to std::function hooks that the owner sets. TDropTarget asks OnDragOver whether to
 * accept the dragged file names, and bounces its drawn content through a looping animation of
 * contentOffset until the drag leaves or drops. TvgAniIndicator turns through an angle animation
 * only while it is shown. TGlowLabel adds a gold shadow effect when the pointer enters and removes
 * it when the pointer leaves.
 */
#include "vgwidgets.h"

#include <QDragEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include "vg_listbox.h"

// ---------------------------------------------------------------------------
TvgPaintBox::TvgPaintBox(QWidget* Parent) : QWidget(Parent) {}

void TvgPaintBox::paintEvent(QPaintEvent*) {
  // With no OnPaint hook, no painter is opened and nothing is drawn.
  if (!OnPaint) return;
  QPainter P(this);
  OnPaint(P);
}

void TvgPaintBox::mousePressEvent(QMouseEvent* E) {
  if (OnMouseDown) OnMouseDown(E, false);
}

void TvgPaintBox::mouseDoubleClickEvent(QMouseEvent* E) {
  if (OnMouseDown) OnMouseDown(E, true);
}

void TvgPaintBox::mouseMoveEvent(QMouseEvent* E) {
  if (OnMouseMove) OnMouseMove(E);
}

void TvgPaintBox::mouseReleaseEvent(QMouseEvent* E) {
  if (OnMouseUp) OnMouseUp(E);
}

void TvgPaintBox::wheelEvent(QWheelEvent* E) {
  // The wheel is accepted only when a hook exists and returns true. An ignored event goes on to
  // the parent widget.
  if (OnMouseWheel && OnMouseWheel(E)) E->accept();
  else E->ignore();
}

void TvgPaintBox::resizeEvent(QResizeEvent*) {
  if (OnResize) OnResize();
}

// ---------------------------------------------------------------------------
TDropTarget::TDropTarget(QWidget* Parent) : QWidget(Parent) {
  setAcceptDrops(true);
  // Animates the contentOffset Q_PROPERTY and is owned by this widget. Each 600 ms cycle runs 0,
  // then -20 at the half, then 0, and loops until StopBounce, so the content rises 20 px and falls
  // back.
  FBounce = new QPropertyAnimation(this, "contentOffset", this);
  FBounce->setDuration(600);
  FBounce->setStartValue(0);
  FBounce->setKeyValueAt(0.5, -20);
  FBounce->setEndValue(0);
  FBounce->setEasingCurve(QEasingCurve::InOutQuad);
  FBounce->setLoopCount(-1);
}

void TDropTarget::SetContentOffset(int V) {
  FContentOffset = V;
  update();
}

bool TDropTarget::Bouncing() const { return FBounce->state() == QAbstractAnimation::Running; }

void TDropTarget::StartBounce() {
  // dragEnterEvent can come again during a bounce; this keeps a running bounce from being started
  // again.
  if (!Bouncing()) FBounce->start();
}

void TDropTarget::StopBounce() {
  FBounce->stop();
  // Stopping leaves the offset wherever the animation was, so it is reset here to put the content
  // back in place.
  SetContentOffset(0);
}

void TDropTarget::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  P.setOpacity(0.6);
  // Both the top and the bottom move by the offset, so the whole frame shifts: at -20 it is drawn
  // 20 px higher. The 3 px inset keeps the 3 px pen inside the widget.
  const QRectF R = QRectF(rect()).adjusted(3, 3 + FContentOffset, -3, -3 + FContentOffset);
  QPen Pen(QColor(0xF4, 0xF4, 0xF4), 3, Qt::DashLine);
  Pen.setDashPattern({4, 3});
  P.setPen(Pen);
  P.setBrush(QColor(255, 255, 255, 28));
  P.drawRoundedRect(R, 24, 24);
  // A downward arrow into a tray.
  const QPointF C(R.center().x(), R.top() + R.height() * 0.40);
  QPainterPath Arrow;
  Arrow.moveTo(C.x() - 16, C.y() - 50);
  Arrow.lineTo(C.x() + 16, C.y() - 50);
  Arrow.lineTo(C.x() + 16, C.y() - 4);
  Arrow.lineTo(C.x() + 38, C.y() - 4);
  Arrow.lineTo(C.x(), C.y() + 36);
  Arrow.lineTo(C.x() - 38, C.y() - 4);
  Arrow.lineTo(C.x() - 16, C.y() - 4);
  Arrow.closeSubpath();
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(0xF4, 0xF4, 0xF4));
  P.drawPath(Arrow);
  QPen Tray(QColor(0xF4, 0xF4, 0xF4), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  P.setPen(Tray);
  P.setBrush(Qt::NoBrush);
  P.drawPolyline(QPolygonF({QPointF(C.x() - 60, C.y() + 22), QPointF(C.x() - 60, C.y() + 52),
                            QPointF(C.x() + 60, C.y() + 52), QPointF(C.x() + 60, C.y() + 22)}));
  QFont F = font();
  F.setPointSizeF(17);
  F.setBold(true);
  P.setFont(F);
  P.setPen(QColor(0xFA, 0xFA, 0xFA));
  P.drawText(QRectF(R.left(), R.top() + R.height() * 0.72, R.width(), 40), Qt::AlignHCenter | Qt::AlignTop,
             "Drop Images Here");
}

void TDropTarget::dragEnterEvent(QDragEnterEvent* E) {
  if (OnDragOver && OnDragOver(DraggedFileNames(E->mimeData()))) {
    E->acceptProposedAction();
    StartBounce();
  } else {
    E->ignore();
  }
}

void TDropTarget::dragMoveEvent(QDragMoveEvent* E) {
  // Each move asks OnDragOver again but does not start the bounce; only the enter starts it.
  if (OnDragOver && OnDragOver(DraggedFileNames(E->mimeData()))) E->acceptProposedAction();
  else E->ignore();
}

void TDropTarget::dragLeaveEvent(QDragLeaveEvent*) { StopBounce(); }

void TDropTarget::dropEvent(QDropEvent* E) {
  StopBounce();
  E->acceptProposedAction();
  if (OnDragDrop) OnDragDrop(DraggedFileNames(E->mimeData()));
}

// ---------------------------------------------------------------------------
TvgAniIndicator::TvgAniIndicator(QWidget* Parent) : QWidget(Parent) {
  FSpin = new QPropertyAnimation(this, "angle", this);
  // One full turn a second, looping while shown.
  FSpin->setDuration(1000);
  FSpin->setStartValue(0);
  FSpin->setEndValue(360);
  FSpin->setLoopCount(-1);
}

void TvgAniIndicator::SetAngle(int V) {
  FAngle = V;
  update();
}

void TvgAniIndicator::showEvent(QShowEvent*) { FSpin->start(); }
void TvgAniIndicator::hideEvent(QHideEvent*) { FSpin->stop(); }

void TvgAniIndicator::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  const qreal S = std::min(width(), height());
  P.translate(width() / 2.0, height() / 2.0);
  // Integer division snaps the angle to multiples of 30: 47 becomes 30. The spinner therefore
  // steps one spoke at a time.
  P.rotate(FAngle / 30 * 30);  // steps of one spoke
  for (int i = 0; i < 12; ++i) {
    QColor C(0x30, 0x30, 0x30);
    // Alpha goes from 0.15 for the first spoke to 1.0 for the twelfth, which gives the fading
    // tail.
    C.setAlphaF(0.15 + 0.85 * (i / 11.0));
    P.setPen(QPen(C, S / 9, Qt::SolidLine, Qt::RoundCap));
    P.drawLine(QPointF(0, -S * 0.22), QPointF(0, -S * 0.44));
    P.rotate(30);
  }
}

// ---------------------------------------------------------------------------
TGlowLabel::TGlowLabel(QWidget* Parent) : QLabel(Parent) {
  setCursor(Qt::PointingHandCursor);
}

void TGlowLabel::enterEvent(QEnterEvent*) {
  // A new effect is made on each enter; setGraphicsEffect deletes the effect installed before it.
  // Setting nullptr on leave deletes this one.
  auto* Glow = new QGraphicsDropShadowEffect(this);
  Glow->setColor(QColor(0xFF, 0xD7, 0x00));
  Glow->setOffset(0, 0);
  Glow->setBlurRadius(12);
  setGraphicsEffect(Glow);
}

void TGlowLabel::leaveEvent(QEvent*) { setGraphicsEffect(nullptr); }

void TGlowLabel::mousePressEvent(QMouseEvent* E) {
  if (OnMouseDown) OnMouseDown(E);
}

void TGlowLabel::mouseReleaseEvent(QMouseEvent* E) {
  if (OnMouseUp) OnMouseUp(E);
}
