// The image watermark on the real main window: "Add Image", the picture in
// the preview, the style file, and the close button.
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "actionthread.h"
#include "bmpdsgn.h"
#include "imagewatermark.h"
#include "mainfrm.h"
#include "platform_services.h"
#include "stylefile.h"
#include "testphotos.h"
#include "ui_bmpdsgn.h"
#include "ui_mainfrm.h"
#include "vg_listbox.h"
#include "wactions.h"

namespace {
class TFakeDialogs : public TFileDialogs {
 public:
  QStringList Files;
  QString ChooseFolder(QWidget*) override { return QString(); }
  QStringList ChooseFiles(QWidget*, const QString&) override { return Files; }
  QString ChooseOpenFile(QWidget*, const QString&) override { return QString(); }
  QString ChooseSaveFile(QWidget*, const QString&, const QString&) override { return QString(); }
};
}  // namespace

class TestImageWatermarkWindow : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;

  static bool WaitRender(TfrmWatermark& W) {
    return QTest::qWaitFor([&] { return W.Preview().ActionThread() && W.Preview().ActionThread()->Done(); }, 30000);
  }

 private slots:
  void initTestCase() {
    InstallPlatformServices();
    RegisterItemClasses();
    QVERIFY(FDir.isValid());
    QVERIFY(MakePhoto(FDir.filePath("photo.jpg"), 120, 80, 0xFF3080C0));
    // One stock picture: a white square with a transparent border.
    QDir().mkpath(FDir.filePath("imgs"));
    QImage Stock(40, 40, QImage::Format_ARGB32);
    Stock.fill(Qt::transparent);
    for (int y = 5; y < 35; ++y)
      for (int x = 5; x < 35; ++x) Stock.setPixelColor(x, y, Qt::white);
    QVERIFY(Stock.save(FDir.filePath("imgs/square.png")));
    TglintBitmapEditor::SetStockFolder(FDir.filePath("imgs"));
  }

  void addChooseSaveLoadAndClose() {
    TfrmWatermark W;
    TglintBitmapEditor Editor(&W);
    auto D = std::make_unique<TFakeDialogs>();
    D->Files = {FDir.filePath("photo.jpg")};
    W.SetFileDialogs(std::move(D));
    W.show();
    W.btnAddFileClick();
    QVERIFY(WaitRender(W));
    const std::uint32_t Plain = W.Preview().ResultBitmap().ScanLine(20)[20];

    // "Add Image": a watermark that changes nothing until it has a picture.
    QVERIFY(W.UI()->btnAddImage->isEnabled());
    QTest::mouseClick(W.UI()->btnAddImage, Qt::LeftButton);
    QCOMPARE(W.UI()->watermarksList->Count(), 1);
    auto* Item = qobject_cast<TvgImageWatermark*>(W.UI()->watermarksList->Item(0));
    QVERIFY(Item);
    QVERIFY(WaitRender(W));
    QCOMPARE(W.Preview().ResultBitmap().ScanLine(20)[20], Plain);

    // The picture box opens the editor, which shows the stock picture; OK
    // puts it on the photo at the top left, 10 pixels in.
    QTimer::singleShot(0, [&] {
      Editor.UI()->ImgList->SetItemIndex(-1);
      Editor.UI()->ImgList->SetItemIndex(0);
      Editor.UI()->btnOk->click();
    });
    QTest::mouseClick(Item->Image, Qt::LeftButton);
    QCOMPARE(Item->Picture().Width(), 40);
    QVERIFY(Item->SelectLabel->isHidden());
    QVERIFY(WaitRender(W));
    QCOMPARE(W.Preview().ResultBitmap().ScanLine(20)[20], 0xFFFFFFFFu);
    QCOMPARE(W.Preview().ResultBitmap().ScanLine(12)[12], Plain);  // the transparent border

    // Through a style file into a second window, the same picture.
    const QString File = FDir.filePath("look.vzst");
    SaveStyleFile(W, File);
    {
      TfrmWatermark Other;
      QVERIFY(LoadStyleFile(Other, File));
      QCOMPARE(Other.UI()->watermarksList->Count(), 1);
      auto* Loaded = qobject_cast<TvgImageWatermark*>(Other.UI()->watermarksList->Item(0));
      QVERIFY(Loaded);
      QCOMPARE(Loaded->Picture().Width(), 40);
      QVERIFY(std::equal(Loaded->Picture().Bits(), Loaded->Picture().Bits() + 1600, Item->Picture().Bits()));
    }

    // The close button removes the watermark and renders the photo without it.
    QTest::mouseClick(Item->findChild<QPushButton*>("CloseButton"), Qt::LeftButton);
    QCOMPARE(W.UI()->watermarksList->Count(), 0);
    QVERIFY(WaitRender(W));
    QCOMPARE(W.Preview().ResultBitmap().ScanLine(20)[20], Plain);
  }
};

QTEST_MAIN(TestImageWatermarkWindow)
#include "test_imagewatermark_window.moc"
