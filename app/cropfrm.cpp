#include "cropfrm.h"

#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPointer>
#include <QRunnable>
#include <QScreen>
#include <QTransform>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

#include "hudwindow.h"
#include "ui_cropfrm.h"
#include "vg_bitmap.h"
#include "vg_bitmap_image.h"
#include "vg_selection.h"
#include "wactions.h"

namespace {
// The panel's inner margins: the picture is fitted into what they leave.
constexpr int KMarginLeft = 30, KMarginTop = 50, KMarginRight = 30, KMarginBottom = 30;

// Rotation in 0 <= R < 360.
int NormalRotation(int Rotation) { return ((Rotation % 360) + 360) % 360; }

// The file's thumbnail mirrored left to right when Mirror says so, then
// turned clockwise by Rotation degrees, as the render turns the photo, fitted
// to Width x Height once turned.
QImage ThumbnailOf(const QString& FileName, int Width, int Height, int Rotation, bool Mirror) {
  const int R = NormalRotation(Rotation);
  const bool Sideways = R == 90 || R == 270;
  TvgBitmap B(0, 0);
  B.LoadThumbnailFromFile(FileName.toStdString(), static_cast<float>(Sideways ? Height : Width),
                          static_cast<float>(Sideways ? Width : Height), false);
  if (B.Width() <= 0 || B.Height() <= 0 || !B.Bits()) return QImage();
  QImage Stored = BitmapImage(B).copy();
  if (Mirror) Stored = Stored.mirrored(true, false);
  if (R == 0) return Stored;
  // Quarter turns move whole pixels.
  return Stored.transformed(QTransform().rotate(R));
}
}  // namespace

TfrmCrop::TfrmCrop(const TPreviewLink& Link, QWidget* Parent) : QDialog(Parent), ui(new Ui::TfrmCrop), FLink(Link) {
  ui->setupUi(this);
  THudWindow::MakeHudWindow(this);
  setModal(false);
  ui->cropWindow->setContentsMargins(KMarginLeft, KMarginTop, KMarginRight, KMarginBottom);
  // Grips reach 3 units to each side of their centre.
  ui->cropRect->SetGripSize(2 * 3 + 1);
  auto* Opacity = new QGraphicsOpacityEffect(ui->cropRect);
  Opacity->setOpacity(0.9);
  ui->cropRect->setGraphicsEffect(Opacity);
  ui->cropRect->show();
  connect(ui->cropRect, &TvgSelection::Change, this, &TfrmCrop::cropRectChange);
  ui->cropWindow->installEventFilter(this);
  if (FLink.Preview) connect(FLink.Preview, &TPreviewRenderer::RenderFinished, this, &TfrmCrop::LayoutAfterRender);
}

TfrmCrop::~TfrmCrop() {
  ++FLoadSerial;  // a load still running finds nothing to hand to
}

TvgRect TfrmCrop::WholePicture() const {
  if (!FLink.Preview) return MakeRect(0, 0, 0, 0);
  const TvgBitmap& Source = FLink.Preview->SourceBitmap();
  return MakeRect(0, 0, static_cast<float>(Source.Width()), static_cast<float>(Source.Height()));
}

THudWindow* TfrmCrop::cropWindow() const { return ui->cropWindow; }
TvgImage* TfrmCrop::imageOriginal() const { return ui->imageOriginal; }
TvgSelection* TfrmCrop::cropRect() const { return ui->cropRect; }

bool TfrmCrop::eventFilter(QObject* Watched, QEvent* E) {
  if (Watched == ui->cropWindow && E->type() == QEvent::Resize) FormResize();
  return QDialog::eventFilter(Watched, E);
}

void TfrmCrop::showEvent(QShowEvent* E) {
  if (!FCentred) {
    // Centred on the screen the first time it shows.
    FCentred = true;
    QScreen* S = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (S) {
      const QRect A = S->availableGeometry();
      move(A.center() - QPoint(width() / 2, height() / 2));
    }
  }
  QDialog::showEvent(E);
  if (FPicturePending) LoadPicture();
}

void TfrmCrop::LayoutAfterRender(TvgWatermarkItem* Photo) {
  if (!Photo) return;
  FPhoto = Photo;
  Place(Photo->Crop ? Photo->CropRect : WholePicture());
  FPicturePending = true;
  // A hidden window loads its picture when it is shown.
  if (isVisible()) LoadPicture();
}

void TfrmCrop::LayoutCrop() {
  TvgWatermarkItem* Photo = FPhoto;
  if (!Photo || !FLink.Preview) return;
  // The same frame as after a render: the crop rectangle when the photo is
  // cropped, else the whole picture.
  Place(Photo->Crop ? Photo->CropRect : WholePicture());
}

