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
#include "backgroundresize.h"
#include "batchfixtures.h"
#include "cmykprofile.h"
#include "batchrun.h"
#include "codec_common.h"
#include "codecs.h"
#include "exiftags.h"
#include "iccprofile.h"
#include "jpegwrite.h"
#include "otherformats.h"
#include "platform_services.h"
#include "renderjob.h"
#include "sparsephotos.h"
#include "test_paths.h"
#include "vg_bitmap.h"
#include "vg_checkbox.h"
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

std::string Be(std::uint32_t V, int Bytes) {
  std::string S;
  for (int i = Bytes - 1; i >= 0; --i) S += static_cast<char>(V >> (8 * i) & 0xFF);
  return S;
}

// Big-endian TIFF data of one directory: Model (a text) and Orientation.
std::string ExifTiff(const std::string& Model, int Orientation) {
  const std::string Text = Model + '\0';
  std::string T = std::string("MM\0\x2A", 4) + Be(8, 4) + Be(2, 2);
  T += Be(0x0110, 2) + Be(2, 2) + Be(static_cast<std::uint32_t>(Text.size()), 4) + Be(8 + 2 + 24 + 4, 4);
  T += Be(0x0112, 2) + Be(3, 2) + Be(1, 4) + Be(static_cast<std::uint32_t>(Orientation), 2) + Be(0, 2);
  return T + Be(0, 4) + Text;
}

// A big-endian 8-bit RGB TIFF of W x H in one colour, its first directory
// at offset 8 as cameras and Photoshop write it, holding Make, IPTC datasets
// (City "Kingston", Keywords "alpha" and "beta"; typed LONG and padded to
// four bytes, as usual) and Profile.
std::string TiffWithIptcAndProfile(int W, int H, const std::string& Profile) {
  std::string Iptc = std::string("\x1C\x02\x00\x00\x02\x00\x04", 7) + std::string("\x1C\x02\x5A\x00\x08", 5) +
                     "Kingston" + std::string("\x1C\x02\x19\x00\x05", 5) + "alpha" +
                     std::string("\x1C\x02\x19\x00\x04", 5) + "beta";
  Iptc.resize((Iptc.size() + 3) / 4 * 4, '\0');
  const std::string Pixels = [&] {
    std::string P;
    for (int i = 0; i < W * H; ++i) P += "\xC8\x3C\x1E";
    return P;
  }();
  struct TEntry {
    std::uint16_t Tag, Type;
    std::uint32_t Count;
    std::string Value;  // big-endian bytes; more than 4 go after the directory
  };
  const auto Short = [](std::uint32_t V) { return Be(V, 2) + Be(0, 2); };
  std::vector<TEntry> Entries = {
      {256, 3, 1, Short(static_cast<std::uint32_t>(W))},
      {257, 3, 1, Short(static_cast<std::uint32_t>(H))},
      {258, 3, 3, Be(8, 2) + Be(8, 2) + Be(8, 2)},
      {259, 3, 1, Short(1)},
      {262, 3, 1, Short(2)},
      {271, 2, 8, std::string("Scanner\0", 8)},
      {273, 4, 1, ""},  // the strip: filled below
      {277, 3, 1, Short(3)},
      {278, 3, 1, Short(static_cast<std::uint32_t>(H))},
      {279, 4, 1, Be(static_cast<std::uint32_t>(Pixels.size()), 4)},
      {284, 3, 1, Short(1)},
      {33723, 4, static_cast<std::uint32_t>(Iptc.size() / 4), Iptc},
      {34675, 7, static_cast<std::uint32_t>(Profile.size()), Profile},
  };
  std::string Dir = Be(static_cast<std::uint32_t>(Entries.size()), 2);
  std::string Values;
  const std::uint32_t ValuesAt = 8 + 2 + 12 * static_cast<std::uint32_t>(Entries.size()) + 4;
  for (TEntry& E : Entries) {
    if (E.Tag == 273) E.Value = Be(ValuesAt + static_cast<std::uint32_t>(Values.size()), 4), Values += Pixels;
    Dir += Be(E.Tag, 2) + Be(E.Type, 2) + Be(E.Count, 4);
    if (E.Value.size() <= 4) {
      Dir += E.Value;
      continue;
    }
    if (Values.size() % 2) Values += '\0';
    Dir += Be(ValuesAt + static_cast<std::uint32_t>(Values.size()), 4);
    Values += E.Value;
  }
  return std::string("MM\0\x2A", 4) + Be(8, 4) + Dir + Be(0, 4) + Values;
}

