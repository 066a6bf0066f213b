// The style file on the real main window: the exact bytes of the default
// styles, round trips of the effect styles' values, the frame's edge cases
// and the safety of a failed save.
#include <QDir>
#include <QFile>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "backgroundresize.h"
#include "colorswatch.h"
#include "vg_filesafety.h"
#include "effectstyles.h"
#include "maskshape.h"
#include "mainfrm.h"
#include "imagewatermark.h"
#include "platform_services.h"
#include "placement.h"
#include "renderjob.h"
#include "sparsephotos.h"
#include "stylefile.h"
#include "textwatermark.h"
#include "vg_effects.h"
#include "vg_registry.h"
#include "vg_streams.h"
#include "vg_typedstream.h"
#include "ui_mainfrm.h"
#include "vg_brush.h"
#include "vg_checkbox.h"
#include "vg_listbox.h"
#include "vg_trackbar.h"
#include "wactions.h"

namespace {
using Bytes = QByteArray;

// The typed values, written out by hand.
Bytes Int8(int V) { return Bytes("\x02", 1) + char(V); }
Bytes Int16(int V) { return Bytes("\x03", 1) + char(V & 0xFF) + char((V >> 8) & 0xFF); }
Bytes LE32(std::uint32_t V) {
  Bytes B;
  for (int i = 0; i < 4; ++i) B += char((V >> (8 * i)) & 0xFF);
  return B;
}
Bytes BE32(std::uint32_t V) {
  Bytes B;
  for (int i = 3; i >= 0; --i) B += char((V >> (8 * i)) & 0xFF);
  return B;
}
Bytes Bool(bool V) { return Bytes(1, V ? '\x09' : '\x08'); }
Bytes Str(const Bytes& S) { return Bytes("\x06", 1) + char(S.size()) + S; }
// vaExtended: the 64-bit significand with its integer bit, then the biased
// exponent and the sign, little-endian.
Bytes Float(long double V) {
  Bytes B("\x05", 1);
  std::uint64_t Mant = 0;
  int Exp = 0;
  if (V != 0) {
    int E2 = 0;
    const long double M = std::frexp(V, &E2);  // 0.5 <= M < 1
    Mant = static_cast<std::uint64_t>(std::ldexp(M, 64));
    Exp = E2 - 1 + 16383;
  }
  for (int i = 0; i < 8; ++i) B.append(char((Mant >> (8 * i)) & 0xFF));
  B.append(char(Exp & 0xFF));
  B.append(char((Exp >> 8) & 0x7F));
  return B;
}
// A string of any length, as the writer stores one past 255 bytes.
Bytes LStr(const Bytes& S) { return Bytes("\x0C", 1) + LE32(static_cast<std::uint32_t>(S.size())) + S; }

// A W x H PNG of one bit per pixel, all black: a few kilobytes however large
// the picture it announces.
Bytes OneBitPng(std::uint32_t W, std::uint32_t H) {
  auto Chunk = [](const char* Type, const Bytes& Data) {
    const Bytes Body = Bytes(Type, 4) + Data;
    return BE32(static_cast<std::uint32_t>(Data.size())) + Body +
           BE32(static_cast<std::uint32_t>(
               crc32(0, reinterpret_cast<const Bytef*>(Body.constData()), static_cast<uInt>(Body.size()))));
  };
  z_stream Z{};
  deflateInit(&Z, 9);
  const Bytes Row(static_cast<qsizetype>(1 + (W + 7) / 8), '\0');
  Bytes Idat;
  char Out[65536];
  for (std::uint32_t y = 0; y <= H; ++y) {
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Row.constData()));
    Z.avail_in = y < H ? static_cast<uInt>(Row.size()) : 0;
    do {
      Z.next_out = reinterpret_cast<Bytef*>(Out);
      Z.avail_out = sizeof Out;
      deflate(&Z, y < H ? Z_NO_FLUSH : Z_FINISH);
      Idat.append(Out, static_cast<qsizetype>(sizeof Out - Z.avail_out));
    } while (Z.avail_out == 0);
  }
  deflateEnd(&Z);
  return Bytes("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", BE32(W) + BE32(H) + Bytes("\x01\x00\x00\x00\x00", 5)) +
         Chunk("IDAT", Idat) + Chunk("IEND", Bytes());
}

// A brush that tiles the picture Png, stored as its brush object's
// component stream.
Bytes BitmapBrush(const Bytes& Png) {
  const Bytes Stream = Bytes("TPF0") + char(14) + "TvgBrushObject" + char(0) + char(23) + "Brush.Bitmap.Bitmap.PNG" +
                       char(10) + LE32(static_cast<std::uint32_t>(Png.size())) + Png + char(11) + "Brush.Style" +
                       char(7) + char(13) + "vgBrushBitmap" + Bytes(2, '\0');
  return LStr(Stream);
}

// An image watermark record whose picture is Png.
Bytes ImageWatermark(const Bytes& Png) {
  Bytes Units;
  for (char C : Png) Units += Bytes(1, C) + Bytes(1, '\0');
  return Str("TvgImageWatermark") + Bytes("\x12", 1) + LE32(static_cast<std::uint32_t>(Png.size())) + Units +
         Int8(0) + Float(0) + Float(0) + Float(0) + Float(0) + Int8(0) + Float(0) + Float(1) + Float(1);
}

// A solid brush stored as its brush object's component stream.
Bytes Brush(const char* Color) {
  Bytes Stream = Bytes("TPF0") + char(14) + "TvgBrushObject" + char(0);
  if (QByteArray(Color) != "#FFFFFFFF") Stream += char(11) + Bytes("Brush.Color") + Str(Color);
  Stream += Bytes(2, '\0');
  return Str(Stream);
}

// The Mask style selects the first picture of the "masks/" folder beside the
// executable, and nothing (-1) when that folder holds none.
int DefaultMaskIndex() {
  const QDir Masks(QCoreApplication::applicationDirPath() + "/masks/");
  const QStringList Pictures = Masks.entryList(
      {"*.jpg", "*.jpeg", "*.gif", "*.tif", "*.tiff", "*.psd", "*.jp2", "*.png", "*.bmp", "*.tga", "*.icns"},
      QDir::Files);
  return Pictures.isEmpty() ? -1 : 0;
}

