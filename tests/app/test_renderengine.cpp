// The render and the batch engine built on their own: this program links
// them without the styles, the controls or any window, so a dependency of
// theirs on a widget fails its build.
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <memory>

#include "batchrun.h"
#include "platform_services.h"
#include "vg_bitmap.h"

namespace {
// A style of the test's own: paints the whole picture one colour.
class TFillSnapshot : public TvgActionSnapshot {
 public:
  explicit TFillSnapshot(std::uint32_t Pixel) : TvgActionSnapshot(false), FPixel(Pixel) {}
  void Apply(const TvgPhotoSnapshot*, TvgBitmap& Bitmap, TvgRect&) override {
    std::fill_n(Bitmap.Bits(), Bitmap.PixelCount(), FPixel);
  }
  std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TFillSnapshot>(*this); }

 private:
  std::uint32_t FPixel;
};

QString MakePhoto(const QString& Path, int W, int H) {
  TvgBitmap B(W, H);
  std::fill_n(B.Bits(), B.PixelCount(), 0xFF102030u);
  B.SaveToFile(Path.toStdString(), "");
  return Path;
}

TBatchPhoto Photo(const QString& FileName, int Index, bool WholeCrop) {
  TBatchPhoto P;
  P.Photo.FileName = FileName.toStdString();
  P.Photo.DisplayName = FileName;
  P.Photo.Crop = WholeCrop;
  P.Photo.Rotation = WholeCrop ? 90 : 0;
  P.FileName = FileName;
  P.Index = Index;
  return P;
}
}  // namespace

class TestRenderEngine : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { InstallPlatformServices(); }

  // Each photo is rendered with the styles given, written under its name,
  // and a photo that asks for its whole picture gets the rectangle its
  // render cropped to, turned as it was loaded, through a signal.
  void aBatchRunsOnValuesAlone() {
    QTemporaryDir Temp;
    const QString A = MakePhoto(Temp.filePath("a.png"), 40, 30);
    const QString B = MakePhoto(Temp.filePath("b.png"), 20, 10);
    QDir().mkpath(Temp.filePath("out"));
    TBatchOptions O;
    O.Dest = Temp.filePath("out") + "/";
    O.Ext = ".png";
    TvgStyleStack Styles;
    Styles.Styles.push_back(std::make_unique<TFillSnapshot>(0xFF40C040u));
    TBatchRun Run({Photo(A, 0, false), Photo(B, 3, true)}, O, std::move(Styles));
    QSignalSpy Crops(&Run, &TBatchRun::WholeCropFound);
    Run.Run();
    QVERIFY2(Run.LastError().isEmpty(), qPrintable(Run.LastError()));
    QTRY_COMPARE(Crops.size(), 1);
    QCOMPARE(Crops[0][0].toInt(), 3);
    QCOMPARE(Crops[0][1].toInt(), 90);
    const TvgRect R = Crops[0][2].value<TvgRect>();
    QCOMPARE(RectWidth(R), 10.0f);
    QCOMPARE(RectHeight(R), 20.0f);
    const QImage OutA(Temp.filePath("out/a.png")), OutB(Temp.filePath("out/b.png"));
    QCOMPARE(OutA.size(), QSize(40, 30));
    QCOMPARE(OutB.size(), QSize(10, 20));
    QCOMPARE(OutA.pixel(5, 5), 0xFF40C040u);
    QCOMPARE(OutB.pixel(9, 19), 0xFF40C040u);
  }
};

QTEST_MAIN(TestRenderEngine)
#include "test_renderengine.moc"
