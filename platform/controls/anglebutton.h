// A round button that shows and sets an angle in degrees: 0 points right,
// 90 up, -90 down (screen y grows downwards, the angle counts the usual way).
// Dragging turns it, in steps of Frequency degrees when Frequency is not 0.
// Every change of the value, by the user or by the program, is reported once
// through Change when the value really differs. With Tracking off a drag
// reports once, when it ends, and only when the angle differs from the one
// at its start. ShowValue writes the angle in the middle of the button.
#pragma once

#include <QWidget>

class TvgAngleButton : public QWidget {
  Q_OBJECT
 public:
  explicit TvgAngleButton(QWidget* Parent = nullptr);

  float Value() const { return FValue; }
  // Stored as given (a value from the program is not snapped).
  void SetValue(float V);
  float Frequency() const { return FFrequency; }
  void SetFrequency(float V) { FFrequency = V; }
  bool Tracking() const { return FTracking; }
  void SetTracking(bool V) { FTracking = V; }
  bool ShowValue() const { return FShowValue; }
  void SetShowValue(bool V) {
    FShowValue = V;
    update();
  }

  // The angle of the point P of the widget, in (-180, 180], snapped to
  // Frequency.
  float AngleAt(const QPointF& P) const;

  QSize sizeHint() const override { return {46, 46}; }
  QSize minimumSizeHint() const override { return {24, 24}; }

 signals:
  void Change();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  float FValue = 0;
  float FFrequency = 0;
  bool FTracking = true;
  bool FShowValue = false;
  // A drag with Tracking off: the value moves silently until the release.
  bool FDragging = false;
  float FDragStartValue = 0;
  // Stores V and repaints; true when it differed.
  bool StoreValue(float V);
};
