// The main window's photo list: adding photos (folder, files, drops),
// selecting, turning, removing and clearing them.
#include <QDirIterator>
#include <QFileInfo>

#include "appfuncs.h"
#include "mainfrm.h"
#include "ui_mainfrm.h"
#include "wactions.h"

// ---------------------------------------------------------------------------
// Photo list

TvgWatermarkItem* TfrmWatermark::AddPhoto(const QString& FileName) {
  // Each new item reports its info request back through ShowPhotoInfo, which does nothing while no
  // viewer is set.
  TvgWatermarkItem* Item = TvgWatermarkItem::CreateFile(FileName);
  Item->OnInfo = [this](TvgWatermarkItem* I) { ShowPhotoInfo(I); };
  ui->thumbList->AddItem(Item);
  return Item;
}

// Non-images are dropped before counting, so 50 files with 20 images still count as a small batch.
// A small batch is added right away only while the adder is idle. A larger one, or any batch while
// the adder is busy, goes to the adder, and FAddSelectsFirst keeps SelectFirst for when it is
// done.
void TfrmWatermark::AddPhotos(const QStringList& Files, bool SelectFirst) {
  // Up to this many are read at once; more would hold up the window.
  constexpr int KAddAtOnce = 32;
  QStringList Images;
  for (const QString& F : Files)
    if (IsImageFile(F)) Images << F;
  if (Images.size() <= KAddAtOnce && !FPhotoAdder->Busy()) {
    for (const QString& F : Images) AddPhoto(F);
    if (SelectFirst) AfterAdding();
  } else {
    FAddSelectsFirst = SelectFirst;
    FPhotoAdder->Add(Images);
  }
}

bool TfrmWatermark::AddingPhotos() const { return FPhotoAdder->Busy(); }

void TfrmWatermark::ShowPhotoInfo(TvgWatermarkItem* Item) {
  if (FPhotoInfoViewer) FPhotoInfoViewer(Item);
}

// LoadSave false leaves Load and Save as they are; the drop target shows only while the list is
// empty.
void TfrmWatermark::SetPhotosPresent(bool Present, bool LoadSave) {
  ui->layerThumb->setEnabled(Present);
  if (LoadSave) {
    ui->btnLoad->setEnabled(Present);
    ui->btnSave->setEnabled(Present);
  }
  ui->btnGenerate->setEnabled(Present);
  ui->btnRemove->setEnabled(Present);
  ui->btnClear->setEnabled(Present);
  ui->dragTarget->setVisible(!Present);
}

// Selects the first photo only when nothing is selected yet. The controls are enabled only if
// something was actually added.
void TfrmWatermark::AfterAdding() {
  TvgListBox* List = ui->thumbList;
  if (List->ItemIndex() < 0 && List->Count() > 0) List->SetItemIndex(0);
  if (List->Count() > 0) SetPhotosPresent(true, true);
}

void TfrmWatermark::btnAddFolderClick() {
  QString Folder = FDialogs->ChooseFolder(this);
  if (Folder.isEmpty()) return;
  // The file names are joined to the folder by plain concatenation, so the folder needs its
  // trailing slash.
  if (!Folder.endsWith('/')) Folder += '/';
  // Without a subdirectory flag only the folder's own files are listed, hidden and system ones
  // included; AddPhotos then drops the non-images.
  QDirIterator It(Folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  QStringList Files;
  while (It.hasNext()) {
    It.next();
    Files << Folder + It.fileName();
  }
  AddPhotos(Files);
}

void TfrmWatermark::btnAddFileClick() {
  const QStringList Files = FDialogs->ChooseFiles(this, "All Images|" + ImageFileTypes());
  if (Files.isEmpty()) return;
  AddPhotos(Files);
}

bool TfrmWatermark::dragTargetDragOver(const QStringList& Files) {
  if (Files.isEmpty()) return false;
  const QFileInfo First(Files.first());
  // Whether a drag is accepted is judged by its first file alone.
  return First.exists() && !First.isDir() && IsImageFile(Files.first());
}

void TfrmWatermark::dragTargetDragDrop(const QStringList& Files) { AddPhotos(Files); }

void TfrmWatermark::thumbListDragDrop(const QStringList& Files) { AddPhotos(Files, false); }

// Resets the pan and marks the preview's source stale, so the next render loads the photo's file
// and LayoutPreview fits it anew.
void TfrmWatermark::thumbListChange() {
  if (!SelectedPhoto()) return;
  FOffset = MakePoint(0, 0);
  FPreview->SetNewImage(true);
  UpdatePreview();
}

void TfrmWatermark::RotateSelected(int Degrees) {
  TvgWatermarkItem* Item = SelectedPhoto();
  if (!Item) return;
  // A zero crop rectangle lets ApplyWholeCrop store the whole-picture crop that a render finds for
  // the new rotation. Rotation is not wrapped, so three right turns give 270.
  Item->CropRect = MakeRect(0, 0, 0, 0);
  Item->Rotation += Degrees;
  Item->RotationChanged();
  thumbListChange();
}

void TfrmWatermark::btnRotateLeftClick() { RotateSelected(-90); }
void TfrmWatermark::btnRotateRightClick() { RotateSelected(90); }

void TfrmWatermark::btnRemoveClick() {
  // A QPointer, because StopRender may let other code delete the item.
  const QPointer<TvgWatermarkItem> Item = SelectedPhoto();
  if (!Item) return;
  StopRender();
  if (!Item) return;  // removed by something that ran while we waited
  delete Item.data();
  if (ui->thumbList->Count() > 0) {
    FPreview->SetNewImage(true);
    UpdatePreview();
  } else {
    SetPhotosPresent(false, true);
    DropPictures();
  }
}

void TfrmWatermark::btnClearClick() {
  // Clear only acts while a photo is selected. It cancels the adder so that no photos queued
  // before the clear arrive after it.
  if (!SelectedPhoto()) return;
  StopRender();
  FPhotoAdder->Cancel();
  ui->thumbList->SetItemIndex(-1);
  ui->thumbList->Clear();
  if (ui->thumbList->Count() == 0) {
    SetPhotosPresent(false, false);
    DropPictures();
  }
}

void TfrmWatermark::DropPictures() {
  // Nothing left to show: no picture of a photo that has gone stays behind,
  // and the idle picture memory goes back.
  FPreview->DropPictures(true);
}

QString TfrmWatermark::PreviewMessage() const {
  // Nothing is said while a render runs. A render failure takes precedence over an unreadable
  // source, and an empty reason gives the message without a colon.
  if (!SelectedPhoto() || FPreview->Rendering()) return QString();
  if (!FPreview->RenderFailure().isEmpty()) return FPreview->RenderFailure();
  if (!FPreview->SourceUnreadable()) return QString();
  const QString& Why = FPreview->SourceFailure();
  return Why.isEmpty() ? QString("This photo could not be read.") : "This photo could not be read: " + Why + ".";
}
