// A photo list of many rows: the list places and shows only the rows in or
// near its view, a large add comes in the background in the files' order,
// rows out of view hold no controls, and thumbnails load for the rows that
// come into view.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "mainfrm.h"
#include "platform_services.h"
#include "testphotos.h"
#include "ui_mainfrm.h"
#include "vg_listbox.h"
#include "wactions.h"

namespace {
class TFolderDialogs : public TFileDialogs {
 public:
  QString Folder;
  QStringList Files;
  QString ChooseFolder(QWidget*) override { return Folder; }
  QStringList ChooseFiles(QWidget*, const QString&) override { return Files; }
  QString ChooseOpenFile(QWidget*, const QString&) override { return QString(); }
  QString ChooseSaveFile(QWidget*, const QString&, const QString&) override { return QString(); }
};

// A plain row of a fixed height that counts how often it came and went.
class TCountingRow : public TvgListBoxItem {
 public:
  explicit TCountingRow(int Height) { setFixedHeight(Height); }
  int Shown = 0, Hidden = 0;

 protected:
  void RowShown() override { ++Shown; }
  void RowHidden() override { ++Hidden; }
};
}  // namespace

class TestPhotoList : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;
  std::unique_ptr<TfrmWatermark> W;
  TFolderDialogs* Dialogs = nullptr;
  // Many copies of two photos: a plain one, and one turned by its EXIF block.
  static constexpr int KMany = 400;
  QStringList FMany;

  QString Path(const QString& Name) const { return FDir.path() + "/" + Name; }
  Ui::TfrmWatermark& ui() { return *W->UI(); }
  TvgListBox* List() { return ui().thumbList; }
  TvgWatermarkItem* Row(int I) { return qobject_cast<TvgWatermarkItem*>(List()->Item(I)); }
  bool WaitAdded() {
    return QTest::qWaitFor([this] { return !W->AddingPhotos(); }, 30000);
  }
  // The rows whose thumbnail shows in the list's view.
  QVector<int> RowsInView() {
    QVector<int> Rows;
    for (TvgListBoxItem* Item : List()->ShownItems()) {
      auto* R = qobject_cast<TvgWatermarkItem*>(Item);
      if (R && R->Thumbnail && !R->Thumbnail->visibleRegion().isEmpty()) Rows << List()->IndexOf(R);
    }
    return Rows;
  }

 private slots:
  void initTestCase() {
    InstallPlatformServices();
    RegisterItemClasses();
    QVERIFY(FDir.isValid());
    QVERIFY(QDir().mkpath(Path("many")));
    QVERIFY(MakePhoto(Path("plain.jpg"), 60, 40));
    QVERIFY(MakePhoto(Path("turned.jpg"), 60, 40));
    QVERIFY(AddExif(Path("turned.jpg"), 6, "2020:01:02 03:04:05"));
    for (int i = 0; i < KMany; ++i) {
      const QString Name = Path(QString("many/p%1.jpg").arg(i, 4, 10, QChar('0')));
      QVERIFY(QFile::copy(Path(i % 3 == 1 ? "turned.jpg" : "plain.jpg"), Name));
      FMany << Name;
    }
  }

  void init() {
    W = std::make_unique<TfrmWatermark>();
    auto D = std::make_unique<TFolderDialogs>();
    Dialogs = D.get();
    W->SetFileDialogs(std::move(D));
    W->resize(996, 632);
    W->show();
    QVERIFY(QTest::qWaitForWindowExposed(W.get()));
  }

  void cleanup() {
    W.reset();
    ThumbnailPool().waitForDone();
    QCoreApplication::processEvents();
  }

  // The list on its own: rows placed one under the other, only those in or
  // near the view shown, each told when it comes and goes.
  void rowsOnDemand() {
    TvgListBox L;
    L.SetRowsOnDemand(true);
    L.resize(200, 300);
    L.show();
    QVERIFY(QTest::qWaitForWindowExposed(&L));
    QVector<TvgListBoxItem*> Rows;
    for (int i = 0; i < 200; ++i) Rows << new TCountingRow(i % 2 ? 30 : 50);
    L.AddItems(Rows);
    QCOMPARE(L.Count(), 200);
    // 2 + (50 + 4 + 30 + 4) per pair of rows.
    QCOMPARE(L.ItemRect(0).top(), 2);
    QCOMPARE(L.ItemRect(1).top(), 56);
    QCOMPARE(L.ItemRect(2).top(), 90);
    QCOMPARE(L.ItemRect(199).bottom(), 2 + 100 * 88 - 4 - 1);
    QCOMPARE(L.widget()->height(), 2 + 100 * 88 - 4 + 2);
    QVERIFY(L.ItemRect(0).width() <= L.viewport()->width());

    // Shown: the view and one view's height below it; the rest is hidden
    // and outside the list's content.
    const int Shown = L.ShownItems().size();
    QVERIFY2(Shown > 5 && Shown < 20, qPrintable(QString::number(Shown)));
    QCOMPARE(L.widget()->findChildren<TvgListBoxItem*>().size(), Shown);
    for (int i = 0; i < L.Count(); ++i) {
      auto* R = static_cast<TCountingRow*>(L.Item(i));
      QCOMPARE(R->isVisible(), L.ShownItems().contains(R));
      QCOMPARE(R->Shown, int(L.ShownItems().contains(R)));
      if (R->isVisible()) QCOMPARE(R->geometry(), L.ItemRect(i));
    }

    // Selecting a row far down scrolls it into view, vertically only.
    L.SetItemIndex(150);
    const int V = L.verticalScrollBar()->value();
    QVERIFY(L.ItemRect(150).top() >= V && L.ItemRect(150).bottom() < V + L.viewport()->height());
    QCOMPARE(L.horizontalScrollBar()->value(), 0);
    QVERIFY(L.Item(150)->isVisible());
    QCOMPARE(L.Item(150)->geometry(), L.ItemRect(150));
    auto* First = static_cast<TCountingRow*>(L.Item(0));
    QVERIFY(!First->isVisible());
    QCOMPARE(First->Hidden, 1);
    QCOMPARE(L.widget()->findChildren<TvgListBoxItem*>().size(), L.ShownItems().size());

    // Removing a row moves the ones below it up; the index stays.
    const QRect Below = L.ItemRect(151);
    delete L.Item(150);
    QCOMPARE(L.Count(), 199);
    QCOMPARE(L.ItemIndex(), 150);
    QCOMPARE(L.ItemRect(150), Below.translated(0, -54));  // up by the removed row and its space
    QCOMPARE(L.Item(150)->geometry(), L.ItemRect(150));
    QVERIFY(L.Selected()->isVisible());

    // A keypress moves the selection down and keeps it in view.
    for (int i = 0; i < 40; ++i) QTest::keyClick(&L, Qt::Key_Down);
    QCOMPARE(L.ItemIndex(), 190);
    QVERIFY(L.Selected()->isVisible());
    QVERIFY(L.ItemRect(190).bottom() < L.verticalScrollBar()->value() + L.viewport()->height());

    L.Clear();
    QCOMPARE(L.Count(), 0);
    QVERIFY(L.ShownItems().isEmpty());
    QCOMPARE(L.widget()->height(), 4);
  }

  // A folder of many photos: rows in the files' order with their facts, the
  // first one selected, and a selection made while rows still come in stays.
  void largeAddKeepsOrderAndSelection() {
    Dialogs->Folder = Path("many");
    W->btnAddFolderClick();
    QVERIFY(W->AddingPhotos());
    // Usable while the rest is read: the first row is selected.
    QVERIFY(QTest::qWaitFor([this] { return List()->Count() > 0; }, 30000));
    QCOMPARE(List()->ItemIndex(), 0);
    List()->SetItemIndex(List()->Count() - 1);
    const QPointer<TvgListBoxItem> Chosen = List()->Selected();
    QVERIFY(WaitAdded());
    QCOMPARE(List()->Count(), KMany);
    QCOMPARE(List()->Selected(), Chosen.data());

    QStringList Names;
    for (int i = 0; i < List()->Count(); ++i) Names << Row(i)->FileName;
    QStringList Sorted = Names;
    Sorted.sort();
    QCOMPARE(Sorted, FMany);  // each file once
    for (int i = 0; i < List()->Count(); ++i) {
      const int N = QFileInfo(Row(i)->FileName).baseName().mid(1).toInt();
      QCOMPARE(Row(i)->ImageWidth, 60.0f);
      QCOMPARE(Row(i)->Rotation, N % 3 == 1 ? 90 : 0);
      QCOMPARE(Row(i)->HasExif, N % 3 == 1);
    }

    // Files given in an order of their own keep it, after the rows there.
    QStringList Reversed = FMany.mid(0, 100);
    std::reverse(Reversed.begin(), Reversed.end());
    Dialogs->Files = Reversed;
    W->btnAddFileClick();
    QVERIFY(WaitAdded());
    QCOMPARE(List()->Count(), KMany + 100);
    for (int i = 0; i < 100; ++i) QCOMPARE(Row(KMany + i)->FileName, Reversed[i]);
    QCOMPARE(List()->Selected(), Chosen.data());

    // Clearing while the files are read: no row arrives afterwards.
    Dialogs->Folder = Path("many");
    W->btnAddFolderClick();
    QVERIFY(W->AddingPhotos());
    W->btnClearClick();
    QVERIFY(!W->AddingPhotos());
    QTest::qWait(300);
    QCOMPARE(List()->Count(), 0);
  }

  // The widgets in the list's content: the rows shown and their controls.
  int ShownWidgets() {
    int N = 0;
    for (TvgListBoxItem* R : List()->ShownItems()) N += 1 + R->findChildren<QWidget*>().size();
    return N;
  }

  // Rows out of view hold no controls and are no part of the window: the
  // widgets in the list do not grow with the number of photos.
  void rowsOutOfViewHoldNoControls() {
    W->AddPhotos(FMany.mid(0, 40));
    QVERIFY(WaitAdded());
    const int Widgets40 = List()->widget()->findChildren<QWidget*>().size();
    W->AddPhotos(FMany);
    QVERIFY(WaitAdded());
    QCOMPARE(List()->Count(), KMany + 40);
    QCOMPARE(List()->widget()->findChildren<QWidget*>().size(), Widgets40);
    QCOMPARE(Widgets40, ShownWidgets());
    for (int i = 0; i < List()->Count(); ++i) {
      TvgWatermarkItem* R = Row(i);
      const bool Shown = List()->ShownItems().contains(R);
      QCOMPARE(R->HasControls(), Shown);
      if (!Shown) QVERIFY(R->findChildren<QWidget*>().isEmpty());
    }
    // A row coming into view gets its controls with its texts.
    List()->SetItemIndex(300);
    TvgWatermarkItem* R = Row(300);
    QVERIFY(R->HasControls());
    QCOMPARE(R->NameLabel->text(), R->NameText());
    QCOMPARE(R->SizeLabel->text(), QString("60x40"));
    QCOMPARE(R->TypeLabel->text(), QString("JPG File"));
    QCOMPARE(R->InfoButton->isHidden(), !R->HasExif);
    QVERIFY(!Row(0)->HasControls());
    QCOMPARE(List()->widget()->findChildren<QWidget*>().size(), ShownWidgets());
    QVERIFY(List()->ShownItems().size() < 30);
  }

  // Thumbnails load for the rows that come into view, turned like their
  // photo; rows never seen load nothing.
  void thumbnailsFollowTheView() {
    W->AddPhotos(FMany);
    QVERIFY(WaitAdded());
    auto InViewLoaded = [this] {
      const QVector<int> Rows = RowsInView();
      if (Rows.isEmpty()) return false;
      for (int i : Rows)
        if (Row(i)->ThumbnailPicture().isNull()) return false;
      return true;
    };
    QVERIFY(QTest::qWaitFor(InViewLoaded, 30000));
    QVERIFY(Row(KMany - 1)->ThumbnailPicture().isNull());
    QVERIFY(Row(KMany / 2)->ThumbnailPicture().isNull());

    // A jump to the middle: the rows there get theirs, at the size shown.
    List()->verticalScrollBar()->setValue(List()->ItemRect(KMany / 2).top());
    QCoreApplication::processEvents();
    QVERIFY(RowsInView().contains(KMany / 2));
    QVERIFY(QTest::qWaitFor(InViewLoaded, 30000));
    for (int i : RowsInView()) {
      TvgWatermarkItem* R = Row(i);
      QVERIFY(R->ThumbnailPicture().width() <= R->Thumbnail->width());
      QVERIFY(R->ThumbnailPicture().height() <= R->Thumbnail->height());
      QCOMPARE(R->Thumbnail->Picture(), R->ThumbnailPicture());
      // The picture stays as stored; the shown one is turned.
      QCOMPARE(R->Thumbnail->Rotation(), R->Rotation);
      if (R->Rotation == 90)
        QVERIFY(R->Thumbnail->ShownPicture().height() > R->Thumbnail->ShownPicture().width());
    }
    QVERIFY(Row(KMany - 1)->ThumbnailPicture().isNull());

    // Scrolled away and back: the picture was kept, nothing loads again.
    const QImage Kept = Row(KMany / 2)->ThumbnailPicture();
    List()->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    QVERIFY(!Row(KMany / 2)->HasControls());
    List()->verticalScrollBar()->setValue(List()->ItemRect(KMany / 2).top());
    QCoreApplication::processEvents();
    QVERIFY(Row(KMany / 2)->HasControls());
    QCOMPARE(Row(KMany / 2)->Thumbnail->Picture(), Kept);
    QVERIFY(Row(KMany / 2)->Thumbnail->PendingFileName.isEmpty());

    // With room for a few pictures of rows out of view only, the rows longest
    // out of view let theirs go, and load them again when they come back.
    TvgWatermarkItem::SetKeptThumbnails(3);
    const QVector<int> Middle = RowsInView();
    List()->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    QVERIFY(QTest::qWaitFor(InViewLoaded, 30000));
    List()->verticalScrollBar()->setValue(List()->ItemRect(KMany - 1).top());
    QCoreApplication::processEvents();
    QVERIFY(QTest::qWaitFor(InViewLoaded, 30000));
    // Out of view now: the middle rows (hidden first) and the top rows.
    QVERIFY(Row(Middle.first())->ThumbnailPicture().isNull());
    int Kept3 = 0;
    for (int i = 0; i < KMany; ++i)
      if (!Row(i)->HasControls() && !Row(i)->ThumbnailPicture().isNull()) ++Kept3;
    QCOMPARE(Kept3, 3);
    List()->verticalScrollBar()->setValue(List()->ItemRect(Middle.first()).top());
    QCoreApplication::processEvents();
    QVERIFY(QTest::qWaitFor(InViewLoaded, 30000));
    QVERIFY(!Row(Middle.first())->ThumbnailPicture().isNull());
    TvgWatermarkItem::SetKeptThumbnails(2000);
  }
};

QTEST_MAIN(TestPhotoList)
#include "test_photolist.moc"