// A batch of Photos written as Ext into the folder Out (made here), with the
// image service's parameters Params; its end message, empty when every photo
// was written.
QString RunBatchInto(const QString& Out, const QString& Ext, std::vector<TBatchPhoto> Photos,
                     const std::string& Params = "", bool SaveExif = true) {
  QDir().mkpath(Out);
  TBatchOptions O;
  O.Dest = Out + "/";
  O.Ext = Ext;
  O.Params = Params;
  O.SaveExif = SaveExif;
  TBatchRun Run(std::move(Photos), O, {});
  Run.Run();
  return Run.EndMessage();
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
      const QString Ended = RunBatchInto(Out, Ext, {Photo(tmp("in/png.png"), 0), Photo(tmp("in/jp2.jp2"), 1)},
                                         Ext == ".jpg" ? "Quality=95 " : "");
      QVERIFY2(Ended.isEmpty(), qPrintable(Ended));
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

  // A JPEG photo whose RGB profile is damaged (a tag outside the profile, a
  // tag table longer than the profile) gives it to no output format, and no
  // output's pixels are converted from it: each keeps the photo's numbers.
  void aDamagedProfileGoesIntoNoOutput() {
    const std::string Sound = AdobeRgbProfile();
    auto Put32 = [](std::string& S, std::size_t At, std::uint32_t V) {
      for (int i = 0; i < 4; ++i) S[At + i] = static_cast<char>(V >> (8 * (3 - i)) & 0xFF);
    };
    // The description's data past the end: LittleCMS still converts from it.
    std::string TagOutside = Sound;
    for (std::size_t At = 132; At + 12 <= 132 + 12 * std::size_t(std::uint8_t(Sound[131])); At += 12)
      if (Sound.compare(At, 4, "desc") == 0) Put32(TagOutside, At + 4, static_cast<std::uint32_t>(Sound.size() - 8));
    QVERIFY(TagOutside != Sound);
    std::string TooManyTags = Sound;
    Put32(TooManyTags, 128, static_cast<std::uint32_t>((Sound.size() - 132) / 12 + 1));
    const std::uint8_t Green[3] = {30, 200, 45};
    const std::array<int, 3> Converted = LcmsSrgb(Sound, {Green[0], Green[1], Green[2]});
    QVERIFY(std::abs(Converted[0] - Green[0]) > 10);
    TvgBitmap Picture(12, 8);
    std::fill_n(Picture.Bits(), Picture.PixelCount(), PackPremultiplied(Green[0], Green[1], Green[2], 255));
    QDir().mkpath(tmp("in"));
    TMemoryStream Jpeg;
    QVERIFY(TvgFilterCodecs().SaveToStream(Jpeg, Picture, "jpg", "Quality=100 "));
    const std::string Plain(reinterpret_cast<const char*>(Jpeg.Memory()), Jpeg.Data().size());
    WriteFile(tmp("in/outside.jpg"), JpegWithIcc(Plain, IccSegmentsFromProfile(TagOutside)));
    WriteFile(tmp("in/count.jpg"), JpegWithIcc(Plain, IccSegmentsFromProfile(TooManyTags)));
    QCOMPARE(IccProfileFromSegments(ReadIccSegments(tmp("in/outside.jpg").toStdString())), TagOutside);
    WriteFile(tmp("in/plain.jpg"), Plain);
    for (const QString Ext : {".jpg", ".png", ".jp2", ".bmp", ".gif"}) {
      const QString Out = tmp("out" + Ext);
      const QString Ended = RunBatchInto(
          Out, Ext, {Photo(tmp("in/outside.jpg"), 0), Photo(tmp("in/count.jpg"), 1), Photo(tmp("in/plain.jpg"), 2)},
          Ext == ".jpg" ? "Quality=100 " : "");
      QVERIFY2(Ended.isEmpty(), qPrintable(Ended));
      // The same photo without a profile: its output's pixels are the ones.
      TvgBitmap Want(1, 1);
      QVERIFY(TvgFilterCodecs().LoadFromFile(QFile::encodeName(Out + "/plain" + Ext).toStdString(), 0, Want));
      for (const QString Name : {"outside", "count"}) {
        const std::string File = QFile::encodeName(Out + "/" + Name + Ext).toStdString();
        QCOMPARE(ReadIccSegments(File), std::string());
        TvgBitmap Back(1, 1);
        QVERIFY(TvgFilterCodecs().LoadFromFile(File, 0, Back));
        QCOMPARE(Back.Width(), Want.Width());
        QCOMPARE(Back.Height(), Want.Height());
        QVERIFY2(std::equal(Back.Bits(), Back.Bits() + Back.PixelCount(), Want.Bits()),
                 qPrintable(QString::fromStdString(File)));
        const std::uint32_t Px = Back.ScanLine(4)[6];
        const int Got[3] = {int(Px & 0xFF), int(Px >> 8 & 0xFF), int(Px >> 16 & 0xFF)};
        for (int c = 0; c < 3; ++c)
          QVERIFY2(std::abs(Got[c] - Green[c]) <= 3,
                   qPrintable(QString("%1: channel %2 is %3").arg(QString::fromStdString(File)).arg(c).arg(Got[c])));
      }
    }
  }

  // A CMYK JPEG with its profile comes out in every output format in the
  // colours of that profile: each patch within CIEDE2000 2 of lcms2's own
  // conversion to sRGB, and no output carries the CMYK profile.
  void aCmykPhotoKeepsItsColoursInEveryOutputFormat() {
    const std::string Profile = CmykPressProfile();
    const std::vector<TInk> Inks = CmykPatchInks();
    QDir().mkpath(tmp("in"));
    WriteFile(tmp("in/cmyk.jpg"), CmykJpeg(64, 64, CmykPatchPicture(16), true, Profile));
    for (const QString Ext : {".jpg", ".png", ".jp2", ".bmp", ".gif"}) {
      const QString Out = tmp("out" + Ext);
      const QString Ended =
          RunBatchInto(Out, Ext, {Photo(tmp("in/cmyk.jpg"), 0)}, Ext == ".jpg" ? "Quality=95 " : "");
      QVERIFY2(Ended.isEmpty(), qPrintable(Ended));
      const std::string File = QFile::encodeName(Out + "/cmyk" + Ext).toStdString();
      QCOMPARE(ReadIccSegments(File), std::string());
      TvgBitmap Back(1, 1);
      QVERIFY(TvgFilterCodecs().LoadFromFile(File, 0, Back));
      QCOMPARE(Back.Width(), 64);
      for (int i = 0; i < 16; ++i) {
        const std::uint32_t Px = Back.ScanLine((i / 4) * 16 + 8)[(i % 4) * 16 + 8];
        const std::array<int, 3> Got = {int(Px & 0xFF), int(Px >> 8 & 0xFF), int(Px >> 16 & 0xFF)};
        const double Difference = DeltaE00(Got, LcmsSrgbOfInk(Profile, Inks[i]));
        QVERIFY2(Difference < 2, qPrintable(QString("%1 patch %2: %3").arg(Ext).arg(i).arg(Difference)));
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
        const QString Ended = RunBatchInto(Out, Ext, {Photo(Sources[0], 0), Photo(Sources[1], 1)}, "", Save);
        QVERIFY2(Ended.isEmpty(), qPrintable(Ended));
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

  // A TIFF photo with IPTC datasets and a colour profile in its first
  // directory, into JPEG and PNG: exiftool finds no fault the photo did not
  // have; the IPTC datasets are in a JPEG's Photoshop segment, the profile is
  // in the format's own place only, and neither stays in the Exif data.
  void tiffIptcAndProfileGoToTheirOwnPlaces() {
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) QSKIP("exiftool is not installed");
    QDir().mkpath(tmp("in"));
    const QString Source = tmp("in/scan.tif");
    WriteFile(Source, TiffWithIptcAndProfile(40, 30, AdobeRgbProfile()));
    for (const QString Ext : {".jpg", ".png"}) {
      const QString Out = tmp("out" + Ext);
      const QString Ended = RunBatchInto(Out, Ext, {Photo(Source, 0)});
      QVERIFY2(Ended.isEmpty(), qPrintable(Ended));
      const QString Path = Out + "/scan" + Ext;
      const QString What = Path + ": ";
      const QSet<QString> Had = Faults(Source);
      for (const QString& Fault : Faults(Path)) QVERIFY2(Had.contains(Fault), qPrintable(What + Fault));
      QCOMPARE(Exiftool({"-s3", "-EXIF:Make", Path}), QString("Scanner"));
      QCOMPARE(Exiftool({"-s3", "-IPTC:City", "-IPTC:Keywords", Path}),
               Ext == ".jpg" ? QString("Kingston\nalpha, beta") : QString());
      QCOMPARE(Exiftool({"-s", "-EXIF:IPTC-NAA", "-EXIF:ICC_Profile", "-EXIF:PhotoshopSettings", Path}), QString());
      // The profile, once.
      QCOMPARE(Exiftool({"-a", "-s3", "-ICC_Profile:ProfileDescription", Path}), QString(kAdobeRgbDescription));
      TimgData Back;
      QVERIFY(Back.ReadMetadataFile(QFile::encodeName(Path).toStdString()));
      QCOMPARE(Back.FExifInfo->IndexOfTag("InterColorProfile"), -1);
      QCOMPARE(Back.HasIptc(), Ext == ".jpg");
    }
  }

  // Photos whose Exif data a PNG file (eXIf) or a Photoshop file (resource
  // 1058) holds: the photo's tag lines and turn come from it, and JPEG and
  // PNG outputs come out upright with it, saying Orientation 1 and their own
  // size, without a fault the photo did not have.
  void exifOfPngAndPhotoshopPhotosIsTheirs() {
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) QSKIP("exiftool is not installed");
    QDir().mkpath(tmp("in"));
    const QString Png = tmp("in/phone.png");
    TvgBitmap Picture(40, 30);
    std::fill_n(Picture.Bits(), Picture.PixelCount(), 0xFF2060C0u);
    TMemoryStream Encoded;
    QVERIFY(TvgFilterCodecs().SaveToStream(Encoded, Picture, "png", ""));
    WriteFile(Png, PngWithMetadata(std::string(reinterpret_cast<const char*>(Encoded.Memory()), Encoded.Data().size()),
                                   "", ExifTiff("Phone 7", 6)));
    const QString Psd = QString::fromStdString(CorpusPath("Photoshop_8x4_gray.psd"));
    struct Case {
      QString Source, Name, Tag, Value;
      int Rotation;
      TvgPoint Size;
    };
    std::vector<Case> Cases = {{Png, "phone", "Model", "Phone 7", 90, {30, 40}}};
    if (QFileInfo::exists(Psd))
      Cases.push_back({Psd, "Photoshop_8x4_gray", "ModifyDate", "2012:05:22 15:52:27", 0, {8, 4}});
    for (const Case& C : Cases) {
      TvgWatermarkItem Item(C.Source);
      QCOMPARE(Item.Rotation, C.Rotation);
      QVERIFY2(Item.Tags.filter(C.Value).size() == 1, qPrintable(Item.Tags.join(" | ")));
      for (const QString Ext : {".jpg", ".png"}) {
        const QString Out = tmp(C.Name + Ext);
        QDir().mkpath(Out);
        TBatchOptions O;
        O.Dest = Out + "/";
        O.Ext = Ext;
        TBatchPhoto P = Photo(C.Source, 0);
        P.Photo.Rotation = Item.Rotation;
        P.Photo.Mirror = Item.Mirror;
        TBatchRun Run({P}, O, {});
        Run.Run();
        QVERIFY2(Run.EndMessage().isEmpty(), qPrintable(Run.EndMessage()));
        const QString Path = Out + "/" + C.Name + Ext;
        const QString What = Path + ": ";
        TvgBitmap Back(1, 1);
        QVERIFY(TvgFilterCodecs().LoadFromFile(QFile::encodeName(Path).toStdString(), 0, Back));
        QCOMPARE((TvgPoint{static_cast<float>(Back.Width()), static_cast<float>(Back.Height())}), C.Size);
        // A JPEG's Exif data states the size; a PNG's only where the photo's did.
        const bool Sized = Ext == ".jpg" || !Exiftool({"-s3", "-EXIF:ExifImageWidth", C.Source}).isEmpty();
        const QString Size = Sized ? QString("%1\n%2\n").arg(Back.Width()).arg(Back.Height()) : "";
        QCOMPARE(Exiftool({"-s3", "-n", "-EXIF:Orientation", "-EXIF:ExifImageWidth", "-EXIF:ExifImageHeight",
                           "-EXIF:" + C.Tag, Path}),
                 "1\n" + Size + C.Value);
        const QSet<QString> Had = Faults(C.Source);
        for (const QString& Fault : Faults(Path)) QVERIFY2(Had.contains(Fault), qPrintable(What + Fault));
      }
    }
  }

  // A Resize of a photo whose Photoshop segment holds a thumbnail: the
  // JPEG output's Photoshop thumbnail is the output's own, as its Exif
  // thumbnail is, not the photo's old one.
  void photoshopThumbnailShowsTheOutput() {
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) QSKIP("exiftool is not installed");
    const QString Source = QString::fromStdString(CorpusPath("BlueSquare_iptc_xmp.jpg"));
    if (!QFileInfo::exists(Source)) QSKIP("camera corpus not found");
    std::unique_ptr<TvgActionItem> Item = CreateActionItem("TvgResizeItem");
    auto* Resize = qobject_cast<TvgResizeItem*>(Item.get());
    QVERIFY(Resize);
    Resize->SetsmartValue(false);
    Resize->SetwidthValue(100);
    Resize->SetheightValue(100);
    Resize->EyeCheckBox()->setChecked(true);
    QVERIFY(Resize->Active);
    const QString Out = tmp("out");
    QDir().mkpath(Out);
    TBatchOptions O;
    O.Dest = Out + "/";
    O.Ext = ".jpg";
    TvgStyleStack Styles;
    Styles.Styles.push_back(Resize->TakeSnapshot());
    TBatchRun Run({Photo(Source, 0)}, O, std::move(Styles));
    Run.Run();
    QVERIFY2(Run.EndMessage().isEmpty(), qPrintable(Run.EndMessage()));
    const QString Path = Out + "/BlueSquare_iptc_xmp.jpg";
    const auto Binary = [](const QString& Tag, const QString& File) {
      QProcess P;
      P.start("exiftool", {"-b", Tag, File});
      P.waitForFinished(60000);
      return P.readAllStandardOutput();
    };
    const QByteArray Old = Binary("-PhotoshopThumbnail", Source);
    const QByteArray Thumb = Binary("-PhotoshopThumbnail", Path);
    QVERIFY(!Old.isEmpty());
    QVERIFY(Thumb != Old);
    QCOMPARE(Thumb, Binary("-ThumbnailImage", Path));
    TMemoryStream S(std::vector<std::uint8_t>(Thumb.begin(), Thumb.end()));
    TvgBitmap T(0, 0);
    QVERIFY(TvgFilterCodecs().LoadFromStream(S, T));
    QCOMPARE(T.Width(), 160);
    QCOMPARE(T.Height(), 160);  // square, as the output is
    QCOMPARE(Exiftool({"-s3", "-IPTC:Keywords", Path}), Exiftool({"-s3", "-IPTC:Keywords", Source}));
    const QSet<QString> Had = Faults(Source);
    for (const QString& Fault : Faults(Path)) QVERIFY2(Had.contains(Fault), qPrintable(Fault));
  }
};

QTEST_MAIN(TestBatchSources)
#include "test_batch_sources.moc"
