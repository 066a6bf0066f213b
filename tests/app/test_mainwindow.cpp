// The main window driven as the user meets it: start-up state, the photo
// list, the render thread and the live preview.
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMutex>
#include <QPushButton>
#include <QSemaphore>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <atomic>
#include <cmath>
#include <fstream>
#include <string>
#include <sys/resource.h>

#include "actionthread.h"
#include "appfuncs.h"
#include "backgroundresize.h"
#include "maskshape.h"
#include "vg_brush.h"
#include "mainfrm.h"
#include "platform_services.h"
#include "testphotos.h"
#include "ui_mainfrm.h"
#include "vg_checkbox.h"
#include "vg_datetime.h"
#include "vg_pixelpool.h"
#include "vgwidgets.h"
#include "wactions.h"

namespace {
// Answers the window's dialogs without a modal window.
class TFakeDialogs : public TFileDialogs {
 public:
  QString Folder;
  QStringList Files;
  int Asked = 0;
  QString ChooseFolder(QWidget*) override { ++Asked; return Folder; }
  QStringList ChooseFiles(QWidget*, const QString&) override { ++Asked; return Files; }
  QString ChooseOpenFile(QWidget*, const QString&) override { return QString(); }
  QString ChooseSaveFile(QWidget*, const QString&, const QString&) override { return QString(); }
};

// What the test styles did, across the render thread and the main thread.
struct TApplyLog {
  QMutex Lock;
  QStringList Entries;
  void Add(const QString& S) {
    QMutexLocker L(&Lock);
    Entries << S;
  }
  QStringList Take() {
    QMutexLocker L(&Lock);
    return Entries;
  }
};

// A style whose drawing takes a while: it paints the whole picture in its
// colour, so the last one applied decides the result.
class TSlowStyle : public TvgActionItem {
 public:
  TSlowStyle(QString AName, std::uint32_t AColor, TApplyLog* ALog, int ADelayMs)
      : Name(std::move(AName)), Color(AColor), Log(ALog), DelayMs(ADelayMs) {
    BuildStyleHeader(Name, 40);
  }
  void SetColor(std::uint32_t C) {
    Color = C;
    DoChange(this);
  }
  std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const override {
    return std::make_unique<TSnap>(*this);
  }

  QString Name;
  std::uint32_t Color;
  TApplyLog* Log;
  int DelayMs;
  bool Throws = false;
  // When set, each drawing waits here until the test lets it through.
  QSemaphore* Gate = nullptr;

 private:
  class TSnap : public TvgActionSnapshot {
   public:
    explicit TSnap(const TSlowStyle& S)
        : TvgActionSnapshot(S), Name(S.Name), Color(S.Color), Log(S.Log), DelayMs(S.DelayMs), Throws(S.Throws),
          Gate(S.Gate) {}
    void Apply(const TvgPhotoSnapshot*, TvgBitmap& Bitmap, TvgRect&) override {
      Log->Add(QString("%1:%2").arg(Name).arg(Color, 8, 16, QChar('0')));
      if (Gate) Gate->acquire();
      QThread::msleep(DelayMs);
      if (Throws) throw std::runtime_error("broken style");
      Bitmap.Clear(Color);
    }
    std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TSnap>(*this); }
    QString Name;
    std::uint32_t Color;
    TApplyLog* Log;
    int DelayMs;
    bool Throws;
    QSemaphore* Gate;
  };
};

// Held back and painted under the picture: grows the picture by 10 pixels
// each way and fills it.
class TBackStyle : public TvgActionItem {
 public:
  TBackStyle() {
    BuildStyleHeader("Back", 40);
    IsBackground = true;
  }
  std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const override { return std::make_unique<TSnap>(*this); }

 private:
  class TSnap : public TvgActionSnapshot {
   public:
    using TvgActionSnapshot::TvgActionSnapshot;
    void Apply(const TvgPhotoSnapshot*, TvgBitmap& Bitmap, TvgRect& ImageRect) override {
      Bitmap.SetSize(Bitmap.Width() + 10, Bitmap.Height() + 10);
      Bitmap.Clear(0xFF0000FFu);  // red in pixel order
      ImageRect = MakeRect(0, 0, float(Bitmap.Width()), float(Bitmap.Height()));
    }
    std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TSnap>(*this); }
  };
};

// A watermark that paints one pixel row; closable like every watermark.
class TTestWatermark : public TvgActionItem {
 public:
  TTestWatermark() { BuildWatermarkHeader("Test Watermark", 40); }
  std::string ClassName() const override { return "TTestWatermark"; }
  std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const override { return std::make_unique<TSnap>(*this); }
  QPushButton* CloseButton() const { return findChild<QPushButton*>("CloseButton"); }

 private:
  class TSnap : public TvgActionSnapshot {
   public:
    using TvgActionSnapshot::TvgActionSnapshot;
    void Apply(const TvgPhotoSnapshot*, TvgBitmap& Bitmap, TvgRect&) override {
      std::uint32_t* Row = Bitmap.ScanLine(0);
      for (int x = 0; x < Bitmap.Width(); ++x) Row[x] = 0xFF00FF00u;
    }
    std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TSnap>(*this); }
  };
};

int Channel(std::uint32_t Pixel, int Shift) { return int((Pixel >> Shift) & 0xFF); }

bool Near(std::uint32_t Pixel, std::uint32_t Expected, int Tolerance = 12) {
  for (int S : {0, 8, 16, 24})
    if (std::abs(Channel(Pixel, S) - Channel(Expected, S)) > Tolerance) return false;
  return true;
}
}  // namespace

