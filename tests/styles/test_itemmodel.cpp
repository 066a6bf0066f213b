// The style item model and the controls its panels are built from.
#include <memory>

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "platform_services.h"
#include "vg_checkbox.h"
#include "vg_horzlistbox.h"
#include "vg_listbox.h"
#include "vg_numberbox.h"
#include "vg_trackbar.h"
#include "wactions.h"

namespace {
// A style with one track and one check box as its settings.
class TTestStyle : public TvgActionItem {
 public:
  TTestStyle() {
    BuildStyleHeader("Test", 80);
    Track = new TvgTrackBar;
    Track->SetRange(0, 10);
    AddSettingRow("Amount:", Track);
    connect(Track, &TvgTrackBar::Change, this, [this] { DoChange(Track); });
  }
  TvgTrackBar* Track;
};

class TTestWatermark : public TvgActionItem {
 public:
  TTestWatermark() { BuildWatermarkHeader("Test Watermark", 60); }
};

struct TChangeLog {
  int Count = 0;
  std::vector<bool> InList;  // whether the sender was still in a list when it fired
  void Attach(TvgActionItem& I) {
    I.OnChange = [this](TvgActionItem* S) {
      ++Count;
      InList.push_back(S->ListBox() != nullptr);
    };
  }
};
}  // namespace