// The record each style writes with its panel's defaults.
const std::map<std::string, Bytes>& DefaultRecords() {
  static const std::map<std::string, Bytes> R = {
      {"TvgBackgroundItem", Bool(false) + Brush("#FF000000")},
      {"TvgResizeItem", Bool(false) + Float(256) + Float(256) + Bool(true)},
      {"TvgMaskItem", Bool(false) + Brush("#FFA0A0A0") + Int8(DefaultMaskIndex())},
      {"TvgShapeItem", Bool(false) + Brush("#FFFFFFFF") + Int8(0) + Float(1)},
      {"TvgBevelItem", Bool(false) + Float(45) + Float(5)},
      {"TvgShadowItem", Bool(false) + Brush("#FF000000") + Float(45) + Float(5) + Float(0.3f) + Float(0.7f)},
      {"TvgGlowItem", Bool(false) + Brush("#FFFFD700") + Float(0.8f) + Float(0.4f)},
      {"TvgReflectionItem", Bool(false) + Float(0.8f) + Float(0)},
  };
  return R;
}

// The eight default records in the style list's order.
Bytes allDefaultRecords(bool Eye) {
  Bytes B;
  for (const char* Name : StyleClassNames) {
    Bytes R = DefaultRecords().at(Name);
    if (Eye) R[0] = '\x09';
    B += R;
  }
  return B;
}

class TAnswers : public TFileDialogs {
 public:
  QString Open, Save;
  int Asked = 0;
  QString ChooseFolder(QWidget*) override { return QString(); }
  QStringList ChooseFiles(QWidget*, const QString&) override { return {}; }
  QString ChooseOpenFile(QWidget*, const QString&) override {
    ++Asked;
    return Open;
  }
  QString ChooseSaveFile(QWidget*, const QString&, const QString&) override {
    ++Asked;
    return Save;
  }
};

// A watermark whose values cannot be written.
class TFailingItem : public TvgActionItem {
 public:
  TFailingItem() { BuildWatermarkHeader("Failing", 30); }
  std::string ClassName() const override { return "TFailingItem"; }
  void SaveToWriter(TWriter&) override { throw std::runtime_error("cannot write this item"); }
};

// A write that takes Room bytes in all and then fails with ENOSPC, or, when
// Silent, writes nothing more without an error.
namespace FullDisk {
TWriteCall Real = FileWriteCall;
long Room = 0;
bool Silent = false;
long Write(int Fd, const void* Data, std::size_t Size) {
  if (Room <= 0) {
    if (Silent) return 0;
    errno = ENOSPC;
    return -1;
  }
  const long N = Real(Fd, Data, std::min<std::size_t>(Size, static_cast<std::size_t>(Room)));
  if (N > 0) Room -= N;
  return N;
}
}  // namespace FullDisk

Bytes ReadAll(const QString& Path) {
  QFile F(Path);
  if (!F.open(QIODevice::ReadOnly)) return Bytes();
  return F.readAll();
}

void WriteAll(const QString& Path, const Bytes& B) {
  QFile F(Path);
  QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(F.write(B), B.size());
}
}  // namespace

class TestStyleFile : public QObject {
  Q_OBJECT

  std::unique_ptr<TfrmWatermark> W;
  TAnswers* Answers = nullptr;
  std::unique_ptr<QTemporaryDir> Temp;

  Ui::TfrmWatermark& ui() { return *W->UI(); }
  TvgListBox& styles() { return *ui().actionList; }
  TvgListBox& watermarks() { return *ui().watermarksList; }
  TvgActionItem* style(int i) { return qobject_cast<TvgActionItem*>(styles().Item(i)); }
  template <class T>
  T* find() {
    for (int i = 0; i < styles().Count(); ++i)
      if (auto* S = dynamic_cast<T*>(style(i))) return S;
    return nullptr;
  }
  QString path(const QString& Name) { return Temp->path() + "/" + Name; }

  // Every present style's default record, in list order.
  Bytes defaultStyleRecords(bool Eye = false) {
    Bytes B;
    for (int i = 0; i < styles().Count(); ++i) {
      Bytes R = DefaultRecords().at(style(i)->ClassName());
      if (Eye) R[0] = '\x09';
      B += R;
    }
    return B;
  }

  std::unique_ptr<TfrmWatermark> newWindow() {
    auto N = std::make_unique<TfrmWatermark>();
    N->SetFileDialogs(std::make_unique<TAnswers>());
    return N;
  }

  // Until the style file load under way in Window has ended.
  static bool loadEnded(TfrmWatermark& Window) {
    return QTest::qWaitFor([&] { return !StyleFileLoading(&Window); }, 120000);
  }
  // "Load..." of the window, to its end.
  void clickLoad(TfrmWatermark& Window) {
    Window.UI()->btnLoad->setEnabled(true);
    Window.UI()->btnLoad->click();
    QVERIFY(loadEnded(Window));
  }
  // A load a piece at a time, to its end.
  void loadInPieces(TfrmWatermark& Window, const QString& File) {
    QVERIFY(StartStyleFileLoad(Window.StyleLists(), File, &Window));
    QVERIFY(loadEnded(Window));
  }

  // The window's styles and watermarks as a style file holds them.
  Bytes savedLook(TfrmWatermark& Window) {
    SaveStyleFile(Window, path("look-now.vzst"));
    return ReadAll(path("look-now.vzst"));
  }

  // The window's active styles and watermarks drawn over a small picture.
  Bytes renderedLook(TfrmWatermark& Window) {
    TRenderJob Job;
    auto Source = std::make_shared<TvgBitmap>(96, 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 96; ++x) Source->ScanLine(y)[x] = 0xFF000000u | (x * 2u << 16) | (y * 3u << 8) | 0x40u;
    Job.Source = Source;
    Job.Photo.ImageWidth = 96;
    Job.Photo.ImageHeight = 64;
    TakeItemSnapshots(*Window.UI()->actionList, *Window.UI()->watermarksList, Job);
    TRenderOutcome Out = RenderPhoto(Job, [] { return false; });
    if (!Out.Result) return Bytes();
    return Bytes(reinterpret_cast<const char*>(Out.Result->Bits()),
                 static_cast<qsizetype>(Out.Result->PixelCount() * sizeof(std::uint32_t))) +
           Bytes::number(Out.Result->Width()) + "x" + Bytes::number(Out.Result->Height());
  }

