/*
 * Draws a selection frame with eight square grips as a child widget over a parent, and lets the
 * user move or resize it with the left button. FBounds is kept in the parent's fractional
 * coordinates, and PlaceWidget sets the widget's geometry to cover the frame with a margin for the
 * grips. HitTest works in widget coordinates by shifting the frame by the widget's position. A
 * drag records its start point and bounds on press; each move computes the new bounds from those
 * and the total offset, clamped to the parent when FParentBounds is set, and reports Change.
 */
#include "vg_selection.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

TvgSelection::TvgSelection(QWidget* Parent) : QWidget(Parent) {
  // Only the frame and grips are painted; mouse tracking lets the cursor change without a button
  // held.
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
  PlaceWidget();
  show();
}

void TvgSelection::SetBounds(const QRectF& R) {
  FBounds = R;
  PlaceWidget();
}

void TvgSelection::SetGripSize(int V) {
  // Grips are never smaller than 3 pixels.
  FGripSize = std::max(3, V);
  PlaceWidget();
}

void TvgSelection::PlaceWidget() {
  // The widget reaches half a grip (and the pen) beyond the frame on every side.
  const qreal M = FGripSize / 2.0 + 2;
  // Normalizing covers a frame of negative width; floor and ceil round outwards to whole pixels.
  // With grip 7, M is 5.5, so a left edge at 10.2 gives 4.7 and the widget starts at 4.
  const QRectF Outer = FBounds.normalized().adjusted(-M, -M, M, M);
  const int L = static_cast<int>(std::floor(Outer.left()));
  const int T = static_cast<int>(std::floor(Outer.top()));
  const int R = static_cast<int>(std::ceil(Outer.right()));
  const int B = static_cast<int>(std::ceil(Outer.bottom()));
  setGeometry(L, T, std::max(1, R - L), std::max(1, B - T));
  update();
}

QRectF TvgSelection::FrameInWidget() const { return FBounds.translated(-QPointF(pos())); }

QRectF TvgSelection::ParentRect() const {
  return parentWidget() ? QRectF(0, 0, parentWidget()->width(), parentWidget()->height()) : QRectF();
}

TvgSelection::THit TvgSelection::HitTest(QPointF P) const {
  const QRectF F = FrameInWidget();
  // Half a grip plus one pixel of slack. Corners are tested before side middles and the inside, so
  // in a tiny frame the corners win.
  const qreal G = FGripSize / 2.0 + 1;
  auto Near = [&](QPointF C) { return std::fabs(P.x() - C.x()) <= G && std::fabs(P.y() - C.y()) <= G; };
  const qreal MX = F.center().x(), MY = F.center().y();
  if (Near(F.topLeft())) return htTopLeft;
  if (Near(F.topRight())) return htTopRight;
  if (Near(F.bottomLeft())) return htBottomLeft;
  if (Near(F.bottomRight())) return htBottomRight;
  if (Near({MX, F.top()})) return htTop;
  if (Near({MX, F.bottom()})) return htBottom;
  if (Near({F.left(), MY})) return htLeft;
  if (Near({F.right(), MY})) return htRight;
  if (F.contains(P)) return htMove;
  return htNone;
}

void TvgSelection::UpdateCursor(THit Hit) {
  switch (Hit) {
    case htMove: setCursor(Qt::SizeAllCursor); break;
    case htLeft: case htRight: setCursor(Qt::SizeHorCursor); break;
    case htTop: case htBottom: setCursor(Qt::SizeVerCursor); break;
    case htTopLeft: case htBottomRight: setCursor(Qt::SizeFDiagCursor); break;
    case htTopRight: case htBottomLeft: setCursor(Qt::SizeBDiagCursor); break;
    default: unsetCursor();
  }
}

