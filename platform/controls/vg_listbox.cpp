/*
 * A scrolling vertical list of row widgets with one selected index. In the default mode a
 * QVBoxLayout ending in a stretch places the rows. In rows-on-demand mode the list keeps FTops,
 * the top of each row plus one entry past the last, and sizes the content itself. UpdateShownRows
 * then moves only the rows near the view into the content and parks the rest in FStore. Scrolling,
 * viewport resizes and showing call UpdateShownRows. Adding or removing rows recomputes the tops
 * from the changed index on. Each row holds a back pointer to its list, which detaches it when the
 * row is destroyed.
 */
#include "vg_listbox.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// The content's margins and the space between rows, in both ways of placing.
constexpr int KMargin = 2;
constexpr int KSpacing = 4;
}  // namespace

#include "vg_wheelguard.h"

TvgListBoxItem::TvgListBoxItem(QWidget* Parent) : QFrame(Parent) {
  setAttribute(Qt::WA_StyledBackground, true);
}

// Takes the row out of FItems and moves the selection as Detach does. The list's destructor and
// Clear null FListBox first, so this does nothing for them.
TvgListBoxItem::~TvgListBoxItem() {
  if (FListBox) FListBox->ItemDestroyed(this);
}

int TvgListBoxItem::Index() const { return FListBox ? FListBox->IndexOf(this) : -1; }

// Repolishing makes style sheet rules on the "selected" property apply again; without it the row
// keeps its old look.
void TvgListBoxItem::SetSelected(bool V) {
  if (V == FSelected) return;
  FSelected = V;
  style()->unpolish(this);
  style()->polish(this);
  update();
}

void TvgListBoxItem::mousePressEvent(QMouseEvent* E) {
  if (FListBox) FListBox->SetItemIndex(Index());
  QFrame::mousePressEvent(E);
}

TvgListBox::TvgListBox(QWidget* Parent) : QScrollArea(Parent) {
  // The wheel over a row's controls scrolls the list.
  InstallWheelGuard();
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  // The stretch added last packs the rows at the top, and Append inserts each row just before it.
  FContent = new QWidget;
  FContent->setObjectName("listContent");
  FLayout = new QVBoxLayout(FContent);
  FLayout->setContentsMargins(KMargin, KMargin, KMargin, KMargin);
  FLayout->setSpacing(KSpacing);
  FLayout->addStretch(1);
  setWidget(FContent);
  viewport()->setAcceptDrops(true);
  setAcceptDrops(true);
}

// Works only while the list is empty and only on a real change. On demand, the content is sized by
// hand, so widgetResizable is turned off. FTops starts as one entry, the top of a first row.
void TvgListBox::SetRowsOnDemand(bool V) {
  if (V == FOnDemand || !FItems.isEmpty()) return;
  FOnDemand = V;
  if (V) {
    // The list places its rows itself; the content is as high as the rows.
    delete FLayout;
    FLayout = nullptr;
    setWidgetResizable(false);
    if (!FStore) FStore = new QWidget;
    FTops = {KMargin};
    ResizeContent();
  } else {
    setWidgetResizable(true);
    FLayout = new QVBoxLayout(FContent);
    FLayout->setContentsMargins(KMargin, KMargin, KMargin, KMargin);
    FLayout->setSpacing(KSpacing);
    FLayout->addStretch(1);
    FTops.clear();
  }
}

// A row of fixed height uses that height; any other row uses its size hint.
int TvgListBox::RowHeight(const TvgListBoxItem* Item) const {
  return Item->minimumHeight() == Item->maximumHeight() ? Item->minimumHeight() : Item->sizeHint().height();
}

QRect TvgListBox::ItemRect(int I) const {
  if (I < 0 || I >= FItems.size()) return QRect();
  if (!FOnDemand) return FItems[I]->geometry();
  // Each top after the first includes the spacing, so it is taken off the height: tops 2 and 46
  // give a row 40 high.
  return QRect(KMargin, FTops[I], std::max(0, FContent->width() - 2 * KMargin), FTops[I + 1] - FTops[I] - KSpacing);
}

// Tops before First are kept, so appending computes only the new rows. FTops[i + 1] is the top of
// row i plus its height and the spacing.
void TvgListBox::PlaceFrom(int First) {
  FTops.resize(FItems.size() + 1);
  if (First <= 0) FTops[0] = KMargin;
  for (int i = std::max(First, 0); i < FItems.size(); ++i) FTops[i + 1] = FTops[i] + RowHeight(FItems[i]) + KSpacing;
  ResizeContent();
}

