// The image watermark: a picture the user chooses and crops in the bitmap
// editor, scaled and drawn with an opacity onto every photo, at an anchor
// (optionally turned), as a grid of tiles or fitted into the middle.
//
// The picture is never changed in place: choosing or loading one makes a new
// picture, and a render holds on to the one it started with.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "wactions.h"

class QLabel;
class TvgBitmap;
class TvgPlacementControls;
class TvgTrackBar;

// The picture box of the panel: shows a small copy of the picture, fitted,
// and reports the mouse-up.
class TvgImageBox : public QWidget {
  Q_OBJECT
 public:
  explicit TvgImageBox(QWidget* Parent = nullptr);
  void SetPicture(const TvgBitmap& B);
  const QImage& Shown() const { return FShown; }

 signals:
  void MouseUp();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QImage FShown;
};

class TvgImageWatermark : public TvgActionItem {
  Q_OBJECT
 public:
  explicit TvgImageWatermark(QWidget* Parent = nullptr);
  ~TvgImageWatermark() override;
  std::string ClassName() const override { return "TvgImageWatermark"; }

  std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const override;
  void SaveToWriter(TWriter& Writer) override;
  void LoadFromReader(TReader& Reader) override;

  // The watermark picture: 1 x 1 and transparent until one is chosen.
  const TvgBitmap& Picture() const { return *FPicture; }
  float scaleValue() const;
  void SetscaleValue(float V);
  float opacValue() const;
  void SetopacValue(float V);

  // The mouse-up of the picture box: the bitmap editor opens on the picture;
  // on OK its result becomes the picture. Either way the photo is rendered
  // again.
  void ImageMouseUp();

  TvgImageBox* Image = nullptr;
  QLabel* SelectLabel = nullptr;
  TvgPlacementControls* Placement = nullptr;
  TvgTrackBar* ScaleTrack = nullptr;
  TvgTrackBar* OpacTrack = nullptr;

 private:
  // Makes Picture the watermark picture and reports the change; a running
  // render is stopped first.
  void ReplacePicture(std::shared_ptr<const TvgBitmap> Picture);

  std::shared_ptr<const TvgBitmap> FPicture;
};

// Whether tiles that start alike within a pixel are drawn once and copied
// (the default), or each drawn where it goes; drawing each serves
// comparisons.
void SetImageTileCopies(bool On);

// Enters the image watermark into the class registry (item category).
void RegisterImageWatermark();
