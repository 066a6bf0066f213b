#include "vg_numberbox.h"

#include <QSignalBlocker>
#include <QWheelEvent>

TvgNumberBox::TvgNumberBox(QWidget* Parent) : QDoubleSpinBox(Parent) {
  setKeyboardTracking(false);
  setDecimals(0);
  setRange(0, 100);
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  connect(this, &QDoubleSpinBox::valueChanged, this, [this](double) {
    if (!FSetting) emit Change();
  });
}

void TvgNumberBox::SetValue(float V) {
  FSetting = true;
  setValue(V);
  FSetting = false;
}

void TvgNumberBox::SetRange(float AMin, float AMax) {
  FSetting = true;
  setRange(AMin, AMax);
  FSetting = false;
}

void TvgNumberBox::wheelEvent(QWheelEvent* E) {
  // Only a focused box takes the wheel, so scrolling a panel never edits it.
  if (hasFocus()) QDoubleSpinBox::wheelEvent(E);
  else E->ignore();
}
