// A round button that shows and sets an angle in degrees: 0 points right,
// 90 up, -90 down (screen y grows downwards, the angle counts the usual way).
// Dragging turns it, in steps of Frequency degrees when Frequency is not 0.
// Every change of the value, by the user or by the program, is reported once
// through Change when the value really differs.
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
  void keyPressEvent(QKeyEvent*) override;

 private:
  float FValue = 0;
  float FFrequency = 0;
};
