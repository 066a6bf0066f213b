// The batch engine over sources that are more than plain photos: a named
// pipe under a photo's name (read without waiting, named as unreadable) and
// photos whose colour profile lives in a PNG or JPEG 2000 file (it goes into
// a JPEG 2000 output, and a GIF output gets sRGB pixels).
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "batchrun.h"
#include "codec_common.h"
#include "codecs.h"
#include "iccprofile.h"
#include "platform_services.h"
#include "vg_bitmap.h"
#include "vg_filter_codecs.h"
#include "vg_streams.h"
#include "wactions.h"

namespace {

QString MakePhoto(const QString& Path, int W, int H, std::uint32_t Pixel) {
  TvgBitmap B(W, H);
  std::fill_n(B.Bits(), B.PixelCount(), Pixel);
  B.SaveToFile(Path.toStdString(), "");
  return Path;
}

TBatchPhoto Photo(const QString& FileName, int Index) {
  TBatchPhoto P;
  P.Photo.FileName = FileName.toStdString();
  P.Photo.DisplayName = FileName;
  P.FileName = FileName;
  P.Index = Index;
  return P;
}

// Adobe RGB (1998), as a colour-managed program would tag a photo.
std::string AdobeRgbProfile() {
  const cmsCIExyY White = {0.3127, 0.3290, 1};
  const cmsCIExyYTRIPLE Primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* Gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* Curves[3] = {Gamma, Gamma, Gamma};
  cmsHPROFILE P = cmsCreateRGBProfile(&White, &Primaries, Curves);
  cmsFreeToneCurve(Gamma);
  cmsUInt32Number Size = 0;
  cmsSaveProfileToMem(P, nullptr, &Size);
  std::string Bytes(Size, '\0');
  cmsSaveProfileToMem(P, Bytes.data(), &Size);
  cmsCloseProfile(P);
  return Bytes;
}

void WriteFile(const QString& Path, const std::string& Bytes) {
  QFile F(Path);
  QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  F.write(Bytes.data(), static_cast<qint64>(Bytes.size()));
}

}  // namespace

class TestBatchSources : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> Temp;
  QString tmp(const QString& Sub) { return Temp->path() + "/" + Sub; }

 private slots:
  void initTestCase() {
    InstallPlatformServices();
    RegisterItemClasses();
  }
  void init() { Temp = std::make_unique<QTemporaryDir>(); }
  void cleanup() { Temp.reset(); }

  // A named pipe among the photos: the batch ends, the pipe is named as a
  // photo that could not be read and gets no file, the others are written.
  // Should a read wait on the pipe all the same, a watchdog opens it for
  // writing after a minute so that the test ends, failing.
  void aNamedPipeUnderAPhotosNameIsSkipped() {
    QDir().mkpath(tmp("in"));
    QDir().mkpath(tmp("out"));
    const QString A = MakePhoto(tmp("in/a.png"), 40, 30, 0xFF2060C0u);
    const QString Pipe = tmp("in/b.png");
    QCOMPARE(::mkfifo(QFile::encodeName(Pipe).constData(), 0600), 0);
    const QString C = MakePhoto(tmp("in/c.png"), 20, 20, 0xFF20C060u);
    TBatchOptions O;
    O.Dest = tmp("out") + "/";
    O.Ext = ".png";
    std::atomic<bool> Done{false}, Rescued{false};
    std::thread Watchdog([&] {
      for (int i = 0; i < 600 && !Done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (Done) return;
      Rescued = true;
      const int Fd = ::open(QFile::encodeName(Pipe).constData(), O_WRONLY | O_NONBLOCK);
      if (Fd >= 0) ::close(Fd);
    });
    TBatchRun Run({Photo(A, 0), Photo(Pipe, 1), Photo(C, 2)}, O, {});
    Run.Run();
    Done = true;
    Watchdog.join();
    QVERIFY2(!Rescued, "a read waited on the named pipe");
    QCOMPARE(Run.Skipped(), QStringList({Pipe}));
    QCOMPARE(Run.EndMessage(), QString("1 photo could not be read: b.png."));
    QCOMPARE(QDir(tmp("out")).entryList(QDir::Files), QStringList({"a.png", "c.png"}));
  }

  // The profile of a PNG photo (iCCP) and of a JPEG 2000 photo (its colour
  // specification box) goes into a JPEG 2000 output; a GIF output of the
  // same photo carries none and holds sRGB pixels.
  void profilesOfPngAndJpeg2000PhotosGoAlong() {
    const std::string Profile = AdobeRgbProfile();
    TvgBitmap Green(12, 8);
    std::fill_n(Green.Bits(), Green.PixelCount(), PackPremultiplied(30, 200, 45, 255));
    QDir().mkpath(tmp("in"));
    TMemoryStream Png;
    QVERIFY(TvgFilterCodecs().SaveToStream(Png, Green, "png", ""));
    WriteFile(tmp("in/png.png"),
              PngWithIcc(std::string(reinterpret_cast<const char*>(Png.Memory()), Png.Data().size()), Profile));
    std::vector<std::uint8_t> Jp2;
    QVERIFY(EncodeJp2(Green, 100, Jp2, Profile));
    WriteFile(tmp("in/jp2.jp2"), std::string(Jp2.begin(), Jp2.end()));
    for (const QString Ext : {".jp2", ".gif"}) {
      const QString Out = tmp("out" + Ext);
      QDir().mkpath(Out);
      TBatchOptions O;
      O.Dest = Out + "/";
      O.Ext = Ext;
      TBatchRun Run({Photo(tmp("in/png.png"), 0), Photo(tmp("in/jp2.jp2"), 1)}, O, {});
      Run.Run();
      QVERIFY2(Run.EndMessage().isEmpty(), qPrintable(Run.EndMessage()));
      for (const QString Name : {"png", "jp2"}) {
        const std::string File = QFile::encodeName(Out + "/" + Name + Ext).toStdString();
        TvgBitmap Back(1, 1);
        QVERIFY(TvgFilterCodecs().LoadFromFile(File, 0, Back));
        const std::uint32_t Px = Back.ScanLine(4)[6];
        if (Ext == ".jp2") {
          QCOMPARE(IccProfileFromSegments(ReadIccSegments(File)), Profile);
          QCOMPARE(Px, PackPremultiplied(30, 200, 45, 255));
        } else {
          QCOMPARE(ReadIccSegments(File), std::string());
          QVERIFY2((Px & 0xFF) < 20, qPrintable(QString::number(Px, 16)));  // red drops to about 0 in sRGB
        }
      }
    }
  }
};

QTEST_MAIN(TestBatchSources)
#include "test_batch_sources.moc"
