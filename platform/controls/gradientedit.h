// The gradient stop bar: shows its gradient and one marker per stop below
// it. A click on the bar adds a stop there (coloured as the gradient is at
// that point), a marker is selected by a click and moved by dragging, and
// dragged well away from the bar (or Delete pressed) it is removed while more
// than two stops remain. Stops are kept in ascending order of their offsets.
// Every change of the gradient (stops added, moved or removed, style,
// positions) is reported through Change; the current stop's colour goes to
// the linked hue strip whenever the current stop changes.
#pragma once

#include <QWidget>

#include "vg_brush.h"

class TvgColorPicker;

class TvgGradientEdit : public QWidget {
  Q_OBJECT
 public:
  explicit TvgGradientEdit(QWidget* Parent = nullptr);
  ~TvgGradientEdit() override;

  TvgGradient& Gradient() { return FGradient; }
  const TvgGradient& Gradient() const { return FGradient; }
  // Copies G into the bar's own gradient (reported through Change).
  void SetGradient(const TvgGradient& G);

  int CurrentPoint() const { return FCurrentPoint; }
  // Clamped to the stops; the linked hue strip takes the stop's colour.
  void SetCurrentPoint(int Index);

  void SetColorPicker(TvgColorPicker* Picker);

  // The offset under x (widget coordinates), clamped to 0..1, and the x of an
  // offset.
  float OffsetAt(qreal X) const;
  qreal XOf(float Offset) const;
  // The stop whose marker lies under P, or -1.
  int PointAt(const QPointF& P) const;

  // Adds a stop at Offset with the gradient's colour there; it becomes the
  // current stop. Returns its index.
  int AddPoint(float Offset);
  // Moves stop Index to Offset, keeping the stops in order; returns its new
  // index.
  int MovePoint(int Index, float Offset);
  // Removes stop Index when more than two remain; false otherwise.
  bool RemovePoint(int Index);

  QSize sizeHint() const override { return {240, 44}; }
  QSize minimumSizeHint() const override { return {60, 44}; }

 signals:
  void Change();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  QRectF BarRect() const;
  QRectF MarkerRect(int Index) const;
  // Brings the stops into ascending order; returns the new index of Index.
  int SortPoints(int Index);
  void FollowCurrentPoint();

  TvgGradient FGradient;
  int FCurrentPoint = 0;
  TvgColorPicker* FColorPicker = nullptr;
  bool FDragging = false;
  bool FDragRemoving = false;  // the dragged stop is off the bar: dropped on release
};
