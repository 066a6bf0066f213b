// The crop window on the real main window: where the picture and the frame
// are placed for a photo, how a moved frame becomes the photo's crop
// rectangle, and that the crop reaches the preview and the generated file.
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <cmath>

#include "actionthread.h"
#include "cropfrm.h"
#include "hudwindow.h"
#include "mainfrm.h"
#include "platform_services.h"
#include "testphotos.h"
#include "ui_generationoptions.h"
#include "ui_mainfrm.h"
#include "vg_bitmap_image.h"
#include "vg_filter.h"
#include "vg_selection.h"
#include "wactions.h"

namespace {
bool Close(double A, double B, double Tol = 0.01) { return std::abs(A - B) <= Tol; }

constexpr QRgb KRed = 0xFFE02020, KGreen = 0xFF20C020, KBlue = 0xFF2020E0, KYellow = 0xFFE0E020;

// The same colour but for what JPEG coding changes.
bool Like(QRgb A, QRgb B) {
  return std::abs(qRed(A) - qRed(B)) < 40 && std::abs(qGreen(A) - qGreen(B)) < 40 &&
         std::abs(qBlue(A) - qBlue(B)) < 40;
}


// Presses the left button at From and lets it go at To, both in the picture
// control's coordinates, moving in a few steps as a hand does.
void DragFrame(TvgSelection* Sel, QPointF From, QPointF To) {
  // The frame's widget moves with the frame: each point is taken in the
  // widget's place of the moment, as a real pointer's would be.
  auto Send = [Sel](QEvent::Type T, QPointF P, Qt::MouseButton B, Qt::MouseButtons Bs) {
    const QPointF Local = P - QPointF(Sel->pos());
    QMouseEvent E(T, Local, Sel->mapToGlobal(Local), B, Bs, Qt::NoModifier);
    QCoreApplication::sendEvent(Sel, &E);
  };
  Send(QEvent::MouseButtonPress, From, Qt::LeftButton, Qt::LeftButton);
  for (int i = 1; i <= 4; ++i) Send(QEvent::MouseMove, From + (To - From) * (i / 4.0), Qt::NoButton, Qt::LeftButton);
  Send(QEvent::MouseButtonRelease, To, Qt::LeftButton, Qt::NoButton);
}

class TNoDialogs : public TFileDialogs {
 public:
  QString ChooseFolder(QWidget*) override { return QString(); }
  QStringList ChooseFiles(QWidget*, const QString&) override { return {}; }
  QString ChooseOpenFile(QWidget*, const QString&) override { return QString(); }
  QString ChooseSaveFile(QWidget*, const QString&, const QString&) override { return QString(); }
};
}  // namespace