 private slots:
  void initTestCase() {
    InstallPlatformServices();
    // What the program registers when it starts.
    InitializeModules();
  }

  // A component stream that names an effect class reads in the running
  // program: the effects are registered at start, not only by their tests.
  void effectClassesReadFromStreams() {
    for (const char* Name : {"TvgShadowEffect", "TvgBlurEffect", "TvgGlowEffect", "TvgInnerGlowEffect",
                             "TvgBevelEffect", "TvgReflectionEffect"})
      QVERIFY2(FindClass(Name), Name);
    TvgShadowEffect Shadow;
    Shadow.SetDistance(7.5f);
    TMemoryStream Stream;
    WriteComponentToStream(Stream, Shadow);
    Stream.SetPosition(0);
    TReader Reader(Stream);
    std::unique_ptr<TComponent> Read = Reader.ReadRootComponent();
    auto* Back = dynamic_cast<TvgShadowEffect*>(Read.get());
    QVERIFY(Back);
    QCOMPARE(Back->Distance(), 7.5f);
    QVERIFY(FindClass("TvgWatermarkItem"));
  }

  void init() {
    // Loads through the window's button go one item a piece, so that every
    // file below is read, refused or applied over many turns of the events.
    SetStyleFileLoadPiece(std::chrono::milliseconds(0));
    Temp = std::make_unique<QTemporaryDir>();
    W = std::make_unique<TfrmWatermark>();
    auto Dialogs = std::make_unique<TAnswers>();
    Answers = Dialogs.get();
    W->SetFileDialogs(std::move(Dialogs));
  }

  void cleanup() {
    W.reset();
    Temp.reset();
    SetStyleFileLoadPiece(std::chrono::milliseconds(40));
  }

  void defaultStylesByte_for_byte() {
    // The hand-made values against the stream's own examples.
    QCOMPARE(Float(1).toHex(), Bytes("050000000000000080ff3f"));
    QCOMPARE(Brush("#FF000000").size(), 47);
    QCOMPARE(Brush("#FFFFFFFF").size(), 24);
    QStringList Classes;
    for (int i = 0; i < styles().Count(); ++i) Classes << QString::fromStdString(style(i)->ClassName());
    QCOMPARE(Classes, QStringList({"TvgBackgroundItem", "TvgResizeItem", "TvgMaskItem", "TvgShapeItem",
                                   "TvgBevelItem", "TvgShadowItem", "TvgGlowItem", "TvgReflectionItem"}));
    SaveStyleFile(*W, path("d.vzst"));
    Bytes Expected = Int8(8);
    for (const char* Name : StyleClassNames) Expected += DefaultRecords().at(Name);
    Expected += Int8(0);
    QCOMPARE(ReadAll(path("d.vzst")).toHex(' '), Expected.toHex(' '));

    // The eight default records, every eye on, switch on the eight styles.
    int Changes = 0;
    for (int i = 0; i < styles().Count(); ++i) style(i)->OnChange = [&](TvgActionItem*) { ++Changes; };
    WriteAll(path("on.vzst"), Int8(8) + defaultStyleRecords(true) + Int8(0));
    LoadStyleFile(*W, path("on.vzst"));
    for (int i = 0; i < 8; ++i) QVERIFY2(style(i)->Active, style(i)->ClassName().c_str());
    QCOMPARE(Changes, 8);
  }

  void layoutStylesRoundTrip() {
    QTemporaryDir Masks;
    for (const char* Name : {"a.png", "b.png", "c.png"}) {
      TvgBitmap B(4, 4);
      B.SaveToFile((Masks.path() + "/" + Name).toStdString());
    }
    auto* Back = find<TvgBackgroundItem>();
    auto* Resize = find<TvgResizeItem>();
    auto* Mask = find<TvgMaskItem>();
    auto* Shape = find<TvgShapeItem>();
    QVERIFY(Back && Resize && Mask && Shape);
    Back->EyeCheckBox()->SetIsChecked(true);
    Back->colorValue().SetStyle(vgBrushGradient);
    Back->colorValue().Gradient().Points().GetPoint(1).SetIntColor(0xFF3366CCu);
    Resize->EyeCheckBox()->SetIsChecked(true);
    Resize->SetwidthValue(1600);
    Resize->SetheightValue(1067);
    Resize->SetsmartValue(false);
    Mask->ListMasks(Masks.path());
    Mask->SetindexValue(2);
    Mask->colorValue().SetSolidColor(0x80102030u);
    Shape->EyeCheckBox()->SetIsChecked(true);
    Shape->SetindexValue(8);
    Shape->SetwidthValue(7);
    Shape->colorValue().SetSolidColor(0xFFE0E0E0u);
    SaveStyleFile(*W, path("l.vzst"));

    auto Other = newWindow();
    Other->findChild<TvgMaskItem*>()->ListMasks(Masks.path());
    LoadStyleFile(*Other, path("l.vzst"));
    auto* B2 = Other->findChild<TvgBackgroundItem*>();
    auto* R2 = Other->findChild<TvgResizeItem*>();
    auto* M2 = Other->findChild<TvgMaskItem*>();
    auto* S2 = Other->findChild<TvgShapeItem*>();
    QVERIFY(B2->Active && R2->Active && !M2->Active && S2->Active);
    QCOMPARE(B2->colorValue().Style(), vgBrushGradient);
    QCOMPARE(B2->colorValue().Gradient().Points().GetPoint(1).IntColor(), 0xFF3366CCu);
    QCOMPARE(R2->widthValue(), 1600.0f);
    QCOMPARE(R2->heightValue(), 1067.0f);
    QVERIFY(!R2->smartValue());
    QCOMPARE(M2->indexValue(), 2);
    QVERIFY(M2->MaskFileName(2).endsWith("/c.png"));
    QCOMPARE(M2->colorValue().GetSolidColor(), 0x80102030u);
    QCOMPARE(S2->indexValue(), 8);
    QCOMPARE(S2->widthValue(), 7.0f);
    QCOMPARE(S2->colorValue().GetSolidColor(), 0xFFE0E0E0u);
    // Saved again, the file is the same.
    SaveStyleFile(*Other, path("l2.vzst"));
    QCOMPARE(ReadAll(path("l2.vzst")), ReadAll(path("l.vzst")));
  }

