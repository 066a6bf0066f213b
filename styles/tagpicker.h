// The tag picker that a text watermark opens to choose a photo tag for a
// macro. The application registers the window that shows the selected photo's
// tag lines; the styles only call through this seam.
#pragma once

#include <functional>

#include <QString>

class QWidget;

// Shows the tag lines of the photo selected in the main list and lets the
// user pick one. True with TagName set to the picked row's name ("exiftag"
// binding) when a row was chosen; false when cancelled or nothing chosen.
using TTagPicker = std::function<bool(QWidget* Parent, QString& TagName)>;

// Installs the picker (the application does this once at start).
void SetTagPicker(TTagPicker Picker);
// Runs the installed picker; false when none is installed.
bool PickTag(QWidget* Parent, QString& TagName);
