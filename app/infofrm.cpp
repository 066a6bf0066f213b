#include "infofrm.h"

TfrmInfo* frmInfo = nullptr;

TfrmInfo::TfrmInfo(QWidget* Parent) : QDialog(Parent) {
  setObjectName("frmInfo");
  setWindowTitle("Information");
  resize(420, 480);
  if (!frmInfo) frmInfo = this;
}