void TvgListBox::ResizeContent() {
  // The last top less its trailing spacing is the bottom of the last row; the bottom margin is
  // added. One 40-pixel row: tops {2, 46}, 46 − 4 = 42, plus 2 gives 44. With no rows, tops {2}
  // give 4.
  const int Rows = FTops.isEmpty() ? KMargin : FTops.last() - (FItems.isEmpty() ? 0 : KSpacing);
  FContent->resize(viewport()->width(), Rows + KMargin);
}

void TvgListBox::UpdateShownRows() {
  if (!FOnDemand) return;
  // The view and one view's height above and below it, so that scrolling
  // finds its next rows ready.
  const int ViewTop = -FContent->y();
  const int Height = std::max(viewport()->height(), 1);
  const int Low = ViewTop - Height, High = ViewTop + 2 * Height;
  // The first row whose bottom lies below Low, and the first row that starts at or after High.
  const int First = std::max(0, static_cast<int>(std::upper_bound(FTops.begin() + 1, FTops.end(), Low) - FTops.begin()) - 1);
  const int Last = static_cast<int>(std::lower_bound(FTops.begin(), FTops.end() - 1, High) - FTops.begin());
  QVector<TvgListBoxItem*> Shown;
  Shown.reserve(std::max(0, Last - First));
  for (int i = First; i < Last; ++i) Shown.append(FItems[i]);
  // Rows that leave the range go to FStore and are told after they are hidden.
  for (TvgListBoxItem* Old : std::as_const(FShown))
    if (Old->FListBox == this && !Shown.contains(Old)) {
      Old->setParent(FStore);  // hides it
      Old->RowHidden();
    }
  for (int i = First; i < Last; ++i) {
    TvgListBoxItem* Row = FItems[i];
    const QRect R = ItemRect(i);
    // Geometry is set only when it differs, sparing resize events on every scroll.
    if (Row->geometry() != R) Row->setGeometry(R);
    // Newly shown rows are told before they appear, as the header requires.
    if (!FShown.contains(Row)) {
      if (Row->parentWidget() != FContent) Row->setParent(FContent);
      Row->RowShown();
      Row->show();
    }
  }
  // Shown was built from First to Last, so FShown stays in list order.
  FShown = std::move(Shown);
}

void TvgListBox::scrollContentsBy(int Dx, int Dy) {
  QScrollArea::scrollContentsBy(Dx, Dy);
  UpdateShownRows();
}

bool TvgListBox::viewportEvent(QEvent* E) {
  const bool Result = QScrollArea::viewportEvent(E);
  // A new viewport width changes the content's width, so the rows are sized and placed again.
  if (FOnDemand && E->type() == QEvent::Resize) {
    ResizeContent();
    UpdateShownRows();
  }
  return Result;
}

void TvgListBox::showEvent(QShowEvent* E) {
  QScrollArea::showEvent(E);
  if (FOnDemand) {
    ResizeContent();
    UpdateShownRows();
  }
}

TvgListBox::~TvgListBox() {
  // The rows die with the content widget; they must not call back into a list
  // that is half gone.
  for (TvgListBoxItem* I : FItems) I->FListBox = nullptr;
  FItems.clear();
  // FStore has no parent, so it is freed here.
  delete FStore;
}

TvgListBoxItem* TvgListBox::Item(int I) const {
  return I >= 0 && I < FItems.size() ? FItems[I] : nullptr;
}

void TvgListBox::Append(TvgListBoxItem* Item) {
  // A row that belongs to another list leaves it first.
  if (Item->FListBox) Item->FListBox->RemoveItem(Item);
  Item->FListBox = this;
  FItems.append(Item);
  if (FOnDemand) {
    // Hidden until it comes into view.
    Item->setParent(FStore);
  } else {
    // Before the trailing stretch.
    FLayout->insertWidget(FLayout->count() - 1, Item);
    Item->show();
  }
}

void TvgListBox::AddItem(TvgListBoxItem* Item) {
  // Adding a row twice does nothing.
  if (Item->FListBox == this) return;
  Append(Item);
  if (FOnDemand) {
    PlaceFrom(Count() - 1);
    UpdateShownRows();
  }
}

void TvgListBox::AddItems(const QVector<TvgListBoxItem*>& Items) {
  const int First = Count();
  for (TvgListBoxItem* Item : Items)
    if (Item->FListBox != this) Append(Item);
  if (FOnDemand && Count() > First) {
    PlaceFrom(First);
    UpdateShownRows();
  }
}

