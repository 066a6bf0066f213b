#include "bmpdsgn.h"

TglintBitmapEditor* glintBitmapEditor = nullptr;

TglintBitmapEditor::TglintBitmapEditor(QWidget* Parent) : QDialog(Parent) {
  setObjectName("glintBitmapEditor");
  setWindowTitle("Bitmap Editor");
  resize(640, 480);
  if (!glintBitmapEditor) glintBitmapEditor = this;
}
