// The crop window: chooses a photo's crop rectangle.
#pragma once

#include <QDialog>

class TfrmCrop : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmCrop(QWidget* Parent = nullptr);
};

extern TfrmCrop* frmCrop;
