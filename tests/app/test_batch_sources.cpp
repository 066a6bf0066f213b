// The batch engine over sources that are more than plain photos: a named
// pipe under a photo's name (read without waiting, named as unreadable) and
// photos whose colour profile lives in a PNG or JPEG 2000 file (it goes into
// every output format that can carry it; the others get sRGB pixels), and
// camera photos whose XMP and Exif data go into PNG, JPEG 2000 and GIF
// outputs as far as each format can hold them.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "adobergb.h"
#include "batchfixtures.h"
#include "batchrun.h"
#include "codec_common.h"
#include "codecs.h"
#include "iccprofile.h"
#include "platform_services.h"
#include "renderjob.h"
#include "sparsephotos.h"
#include "test_paths.h"
#include "vg_bitmap.h"
#include "vg_filter_codecs.h"
#include "vg_streams.h"
#include "wactions.h"

namespace {

QString ExiftoolDescription(const QString& Path) {
  QProcess P;
  P.start("exiftool", {"-s3", "-ProfileDescription", Path});
  P.waitForFinished(60000);
  return QString::fromUtf8(P.readAllStandardOutput()).trimmed();
}

QString Exiftool(const QStringList& Arguments) {
  QProcess P;
  P.start("exiftool", Arguments);
  P.waitForFinished(60000);
  return QString::fromUtf8(P.readAllStandardOutput()).trimmed();
}

// exiftool's warnings and errors on a file, the validation summary ("OK",
// "4 Warnings") aside.
QSet<QString> Faults(const QString& Path) {
  static const QRegularExpression Summary("^(OK|\\d+ (Warning|Error).*)$");
  QSet<QString> S;
  for (const QString& Line : Exiftool({"-validate", "-warning", "-error", "-a", "-s3", Path}).split('\n'))
    if (!Line.isEmpty() && !Summary.match(Line).hasMatch()) S.insert(Line);
  return S;
}

void WriteFile(const QString& Path, const std::string& Bytes) {
  QFile F(Path);
  QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  F.write(Bytes.data(), static_cast<qint64>(Bytes.size()));
}

}  // namespace

class TestBatchSources : public TBatchTestCase {
  Q_OBJECT

 private slots:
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

  // A photo that is a real header and then gigabytes of zeros (an
  // uncompressed TIFF: its zeros are a black picture, which loads). Its
  // pixels, metadata and colour profile are read without the file being
  // read whole: the load costs the picture and the decoder's margin.
  void aPhotoOfGigabytesOfZerosCostsOnlyItsPicture() {
    const std::filesystem::path P = tmp("zeros.tif").toStdString();
    WriteSparseFile(P, TiffStripsHeader(8192, 8192, 1, 16, 8192 * 16 * 3), std::uint64_t(2) << 30);
    TPeakGrowth Growth;
    if (!Growth.Started()) QSKIP("the peak memory cannot be reset on this system");
    {
      TvgBitmap B(0, 0);
      TPhotoFileData Data;
      QVERIFY(LoadPhotoPicture(P.string(), 0, false, B, &Data));
      QCOMPARE(B.Width(), 8192);
      QCOMPARE(B.Height(), 8192);
      QCOMPARE(B.ScanLine(8191)[8191], 0xFF000000u);
    }
    QVERIFY2(Growth.MB() < (DecodeBudget(8192, 8192) >> 20), qPrintable(QString::number(Growth.MB()) + " MB"));
  }

  // An Adobe RGB photo (a PNG with its profile in iCCP, and a JPEG 2000
  // file with it in its colour box) through every output
  // format: JPEG, PNG and JPEG 2000 outputs carry the profile (exiftool reads
  // its description back) over the photo's own numbers; BMP and GIF outputs
  // carry none and hold the colour lcms2 gives in sRGB, within 1.
  void anAdobeRgbPhotoKeepsItsColourInEveryOutputFormat() {
    const std::string Profile = AdobeRgbProfile();
    const std::uint8_t Green[3] = {30, 200, 45};
    const std::array<int, 3> Srgb = LcmsSrgb(Profile, {Green[0], Green[1], Green[2]});
    TvgBitmap Picture(12, 8);
    std::fill_n(Picture.Bits(), Picture.PixelCount(), PackPremultiplied(Green[0], Green[1], Green[2], 255));
    QDir().mkpath(tmp("in"));
    TMemoryStream Png;
    QVERIFY(TvgFilterCodecs().SaveToStream(Png, Picture, "png", ""));
    WriteFile(tmp("in/png.png"),
              PngWithIcc(std::string(reinterpret_cast<const char*>(Png.Memory()), Png.Data().size()), Profile));
    std::vector<std::uint8_t> Jp2;
    QVERIFY(EncodeJp2(Picture, 100, Jp2, Profile));
    WriteFile(tmp("in/jp2.jp2"), std::string(Jp2.begin(), Jp2.end()));
    const bool Exiftool = std::system("exiftool -ver >/dev/null 2>&1") == 0;
    for (const QString Ext : {".jpg", ".png", ".jp2", ".bmp", ".gif"}) {
      const QString Out = tmp("out" + Ext);
      QDir().mkpath(Out);
      TBatchOptions O;
      O.Dest = Out + "/";
      O.Ext = Ext;
      O.Params = Ext == ".jpg" ? "Quality=95 " : "";
      TBatchRun Run({Photo(tmp("in/png.png"), 0), Photo(tmp("in/jp2.jp2"), 1)}, O, {});
      Run.Run();
      QVERIFY2(Run.EndMessage().isEmpty(), qPrintable(Run.EndMessage()));
      for (const QString Name : {"png", "jp2"}) {
        const QString Path = Out + "/" + Name + Ext;
        const std::string File = QFile::encodeName(Path).toStdString();
        TvgBitmap Back(1, 1);
        QVERIFY(TvgFilterCodecs().LoadFromFile(File, 0, Back));
        const std::uint32_t Px = Back.ScanLine(4)[6];
        const int Got[3] = {int(Px & 0xFF), int(Px >> 8 & 0xFF), int(Px >> 16 & 0xFF)};
        const bool Carries = Ext == ".jpg" || Ext == ".png" || Ext == ".jp2";
        for (int c = 0; c < 3; ++c) {
          const int Want = Carries ? Green[c] : Srgb[c];
          QVERIFY2(std::abs(Got[c] - Want) <= (Carries && Ext == ".jpg" ? 3 : 1),
                   qPrintable(QString("%1: channel %2 is %3, not %4").arg(Path).arg(c).arg(Got[c]).arg(Want)));
        }
        if (!Carries) {
          QCOMPARE(ReadIccSegments(File), std::string());
          continue;
        }
        QCOMPARE(IccProfileFromSegments(ReadIccSegments(File)), Profile);
        if (Exiftool) QCOMPARE(ExiftoolDescription(Path), QString(kAdobeRgbDescription));
      }
    }
  }

