// A number box: keeps its value within Min..Max and reports only what the
// user types or steps; a value set by the program is kept silently.
#pragma once

#include <QDoubleSpinBox>

class TvgNumberBox : public QDoubleSpinBox {
  Q_OBJECT
 public:
  explicit TvgNumberBox(QWidget* Parent = nullptr);

  float Value() const { return static_cast<float>(value()); }
  // Clamped to the range; no Change is reported.
  void SetValue(float V);
  void SetRange(float AMin, float AMax);
  // 0 for a whole-number box.
  void SetDecimalDigits(int Digits) { setDecimals(Digits); }

 signals:
  void Change();

 protected:
  void wheelEvent(QWheelEvent* E) override;

 private:
  bool FSetting = false;
};
