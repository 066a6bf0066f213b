// Batch generation on the real main window: the option checks, where the
// files go and how they are named, the counter that never overwrites, the
// output formats, the metadata of a JPEG output, and the error path.
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QCheckBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <memory>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adobergb.h"
#include "appfuncs.h"
#include "batch.h"
#include "exiftags.h"
#include "vg_filesafety.h"
#include "iccprofile.h"
#include "unnamedfiles.h"
#include "vg_checkbox.h"
#include "vg_streams.h"
#include "mainfrm.h"
#include "outputnaming.h"
#include "platform_services.h"
#include "test_paths.h"
#include "testphotos.h"
#include "ui_generationoptions.h"
#include "ui_mainfrm.h"
#include "vg_bitmap.h"
#include "vg_filter.h"
#include "vg_listbox.h"
#include "vg_stop.h"
#include "vg_system.h"
#include "vg_trackbar.h"
#include "wactions.h"

namespace {
class TAnswers : public TFileDialogs {
 public:
  QString Folder;
  QString ChooseFolder(QWidget*) override { return Folder; }
  QStringList ChooseFiles(QWidget*, const QString&) override { return {}; }
  QString ChooseOpenFile(QWidget*, const QString&) override { return QString(); }
  QString ChooseSaveFile(QWidget*, const QString&, const QString&) override { return QString(); }
};

// A W x H JPEG of one colour, written through the image service.
QString MakePhoto(const QString& Folder, const QString& Name, int W = 40, int H = 30,
                  std::uint32_t Pixel = 0xFF2060C0u) {
  QDir().mkpath(Folder);
  const QString Path = Folder + "/" + Name;
  TvgBitmap B(W, H);
  std::fill_n(B.Bits(), B.PixelCount(), Pixel);
  const QString Ext = QFileInfo(Name).suffix().toLower();
  B.SaveToFile(Path.toStdString(), Ext == "jpg" ? "Quality=90 " : "");
  return Path;
}

QStringList Files(const QString& Folder) {
  QStringList L = QDir(Folder).entryList(QDir::Files, QDir::Name);
  return L;
}

TvgPoint PictureSize(const QString& Path) {
  TvgBitmap B(0, 0);
  if (!CreateDefaultFilter()->LoadFromFile(Path.toStdString(), 0, B)) return TvgPoint{0, 0};
  return TvgPoint{static_cast<float>(B.Width()), static_cast<float>(B.Height())};
}

QByteArray ReadFile(const QString& Path) {
  QFile F(Path);
  if (!F.open(QIODevice::ReadOnly)) return QByteArray();
  return F.readAll();
}

// exiftool's lines for the arguments, or an empty list without exiftool.
QStringList Exiftool(const QStringList& Args, QByteArray* Raw = nullptr) {
  const QString Tool = QStandardPaths::findExecutable("exiftool");
  if (Tool.isEmpty()) return {};
  QProcess P;
  P.start(Tool, Args);
  if (!P.waitForFinished(60000)) return {"exiftool did not finish"};
  const QByteArray Out = P.readAllStandardOutput();
  if (Raw) *Raw = Out;
  return QString::fromUtf8(Out).split('\n', Qt::SkipEmptyParts);
}
bool HaveExiftool() { return !QStandardPaths::findExecutable("exiftool").isEmpty(); }

// exiftool's validation warnings of Output that its Source does not have
// already; "OK" when there are none.
QString NewWarnings(const QString& Output, const QString& Source) {
  QStringList Warnings = Exiftool({"-validate", "-warning", "-a", "-s3", Output}).mid(1);
  const QStringList Before = Exiftool({"-validate", "-warning", "-a", "-s3", Source});
  Warnings.removeIf([&](const QString& W) { return Before.contains(W); });
  return Warnings.isEmpty() ? QString("OK") : Warnings.join(" | ");
}

// A write that takes Room bytes in all, then fails as a full disk does.
namespace FullDisk {
TWriteCall Real = FileWriteCall;
long Room = 0;
long Write(int Fd, const void* Data, std::size_t Size) {
  if (Room <= 0) {
    errno = ENOSPC;
    return -1;
  }
  const long N = Real(Fd, Data, std::min<std::size_t>(Size, static_cast<std::size_t>(Room)));
  if (N > 0) Room -= N;
  return N;
}
}  // namespace FullDisk

// Puts a link to Target at Name when the first byte of an output is written.
namespace LinkOnWrite {
TWriteCall Real = FileWriteCall;
QString Target, Name;
bool Placed = false;
long Write(int Fd, const void* Data, std::size_t Size) {
  if (!Placed) Placed = QFile::link(Target, Name);
  return Real(Fd, Data, Size);
}
}  // namespace LinkOnWrite

// A watermark that holds the render of every photo whose file name starts
// with "held" until the render is stopped or the hold is let go.
namespace Hold {
std::atomic<bool> Reached{false}, Released{false};
class TSnapshot : public TvgActionSnapshot {
 public:
  using TvgActionSnapshot::TvgActionSnapshot;
  void Apply(const TvgPhotoSnapshot* Photo, TvgBitmap&, TvgRect&) override {
    if (!Photo || QFileInfo(Photo->DisplayName).fileName().startsWith("held") == false) return;
    Reached = true;
    // Never for good: a test that fails lets go after a while.
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Released && !RenderStopRequested() && std::chrono::steady_clock::now() < Until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TSnapshot>(*this); }
};
class TItem : public TvgActionItem {
 public:
  TItem() { Active = true; }
  std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const override { return std::make_unique<TSnapshot>(*this); }
};
}  // namespace Hold

// Every entry of a folder, hidden ones included.
QStringList AllEntries(const QString& Folder) {
  return QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

class TestBatch : public QObject {
  Q_OBJECT

  std::unique_ptr<TfrmWatermark> W;
  TAnswers* Answers = nullptr;
  std::unique_ptr<QTemporaryDir> Temp;

  Ui::TfrmWatermark& ui() { return *W->UI(); }
  Ui::TGenerationOptions& opt() { return *W->UI()->layoutOptions->UI(); }
  TBatchGenerator* batch() { return W->findChild<TBatchGenerator*>("batchGenerator"); }
  QString tmp(const QString& Sub) { return Temp->path() + "/" + Sub; }

  void addPhotos(const QStringList& Paths) {
    for (const QString& P : Paths) W->AddPhoto(P);
    W->AfterAdding();
  }

  // Opens the options, lets Setup fill them in and presses "Start".
  void start(const std::function<void()>& Setup = {}) {
    ui().btnGenerate->click();
    QVERIFY(ui().layoutOptions->isVisible());
    if (Setup) Setup();
    opt().btnStart->click();
  }

 private slots:
  void initTestCase() {
    InstallPlatformServices();
    RegisterItemClasses();
  }

  void init() {
    Temp = std::make_unique<QTemporaryDir>();
    W = std::make_unique<TfrmWatermark>();
    auto Dialogs = std::make_unique<TAnswers>();
    Answers = Dialogs.get();
    W->SetFileDialogs(std::move(Dialogs));
    W->resize(996, 632);
    W->show();
  }

  void cleanup() {
    W.reset();
    Temp.reset();
  }

  void optionDefaults() {
    QVERIFY(!ui().layoutOptions->isVisible());
    QVERIFY(opt().checkDestFolder->isChecked());
    QVERIFY(!opt().checkSameFolder->isChecked());
    QVERIFY(opt().autoRenameOriginal->isChecked());
    QCOMPARE(opt().listFormat->currentText(), QString("JPEG"));
    QCOMPARE(opt().jpegQuality->Value(), 0.8f);
    QVERIFY(opt().jpegQuality->Tracking());
    QVERIFY(opt().checkSaveExif->isChecked());
    QCOMPARE(opt().checkSameFolder->text(), QString("Original destination."));
    QCOMPARE(opt().checkDestFolder->text(), QString("To The"));
    QCOMPARE(opt().checkSaveExif->text(), QString("Save Exif, IPTC"));
    QCOMPARE(opt().rectOptions->size(), QSize(377, 423));
    // The date format is a plain choice of the two patterns: no text of one's own.
    QVERIFY(!opt().dateFormat->isEditable());
    QCOMPARE(opt().dateFormat->count(), 2);
    QCOMPARE(opt().dateFormat->currentText(), QString("d-m-y"));

    // The format pages follow the format.
    opt().listFormat->setCurrentText("PNG");
    QVERIFY(!opt().jpegLayout->isVisibleTo(opt().rectOptions));
    QVERIFY(opt().pngLayout->isVisibleTo(opt().rectOptions));
    opt().listFormat->setCurrentText("GIF");
    QVERIFY(!opt().pngLayout->isVisibleTo(opt().rectOptions));
    QVERIFY(!opt().jpegLayout->isVisibleTo(opt().rectOptions));
    opt().listFormat->setCurrentText("JPEG");
    QVERIFY(opt().jpegLayout->isVisibleTo(opt().rectOptions));
  }

  void chooseDestination() {
    Answers->Folder = "/some/where";
    opt().btnSelectDest->click();
    QCOMPARE(opt().textDestFolder->text(), QString("/some/where/"));
    Answers->Folder = "/else/";
    opt().btnSelectDest->click();
    QCOMPARE(opt().textDestFolder->text(), QString("/else/"));
    QVERIFY(opt().checkDestFolder->isChecked());
    Answers->Folder.clear();  // cancelled
    opt().btnSelectDest->click();
    QCOMPARE(opt().textDestFolder->text(), QString("/else/"));
  }

  void checksInTheirOrder_data() {
    QTest::addColumn<bool>("SameFolder");
    QTest::addColumn<QString>("Folder");
    QTest::addColumn<QString>("Prefix");
    QTest::addColumn<QString>("Naming");
    QTest::addColumn<int>("Format");
    QTest::addColumn<QString>("Message");
    QTest::newRow("folder first, even with no format") << false << "" << "" << "original" << -1
                                                       << "Please select destination folder.";
    QTest::newRow("same folder needs a prefix or suffix") << true << "" << "" << "original" << -1
                                                          << "Please type prefix or suffix.";
    QTest::newRow("then the format") << true << "" << "" << "index" << -1 << "Please select output format.";
    QTest::newRow("a prefix is enough") << true << "" << "x_" << "original" << -1
                                        << "Please select output format.";
  }

  void checksInTheirOrder() {
    QFETCH(bool, SameFolder);
    QFETCH(QString, Folder);
    QFETCH(QString, Prefix);
    QFETCH(QString, Naming);
    QFETCH(int, Format);
    QFETCH(QString, Message);
    addPhotos({MakePhoto(tmp("in"), "a.jpg")});
    start([&] {
      (SameFolder ? opt().checkSameFolder : opt().checkDestFolder)->setChecked(true);
      opt().textDestFolder->setText(Folder);
      opt().textPrefix->setText(Prefix);
      (Naming == "index" ? opt().autoRenameIndex : opt().autoRenameOriginal)->setChecked(true);
      opt().listFormat->setCurrentIndex(Format);
    });
    QVERIFY(ui().layoutOptions->isVisible());
    QVERIFY(opt().hintRect->isVisible());
    QCOMPARE(opt().hintText->text(), Message);
    QCOMPARE(Files(tmp("in")), QStringList({"a.jpg"}));

    // "Cancel" clears the message and closes the panel.
    opt().btnCancel->click();
    QVERIFY(!ui().layoutOptions->isVisible());
    QVERIFY(!opt().hintRect->isVisible());
    QVERIFY(opt().hintText->text().isEmpty());
  }

  void originalDestinationWithImageIndex() {
    const QString A = MakePhoto(tmp("one"), "a.jpg");
    const QString B = MakePhoto(tmp("two"), "b.jpg");
    addPhotos({A, B});
    ui().thumbList->SetItemIndex(1);
    start([&] {
      opt().checkSameFolder->setChecked(true);
      opt().autoRenameIndex->setChecked(true);
    });
    QVERIFY(!ui().layoutOptions->isVisible());
    QCOMPARE(Files(tmp("one")), QStringList({"a.jpg"}));
    QCOMPARE(Files(tmp("two")), QStringList({"0.jpg", "1.jpg", "b.jpg"}));
    QCOMPARE(ui().thumbList->ItemIndex(), 1);  // the selection comes back
    QVERIFY(!ui().layoutIndicator->isVisible());
  }

  // A photo that asks for its whole picture keeps the rectangle its batch
  // render cropped to.
  void wholeCropReachesThePhoto() {
    addPhotos({MakePhoto(tmp("in"), "a.jpg", 40, 30), MakePhoto(tmp("in"), "b.jpg", 20, 50)});
    auto* B = qobject_cast<TvgWatermarkItem*>(ui().thumbList->Item(1));
    B->Crop = true;
    QCOMPARE(RectWidth(B->CropRect), 0.0f);
    start([&] { opt().textDestFolder->setText(tmp("out")); });
    QTRY_COMPARE(B->CropRect, MakeRect(0, 0, 20, 50));
  }

  void counterNeverOverwrites() {
    addPhotos({MakePhoto(tmp("x"), "photo.jpg", 40, 30), MakePhoto(tmp("y"), "photo.jpg", 50, 20)});
    const QString Out = tmp("out");
    start([&] { opt().textDestFolder->setText(Out); });
    QCOMPARE(Files(Out), QStringList({"photo-1.jpg", "photo.jpg"}));
    QCOMPARE(PictureSize(Out + "/photo.jpg"), (TvgPoint{40, 30}));
    QCOMPARE(PictureSize(Out + "/photo-1.jpg"), (TvgPoint{50, 20}));
    const QByteArray First = [&] {
      QFile F(Out + "/photo.jpg");
      F.open(QIODevice::ReadOnly);
      return F.readAll();
    }();

    start();
    QCOMPARE(Files(Out), QStringList({"photo-1.jpg", "photo-2.jpg", "photo-3.jpg", "photo.jpg"}));
    QFile F(Out + "/photo.jpg");
    QVERIFY(F.open(QIODevice::ReadOnly));
    QCOMPARE(F.readAll(), First);
    QCOMPARE(PictureSize(Out + "/photo-3.jpg"), (TvgPoint{50, 20}));
  }

  // The names an output may take when its own is taken: counted on before
  // the extension of the file name part, after a name that has none.
  void numberedOutputNames() {
    const struct {
      const char* First;
      long long n;
      const char* Name;
    } Cases[] = {
        {"out/p.png", 0, "out/p.png"},
        {"out/p.png", 3, "out/p-3.png"},
        {"out/noext", 1, "out/noext-1"},
        {"a.b/photo", 2, "a.b/photo-2"},
        {"a/photo.final.jpg", 1, "a/photo.final-1.jpg"},
    };
    for (const auto& C : Cases) QCOMPARE(NumberedName(C.First, C.n), QString(C.Name));
  }

  void prefixWithImageIndex() {
    addPhotos({MakePhoto(tmp("in"), "z.jpg"), MakePhoto(tmp("in"), "y.jpg"), MakePhoto(tmp("in"), "x.jpg")});
    const QString Out = tmp("out/sub");  // created with its parents
    start([&] {
      opt().textDestFolder->setText(Out);
      opt().textPrefix->setText("img_");
      opt().autoRenameIndex->setChecked(true);
    });
    QCOMPARE(Files(Out), QStringList({"img_0.jpg", "img_1.jpg", "img_2.jpg"}));
  }

  void dateNamesUseTheFileDate() {
    const QString P = MakePhoto(tmp("in"), "d.jpg");
    // 5 March 2010, 12:00 local time.
    QFile F(P);
    QVERIFY(F.open(QIODevice::ReadWrite));
    QVERIFY(F.setFileTime(QDateTime(QDate(2010, 3, 5), QTime(12, 0)), QFileDevice::FileModificationTime));
    F.close();
    addPhotos({P});
    const QString Out = tmp("out");
    start([&] {
      opt().textDestFolder->setText(Out + "/");
      opt().autoRenameDate->setChecked(true);
      opt().dateFormat->setCurrentIndex(1);
      opt().textSuffix->setText("_s");
    });
    QCOMPARE(Files(Out), QStringList({"05- -March- -2010_s.jpg"}));
    QCOMPARE(BatchBaseName(TBatchNaming::FileDate, P, 0, "d-m-y"), QString("5-3-10"));
    QCOMPARE(BatchBaseName(TBatchNaming::OriginalName, "/a.b/photo.final.jpg", 0, ""), QString("photo.final"));
    QCOMPARE(BatchBaseName(TBatchNaming::OriginalName, "/a.b/photo", 0, ""), QString("photo"));
  }

  void qualityParameters() {
    QCOMPARE(SaveParameters("JPEG", opt().jpegQuality->Value()), std::string("Quality=80 "));
    opt().jpegQuality->SetValue(5);
    QCOMPARE(SaveParameters("JPEG", opt().jpegQuality->Value()), std::string("Quality=100 "));
    // The control's lowest value writes quality 1, as its caption says.
    opt().jpegQuality->SetValue(-5);
    QCOMPARE(opt().jpegQuality->Value(), opt().jpegQuality->Min());
    QCOMPARE(SaveParameters("JPEG", opt().jpegQuality->Value()), std::string("Quality=1 "));
    QCOMPARE(SaveParameters("JPEG", 0.004f), std::string("Quality=1 "));
    QCOMPARE(SaveParameters("JPEG", 0.02f), std::string("Quality=2 "));
    QCOMPARE(SaveParameters("PNG", 0.8f), std::string());
    QCOMPARE(SaveParameters("JP2", 0.8f), std::string());
  }

  void otherFormats_data() {
    QTest::addColumn<QString>("Format");
    QTest::addColumn<QString>("Ext");
    QTest::newRow("PNG") << "PNG" << ".png";
    QTest::newRow("BMP") << "BMP" << ".bmp";
    QTest::newRow("GIF") << "GIF" << ".gif";
    QTest::newRow("JP2") << "JP2" << ".jp2";
  }

  void otherFormats() {
    QFETCH(QString, Format);
    QFETCH(QString, Ext);
    // A photo with EXIF data: of the other formats only PNG holds it (in
    // its eXIf chunk), read back with the output's size.
    const QString Source = QString::fromStdString(CorpusPath("Nikon_COOLPIX-P6000_gps.jpg"));
    if (!QFileInfo::exists(Source)) QSKIP("camera corpus not found");
    addPhotos({Source, MakePhoto(tmp("in"), "small.jpg", 33, 21)});
    const QString Out = tmp("out");
    start([&] {
      opt().textDestFolder->setText(Out);
      opt().listFormat->setCurrentText(Format);
    });
    QCOMPARE(Files(Out), QStringList({"Nikon_COOLPIX-P6000_gps" + Ext, "small" + Ext}));
    QCOMPARE(PictureSize(Out + "/small" + Ext), (TvgPoint{33, 21}));
    QCOMPARE(PictureSize(Out + "/Nikon_COOLPIX-P6000_gps" + Ext), (TvgPoint{640, 480}));
    TimgData D;
    D.ReadMetadataFile((Out + "/Nikon_COOLPIX-P6000_gps" + Ext).toStdString());
    QCOMPARE(D.HasExif(), Ext == ".png");
    if (!D.HasExif()) return;
    TimgData S;
    QVERIFY(S.ReadMetadataFile(Source.toStdString()));
    QCOMPARE(D.FExifInfo->TagValueByName("Model"), S.FExifInfo->TagValueByName("Model"));
    QCOMPARE(D.FExifInfo->TagValueByName("DateTimeOriginal"), S.FExifInfo->TagValueByName("DateTimeOriginal"));
    QCOMPARE(D.FExifInfo->GetTagInteger("ExifImageWidth"), 640);
    QCOMPARE(D.FExifInfo->GetTagInteger("ExifImageLength"), 480);
  }

  void jpegKeepsTheMetadata_data() {
    QTest::addColumn<QString>("Photo");
    QTest::addColumn<QString>("Software");
    QTest::newRow("long field") << "Nikon_COOLPIX-P6000_gps.jpg" << "Quorvel Lumirex";
    QTest::newRow("field of 8 bytes") << "Epson_PhotoPC-3100Z_EPSN0011.jpg" << "Quorvel";
  }

  void jpegKeepsTheMetadata() {
    QFETCH(QString, Photo);
    QFETCH(QString, Software);
    const QString Source = QString::fromStdString(CorpusPath(Photo.toStdString()));
    if (!QFileInfo::exists(Source)) QSKIP("camera corpus not found");
    addPhotos({Source});
    // A crop gives the output a size of its own.
    auto* Item = qobject_cast<TvgWatermarkItem*>(ui().thumbList->Item(0));
    Item->Crop = true;
    Item->CropRect = MakeRect(10, 20, 330, 220);
    const QString Out = tmp("out");
    start([&] { opt().textDestFolder->setText(Out); });
    const QString Result = Out + "/" + Photo;
    QCOMPARE(PictureSize(Result), (TvgPoint{320, 200}));

    const QString Tool = QStandardPaths::findExecutable("exiftool");
    if (!Tool.isEmpty()) {
      QProcess P;
      P.start(Tool, {"-s3", "-n", "-Software", "-ExifImageWidth", "-ExifImageHeight", Result});
      QVERIFY(P.waitForFinished(60000));
      const QStringList Lines = QString::fromUtf8(P.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
      QCOMPARE(Lines, QStringList({Software, "320", "200"}));
    }

    // Our own reader shows the padding after the text as dots.
    TimgData D;
    QVERIFY(D.ReadMetadataFile(Result.toStdString()));
    QVERIFY(D.HasExif());
    QString Text = QString::fromStdString(D.FExifInfo->TagValueByName("Software"));
    while (Text.endsWith('.') || Text.endsWith(' ')) Text.chop(1);
    QCOMPARE(Text, Software);
    QCOMPARE(D.FExifInfo->GetTagInteger("ExifImageWidth"), 320);
    QCOMPARE(D.FExifInfo->GetTagInteger("ExifImageLength"), 200);
  }

  void jpegWithoutKeptMetadata() {
    const QString Source = QString::fromStdString(CorpusPath("Nikon_COOLPIX-P6000_gps.jpg"));
    if (!QFileInfo::exists(Source)) QSKIP("camera corpus not found");
    addPhotos({Source, MakePhoto(tmp("in"), "plain.jpg")});
    const QString Out = tmp("out");
    start([&] {
      opt().textDestFolder->setText(Out);
      opt().checkSaveExif->setChecked(false);
    });
    for (const QString& Name : Files(Out)) {
      TimgData D;
      D.ReadMetadataFile((Out + "/" + Name).toStdString());
      QVERIFY2(!D.HasExif(), qPrintable(Name));
    }
    QCOMPARE(Files(Out).size(), 2);
  }

  void unwritableDestinationStopsBeforeStarting() {
    const QString P = MakePhoto(tmp("in"), "a.jpg");
    addPhotos({P});
    // Permission bits do not stop root: a folder whose parent is a plain file
    // can be made by no one.
    QFile Blocker(tmp("blocker"));
    QVERIFY(Blocker.open(QIODevice::WriteOnly));
    Blocker.close();
    start([&] { opt().textDestFolder->setText(tmp("blocker/out")); });
    QVERIFY(ui().layoutOptions->isVisible());
    QVERIFY(opt().hintRect->isVisible());
    QVERIFY(opt().hintText->toolTip().contains("blocker/out"));
    QVERIFY(!ui().layoutIndicator->isVisible());
    QCOMPARE(ui().thumbList->ItemIndex(), 0);
  }

  void errorOnOnePhotoStopsTheBatch() {
    // The third photo's output name is longer than a file name may be.
    const QString Long = QString(240, 'n') + ".jpg";
    addPhotos({MakePhoto(tmp("in"), "a.jpg"), MakePhoto(tmp("in"), "b.jpg"), MakePhoto(tmp("in"), Long),
               MakePhoto(tmp("in"), "c.jpg")});
    ui().thumbList->SetItemIndex(1);
    const QString Out = tmp("out");
    start([&] {
      opt().textDestFolder->setText(Out);
      opt().textSuffix->setText(QString(20, 's'));
    });
    const QString S(20, 's');
    QCOMPARE(Files(Out), QStringList({"a" + S + ".jpg", "b" + S + ".jpg"}));
    QCOMPARE(PictureSize(Out + "/a" + S + ".jpg"), (TvgPoint{40, 30}));
    QVERIFY(!batch()->LastError().isEmpty());
    QVERIFY(ui().layoutOptions->isVisible());
    QCOMPARE(opt().hintText->toolTip(), batch()->LastError());
    QVERIFY(!ui().layoutIndicator->isVisible());
    QCOMPARE(ui().thumbList->ItemIndex(), 1);
    QVERIFY(ui().AddFolder1->isEnabled());
    QVERIFY(ui().layerThumb->isEnabled());
    QVERIFY(!batch()->Running());
  }

  void photoListIsLockedWhileRunning() {
    // Large enough that each photo takes a few of the probe's ticks, and
    // both loaded by the batch (the shown photo comes second).
    addPhotos({MakePhoto(tmp("in"), "a.jpg", 1600, 1200), MakePhoto(tmp("in"), "b.jpg", 1600, 1200)});
    ui().thumbList->SetItemIndex(1);
    int Seen = 0, Unlocked = 0, Overlapped = 0, Indicated = 0;
    QStringList Texts;
    QTimer Probe;
    Probe.setInterval(1);
    connect(&Probe, &QTimer::timeout, this, [&] {
      if (!batch()->Running()) return;
      ++Seen;
      // The panel slides away first; the progress box shows only after it.
      if (ui().layoutIndicator->isVisible()) ++Indicated;
      if (ui().layoutIndicator->isVisible() && ui().layoutOptions->isVisible()) ++Overlapped;
      if (ui().AddFolder1->isEnabled() || ui().AddFiles1->isEnabled() || ui().Clear1->isEnabled() ||
          ui().layerThumb->isEnabled())
        ++Unlocked;
    });
    // Every text the overlay is given, as it is given: a photo can be done
    // between two ticks of the probe.
    const QMetaObject::Connection Shown =
        connect(batch(), &TBatchGenerator::ProgressShown, this, [&](const QString& T) { Texts << T; });
    Probe.start();
    const QString Out = tmp("out");
    start([&] { opt().textDestFolder->setText(Out); });
    Probe.stop();
    disconnect(Shown);
    QVERIFY(Seen > 0);
    QCOMPARE(Unlocked, 0);
    QVERIFY(Indicated > 0);
    QCOMPARE(Overlapped, 0);
    QVERIFY(Texts.contains("Generating file " + Out + "/a.jpg... (1 of 2)"));
    QVERIFY(Texts.contains("Generating file " + Out + "/b.jpg... (2 of 2)"));
    QVERIFY(ui().AddFolder1->isEnabled());
    QVERIFY(ui().Clear1->isEnabled());
  }

  // Closing the window (close box or File > Exit) while a batch runs asks
  // first. "Stop" stops the batch as a failure does: the first photo's file,
  // written already, stays whole; the photo held in its render and the one
  // after it leave nothing, no temporary file either; then the window
  // closes. "Continue" keeps the window and the batch goes on to its end.
  void closingDuringABatchAsksFirst_data() {
    QTest::addColumn<bool>("Exit");
    QTest::addColumn<bool>("Stop");
    QTest::newRow("close box, Stop") << false << true;
    QTest::newRow("close box, Continue") << false << false;
    QTest::newRow("File > Exit, Stop") << true << true;
    QTest::newRow("File > Exit, Continue") << true << false;
  }

  void closingDuringABatchAsksFirst() {
    QFETCH(bool, Exit);
    QFETCH(bool, Stop);
    addPhotos({MakePhoto(tmp("in"), "a.jpg"), MakePhoto(tmp("in"), "held.jpg"), MakePhoto(tmp("in"), "c.jpg")});
    W->AddWatermarkItem(new Hold::TItem);
    Hold::Reached = false;
    Hold::Released = false;
    const QString Out = tmp("out");
    bool Asked = false, Answered = false, ClosedWhileRunning = false;
    QString Question;
    QTimer Probe;
    Probe.setInterval(1);
    connect(&Probe, &QTimer::timeout, this, [&] {
      if (!batch()->Running()) return;
      if (!Asked) {
        // Held in the second photo, the first one's file written whole.
        if (!Hold::Reached || PictureSize(Out + "/a.jpg") != TvgPoint{40, 30}) return;
        Asked = true;
        if (Exit) ui().Exit1->trigger();
        else W->close();
        ClosedWhileRunning = !W->isVisible();
        return;
      }
      auto* Box = W->findChild<QMessageBox*>("stopBatchQuestion");
      if (Answered || !Box || !Box->isVisible()) return;
      Answered = true;
      Question = Box->text();
      Box->findChild<QPushButton*>(Stop ? "btnStopBatch" : "btnContinueBatch")->click();
      if (!Stop) Hold::Released = true;
    });
    Probe.start();
    start([&] { opt().textDestFolder->setText(Out); });
    Probe.stop();
    QVERIFY(Asked);
    QVERIFY(Answered);
    QVERIFY(!ClosedWhileRunning);
    QCOMPARE(Question, QString("Photos are still being generated. Stop the batch and close Lumirex?"));
    QVERIFY(!batch()->Running());
    QCOMPARE(PictureSize(Out + "/a.jpg"), (TvgPoint{40, 30}));
    if (Stop) {
      QCOMPARE(AllEntries(Out), QStringList({"a.jpg"}));
      QCOMPARE(batch()->LastError(), QString("The batch was stopped."));
      // The window closes once the batch has ended; the panel does not come
      // back with a message.
      QTRY_VERIFY(!W->isVisible());
      QVERIFY(!ui().layoutOptions->isVisible());
    } else {
      QCOMPARE(AllEntries(Out), QStringList({"a.jpg", "c.jpg", "held.jpg"}));
      QVERIFY(batch()->LastError().isEmpty());
      QTest::qWait(50);
      QVERIFY(W->isVisible());
      QVERIFY(!W->findChild<QMessageBox*>("stopBatchQuestion"));
    }
  }

  // The progress box names the photo whose file is finished next in list
  // order, with its place in the batch, while photos after it are worked on
  // already; a long folder is shortened in its middle, never the file name.
  void progressNamesThePhotoFinishedNext_data() {
    QTest::addColumn<QString>("Sub");
    QTest::newRow("short folder") << "out";
    QTest::newRow("long folder") << "out/" + QString(70, 'x') + "/" + QString(70, 'y') + "/" + QString(70, 'z');
  }

  void progressNamesThePhotoFinishedNext() {
    QFETCH(QString, Sub);
    addPhotos({MakePhoto(tmp("in"), "a.jpg"), MakePhoto(tmp("in"), "held.jpg"), MakePhoto(tmp("in"), "c.jpg"),
               MakePhoto(tmp("in"), "d.jpg")});
    W->AddWatermarkItem(new Hold::TItem);
    Hold::Reached = false;
    Hold::Released = false;
    const QString Out = tmp(Sub);
    QStringList Texts;
    const QMetaObject::Connection Shown =
        connect(batch(), &TBatchGenerator::ProgressShown, this, [&](const QString& T) { Texts << T; });
    QString Label, Tip;
    int LabelWidth = 0, TextWidth = 0;
    QTimer Probe;
    Probe.setInterval(1);
    QElapsedTimer Held;
    connect(&Probe, &QTimer::timeout, this, [&] {
      if (!Hold::Reached || Hold::Released) return;
      // Held in the second photo for a while: the photos after it are done
      // meanwhile, where there are cores for them.
      if (!Held.isValid()) Held.start();
      if (Held.elapsed() < 300) return;
      QLabel* L = batch()->LoadingText();
      Label = L->text().remove(QChar(0x200B));
      Tip = L->toolTip();
      LabelWidth = L->contentsRect().width();
      TextWidth = L->fontMetrics().horizontalAdvance(L->text());
      Hold::Released = true;
    });
    Probe.start();
    start([&] { opt().textDestFolder->setText(Out); });
    Probe.stop();
    disconnect(Shown);
    QCOMPARE(Files(Out), QStringList({"a.jpg", "c.jpg", "d.jpg", "held.jpg"}));
    QCOMPARE(Texts, QStringList({"Generating file " + Out + "/a.jpg... (1 of 4)",
                                 "Generating file " + Out + "/held.jpg... (2 of 4)",
                                 "Generating file " + Out + "/c.jpg... (3 of 4)",
                                 "Generating file " + Out + "/d.jpg... (4 of 4)"}));
    const QString Whole = "Generating file " + Out + "/held.jpg... (2 of 4)";
    QCOMPARE(Tip, Whole);
    QVERIFY2(TextWidth <= LabelWidth, qPrintable(Label));
    if (Sub == "out") {
      QCOMPARE(Label, Whole);
    } else {
      QVERIFY2(Label.contains(QChar(0x2026)), qPrintable(Label));
      QVERIFY2(Label.endsWith("/held.jpg... (2 of 4)"), qPrintable(Label));
      QVERIFY(Label.startsWith("Generating file /"));
    }
  }

  void aSecondStartDuringTheBatchIsIgnored() {
    addPhotos({MakePhoto(tmp("in"), "a.jpg"), MakePhoto(tmp("in"), "b.jpg")});
    const QString Out = tmp("out");
    int Presses = 0;
    start([&] {
      opt().textDestFolder->setText(Out);
      // Pressed again while the panel slides away and while the first photo renders.
      for (int Ms : {20, 150, 300})
        QTimer::singleShot(Ms, this, [&] {
          ++Presses;
          opt().btnStart->click();
        });
    });
    QTRY_COMPARE(Presses, 3);
    QCOMPARE(Files(Out), QStringList({"a.jpg", "b.jpg"}));
  }

  // A message naming a long path is shown whole: wrapped over the strip, the
  // folders shortened in their middle only when they must be, the file names
  // and the cause kept whole whatever blanks the paths hold, the whole text
  // on hover.
  void longMessagesShowWhole_data() {
    QTest::addColumn<QString>("Message");
    QTest::addColumn<bool>("Shortened");
    QTest::addColumn<QStringList>("Whole");  // parts shown as they are
    QTest::newRow("fits on two lines")
        << "Could not create the file /home/someone/Pictures/out/img_0.jpg: No such file or directory." << false
        << QStringList{"Could not create the file /", "/img_0.jpg: No such file or directory."};
    QTest::newRow("too long") << "Could not create the file /" + QString("a_rather_long_folder_name/").repeated(12) +
                                     "img_0.jpg: No such file or directory."
                              << true
                              << QStringList{"Could not create the file /", "/img_0.jpg: No such file or directory."};
    const QString Folder = "/home/someone/Watermarked for web/" + QString("a folder with blanks/").repeated(8);
    QTest::newRow("blanks in the path") << "Could not write " + Folder + "photo of us.png: No space left on device"
                                        << true
                                        << QStringList{"Could not write /", "/photo of us.png: No space left on device"};
    QTest::newRow("two paths with blanks")
        << "Could not write " + Folder + "photo of us.png: No space left on device. The incomplete file " + Folder +
               "photo of us.png is left behind."
        << true
        << QStringList{"Could not write /", "/photo of us.png: No space left on device. The incomplete file /",
                       "/photo of us.png is left behind."};
    // More names than the strip holds: those that fit, whole, then "…".
    QStringList Names;
    for (int i = 1; i <= 40; ++i) Names << QString("/in/photo_%1.jpg").arg(i, 2, 10, QChar('0'));
    QTest::newRow("many unreadable photos")
        << SkippedPhotosText(Names) + "." << true
        << QStringList{"40 photos could not be read: photo_01.jpg, photo_02.jpg, ", QString(", ") + QChar(0x2026)};
    // A file name longer than the strip: as much of it as fits.
    const QString Long = QString("long_name_").repeated(30);
    QTest::newRow("a file name longer than the strip")
        << "Could not write /in/" + Long + ".png: No space left on device" << true
        << QStringList{"Could not write ", "/long_name_long_name_long_name_long_name_"};
  }

  void longMessagesShowWhole() {
    QFETCH(QString, Message);
    QFETCH(bool, Shortened);
    QFETCH(QStringList, Whole);
    ui().btnGenerate->click();
    ui().layoutOptions->ShowHint(Message);
    QLabel* L = opt().hintText;
    QString Shown = L->text();
    const QRect Box = L->contentsRect();
    const QRect Need = L->fontMetrics().boundingRect(QRect(0, 0, Box.width(), 1 << 20),
                                                     Qt::TextWordWrap | Qt::AlignHCenter, Shown);
    QVERIFY2(Need.width() <= Box.width() && Need.height() <= Box.height(), qPrintable(Shown));
    QVERIFY(L->wordWrap());
    Shown.remove(QChar(0x200B));
    QVERIFY2(Shown.startsWith(Whole.first()), qPrintable(Shown));
    for (const QString& Part : Whole) QVERIFY2(Shown.contains(Part), qPrintable(Shown));
    QCOMPARE(Shown.contains(QChar(0x2026)), Shortened);
    if (!Shortened) QCOMPARE(Shown, Message);
    QCOMPARE(L->toolTip(), Message);
  }

  // A write error in a folder whose names hold blanks, shown in the panel:
  // the file's name and the cause whole, only the folder shortened.
  void aWriteErrorKeepsTheFileName() {
    const QString Out = tmp("Watermarked for web/") + QString("a folder with blanks/").repeated(6);
    QVERIFY(QDir().mkpath(Out));
    addPhotos({MakePhoto(tmp("in"), "photo of us.jpg", 40, 30)});
    FullDisk::Room = 0;
    FileWriteCall = FullDisk::Write;
    start([&] {
      opt().textDestFolder->setText(Out);
      opt().listFormat->setCurrentText("PNG");
    });
    FileWriteCall = FullDisk::Real;
    const QString Message = "Could not write " + Out + "photo of us.png: No space left on device";
    QCOMPARE(batch()->LastError(), Message);
    QVERIFY(ui().layoutOptions->isVisible());
    QCOMPARE(opt().hintText->toolTip(), Message);
    QString Shown = opt().hintText->text();
    Shown.remove(QChar(0x200B));
    QVERIFY2(Shown.contains(QChar(0x2026)), qPrintable(Shown));
    QVERIFY2(Shown.startsWith("Could not write " + Temp->path().left(4)), qPrintable(Shown));
    QVERIFY2(Shown.endsWith("/photo of us.png: No space left on device"), qPrintable(Shown));
  }

  // A destination folder that cannot be made: the panel says which and why,
  // and nothing starts.
  void aFolderThatCannotBeMadeSaysWhy_data() {
    QTest::addColumn<QString>("Case");
    QTest::newRow("a file of that name") << "taken";
    QTest::newRow("a file on the way") << "blocked";
    QTest::newRow("permission denied") << "locked";
    QTest::newRow("read-only file system") << "read-only";
  }

  void aFolderThatCannotBeMadeSaysWhy() {
    QFETCH(QString, Case);
    addPhotos({MakePhoto(tmp("in"), "a.jpg")});
    auto MakeFile = [](const QString& Name) {
      QFile F(Name);
      return F.open(QIODevice::WriteOnly);
    };
    QString Dest, Reason;
    bool AsNobody = false;
    if (Case == "taken") {
      QVERIFY(MakeFile(tmp("taken")));
      Dest = tmp("taken");
      Reason = "A file of that name exists";
    } else if (Case == "blocked") {
      QVERIFY(MakeFile(tmp("blocker")));
      Dest = tmp("blocker/out/more");
      Reason = tmp("blocker") + " is a file";
    } else if (Case == "locked") {
      QVERIFY(QDir().mkpath(tmp("locked")));
      QVERIFY(::chmod(QFile::encodeName(Temp->path()).constData(), 0755) == 0);
      QVERIFY(::chmod(QFile::encodeName(tmp("locked")).constData(), 0555) == 0);
      Dest = tmp("locked/out");
      Reason = "Permission denied";
      // Root passes every permission check: act as nobody on this thread.
      AsNobody = ::geteuid() == 0;
    } else {
      MakeDirCall = [](const char*, mode_t) {
        errno = EROFS;
        return -1;
      };
      Dest = tmp("on a read-only disk/out");
      Reason = "Read-only file system";
    }
    if (AsNobody) ::setfsuid(65534);
    start([&] { opt().textDestFolder->setText(Dest); });
    if (AsNobody) ::setfsuid(0);
    MakeDirCall = ::mkdir;
    QVERIFY(ui().layoutOptions->isVisible());
    QVERIFY(opt().hintRect->isVisible());
    QCOMPARE(opt().hintText->toolTip(), "Could not create the folder " + Dest + "/: " + Reason + ".");
    QVERIFY(!QFileInfo(Dest).isDir());
    QVERIFY(!ui().layoutIndicator->isVisible());
    QVERIFY(!batch()->Running());
  }

  // Unreadable photos between good ones: the good ones are written, the bad
  // ones get no file (never a copy of another photo), and the panel names them.
  void unreadablePhotosAreSkipped() {
    const QString A = MakePhoto(tmp("in"), "a.jpg", 40, 30);
    QFile Zero(tmp("in/zero.jpg"));
    QVERIFY(Zero.open(QIODevice::WriteOnly));
    Zero.close();
    const QByteArray Whole = ReadFile(MakePhoto(tmp("in"), "whole.jpg", 300, 200));
    QFile Cut(tmp("in/cut.jpg"));
    QVERIFY(Cut.open(QIODevice::WriteOnly));
    Cut.write(Whole.left(120));  // ends inside its headers
    Cut.close();
    const QString B = MakePhoto(tmp("in"), "b.jpg", 50, 20);
    addPhotos({A, tmp("in/zero.jpg"), tmp("in/cut.jpg"), B});
    const QString Out = tmp("out");
    start([&] { opt().textDestFolder->setText(Out); });
    QCOMPARE(Files(Out), QStringList({"a.jpg", "b.jpg"}));
    QCOMPARE(PictureSize(Out + "/b.jpg"), (TvgPoint{50, 20}));
    QVERIFY(batch()->LastError().isEmpty());
    QCOMPARE(batch()->Skipped(), QStringList({tmp("in/zero.jpg"), tmp("in/cut.jpg")}));
    QVERIFY(ui().layoutOptions->isVisible());
    QCOMPARE(opt().hintText->toolTip(), QString("2 photos could not be read: zero.jpg, cut.jpg."));
    QCOMPARE(SkippedPhotosText({"/x/one.png"}), QString("1 photo could not be read: one.png"));
  }

  // A photo turned by its Orientation tag comes out upright and says so; its
  // thumbnail is a small copy of the output, not the turned source.
  void turnedPhotoComesOutUpright() {
    const QString Source = QString::fromStdString(CorpusPath("Canon_EOS-5D-MkIII_K6A7946.jpg"));
    if (!QFileInfo::exists(Source)) QSKIP("camera corpus not found");
    addPhotos({Source});
    const QString Out = tmp("out");
    start([&] { opt().textDestFolder->setText(Out); });
    const QString Result = Out + "/Canon_EOS-5D-MkIII_K6A7946.jpg";
    QCOMPARE(PictureSize(Result), (TvgPoint{480, 720}));
    TimgData D;
    QVERIFY(D.ReadMetadataFile(Result.toStdString()));
    QCOMPARE(D.FExifInfo->GetTagInteger("Orientation"), 1);
    QCOMPARE(D.FExifInfo->GetTagInteger("ExifImageWidth"), 480);
    QCOMPARE(D.FExifInfo->GetTagInteger("ExifImageLength"), 720);
    if (!HaveExiftool()) QSKIP("exiftool is not installed");
    QByteArray Thumb;
    Exiftool({"-b", "-ThumbnailImage", Result}, &Thumb);
    TMemoryStream S(std::vector<std::uint8_t>(Thumb.begin(), Thumb.end()));
    TvgBitmap T(0, 0);
    QVERIFY(CreateDefaultFilter()->LoadFromStream(S, T));
    QCOMPARE(T.Height(), 160);
    QVERIFY(qAbs(T.Width() * 720 - 160 * 480) <= 720);  // 2:3 like the output
    QCOMPARE(NewWarnings(Result, Source), QString("OK"));
  }

  // A photo stored in each of the eight Exif orientations comes out as the
  // upright picture, pixel for pixel, and says Orientation 1: each output
  // pixel is the stored pixel that the orientation puts there, by the rows
  // and columns Exif defines for it.
  void everyOrientationComesOutUpright() {
    constexpr int UW = 24, UH = 16;  // the upright picture
    // Where the upright picture's pixel (X, Y) lies in the stored one.
    auto StoredAt = [](int Orientation, int X, int Y) -> QPoint {
      switch (Orientation) {
        case 2: return {UW - 1 - X, Y};          // columns from the right
        case 3: return {UW - 1 - X, UH - 1 - Y};  // upside down
        case 4: return {X, UH - 1 - Y};          // rows from the bottom
        case 5: return {Y, X};                   // rows are columns
        case 6: return {Y, UW - 1 - X};          // row 0 is the right-hand column
        case 7: return {UH - 1 - Y, UW - 1 - X};  // row 0 the right, column 0 the bottom
        case 8: return {UH - 1 - Y, X};          // row 0 is the left-hand column
        default: return {X, Y};
      }
    };
    QStringList Paths;
    QDir().mkpath(tmp("in"));
    for (int O = 1; O <= 8; ++O) {
      const bool Sideways = O >= 5;
      TvgBitmap Stored(Sideways ? UH : UW, Sideways ? UW : UH);
      for (int Y = 0; Y < UH; ++Y)
        for (int X = 0; X < UW; ++X) {
          const QPoint P = StoredAt(O, X, Y);
          Stored.ScanLine(P.y())[P.x()] = 0xFF000000u | std::uint32_t(40 + 8 * Y) << 8 | std::uint32_t(20 + 9 * X);
        }
      const QString Path = tmp(QString("in/o%1.jpg").arg(O));
      Stored.SaveToFile(Path.toStdString(), "Quality=100 ");
      QVERIFY(AddExif(Path, O, ""));
      Paths << Path;
    }
    addPhotos(Paths);
    const QString Out = tmp("out");
    start([&] {
      opt().textDestFolder->setText(Out);
      opt().listFormat->setCurrentText("PNG");
    });
    QCOMPARE(Files(Out).size(), 8);
    for (int O = 1; O <= 8; ++O) {
      TvgBitmap Stored(0, 0), Result(0, 0);
      QVERIFY(CreateDefaultFilter()->LoadFromFile(Paths[O - 1].toStdString(), 0, Stored));
      const QString Output = Out + QString("/o%1.png").arg(O);
      QVERIFY(CreateDefaultFilter()->LoadFromFile(Output.toStdString(), 0, Result));
      QCOMPARE(Result.Width(), UW);
      QCOMPARE(Result.Height(), UH);
      for (int Y = 0; Y < UH; ++Y)
        for (int X = 0; X < UW; ++X) {
          const QPoint P = StoredAt(O, X, Y);
          QVERIFY2(Result.ScanLine(Y)[X] == Stored.ScanLine(P.y())[P.x()],
                   qPrintable(QString("orientation %1 at %2, %3").arg(O).arg(X).arg(Y)));
        }
      if (HaveExiftool()) QCOMPARE(Exiftool({"-s3", "-n", "-EXIF:Orientation", Output}), QStringList({"1"}));
    }
  }

  // The next photo loads and the previous file is written while a photo
  // renders: each output is still byte for byte what its own photo's render
  // gives, turned as that photo is, and an unreadable photo between them
  // takes nothing of its neighbours.
  void everyOutputIsItsOwnPhotosRender() {
    const QString In = tmp("in");
    const QStringList Paths = {MakePhoto(In, "a.png", 64, 48, 0xFF2060C0u), MakePhoto(In, "b.png", 48, 64, 0xFFC06020u),
                               In + "/broken.png", MakePhoto(In, "c.png", 80, 20, 0xFF20C060u),
                               MakePhoto(In, "d.png", 30, 30, 0x80404040u)};
    QFile Broken(Paths[2]);
    QVERIFY(Broken.open(QIODevice::WriteOnly));
    Broken.write("not a picture");
    Broken.close();
    addPhotos(Paths);
    // b is turned; the shadow makes every output larger than its photo.
    ui().thumbList->SetItemIndex(1);
    W->btnRotateRightClick();
    for (int i = 0; i < ui().actionList->Count(); ++i)
      if (auto* A = qobject_cast<TvgActionItem*>(ui().actionList->Item(i)))
        if (A->ClassName() == "TvgShadowItem") A->EyeCheckBox()->setChecked(true);
    ui().thumbList->SetItemIndex(0);
    const QString Out = tmp("out");
    start([&] {
      opt().textDestFolder->setText(Out);
      opt().listFormat->setCurrentText("PNG");
    });
    QVERIFY2(batch()->LastError().isEmpty(), qPrintable(batch()->LastError()));
    QCOMPARE(batch()->Skipped(), QStringList({Paths[2]}));
    QCOMPARE(Files(Out), QStringList({"a.png", "b.png", "c.png", "d.png"}));
    // b, 48 x 64 turned, comes out as large as a, 64 x 48.
    QVERIFY(PictureSize(Out + "/a.png").X > 64);
    QCOMPARE(PictureSize(Out + "/b.png"), PictureSize(Out + "/a.png"));
    for (int i : {0, 1, 3, 4}) {
      ui().thumbList->SetItemIndex(i);
      QTRY_VERIFY(!W->Preview().Rendering());
      TMemoryStream Expected;
      QVERIFY(CreateDefaultFilter()->SaveToStream(Expected, W->Preview().ResultBitmap(), "png", ""));
      const QString Name = QFileInfo(Paths[i]).fileName();
      QVERIFY2(ReadFile(Out + "/" + Name) ==
                   QByteArray(reinterpret_cast<const char*>(Expected.Memory()),
                              static_cast<qsizetype>(Expected.Data().size())),
               qPrintable(Name));
    }
  }

  // The styles are those of the moment "Start" is pressed: switching the
  // shadow off while the batch runs reaches none of its photos, not even
  // those that start after the switch (here the first photo is held in its
  // render until the shadow is off, and the photos after it are more than
  // the batch works on before the first one is done).
  void anEditDuringABatchReachesNoLaterPhoto() {
    QStringList Paths = {MakePhoto(tmp("in"), "held.png", 24, 16)};
    for (int i = 0, Count = 4 * UsableCores() + 2; i < Count; ++i)
      Paths << MakePhoto(tmp("in"), QString("p%1.png").arg(i, 3, 10, QChar('0')), 24, 16);
    addPhotos(Paths);
    TvgActionItem* Shadow = nullptr;
    for (int i = 0; i < ui().actionList->Count(); ++i)
      if (auto* A = qobject_cast<TvgActionItem*>(ui().actionList->Item(i)))
        if (A->ClassName() == "TvgShadowItem") Shadow = A;
    QVERIFY(Shadow && Shadow->EyeCheckBox());
    Shadow->EyeCheckBox()->setChecked(true);
    W->AddWatermarkItem(new Hold::TItem);
    Hold::Reached = false;
    Hold::Released = false;
    QTimer Probe;
    Probe.setInterval(1);
    connect(&Probe, &QTimer::timeout, this, [&] {
      if (!Hold::Reached || Hold::Released) return;
      Shadow->EyeCheckBox()->setChecked(false);
      Hold::Released = true;
    });
    Probe.start();
    const QString Out = tmp("out");
    start([&] {
      opt().textDestFolder->setText(Out);
      opt().listFormat->setCurrentText("PNG");
    });
    Probe.stop();
    QVERIFY(Hold::Released);
    QVERIFY(!Shadow->Active);
    QVERIFY2(batch()->LastError().isEmpty(), qPrintable(batch()->LastError()));
    QCOMPARE(Files(Out).size(), Paths.size());
    const TvgPoint Shadowed = PictureSize(Out + "/held.png");
    QVERIFY(Shadowed.X > 24 && Shadowed.Y > 16);
    for (const QString& Name : Files(Out)) QVERIFY2(PictureSize(Out + "/" + Name) == Shadowed, qPrintable(Name));
  }

  // The photo selected and shown when "Start" is pressed is not read again
  // for its own output: the batch takes the picture already loaded (here the
  // file changes on disk after it was shown, so the output tells which).
  void theShownPhotoIsNotLoadedAgain() {
    const QString In = tmp("in");
    const QString A = MakePhoto(In, "a.png", 40, 30, 0xFF2060C0u);
    const QString B = MakePhoto(In, "b.png", 40, 30, 0xFFC06020u);
    addPhotos({A, B});
    QTRY_VERIFY(!W->Preview().Rendering());
    QCOMPARE(W->Preview().ResultBitmap().Bits()[0], 0xFF2060C0u);
    MakePhoto(In, "a.png", 40, 30, 0xFF00FF00u);
    MakePhoto(In, "b.png", 40, 30, 0xFF0000FFu);
    const QString Out = tmp("out");
    start([&] {
      opt().textDestFolder->setText(Out);
      opt().listFormat->setCurrentText("PNG");
    });
    TvgBitmap P(0, 0);
    QVERIFY(CreateDefaultFilter()->LoadFromFile((Out + "/a.png").toStdString(), 0, P));
    QCOMPARE(P.Bits()[0], 0xFF2060C0u);
    QVERIFY(CreateDefaultFilter()->LoadFromFile((Out + "/b.png").toStdString(), 0, P));
    QCOMPARE(P.Bits()[0], 0xFF0000FFu);
    // Selected again afterwards, the photo is read afresh.
    QTRY_VERIFY(!W->Preview().Rendering());
    QCOMPARE(W->Preview().ResultBitmap().Bits()[0], 0xFF00FF00u);
  }

  // Each output's EXIF sizes are its own, whatever an earlier batch of the
  // same photo wrote; a TIFF source's first directory describes the JPEG.
  void exifSizesFollowEachOutput() {
    const QString Nikon = QString::fromStdString(CorpusPath("Nikon_COOLPIX-P6000_gps.jpg"));
    const QString Tiff = QString::fromStdString(CorpusPath("Epson_PerfectionV800_scanner_mm.tif"));
    if (!QFileInfo::exists(Nikon)) QSKIP("camera corpus not found");
    addPhotos({Nikon, Tiff});
    TvgActionItem* Shadow = nullptr;
    for (int i = 0; i < ui().actionList->Count(); ++i)
      if (auto* A = qobject_cast<TvgActionItem*>(ui().actionList->Item(i)))
        if (A->ClassName() == "TvgShadowItem") Shadow = A;
    QVERIFY(Shadow && Shadow->EyeCheckBox());
    struct Run { bool Shadow; QString Out; };
    for (const Run& R : {Run{true, tmp("with")}, Run{false, tmp("without")}}) {
      Shadow->EyeCheckBox()->setChecked(R.Shadow);
      start([&] { opt().textDestFolder->setText(R.Out); });
      for (const QString& Name : Files(R.Out)) {
        const QString Path = R.Out + "/" + Name;
        const TvgPoint Size = PictureSize(Path);
        if (!R.Shadow && Name.startsWith("Nikon")) QCOMPARE(Size, (TvgPoint{640, 480}));
        if (R.Shadow) QVERIFY(Size.X > 640 || Name.startsWith("Epson"));
        TimgData D;
        QVERIFY(D.ReadMetadataFile(Path.toStdString()));
        QVERIFY2(D.HasExif(), qPrintable(Name));
        QCOMPARE(float(D.FExifInfo->FWidth), Size.X);
        QCOMPARE(float(D.FExifInfo->FHeight), Size.Y);
        if (HaveExiftool()) {
          QCOMPARE(NewWarnings(Path, Name.startsWith("Epson") ? Tiff : Nikon), QString("OK"));
          if (Name.startsWith("Epson"))
            QCOMPARE(Exiftool({"-s3", "-n", "-ExifImageWidth", "-ExifImageHeight", Path}),
                     QStringList({QString::number(int(Size.X)), QString::number(int(Size.Y))}));
        }
      }
      QCOMPARE(Files(R.Out).size(), 2);
    }
  }

  // The colour profile goes with the pixels: into JPEG outputs (with the
  // metadata kept or not) and into PNG outputs.
  void colourProfileIsKept_data() {
    QTest::addColumn<QString>("Photo");
    QTest::addColumn<QString>("Format");
    QTest::addColumn<bool>("SaveExif");
    QTest::addColumn<QString>("Description");
    QTest::newRow("JPEG with metadata") << "HTC_Desire_gps_mm.jpg" << "JPEG" << true << "sRGB IEC61966-2.1";
    QTest::newRow("JPEG without metadata") << "Olympus_E-420_newlayout.jpg" << "JPEG" << false << "sRGB IEC61966-2.1";
    QTest::newRow("PNG") << "HTC_Desire_gps_mm.jpg" << "PNG" << true << "sRGB IEC61966-2.1";
    QTest::newRow("no EXIF, JPEG") << "GIMP_iptc_latin1_com_noexif.jpg" << "JPEG" << true << "GIMP built-in sRGB";
    QTest::newRow("TIFF to JPEG") << "Epson_PerfectionV800_scanner_mm.tif" << "JPEG" << true << "sRGB IEC61966-2.1";
  }

  void colourProfileIsKept() {
    QFETCH(QString, Photo);
    QFETCH(QString, Format);
    QFETCH(bool, SaveExif);
    QFETCH(QString, Description);
    const QString Source = QString::fromStdString(CorpusPath(Photo.toStdString()));
    if (!QFileInfo::exists(Source)) QSKIP("camera corpus not found");
    const std::string Icc = ReadIccSegments(Source.toStdString());
    QVERIFY(!Icc.empty());
    addPhotos({Source});
    const QString Out = tmp("out");
    start([&] {
      opt().textDestFolder->setText(Out);
      opt().listFormat->setCurrentText(Format);
      opt().checkSaveExif->setChecked(SaveExif);
    });
    QCOMPARE(Files(Out).size(), 1);
    const QString Result = Out + "/" + Files(Out).first();
    if (Format == "JPEG") QCOMPARE(ReadIccSegments(Result.toStdString()), Icc);
    if (!HaveExiftool()) QSKIP("exiftool is not installed");
    QCOMPARE(Exiftool({"-s3", "-ProfileDescription", Result}), QStringList({Description}));
    QCOMPARE(NewWarnings(Result, Source), QString("OK"));
  }

  // A profile goes along only when it fits the output's RGB pixels: a grey
  // or CMYK photo's profile would misread them. (The RGB one is a real
  // profile; the others need only say what they are for.)
  void onlyAnRgbProfileGoesAlong() {
    const QStringList Spaces = {"RGB ", "GRAY", "CMYK"};
    QStringList Paths;
    for (const QString& Space : Spaces) {
      const QString Path = MakePhoto(tmp("in"), Space.trimmed() + ".jpg", 30, 20);
      QByteArray Bytes = ReadFile(Path);
      const std::string Profile = Space == "RGB " ? AdobeRgbProfile()
                                                  : std::string(16, 'h') + Space.toStdString() + std::string(108, 'h');
      const std::string Icc = IccSegmentsFromProfile(Profile);
      Bytes.insert(2, QByteArray(Icc.data(), qsizetype(Icc.size())));
      QFile F(Path);
      QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
      F.write(Bytes);
      F.close();
      QCOMPARE(IccProfileFromSegments(ReadIccSegments(Path.toStdString())), Profile);
      Paths << Path;
    }
    addPhotos(Paths);
    const QString Out = tmp("out");
    start([&] { opt().textDestFolder->setText(Out); });
    QCOMPARE(Files(Out), QStringList({"CMYK.jpg", "GRAY.jpg", "RGB.jpg"}));
    QCOMPARE(IccProfileFromSegments(ReadIccSegments((Out + "/RGB.jpg").toStdString())).substr(16, 4), "RGB ");
    QCOMPARE(ReadIccSegments((Out + "/GRAY.jpg").toStdString()), std::string());
    QCOMPARE(ReadIccSegments((Out + "/CMYK.jpg").toStdString()), std::string());
  }

  // A link that appears at the output's name while the output is written
  // (unnamed, or under a hidden temporary name) is neither followed nor
  // replaced, whichever way the file system lets the output take its name:
  // the output takes the next free name.
  void aLinkAppearingAtTheOutputNameIsPassedBy_data() {
    AddOutputWayRows();
  }

  void aLinkAppearingAtTheOutputNameIsPassedBy() {
    QFETCH(TOutputWay, Way);
    addPhotos({MakePhoto(tmp("in"), "a.jpg", 400, 300)});
    const QString Out = tmp("out");
    QDir().mkpath(Out);
    if (Way == TOutputWay::Unnamed && !HasUnnamedFiles(Out)) QSKIP("no unnamed files in the temporary folder");
    const TOutputWayScope Scope(Way);
    const QString Target = tmp("precious.txt");
    QFile T(Target);
    QVERIFY(T.open(QIODevice::WriteOnly));
    T.write("precious");
    T.close();
    LinkOnWrite::Target = Target;
    LinkOnWrite::Name = Out + "/a.jpg";
    LinkOnWrite::Placed = false;
    FileWriteCall = LinkOnWrite::Write;
    start([&] { opt().textDestFolder->setText(Out); });
    FileWriteCall = LinkOnWrite::Real;
    QVERIFY(LinkOnWrite::Placed);
    QVERIFY2(batch()->LastError().isEmpty(), qPrintable(batch()->LastError()));
    QCOMPARE(ReadFile(Target), QByteArray("precious"));
    QVERIFY(QFileInfo(Out + "/a.jpg").isSymLink());
    QCOMPARE(QFileInfo(Out + "/a.jpg").symLinkTarget(), Target);
    QCOMPARE(QDir(Out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({"a-1.jpg", "a.jpg"}));
    QCOMPARE(PictureSize(Out + "/a-1.jpg"), (TvgPoint{400, 300}));
  }

  // The output folder turns read-only while a JPEG with metadata renders:
  // the output can no longer be named, and the batch stops with the cause.
  // Unnamed, it leaves nothing. Under a hidden temporary name, that file can
  // no longer be removed either: the message names it, nothing stands under
  // the output's name, and the next batch into the folder (writable again)
  // removes it.
  void aFolderTurningReadOnlyLeavesNoEmptyFile_data() {
    QTest::addColumn<bool>("Unnamed");
    QTest::addColumn<bool>("DiskFull");
    QTest::newRow("unnamed, room on the disk") << true << false;
    QTest::newRow("unnamed, full disk") << true << true;
    QTest::newRow("hidden temporary, room on the disk") << false << false;
    QTest::newRow("hidden temporary, full disk") << false << true;
  }

  void aFolderTurningReadOnlyLeavesNoEmptyFile() {
    QFETCH(bool, Unnamed);
    QFETCH(bool, DiskFull);
    const QString Source = QString::fromStdString(CorpusPath("Nikon_COOLPIX-P6000_gps.jpg"));
    if (!QFileInfo::exists(Source)) QSKIP("camera corpus not found");
    addPhotos({Source});
    const QString Out = tmp("out");
    QDir().mkpath(Out);
    if (Unnamed && !HasUnnamedFiles(Out)) QSKIP("no unnamed files in the temporary folder");
    const TWithoutUnnamedFiles Without(!Unnamed);
    // Root passes every permission check: act as nobody on this thread.
    const bool Root = ::geteuid() == 0;
    const uid_t Nobody = 65534;
    if (Root) {
      QVERIFY(::chmod(QFile::encodeName(Temp->path()).constData(), 0755) == 0);
      QVERIFY(::chown(QFile::encodeName(Out).constData(), Nobody, Nobody) == 0);
      ::setfsuid(Nobody);
    }
    bool Locked = false;
    QTimer Probe;
    Probe.setInterval(1);
    connect(&Probe, &QTimer::timeout, this, [&] {
      if (Locked || !batch()->Running() || !batch()->LoadingText()->text().startsWith("Generating")) return;
      Locked = ::chmod(QFile::encodeName(Out).constData(), 0555) == 0;
    });
    Probe.start();
    FullDisk::Room = 0;
    if (DiskFull) FileWriteCall = FullDisk::Write;
    start([&] { opt().textDestFolder->setText(Out); });
    FileWriteCall = FullDisk::Real;
    Probe.stop();
    const int Made = ::open(QFile::encodeName(Out + "/probe").constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    const bool Refused = Made < 0 && errno == EACCES;
    if (Made >= 0) ::close(Made);
    if (Root) ::setfsuid(0);
    ::chmod(QFile::encodeName(Out).constData(), 0755);
    QVERIFY(Locked);
    QVERIFY(Refused);
    const QString Result = Out + "/Nikon_COOLPIX-P6000_gps.jpg";
    if (Unnamed) {
      // (As root the batch's threads act as nobody too: they are started
      // from this one.)
      QCOMPARE(batch()->LastError(), DiskFull ? "Could not write " + Result + ": No space left on device"
                                              : "Could not create the file " + Result + ": Permission denied.");
      QCOMPARE(Files(Out), QStringList());
      return;
    }
    const QRegularExpression Left("^" + QRegularExpression::escape(
                                            DiskFull ? "Could not write " + Result + ": No space left on device"
                                                     : "Could not create the file " + Result + ": Permission denied") +
                                  QRegularExpression::escape(". The incomplete file " + Out + "/") +
                                  "(\\.lumirex-[0-9]+-[0-9]+\\.part) is left behind\\.$");
    const QRegularExpressionMatch M = Left.match(batch()->LastError());
    QVERIFY2(M.hasMatch(), qPrintable(batch()->LastError()));
    const QStringList All = QDir(Out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(All, QStringList({M.captured(1)}));
    if (Root) {
      // Made as nobody: a batch of another user leaves it; one of its own
      // user's removes it.
      QCOMPARE(RemoveLeftTemporaries(Out), 0);
      QVERIFY(::chown(QFile::encodeName(Out + "/" + M.captured(1)).constData(), 0, 0) == 0);
    }
    QCOMPARE(RemoveLeftTemporaries(Out), 1);
    QCOMPARE(QDir(Out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
  }

  // A disk that fills up: the message names the output and the cause, and no
  // partial file stays under the output's name.
  void aFullDiskNamesTheCause_data() {
    QTest::addColumn<QString>("Format");
    QTest::addColumn<int>("Room");
    QTest::newRow("JPEG with metadata, nothing fits") << "JPEG" << 0;
    QTest::newRow("JPEG with metadata, part fits") << "JPEG" << 5000;
    QTest::newRow("PNG, part fits") << "PNG" << 5000;
  }

  void aFullDiskNamesTheCause() {
    QFETCH(QString, Format);
    QFETCH(int, Room);
    const QString Source = QString::fromStdString(CorpusPath("Nikon_COOLPIX-P6000_gps.jpg"));
    if (!QFileInfo::exists(Source)) QSKIP("camera corpus not found");
    addPhotos({Source, MakePhoto(tmp("in"), "b.jpg")});
    const QString Out = tmp("out");
    FullDisk::Room = Room;
    FileWriteCall = FullDisk::Write;
    start([&] {
      opt().textDestFolder->setText(Out);
      opt().listFormat->setCurrentText(Format);
    });
    FileWriteCall = FullDisk::Real;
    const QString Name = Out + "/Nikon_COOLPIX-P6000_gps" + (Format == "PNG" ? ".png" : ".jpg");
    QCOMPARE(batch()->LastError(), "Could not write " + Name + ": No space left on device");
    QCOMPARE(opt().hintText->toolTip(), batch()->LastError());
    QCOMPARE(Files(Out), QStringList());
  }

  // A new user's batch over every photo of the camera corpus with broken
  // files among them: a file for every readable photo, each read back by
  // exiftool without a validation warning that its photo did not have
  // already and with its photo's XMP, IPTC and thumbnail, none for the
  // broken files, which the panel names.
  void realAndBrokenPhotos() {
    const QString Corpus = QString::fromStdString(CorpusPath(""));
    if (!QFileInfo::exists(Corpus + "Canon_EOS-5D-MkIII_K6A7946.jpg")) QSKIP("camera corpus not found");
    QStringList Photos;
    for (const QString& Name : QDir(Corpus).entryList(QDir::Files, QDir::Name))
      if (IsImageFile(Name)) Photos << Corpus + Name;
    QDir().mkpath(tmp("in"));
    QFile(tmp("in/empty.jpg")).open(QIODevice::WriteOnly);
    QFile Cut(tmp("in/cut.jpg"));
    QVERIFY(Cut.open(QIODevice::WriteOnly));
    Cut.write(ReadFile(Corpus + "Canon_EOS-5D-MkIII_K6A7946.jpg").left(20000));  // inside its EXIF
    Cut.close();
    QFile Text(tmp("in/notes.png"));
    QVERIFY(Text.open(QIODevice::WriteOnly));
    Text.write("not a picture at all");
    Text.close();
    const QStringList Broken = {tmp("in/empty.jpg"), tmp("in/cut.jpg"), tmp("in/notes.png")};
    addPhotos(QStringList(Photos.mid(0, 3)) + Broken + Photos.mid(3));
    const QString Out = tmp("out");
    start([&] { opt().textDestFolder->setText(Out); });
    QVERIFY2(batch()->LastError().isEmpty(), qPrintable(batch()->LastError()));
    for (const QString& B : Broken) QVERIFY2(batch()->Skipped().contains(B), qPrintable(B));
    QVERIFY(opt().hintText->toolTip().contains("empty.jpg, cut.jpg, notes.png"));
    QCOMPARE(Files(Out).size() + batch()->Skipped().size(), Photos.size() + Broken.size());
    for (const QString& Source : Photos) {
      const QString Base = QFileInfo(Source).completeBaseName();
      const QString Result = Out + "/" + Base + ".jpg";
      if (batch()->Skipped().contains(Source)) continue;
      QVERIFY2(QFileInfo::exists(Result), qPrintable(Result));
      QVERIFY2(PictureSize(Result).X > 0, qPrintable(Result));
      if (!HaveExiftool()) continue;
      QCOMPARE(Base + ": " + NewWarnings(Result, Source), Base + ": OK");
      // Nothing of the photo's XMP or IPTC data is lost, and a photo with an
      // Exif thumbnail gives an output with one.
      for (const QString& Group : {QString("-XMP:all"), QString("-IPTC:all")}) {
        const qsizetype Had = Exiftool({"-a", "-s", Group, Source}).size();
        const qsizetype Has = Exiftool({"-a", "-s", Group, Result}).size();
        QVERIFY2(Has >= Had, qPrintable(Base + " " + Group));
      }
      const auto Thumbnail = [](const QString& File) {
        const QStringList L = Exiftool({"-s3", "-IFD1:ThumbnailLength", File});
        return !L.isEmpty() && L[0] != "0";
      };
      if (Thumbnail(Source)) QVERIFY2(Thumbnail(Result), qPrintable(Base));
    }
  }

  // A photo whose file is replaced after it was added (here by a photo of
  // another colour and another camera): its JPEG output holds the new file's
  // pixels with the new file's metadata, never the metadata read when it was
  // added. The shown photo, rendered from the picture the preview loaded,
  // keeps that picture's metadata.
  void aReplacedPhotoKeepsItsOwnMetadata() {
    const QString In = tmp("in");
    auto Tagged = [&](const QString& Name, std::uint32_t Pixel, const QByteArray& Make) {
      const QString Path = MakePhoto(In, Name, 40, 30, Pixel);
      QByteArray Bytes = ReadFile(Path);
      Bytes.insert(2, ExifSegment(0, "2011:02:03 04:05:06", Make));
      QFile F(Path);
      if (F.open(QIODevice::WriteOnly | QIODevice::Truncate)) F.write(Bytes);
      return Path;
    };
    const QString A = Tagged("a.jpg", 0xFF2060C0u, "First A");
    const QString B = Tagged("b.jpg", 0xFF2060C0u, "First B");
    addPhotos({A, B});
    QTRY_VERIFY(!W->Preview().Rendering());
    Tagged("a.jpg", 0xFF00FF00u, "Second A");
    Tagged("b.jpg", 0xFF00FF00u, "Second B");
    const QString Out = tmp("out");
    start([&] { opt().textDestFolder->setText(Out); });
    QVERIFY2(batch()->LastError().isEmpty(), qPrintable(batch()->LastError()));
    struct Case { QString Name, Make; std::uint32_t Green; };
    for (const Case& C : {Case{"a.jpg", "First A", 0x60}, Case{"b.jpg", "Second B", 0xFF}}) {
      TimgData D;
      QVERIFY(D.ReadMetadataFile((Out + "/" + C.Name).toStdString()));
      QVERIFY(D.HasExif());
      QCOMPARE(QString::fromStdString(D.FExifInfo->TagValueByName("Make")).trimmed(), C.Make);
      TvgBitmap P(0, 0);
      QVERIFY(CreateDefaultFilter()->LoadFromFile((Out + "/" + C.Name).toStdString(), 0, P));
      QVERIFY2(qAbs(int((P.Bits()[0] >> 8) & 0xFF) - int(C.Green)) < 8, qPrintable(C.Name));
    }
  }

  void noSelectionDoesNothing() {
    addPhotos({MakePhoto(tmp("in"), "a.jpg")});
    ui().thumbList->SetItemIndex(-1);
    const QString Out = tmp("out");
    start([&] { opt().textDestFolder->setText(Out); });
    QVERIFY(ui().layoutOptions->isVisible());
    QVERIFY(!QFileInfo::exists(Out));
  }
};

QTEST_MAIN(TestBatch)
#include "test_batch.moc"