class TestMainWindow : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;
  std::unique_ptr<TfrmWatermark> W;
  TFakeDialogs* Dialogs = nullptr;

  QString Path(const QString& Name) const { return FDir.path() + "/" + Name; }
  Ui::TfrmWatermark& ui() { return *W->UI(); }

  bool WaitRender(int Ms = 30000) {
    return QTest::qWaitFor([this] { return W->Preview().ActionThread() && W->Preview().ActionThread()->Done(); }, Ms);
  }

  void AddFiles(const QStringList& Files) {
    Dialogs->Files = Files;
    W->btnAddFileClick();
  }

 private slots:
  void initTestCase() {
    InstallPlatformServices();
    RegisterItemClasses();
    QVERIFY(FDir.isValid());
    QVERIFY(MakePhoto(Path("small.jpg"), 40, 20));
    QVERIFY(MakePhoto(Path("blue.jpg"), 64, 48, 0xFF2040E0));
  }

  void init() {
    W = std::make_unique<TfrmWatermark>();
    auto D = std::make_unique<TFakeDialogs>();
    Dialogs = D.get();
    W->SetFileDialogs(std::move(D));
    W->show();
    QVERIFY(QTest::qWaitForWindowExposed(W.get()));
  }

  void cleanup() {
    W.reset();
    ThumbnailPool().waitForDone();
  }

  void startUpState() {
    QCOMPARE(W->windowTitle(), QString("Lumirex"));
    QCOMPARE(W->minimumSize(), QSize(720, 415));
    QCOMPARE(ui().labelVersion->text(), QString("Version 1.80"));
    for (QWidget* B : {(QWidget*)ui().btnRemove, (QWidget*)ui().btnClear, (QWidget*)ui().btnGenerate,
                       (QWidget*)ui().btnLoad, (QWidget*)ui().btnSave, (QWidget*)ui().layerThumb})
      QVERIFY2(!B->isEnabled(), qPrintable(B->objectName()));
    QVERIFY(ui().btnAddFolder->isEnabled());
    QVERIFY(ui().btnAddFile->isEnabled());
    QCOMPARE(ui().btnAddFolder->text(), QString("Folder..."));
    QCOMPARE(ui().btnLoad->toolTip(), QString("Load Settings"));
    QVERIFY(ui().dragTarget->isVisible());
    QVERIFY(!ui().layoutAbout->isVisible());
    QVERIFY(!ui().UpdateIndicator->isVisible());
    QCOMPARE(ui().editTabs->currentIndex(), 0);
    QCOMPARE(ui().editTabs->tabText(0), QString("Styles"));
    QCOMPARE(ui().editTabs->tabText(1), QString("Watermarks"));
    QVERIFY(!W->Preview().ActionThread());
    QCOMPARE(W->Scale(), 1.0f);

    auto* ListFormat = W->findChild<QComboBox*>("listFormat");
    auto* DateFormat = W->findChild<QComboBox*>("dateFormat");
    QVERIFY(ListFormat && DateFormat);
    QStringList Formats;
    for (int i = 0; i < ListFormat->count(); ++i) Formats << ListFormat->itemText(i);
    QCOMPARE(Formats, QStringList({"JPEG", "PNG", "BMP", "GIF", "JP2"}));
    QCOMPARE(ListFormat->currentIndex(), 0);
    QCOMPARE(DateFormat->itemText(0), QString("d-m-y"));
    QCOMPARE(DateFormat->itemText(1), QString("dd- -mmmm- -yyyy"));
    QCOMPARE(DateFormat->currentText(), QString("d-m-y"));

    // One style per registered style class, in the fixed slot order, all off.
    QStringList Expected;
    for (const char* Name : StyleClassNames)
      if (FindClass(Name)) Expected << Name;
    QStringList Got;
    for (int i = 0; i < ui().actionList->Count(); ++i) {
      auto* Item = qobject_cast<TvgActionItem*>(ui().actionList->Item(i));
      Got << QString::fromStdString(Item->ClassName());
      QVERIFY(!Item->Active);
    }
    QCOMPARE(Got, Expected);

    QStringList Menus;
    for (QAction* A : ui().MainMenu1->actions()) Menus << A->text();
    QCOMPARE(Menus, QStringList({"&File", "&Edit", "&Help"}));
    QCOMPARE(ui().Exit1->text(), QString("E&xit"));

    W->btnAboutClick();
    QVERIFY(ui().layoutAbout->isVisible());
    QTest::mouseClick(ui().btnOkAbout, Qt::LeftButton);
    QVERIFY(!ui().layoutAbout->isVisible());
  }

  // The web links: when no browser can be started, a message says so and
  // gives the page's address, selectable and with a button that copies it;
  // when one starts, nothing is said.
  void webLinksWithoutABrowser() {
    static QStringList Asked;
    static bool Starts = false;
    Asked.clear();
    const TOpenUrlCall Real = OpenUrlCall;
    OpenUrlCall = [](const QUrl& Url) {
      Asked << Url.toString();
      return Starts;
    };
    struct TRestore {
      TOpenUrlCall Call;
      ~TRestore() { OpenUrlCall = Call; }
    } Restore{Real};

    const QList<std::pair<const char*, std::function<void()>>> Links = {
        {"toolbar Manual", [this] { ui().btnHelp->click(); }},
        {"menu Online Manual", [this] { ui().OnlineManual1->trigger(); }},
        {"menu Web site", [this] { ui().HowtoUseHelp1->trigger(); }},
    };
    for (const auto& [Name, Click] : Links) {
      Starts = false;
      Click();
      QVERIFY2(!Asked.isEmpty(), Name);
      const QString Address = Asked.last();
      QVERIFY(Address.startsWith("https://"));
      auto* Box = W->findChild<QMessageBox*>("browserError");
      QVERIFY2(Box && Box->isVisible(), Name);
      QVERIFY(Box->text().startsWith("No web browser could be started."));
      QVERIFY(Box->text().endsWith(Address));
      QVERIFY(Box->textInteractionFlags() & Qt::TextSelectableByMouse);
      QGuiApplication::clipboard()->clear();
      auto* Copy = Box->findChild<QPushButton*>("btnCopyAddress");
      QVERIFY(Copy);
      Copy->click();
      QCOMPARE(QGuiApplication::clipboard()->text(), Address);
      QVERIFY(Box->isVisible());  // still there to read
      Box->button(QMessageBox::Ok)->click();
      QTRY_VERIFY(!W->findChild<QMessageBox*>("browserError"));

      Starts = true;
      Click();
      QCOMPARE(Asked.last(), Address);
      QVERIFY(!W->findChild<QMessageBox*>("browserError"));
    }
    QCOMPARE(Asked.size(), 6);
  }

  void addFolderTakesOnlyImageFiles() {
    const QString Folder = Path("folder");
    QVERIFY(QDir().mkpath(Folder + "/d.jpg"));
    QVERIFY(MakePhoto(Folder + "/a.JPG", 30, 20));
    QFile T(Folder + "/b.txt");
    QVERIFY(T.open(QIODevice::WriteOnly));
    T.write("not a picture");
    T.close();
    QVERIFY(QFile::copy(Path("small.jpg"), Folder + "/c"));

    Dialogs->Folder = Folder;  // no trailing slash: one is added
    W->btnAddFolderClick();
    QCOMPARE(ui().thumbList->Count(), 1);
    auto* Photo = W->SelectedPhoto();
    QVERIFY(Photo);
    QCOMPARE(Photo->FileName, Folder + "/a.JPG");
    QCOMPARE(Photo->TypeLabel->text(), QString("JPG File"));
    QCOMPARE(Photo->SizeLabel->text(), QString("30x20"));
    QCOMPARE(Photo->ImageWidth, 30.0f);

    // The first photo is selected and rendered.
    QVERIFY(W->Preview().ActionThread());
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().Width(), 30);
    QCOMPARE(W->Preview().ResultBitmap().Height(), 20);
    QVERIFY(Near(W->Preview().ResultBitmap().Bits()[0], SwapRedBlue(0xFF3080C0)));
    QVERIFY(!W->Preview().NewImage());
    QVERIFY(!ui().UpdateIndicator->isVisible());
    for (QWidget* B : {(QWidget*)ui().btnRemove, (QWidget*)ui().btnClear, (QWidget*)ui().btnGenerate,
                       (QWidget*)ui().btnLoad, (QWidget*)ui().btnSave, (QWidget*)ui().layerThumb})
      QVERIFY2(B->isEnabled(), qPrintable(B->objectName()));
    QVERIFY(!ui().dragTarget->isVisible());

    // A cancelled dialog adds nothing.
    Dialogs->Folder.clear();
    W->btnAddFolderClick();
    QCOMPARE(ui().thumbList->Count(), 1);
  }

  void addFilesNamesAndDuplicates() {
    QVERIFY(QFile::copy(Path("small.jpg"), Path("x.jpe")));
    QVERIFY(QFile::copy(Path("small.jpg"), Path("y.")));
    QVERIFY(QFile::copy(Path("small.jpg"), Path("noext")));
    AddFiles({Path("x.jpe"), Path("y."), Path("noext"), Path("small.jpg"), Path("small.jpg")});
    QCOMPARE(ui().thumbList->Count(), 4);  // duplicates allowed, no extension refused
    auto Row = [this](int i) { return qobject_cast<TvgWatermarkItem*>(ui().thumbList->Item(i)); };
    QCOMPARE(Row(0)->TypeLabel->text(), QString("JPE File"));
    QCOMPARE(Row(1)->TypeLabel->text(), QString(" File"));
    QCOMPARE(Row(0)->NameLabel->text(), QString("x.jpe"));
    QVERIFY(Row(2) != Row(3));
    QCOMPARE(Row(2)->FileName, Row(3)->FileName);
    QVERIFY(WaitRender());

    // Adding to a list that has a selection keeps it and starts no render.
    ui().thumbList->SetItemIndex(2);
    QVERIFY(WaitRender());
    QPointer<TActionThread> Before = W->Preview().ActionThread();
    AddFiles({Path("blue.jpg")});
    QCOMPARE(ui().thumbList->Count(), 5);
    QCOMPARE(ui().thumbList->ItemIndex(), 2);
    QVERIFY(!Before.isNull());
    QCOMPARE(W->Preview().ActionThread(), Before.data());

    // A cancelled dialog changes nothing.
    AddFiles({});
    QCOMPARE(ui().thumbList->Count(), 5);
  }

  void photoMetadata() {
    QVERIFY(MakePhoto(Path("turned.jpg"), 40, 20));
    QVERIFY(AddExif(Path("turned.jpg"), 6, "2021:05:04 10:20:30"));
    QVERIFY(MakePhoto(Path("mirrored.jpg"), 40, 20));
    QVERIFY(AddExif(Path("mirrored.jpg"), 2, ""));
    AddFiles({Path("turned.jpg"), Path("mirrored.jpg"), Path("small.jpg")});
    auto Row = [this](int i) { return qobject_cast<TvgWatermarkItem*>(ui().thumbList->Item(i)); };

    QCOMPARE(Row(0)->Rotation, 90);
    QCOMPARE(Row(0)->ImageDate, EncodeDateTime(2021, 5, 4, 10, 20, 30, 0));
    QVERIFY(!Row(0)->InfoButton->isHidden());
    QVERIFY(Row(0)->Tags.contains("Make=Lumirex Test"));
    // A rotated photo renders turned: 40 x 20 becomes 20 x 40.
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().Width(), 20);
    QCOMPARE(W->Preview().ResultBitmap().Height(), 40);

    // A mirrored orientation is mirrored, not turned; EXIF without a date
    // gives date 0.
    QCOMPARE(Row(1)->Rotation, 0);
    QVERIFY(Row(1)->Mirror);
    QVERIFY(!Row(0)->Mirror);
    QCOMPARE(Row(1)->ImageDate, 0.0);
    // Without EXIF: no tag lines, no button, the file's date.
    QVERIFY(Row(2)->Tags.isEmpty());
    QVERIFY(Row(2)->InfoButton->isHidden());
    TDateTime FileDate = 0;
    QVERIFY(FileModificationDate(Path("small.jpg").toStdString(), FileDate));
    QCOMPARE(Row(2)->ImageDate, FileDate);
  }

  // An unreadable photo never shows the picture of the photo before: the
  // preview is empty and says why; a readable photo after it shows again, and
  // clearing the list lets go of the last picture.
  void unreadableFileShowsAnEmptyView() {
    QFile Broken(Path("broken.jpg"));
    QVERIFY(Broken.open(QIODevice::WriteOnly));
    Broken.write("this is not a picture");
    Broken.close();
    AddFiles({Path("blue.jpg"), Path("broken.jpg")});
    QVERIFY(WaitRender());
    auto* Row = qobject_cast<TvgWatermarkItem*>(ui().thumbList->Item(1));
    QCOMPARE(Row->SizeLabel->text(), QString("0x0"));
    QCOMPARE(Row->ImageWidth, 0.0f);
    QVERIFY(Row->InfoButton->isHidden());
    ui().thumbList->SetItemIndex(1);
    QVERIFY(WaitRender());
    QVERIFY(W->Preview().SourceUnreadable());
    QCOMPARE(W->Preview().ResultBitmap().Width(), 1);
    QCOMPARE(W->Preview().ResultBitmap().Bits()[0], 0u);
    QCOMPARE(W->Preview().SourceBitmap().Width(), 1);
    QCOMPARE(W->PreviewMessage(), QString("This photo could not be read: it is not a picture in a format that can be read."));
    QVERIFY(!ui().imagePreview->isVisible());
    QVERIFY(!W->Preview().NewImage());

    ui().thumbList->SetItemIndex(0);
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().Width(), 64);
    QVERIFY(W->PreviewMessage().isEmpty());
    QVERIFY(ui().imagePreview->isVisible());

    ui().btnClear->click();
    QCOMPARE(W->Preview().ResultBitmap().Width(), 1);
    QCOMPARE(W->Preview().SourceBitmap().Width(), 1);
  }

  void dragOverRules() {
    QVERIFY(QFile::copy(Path("small.jpg"), Path("drag.jpg")));
    QFile T(Path("notes.txt"));
    QVERIFY(T.open(QIODevice::WriteOnly));
    T.close();
    QVERIFY(QDir().mkpath(Path("dir.jpg")));
    struct Case { QStringList Files; bool Accept; };
    const QVector<Case> Cases = {
        {{}, false},
        {{Path("missing.jpg"), Path("drag.jpg")}, false},  // the first one decides
        {{Path("drag.jpg"), Path("notes.txt")}, true},
        {{Path("notes.txt"), Path("drag.jpg")}, false},
        {{Path("dir.jpg")}, false},
    };
    for (const Case& C : Cases) {
      QCOMPARE(W->dragTargetDragOver(C.Files), C.Accept);
      QCOMPARE(W->thumbListDragOver(C.Files), C.Accept);
    }

    // A real drop on the drop area: only the picture is added; the list then
    // takes the first photo and the window leaves its empty state.
    QMimeData Data;
    Data.setUrls({QUrl::fromLocalFile(Path("drag.jpg")), QUrl::fromLocalFile(Path("notes.txt"))});
    const QPoint Centre = ui().dragTarget->rect().center();
    QDragEnterEvent Enter(Centre, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui().dragTarget, &Enter);
    QVERIFY(Enter.isAccepted());
    QVERIFY(ui().dragTarget->Bouncing());
    QDropEvent Drop(Centre, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ui().dragTarget, &Drop);
    QVERIFY(!ui().dragTarget->Bouncing());
    QCOMPARE(ui().thumbList->Count(), 1);
    QCOMPARE(ui().thumbList->ItemIndex(), 0);
    QVERIFY(!ui().dragTarget->isVisible());
    QVERIFY(WaitRender());

    // A drop on the list only adds.
    W->thumbListDragDrop({Path("drag.jpg"), Path("notes.txt"), Path("small.jpg")});
    QCOMPARE(ui().thumbList->Count(), 3);
    QCOMPARE(ui().thumbList->ItemIndex(), 0);
  }

  void removeAndClearStates() {
    // Removing the only photo: the empty state with Load and Save disabled.
    AddFiles({Path("small.jpg")});
    QVERIFY(WaitRender());
    W->btnRemoveClick();
    QCOMPARE(ui().thumbList->Count(), 0);
    QVERIFY(!ui().btnLoad->isEnabled());
    QVERIFY(!ui().btnSave->isEnabled());
    QVERIFY(!ui().btnRemove->isEnabled());
    QVERIFY(!ui().layerThumb->isEnabled());
    QVERIFY(ui().dragTarget->isVisible());

    // Removing a middle photo selects the next one and renders it.
    AddFiles({Path("small.jpg"), Path("blue.jpg"), Path("small.jpg")});
    QVERIFY(WaitRender());
    ui().thumbList->SetItemIndex(1);
    QPointer<TvgListBoxItem> Next = ui().thumbList->Item(2);
    W->btnRemoveClick();
    QCOMPARE(ui().thumbList->Count(), 2);
    QCOMPARE(ui().thumbList->ItemIndex(), 1);
    QCOMPARE(ui().thumbList->Selected(), Next.data());
    QVERIFY(W->Preview().NewImage() || W->Preview().ActionThread());
    QVERIFY(WaitRender());

    // Clear with no selection does nothing.
    ui().thumbList->SetItemIndex(-1);
    W->btnClearClick();
    QCOMPARE(ui().thumbList->Count(), 2);

    // Clearing: the empty state, but Load and Save stay enabled.
    ui().thumbList->SetItemIndex(0);
    QVERIFY(WaitRender());
    W->btnClearClick();
    QCOMPARE(ui().thumbList->Count(), 0);
    QVERIFY(ui().btnLoad->isEnabled());
    QVERIFY(ui().btnSave->isEnabled());
    QVERIFY(!ui().btnClear->isEnabled());
    QVERIFY(!ui().btnGenerate->isEnabled());
    QVERIFY(!ui().layerThumb->isEnabled());
    QVERIFY(ui().dragTarget->isVisible());
  }

  void rotateTurnsWithoutWrapping() {
    AddFiles({Path("small.jpg")});
    QVERIFY(WaitRender());
    auto* Photo = W->SelectedPhoto();
    Photo->CropRect = MakeRect(1, 1, 5, 5);
    W->btnRotateRightClick();
    QCOMPARE(Photo->Rotation, 90);
    QCOMPARE(Photo->CropRect, MakeRect(0, 0, 0, 0));
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().Width(), 20);
    QCOMPARE(W->Preview().ResultBitmap().Height(), 40);
    for (int i = 0; i < 5; ++i) QTest::mouseClick(ui().btnRotateLeft, Qt::LeftButton);
    QCOMPARE(Photo->Rotation, -360);
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().Width(), 40);  // a whole turn
    // Quick turns stop renders while their hand-over may be pending; the
    // last picture must still follow the last rotation.
    for (int Round = 0; Round < 15; ++Round) {
      W->btnRotateRightClick();
      QTest::qWait(Round % 4);
    }
    QCOMPARE(Photo->Rotation, -360 + 15 * 90);
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().Width(), 20);
    QCOMPARE(W->Preview().ResultBitmap().Height(), 40);
  }

  void cropStep() {
    AddFiles({Path("small.jpg")});
    QVERIFY(WaitRender());
    auto* Photo = W->SelectedPhoto();
    // Cropping with no rectangle: the whole picture, kept in the photo.
    Photo->Crop = true;
    W->UpdatePreview();
    QVERIFY(WaitRender());
    QTRY_COMPARE(Photo->CropRect, MakeRect(0, 0, 40, 20));
    QCOMPARE(W->Preview().ResultBitmap().Width(), 40);
    // A fractional rectangle: its size truncated.
    Photo->CropRect = MakeRect(2, 1, 12.5f, 21.5f);
    W->UpdatePreview();
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().Width(), 10);
    QCOMPARE(W->Preview().ResultBitmap().Height(), 20);
    // A rotation clears the rectangle; the next render asks for the whole turned picture.
    W->btnRotateRightClick();
    QVERIFY(WaitRender());
    QTRY_COMPARE(Photo->CropRect, MakeRect(0, 0, 20, 40));
  }

  void previewZoomNumbers() {
    QVERIFY(MakePhoto(Path("large.jpg"), 4000, 3000));
    ui().imageLayer->setFixedSize(480, 480);
    QTRY_COMPARE(ui().imageLayer->size(), QSize(480, 480));
    AddFiles({Path("large.jpg"), Path("small.jpg")});
    QVERIFY(WaitRender());
    QCOMPARE(W->Scale(), 0.12f);
    QCOMPARE(ui().btnScale->text(), QString("12%"));
    QCOMPARE(ui().imagePreview->size(), QSize(480, 360));
    QCOMPARE(ui().imagePreview->pos(), QPoint(0, 60));

    QWheelEvent Up(QPointF(100, 100), ui().imageLayer->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(ui().imageLayer, &Up);
    QCOMPARE(W->Scale(), 0.132f);
    QVERIFY(!W->HighQuality());
    for (int i = 0; i < 80; ++i) W->imageLayerMouseWheel(-120);
    QCOMPARE(W->Scale(), 0.01f);
    QCOMPARE(ui().btnScale->text(), QString("1%"));
    for (int i = 0; i < 80; ++i) W->imageLayerMouseWheel(120);
    QCOMPARE(W->Scale(), 3.0f);
    QCOMPARE(ui().btnScale->text(), QString("300%"));

    // "Fit" brings the large picture back; a small photo keeps the zoom.
    W->btnFitClick();
    QCOMPARE(W->Scale(), 0.12f);
    ui().thumbList->SetItemIndex(1);
    QVERIFY(WaitRender());
    QCOMPARE(ui().btnScale->text(), QString("12%"));
    QTest::mouseClick(ui().btnOrigin, Qt::LeftButton);
    QCOMPARE(W->Scale(), 1.0f);
    QCOMPARE(ui().btnScale->text(), QString("100%"));
    // "Fit" on a picture that fits changes nothing.
    W->btnFitClick();
    QCOMPARE(W->Scale(), 1.0f);
  }

  void previewPanAndPaint() {
    AddFiles({Path("blue.jpg")});
    QVERIFY(WaitRender());
    QWidget* Box = ui().imagePreview;
    const QPoint Start = Box->rect().center();
    auto Move = [Box](QPoint P, Qt::MouseButtons Buttons) {
      QMouseEvent E(QEvent::MouseMove, P, Box->mapToGlobal(P), Qt::NoButton, Buttons, Qt::NoModifier);
      QCoreApplication::sendEvent(Box, &E);
    };
    // The right button does not pan.
    QTest::mousePress(Box, Qt::RightButton, {}, Start);
    Move(Start + QPoint(10, 5), Qt::RightButton);
    QTest::mouseRelease(Box, Qt::RightButton, {}, Start + QPoint(10, 5));
    QCOMPARE(W->Offset(), MakePoint(0, 0));
    // The left button does.
    QTest::mousePress(Box, Qt::LeftButton, {}, Start);
    Move(Start + QPoint(10, 5), Qt::LeftButton);
    QTest::mouseRelease(Box, Qt::LeftButton, {}, Start + QPoint(10, 5));
    QCOMPARE(W->Offset(), MakePoint(10, 5));
    // A double click resets it.
    QTest::mouseDClick(Box, Qt::LeftButton, {}, Box->rect().center());
    QCOMPARE(W->Offset(), MakePoint(0, 0));
    QTest::mouseRelease(Box, Qt::LeftButton, {}, Box->rect().center());

    // A fast paint arms the timer; the timer makes the next paint smooth.
    QVERIFY(!W->HighQuality());
    Box->repaint();
    QVERIFY(W->HighPreviewTimer()->isActive());
    QTRY_VERIFY(W->HighQuality());
    const QImage Shot = Box->grab().toImage();
    const QColor Mid = Shot.pixelColor(Shot.width() / 2, Shot.height() / 2);
    QVERIFY2(std::abs(Mid.blue() - 0xE0) < 16 && std::abs(Mid.red() - 0x20) < 16, qPrintable(Mid.name()));
  }

  void changeDuringRenderStopsAtNextItem() {
    TApplyLog Log;
    // The first style holds each render until the test lets it through, so
    // the change lands inside it however slowly the machine runs.
    QSemaphore Gate;
    auto* A = new TSlowStyle("A", 0xFF000000u | 0x0000FFu, &Log, 0);
    A->Gate = &Gate;
    auto* B = new TSlowStyle("B", 0xFF00FF00u, &Log, 150);
    auto* C = new TSlowStyle("C", 0xFFFF0000u, &Log, 150);
    for (TSlowStyle* S : {A, B, C}) {
      W->AddStyleItem(S);
      S->EyeCheckBox()->SetIsChecked(true);
    }
    AddFiles({Path("small.jpg")});
    // Wait until the render is inside the first style, then change the last one.
    QVERIFY(QTest::qWaitFor([&] { return !Log.Take().isEmpty(); }, 10000));
    QPointer<TActionThread> First = W->Preview().ActionThread();
    C->SetColor(0xFF808000u);
    // The change only asked the first render to stop; the second starts
    // once it has ended.
    QVERIFY(!First.isNull());
    QVERIFY(First->Terminated());
    QVERIFY(W->Preview().StartPending());
    Gate.release(100);  // the first render, then the second
    QVERIFY(WaitRender());
    QVERIFY(First.isNull());  // freed once it had ended
    const QStringList Entries = Log.Take();
    QCOMPARE(Entries.count("A:ff0000ff"), 2);       // once per render
    QVERIFY(Entries.count("B:ff00ff00") == 1);     // only the second render got here
    QCOMPARE(Entries.count("C:ffff0000"), 0);       // the old setting never drew
    QCOMPARE(Entries.count("C:ff808000"), 1);
    QCOMPARE(W->Preview().ResultBitmap().Bits()[0], 0xFF808000u);
  }

  // A change while a render is busy never waits for it: the change returns
  // with the render still held inside a style, input is handled meanwhile,
  // and the picture shown afterwards is the last change's.
  void aChangeNeverWaitsForTheRender() {
    TApplyLog Log;
    QSemaphore Gate;
    auto* Held = new TSlowStyle("Held", 0xFF0000FFu, &Log, 0);
    Held->Gate = &Gate;
    W->AddStyleItem(Held);
    Held->EyeCheckBox()->SetIsChecked(true);
    AddFiles({Path("small.jpg")});
    QVERIFY(QTest::qWaitFor([&] { return Log.Take().size() == 1; }, 10000));
    QPointer<TActionThread> Busy = W->Preview().ActionThread();
    QVERIFY(W->Preview().Rendering());

    // Should a change wait for the render after all, this lets the render
    // through, and the test fails below instead of hanging.
    bool Rescued = false;
    QTimer Rescue;
    Rescue.setSingleShot(true);
    connect(&Rescue, &QTimer::timeout, this, [&] {
      Rescued = true;
      Gate.release(100);
    });
    Rescue.start(20000);

    for (std::uint32_t Color : {0xFF111111u, 0xFF222222u, 0xFF333333u}) Held->SetColor(Color);
    QVERIFY(!Rescued);
    QVERIFY(!Busy.isNull() && Busy->Terminated());
    QVERIFY(W->Preview().StartPending());
    QVERIFY(W->Preview().Rendering());
    QVERIFY(ui().UpdateIndicator->isVisible());
    // The window takes input while the render is still held.
    ui().editTabs->setCurrentIndex(0);
    QTest::mouseClick(ui().editTabs->tabBar(), Qt::LeftButton, Qt::NoModifier,
                      ui().editTabs->tabBar()->tabRect(1).center());
    QCOMPARE(ui().editTabs->currentIndex(), 1);
    QCoreApplication::processEvents();
    QVERIFY(!Busy.isNull());
    QCOMPARE(Log.Take().size(), 1);

    Gate.release(2);  // the held render, then the last change's
    QVERIFY(WaitRender());
    Rescue.stop();
    QVERIFY(!Rescued);
    QVERIFY(Busy.isNull());
    // Only the last change was rendered, and its picture is the one shown.
    QCOMPARE(Log.Take(), QStringList({"Held:ff0000ff", "Held:ff333333"}));
    QCOMPARE(W->Preview().ResultBitmap().Bits()[0], 0xFF333333u);
    QVERIFY(!W->Preview().Rendering());
    QVERIFY(!ui().UpdateIndicator->isVisible());

    // A stop with nothing after it: the busy render's picture never shows.
    Held->SetColor(0xFF444444u);
    QVERIFY(QTest::qWaitFor([&] { return Log.Take().size() == 3; }, 10000));
    QPointer<TActionThread> Stopped = W->Preview().ActionThread();
    W->StopRender();
    QVERIFY(!W->Preview().Rendering());
    Gate.release(1);
    QVERIFY(QTest::qWaitFor([&] { return Stopped.isNull(); }, 10000));
    QVERIFY(!W->Preview().ActionThread());
    QCOMPARE(W->Preview().ResultBitmap().Bits()[0], 0xFF333333u);
  }

  // Another photo selected from the handler of a finished render, and a
  // change right after that stops its render: the render that takes its place
  // still loads the newly selected photo.
  void aSelectionMadeAsARenderFinishes() {
    TApplyLog Log;
    auto* Style = new TSlowStyle("Off", 0xFF0000FFu, &Log, 0);
    W->AddStyleItem(Style);
    AddFiles({Path("small.jpg"), Path("blue.jpg")});
    QVERIFY(WaitRender());
    bool Done = false;
    const QMetaObject::Connection C =
        connect(&W->Preview(), &TPreviewRenderer::RenderFinished, this, [&] {
          if (Done) return;
          Done = true;
          ui().thumbList->SetItemIndex(1);
          Style->SetColor(0xFF00FF00u);
          QVERIFY(W->Preview().StartPending());
        });
    W->UpdatePreview();
    QTRY_VERIFY(Done);
    disconnect(C);
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().Width(), 64);
    QVERIFY(Near(W->Preview().ResultBitmap().Bits()[0], SwapRedBlue(0xFF2040E0)));
  }

  void closingDuringARender() {
    TApplyLog Log;
    // The style holds the render until the test has seen it busy.
    QSemaphore Gate;
    auto* Slow = new TSlowStyle("Slow", 0xFF0000FFu, &Log, 300);
    Slow->Gate = &Gate;
    W->AddStyleItem(Slow);
    Slow->EyeCheckBox()->SetIsChecked(true);
    AddFiles({Path("small.jpg")});
    QVERIFY(QTest::qWaitFor([&] { return !Log.Take().isEmpty(); }, 10000));
    QVERIFY(W->Preview().Rendering());
    Gate.release(100);  // on into its drawing
    W.reset();  // stops the render and waits for it
    QCOMPARE(Log.Take().size(), 1);
    init();

    // Clearing the list during a render leaves no busy indicator behind.
    auto* Again = new TSlowStyle("Again", 0xFF0000FFu, &Log, 300);
    Again->Gate = &Gate;
    W->AddStyleItem(Again);
    Again->EyeCheckBox()->SetIsChecked(true);
    AddFiles({Path("small.jpg")});
    QVERIFY(QTest::qWaitFor([&] { return Log.Take().size() > 1; }, 10000));
    QVERIFY(ui().UpdateIndicator->isVisible());
    QPointer<TActionThread> Busy = W->Preview().ActionThread();
    W->btnClearClick();
    QVERIFY(!W->Preview().Rendering());
    QVERIFY(!ui().UpdateIndicator->isVisible());
    // The stopped render ends and is freed while the gate is still there.
    Gate.release(100);
    QTRY_VERIFY_WITH_TIMEOUT(Busy.isNull(), 30000);
  }

  void removeWhileTheFirstRemoveWaits() {
    // "Remove" during a render, and again from a timer while the stopped
    // render still winds down: each frees one photo, never one twice.
    TApplyLog Log;
    // The style holds every render until both removes are done.
    QSemaphore Gate;
    auto* Slow = new TSlowStyle("Slow", 0xFF0000FFu, &Log, 500);
    Slow->Gate = &Gate;
    W->AddStyleItem(Slow);
    Slow->EyeCheckBox()->SetIsChecked(true);
    AddFiles({Path("small.jpg"), Path("small.jpg"), Path("small.jpg")});
    QVERIFY(QTest::qWaitFor([&] { return !Log.Take().isEmpty(); }, 10000));
    QVERIFY(W->Preview().Rendering());
    QTimer::singleShot(50, W.get(), [this] { W->btnRemoveClick(); });
    W->btnRemoveClick();
    QCOMPARE(ui().thumbList->Count(), 2);
    QTRY_COMPARE(ui().thumbList->Count(), 1);
    Gate.release(100);
    QVERIFY(WaitRender());
  }

  void watermarksAddCloseAndClear() {
    // "Add Text" before any photo: a watermark, selected, on its tab, no render.
    if (!FindClass("TvgTextWatermark")) {
      RegisterClass("TvgTextWatermark", KItemCategory, [] { return std::unique_ptr<TPersistent>(new TTestWatermark); });
      W.reset();
      init();
    }
    QVERIFY(ui().btnAddText->isEnabledTo(ui().layerThumb));  // the column itself waits for photos
    W->btnAddTextClick();
    QCOMPARE(ui().watermarksList->Count(), 1);
    QCOMPARE(ui().watermarksList->ItemIndex(), 0);
    QCOMPARE(ui().editTabs->currentIndex(), 1);
    QVERIFY(!W->Preview().ActionThread());
    W->btnClearStyleClick();
    QCOMPARE(ui().watermarksList->Count(), 0);

    // With a photo: closing a watermark renders the photo without it.
    TApplyLog Log;
    auto* S1 = new TSlowStyle("S1", 0xFF0000FFu, &Log, 0);
    auto* S2 = new TSlowStyle("S2", 0xFF00FFFFu, &Log, 0);
    for (TSlowStyle* S : {S1, S2}) W->AddStyleItem(S);
    AddFiles({Path("small.jpg")});
    QVERIFY(WaitRender());
    auto* Mark = new TTestWatermark;
    W->AddWatermarkItem(Mark);
    W->UpdatePreview();
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().Bits()[0], 0xFF00FF00u);
    QTest::mouseClick(Mark->CloseButton(), Qt::LeftButton);
    QVERIFY(WaitRender());
    QCOMPARE(ui().watermarksList->Count(), 0);
    QVERIFY(Near(W->Preview().ResultBitmap().Bits()[0], SwapRedBlue(0xFF3080C0)));

    // "Clear" of the style column: every style off, every watermark gone,
    // and the photo rendered plain once more.
    S1->EyeCheckBox()->SetIsChecked(true);
    S2->EyeCheckBox()->SetIsChecked(true);
    for (int i = 0; i < 3; ++i) W->AddWatermarkItem(new TTestWatermark);
    W->UpdatePreview();
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().ScanLine(5)[5], 0xFF00FFFFu);
    QTest::mouseClick(ui().btnClearStyle, Qt::LeftButton);
    QVERIFY(!S1->Active && !S2->Active);
    QCOMPARE(ui().watermarksList->Count(), 0);
    QVERIFY(WaitRender());
    QVERIFY(Near(W->Preview().ResultBitmap().ScanLine(5)[5], SwapRedBlue(0xFF3080C0)));
    QVERIFY(Near(W->Preview().ResultBitmap().Bits()[0], SwapRedBlue(0xFF3080C0)));
  }

  void noPhotoNoRender() {
    TApplyLog Log;
    auto* A = new TSlowStyle("A", 0xFF0000FFu, &Log, 0);
    W->AddStyleItem(A);
    A->EyeCheckBox()->SetIsChecked(true);  // the change event fires...
    QVERIFY(!W->Preview().ActionThread());           // ...but with no photo nothing renders
    W->btnClearStyleClick();
    QVERIFY(!A->Active);
    QVERIFY(!W->Preview().ActionThread());
    QVERIFY(Log.Take().isEmpty());
  }

  // The preview's last render tells what it held only while it shows the
  // styles as they are and the photo it rendered: a change that asks for a
  // render, a change made while an item updates without telling, and
  // another photo each leave nothing to tell until a render of them has
  // finished.
  void theLastRenderTellsItsPictureMemoryWhileItIsCurrent() {
    TvgActionItem* Shadow = nullptr;
    for (int i = 0; i < ui().actionList->Count(); ++i)
      if (auto* Item = qobject_cast<TvgActionItem*>(ui().actionList->Item(i)); Item && Item->ClassName() == "TvgShadowItem")
        Shadow = Item;
    QVERIFY(Shadow);
    Shadow->EyeCheckBox()->SetIsChecked(true);
    AddFiles({Path("small.jpg"), Path("blue.jpg")});
    QVERIFY(WaitRender());
    TvgWatermarkItem* Shown = W->SelectedPhoto();
    QVERIFY(Shown);
    const auto Told = [&](const TvgWatermarkItem* Photo) { return W->Preview().MeasuredMemory(Photo); };
    const TRenderMemory First = Told(Shown);
    QCOMPARE(First.Pixels, std::int64_t(Shown->FileName.endsWith("small.jpg") ? 40 * 20 : 64 * 48));
    // The working picture and the shadow's layer at least.
    QVERIFY2(First.Pictures >= 1.0 && First.Pictures < 10.0, qPrintable(QString::number(First.Pictures)));
    for (int i = 0; i < ui().thumbList->Count(); ++i)
      if (ui().thumbList->Item(i) != Shown) QCOMPARE(Told(qobject_cast<TvgWatermarkItem*>(ui().thumbList->Item(i))).Pixels, 0);

    // A change renders again: nothing to tell until that render is done.
    Shadow->EyeCheckBox()->SetIsChecked(false);
    QCOMPARE(Told(Shown).Pixels, 0);
    QVERIFY(WaitRender());
    QCOMPARE(Told(Shown).Pixels, First.Pixels);

    // A change that asks for no render.
    Shadow->Updating = true;
    Shadow->DoChange(Shadow);
    Shadow->Updating = false;
    QVERIFY(!W->Preview().Rendering());
    QCOMPARE(Told(Shown).Pixels, 0);
  }

  void backgroundIsPaintedUnderThePicture() {
    TApplyLog Log;
    auto* Back = new TBackStyle;
    W->AddStyleItem(Back);
    Back->EyeCheckBox()->SetIsChecked(true);
    AddFiles({Path("small.jpg")});
    QVERIFY(WaitRender());
    const TvgBitmap& R = W->Preview().ResultBitmap();
    QCOMPARE(R.Width(), 50);
    QCOMPARE(R.Height(), 30);
    QVERIFY(Near(R.ScanLine(0)[0], SwapRedBlue(0xFF3080C0)));    // the photo at the top-left
    QVERIFY(Near(R.ScanLine(19)[39], SwapRedBlue(0xFF3080C0)));
    QCOMPARE(R.ScanLine(29)[49], 0xFF0000FFu);                    // the background around it
    QCOMPARE(R.ScanLine(5)[45], 0xFF0000FFu);
  }

  void resizeStyleUsesItsWindow() {
    TvgResizeItem* Resize = nullptr;
    for (int i = 0; i < ui().actionList->Count(); ++i)
      if (auto* R = qobject_cast<TvgResizeItem*>(ui().actionList->Item(i))) Resize = R;
    QVERIFY(Resize);
    AddFiles({Path("small.jpg")});
    QVERIFY(WaitRender());
    // The chain follows the loaded photo (40 x 20); the change shows the
    // preview at 100 % and renders the photo at the new size.
    W->SetScale(0.25f);
    Resize->EyeCheckBox()->SetIsChecked(true);
    QCOMPARE(W->Scale(), 1.0f);
    W->SetScale(0.25f);
    Resize->ChainBox->SetIsChecked(true);
    QCOMPARE(Resize->heightValue(), 128.0f);
    QCOMPARE(W->Scale(), 1.0f);
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().Width(), 256);
    QCOMPARE(W->Preview().ResultBitmap().Height(), 128);
    QCOMPARE(ui().btnScale->text(), QString("100%"));
  }

  // A large result makes the window prepare a spare picture in the
  // background; when the memory for it is not there, the window carries on
  // without it instead of ending the program.
  void spareBitmapWithoutMemoryIsSkipped() {
    TvgResizeItem* Resize = nullptr;
    for (int i = 0; i < ui().actionList->Count(); ++i)
      if (auto* R = qobject_cast<TvgResizeItem*>(ui().actionList->Item(i))) Resize = R;
    QVERIFY(Resize);
    AddFiles({Path("small.jpg")});
    QVERIFY(WaitRender());
    QThreadPool::globalInstance()->waitForDone();
    Resize->SetwidthValue(5000);
    Resize->SetheightValue(5000);
    // Room for the 5000 x 5000 result (100 MB), not for a second one.
    long VmKb = 0;
    std::ifstream Status("/proc/self/status");
    for (std::string Line; std::getline(Status, Line);)
      if (Line.rfind("VmSize:", 0) == 0) VmKb = std::stol(Line.substr(7));
    QVERIFY(VmKb > 0);
    rlimit Old{};
    QVERIFY(getrlimit(RLIMIT_AS, &Old) == 0);
    rlimit Tight = Old;
    Tight.rlim_cur = static_cast<rlim_t>(VmKb) * 1024 + 170ul * 1024 * 1024;
    QVERIFY(setrlimit(RLIMIT_AS, &Tight) == 0);
    W->HighPreviewTimer()->stop();
    Resize->EyeCheckBox()->SetIsChecked(true);
    const bool Rendered = WaitRender();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    setrlimit(RLIMIT_AS, &Old);
    QVERIFY(Rendered);
    QCOMPARE(W->Preview().ResultBitmap().Width(), 5000);
    QCOMPARE(W->Preview().ResultBitmap().Height(), 5000);
    // The next render finds its memory on demand.
    Resize->EyeCheckBox()->SetIsChecked(false);
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().Width(), 40);
  }

  void backgroundShowsAroundTheShape() {
    TvgBackgroundItem* Back = nullptr;
    TvgShapeItem* Shape = nullptr;
    for (int i = 0; i < ui().actionList->Count(); ++i) {
      if (auto* B = qobject_cast<TvgBackgroundItem*>(ui().actionList->Item(i))) Back = B;
      if (auto* S = qobject_cast<TvgShapeItem*>(ui().actionList->Item(i))) Shape = S;
    }
    QVERIFY(Back && Shape);
    AddFiles({Path("small.jpg")});
    QVERIFY(WaitRender());
    Back->colorValue().SetSolidColor(0xFFFF0000u);
    Back->EyeCheckBox()->SetIsChecked(true);
    Shape->SetindexValue(6);
    Shape->SetwidthValue(0);
    Shape->EyeCheckBox()->SetIsChecked(true);
    QVERIFY(WaitRender());
    // The star cuts the photo; the background fills what it cut away.
    const TvgBitmap& R = W->Preview().ResultBitmap();
    QCOMPARE(R.Width(), 40);
    QCOMPARE(R.Height(), 20);
    QCOMPARE(R.ScanLine(0)[0], SwapRedBlue(0xFFFF0000u));
    QCOMPARE(R.ScanLine(19)[39], SwapRedBlue(0xFFFF0000u));
    QVERIFY(Near(R.ScanLine(10)[20], SwapRedBlue(0xFF3080C0)));
  }

  // A style that fails ends the render: nothing after it is drawn, no
  // picture is shown (neither the half-drawn one nor the one before) and
  // the preview says why; the next render that finishes shows again.
  void failingStyleEndsTheRenderWithItsReason() {
    TApplyLog Log;
    auto* Bad = new TSlowStyle("Bad", 0xFF00FF00u, &Log, 0);
    Bad->Throws = true;
    auto* After = new TSlowStyle("After", 0xFFFF0000u, &Log, 0);
    W->AddStyleItem(Bad);
    W->AddStyleItem(After);
    Bad->EyeCheckBox()->SetIsChecked(true);
    After->EyeCheckBox()->SetIsChecked(true);
    AddFiles({Path("small.jpg")});
    QVERIFY(WaitRender());
    QVERIFY(!ui().UpdateIndicator->isVisible());  // the completion still ran
    QCOMPARE(Log.Take(), QStringList({"Bad:ff00ff00"}));
    QCOMPARE(W->Preview().ResultBitmap().Width(), 1);
    QCOMPARE(W->PreviewMessage(), "Could not work on " + Path("small.jpg") + ": broken style");
    QVERIFY(!ui().imagePreview->isVisible());
    Bad->EyeCheckBox()->SetIsChecked(false);
    QVERIFY(WaitRender());
    QCOMPARE(Log.Take().last(), QString("After:ffff0000"));
    QCOMPARE(W->Preview().ResultBitmap().Width(), 40);
    QVERIFY(W->PreviewMessage().isEmpty());
    QVERIFY(ui().imagePreview->isVisible());
  }

  // A photo whose picture finds no memory shows why instead of a picture
  // (not the picture of the photo before, and not as unreadable), and is
  // loaded again by the next render, which shows it once there is memory.
  void aPhotoShortOfMemoryShowsTheReason() {
    AddFiles({Path("small.jpg"), Path("blue.jpg")});
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().ResultBitmap().Width(), 40);
    // No memory for anything of the photo's size (64 x 48).
    const TPixelAllocationFault Before = SetPixelAllocationFault([](std::size_t Pixels) { return Pixels >= 64 * 48; });
    ui().thumbList->SetItemIndex(1);
    const bool Rendered = WaitRender();
    SetPixelAllocationFault(Before);
    QVERIFY(Rendered);
    QCOMPARE(W->PreviewMessage(), "There is not enough memory to work on " + Path("blue.jpg") + ".");
    QVERIFY(!ui().imagePreview->isVisible());
    QCOMPARE(W->Preview().ResultBitmap().Width(), 1);
    QVERIFY(!W->Preview().SourceUnreadable());
    // A layout meanwhile (the window resized) does not take the photo for loaded.
    W->resize(W->width() + 40, W->height());
    QCoreApplication::processEvents();

    TApplyLog Log;
    auto* Style = new TSlowStyle("Style", 0xFF00FF00u, &Log, 0);
    W->AddStyleItem(Style);
    Style->EyeCheckBox()->SetIsChecked(true);
    QVERIFY(WaitRender());
    QCOMPARE(W->Preview().SourceBitmap().Width(), 64);
    QCOMPARE(W->Preview().ResultBitmap().Width(), 64);
    QVERIFY(W->PreviewMessage().isEmpty());
    QVERIFY(ui().imagePreview->isVisible());
  }

  void removalDuringThumbnailLoads() {
    // Rows painted for the first time start their thumbnail loads; removing
    // them at once must neither crash nor hand a picture to a freed row.
    QStringList Files;
    for (int i = 0; i < 12; ++i) Files << Path("small.jpg");
    AddFiles(Files);
    ui().thumbList->viewport()->repaint();
    QCoreApplication::processEvents();
    W->btnClearClick();
    ThumbnailPool().waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(ui().thumbList->Count(), 0);

    // A row that stays gets its picture.
    AddFiles({Path("blue.jpg")});
    auto* Row = W->SelectedPhoto();
    QTRY_VERIFY(!Row->Thumbnail->Picture().isNull());
    QVERIFY(Row->Thumbnail->PendingFileName.isEmpty());
  }
};

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
