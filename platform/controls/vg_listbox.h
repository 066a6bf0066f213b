// A vertical list of panel rows (photos, styles, watermarks) with one selected
// row. Rows are widgets of their own: the list is their parent, and freeing a
// row takes it out of the list. Removing a row keeps the selection index where
// it was (the next row becomes selected silently); only when the index falls
// off the end does it move back and report a change.
#pragma once

#include <QFrame>
#include <QScrollArea>
#include <QStringList>
#include <QVector>
#include <functional>

class QVBoxLayout;
class TvgListBox;

class TvgListBoxItem : public QFrame {
  Q_OBJECT
  Q_PROPERTY(bool selected READ IsSelected)
 public:
  explicit TvgListBoxItem(QWidget* Parent = nullptr);
  ~TvgListBoxItem() override;

  TvgListBox* ListBox() const { return FListBox; }
  bool IsSelected() const { return FSelected; }
  int Index() const;

 protected:
  void mousePressEvent(QMouseEvent* E) override;

 private:
  friend class TvgListBox;
  void SetSelected(bool V);
  TvgListBox* FListBox = nullptr;
  bool FSelected = false;
};

class TvgListBox : public QScrollArea {
  Q_OBJECT
 public:
  explicit TvgListBox(QWidget* Parent = nullptr);
  ~TvgListBox() override;

  int Count() const { return static_cast<int>(FItems.size()); }
  TvgListBoxItem* Item(int I) const;
  int IndexOf(const TvgListBoxItem* Item) const { return FItems.indexOf(const_cast<TvgListBoxItem*>(Item)); }
  // Appends the row; the list becomes its parent.
  void AddItem(TvgListBoxItem* Item);
  // Takes the row out of the list without freeing it.
  void RemoveItem(TvgListBoxItem* Item);
  // Frees every row.
  void Clear();

  int ItemIndex() const { return FItemIndex; }
  // Reports Change when the index differs.
  void SetItemIndex(int I);
  TvgListBoxItem* Selected() const { return Item(FItemIndex); }

  // Files dragged over or dropped on the list (full paths). Without an
  // OnDragOver handler the list takes no drops.
  std::function<bool(const QStringList&)> OnDragOver;
  std::function<void(const QStringList&)> OnDragDrop;

 signals:
  void Change();

 protected:
  void dragEnterEvent(QDragEnterEvent* E) override;
  void dragMoveEvent(QDragMoveEvent* E) override;
  void dropEvent(QDropEvent* E) override;
  void keyPressEvent(QKeyEvent* E) override;

 private:
  friend class TvgListBoxItem;
  void ItemDestroyed(TvgListBoxItem* Item);
  void Detach(TvgListBoxItem* Item);

  QWidget* FContent;
  QVBoxLayout* FLayout;
  QVector<TvgListBoxItem*> FItems;
  int FItemIndex = -1;
};

// File paths of a drag's mime data, local files only, in the drag's order.
QStringList DraggedFileNames(const class QMimeData* Data);
