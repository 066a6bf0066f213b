// The information window as a viewer of a photo's tags and as the text
// watermark's tag picker, and the photo rows of the list: names cut instead
// of scrolling the list sideways, thumbnails turned like the photo.
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <functional>

#include "actionthread.h"
#include "hudwindow.h"
#include "infofrm.h"
#include "iptctags.h"
#include "mainfrm.h"
#include "platform_services.h"
#include "tagpicker.h"
#include "testphotos.h"
#include "ui_mainfrm.h"
#include "vg_label.h"
#include "wactions.h"

namespace {
class TNoDialogs : public TFileDialogs {
 public:
  QString ChooseFolder(QWidget*) override { return QString(); }
  QStringList ChooseFiles(QWidget*, const QString&) override { return {}; }
  QString ChooseOpenFile(QWidget*, const QString&) override { return QString(); }
  QString ChooseSaveFile(QWidget*, const QString&, const QString&) override { return QString(); }
};

// Puts an EXIF block with the given Make text into a JPEG.
bool AddExifMake(const QString& FileName, const QByteArray& Make) {
  QFile F(FileName);
  if (!F.open(QIODevice::ReadOnly)) return false;
  QByteArray Bytes = F.readAll();
  F.close();
  Bytes.insert(2, ExifSegment(1, "2020:01:02 03:04:05", Make));
  if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return F.write(Bytes) == Bytes.size();
}

// The bounding box of the pixels of an image that differ from its corner.
QRect DrawnArea(const QImage& Img) {
  const QRgb Back = Img.pixel(0, 0);
  QRect Box;
  for (int y = 0; y < Img.height(); ++y)
    for (int x = 0; x < Img.width(); ++x)
      if (Img.pixel(x, y) != Back) Box |= QRect(x, y, 1, 1);
  return Box;
}
}  // namespace

