// The main window: photo list, live preview, style and watermark lists, the
// render thread that draws the selected photo, and the toolbar and menus.
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <memory>

#include "filedialogs.h"
#include "vg_bitmap.h"
#include "vg_geometry.h"

namespace Ui {
class TfrmWatermark;
}
class QTimer;
class TActionThread;
class TvgActionItem;
class TvgListBox;
class TvgWatermarkItem;
struct TRenderJob;

class TfrmWatermark : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmWatermark(QWidget* Parent = nullptr);
  ~TfrmWatermark() override;

  Ui::TfrmWatermark* UI() const { return ui.get(); }
  void SetFileDialogs(std::unique_ptr<TFileDialogs> Dialogs) { FDialogs = std::move(Dialogs); }
  TFileDialogs& FileDialogs() { return *FDialogs; }

  // Render state.
  TActionThread* ActionThread() const { return FActionThread; }
  // True while a render thread exists that has not finished.
  bool Rendering() const;
  const TvgBitmap& ResultBitmap() const { return *FResultBitmap; }
  const TvgBitmap& SourceBitmap() const { return *FSourceBitmap; }
  bool NewImage() const { return FNewImage; }
  // The last render of a newly selected photo could not read its file.
  bool SourceUnreadable() const { return FSourceUnreadable; }
  // The text the preview shows in place of a picture; empty while it shows one.
  QString PreviewMessage() const;
  void SetNewImage(bool V) { FNewImage = V; }

  // Preview state.
  float Scale() const { return FScale; }
  void SetScale(float V) { FScale = V; }
  TvgPoint Offset() const { return FOffset; }
  bool HighQuality() const { return FHighQuality; }
  QTimer* HighPreviewTimer() const { return FHighPreviewTimer; }

  // The selected photo, or nullptr.
  TvgWatermarkItem* SelectedPhoto() const;

  // Styles and watermarks.
  void CreateStyleItems();
  void AddStyleItem(TvgActionItem* Item);
  // Appends a watermark that was created elsewhere (the add buttons, a style file).
  void AddWatermarkItem(TvgActionItem* Item);

  // Render thread and pipeline.
  void StopRender();
  void UpdatePreview();
  void ActionChange(TvgActionItem* Sender);
  // The settings of every active item and of the photo, taken for one render.
  TRenderJob TakeRenderJob(TvgWatermarkItem* Item);

  // Live preview.
  void LayoutPreview();
  void imagePreviewPaint(QPainter& Canvas);
  void imagePreviewMouseDown(Qt::MouseButton Button, bool Double, float X, float Y);
  void imagePreviewMouseMove(Qt::MouseButtons Buttons, float X, float Y);
  void imagePreviewMouseUp();
  void imageLayerMouseWheel(int WheelDelta);
  void HighPreviewTimerTimer();

  // Photo list.
  TvgWatermarkItem* AddPhoto(const QString& FileName);
  void AfterAdding();
  bool dragTargetDragOver(const QStringList& Files);
  void dragTargetDragDrop(const QStringList& Files);
  bool thumbListDragOver(const QStringList& Files) { return dragTargetDragOver(Files); }
  void thumbListDragDrop(const QStringList& Files);
  void thumbListChange();

 public slots:
  void FormCreate();
  void btnAddFolderClick();
  void btnAddFileClick();
  void btnRemoveClick();
  void btnClearClick();
  void btnRotateLeftClick();
  void btnRotateRightClick();
  void btnAddTextClick();
  void btnAddImageClick();
  void btnClearStyleClick();
  void btnAboutClick();
  void btnOkAboutClick();
  void btnHelpClick();
  void HowtoUseHelp1Click();
  void btnFitClick();
  void btnOriginClick();
  void btnCenterClick();
  // The preview's "Crop" button: shows or hides the crop window.
  void SpeedButton1Click();
  void Exit1Click();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  friend class TActionThread;
  friend class TBatchGenerator;
  void RotateSelected(int Degrees);
  void SetPhotosPresent(bool Present, bool LoadSave);
  // Lets go of the last photo's source and result pictures.
  void DropPictures();
  void AddWatermarkOfClass(const char* ClassName);
  void PlaceOverlays();
  void PlacePreviewButtons();
  void CropHandBack(const QPointer<TvgWatermarkItem>& Item, int Rotation, const TvgRect& R);
  // Makes a spare picture of the result's size in the background, so that the
  // next render finds its memory ready.
  void PrepareSpareBitmap();
  void ShowPhotoInfo(TvgWatermarkItem* Item);

  std::unique_ptr<Ui::TfrmWatermark> ui;
  std::unique_ptr<TFileDialogs> FDialogs;
  QTimer* FHighPreviewTimer = nullptr;

  TvgPoint FDownPos;
  bool FMouseDown = false;
  TvgPoint FOffset;
  float FScale = 1.0f;
  bool FNewImage = false;
  bool FSourceUnreadable = false;
  std::shared_ptr<TvgBitmap> FSourceBitmap;
  std::unique_ptr<TvgBitmap> FResultBitmap;
  TActionThread* FActionThread = nullptr;
  bool FHighQuality = false;

  // A finished render's previous result, reused as the next working picture.
  std::unique_ptr<TvgBitmap> FSpareBitmap;
  // The smooth preview of a shrunk picture, kept while the picture and the
  // shown size stay the same.
  QImage FSmoothCache;
  quint64 FResultGeneration = 0;
  quint64 FSmoothCacheOf = 0;
  QSize FSmoothCacheSize;
};

// The main form of the program.
extern TfrmWatermark* frmWatermark;

// Registers, once at program start, every class that streams and style files
// find by name: the style and watermark items, the effects and the photo item.
void InitializeModules();
