#include "vg_listbox.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "vg_wheelguard.h"

TvgListBoxItem::TvgListBoxItem(QWidget* Parent) : QFrame(Parent) {
  setAttribute(Qt::WA_StyledBackground, true);
}

TvgListBoxItem::~TvgListBoxItem() {
  if (FListBox) FListBox->ItemDestroyed(this);
}

int TvgListBoxItem::Index() const { return FListBox ? FListBox->IndexOf(this) : -1; }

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
  FContent = new QWidget;
  FContent->setObjectName("listContent");
  FLayout = new QVBoxLayout(FContent);
  FLayout->setContentsMargins(2, 2, 2, 2);
  FLayout->setSpacing(4);
  FLayout->addStretch(1);
  setWidget(FContent);
  viewport()->setAcceptDrops(true);
  setAcceptDrops(true);
}

TvgListBox::~TvgListBox() {
  // The rows die with the content widget; they must not call back into a list
  // that is half gone.
  for (TvgListBoxItem* I : FItems) I->FListBox = nullptr;
  FItems.clear();
}

TvgListBoxItem* TvgListBox::Item(int I) const {
  return I >= 0 && I < FItems.size() ? FItems[I] : nullptr;
}

void TvgListBox::AddItem(TvgListBoxItem* Item) {
  if (Item->FListBox == this) return;
  if (Item->FListBox) Item->FListBox->RemoveItem(Item);
  Item->FListBox = this;
  FItems.append(Item);
  FLayout->insertWidget(FLayout->count() - 1, Item);
  Item->show();
}

void TvgListBox::Detach(TvgListBoxItem* Item) {
  const int I = FItems.indexOf(Item);
  if (I < 0) return;
  FItems.remove(I);
  Item->FListBox = nullptr;
  Item->SetSelected(false);
  FLayout->removeWidget(Item);
  // The index stays where it was, so the next row becomes selected without a
  // change; only an index that fell off the end moves back and reports.
  if (FItemIndex >= FItems.size()) {
    FItemIndex = static_cast<int>(FItems.size()) - 1;
    if (TvgListBoxItem* S = Selected()) S->SetSelected(true);
    emit Change();
  } else if (TvgListBoxItem* S = Selected()) {
    S->SetSelected(true);
  }
}

void TvgListBox::RemoveItem(TvgListBoxItem* Item) {
  Detach(Item);
  Item->setParent(nullptr);
}

void TvgListBox::ItemDestroyed(TvgListBoxItem* Item) { Detach(Item); }

void TvgListBox::Clear() {
  SetItemIndex(-1);
  const QVector<TvgListBoxItem*> Items = FItems;
  FItems.clear();
  for (TvgListBoxItem* I : Items) {
    I->FListBox = nullptr;
    FLayout->removeWidget(I);
    delete I;
  }
}

void TvgListBox::SetItemIndex(int I) {
  if (I < -1 || I >= FItems.size()) I = -1;
  if (I == FItemIndex) return;
  if (TvgListBoxItem* Old = Selected()) Old->SetSelected(false);
  FItemIndex = I;
  if (TvgListBoxItem* New = Selected()) {
    New->SetSelected(true);
    // Scrolled into view vertically only: a selection never moves the list sideways.
    const QRect G = New->geometry();
    QScrollBar* V = verticalScrollBar();
    if (G.top() < V->value()) V->setValue(G.top());
    else if (G.bottom() >= V->value() + viewport()->height()) V->setValue(G.bottom() - viewport()->height() + 1);
  }
  emit Change();
}

void TvgListBox::keyPressEvent(QKeyEvent* E) {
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
  if (OnDragOver && OnDragOver(DraggedFileNames(E->mimeData()))) E->acceptProposedAction();
  else E->ignore();
}

void TvgListBox::dragMoveEvent(QDragMoveEvent* E) {
  if (OnDragOver && OnDragOver(DraggedFileNames(E->mimeData()))) E->acceptProposedAction();
  else E->ignore();
}

void TvgListBox::dropEvent(QDropEvent* E) {
  if (!OnDragOver) return E->ignore();
  E->acceptProposedAction();
  if (OnDragDrop) OnDragDrop(DraggedFileNames(E->mimeData()));
}