  void theButtonsSaveAndLoad() {
    Answers->Save = path("b.vzst");
    find<TvgBevelItem>()->EyeCheckBox()->SetIsChecked(true);
    ui().btnSave->setEnabled(true);
    ui().btnSave->click();
    QVERIFY(QFile::exists(path("b.vzst")));

    auto Other = newWindow();
    auto* Dialogs = new TAnswers;
    Dialogs->Open = path("b.vzst");
    Other->SetFileDialogs(std::unique_ptr<TFileDialogs>(Dialogs));
    clickLoad(*Other);
    TvgActionItem* Bevel = nullptr;
    for (int i = 0; i < Other->UI()->actionList->Count(); ++i)
      if (auto* S = qobject_cast<TvgBevelItem*>(Other->UI()->actionList->Item(i))) Bevel = S;
    QVERIFY(Bevel && Bevel->Active);

    // A file that cannot be opened is reported over the window and changes nothing.
    Dialogs->Open = path("missing.vzst");
    clickLoad(*Other);
    auto* Box = Other->findChild<QMessageBox*>("styleFileError");
    QVERIFY(Box);
    QVERIFY(Box->text().contains("missing.vzst"));
    Box->close();
  }

  void effectStylesRoundTrip() {
    auto* Shadow = find<TvgShadowItem>();
    auto* Glow = find<TvgGlowItem>();
    auto* Reflection = find<TvgReflectionItem>();
    auto* Bevel = find<TvgBevelItem>();
    QVERIFY(Shadow && Glow && Reflection && Bevel);
    Shadow->EyeCheckBox()->SetIsChecked(true);
    Shadow->SetdirValue(200);
    Shadow->SetdistValue(12.25f);
    Shadow->SetsoftValue(0.6f);
    Shadow->SetopacValue(0.35f);
    Shadow->colorValue().SetSolidColor(0xFF102030u);
    Glow->ColorSwatch->Fill().SetSolidColor(0x80FF0000u);
    Glow->OpacTrack->SetValue(0.45f);
    Glow->SoftTrack->SetValue(1);
    Reflection->EyeCheckBox()->SetIsChecked(true);
    Reflection->OffsetTrack->SetValue(-17.5f);
    Reflection->OpacTrack->SetValue(0.2f);
    Bevel->DirTrack->SetValue(300);
    Bevel->SizeTrack->SetValue(19);
    SaveStyleFile(*W, path("r.vzst"));

    // Loaded into a window that has two watermarks: the styles take the saved
    // values, the watermarks stay and nothing is added.
    auto Other = newWindow();
    for (int i = 0; i < 2; ++i) Other->AddWatermarkItem(CreateActionItem("TvgGlowItem").release());
    LoadStyleFile(*Other, path("r.vzst"));
    QCOMPARE(Other->UI()->watermarksList->Count(), 2);
    auto Get = [&](auto* Dummy) {
      using T = std::remove_pointer_t<decltype(Dummy)>;
      for (int i = 0; i < Other->UI()->actionList->Count(); ++i)
        if (auto* S = qobject_cast<T*>(Other->UI()->actionList->Item(i))) return S;
      return static_cast<T*>(nullptr);
    };
    auto* S2 = Get(static_cast<TvgShadowItem*>(nullptr));
    auto* G2 = Get(static_cast<TvgGlowItem*>(nullptr));
    auto* R2 = Get(static_cast<TvgReflectionItem*>(nullptr));
    auto* B2 = Get(static_cast<TvgBevelItem*>(nullptr));
    QVERIFY(S2->Active);
    QCOMPARE(S2->dirValue(), 200.0f);
    QCOMPARE(S2->distValue(), 12.25f);
    QCOMPARE(S2->softValue(), 0.6f);
    QCOMPARE(S2->opacValue(), 0.35f);
    QCOMPARE(S2->colorValue().GetSolidColor(), 0xFF102030u);
    QVERIFY(!G2->Active);
    QCOMPARE(G2->ColorSwatch->Fill().GetSolidColor(), 0x80FF0000u);
    QCOMPARE(G2->OpacTrack->Value(), 0.45f);
    QCOMPARE(G2->SoftTrack->Value(), 1.0f);
    QVERIFY(R2->Active);
    QCOMPARE(R2->OffsetTrack->Value(), -17.5f);
    QCOMPARE(R2->OpacTrack->Value(), 0.2f);
    QCOMPARE(B2->DirTrack->Value(), 300.0f);
    QCOMPARE(B2->SizeTrack->Value(), 19.0f);
  }

