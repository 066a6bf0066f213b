// The main window's live preview: the result placed, painted, dragged and
// zoomed; the pictures themselves belong to the preview renderer.
#include <QPainter>
#include <QTimer>
#include <cmath>
#include <new>

#include "mainfrm.h"
#include "ui_mainfrm.h"
#include "vg_bitmap_image.h"
#include "vg_threadstart.h"
#include "wactions.h"

namespace {

// The backdrop behind the picture: a small tiled checkerboard (a picture,
// not a pixmap: it is drawn off the window's thread).
QBrush BackdropBrush() {
  static const QImage Tile = [] {
    QImage P(16, 16, QImage::Format_RGB32);
    P.fill(QColor(0xFC, 0xFC, 0xFC));
    QPainter G(&P);
    G.fillRect(0, 0, 8, 8, QColor(0xE2, 0xE2, 0xE2));
    G.fillRect(8, 8, 8, 8, QColor(0xE2, 0xE2, 0xE2));
    return P;
  }();
  return QBrush(Tile);
}

}  // namespace

// ---------------------------------------------------------------------------
// Live preview

void TfrmWatermark::LayoutPreview() {
  const TvgBitmap& B = FPreview->ResultBitmap();
  const float W = static_cast<float>(B.Width()), H = static_cast<float>(B.Height());
  const TvgRect Bounds =
      MakeRect(0, 0, static_cast<float>(ui->imageLayer->width()), static_cast<float>(ui->imageLayer->height()));
  if (FPreview->NewImage()) {
    TvgRect R = MakeRect(0, 0, W, H);
    const float Ratio = FitRect(R, Bounds);
    if (Ratio > 1) FScale = static_cast<float>(1.0L / Ratio);
    FPreview->SetNewImage(false);
  }
  const float SW = W * FScale, SH = H * FScale;
  TvgRect R = MakeRect(0, 0, SW, SH);
  CenterRect(R, Bounds);
  OffsetRect(R, FOffset.X, FOffset.Y);
  // A photo that could not be read, or rendered, shows an empty view with a
  // message.
  ui->imagePreview->setVisible(!FPreview->SourceUnreadable() && FPreview->RenderFailure().isEmpty());
  ui->imageLayer->update();
  ui->imagePreview->update();
  ui->imagePreview->setGeometry(static_cast<int>(std::lround(R.Left)), static_cast<int>(std::lround(R.Top)),
                                static_cast<int>(std::lround(SW)), static_cast<int>(std::lround(SH)));
  ui->imagePreview->update();
  ui->btnScale->setText(QString::number(static_cast<long long>(std::nearbyint(100.0L * FScale))) + "%");
}

void TfrmWatermark::imagePreviewPaint(QPainter& Canvas) {
  if (!SelectedPhoto()) return;
  const QRect R = ui->imagePreview->rect().adjusted(5, 5, -5, -5);
  if (R.isEmpty()) return;
  const bool Rendering = FPreview->Rendering();
  if (!Rendering && !FHighQuality) FHighPreviewTimer->start();
  // Drawn into a picture of its own on one of Qt's threads, then laid on the
  // view as it is: Qt shares the tiling and stretching of large areas out
  // over threads that it may not be able to make, and waits for them.
  QImage View(R.size(), QImage::Format_ARGB32_Premultiplied);
  try {
    if (View.isNull()) throw std::bad_alloc();
    RunQtDrawing([&] {
      QPainter P(&View);
      P.translate(-R.topLeft());
      P.fillRect(R, BackdropBrush());
      if (Rendering) return;
      const QImage Picture = BitmapImage(FPreview->ResultBitmap());
      if (FHighQuality) {
        if (R.width() < Picture.width() && R.height() < Picture.height()) {
          // Shrinking: reduce the picture once for this size (as the
          // canvas's smooth stretch does), then reuse it.
          P.drawImage(R.topLeft(), FPreview->SmoothPicture(R.size()));
        } else {
          P.setRenderHint(QPainter::SmoothPixmapTransform, true);
          P.drawImage(QRectF(R), Picture);
        }
      } else {
        P.setRenderHint(QPainter::SmoothPixmapTransform, false);
        P.drawImage(QRectF(R), Picture);
      }
    });
  } catch (const std::bad_alloc&) {
    // Short of memory: a plain backdrop until the next paint.
    Canvas.fillRect(R, QColor(0xFC, 0xFC, 0xFC));
    return;
  }
  Canvas.drawImage(R.topLeft(), View);
}

void TfrmWatermark::imagePreviewMouseDown(Qt::MouseButton Button, bool Double, float X, float Y) {
  if (!SelectedPhoto() || Button != Qt::LeftButton) return;
  FMouseDown = true;
  FDownPos = MakePoint(X, Y);
  if (Double) {
    FOffset = MakePoint(0, 0);
    LayoutPreview();
  }
}

void TfrmWatermark::imagePreviewMouseMove(Qt::MouseButtons Buttons, float X, float Y) {
  if (!SelectedPhoto() || !(Buttons & Qt::LeftButton) || !FMouseDown) return;
  FOffset = MakePoint(X - FDownPos.X + FOffset.X, Y - FDownPos.Y + FOffset.Y);
  FHighQuality = false;
  LayoutPreview();
}

void TfrmWatermark::imagePreviewMouseUp() { FMouseDown = false; }

void TfrmWatermark::imageLayerMouseWheel(int WheelDelta) {
  if (!SelectedPhoto()) return;
  float S = static_cast<float>(FScale + static_cast<long double>(FScale) * (WheelDelta / 120.0L) * 0.1L);
  if (S < 0.01f) S = 0.01f;
  if (S > 3.0f) S = 3.0f;
  FScale = S;
  FHighQuality = false;
  LayoutPreview();
}

void TfrmWatermark::btnOriginClick() {
  if (!SelectedPhoto()) return;
  FScale = 1.0f;
  LayoutPreview();
}

void TfrmWatermark::btnFitClick() {
  if (!SelectedPhoto()) return;
  FOffset = MakePoint(0, 0);
  const TvgBitmap& Result = FPreview->ResultBitmap();
  TvgRect R = MakeRect(0, 0, static_cast<float>(Result.Width()), static_cast<float>(Result.Height()));
  const float Ratio = FitRect(R, MakeRect(0, 0, static_cast<float>(ui->imageLayer->width()),
                                          static_cast<float>(ui->imageLayer->height())));
  if (Ratio > 1) {
    FScale = static_cast<float>(1.0L / Ratio);
    LayoutPreview();
  }
}

void TfrmWatermark::btnCenterClick() {
  FOffset = MakePoint(0, 0);
  LayoutPreview();
}

void TfrmWatermark::SpeedButton1Click() {
  TvgWatermarkItem* Item = SelectedPhoto();
  if (!Item || !FCropWindow) return;
  if (FCropWindow->isHidden()) {
    Item->Crop = true;
    FCropWindow->show();
    UpdatePreview();
  } else {
    FCropWindow->hide();
  }
}

void TfrmWatermark::HighPreviewTimerTimer() {
  FHighPreviewTimer->stop();
  if (FMouseDown) return;
  FHighQuality = true;
  ui->imagePreview->update();
}
