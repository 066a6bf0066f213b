/*
 * Forwards QCheckBox's toggled signal, which Qt emits only on a real state change, as Change.
 */
#include "vg_checkbox.h"

#include "vg_wheelguard.h"

TvgCheckBox::TvgCheckBox(QWidget* Parent) : TvgCheckBox(QString(), Parent) {}

TvgCheckBox::TvgCheckBox(const QString& Text, QWidget* Parent) : QCheckBox(Text, Parent) {
  InstallWheelGuard();
  connect(this, &QCheckBox::toggled, this, [this](bool) { emit Change(); });
}