class TestItemModel : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    InstallPlatformServices();
    RegisterItemClasses();
  }

  void doChangeHonoursUpdating() {
    TTestStyle S;
    TChangeLog Log;
    Log.Attach(S);
    S.Updating = true;
    S.DoChange(nullptr);
    S.Track->SetValue(5);  // a control's change goes through DoChange too
    QCOMPARE(Log.Count, 0);
    S.Updating = false;
    S.DoChange(nullptr);
    QCOMPARE(Log.Count, 1);
  }

  void eyeSwitchesStyleAndSettings() {
    TTestStyle S;
    S.UpdateEnabled();
    TChangeLog Log;
    Log.Attach(S);
    QVERIFY(!S.Active);
    QVERIFY(S.EyeCheckBox());
    QVERIFY(S.EyeCheckBox()->isEnabled());
    QVERIFY(!S.Track->isEnabledTo(&S));

    // Setting the same state changes nothing and reports nothing.
    S.EyeCheckBox()->SetIsChecked(false);
    QCOMPARE(Log.Count, 0);
    QVERIFY(!S.Active);

    S.EyeCheckBox()->SetIsChecked(true);
    QCOMPARE(Log.Count, 1);
    QVERIFY(S.Active);
    QVERIFY(S.Track->isEnabledTo(&S));

    // A click on the eye flips it back; Active always follows the eye.
    QTest::mouseClick(S.EyeCheckBox(), Qt::LeftButton, {}, QPoint(6, S.EyeCheckBox()->height() / 2));
    QCOMPARE(Log.Count, 2);
    QCOMPARE(S.Active, S.EyeCheckBox()->IsChecked());
    QVERIFY(!S.Track->isEnabledTo(&S));
  }

  void watermarkIsActiveAndDeletesItself() {
    TvgListBox List;
    auto* W1 = new TTestWatermark;
    auto* W2 = new TTestWatermark;
    List.AddItem(W1);
    List.AddItem(W2);
    List.SetItemIndex(1);
    QVERIFY(W1->Active);
    QVERIFY(!W1->EyeCheckBox());
    TChangeLog Log;
    Log.Attach(*W2);
    QPointer<TvgActionItem> Gone = W2;
    W2->Delete(nullptr);
    // The change fires once, after the item has left the list, before it is freed.
    QCOMPARE(Log.Count, 1);
    QCOMPARE(Log.InList, std::vector<bool>{false});
    QVERIFY(!Gone.isNull());
    QCOMPARE(List.Count(), 1);
    QCOMPARE(List.ItemIndex(), 0);  // kept within range
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(Gone.isNull());
  }

  void registryCreatesItemsByName() {
    auto Item = CreateActionItem("TvgActionItem");
    QVERIFY(Item);
    QCOMPARE(Item->ClassName(), std::string("TvgActionItem"));
    QVERIFY(!CreateActionItem("TvgNoSuchItem"));
    // The base item has no drawing: applying it fails, which ends a render.
    auto Snap = Item->TakeSnapshot();
    TvgBitmap B(4, 4);
    TvgRect R = MakeRect(0, 0, 4, 4);
    QVERIFY_THROWS_EXCEPTION(std::logic_error, Snap->Apply(nullptr, B, R));
  }

  void tagLinesDecodeUtf8() {
    QCOMPARE(TvgWatermarkItem::TagLine("Exposure Time", "1/125 sec"), QString("Exposure Time=1/125 sec"));
    QCOMPARE(TvgWatermarkItem::TagLine("Orientation", "Rotated 180\xB0"), QString("Orientation=Rotated 180?"));
    QCOMPARE(TvgWatermarkItem::TagLine("Artist", "Jos\xC3\xA9"), QString::fromUtf8("Artist=Jos\xC3\xA9"));
    QCOMPARE(TvgWatermarkItem::TagLine("X", "a\xC3"), QString("X=a?"));        // cut sequence
    QCOMPARE(TvgWatermarkItem::TagLine("X", "\xC0\xAF"), QString("X=??"));     // overlong form
  }

  void photoTagLinesEndWithTheIptcDatasets() {
    // A Photoshop JPEG with EXIF and IPTC data: the EXIF lines, then one line
    // per dataset with the two Keywords datasets merged.
    const QString File = QStringLiteral(LUMIREX_CORPUS_DIR "/Photoshop_iptc_keywords.jpg");
    if (!QFile::exists(File)) QSKIP("corpus file missing");
    std::unique_ptr<TvgWatermarkItem> Item(TvgWatermarkItem::CreateFile(File));
    const QStringList Iptc = {
        "Image caption=Test description string for metadata-extractor",
        "ByLine=Test author string for metadata-",
        "ByLine Title=Test author title string for met",
        "Object name=Test document title string for metadata-extractor",
        "Keywords=\"test keyword 1\",\"test keyword 2\"",
        "Copyright Notice=Test copyright string for metadata-extractor",
    };
    QVERIFY(Item->Tags.size() > Iptc.size());
    QCOMPARE(Item->Tags.mid(Item->Tags.size() - Iptc.size()), Iptc);
    QVERIFY(Item->Tags.first().startsWith("Software="));
  }

  // The track rules the settings panels rely on.
  void trackBarRange() {
    TvgTrackBar T;
    T.resize(200, 16);
    T.SetRange(0, 360);
    T.SetViewportSize(80);
    QSignalSpy Spy(&T, &TvgTrackBar::Change);
    T.SetValue(360);
    QCOMPARE(T.Value(), 360.0f);  // the thumb does not narrow the range
    T.SetValue(400);
    QCOMPARE(T.Value(), 360.0f);
    QCOMPARE(Spy.count(), 1);     // 400 kept as 360: no change the second time
    T.SetValue(-5);
    QCOMPARE(T.Value(), 0.0f);
    QCOMPARE(Spy.count(), 2);

    TvgTrackBar S;
    S.SetRange(0, 12);
    S.SetFrequency(1);
    S.SetValue(2.5f);
    QCOMPARE(S.Value(), 2.0f);  // halves to even
    S.SetValue(3.5f);
    QCOMPARE(S.Value(), 4.0f);
  }

  void trackBarClicksAndDrags() {
    TvgTrackBar T;
    T.resize(210, 16);
    T.SetRange(0, 20);
    T.SetViewportSize(5);
    T.SetValue(5);
    T.SetTracking(false);
    T.show();
    QVERIFY(QTest::qWaitForWindowExposed(&T));
    QSignalSpy Spy(&T, &TvgTrackBar::Change);
    // Beside the thumb: one thumb length towards the click.
    QTest::mouseClick(&T, Qt::LeftButton, {}, QPoint(200, 8));
    QCOMPARE(T.Value(), 10.0f);
    QTest::mouseClick(&T, Qt::LeftButton, {}, QPoint(2, 8));
    QCOMPARE(T.Value(), 5.0f);
    QCOMPARE(Spy.count(), 2);

    // A drag with tracking off reports once, on release.
    Spy.clear();
    const int ThumbX = 5 + static_cast<int>(5.0f / 20.0f * (210 - 52));
    QTest::mousePress(&T, Qt::LeftButton, {}, QPoint(ThumbX, 8));
    QMouseEvent Move(QEvent::MouseMove, QPointF(ThumbX + 60, 8), T.mapToGlobal(QPointF(ThumbX + 60, 8)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&T, &Move);
    QVERIFY(T.Value() > 5.0f);
    QCOMPARE(Spy.count(), 0);
    QTest::mouseRelease(&T, Qt::LeftButton, {}, QPoint(ThumbX + 60, 8));
    QCOMPARE(Spy.count(), 1);

    // Without a thumb size a click jumps to the point.
    TvgTrackBar R;
    R.resize(210, 16);
    R.SetRange(-180, 180);
    R.show();
    QVERIFY(QTest::qWaitForWindowExposed(&R));
    QTest::mouseClick(&R, Qt::LeftButton, {}, QPoint(205, 8));
    QVERIFY(R.Value() > 150);
  }

  void numberBoxReportsOnlyUserEdits() {
    TvgNumberBox N;
    N.SetRange(1, 100);
    QSignalSpy Spy(&N, &TvgNumberBox::Change);
    N.SetValue(500);
    QCOMPARE(N.Value(), 100.0f);
    N.SetValue(-3);
    QCOMPARE(N.Value(), 1.0f);
    QCOMPARE(Spy.count(), 0);
    N.show();
    QVERIFY(QTest::qWaitForWindowExposed(&N));
    N.setFocus();
    N.selectAll();
    QTest::keyClicks(&N, "42");
    QTest::keyClick(&N, Qt::Key_Return);
    QCOMPARE(N.Value(), 42.0f);
    QCOMPARE(Spy.count(), 1);
  }

  void checkBoxAndStripReportDifferingValues() {
    TvgCheckBox C;
    QSignalSpy CSpy(&C, &TvgCheckBox::Change);
    C.SetIsChecked(false);
    QCOMPARE(CSpy.count(), 0);
    C.SetIsChecked(true);
    C.SetIsChecked(true);
    QCOMPARE(CSpy.count(), 1);

    TvgHorzListBox Strip;
    QPixmap P(8, 8);
    P.fill(Qt::red);
    for (int i = 0; i < 3; ++i) Strip.AddPicture(P);
    QSignalSpy SSpy(&Strip, &TvgHorzListBox::Change);
    Strip.SetItemIndex(1);
    Strip.SetItemIndex(1);
    QCOMPARE(SSpy.count(), 1);
    QCOMPARE(Strip.ItemIndex(), 1);
    QWheelEvent Wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Strip.viewport(), &Wheel);
    QCOMPARE(Strip.ItemIndex(), 1);
    QVERIFY(!Wheel.isAccepted());
  }

  void listBoxRemovalKeepsTheIndex() {
    TvgListBox List;
    QVector<TvgListBoxItem*> Rows;
    for (int i = 0; i < 3; ++i) {
      Rows << new TvgListBoxItem;
      List.AddItem(Rows.last());
    }
    QSignalSpy Spy(&List, &TvgListBox::Change);
    List.SetItemIndex(1);
    QCOMPARE(Spy.count(), 1);
    delete Rows[1];  // the next row becomes selected without a change
    QCOMPARE(List.Count(), 2);
    QCOMPARE(List.ItemIndex(), 1);
    QCOMPARE(List.Selected(), Rows[2]);
    QVERIFY(Rows[2]->IsSelected());
    QCOMPARE(Spy.count(), 1);
    delete Rows[2];  // the last one: the index moves back and reports
    QCOMPARE(List.ItemIndex(), 0);
    QCOMPARE(Spy.count(), 2);
    delete Rows[0];
    QCOMPARE(List.ItemIndex(), -1);
    QCOMPARE(Spy.count(), 3);
  }
};

QTEST_MAIN(TestItemModel)
#include "test_itemmodel.moc"