  // Files that are not style files, damaged ones and ones that ask for more
  // than a style file may hold: loaded through "Load...", each is refused
  // with a message naming the file and why, and the window stays exactly as
  // it was (no change event, the same styles, no watermark added).
  void refusedFilesChangeNothing_data() {
    QTest::addColumn<Bytes>("File");
    QTest::addColumn<QString>("Why");
    const Bytes Styles = allDefaultRecords(true);
    const Bytes Glow = Str("TvgGlowItem") + DefaultRecords().at("TvgGlowItem");
    QTest::newRow("empty") << Bytes() << "is not a style file.";
    QTest::newRow("a JPEG") << Bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) << "is not a style file.";
    QTest::newRow("first byte 0") << Bytes("\x00\x02\x00", 3) << "is not a style file.";
    QTest::newRow("count as a float") << Float(0) + Int8(0) << "is not a style file.";
    QTest::newRow("negative style count") << Int8(-1) + Int8(0) << "is not a style file.";
    QTest::newRow("style count 0, then nothing") << Bytes("\x02\x00", 2) << "is damaged at byte 2.";
    // Eight good records, then one that has no style to go to.
    QTest::newRow("nine style records") << Int8(9) + Styles + DefaultRecords().at("TvgBevelItem") + Int8(1) + Glow
                                        << QString("is damaged at byte %1.").arg(2 + Styles.size());
    for (const char* Other : {"TvgActionItem", "TvgWatermarkItem", "TNoSuchClass"})
      QTest::newRow(Other) << Int8(0) + Int8(2) + Glow + Str(Other) + DefaultRecords().at("TvgGlowItem")
                           << QString("is damaged at byte %1.").arg(4 + Glow.size());
    const Bytes Cut = Int8(0) + Int8(1) + Str("TvgGlowItem") + Bool(false) + Brush("#FF00FF00");
    QTest::newRow("a watermark that breaks off") << Cut << QString("is damaged at byte %1.").arg(Cut.size());
    // Read over many pieces before the damage is found.
    Bytes Later = Int8(8) + Styles + Int8(12);
    for (int i = 0; i < 11; ++i) Later += Glow;
    Later += Glow.left(Glow.size() - 5);
    QTest::newRow("the twelfth of twelve watermarks breaks off")
        << Later << QString("is damaged at byte %1.").arg(Later.size() - 6);
    QTest::newRow("a style that breaks off")
        << Int8(8) + Styles.left(Styles.size() - 3) << QString("is damaged at byte %1.").arg(2 + Styles.size() - 11);

    // The limits, each with records that would otherwise read.
    Bytes Many = Int8(0) + Int16(257);
    for (int i = 0; i < 257; ++i) Many += Glow;
    QTest::newRow("257 watermarks") << Many
                                    << "cannot be loaded: a style file may hold at most 256 watermarks.";
    Bytes Claim = Int8(0) + Int8(1) + Str("TvgImageWatermark") + Bytes("\x12", 1) + LE32((64 << 20) + 1);
    for (int i = 0; i < 100; ++i) Claim += Bytes("\x89\x00", 2);
    QTest::newRow("a picture of more than 64 MB")
        << Claim << "cannot be loaded: a watermark picture may take at most 64 MB.";
    // A PNG whose header announces 8193 x 8192 pixels: refused before any of
    // it is decoded.
    const Bytes Png = Bytes("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16) + BE32(8193) + BE32(8192) +
                      Bytes("\x08\x06\x00\x00\x00\x00\x00\x00\x00", 9);
    Bytes Units;
    for (char C : Png) Units += Bytes(1, C) + Bytes(1, '\0');
    const Bytes Big = Int8(0) + Int8(1) + Str("TvgImageWatermark") + Bytes("\x12", 1) + LE32(Png.size()) + Units +
                      Int8(0) + Float(0) + Float(0) + Float(0) + Float(0) + Int8(0) + Float(0) + Float(1) + Float(1);
    QTest::newRow("a picture of more than 64 megapixels")
        << Big
        << "cannot be loaded: the pictures of a style file may hold at most 67,108,864 pixels together.";
  }

  void refusedFilesChangeNothing() {
    QFETCH(Bytes, File);
    QFETCH(QString, Why);
    find<TvgBevelItem>()->EyeCheckBox()->SetIsChecked(true);
    W->btnAddTextClick();
    SaveStyleFile(*W, path("before.vzst"));
    int Changes = 0;
    for (int i = 0; i < styles().Count(); ++i) style(i)->OnChange = [&](TvgActionItem*) { ++Changes; };
    qobject_cast<TvgActionItem*>(watermarks().Item(0))->OnChange = [&](TvgActionItem*) { ++Changes; };

    WriteAll(path("s.vzst"), File);
    Answers->Open = path("s.vzst");
    clickLoad(*W);
    std::unique_ptr<QMessageBox> Box(W->findChild<QMessageBox*>("styleFileError"));
    QVERIFY(Box);
    QCOMPARE(Box->text(), path("s.vzst") + " " + Why);

    QCOMPARE(Changes, 0);
    QCOMPARE(watermarks().Count(), 1);
    SaveStyleFile(*W, path("after.vzst"));
    QCOMPARE(ReadAll(path("after.vzst")), ReadAll(path("before.vzst")));
  }

  // A file that cannot be opened at all is named with why, in the form of
  // the other refusals, and the window stays as it was.
  void unopenableFilesSayWhy() {
    QVERIFY(QDir().mkpath(path("folder.vzst")));
    W->btnAddTextClick();
    int Changes = 0;
    for (int i = 0; i < styles().Count(); ++i) style(i)->OnChange = [&](TvgActionItem*) { ++Changes; };
    const struct {
      const char* Name;
      const char* Why;
    } Cases[] = {{"missing.vzst", "cannot be opened: No such file or directory."},
                 {"folder.vzst", "cannot be opened: it is not a plain file."}};
    for (const auto& Case : Cases) {
      Answers->Open = path(Case.Name);
      clickLoad(*W);
      std::unique_ptr<QMessageBox> Box(W->findChild<QMessageBox*>("styleFileError"));
      QVERIFY2(Box, Case.Name);
      QCOMPARE(Box->text(), path(Case.Name) + " " + Case.Why);
    }
    QCOMPARE(Changes, 0);
    QCOMPARE(watermarks().Count(), 1);
  }

  // A style file whose last watermark is a text watermark with its colour
  // brush tiling Png, after the watermarks Before (records with their class
  // names) and the default styles.
  Bytes textWatermarkWithBrush(const Bytes& Png, const QList<Bytes>& Before = {}) {
    auto Source = newWindow();
    Source->btnAddTextClick();
    SaveStyleFile(*Source, path("text.vzst"));
    Bytes File = ReadAll(path("text.vzst"));
    // The colour brush is the record's last value, a short string.
    const qsizetype Brush = File.lastIndexOf("TPF0") - 2;
    const qsizetype Mark = File.indexOf(Str("TvgTextWatermark"));
    if (Brush < 0 || Mark < 2 || File[Brush] != '\x06' || File.mid(Mark - 2, 2) != Int8(1)) return Bytes();
    Bytes Marks;
    for (const Bytes& B : Before) Marks += B;
    return File.left(Mark - 2) + Int8(static_cast<int>(Before.size()) + 1) + Marks +
           File.mid(Mark, Brush - Mark) + BitmapBrush(Png);
  }

