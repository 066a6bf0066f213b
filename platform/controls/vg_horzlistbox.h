// A horizontal strip of pictures with one selected entry. Setting the index
// from the program reports a change when it differs; the strip ignores the
// mouse wheel so that the panel around it scrolls instead.
#pragma once

#include <QListWidget>

class TvgHorzListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit TvgHorzListBox(QWidget* Parent = nullptr);

  int ItemIndex() const { return currentRow(); }
  void SetItemIndex(int I);
  int Count() const { return count(); }
  void AddPicture(const QPixmap& Picture, const QString& Hint = QString());
  void SetItemSize(QSize S);

 signals:
  void Change();

 protected:
  void wheelEvent(QWheelEvent* E) override;
};
