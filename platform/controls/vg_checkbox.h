// A check box that reports every change of its state, by the user or by the
// program, and only when the state really changes.
#pragma once

#include <QCheckBox>

class TvgCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit TvgCheckBox(QWidget* Parent = nullptr);
  explicit TvgCheckBox(const QString& Text, QWidget* Parent = nullptr);

  bool IsChecked() const { return isChecked(); }
  void SetIsChecked(bool V) { setChecked(V); }

 signals:
  void Change();
};
