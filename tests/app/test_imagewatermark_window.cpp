// The image watermark on the real main window: "Add Image", the picture in
// the preview, the style file, and the close button.
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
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
#include "vg_streams.h"
#include "vg_typedstream.h"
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

  // Waits for the render that shows the changes made since Rendered was
  // cleared: a change stops every render started before it, so a render
  // finished after it shows it, and none may be under way any more.
  static bool WaitRender(TfrmWatermark& W, QSignalSpy& Rendered) {
    const bool Shown = QTest::qWaitFor(
        [&] {
          const TPreviewRenderer& P = W.Preview();
          return Rendered.count() > 0 && !P.Rendering() && P.ActionThread() && P.ActionThread()->Done();
        },
        60000);
    Rendered.clear();
    return Shown;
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
    QSignalSpy Rendered(&W.Preview(), &TPreviewRenderer::RenderFinished);
    W.btnAddFileClick();
    QVERIFY(WaitRender(W, Rendered));
    const std::uint32_t Plain = W.Preview().ResultBitmap().ScanLine(20)[20];

    // "Add Image": a watermark that changes nothing until it has a picture.
    QVERIFY(W.UI()->btnAddImage->isEnabled());
    QTest::mouseClick(W.UI()->btnAddImage, Qt::LeftButton);
    QCOMPARE(W.UI()->watermarksList->Count(), 1);
    auto* Item = qobject_cast<TvgImageWatermark*>(W.UI()->watermarksList->Item(0));
    QVERIFY(Item);
    QVERIFY(WaitRender(W, Rendered));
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
    QVERIFY(WaitRender(W, Rendered));
    QCOMPARE(W.Preview().ResultBitmap().ScanLine(20)[20], 0xFFFFFFFFu);
    QCOMPARE(W.Preview().ResultBitmap().ScanLine(12)[12], Plain);  // the transparent border

    // Through a style file into a second window, the same picture.
    const QString File = FDir.filePath("look.vzst");
    SaveStyleFile(W, File);
    {
      TfrmWatermark Other;
      LoadStyleFile(Other, File);
      QCOMPARE(Other.UI()->watermarksList->Count(), 1);
      auto* Loaded = qobject_cast<TvgImageWatermark*>(Other.UI()->watermarksList->Item(0));
      QVERIFY(Loaded);
      QCOMPARE(Loaded->Picture().Width(), 40);
      QVERIFY(std::equal(Loaded->Picture().Bits(), Loaded->Picture().Bits() + 1600, Item->Picture().Bits()));
    }

    // The close button removes the watermark and renders the photo without it.
    QTest::mouseClick(Item->findChild<QPushButton*>("CloseButton"), Qt::LeftButton);
    QCOMPARE(W.UI()->watermarksList->Count(), 0);
    QVERIFY(WaitRender(W, Rendered));
    QCOMPARE(W.Preview().ResultBitmap().ScanLine(20)[20], Plain);
  }

  // "Load..." of a file whose last record is an image watermark left at its
  // default mode, scale and opacity: the preview shows the loaded picture.
  // A file refused after such a record lets the running render finish.
  void theLoadedPictureReachesThePreview() {
    // The record of a fresh watermark, its picture exchanged for an opaque
    // white square.
    TvgBitmap White(40, 40);
    std::fill(White.Bits(), White.Bits() + White.PixelCount(), 0xFFFFFFFFu);
    TMemoryStream Encoded;
    White.SaveToStream(Encoded);
    TMemoryStream Fresh;
    {
      TvgImageWatermark Item;
      TWriter Writer(Fresh);
      Item.SaveToWriter(Writer);
    }
    Fresh.SetPosition(0);
    TReader Skip(Fresh);
    Skip.SkipValue();  // the fresh 1 x 1 picture
    TMemoryStream File;
    TWriter Writer(File);
    Writer.WriteInteger(0);
    Writer.WriteInteger(1);
    Writer.WriteString("TvgImageWatermark");
    Writer.WriteWideString(std::u16string(Encoded.Data().begin(), Encoded.Data().end()));
    const std::vector<std::uint8_t> Whole = [&] {
      std::vector<std::uint8_t> B = File.Data();
      B.insert(B.end(), Fresh.Data().begin() + Fresh.Position(), Fresh.Data().end());
      return B;
    }();
    const auto Save = [&](const QString& Name, std::size_t Size) {
      QFile F(FDir.filePath(Name));
      QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
      QCOMPARE(F.write(reinterpret_cast<const char*>(Whole.data()), qint64(Size)), qint64(Size));
    };
    Save("white.vzst", Whole.size());
    Save("cut.vzst", Whole.size() - 3);

    TfrmWatermark W;
    auto D = std::make_unique<TFakeDialogs>();
    D->Files = {FDir.filePath("photo.jpg")};
    W.SetFileDialogs(std::move(D));
    W.show();
    QSignalSpy Rendered(&W.Preview(), &TPreviewRenderer::RenderFinished);
    W.btnAddFileClick();
    QVERIFY(WaitRender(W, Rendered));
    const std::uint32_t Plain = W.Preview().ResultBitmap().ScanLine(20)[20];
    QVERIFY(Plain != 0xFFFFFFFFu);
    const auto RenderedSince = [&](quint64 Generation) {
      return QTest::qWaitFor(
          [&] {
            const TPreviewRenderer& P = W.Preview();
            return P.ResultGeneration() > Generation && !P.Rendering() && P.ActionThread() && P.ActionThread()->Done();
          },
          60000);
    };

    quint64 Before = W.Preview().ResultGeneration();
    W.UpdatePreview();
    QVERIFY_THROWS_EXCEPTION(EStreamError, LoadStyleFile(W, FDir.filePath("cut.vzst")));
    QVERIFY(RenderedSince(Before));
    QCOMPARE(W.UI()->watermarksList->Count(), 0);
    QCOMPARE(W.Preview().ResultBitmap().ScanLine(20)[20], Plain);

    for (bool Running : {false, true}) {
      Rendered.clear();
      W.UI()->watermarksList->Clear();
      W.UpdatePreview();
      QVERIFY(WaitRender(W, Rendered));
      QCOMPARE(W.Preview().ResultBitmap().ScanLine(20)[20], Plain);
      Before = W.Preview().ResultGeneration();
      if (Running) W.UpdatePreview();
      LoadStyleFile(W, FDir.filePath("white.vzst"));
      QCOMPARE(W.UI()->watermarksList->Count(), 1);
      QVERIFY(RenderedSince(Before));
      QCOMPARE(W.Preview().ResultBitmap().ScanLine(20)[20], 0xFFFFFFFFu);
    }
  }
};

QTEST_MAIN(TestImageWatermarkWindow)
#include "test_imagewatermark_window.moc"
