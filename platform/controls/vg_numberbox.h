// A number box: keeps its value within Min..Max and reports only what the
// user types or steps; a value set by the program is kept silently.
//
// The value is held exactly as it was given: a value set by the program
// (loaded from a file, say) keeps its fraction, and only the user's own edit
// replaces it. The box shows the value it holds: one with more decimals than
// the box's own digits shows them all (256.6 in a whole-number box), while
// what the user types keeps to the box's digits, and a step from such a
// value goes to the nearest number of those digits in its direction.
// A typed or stepped value is held within the limits when the edit ends, so
// a limit with a fraction is never passed by the rounding of the display.
// The limits are the box's whole range: any value within them can be typed,
// however many digits it has.
#pragma once

#include <QDoubleSpinBox>

class TvgNumberBox : public QDoubleSpinBox {
  Q_OBJECT
 public:
  explicit TvgNumberBox(QWidget* Parent = nullptr);

  float Value() const { return FValue; }
  float Min() const { return FMin; }
  float Max() const { return FMax; }
  // Held within Min..Max (the upper limit first, then the lower one) and
  // otherwise kept exactly; no Change is reported.
  void SetValue(float V);
  // Sets both limits and holds the value within them, quietly.
  void SetRange(float AMin, float AMax);
  // Stores the upper limit only: the value stays as it is until it is next
  // set or edited, and is held within the new limit then. An infinite limit
  // leaves the box open upwards.
  void SetMax(float V);
  // 0 for a whole-number box.
  void SetDecimalDigits(int Digits);
  // The value V becomes when it is typed, stepped to or set.
  float Limited(long double V) const;

  QValidator::State validate(QString& Text, int& Pos) const override;
  double valueFromText(const QString& Text) const override;
  QString textFromValue(double V) const override;
  void stepBy(int Steps) override;

 signals:
  void Change();

 protected:
  StepEnabled stepEnabled() const override;
  void wheelEvent(QWheelEvent* E) override;

 private:
  // Fits the spin box's own range around the limits and the value, so that
  // no limit of Qt's cuts a value off; touches the text only when Show.
  void FitRange(bool Show);
  // Whether the spin box's value V, rounded to the box's digits, stands for
  // a held value with more decimals, which the box then shows in its place.
  bool ShowsHeldFraction(double V) const;
  // The user changed the box's value to V (typed, stepped or from the code
  // as the arrows would): hold it, store it, report it when it differs.
  void TakeUserValue(double V);

  float FMin = 0, FMax = 100, FValue = 0;
  // The spin box's own value when the program last set it or the user
  // last edited it.
  double FShown = 0;
  bool FSetting = false;
  // The user has typed into the box since the last value was taken.
  bool FEdited = false;
};