  // A brush picture whose header announces more pixels than a style file may
  // hold is refused from its header, before any of it is decoded: in a
  // style's brush as in a watermark's. Decoded, the 16384 x 16384 picture
  // would take a gigabyte.
  void aHugeBrushPictureIsRefusedBeforeItIsDecoded_data() {
    QTest::addColumn<bool>("InAStyle");
    QTest::newRow("a style's brush") << true;
    QTest::newRow("a text watermark's brush") << false;
  }

  void aHugeBrushPictureIsRefusedBeforeItIsDecoded() {
    QFETCH(bool, InAStyle);
    const Bytes Png = OneBitPng(16384, 16384);
    QVERIFY(Png.size() < 100000);
    Bytes File = Int8(8);
    for (const char* Name : StyleClassNames)
      File += std::string(Name) == "TvgBackgroundItem" && InAStyle ? Bool(true) + BitmapBrush(Png)
                                                                   : DefaultRecords().at(Name);
    File += Int8(0);
    if (!InAStyle) File = textWatermarkWithBrush(Png);
    QVERIFY(!File.isEmpty());
    WriteAll(path("huge.vzst"), File);
    TPeakGrowth Growth;
    if (!Growth.Started()) QSKIP("the peak memory cannot be reset on this system");
    QString Message;
    try {
      LoadStyleFile(*W, path("huge.vzst"));
    } catch (const EStreamError& E) {
      Message = QString::fromLocal8Bit(E.what());
    }
    QCOMPARE(Message, path("huge.vzst") +
                          " cannot be loaded: the pictures of a style file may hold at most 67,108,864 pixels together.");
    QVERIFY2(Growth.MB() < 64, qPrintable(QString::number(Growth.MB()) + " MB"));
    QCOMPARE(watermarks().Count(), 0);
  }

  // The pictures a file holds count toward its limit, and nothing else (the
  // styles' brushes without a picture of their own): a watermark picture and
  // a brush picture of exactly 67,108,864 pixels together load; one pixel
  // more and the file is refused.
  // Loaded a piece at a time, the two pictures are read in pieces of their
  // own and count together all the same.
  void picturesUpToThePixelLimitLoad_data() {
    QTest::addColumn<int>("BrushRows");
    QTest::addColumn<bool>("Loads");
    QTest::addColumn<bool>("InPieces");
    for (bool InPieces : {false, true}) {
      const char* How = InPieces ? ", in pieces" : "";
      QTest::addRow("at the limit%s", How) << 4096 << true << InPieces;
      QTest::addRow("one row past it%s", How) << 4097 << false << InPieces;
    }
  }

  void picturesUpToThePixelLimitLoad() {
    QFETCH(int, BrushRows);
    QFETCH(bool, Loads);
    QFETCH(bool, InPieces);
    const Bytes File = textWatermarkWithBrush(OneBitPng(8192, static_cast<std::uint32_t>(BrushRows)),
                                              {ImageWatermark(OneBitPng(8192, 4096))});
    QVERIFY(!File.isEmpty());
    WriteAll(path("limit.vzst"), File);
    QString Message;
    if (InPieces) {
      loadInPieces(*W, path("limit.vzst"));
      if (std::unique_ptr<QMessageBox> Box{W->findChild<QMessageBox*>("styleFileError")}) Message = Box->text();
    } else {
      try {
        LoadStyleFile(*W, path("limit.vzst"));
      } catch (const EStreamError& E) {
        Message = QString::fromLocal8Bit(E.what());
      }
    }
    if (!Loads) {
      QCOMPARE(Message, path("limit.vzst") +
                            " cannot be loaded: the pictures of a style file may hold at most 67,108,864 pixels together.");
      QCOMPARE(watermarks().Count(), 0);
      return;
    }
    QCOMPARE(Message, QString());
    QCOMPARE(watermarks().Count(), 2);
    auto* Image = qobject_cast<TvgImageWatermark*>(watermarks().Item(0));
    auto* Text = qobject_cast<TvgTextWatermark*>(watermarks().Item(1));
    QVERIFY(Image && Text);
    QCOMPARE(Image->Picture().Width(), 8192);
    QCOMPARE(Image->Picture().Height(), 4096);
    QCOMPARE(Text->colorValue().Style(), vgBrushBitmap);
    QCOMPARE(Text->colorValue().Bitmap().Bitmap().Width(), 8192);
    QCOMPARE(Text->colorValue().Bitmap().Bitmap().Height(), BrushRows);
  }

