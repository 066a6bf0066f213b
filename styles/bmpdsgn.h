// The bitmap editor: chooses and crops an image watermark's picture.
#pragma once

#include <QDialog>

class TglintBitmapEditor : public QDialog {
  Q_OBJECT
 public:
  explicit TglintBitmapEditor(QWidget* Parent = nullptr);
};

extern TglintBitmapEditor* glintBitmapEditor;
