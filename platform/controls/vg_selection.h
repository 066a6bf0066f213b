// A selection frame with grips over its parent: the user moves it by dragging
// inside it and resizes it by the grips at its corners and the middles of its
// sides. Its bounds are fractional parent pixels; the widget itself covers the
// frame and the grips around it.
#pragma once

#include <QRectF>
#include <QWidget>

class TvgSelection : public QWidget {
  Q_OBJECT
 public:
  explicit TvgSelection(QWidget* Parent);

  // Left, top, width and height in the parent's pixels.
  QRectF Bounds() const { return FBounds; }
  // Set by the program: no change is reported.
  void SetBounds(const QRectF& R);
  void SetBounds(float Left, float Top, float Width, float Height) { SetBounds(QRectF(Left, Top, Width, Height)); }

  // While the user drags, the frame is kept inside the parent (on by default).
  void SetParentBounds(bool V) { FParentBounds = V; }
  // The edge length of the square grips.
  int GripSize() const { return FGripSize; }
  void SetGripSize(int V);
  // The smallest width and height the user can drag the frame to.
  static constexpr qreal MinSize = 2;

  // Which part of the frame lies under a point of this widget.
  enum THit { htNone, htMove, htLeft, htTop, htRight, htBottom, htTopLeft, htTopRight, htBottomLeft, htBottomRight };
  THit HitTest(QPointF WidgetPos) const;

 signals:
  // The user moved or resized the frame (reported at every step of a drag).
  void Change();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void PlaceWidget();
  QRectF FrameInWidget() const;
  QRectF ParentRect() const;
  void UpdateCursor(THit Hit);

  QRectF FBounds;
  bool FParentBounds = true;
  int FGripSize = 7;
  THit FDrag = htNone;
  QPointF FDragStart;   // parent pixels
  QRectF FStartBounds;  // bounds when the drag started
};