  // A file of the most watermarks a file may hold, loaded a piece at a time
  // into a shown window: the start returns with the load under way, its box
  // over the window and nothing applied; the watermarks join before the
  // styles change; and the end is the very look a load all at once gives:
  // the same panels in the same order, the same values, the same render.
  void aLoadInPiecesEndsAsALoadAllAtOnce() {
    auto Source = newWindow();
    Source->findChild<TvgBevelItem*>()->EyeCheckBox()->SetIsChecked(true);
    auto* Shadow = Source->findChild<TvgShadowItem*>();
    Shadow->EyeCheckBox()->SetIsChecked(true);
    Shadow->SetdistValue(9);
    // Image watermarks of five small pictures, each in a file of its own.
    for (int k = 0; k < 5; ++k) {
      TvgBitmap Picture(3 + k, 2);
      std::fill_n(Picture.Bits(), Picture.PixelCount(), 0x80000000u | (0x205090u * static_cast<std::uint32_t>(k + 1)));
      const QString Png = path(QString("p%1.png").arg(k));
      Picture.SaveToFile(Png.toStdString(), "");
      WriteAll(path(QString("image%1.vzst").arg(k)), Int8(0) + Int8(1) + ImageWatermark(ReadAll(Png)));
    }
    for (int i = 0; i < KMaxStoredWatermarks; ++i) {
      if (i % 2 == 0) {
        auto* Text = new TvgTextWatermark;
        Source->AddWatermarkItem(Text);
        Text->SettextValue(QString("Mark %1").arg(i));
        Text->Placement->SetoffsetXValue(static_cast<float>(i % 40));
        Text->Placement->SetmodeValue(i % 4 == 0 ? 1 : 0);
      } else {
        LoadStyleFile(*Source, path(QString("image%1.vzst").arg(i % 5)));
        auto* Image = qobject_cast<TvgImageWatermark*>(Source->UI()->watermarksList->Item(i));
        QVERIFY(Image && Image->Picture().Width() == 3 + i % 5);
        Image->SetopacValue(0.5f + static_cast<float>(i % 5) / 10);
      }
    }
    SaveStyleFile(*Source, path("many.vzst"));
    const Bytes File = ReadAll(path("many.vzst"));

    auto AtOnce = newWindow();
    LoadStyleFile(*AtOnce, path("many.vzst"));

    auto InPieces = newWindow();
    InPieces->show();
    TvgListBox& Marks = *InPieces->UI()->watermarksList;
    QVERIFY(StartStyleFileLoad(InPieces->StyleLists(), path("many.vzst"), InPieces.get()));
    QVERIFY(StyleFileLoading(InPieces.get()));
    auto* Box = InPieces->findChild<QDialog*>("styleFileProgress");
    QVERIFY(Box && Box->isVisible());
    QCOMPARE(Box->windowModality(), Qt::WindowModal);
    QCOMPARE(Marks.Count(), 0);
    while (Marks.Count() < 100 && StyleFileLoading(InPieces.get())) QCoreApplication::processEvents();
    QVERIFY(StyleFileLoading(InPieces.get()));
    QVERIFY(!InPieces->findChild<TvgShadowItem*>()->Active);
    QVERIFY(loadEnded(*InPieces));
    QVERIFY(!InPieces->findChild<QDialog*>("styleFileProgress"));

    QCOMPARE(Marks.Count(), KMaxStoredWatermarks);
    QCOMPARE(AtOnce->UI()->watermarksList->Count(), KMaxStoredWatermarks);
    for (int i = 0; i < Marks.Count(); ++i) {
      auto* Mark = qobject_cast<TvgActionItem*>(Marks.Item(i));
      QVERIFY(Mark && Mark->OnChange);
      QCOMPARE(Mark->ClassName(), qobject_cast<TvgActionItem*>(AtOnce->UI()->watermarksList->Item(i))->ClassName());
    }
    QCOMPARE(savedLook(*AtOnce), File);
    QCOMPARE(savedLook(*InPieces), File);
    const Bytes Render = renderedLook(*AtOnce);
    QVERIFY(!Render.isEmpty());
    QVERIFY(Render != renderedLook(*newWindow()));
    QVERIFY(renderedLook(*InPieces) == Render);
  }

  // A load under way is the window's only one: another asked for meanwhile
  // starts nothing, "Load..." and "Save..." ask for no file. "Cancel" leaves
  // the window as it was wherever the load is, while the file is read or
  // once some of its watermarks have joined the list. A window closed or
  // freed during a load takes the load along.
  void aLoadUnderWayIsTheOnlyOneAndCanBeCancelled() {
    auto Source = newWindow();
    Source->findChild<TvgBevelItem*>()->EyeCheckBox()->SetIsChecked(true);
    for (int i = 0; i < 6; ++i)
      Source->AddWatermarkItem(CreateActionItem(i % 2 ? "TvgImageWatermark" : "TvgTextWatermark").release());
    SaveStyleFile(*Source, path("six.vzst"));
    const auto Prepare = [](TfrmWatermark& Window) {
      Window.findChild<TvgShadowItem*>()->EyeCheckBox()->SetIsChecked(true);
      Window.btnAddTextClick();
    };
    auto AtOnce = newWindow();
    Prepare(*AtOnce);
    LoadStyleFile(*AtOnce, path("six.vzst"));
    const Bytes Loaded = savedLook(*AtOnce);
    Prepare(*W);
    const Bytes Before = savedLook(*W);

    // A second load, "Load..." and "Save..." while one is under way.
    QVERIFY(StartStyleFileLoad(W->StyleLists(), path("six.vzst"), W.get()));
    QVERIFY(StyleFileLoading(W.get()));
    QVERIFY(!StartStyleFileLoad(W->StyleLists(), path("six.vzst"), W.get()));
    Answers->Open = path("six.vzst");
    Answers->Save = path("saved.vzst");
    ui().btnLoad->setEnabled(true);
    ui().btnLoad->click();
    ui().btnSave->setEnabled(true);
    ui().btnSave->click();
    QCOMPARE(Answers->Asked, 0);
    QVERIFY(loadEnded(*W));
    QCOMPARE(watermarks().Count(), 7);
    QCOMPARE(savedLook(*W), Loaded);

    // Cancelled after every number of turns of the events until the load
    // ends by itself.
    W = newWindow();
    Prepare(*W);
    bool CancelledWhileJoining = false;
    for (int Turns = 0;; ++Turns) {
      QVERIFY(StartStyleFileLoad(W->StyleLists(), path("six.vzst"), W.get()));
      for (int k = 0; k < Turns && StyleFileLoading(W.get()); ++k) QCoreApplication::processEvents();
      if (!StyleFileLoading(W.get())) break;
      if (watermarks().Count() > 1) CancelledWhileJoining = true;
      auto* Box = W->findChild<QDialog*>("styleFileProgress");
      QVERIFY(Box && Box->isVisible());
      Box->findChild<QPushButton*>("btnCancelLoad")->click();
      QVERIFY(!StyleFileLoading(W.get()));
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QVERIFY(!W->findChild<QDialog*>("styleFileProgress"));
      const QString Case = QString("cancelled after %1 turns").arg(Turns);
      QVERIFY2(watermarks().Count() == 1, qPrintable(Case));
      QVERIFY2(savedLook(*W) == Before, qPrintable(Case));
      QVERIFY(Turns < 1000);
    }
    QVERIFY(CancelledWhileJoining);
    QCOMPARE(savedLook(*W), Loaded);

    // Closed, then freed, while the file is read and while it joins.
    for (int Joined : {0, 3}) {
      auto Other = newWindow();
      Other->show();
      QVERIFY(StartStyleFileLoad(Other->StyleLists(), path("six.vzst"), Other.get()));
      while (Other->UI()->watermarksList->Count() < Joined && StyleFileLoading(Other.get()))
        QCoreApplication::processEvents();
      QVERIFY(StyleFileLoading(Other.get()));
      QPointer<QDialog> Box = Other->findChild<QDialog*>("styleFileProgress");
      QVERIFY(Box);
      Other->close();
      for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
      Other.reset();
      QVERIFY(!Box);
      for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
    }
  }

