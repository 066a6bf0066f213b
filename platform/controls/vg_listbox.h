// A vertical list of panel rows (photos, styles, watermarks) with one selected
// row. Rows are widgets of their own: the list is their parent, and freeing a
// row takes it out of the list. Removing a row keeps the selection index where
// it was (the next row becomes selected silently); only when the index falls
// off the end does it move back and report a change.
//
// A list of many rows of fixed heights shows its rows on demand: only the
// rows in or near the view are shown and placed; the others stay hidden, and
// a row learns through RowShown and RowHidden when it comes and goes, so that
// it can build its controls only while it is shown. Adding rows costs the
// same for the ten-thousandth row as for the first.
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
  // A list that shows its rows on demand calls RowShown before the row is
  // shown and RowHidden after it has been hidden.
  virtual void RowShown() {}
  virtual void RowHidden() {}

 private:
  friend class TvgListBox;
  void SetSelected(bool V);
  TvgListBox* FListBox = nullptr;
  bool FSelected = false;
};

class TvgListBox : public QScrollArea {
  Q_OBJECT
  Q_PROPERTY(bool rowsOnDemand READ RowsOnDemand WRITE SetRowsOnDemand)
 public:
  explicit TvgListBox(QWidget* Parent = nullptr);
  ~TvgListBox() override;

  int Count() const { return static_cast<int>(FItems.size()); }
  TvgListBoxItem* Item(int I) const;
  int IndexOf(const TvgListBoxItem* Item) const { return FItems.indexOf(const_cast<TvgListBoxItem*>(Item)); }
  // Appends the row; the list becomes its parent.
  void AddItem(TvgListBoxItem* Item);
  // Appends the rows in their order, placing them once.
  void AddItems(const QVector<TvgListBoxItem*>& Items);
  // Takes the row out of the list without freeing it.
  void RemoveItem(TvgListBoxItem* Item);
  // Frees every row.
  void Clear();

  int ItemIndex() const { return FItemIndex; }
  // Reports Change when the index differs.
  void SetItemIndex(int I);
  TvgListBoxItem* Selected() const { return Item(FItemIndex); }

  // Shows only the rows in or near the view (set while the list is empty).
  bool RowsOnDemand() const { return FOnDemand; }
  void SetRowsOnDemand(bool V);
  // The rows' place in the list's content, shown or not.
  QRect ItemRect(int I) const;
  // The rows shown at the moment, in list order.
  const QVector<TvgListBoxItem*>& ShownItems() const { return FShown; }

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
  void scrollContentsBy(int Dx, int Dy) override;
  bool viewportEvent(QEvent* E) override;
  void showEvent(QShowEvent* E) override;

 private:
  friend class TvgListBoxItem;
  void ItemDestroyed(TvgListBoxItem* Item);
  void Detach(TvgListBoxItem* Item);
  void Append(TvgListBoxItem* Item);
  int RowHeight(const TvgListBoxItem* Item) const;
  // Places the rows from First on and sizes the content.
  void PlaceFrom(int First);
  void ResizeContent();
  // Shows the rows in or near the view and hides the others.
  void UpdateShownRows();

  QWidget* FContent;
  QVBoxLayout* FLayout;
  QVector<TvgListBoxItem*> FItems;
  int FItemIndex = -1;
  bool FOnDemand = false;
  // Rows on demand: the top of every row in the content, and the rows shown.
  QVector<int> FTops;
  QVector<TvgListBoxItem*> FShown;
  // The parent of the rows out of view: a widget of its own, never shown and
  // outside the window, so that a row costs no style sheet work and memory
  // until it comes into view.
  QWidget* FStore = nullptr;
};

// File paths of a drag's mime data, local files only, in the drag's order.
QStringList DraggedFileNames(const class QMimeData* Data);
