// The information window: a photo's tag lines.
#pragma once

#include <QDialog>

class TfrmInfo : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmInfo(QWidget* Parent = nullptr);
};

extern TfrmInfo* frmInfo;
