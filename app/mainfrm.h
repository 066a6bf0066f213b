// The main window: photo list, live preview, style and watermark lists, and
// the toolbar and menus. The preview's pictures and renders belong to its
// TPreviewRenderer; the batch and the style file are installed beside it.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

#include "filedialogs.h"
#include "previewrenderer.h"
#include "stylefile.h"
#include "vg_bitmap.h"
#include "vg_geometry.h"

namespace Ui {
class TfrmWatermark;
}
class QTimer;
class TvgActionItem;
class TvgListBox;
class TvgWatermarkItem;

class TfrmWatermark : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmWatermark(QWidget* Parent = nullptr);
  ~TfrmWatermark() override;

  Ui::TfrmWatermark* UI() const { return ui.get(); }
  void SetFileDialogs(std::unique_ptr<TFileDialogs> Dialogs) { FDialogs = std::move(Dialogs); }
  TFileDialogs& FileDialogs() { return *FDialogs; }

  // The preview's pictures and render thread.
  TPreviewRenderer& Preview() const { return *FPreview; }
  // What the crop and information windows are given of the preview.
  TPreviewLink PreviewLink();
  // The crop window that the preview's "Crop" button shows and hides.
  void SetCropWindow(QWidget* Window) { FCropWindow = Window; }
  // Shows a photo's information (a photo row's "Info" button).
  void SetPhotoInfoViewer(std::function<void(TvgWatermarkItem*)> Viewer) { FPhotoInfoViewer = std::move(Viewer); }
  // The lists that the style file reads and writes.
  TStyleLists StyleLists();
  // The text the preview shows in place of a picture; empty while it shows one.
  QString PreviewMessage() const;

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

  // Renders.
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
  // Adds the image files among Files, in their order: a few at once, many
  // in the background (their rows come in batches). With SelectFirst, the
  // first photo is selected when none is (AfterAdding).
  void AddPhotos(const QStringList& Files, bool SelectFirst = true);
  // True while photos are still being read for the list.
  bool AddingPhotos() const;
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
  // While a batch runs, closing asks first whether to stop it.
  void closeEvent(QCloseEvent* Event) override;

 private:
  // While a batch runs: asks whether to stop it ("Stop" / "Continue") and
  // returns true; "Stop" stops the batch and then runs Then. Returns false
  // when no batch runs.
  bool AskToStopBatch(std::function<void()> Then);
  void RotateSelected(int Degrees);
  void SetPhotosPresent(bool Present, bool LoadSave);
  // Lets go of the last photo's source and result pictures.
  void DropPictures();
  void AddWatermarkOfClass(const char* ClassName);
  void PlaceOverlays();
  void PlacePreviewButtons();
  // A finished render: the busy indicator goes and the picture is placed.
  void PreviewRendered();
  void ShowPhotoInfo(TvgWatermarkItem* Item);
  // Opens a web page; when no browser can be started, a message says so and
  // gives the address.
  void OpenWebPage(const QString& Address);

  std::unique_ptr<Ui::TfrmWatermark> ui;
  class TvgPhotoAdder* FPhotoAdder = nullptr;
  bool FAddSelectsFirst = true;
  std::unique_ptr<TFileDialogs> FDialogs;
  QTimer* FHighPreviewTimer = nullptr;

  TvgPoint FDownPos;
  bool FMouseDown = false;
  TvgPoint FOffset;
  float FScale = 1.0f;
  bool FHighQuality = false;
  TPreviewRenderer* FPreview = nullptr;
  QPointer<QWidget> FCropWindow;
  std::function<void(TvgWatermarkItem*)> FPhotoInfoViewer;
  class TBatchGenerator* FBatch = nullptr;
  QPointer<class QMessageBox> FStopQuestion;
};

// The window's style file: its styles and watermarks saved to, or loaded
// from, FileName (see the functions of the same names on TStyleLists).
void SaveStyleFile(TfrmWatermark& Window, const QString& FileName);
void LoadStyleFile(TfrmWatermark& Window, const QString& FileName);

// Registers, once at program start, every class that streams and style files
// find by name: the style and watermark items, the effects and the photo item.
void InitializeModules();
