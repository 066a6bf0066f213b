/*
 * Sets up a one-row, single-selection icon strip that scrolls sideways and re-emits every
 * current-row change as Change.
 */
#include "vg_horzlistbox.h"

#include <QWheelEvent>

TvgHorzListBox::TvgHorzListBox(QWidget* Parent) : QListWidget(Parent) {
  setViewMode(QListView::IconMode);
  setFlow(QListView::LeftToRight);
  setWrapping(false);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  SetItemSize(QSize(40, 40));
  connect(this, &QListWidget::currentRowChanged, this, [this](int) { emit Change(); });
}

void TvgHorzListBox::SetItemIndex(int I) {
  // Any index out of range clears the selection, the same as -1.
  if (I < -1 || I >= count()) I = -1;
  if (I == currentRow()) return;
  setCurrentRow(I);
}

void TvgHorzListBox::AddPicture(const QPixmap& Picture, const QString& Hint) {
  // The chosen entry keeps its own colours; the strip marks it around it.
  QIcon Icon(Picture);
  Icon.addPixmap(Picture, QIcon::Selected);
  auto* Item = new QListWidgetItem(Icon, QString(), this);
  Item->setToolTip(Hint);
  Item->setSizeHint(gridSize());
}

void TvgHorzListBox::SetItemSize(QSize S) {
  setIconSize(S);
  // The grid is 6 px larger than the icon, so the selection marking has room around each picture.
  setGridSize(S + QSize(6, 6));
}

// An ignored wheel event passes on to the parent, so the wheel scrolls the surrounding view
// instead of the strip.
void TvgHorzListBox::wheelEvent(QWheelEvent* E) { E->ignore(); }