void TvgListBox::Detach(TvgListBoxItem* Item) {
  const int I = FItems.indexOf(Item);
  // A row that is not in the list is ignored.
  if (I < 0) return;
  FItems.remove(I);
  Item->FListBox = nullptr;
  Item->SetSelected(false);
  if (FOnDemand) {
    FShown.removeOne(Item);
    // Tops are recomputed from the removed index on.
    PlaceFrom(I);
    UpdateShownRows();
  } else {
    FLayout->removeWidget(Item);
  }
  // The index stays where it was, so the next row becomes selected without a
  // change; only an index that fell off the end moves back and reports.
  if (FItemIndex >= FItems.size()) {
    // Example: three rows with index 2, the last one removed, gives index 1 and a Change; removing
    // the only row gives −1.
    FItemIndex = static_cast<int>(FItems.size()) - 1;
    if (TvgListBoxItem* S = Selected()) S->SetSelected(true);
    emit Change();
  } else if (TvgListBoxItem* S = Selected()) {
    S->SetSelected(true);
  }
}

void TvgListBox::RemoveItem(TvgListBoxItem* Item) {
  Detach(Item);
  // With no parent the row is no longer freed with the list; whoever called keeps it.
  Item->setParent(nullptr);
}

void TvgListBox::ItemDestroyed(TvgListBoxItem* Item) { Detach(Item); }

void TvgListBox::Clear() {
  // Clearing the selection first reports Change while the rows still exist. The rows are then
  // removed from FItems and have FListBox nulled, so their destructors do not call back.
  SetItemIndex(-1);
  const QVector<TvgListBoxItem*> Items = FItems;
  FItems.clear();
  FShown.clear();
  if (FOnDemand) PlaceFrom(0);
  // From the last row on: each one leaves its parent's child list at its end.
  for (auto It = Items.rbegin(); It != Items.rend(); ++It) {
    TvgListBoxItem* I = *It;
    I->FListBox = nullptr;
    if (FLayout) FLayout->removeWidget(I);
    delete I;
  }
}

void TvgListBox::SetItemIndex(int I) {
  // Any index out of range becomes −1: SetItemIndex(10) with three rows clears the selection.
  if (I < -1 || I >= FItems.size()) I = -1;
  if (I == FItemIndex) return;
  if (TvgListBoxItem* Old = Selected()) Old->SetSelected(false);
  FItemIndex = I;
  if (TvgListBoxItem* New = Selected()) {
    New->SetSelected(true);
    // Scrolled into view vertically only: a selection never moves the list sideways.
    const QRect G = ItemRect(I);
    QScrollBar* V = verticalScrollBar();
    // The scroll bar's value is the content's offset, so the row's content rectangle compares
    // directly with it.
    if (G.top() < V->value()) V->setValue(G.top());
    else if (G.bottom() >= V->value() + viewport()->height()) V->setValue(G.bottom() - viewport()->height() + 1);
  }
  emit Change();
}

void TvgListBox::keyPressEvent(QKeyEvent* E) {
  // Up and Down stop at the ends; other keys go to the scroll area.
  if (E->key() == Qt::Key_Down && FItemIndex + 1 < FItems.size()) SetItemIndex(FItemIndex + 1);
  else if (E->key() == Qt::Key_Up && FItemIndex > 0) SetItemIndex(FItemIndex - 1);
  else QScrollArea::keyPressEvent(E);
}

QStringList DraggedFileNames(const QMimeData* Data) {
  QStringList Names;
  if (!Data || !Data->hasUrls()) return Names;
  for (const QUrl& U : Data->urls())
    if (U.isLocalFile()) Names << U.toLocalFile();
  return Names;
}

void TvgListBox::dragEnterEvent(QDragEnterEvent* E) {
  // The handler decides, from the local file paths, whether the drag is taken.
  if (OnDragOver && OnDragOver(DraggedFileNames(E->mimeData()))) E->acceptProposedAction();
  else E->ignore();
}

void TvgListBox::dragMoveEvent(QDragMoveEvent* E) {
  if (OnDragOver && OnDragOver(DraggedFileNames(E->mimeData()))) E->acceptProposedAction();
  else E->ignore();
}

void TvgListBox::dropEvent(QDropEvent* E) {
  // Without OnDragOver no drop is taken; OnDragDrop is optional.
  if (!OnDragOver) return E->ignore();
  E->acceptProposedAction();
  if (OnDragDrop) OnDragDrop(DraggedFileNames(E->mimeData()));
}
