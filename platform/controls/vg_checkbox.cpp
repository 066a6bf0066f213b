#include "vg_checkbox.h"

TvgCheckBox::TvgCheckBox(QWidget* Parent) : TvgCheckBox(QString(), Parent) {}

TvgCheckBox::TvgCheckBox(const QString& Text, QWidget* Parent) : QCheckBox(Text, Parent) {
  connect(this, &QCheckBox::toggled, this, [this](bool) { emit Change(); });
}
