// The crop window: a small floating window that shows the selected photo's
// thumbnail with a selection frame over it. Moving or resizing the frame
// stores a new crop rectangle in the photo and asks for a new render; every
// finished preview render lays the window out for its photo. It is given the
// preview when it is made (TPreviewLink).
#pragma once

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <memory>

#include "previewrenderer.h"
#include "vg_geometry.h"

namespace Ui {
class TfrmCrop;
}
class THudWindow;
class TvgImage;
class TvgSelection;
class TvgWatermarkItem;

class TfrmCrop : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmCrop(const TPreviewLink& Link, QWidget* Parent = nullptr);
  ~TfrmCrop() override;

  THudWindow* cropWindow() const;
  TvgImage* imageOriginal() const;
  TvgSelection* cropRect() const;

  // The layout after a finished preview render of Photo: picture control
  // fitted to the rendered picture, the frame at the photo's crop rectangle
  // (or over the whole picture when it is not cropped), the thumbnail loaded
  // turned as the render turns the photo, so the frame shows what is kept.
  void LayoutAfterRender(TvgWatermarkItem* Photo);
  // Places picture and frame again for the shown photo; loads nothing.
  void LayoutCrop();
  // The frame was moved or resized by the user.
  void cropRectChange();
  void FormResize() { LayoutCrop(); }

  // Picture pixels per unit of the picture control, from the last placing.
  float Ratio() const { return FRatio; }
  TvgWatermarkItem* ShownPhoto() const { return FPhoto; }
  // How many thumbnails were loaded (or started loading) so far.
  int PictureLoads() const { return FPictureLoads; }
  // True while a thumbnail loads in the background.
  bool PictureLoading() const { return FLoading; }

  // Files with more pixels than this load their thumbnail in the background.
  static constexpr double KBackgroundLoadPixels = 2.0e6;

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override;
  void showEvent(QShowEvent* E) override;

 private:
  void Place(const TvgRect& Frame);
  // The whole picture of the shown photo, as the preview loaded it.
  TvgRect WholePicture() const;
  void LoadPicture();
  void PictureLoaded(quint64 Serial, const QImage& Picture);

  std::unique_ptr<Ui::TfrmCrop> ui;
  TPreviewLink FLink;
  QPointer<TvgWatermarkItem> FPhoto;
  float FRatio = 1;
  bool FCentred = false;
  // The picture shown or being loaded, and for which file, size and turn.
  QString FPictureFile;
  QSize FPictureSize;
  int FPictureRotation = 0;
  bool FPictureMirror = false;
  quint64 FLoadSerial = 0;
  bool FLoading = false;
  bool FPicturePending = false;
  int FPictureLoads = 0;
};
