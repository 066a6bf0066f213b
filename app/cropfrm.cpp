#include "cropfrm.h"

TfrmCrop* frmCrop = nullptr;

TfrmCrop::TfrmCrop(QWidget* Parent) : QDialog(Parent) {
  setObjectName("frmCrop");
  setWindowTitle("Crop");
  resize(600, 480);
  if (!frmCrop) frmCrop = this;
}
