#include "vg_numberbox.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QWheelEvent>
#include <algorithm>
#include <charconv>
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
  const bool Changed = New != FValue;
  FValue = New;
  // The text is shown again for the value now held (a limit with a
  // fraction shows that fraction).
  FSetting = true;
  setValue(value());
  FSetting = false;
  if (Changed) emit Change();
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

bool TvgNumberBox::ShowsHeldFraction(double V) const {
  // The spin box rounds what it is given to its digits in the same way.
  const double Rounded = QString::number(static_cast<double>(FValue), 'f', decimals()).toDouble();
  return !FEdited && V == Rounded && static_cast<float>(V) != FValue;
}

QString TvgNumberBox::textFromValue(double V) const {
  if (!ShowsHeldFraction(V)) return QDoubleSpinBox::textFromValue(V);
  // The held value with as many decimals as it takes to give it back
  // exactly, and no more.
  char Digits[64];
  const std::to_chars_result R = std::to_chars(Digits, Digits + sizeof Digits, FValue, std::chars_format::fixed);
  const std::string_view Fixed(Digits, R.ec == std::errc() ? static_cast<std::size_t>(R.ptr - Digits) : 0);
  const std::size_t Point = Fixed.find('.');
  const int Decimals = Point == std::string_view::npos ? 0 : static_cast<int>(Fixed.size() - Point - 1);
  QString Text = locale().toString(static_cast<double>(FValue), 'f', std::max(Decimals, decimals()));
  if (!isGroupSeparatorShown()) Text.remove(locale().groupSeparator());
  return Text;
}

void TvgNumberBox::stepBy(int Steps) {
  if (Steps == 0) return;
  long double From = value();
  if (ShowsHeldFraction(value())) {
    // The first step goes from the value shown to the nearest number of the
    // box's digits in its direction (256.6 up to 257, down to 256).
    const long double Unit = std::pow(10.0L, -decimals());
    const long double Held = FValue;
    From = (Steps > 0 ? std::ceil(Held / Unit) : std::floor(Held / Unit)) * Unit;
    if (From != Held) Steps += Steps > 0 ? -1 : 1;
  }
  const float V = Limited(From + static_cast<long double>(Steps) * singleStep());
  if (V == FValue) return;
  FEdited = false;
  FValue = V;
  FitRange(true);
  emit Change();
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