void TvgSelection::paintEvent(QPaintEvent*) {
  QPainter P(this);
  // No antialiasing keeps the one-pixel lines sharp.
  P.setRenderHint(QPainter::Antialiasing, false);
  const QRectF F = FrameInWidget();
  // A light line over a dark one, so that the frame shows on any picture.
  P.setBrush(Qt::NoBrush);
  P.setPen(QPen(QColor(0, 0, 0, 200), 1));
  P.drawRect(F);
  QPen Dash(QColor(255, 255, 255, 230), 1, Qt::DashLine);
  P.setPen(Dash);
  P.drawRect(F);
  const qreal G = FGripSize;
  const qreal MX = F.center().x(), MY = F.center().y();
  P.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
  P.setBrush(QColor(0xFA, 0xFA, 0xFA));
  for (QPointF C : {F.topLeft(), F.topRight(), F.bottomLeft(), F.bottomRight(), QPointF(MX, F.top()),
                    QPointF(MX, F.bottom()), QPointF(F.left(), MY), QPointF(F.right(), MY)})
    P.drawRect(QRectF(C.x() - G / 2, C.y() - G / 2, G, G));
}

void TvgSelection::mousePressEvent(QMouseEvent* E) {
  if (E->button() != Qt::LeftButton) return QWidget::mousePressEvent(E);
  const THit Hit = HitTest(E->position());
  // Presses outside the frame and grips pass on to the parent.
  if (Hit == htNone) return E->ignore();
  FDrag = Hit;
  // Parent coordinates, because the widget itself moves while it is dragged.
  FDragStart = mapToParent(E->position());
  FStartBounds = FBounds;
  // A frame that reaches beyond the parent (left from a larger picture) is
  // first pulled inside it.
  if (FParentBounds && parentWidget()) {
    const QRectF Inside = FStartBounds.intersected(ParentRect());
    if (Inside != FStartBounds && Inside.width() > 0 && Inside.height() > 0) FStartBounds = Inside;
  }
}

void TvgSelection::mouseMoveEvent(QMouseEvent* E) {
  if (FDrag == htNone) {
    UpdateCursor(HitTest(E->position()));
    return;
  }
  // Each move starts again from the start bounds with the whole offset, so clamping in one step
  // never carries over into the next.
  const QPointF D = mapToParent(E->position()) - FDragStart;
  QRectF R = FStartBounds;
  const QRectF Area = ParentRect();
  const bool Keep = FParentBounds && Area.width() > 0 && Area.height() > 0;
  if (FDrag == htMove) {
    R.translate(D);
    if (Keep) {
      // The max keeps a frame wider than the area at its left edge. Area 0..100 and width 30: a
      // left edge of 85 becomes 70.
      R.moveLeft(std::clamp(R.left(), Area.left(), std::max(Area.left(), Area.right() - R.width())));
      R.moveTop(std::clamp(R.top(), Area.top(), std::max(Area.top(), Area.bottom() - R.height())));
    }
  } else {
    qreal L = R.left(), T = R.top(), Rt = R.right(), B = R.bottom();
    const bool MoveL = FDrag == htLeft || FDrag == htTopLeft || FDrag == htBottomLeft;
    const bool MoveR = FDrag == htRight || FDrag == htTopRight || FDrag == htBottomRight;
    const bool MoveT = FDrag == htTop || FDrag == htTopLeft || FDrag == htTopRight;
    const bool MoveB = FDrag == htBottom || FDrag == htBottomLeft || FDrag == htBottomRight;
    if (MoveL) {
      // An edge stops MinSize short of the opposite one: right at 50, left dragged to 60 becomes
      // 48.
      L = std::min(L + D.x(), Rt - MinSize);
      if (Keep) L = std::max(L, Area.left());
    }
    if (MoveR) {
      // Measured from the new L, which has not moved in this case.
      Rt = std::max(Rt + D.x(), L + MinSize);
      if (Keep) Rt = std::min(Rt, Area.right());
    }
    if (MoveT) {
      T = std::min(T + D.y(), B - MinSize);
      if (Keep) T = std::max(T, Area.top());
    }
    if (MoveB) {
      B = std::max(B + D.y(), T + MinSize);
      if (Keep) B = std::min(B, Area.bottom());
    }
    R = QRectF(QPointF(L, T), QPointF(Rt, B));
  }
  // A move that changes nothing reports nothing.
  if (R == FBounds) return;
  SetBounds(R);
  emit Change();
}

void TvgSelection::mouseReleaseEvent(QMouseEvent* E) {
  // Releases of other buttons, or with no drag running, pass on.
  if (E->button() != Qt::LeftButton || FDrag == htNone) return QWidget::mouseReleaseEvent(E);
  FDrag = htNone;
  UpdateCursor(HitTest(E->position()));
}