  // Camera photos with XMP and Exif data through the batch into PNG, JPEG
  // 2000 and GIF with "Save Exif, IPTC" on: exiftool reads back the photo's
  // keywords and rating, Orientation 1 and the output's size wherever a size
  // is stated (XMP, and the Exif data that a PNG output carries), and finds
  // no fault the photo did not have. Off, the outputs carry none of it.
  void cameraPhotosKeepTheirMetadataInOtherFormats() {
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) QSKIP("exiftool is not installed");
    const QStringList Sources = {QString::fromStdString(CorpusPath("BlueSquare_iptc_xmp.jpg")),
                                 QString::fromStdString(CorpusPath("Canon_EOS-5D-MkIII_K6A7946.jpg"))};
    const QStringList Names = {"BlueSquare_iptc_xmp", "Canon_EOS-5D-MkIII_K6A7946"};
    for (const bool Save : {true, false})
      for (const QString Ext : {".png", ".jp2", ".gif"}) {
        const QString Out = tmp(QString("out%1%2").arg(Save).arg(Ext));
        QDir().mkpath(Out);
        TBatchOptions O;
        O.Dest = Out + "/";
        O.Ext = Ext;
        O.SaveExif = Save;
        TBatchRun Run({Photo(Sources[0], 0), Photo(Sources[1], 1)}, O, {});
        Run.Run();
        QVERIFY2(Run.EndMessage().isEmpty(), qPrintable(Run.EndMessage()));
        for (int i = 0; i < Sources.size(); ++i) {
          const QString& Source = Sources[i];
          const QString Path = Out + "/" + Names[i] + Ext;
          const QString What = Path + ": ";
          if (!Save) {
            QCOMPARE(Exiftool({"-s", "-XMP:all", "-EXIF:all", Path}), QString());
            continue;
          }
          TvgBitmap Back(1, 1);
          QVERIFY(TvgFilterCodecs().LoadFromFile(QFile::encodeName(Path).toStdString(), 0, Back));
          const QStringList Asked = {"-s3", "-XMP:Subject", "-XMP:Rating"};
          QVERIFY(!Exiftool(Asked + QStringList{Source}).isEmpty());
          QCOMPARE(Exiftool(Asked + QStringList{Path}), Exiftool(Asked + QStringList{Source}));
          const bool Exif = Ext == ".png";
          QCOMPARE(Exiftool({"-s3", "-EXIF:Model", "-EXIF:DateTimeOriginal", Path}),
                   Exif ? Exiftool({"-s3", "-EXIF:Model", "-EXIF:DateTimeOriginal", Source}) : QString());
          const auto Each = [&](const QStringList& Tags, const QString& Want) {
            const QStringList Lines =
                Exiftool(QStringList{"-s3", "-n"} + Tags + QStringList{Path}).split('\n', Qt::SkipEmptyParts);
            for (const QString& Line : Lines) QVERIFY2(Line == Want, qPrintable(What + Line + " is not " + Want));
          };
          Each({"-XMP-tiff:Orientation", "-EXIF:Orientation"}, "1");
          Each({"-XMP-tiff:ImageWidth", "-XMP-exif:ExifImageWidth", "-EXIF:ExifImageWidth"},
               QString::number(Back.Width()));
          Each({"-XMP-tiff:ImageHeight", "-XMP-exif:ExifImageHeight", "-EXIF:ExifImageHeight"},
               QString::number(Back.Height()));
          if (Exif && i == 1) QCOMPARE(Exiftool({"-s3", "-n", "-EXIF:Orientation", Path}), QString("1"));
          const QSet<QString> Had = Faults(Source);
          for (const QString& Fault : Faults(Path)) QVERIFY2(Had.contains(Fault), qPrintable(What + Fault));
        }
      }
  }
};

QTEST_MAIN(TestBatchSources)
#include "test_batch_sources.moc"