class TestInfoWindow : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;
  std::unique_ptr<TfrmWatermark> W;
  QPointer<TfrmInfo> Info;

  QString Path(const QString& Name) const { return FDir.path() + "/" + Name; }
  Ui::TfrmWatermark& ui() { return *W->UI(); }
  TvgWatermarkItem* Add(const QString& File) {
    TvgWatermarkItem* Item = W->AddPhoto(File);
    W->AfterAdding();
    return Item;
  }
  TInfoRow* Row(int I) { return qobject_cast<TInfoRow*>(Info->InfoList()->Item(I)); }
  // Runs Action once the modal window is up.
  void WhenShown(std::function<void()> Action) {
    QTimer::singleShot(0, Info, [this, Action] {
      QVERIFY(QTest::qWaitFor([this] { return Info->isVisible(); }, 5000));
      Action();
    });
  }
  void DoubleClickRow(int I) {
    TInfoRow* R = Row(I);
    QTest::mouseClick(R, Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
    QTest::mouseDClick(R, Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
  }

 private slots:
  void initTestCase() {
    InstallPlatformServices();
    RegisterItemClasses();
    QVERIFY(FDir.isValid());
    QVERIFY(MakePhoto(Path("plain.jpg"), 40, 20));
    QVERIFY(MakePhoto(Path("tagged.jpg"), 40, 20));
    QVERIFY(AddExifMake(Path("tagged.jpg"), "Maker=Model=X"));
    QVERIFY(MakePhoto(Path("turned.jpg"), 60, 20, 0xFFE02020));
    QVERIFY(AddExif(Path("turned.jpg"), 6, ""));
  }

  void init() {
    W = std::make_unique<TfrmWatermark>();
    W->SetFileDialogs(std::make_unique<TNoDialogs>());
    // Made as the program makes it: the tag picker opens on the selected
    // photo, a row's "Info" button shows the photo here.
    Info = new TfrmInfo([this] { return W->SelectedPhoto(); }, W.get());
    W->SetPhotoInfoViewer([this](TvgWatermarkItem* Photo) { Info->ShowModalInfo(Photo); });
    InstallInfoTagPicker(*Info);
    W->resize(996, 632);
    W->show();
    QVERIFY(QTest::qWaitForWindowExposed(W.get()));
  }

  void cleanup() {
    // No render left under way (one stopped meanwhile lets go of itself).
    QVERIFY(QTest::qWaitFor([this] { return !W->Preview().Rendering(); }, 60000));
    W.reset();
    QVERIFY(!Info);  // goes with its main window
    ThumbnailPool().waitForDone();
    QCoreApplication::processEvents();
  }

  void theWindowAndItsRows() {
    QCOMPARE(Info->size(), QSize(382, 431));
    QCOMPARE(Info->minimumSize(), QSize(300, 200));
    QVERIFY(Info->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(Info->findChild<THudWindow*>("HudWindow1")->Title(), QString("Image Information"));
    QVERIFY(Info->btnSelect()->isHidden());
    QCOMPARE(Info->btnSelect()->text(), QString("Select"));

    // A photo without EXIF data shows no rows.
    TvgWatermarkItem* Plain = Add(Path("plain.jpg"));
    Info->AddInfoRow("Left", "over");
    Info->ShowImageInfo(Plain);
    QCOMPARE(Info->InfoList()->Count(), 0);

    // One row per tag line; a value holding "=" keeps all after the first one.
    TvgWatermarkItem* Tagged = Add(Path("tagged.jpg"));
    Info->ShowImageInfo(Tagged);
    QCOMPARE(Info->InfoList()->Count(), Tagged->Tags.size());
    QVERIFY(Tagged->Tags.size() >= 3);
    QCOMPARE(Tagged->Tags[0], QString("Make=Maker=Model=X"));
    QCOMPARE(Row(0)->NameLabel->text(), QString("Make"));
    QCOMPARE(Row(0)->ValueLabel->text(), QString("Maker=Model=X"));
    QCOMPARE(FindBinding(Row(0), "exiftag"), Row(0)->NameLabel);
    Info->show();
    QCoreApplication::processEvents();
    QCOMPARE(Row(0)->height(), 20);
    QCOMPARE(Row(0)->NameLabel->geometry(), QRect(0, 0, 150, 20));
    QCOMPARE(Row(0)->ValueLabel->x(), 150);
    Info->hide();
  }

  void theViewer() {
    TvgWatermarkItem* Tagged = Add(Path("tagged.jpg"));
    QVERIFY(!Tagged->InfoButton->isHidden());
    bool Checked = false;
    WhenShown([&] {
      QVERIFY(Info->isModal());
      QVERIFY(Info->btnSelect()->isHidden());
      QCOMPARE(Info->InfoList()->Count(), Tagged->Tags.size());
      // A double click does nothing here.
      DoubleClickRow(1);
      QCoreApplication::processEvents();
      QVERIFY(Info->isVisible());
      Checked = true;
      Info->findChild<THudWindow*>("HudWindow1")->CloseButton()->click();
    });
    Tagged->InfoButton->click();
    QVERIFY(Checked);
    QVERIFY(!Info->isVisible());
    QCOMPARE(Info->result(), int(QDialog::Rejected));
  }

  void thePicker() {
    Add(Path("plain.jpg"));
    TvgWatermarkItem* Tagged = Add(Path("tagged.jpg"));
    ui().thumbList->SetItemIndex(1);
    QString Name = "unchanged";

    // A double click on a row returns its name.
    WhenShown([&] {
      QVERIFY(Info->btnSelect()->isVisible());
      QCOMPARE(Info->InfoList()->Count(), Tagged->Tags.size());
      DoubleClickRow(2);
    });
    QVERIFY(PickTag(W.get(), Name));
    QCOMPARE(Name, Tagged->Tags[2].section('=', 0, 0));
    QVERIFY(Info->btnSelect()->isHidden());

    // "Select" returns the selected row.
    WhenShown([&] {
      QTest::mouseClick(Row(0), Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
      Info->btnSelect()->click();
    });
    QVERIFY(PickTag(W.get(), Name));
    QCOMPARE(Name, QString("Make"));

    // "Select" with no row chosen closes with OK but gives nothing.
    Name = "unchanged";
    WhenShown([&] {
      QCOMPARE(Info->InfoList()->ItemIndex(), -1);
      Info->btnSelect()->click();
    });
    QVERIFY(!PickTag(W.get(), Name));
    QCOMPARE(Info->result(), int(QDialog::Accepted));
    QCOMPARE(Name, QString("unchanged"));

    // Closing the window gives nothing either; the picker shows the
    // selected photo, here one without tags.
    ui().thumbList->SetItemIndex(0);
    WhenShown([&] {
      QCOMPARE(Info->InfoList()->Count(), 0);
      Info->findChild<THudWindow*>("HudWindow1")->CloseButton()->click();
    });
    QVERIFY(!PickTag(W.get(), Name));
    QCOMPARE(Name, QString("unchanged"));
  }

  // A photo packed with 13,100 IPTC datasets: the list holds the rows its
  // metadata gives (the IPTC part bounds them), shows only those in view, and
  // the next photo clears them all.
  void aPhotoOfManyDatasets() {
    QVERIFY(MakePhoto(Path("many.jpg"), 40, 20));
    QVERIFY(AddExifMake(Path("many.jpg"), "Maker"));
    QFile F(Path("many.jpg"));
    QVERIFY(F.open(QIODevice::ReadOnly));
    QByteArray Bytes = F.readAll();
    F.close();
    QByteArray Body = QByteArray("Photoshop 3.0", 13) + QByteArray(1, '\0');
    for (int I = 0; I < 13100; ++I) Body += QByteArray("\x1C\x02\xC8\x00\x00", 5);  // 2:200, empty
    QByteArray Segment("\xFF\xED", 2);
    Segment += char((Body.size() + 2) >> 8);
    Segment += char((Body.size() + 2) & 0xFF);
    Bytes.insert(Bytes.indexOf(QByteArray("\xFF\xDB", 2)), Segment + Body);
    QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(F.write(Bytes) == Bytes.size());
    F.close();

    TvgWatermarkItem* Many = Add(Path("many.jpg"));
    QVERIFY(Many->Tags.size() >= IptcRowLimit);
    QVERIFY(Many->Tags.size() < IptcRowLimit + 100);
    Info->ShowImageInfo(Many);
    Info->show();
    QCoreApplication::processEvents();
    QCOMPARE(Info->InfoList()->Count(), Many->Tags.size());
    QVERIFY(Info->InfoList()->ShownItems().size() < 100);
    QCOMPARE(Row(0)->NameLabel->text(), QString("Make"));
    QCOMPARE(Row(Info->InfoList()->Count() - 1)->NameLabel->text(), QString("Custom_200"));
    Info->ShowImageInfo(Add(Path("plain.jpg")));
    QCOMPARE(Info->InfoList()->Count(), 0);
    Info->hide();
  }

  void clicksNeverScrollTheListSideways() {
    const QString Long = Path(QString(120, 'n') + ".jpg");
    QVERIFY(MakePhoto(Long, 40, 20));
    for (int i = 0; i < 6; ++i) Add(i % 2 ? Path("plain.jpg") : Long);
    ui().thumbList->resize(220, 300);
    QCoreApplication::processEvents();
    QScrollBar* H = ui().thumbList->horizontalScrollBar();
    QCOMPARE(H->value(), 0);
    // The rows fit the list; a long name is cut with an ellipsis.
    QVERIFY(ui().thumbList->widget()->width() <= ui().thumbList->viewport()->width());
    auto* Name = qobject_cast<TvgElidedLabel*>(qobject_cast<TvgWatermarkItem*>(ui().thumbList->Item(0))->NameLabel);
    QVERIFY(Name);
    QVERIFY(Name->ShownText().endsWith(QChar(0x2026)));
    QCOMPARE(Name->text(), QFileInfo(Long).fileName());
    for (int i = 0; i < 6; ++i) {
      auto* Item = qobject_cast<TvgWatermarkItem*>(ui().thumbList->Item(i));
      QTest::mouseClick(Item, Qt::LeftButton, Qt::NoModifier, Item->NameLabel->geometry().center());
      QTest::mouseClick(Item, Qt::LeftButton, Qt::NoModifier, Item->NameLabel->geometry().topRight() + QPoint(-2, 4));
      QCoreApplication::processEvents();
      QCOMPARE(ui().thumbList->ItemIndex(), i);
      QCOMPARE(H->value(), 0);
    }
  }

  void thumbnailsAreTurnedLikeThePhoto() {
    TvgWatermarkItem* Photo = Add(Path("turned.jpg"));
    QCOMPARE(Photo->Rotation, 90);
    QCOMPARE(Photo->Thumbnail->Rotation(), 90);
    QVERIFY(QTest::qWaitFor([&] { return !Photo->Thumbnail->Picture().isNull(); }, 30000));
    // The loaded picture stays as stored; what is shown is turned.
    QVERIFY(Photo->Thumbnail->Picture().width() > Photo->Thumbnail->Picture().height());
    QVERIFY(Photo->Thumbnail->ShownPicture().height() > Photo->Thumbnail->ShownPicture().width());
    QRect Drawn = DrawnArea(Photo->Thumbnail->grab().toImage());
    QVERIFY2(Drawn.height() > 2 * Drawn.width(), qPrintable(QString("%1x%2").arg(Drawn.width()).arg(Drawn.height())));

    // The rotate buttons turn it with the photo.
    W->btnRotateRightClick();
    QCOMPARE(Photo->Thumbnail->Rotation(), 180);
    Drawn = DrawnArea(Photo->Thumbnail->grab().toImage());
    QVERIFY(Drawn.width() > 2 * Drawn.height());
    W->btnRotateLeftClick();
    W->btnRotateLeftClick();
    QCOMPARE(Photo->Rotation, 0);
    QCOMPARE(Photo->Thumbnail->ShownPicture(), Photo->Thumbnail->Picture());
  }
};

QTEST_MAIN(TestInfoWindow)
#include "test_infowindow.moc"
