// Style files hold the values exactly as they were set: a file with values
// that have a fraction, and a watermark text with characters the editor
// would change, is loaded and saved byte for byte, and its Resize style cuts
// the stored width as the output's size arithmetic does. The dialogs name
// the files the program's own way.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "backgroundresize.h"
#include "filedialogs.h"
#include "mainfrm.h"
#include "placement.h"
#include "platform_services.h"
#include "stylefile.h"
#include "textwatermark.h"
#include "ui_mainfrm.h"
#include "vg_bitmap.h"
#include "vg_checkbox.h"
#include "vg_listbox.h"
#include "vg_streams.h"
#include "vg_typedstream.h"
#include "wactions.h"

namespace {

class TFilterAnswers : public TFileDialogs {
 public:
  QStringList Filters;
  QString ChooseFolder(QWidget*) override { return QString(); }
  QStringList ChooseFiles(QWidget*, const QString&) override { return {}; }
  QString ChooseOpenFile(QWidget*, const QString& Filter) override {
    Filters << Filter;
    return QString();
  }
  QString ChooseSaveFile(QWidget*, const QString& Filter, const QString&) override {
    Filters << Filter;
    return QString();
  }
};

QByteArray ReadAll(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// A float as the style file stores it.
QByteArray Stored(float V) {
  TMemoryStream S;
  TWriter W(S);
  W.WriteFloat(V);
  return QByteArray(reinterpret_cast<const char*>(S.Data().data()), static_cast<qsizetype>(S.Data().size()));
}

TvgResizeItem* ResizeOf(TfrmWatermark& W) {
  TvgListBox& Styles = *W.UI()->actionList;
  for (int i = 0; i < Styles.Count(); ++i)
    if (auto* R = dynamic_cast<TvgResizeItem*>(Styles.Item(i))) return R;
  return nullptr;
}

TvgTextWatermark* TextOf(TfrmWatermark& W) {
  TvgListBox& Marks = *W.UI()->watermarksList;
  for (int i = 0; i < Marks.Count(); ++i)
    if (auto* T = dynamic_cast<TvgTextWatermark*>(Marks.Item(i))) return T;
  return nullptr;
}

}  // namespace

class TestStyleValues : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    InstallPlatformServices();
    InitializeModules();
  }

  void fractionsAndTextLoadAndSaveByteForByte() {
    QTemporaryDir Temp;
    const QString Text = QString::fromUtf8("\u00a9\u00a0Jane\u00a0Doe\t2026\r\nK\u00f6ln");
    {
      TfrmWatermark W;
      TvgResizeItem* Resize = ResizeOf(W);
      QVERIFY(Resize);
      Resize->EyeCheckBox()->SetIsChecked(true);
      Resize->SetwidthValue(256.6f);
      Resize->SetheightValue(99.5f);
      auto* Mark = new TvgTextWatermark;
      W.AddWatermarkItem(Mark);
      Mark->SettextValue(Text);
      Mark->Placement->SetoffsetXValue(10.5f);
      Mark->Placement->SetoffsetYValue(1500);
      Mark->Placement->SethSpaceValue(0.25f);
      Mark->SetmarginsValue(7.75f);
      SaveStyleFile(W, Temp.filePath("a.vzst"));
    }
    const QByteArray First = ReadAll(Temp.filePath("a.vzst"));
    for (float V : {256.6f, 99.5f, 10.5f, 1500.0f, 0.25f, 7.75f}) QVERIFY2(First.contains(Stored(V)), qPrintable(QString::number(V)));

    TfrmWatermark Loaded;
    LoadStyleFile(Loaded, Temp.filePath("a.vzst"));
    SaveStyleFile(Loaded, Temp.filePath("b.vzst"));
    QCOMPARE(ReadAll(Temp.filePath("b.vzst")).toHex(' '), First.toHex(' '));

    TvgTextWatermark* Mark = TextOf(Loaded);
    QVERIFY(Mark);
    QCOMPARE(Mark->textValue(), Text);
    QCOMPARE(Mark->Placement->offsetXValue(), 10.5f);
    QCOMPARE(Mark->Placement->offsetYValue(), 1500.0f);

    // The stored width of 256.6 gives an output 256 wide, 99.5 one 99 high.
    TvgResizeItem* Resize = ResizeOf(Loaded);
    QCOMPARE(Resize->widthValue(), 256.6f);
    auto B = std::make_unique<TvgBitmap>(600, 400);
    TvgRect R = MakeRect(0, 0, 600, 400);
    Resize->TakeSnapshot()->Apply(nullptr, *B, R);
    QCOMPARE(B->Width(), 256);
    QCOMPARE(B->Height(), 99);
  }

  void theDialogsNameTheStyleFiles() {
    TfrmWatermark W;
    TFilterAnswers Answers;
    btnSaveClick(W.StyleLists(), Answers, &W);
    btnLoadClick(W.StyleLists(), Answers, &W);
    QCOMPARE(Answers.Filters.size(), 2);
    for (const QString& F : Answers.Filters) QCOMPARE(DialogFilter(F), QString("Lumirex styles (*.vzst)"));
  }
};

QTEST_MAIN(TestStyleValues)
#include "test_stylevalues.moc"