void TfrmCrop::Place(const TvgRect& Frame) {
  if (!FLink.Preview) return;
  const TvgBitmap& Source = FLink.Preview->SourceBitmap();
  const float W = static_cast<float>(Source.Width()), H = static_cast<float>(Source.Height());
  if (Source.Width() <= 0 || Source.Height() <= 0) {
    // No picture yet: nothing to show or to frame.
    ui->imageOriginal->setGeometry(ui->cropWindow->contentsRect().center().x(), ui->cropWindow->contentsRect().center().y(), 0, 0);
    FRatio = 1;
    ui->cropRect->SetBounds(QRectF());
    return;
  }
  const QRect Inner = ui->cropWindow->contentsRect();
  TvgRect R = MakeRect(0, 0, W, H);
  FitRect(R, MakeRect(static_cast<float>(Inner.left()), static_cast<float>(Inner.top()),
                      static_cast<float>(Inner.left() + Inner.width()), static_cast<float>(Inner.top() + Inner.height())));
  // FitRect gives whole pixels for a picture it shrinks; a picture that fits
  // keeps its size, which is whole already.
  ui->imageOriginal->setGeometry(static_cast<int>(std::nearbyint(R.Left)), static_cast<int>(std::nearbyint(R.Top)),
                                 static_cast<int>(std::nearbyint(RectWidth(R))),
                                 static_cast<int>(std::nearbyint(RectHeight(R))));
  TvgRect All = MakeRect(0, 0, W, H);
  FRatio = FitRect(All, MakeRect(0, 0, static_cast<float>(ui->imageOriginal->width()),
                                 static_cast<float>(ui->imageOriginal->height())));
  if (!(FRatio > 0) || !std::isfinite(FRatio)) {
    FRatio = 1;
    ui->cropRect->SetBounds(QRectF());
    return;
  }
  const long double K = FRatio;
  ui->cropRect->SetBounds(QRectF(QPointF(static_cast<double>(Frame.Left / K), static_cast<double>(Frame.Top / K)),
                                QPointF(static_cast<double>(Frame.Right / K), static_cast<double>(Frame.Bottom / K))));
}

void TfrmCrop::cropRectChange() {
  TvgWatermarkItem* Photo = FPhoto;
  // Only for the photo shown here, while it is the selected one.
  if (!Photo || !FLink.Preview || !FLink.SelectedPhoto || FLink.SelectedPhoto() != Photo) return;
  const QRectF F = ui->cropRect->Bounds();
  const long double K = FRatio;
  // The control is the picture's size rounded to whole units, so the frame
  // may reach a little beyond the picture: what it covers is kept inside.
  const long double W = FLink.Preview->SourceBitmap().Width(), H = FLink.Preview->SourceBitmap().Height();
  auto Inside = [](long double V, long double Max) { return static_cast<float>(std::clamp(V, 0.0L, Max)); };
  Photo->Crop = true;
  Photo->CropRect = MakeRect(Inside(F.x() * K, W), Inside(F.y() * K, H), Inside((F.x() + F.width()) * K, W),
                             Inside((F.y() + F.height()) * K, H));
  if (FLink.RenderAgain) FLink.RenderAgain();
}

namespace {
// Loads the crop window's thumbnail on the thumbnail pool and hands it back on
// the main thread, where a newer load makes it stale.
class TCropThumbnailLoad : public QRunnable {
 public:
  TCropThumbnailLoad(TfrmCrop* Form, quint64 Serial, const QString& FileName, QSize Size, int Rotation, bool Mirror,
                     std::function<void(TfrmCrop*, quint64, const QImage&)> Done)
      : FForm(Form),
        FSerial(Serial),
        FFileName(FileName),
        FSize(Size),
        FRotation(Rotation),
        FMirror(Mirror),
        FDone(std::move(Done)) {}
  void run() override {
    LowerCurrentThreadPriority(5);
    QImage Picture;
    try {
      Picture = ThumbnailOf(FFileName, FSize.width(), FSize.height(), FRotation, FMirror);
    } catch (...) {
    }
    QPointer<TfrmCrop> Form = FForm;
    const quint64 Serial = FSerial;
    auto Done = FDone;
    QMetaObject::invokeMethod(
        qApp, [Form, Serial, Picture, Done] {
          if (Form) Done(Form, Serial, Picture);
        },
        Qt::QueuedConnection);
  }

 private:
  QPointer<TfrmCrop> FForm;
  quint64 FSerial;
  QString FFileName;
  QSize FSize;
  int FRotation;
  bool FMirror;
  std::function<void(TfrmCrop*, quint64, const QImage&)> FDone;
};
}  // namespace

void TfrmCrop::LoadPicture() {
  FPicturePending = false;
  TvgWatermarkItem* Photo = FPhoto;
  if (!Photo) return;
  const QSize Size = ui->imageOriginal->size();
  const int Rotation = NormalRotation(Photo->Rotation);
  const bool Mirror = Photo->Mirror;
  const bool SameTurn = Rotation == FPictureRotation && Mirror == FPictureMirror;
  // Loaded already (or loading) for this file at this size and turn.
  if (Photo->FileName == FPictureFile && Size == FPictureSize && SameTurn) return;
  // A picture of another file or turn would show the wrong part meanwhile.
  if (Photo->FileName != FPictureFile || !SameTurn) ui->imageOriginal->SetPicture(QImage());
  FPictureFile = Photo->FileName;
  FPictureSize = Size;
  FPictureRotation = Rotation;
  FPictureMirror = Mirror;
  const quint64 Serial = ++FLoadSerial;
  ++FPictureLoads;
  if (Size.width() <= 0 || Size.height() <= 0) {
    ui->imageOriginal->SetPicture(QImage());
    return;
  }
  const double Pixels = static_cast<double>(Photo->ImageWidth) * Photo->ImageHeight;
  if (Pixels > KBackgroundLoadPixels) {
    FLoading = true;
    ThumbnailPool().start(new TCropThumbnailLoad(
        this, Serial, Photo->FileName, Size, Rotation, Mirror,
        [](TfrmCrop* Form, quint64 S, const QImage& Picture) { Form->PictureLoaded(S, Picture); }));
  } else {
    PictureLoaded(Serial, ThumbnailOf(Photo->FileName, Size.width(), Size.height(), Rotation, Mirror));
  }
}

void TfrmCrop::PictureLoaded(quint64 Serial, const QImage& Picture) {
  if (Serial != FLoadSerial) return;  // a newer photo or size is on its way
  FLoading = false;
  ui->imageOriginal->SetPicture(Picture);
}
