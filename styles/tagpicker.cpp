/*
 * Holds the installed picker in a function-local static; PickTag calls it, or returns false while
 * none is installed.
 */
#include "tagpicker.h"

#include <utility>

namespace {
TTagPicker& Installed() {
  static TTagPicker Picker;
  return Picker;
}
}  // namespace

void SetTagPicker(TTagPicker Picker) { Installed() = std::move(Picker); }

bool PickTag(QWidget* Parent, QString& TagName) {
  TTagPicker& Picker = Installed();
  return Picker ? Picker(Parent, TagName) : false;
}