class TestCropWindow : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;
  std::unique_ptr<TfrmWatermark> W;
  QPointer<TfrmCrop> Crop;
  // The renders finished since the last wait.
  std::unique_ptr<QSignalSpy> FRendered;

  QString Path(const QString& Name) const { return FDir.path() + "/" + Name; }
  Ui::TfrmWatermark& ui() { return *W->UI(); }

  // Waits for the render that shows the changes made since the last wait: a
  // change stops every render started before it, so a render finished after
  // it shows it, and none may be under way any more. Changed false: nothing
  // has changed since, only the last render is to be done.
  bool WaitRender(bool Changed = true) {
    const bool Shown = QTest::qWaitFor(
        [this, Changed] {
          const TPreviewRenderer& P = W->Preview();
          return (!Changed || FRendered->count() > 0) && !P.Rendering() && P.ActionThread() && P.ActionThread()->Done();
        },
        60000);
    FRendered->clear();
    return Shown;
  }
  TvgWatermarkItem* Add(const QString& File) {
    TvgWatermarkItem* Item = W->AddPhoto(File);
    W->AfterAdding();
    return Item;
  }
  // Selects the photo, waits for its render, opens the crop window and waits
  // for the render that the opening starts.
  void OpenOn(TvgWatermarkItem* Item) {
    const bool Selects = ui().thumbList->ItemIndex() != ui().thumbList->IndexOf(Item);
    ui().thumbList->SetItemIndex(ui().thumbList->IndexOf(Item));
    QVERIFY(WaitRender(Selects || W->Preview().Rendering()));
    const bool Opens = Crop->isHidden();
    if (Opens) ui().btnCrop->click();
    QVERIFY(Crop->isVisible());
    QVERIFY(WaitRender(Opens));
    QVERIFY(QTest::qWaitFor([this] { return !Crop->PictureLoading(); }, 30000));
  }

 private slots:
  void initTestCase() {
    InstallPlatformServices();
    RegisterItemClasses();
    QVERIFY(FDir.isValid());
    QVERIFY(MakePhoto(Path("wide.jpg"), 3000, 2000, 0xFFC03020));
    QVERIFY(MakePhoto(Path("small.jpg"), 200, 150, 0xFF2040E0));
  }

  void init() {
    W = std::make_unique<TfrmWatermark>();
    FRendered = std::make_unique<QSignalSpy>(&W->Preview(), &TPreviewRenderer::RenderFinished);
    W->SetFileDialogs(std::make_unique<TNoDialogs>());
    // Made as the program makes it: given the preview, shown by "Crop".
    Crop = new TfrmCrop(W->PreviewLink(), W.get());
    W->SetCropWindow(Crop);
    W->resize(996, 632);
    W->show();
    QVERIFY(QTest::qWaitForWindowExposed(W.get()));
  }

  void cleanup() {
    FRendered.reset();
    W.reset();
    QVERIFY(!Crop);  // goes with its main window
    ThumbnailPool().waitForDone();
    QCoreApplication::processEvents();
  }

  void theWindow() {
    QCOMPARE(Crop->size(), QSize(430, 363));
    QCOMPARE(Crop->minimumSize(), QSize(150, 150));
    QCOMPARE(Crop->maximumSize(), QSize(800, 600));
    QVERIFY(Crop->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!Crop->isModal());
    QCOMPARE(Crop->cropWindow()->Title(), QString("Cropping"));
    QCOMPARE(Crop->cropWindow()->PanelOpacity(), 0.9);
    QCOMPARE(Crop->cropRect()->GripSize(), 7);  // 3 to each side of the centre
    QCOMPARE(Crop->cropRect()->parentWidget(), Crop->imageOriginal());
    QVERIFY(Crop->isHidden());

    // The "Crop" button does nothing without a photo.
    ui().btnCrop->click();
    QVERIFY(Crop->isHidden());

    // With one it switches cropping on, shows the window and renders; a
    // second press hides the window and keeps cropping on.
    TvgWatermarkItem* Photo = Add(Path("small.jpg"));
    QVERIFY(WaitRender());
    QVERIFY(!Photo->Crop);
    ui().btnCrop->click();
    QVERIFY(Photo->Crop);
    QVERIFY(Crop->isVisible());
    QVERIFY(W->Preview().Rendering());
    QVERIFY(WaitRender());
    ui().btnCrop->click();
    QVERIFY(Crop->isHidden());
    QVERIFY(Photo->Crop);

    // The panel's close button hides it too; the window is dragged by its content.
    ui().btnCrop->click();
    QVERIFY(Crop->isVisible());
    const QPoint Before = Crop->pos();
    QWidget* Panel = Crop->cropWindow();
    QTest::mousePress(Panel, Qt::LeftButton, Qt::NoModifier, QPoint(200, 10));
    QMouseEvent Move(QEvent::MouseMove, QPointF(230, 30), Panel->mapToGlobal(QPointF(230, 30)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Panel, &Move);
    QTest::mouseRelease(Panel, Qt::LeftButton, Qt::NoModifier, QPoint(230, 30));
    QCOMPARE(Crop->pos(), Before + QPoint(30, 20));
    Crop->cropWindow()->CloseButton()->click();
    QVERIFY(Crop->isHidden());
    QVERIFY(WaitRender());
  }

  void aLargePhotoInTheDefaultWindow() {
    TvgWatermarkItem* Photo = Add(Path("wide.jpg"));
    OpenOn(Photo);
    // The first render of a cropped photo takes the whole picture.
    QCOMPARE(Photo->CropRect, MakeRect(0, 0, 3000, 2000));
    // Inner area 370 x 283 at (30, 50): the picture is 370 x 247, centred.
    QCOMPARE(Crop->imageOriginal()->geometry(), QRect(30, 68, 370, 247));
    const QRectF F = Crop->cropRect()->Bounds();
    QVERIFY(Close(F.left(), 0) && Close(F.top(), 0));
    QVERIFY2(Close(F.right(), 370, 0.01) && Close(F.bottom(), 2000 / Crop->Ratio(), 0.01), qPrintable(QString("%1 %2").arg(F.right()).arg(F.bottom())));
    QVERIFY(Close(Crop->Ratio(), 3000.0 / 370, 1e-4));
    // The thumbnail was made for the control's size, from the file unturned.
    QVERIFY(QTest::qWaitFor([this] { return !Crop->imageOriginal()->Picture().isNull(); }, 30000));
    QCOMPARE(Crop->imageOriginal()->Picture().width(), 370);

    // The left edge dragged 37 units to the right.
    W->SetScale(0.5f);
    DragFrame(Crop->cropRect(), QPointF(0, F.center().y()), QPointF(37, F.center().y()));
    QVERIFY(Photo->Crop);
    QVERIFY2(Close(Photo->CropRect.Left, 300, 0.05), qPrintable(QString::number(Photo->CropRect.Left)));
    QVERIFY(Close(Photo->CropRect.Right, 3000, 0.05));
    QVERIFY(Close(Photo->CropRect.Bottom, 2000, 0.05));
    QCOMPARE(W->Scale(), 1.0f);
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().Width(), 2700);
    QCOMPARE(W->Preview().ResultBitmap().Height(), 2000);
    // The layout after that render puts the frame where the user left it.
    QVERIFY(Close(Crop->cropRect()->Bounds().left(), 37, 0.01));
  }

  void aTurnedPhoto() {
    TvgWatermarkItem* Photo = Add(Path("wide.jpg"));
    ui().thumbList->SetItemIndex(0);
    QVERIFY(WaitRender());
    W->btnRotateRightClick();
    QCOMPARE(Photo->Rotation, 90);
    OpenOn(Photo);
    QCOMPARE(Photo->CropRect, MakeRect(0, 0, 2000, 3000));
    QCOMPARE(Crop->imageOriginal()->size(), QSize(189, 283));
    // The thumbnail is turned as the photo is: portrait, as its control.
    QVERIFY(QTest::qWaitFor([this] { return !Crop->imageOriginal()->Picture().isNull(); }, 30000));
    const QImage Thumb = Crop->imageOriginal()->Picture();
    QVERIFY2(Thumb.width() < Thumb.height(), qPrintable(QString("%1x%2").arg(Thumb.width()).arg(Thumb.height())));

    // The frame maps back with the ratio it was placed with: dragging the
    // bottom-right corner far outside keeps the crop inside the picture.
    const QRectF F = Crop->cropRect()->Bounds();
    DragFrame(Crop->cropRect(), F.bottomRight(), F.bottomRight() + QPointF(80, 80));
    QVERIFY(Photo->CropRect.Right <= 2000.01f && Photo->CropRect.Bottom <= 3000.01f);
    QVERIFY(Photo->CropRect.Right >= 1999.9f && Photo->CropRect.Bottom >= 2999.9f);
    DragFrame(Crop->cropRect(), QPointF(F.center()), QPointF(F.center()) + QPointF(-20, -500));
    QVERIFY(Photo->CropRect.Left >= 0 && Photo->CropRect.Top >= 0);
    DragFrame(Crop->cropRect(), QPointF(0, 0), QPointF(50, 100));
    QVERIFY(Close(Photo->CropRect.Left, 50 * Crop->Ratio(), 0.05));
    QVERIFY(Close(Photo->CropRect.Top, 100 * Crop->Ratio(), 0.05));
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().Width(), int(std::trunc(RectWidth(Photo->CropRect))));

    // Rotating clears the crop; the next render takes the whole turned picture.
    W->btnRotateRightClick();
    QCOMPARE(Photo->CropRect, MakeRect(0, 0, 0, 0));
    QVERIFY(Photo->Crop);
    QVERIFY(WaitRender());
    QCOMPARE(Photo->CropRect, MakeRect(0, 0, 3000, 2000));
    QCOMPARE(W->Preview().ResultBitmap().Width(), 3000);
    QCOMPARE(Crop->imageOriginal()->size(), QSize(370, 247));
    QVERIFY(Close(Crop->cropRect()->Bounds().width(), 370, 0.01));
  }

  // A turned photo shows turned, so the frame covers what the output keeps:
  // a photo whose four quarters differ, turned (and mirrored) by its Exif
  // orientation or turned by the rotate buttons, shows each quarter where the
  // turned picture has it, in the crop window and in the list's thumbnail,
  // and framing the top-left quarter keeps exactly that quarter.
  void aTurnedPhotoShowsWhatIsKept_data() {
    QTest::addColumn<int>("Orientation");  // Exif orientation, 0 for none
    QTest::addColumn<int>("Turns");        // rotate button presses, + right, - left
    QTest::addColumn<QRgb>("TopLeft");     // the upright picture's top-left quarter
    QTest::newRow("Exif orientation 6") << 6 << 0 << KBlue;
    QTest::newRow("turned right") << 0 << 1 << KBlue;
    QTest::newRow("turned left") << 0 << -1 << KGreen;
    QTest::newRow("turned twice") << 0 << 2 << KYellow;
    QTest::newRow("Exif 6, turned back") << 6 << -1 << KRed;
    // Stored mirrored: the upright picture's top left is where the file's
    // rows and columns for that orientation begin.
    QTest::newRow("Exif 2, mirrored") << 2 << 0 << KGreen;
    QTest::newRow("Exif 3, upside down") << 3 << 0 << KYellow;
    QTest::newRow("Exif 4, mirrored upside down") << 4 << 0 << KBlue;
    QTest::newRow("Exif 5, rows are columns") << 5 << 0 << KRed;
    QTest::newRow("Exif 7, rows are columns from the right") << 7 << 0 << KYellow;
    QTest::newRow("Exif 8") << 8 << 0 << KGreen;
    QTest::newRow("Exif 5, turned right") << 5 << 1 << KGreen;
    QTest::newRow("Exif 7, turned right") << 7 << 1 << KBlue;
  }

  void aTurnedPhotoShowsWhatIsKept() {
    QFETCH(int, Orientation);
    QFETCH(int, Turns);
    QFETCH(QRgb, TopLeft);
    // Stored 400 x 300: red, green over blue, yellow.
    const QString File = Path(QString("quarters-%1-%2.jpg").arg(Orientation).arg(Turns));
    TvgBitmap B(400, 300);
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x) {
        const QRgb C = y < 150 ? (x < 200 ? KRed : KGreen) : (x < 200 ? KBlue : KYellow);
        B.ScanLine(y)[x] = SwapRedBlue(C);
      }
    B.SaveToFile(File.toStdString(), "Quality=95");
    if (Orientation) QVERIFY(AddExif(File, Orientation, ""));

    TvgWatermarkItem* Photo = Add(File);
    ui().thumbList->SetItemIndex(ui().thumbList->IndexOf(Photo));
    QVERIFY(WaitRender());
    for (int i = 0; i < std::abs(Turns); ++i) Turns > 0 ? W->btnRotateRightClick() : W->btnRotateLeftClick();
    OpenOn(Photo);
    const TvgBitmap& Turned = W->Preview().SourceBitmap();
    const bool Upright = ((Photo->Rotation % 180) + 180) % 180 == 90;
    QCOMPARE(Turned.Width(), Upright ? 300 : 400);

    // Each quarter of the shown picture is the turned picture's quarter.
    const QImage Shown = Crop->imageOriginal()->Picture();
    QVERIFY(!Shown.isNull());
    const QSize Control = Crop->imageOriginal()->size();
    QCOMPARE(Shown.width() > Shown.height(), Control.width() > Control.height());
    const QImage Source = BitmapImage(Turned);
    // The list's thumbnail too, as it is shown.
    QVERIFY(Photo->Thumbnail);
    QVERIFY(QTest::qWaitFor([&] { return !Photo->Thumbnail->ShownPicture().isNull(); }, 30000));
    for (const QImage& Seen : {Shown, Photo->Thumbnail->ShownPicture()}) {
      QCOMPARE(Seen.width() > Seen.height(), Source.width() > Source.height());
      for (QPointF At : {QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.25, 0.75), QPointF(0.75, 0.75)}) {
        const QRgb Want = Source.pixel(int(At.x() * Source.width()), int(At.y() * Source.height()));
        const QRgb Got = Seen.pixel(int(At.x() * Seen.width()), int(At.y() * Seen.height()));
        QVERIFY2(Like(Got, Want), qPrintable(QString("%1 %2: %3, wanted %4")
                                                 .arg(At.x()).arg(At.y()).arg(Got, 8, 16).arg(Want, 8, 16)));
      }
    }
    QVERIFY(Like(Shown.pixel(Shown.width() / 4, Shown.height() / 4), TopLeft));

    // Framing the top-left quarter keeps the upright picture's top-left quarter.
    const QRectF F = Crop->cropRect()->Bounds();
    DragFrame(Crop->cropRect(), F.bottomRight(), F.center());
    QVERIFY(WaitRender());
    const QImage Kept = BitmapImage(W->Preview().ResultBitmap());
    QVERIFY(std::abs(Kept.width() - Turned.Width() / 2) <= 2);
    QVERIFY(std::abs(Kept.height() - Turned.Height() / 2) <= 2);
    for (QPoint At : {QPoint(4, 4), QPoint(Kept.width() - 5, 4), QPoint(4, Kept.height() - 5),
                      QPoint(Kept.width() - 5, Kept.height() - 5), QPoint(Kept.width() / 2, Kept.height() / 2)})
      QVERIFY2(Like(Kept.pixel(At), TopLeft), qPrintable(QString::number(Kept.pixel(At), 16)));

    // Half a turn more keeps the control's size; the picture is turned anew.
    W->btnRotateRightClick();
    W->btnRotateRightClick();
    QVERIFY(WaitRender());
    QVERIFY(QTest::qWaitFor([this] { return !Crop->PictureLoading() && !Crop->imageOriginal()->Picture().isNull(); },
                            30000));
    QCOMPARE(Crop->imageOriginal()->size(), Control);
    const QImage Again = Crop->imageOriginal()->Picture();
    const QImage Now = BitmapImage(W->Preview().SourceBitmap());
    QVERIFY(Like(Again.pixel(Again.width() / 4, Again.height() / 4), Now.pixel(Now.width() / 4, Now.height() / 4)));
    QVERIFY(!Like(Again.pixel(Again.width() / 4, Again.height() / 4), TopLeft));
  }

  void aSmallPhotoAtItsOwnSize() {
    TvgWatermarkItem* Photo = Add(Path("small.jpg"));
    OpenOn(Photo);
    QCOMPARE(Crop->imageOriginal()->geometry(), QRect(115, 116, 200, 150));
    QCOMPARE(Crop->Ratio(), 1.0f);
    QCOMPARE(Crop->cropRect()->Bounds(), QRectF(0, 0, 200, 150));
    QVERIFY(!Crop->PictureLoading());  // small files load at once
    QCOMPARE(Crop->imageOriginal()->Picture().size(), QSize(200, 150));
    DragFrame(Crop->cropRect(), QPointF(200, 150), QPointF(150, 100));
    QCOMPARE(Photo->CropRect, MakeRect(0, 0, 150, 100));
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().Width(), 150);
    QCOMPARE(W->Preview().ResultBitmap().Height(), 100);
  }

  void resizingRePlacesWithoutReloading() {
    TvgWatermarkItem* Photo = Add(Path("wide.jpg"));
    OpenOn(Photo);
    DragFrame(Crop->cropRect(), QPointF(0, 0), QPointF(37, 0));
    QVERIFY(WaitRender());
    const TvgRect Chosen = Photo->CropRect;
    const int Loads = Crop->PictureLoads();
    Crop->resize(600, 500);
    QCoreApplication::processEvents();
    // Inner area 540 x 420: 540 x 360, centred.
    QCOMPARE(Crop->imageOriginal()->geometry(), QRect(30, 80, 540, 360));
    QVERIFY(Close(Crop->cropRect()->Bounds().left(), Chosen.Left / Crop->Ratio(), 0.01));
    QVERIFY(Close(Crop->cropRect()->Bounds().left(), 37 * 540.0 / 370, 0.05));
    QCOMPARE(Crop->PictureLoads(), Loads);
    QCOMPARE(Photo->CropRect, Chosen);
    // The window keeps to its limits.
    Crop->resize(1000, 1000);
    QCOMPARE(Crop->size(), QSize(800, 600));
    Crop->resize(10, 10);
    QCOMPARE(Crop->size(), QSize(150, 150));
  }

  void aStaleLoadIsDropped() {
    // The large photo loads in the background; the small one, shown after
    // it, must stay on screen when the large one's load arrives.
    TvgWatermarkItem* Large = Add(Path("wide.jpg"));
    TvgWatermarkItem* Small = Add(Path("small.jpg"));
    OpenOn(Small);
    Crop->LayoutAfterRender(Large);
    QVERIFY(Crop->PictureLoading());
    Crop->LayoutAfterRender(Small);
    ThumbnailPool().waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(Crop->ShownPhoto(), Small);
    const QImage P = Crop->imageOriginal()->Picture();
    QVERIFY(!P.isNull());
    const QRgb C = P.pixel(P.width() / 2, P.height() / 2);
    QVERIFY2(qBlue(C) > 180 && qRed(C) < 80, qPrintable(QString::number(C, 16)));
  }

  void aHiddenWindowLoadsWhenShown() {
    TvgWatermarkItem* Photo = Add(Path("small.jpg"));
    QVERIFY(WaitRender());
    QCOMPARE(Crop->ShownPhoto(), Photo);  // laid out after every render
    QCOMPARE(Crop->PictureLoads(), 0);
    ui().btnCrop->click();
    QVERIFY(WaitRender());
    QCOMPARE(Crop->PictureLoads(), 1);
  }

  void theCropReachesTheGeneratedFile() {
    QVERIFY(QDir().mkpath(Path("out")));
    QVERIFY(MakePhoto(Path("out/photo.jpg"), 200, 150, 0xFF2040E0));
    TvgWatermarkItem* Photo = Add(Path("out/photo.jpg"));
    OpenOn(Photo);
    DragFrame(Crop->cropRect(), QPointF(0, 0), QPointF(40, 30));
    QCOMPARE(Photo->CropRect, MakeRect(40, 30, 200, 150));
    QVERIFY(WaitRender());
    Ui::TGenerationOptions& Opt = *ui().layoutOptions->UI();
    ui().btnGenerate->click();
    Opt.checkSameFolder->setChecked(true);
    Opt.autoRenameIndex->setChecked(true);
    Opt.btnStart->click();
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(Path("out/0.jpg")); }, 30000));
    const TvgPoint Size = CreateDefaultFilter()->GetImageSize(Path("out/0.jpg").toStdString());
    QCOMPARE(Size.X, 160.0f);
    QCOMPARE(Size.Y, 120.0f);
  }
};

QTEST_MAIN(TestCropWindow)
#include "test_cropwindow.moc"
