#include "vg_numberbox.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "vg_wheelguard.h"

namespace {
// The spin box's own upper end while the box has no upper limit: typing a
// number up to it is possible.
constexpr double KOpenEnd = 999999;
}  // namespace

TvgNumberBox::TvgNumberBox(QWidget* Parent) : QDoubleSpinBox(Parent) {
  InstallWheelGuard();
  // The wheel never gives the box the focus it asks for before it steps.
  setFocusPolicy(Qt::StrongFocus);
  setKeyboardTracking(false);
  setDecimals(0);
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  FitRange(true);
  connect(this, &QDoubleSpinBox::valueChanged, this, [this](double V) {
    if (!FSetting) TakeUserValue(V);
  });
  connect(lineEdit(), &QLineEdit::textEdited, this, [this] { FEdited = true; });
  // A typed number that the box already showed (the rounded display of a
  // value with a fraction) leaves the spin box's value alone; it is still
  // the user's edit.
  connect(this, &QAbstractSpinBox::editingFinished, this, [this] {
    if (FEdited) TakeUserValue(value());
  });
}

float TvgNumberBox::Limited(long double V) const {
  if (std::isnan(V)) return FMin;
  if (!std::isnan(FMax)) V = std::min<long double>(V, FMax);
  V = std::max<long double>(V, FMin);
  return static_cast<float>(V);
}

void TvgNumberBox::FitRange(bool Show) {
  const double Upper = std::isfinite(FMax) ? static_cast<double>(FMax) : KOpenEnd;
  const double Lo = std::min({static_cast<double>(FMin), Upper, static_cast<double>(FValue)});
  const double Hi = std::max({static_cast<double>(FMin), Upper, static_cast<double>(FValue)});
  FSetting = true;
  if (Lo != minimum() || Hi != maximum()) setRange(Lo, Hi);
  if (Show) {
    setValue(FValue);
    FShown = value();
  }
  FSetting = false;
}

void TvgNumberBox::SetValue(float V) {
  // What the user had typed and not yet finished is replaced.
  FEdited = false;
  FValue = Limited(V);
  FitRange(true);
}

void TvgNumberBox::SetRange(float AMin, float AMax) {
  FMin = AMin;
  FMax = AMax;
  FEdited = false;
  FValue = Limited(FValue);
  FitRange(true);
}

void TvgNumberBox::SetMax(float V) {
  FMax = V;
  // The text is left alone: the user may be typing into the box.
  FitRange(false);
}

void TvgNumberBox::SetDecimalDigits(int Digits) {
  FSetting = true;
  setDecimals(Digits);
  FSetting = false;
  FitRange(true);
}

void TvgNumberBox::TakeUserValue(double V) {
  const bool Edited = FEdited;
  FEdited = false;
  // Return in a box the user has not changed.
  if (!Edited && V == FShown) return;
  FShown = V;
  const float New = Limited(V);
  if (New == FValue) return;
  FValue = New;
  emit Change();
}

QValidator::State TvgNumberBox::validate(QString& Text, int& Pos) const {
  const QValidator::State S = QDoubleSpinBox::validate(Text, Pos);
  if (S != QValidator::Invalid) return S;
  // A whole number beyond the spin box's own range is taken as typed; the
  // limits hold it when the edit ends.
  static const QRegularExpression Whole(QStringLiteral("^\\s*[-+]?\\d+\\s*$"));
  return Whole.match(Text).hasMatch() ? QValidator::Acceptable : S;
}

double TvgNumberBox::valueFromText(const QString& Text) const {
  bool Ok = false;
  const double D = locale().toDouble(Text.trimmed(), &Ok);
  return Limited(Ok ? D : QDoubleSpinBox::valueFromText(Text));
}

void TvgNumberBox::stepBy(int Steps) {
  const float V = Limited(static_cast<long double>(value()) + static_cast<long double>(Steps) * singleStep());
  if (V != FValue) setValue(V);
}

QAbstractSpinBox::StepEnabled TvgNumberBox::stepEnabled() const {
  if (isReadOnly()) return StepNone;
  StepEnabled E = StepNone;
  if (FValue < FMax) E |= StepUpEnabled;
  if (FValue > FMin) E |= StepDownEnabled;
  return E;
}

void TvgNumberBox::wheelEvent(QWheelEvent* E) {
  // Only a focused box takes the wheel, so scrolling a panel never edits it.
  if (hasFocus()) QDoubleSpinBox::wheelEvent(E);
  else E->ignore();
}