  // A text of 65,536 characters is kept; one more and the file is refused.
  void theLongestText() {
    auto Source = newWindow();
    Source->btnAddTextClick();
    auto* Text = qobject_cast<TvgTextWatermark*>(Source->UI()->watermarksList->Item(0));
    QVERIFY(Text);
    Text->SettextValue(QString(65536, 'a'));
    SaveStyleFile(*Source, path("longest.vzst"));
    Text->SettextValue(QString(65537, 'a'));
    SaveStyleFile(*Source, path("toolong.vzst"));

    LoadStyleFile(*W, path("longest.vzst"));
    QCOMPARE(watermarks().Count(), 1);
    QCOMPARE(qobject_cast<TvgTextWatermark*>(watermarks().Item(0))->textValue().size(), 65536);
    try {
      LoadStyleFile(*W, path("toolong.vzst"));
      QFAIL("a text of 65,537 characters was loaded");
    } catch (const EStreamError& E) {
      QCOMPARE(QString::fromLocal8Bit(E.what()),
               path("toolong.vzst") + " cannot be loaded: a text of a watermark may hold at most 65,536 characters.");
    }
    QCOMPARE(watermarks().Count(), 1);
  }

  void watermarksAppend() {
    const Bytes Glow = Str("TvgGlowItem") + DefaultRecords().at("TvgGlowItem");
    WriteAll(path("w.vzst"), Int8(0) + Int8(1) + Glow);
    LoadStyleFile(*W, path("w.vzst"));
    LoadStyleFile(*W, path("w.vzst"));
    QCOMPARE(watermarks().Count(), 2);
    for (int i = 0; i < 2; ++i) QVERIFY(static_cast<bool>(qobject_cast<TvgActionItem*>(watermarks().Item(i))->OnChange));
  }

  void aFailedSaveKeepsThePreviousFile() {
    SaveStyleFile(*W, path("keep.vzst"));
    const Bytes Before = ReadAll(path("keep.vzst"));
    QVERIFY(!Before.isEmpty());
    W->AddWatermarkItem(new TFailingItem);
    QVERIFY_THROWS_EXCEPTION(std::exception, SaveStyleFile(*W, path("keep.vzst")));
    QCOMPARE(ReadAll(path("keep.vzst")), Before);
    QCOMPARE(QDir(Temp->path()).entryList(QDir::Files), QStringList({"keep.vzst"}));

    // Into a folder that cannot exist (its parent is a plain file).
    watermarks().Clear();
    QVERIFY_THROWS_EXCEPTION(std::exception, SaveStyleFile(*W, path("keep.vzst/inner.vzst")));
  }

  // A disk that fills up during the save: whether the first write fails or a
  // later one, and whether the device refuses with an error or takes nothing
  // more, the save reports the cause and the previous file stays byte for byte.
  void aFullDiskKeepsThePreviousFile_data() {
    QTest::addColumn<int>("Room");
    QTest::addColumn<bool>("Silent");
    QTest::newRow("nothing fits") << 0 << false;
    QTest::newRow("full after 100 bytes") << 100 << false;
    QTest::newRow("full after 20 bytes, no error") << 20 << true;
  }

  void aFullDiskKeepsThePreviousFile() {
    QFETCH(int, Room);
    QFETCH(bool, Silent);
    const QString Name = path("look.vzst");
    WriteAll(Name, Bytes(5000, 'x'));
    QVERIFY(QFile::setPermissions(Name, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    FullDisk::Room = Room;
    FullDisk::Silent = Silent;
    FileWriteCall = FullDisk::Write;
    QString Message;
    try {
      SaveStyleFile(*W, Name);
    } catch (const std::exception& E) {
      Message = QString::fromLocal8Bit(E.what());
    }
    FileWriteCall = FullDisk::Real;
    QCOMPARE(Message, "Could not write " + Name + ": No space left on device");
    QCOMPARE(ReadAll(Name), Bytes(5000, 'x'));
    QCOMPARE(QDir(Temp->path()).entryList(QDir::Files | QDir::Hidden), QStringList({"look.vzst"}));

    // With room again the save goes through and keeps the file's permissions.
    SaveStyleFile(*W, Name);
    QCOMPARE(ReadAll(Name).left(1), Int8(styles().Count()).left(1));
    QCOMPARE(std::filesystem::status(Name.toStdString()).permissions(),
             std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    QCOMPARE(QDir(Temp->path()).entryList(QDir::Files | QDir::Hidden), QStringList({"look.vzst"}));
  }

  // "Add Text" adds a text watermark; a style file recreates it by its class
  // name, after the watermarks the window already has.
  void textWatermarkRecreatedByClassName() {
    W->btnAddTextClick();
    QCOMPARE(watermarks().Count(), 1);
    auto* Text = qobject_cast<TvgTextWatermark*>(watermarks().Item(0));
    QVERIFY(Text);
    Text->SettextValue("%filename% by me");
    Text->Placement->SetmodeValue(1);
    SaveStyleFile(*W, path("t.vzst"));
    const Bytes File = ReadAll(path("t.vzst"));
    QVERIFY(File.contains(Bytes("\x10TvgTextWatermark")));

    auto Other = newWindow();
    Other->btnAddTextClick();
    LoadStyleFile(*Other, path("t.vzst"));
    QCOMPARE(Other->UI()->watermarksList->Count(), 2);
    auto* Loaded = qobject_cast<TvgTextWatermark*>(Other->UI()->watermarksList->Item(1));
    QVERIFY(Loaded);
    QCOMPARE(Loaded->textValue(), QString("%filename% by me"));
    QCOMPARE(Loaded->Placement->modeValue(), 1);
    QVERIFY(static_cast<bool>(Loaded->OnChange));
  }
};

QTEST_MAIN(TestStyleFile)
#include "test_stylefile.moc"
