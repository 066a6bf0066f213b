// The bitmap editor: choosing, scaling and cropping a picture, the modal
// results, the stock strip, and the selection frame the user drags.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "bmpdsgn.h"
#include "platform_services.h"
#include "ui_bmpdsgn.h"
#include "vg_bitmap.h"
#include "vg_horzlistbox.h"
#include "vg_selection.h"
#include "vg_trackbar.h"

namespace {

// Every pixel tells its own position: x in the low 12 bits, y in the next 12.
std::uint32_t Pattern(int X, int Y) {
  return 0xFF000000u | (static_cast<std::uint32_t>(X) & 0xFFF) | ((static_cast<std::uint32_t>(Y) & 0xFFF) << 12);
}

std::unique_ptr<TvgBitmap> PatternBitmap(int W, int H) {
  auto B = std::make_unique<TvgBitmap>(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) B->ScanLine(y)[x] = Pattern(x, y);
  return B;
}

// True when B is the W x H part of the pattern whose top left is (X0, Y0).
bool IsPatternPart(const TvgBitmap& B, int X0, int Y0, int W, int H) {
  if (B.Width() != W || B.Height() != H) return false;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (B.ScanLine(y)[x] != Pattern(X0 + x, Y0 + y)) return false;
  return true;
}

// Shows the editor and sizes it so that its scroll box is W x H.
void SizeViewTo(TglintBitmapEditor& E, int W, int H) {
  E.show();
  QApplication::processEvents();
  const QSize Delta = QSize(W, H) - E.UI()->ScrollBox1->size();
  E.resize(E.size() + Delta);
  QApplication::processEvents();
  QCOMPARE(E.UI()->ScrollBox1->size(), QSize(W, H));
}

QRectF Bounds(const TglintBitmapEditor& E) { return E.Selection() ? E.Selection()->Bounds() : QRectF(); }

void WritePng(const QString& File, int W, int H, QColor C) {
  QImage I(W, H, QImage::Format_ARGB32);
  I.fill(C);
  QVERIFY(I.save(File));
}

void SendMouse(QWidget* W, QEvent::Type Type, QPointF Pos) {
  const Qt::MouseButton Button = Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons Held = Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent Ev(Type, Pos, W->mapToGlobal(Pos), Button, Held, Qt::NoModifier);
  QApplication::sendEvent(W, &Ev);
}

// The user drags from one point of the preview to another.
void DragOnPreview(TglintBitmapEditor& E, QPointF From, QPointF To) {
  // Positions are given in the frame's own coordinates, which move with it.
  TvgSelection* S = E.Selection();
  auto At = [S](QPointF P) { return P - QPointF(S->pos()); };
  SendMouse(S, QEvent::MouseButtonPress, At(From));
  SendMouse(S, QEvent::MouseMove, At((From + To) / 2));
  SendMouse(S, QEvent::MouseMove, At(To));
  SendMouse(S, QEvent::MouseButtonRelease, At(To));
}

}  // namespace

class TestBitmapEditor : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    InstallPlatformServices();
    QVERIFY(FEmpty.isValid());
    TglintBitmapEditor::SetStockFolder(FEmpty.path());
  }
  void cleanup() {
    TglintBitmapEditor::SetStockFolder(FEmpty.path());
    TglintBitmapEditor::SetFilePicker(nullptr);
    TglintBitmapEditor::SetErrorReporter(nullptr);
  }

  void windowAsBuilt();
  void cropFitsFirstAndPlacesTheFrame();
  void scaleChangeKeepsTheSelectionOnThePicture();
  void scaleLabelRoundsHalvesToEven_data();
  void scaleLabelRoundsHalvesToEven();
  void fitScalesIntoTheViewWithinTheSliderRange();
  void modalResults_data();
  void modalResults();
  void doubleClickOnTheSliderResetsTheScale();
  void stateIsKeptForTheNextPicture();
  void cropTwiceGivesTheWholePicture();
  void selectionIsClippedToASmallerPicture();
  void userMovesAndResizesTheFrame();
  void stockStripLoadsItsFirstPicture();
  void stockPicturesOfTheProgram();
  void loadPicksAFileAndKeepsThePictureWhenItCannotBeRead();
  void nothingForNull();

 private:
  QTemporaryDir FEmpty;
};

void TestBitmapEditor::windowAsBuilt() {
  TglintBitmapEditor E;
  QCOMPARE(glintBitmapEditor, &E);
  QCOMPARE(E.windowTitle(), QString("Bitmap Editor"));
  QCOMPARE(E.size(), QSize(600, 587));
  auto* U = E.UI();
  QCOMPARE(U->Button1->text(), QString("Load..."));
  QCOMPARE(U->btnOk->text(), QString("OK"));
  QCOMPARE(U->Button2->text(), QString("Cancel"));
  QCOMPARE(U->Button3->text(), QString("Clear"));
  QCOMPARE(U->cropButton->text(), QString("Crop"));
  QVERIFY(!U->cropButton->icon().isNull());
  QCOMPARE(U->btnFit->text(), QString("Fit"));
  QCOMPARE(U->btnOriginal->text(), QString("1:1"));
  QCOMPARE(U->labelScale->text(), QString("Scale: 100%"));
  QCOMPARE(U->btnPaste->text(), QString("Paste"));
  // With no stock pictures nothing is chosen yet.
  QVERIFY(!U->btnOk->isEnabled());
  QVERIFY(!U->editControl->isEnabled());
  QCOMPARE(U->ImgList->Count(), 0);
  QCOMPARE(E.Picture().Width(), 1);
  QCOMPARE(U->trackScale->Min(), 0.1f);
  QCOMPARE(U->trackScale->Max(), 4.0f);
  QCOMPARE(U->trackScale->Value(), 1.0f);
  QVERIFY(U->trackScale->Tracking());
  E.show();
  QApplication::processEvents();
  QCOMPARE(U->ImgList->height(), 149);
  QVERIFY(U->btnPaste->isHidden());
  QCOMPARE(U->Layout1->width(), 116);
  // The slider's value reaches its maximum whatever the thumb's length.
  U->trackScale->SetValue(100);
  QCOMPARE(E.Scale(), 4.0f);
  QCOMPARE(U->labelScale->text(), QString("Scale: 400%"));
  QCOMPARE(U->Preview->size(), QSize(4, 4));
}

void TestBitmapEditor::cropFitsFirstAndPlacesTheFrame() {
  TglintBitmapEditor E;
  SizeViewTo(E, 500, 300);
  auto Picture = PatternBitmap(1000, 600);
  E.SetSourceBitmap(Picture.get());
  QCOMPARE(E.UI()->Preview->size(), QSize(1000, 600));
  E.cropButtonClick();
  QCOMPARE(E.Scale(), 0.5f);
  QCOMPARE(E.UI()->Preview->size(), QSize(500, 300));
  QCOMPARE(Bounds(E), QRectF(50, 30, 400, 240));
  QCOMPARE(E.UI()->cropButton->text(), QString("Full"));
  QCOMPARE(E.Selection()->parentWidget(), E.UI()->Preview);

  TvgBitmap Result(1, 1);
  E.GetResultBitmap(&Result);
  QVERIFY(IsPatternPart(Result, 100, 60, 800, 480));

  // The frame's width is not cut to whole pixels; its other bounds are.
  auto Odd = PatternBitmap(333, 77);
  E.SetSourceBitmap(Odd.get());
  E.cropButtonClick();  // removes the frame
  E.cropButtonClick();
  const float S = E.Scale();
  QCOMPARE(Bounds(E).left(), std::trunc(0.1 * 333 * S));
  QCOMPARE(Bounds(E).height(), std::trunc(0.8 * 77 * S));
  QCOMPARE(Bounds(E).width(), static_cast<double>(static_cast<float>(0.8L * 333 * S)));
}

void TestBitmapEditor::scaleChangeKeepsTheSelectionOnThePicture() {
  TglintBitmapEditor E;
  SizeViewTo(E, 500, 300);
  auto Picture = PatternBitmap(1000, 600);
  E.SetSourceBitmap(Picture.get());
  E.cropButtonClick();
  E.UI()->trackScale->SetValue(1);
  QCOMPARE(Bounds(E), QRectF(100, 60, 800, 480));
  QCOMPARE(E.UI()->labelScale->text(), QString("Scale: 100%"));
  QCOMPARE(E.UI()->Preview->size(), QSize(1000, 600));
  TvgBitmap Result(1, 1);
  E.GetResultBitmap(&Result);
  QVERIFY(IsPatternPart(Result, 100, 60, 800, 480));

  // Through several scales and back, the same picture pixels.
  for (float S : {0.25f, 3.0f, 0.1f, 1.0f}) E.UI()->trackScale->SetValue(S);
  QCOMPARE(Bounds(E), QRectF(100, 60, 800, 480));
  E.UI()->trackScale->SetValue(2);
  E.GetResultBitmap(&Result);
  QVERIFY(IsPatternPart(Result, 100, 60, 800, 480));
}

void TestBitmapEditor::scaleLabelRoundsHalvesToEven_data() {
  QTest::addColumn<float>("Scale");
  QTest::addColumn<QString>("Label");
  QTest::newRow("12.5") << 0.125f << "Scale: 12%";
  QTest::newRow("37.5") << 0.375f << "Scale: 38%";
  QTest::newRow("62.5") << 0.625f << "Scale: 62%";
  QTest::newRow("minimum") << 0.1f << "Scale: 10%";
  QTest::newRow("below the minimum") << 0.01f << "Scale: 10%";
  QTest::newRow("2.5") << 2.5f << "Scale: 250%";
}

void TestBitmapEditor::scaleLabelRoundsHalvesToEven() {
  QFETCH(float, Scale);
  QFETCH(QString, Label);
  TglintBitmapEditor E;
  E.UI()->trackScale->SetValue(Scale);
  QCOMPARE(E.UI()->labelScale->text(), Label);
  QCOMPARE(E.LaidOutScale(), E.Scale());
}

void TestBitmapEditor::fitScalesIntoTheViewWithinTheSliderRange() {
  TglintBitmapEditor E;
  SizeViewTo(E, 400, 300);
  struct {
    int W, H;
    float Scale;
  } Cases[] = {
      {800, 300, 0.5f},    // the width decides
      {100, 150, 2.0f},    // small pictures are enlarged
      {10, 10, 4.0f},      // no more than the slider's maximum
      {40000, 30, 0.1f},   // no less than its minimum
  };
  for (const auto& C : Cases) {
    auto P = PatternBitmap(C.W, C.H);
    E.SetSourceBitmap(P.get());
    E.btnFitClick();
    QCOMPARE(E.Scale(), C.Scale);
  }
  E.btnOriginalClick();
  QCOMPARE(E.Scale(), 1.0f);
}

void TestBitmapEditor::modalResults_data() {
  QTest::addColumn<QString>("Button");
  QTest::addColumn<int>("Result");
  QTest::newRow("OK") << "btnOk" << 1;
  QTest::newRow("Clear") << "Button3" << 1;
  QTest::newRow("Cancel") << "Button2" << 2;
  QTest::newRow("Escape") << "escape" << 2;
  QTest::newRow("close box") << "close" << 2;
}

void TestBitmapEditor::modalResults() {
  QFETCH(QString, Button);
  QFETCH(int, Result);
  QTemporaryDir Stock;
  WritePng(Stock.filePath("a.png"), 30, 20, QColor(10, 20, 30, 128));
  TglintBitmapEditor::SetStockFolder(Stock.path());
  TglintBitmapEditor E;
  QTimer::singleShot(0, [&] {
    if (Button == "escape")
      QTest::keyClick(&E, Qt::Key_Escape);
    else if (Button == "close")
      E.close();
    else
      E.findChild<QPushButton*>(Button)->click();
  });
  QTimer::singleShot(5000, &E, [&] { E.done(-1); });  // never hangs
  QCOMPARE(E.exec(), Result);

  // "Clear" and "OK" hand back the picture itself, not an empty one.
  TvgBitmap Out(1, 1);
  E.GetResultBitmap(&Out);
  QCOMPARE(Out.Width(), 30);
  QCOMPARE(Out.Height(), 20);
}

void TestBitmapEditor::doubleClickOnTheSliderResetsTheScale() {
  TglintBitmapEditor E;
  E.show();
  auto* T = E.UI()->trackScale;
  T->SetValue(2.5f);
  // A single click beside the thumb steps; a double click goes back to 100 %.
  QTest::mouseDClick(T, Qt::LeftButton, Qt::NoModifier, QPoint(2, T->height() / 2));
  QCOMPARE(E.Scale(), 1.0f);
  QCOMPARE(E.UI()->labelScale->text(), QString("Scale: 100%"));
}

void TestBitmapEditor::stateIsKeptForTheNextPicture() {
  TglintBitmapEditor E;
  SizeViewTo(E, 500, 300);
  auto First = PatternBitmap(1000, 600);
  E.SetSourceBitmap(First.get());
  E.cropButtonClick();
  E.UI()->btnOk->setEnabled(true);
  QTimer::singleShot(0, [&] { E.UI()->btnOk->click(); });
  QCOMPARE(E.exec(), 1);

  // The next watermark's picture: same scale and selection, its own pixels.
  auto Second = std::make_unique<TvgBitmap>(1000, 600);
  Second->Clear(0xFF0000FFu);
  E.SetSourceBitmap(Second.get());
  QCOMPARE(E.Scale(), 0.5f);
  QCOMPARE(Bounds(E), QRectF(50, 30, 400, 240));
  QCOMPARE(E.UI()->cropButton->text(), QString("Full"));
  TvgBitmap Out(1, 1);
  E.GetResultBitmap(&Out);
  QCOMPARE(Out.Width(), 800);
  QCOMPARE(Out.Height(), 480);
  QCOMPARE(Out.ScanLine(0)[0], 0xFF0000FFu);
  // The editor holds a copy: the caller's picture may change afterwards.
  Second->Clear(0);
  E.GetResultBitmap(&Out);
  QCOMPARE(Out.ScanLine(479)[799], 0xFF0000FFu);
}

void TestBitmapEditor::cropTwiceGivesTheWholePicture() {
  TglintBitmapEditor E;
  SizeViewTo(E, 500, 300);
  auto Picture = PatternBitmap(1000, 600);
  E.SetSourceBitmap(Picture.get());
  E.cropButtonClick();
  E.cropButtonClick();
  QVERIFY(!E.Selection());
  QCOMPARE(E.UI()->cropButton->text(), QString("Crop"));
  QVERIFY(E.UI()->Preview->findChildren<TvgSelection*>().isEmpty());
  TvgBitmap Out(1, 1);
  E.GetResultBitmap(&Out);
  QVERIFY(IsPatternPart(Out, 0, 0, 1000, 600));
}

void TestBitmapEditor::selectionIsClippedToASmallerPicture() {
  TglintBitmapEditor E;
  SizeViewTo(E, 500, 300);
  auto Large = PatternBitmap(1000, 600);
  E.SetSourceBitmap(Large.get());
  E.cropButtonClick();  // (100, 60) 800 x 480 in picture pixels

  struct {
    int W, H;
    int X0, Y0, CW, CH;
  } Cases[] = {
      {300, 200, 100, 60, 200, 140},   // the frame runs past the right and bottom
      {950, 550, 100, 60, 800, 480},   // the frame still fits
      {120, 70, 100, 60, 20, 10},      // a sliver is left
      {80, 50, 0, 0, 80, 50},          // nothing of the frame is on the picture: all of it
  };
  for (const auto& C : Cases) {
    auto Small = PatternBitmap(C.W, C.H);
    E.SetSourceBitmap(Small.get());
    TvgBitmap Out(1, 1);
    E.GetResultBitmap(&Out);
    QVERIFY2(IsPatternPart(Out, C.X0, C.Y0, C.CW, C.CH),
             qPrintable(QString("%1 x %2 gave %3 x %4").arg(C.W).arg(C.H).arg(Out.Width()).arg(Out.Height())));
  }
}

void TestBitmapEditor::userMovesAndResizesTheFrame() {
  TglintBitmapEditor E;
  SizeViewTo(E, 500, 300);
  auto Picture = PatternBitmap(1000, 600);
  E.SetSourceBitmap(Picture.get());
  E.cropButtonClick();
  int Changes = 0;
  connect(E.Selection(), &TvgSelection::Change, [&] { ++Changes; });

  // Dragged from inside: the frame moves, and it stops at the picture's edge.
  DragOnPreview(E, QPointF(200, 100), QPointF(190, 90));
  QCOMPARE(Bounds(E), QRectF(40, 20, 400, 240));
  QVERIFY(Changes > 0);
  DragOnPreview(E, QPointF(200, 100), QPointF(400, 100));
  QCOMPARE(Bounds(E), QRectF(100, 20, 400, 240));

  // The bottom-right grip resizes; the frame never leaves the preview.
  DragOnPreview(E, QPointF(500, 260), QPointF(470, 230));
  QCOMPARE(Bounds(E), QRectF(100, 20, 370, 210));
  DragOnPreview(E, QPointF(470, 230), QPointF(700, 400));
  QCOMPARE(Bounds(E), QRectF(100, 20, 400, 280));
  // The left grip moves only the left side.
  DragOnPreview(E, QPointF(100, 160), QPointF(150, 100));
  QCOMPARE(Bounds(E), QRectF(150, 20, 350, 280));
  // A side dragged over the opposite one stops short of it.
  DragOnPreview(E, QPointF(150, 160), QPointF(600, 160));
  QCOMPARE(Bounds(E).width(), TvgSelection::MinSize);

  // OK hands back the part under the frame, in picture pixels.
  E.Selection()->SetBounds(150, 20, 350, 280);
  TvgBitmap Out(1, 1);
  E.GetResultBitmap(&Out);
  QVERIFY(IsPatternPart(Out, 300, 40, 700, 560));
}

void TestBitmapEditor::stockStripLoadsItsFirstPicture() {
  QTemporaryDir Stock;
  WritePng(Stock.filePath("b-second.png"), 40, 30, QColor(0, 0, 255));
  WritePng(Stock.filePath("a-first.png"), 20, 10, QColor(255, 0, 0, 128));
  WritePng(Stock.filePath("c-upper.PNG"), 5, 6, QColor(0, 255, 0));
  {
    QFile F(Stock.filePath("broken.png"));
    QVERIFY(F.open(QIODevice::WriteOnly));
    F.write("not a picture at all");
    QFile T(Stock.filePath("readme.txt"));
    QVERIFY(T.open(QIODevice::WriteOnly));
    T.write("hello");
  }
  TglintBitmapEditor::SetStockFolder(Stock.path());
  TglintBitmapEditor E;
  QCOMPARE(E.UI()->ImgList->Count(), 3);
  QCOMPARE(E.StockFiles().size(), 3);
  QVERIFY(E.StockFiles()[0].endsWith("a-first.png"));
  QCOMPARE(E.UI()->ImgList->ItemIndex(), 0);
  QCOMPARE(E.Picture().Width(), 20);
  QVERIFY(E.UI()->btnOk->isEnabled());
  QVERIFY(E.UI()->editControl->isEnabled());

  // Choosing another stock picture replaces the picture and keeps the scale.
  E.UI()->trackScale->SetValue(2);
  E.UI()->ImgList->SetItemIndex(1);
  QCOMPARE(E.Picture().Width(), 40);
  QCOMPARE(E.Picture().ScanLine(0)[0], 0xFFFF0000u);
  QCOMPARE(E.UI()->Preview->size(), QSize(80, 60));

  // A stock file gone since the strip was filled leaves the picture as it was.
  QVERIFY(QFile::remove(E.StockFiles()[2]));
  E.UI()->ImgList->SetItemIndex(2);
  QCOMPARE(E.Picture().Width(), 40);
}

void TestBitmapEditor::stockPicturesOfTheProgram() {
  // The pictures that ship beside the program: all readable, each with
  // transparent and strongly visible parts, in several sizes.
  const QString Folder = QStringLiteral(LUMIREX_SOURCE_DIR "/resources/imgs");
  TglintBitmapEditor::SetStockFolder(Folder);
  TglintBitmapEditor E;
  QVERIFY(E.StockFiles().size() >= 8);
  QCOMPARE(E.StockFiles().size(), QDir(Folder).entryList({"*.png"}, QDir::Files).size());
  QSet<int> Widths;
  for (int I = 0; I < E.UI()->ImgList->Count(); ++I) {
    E.UI()->ImgList->SetItemIndex(I);
    const TvgBitmap& P = E.Picture();
    bool Clear = false, Strong = false;
    for (std::int64_t i = 0; i < P.PixelCount(); ++i) {
      Clear |= (P.Bits()[i] >> 24) == 0;
      Strong |= (P.Bits()[i] >> 24) >= 200;
    }
    QVERIFY2(Clear && Strong, qPrintable(E.StockFiles()[I]));
    Widths << P.Width();
  }
  QVERIFY(Widths.size() >= 4);
  for (const char* Kind : {"copyright", "seal", "signature", "camera", "corner", "sample", "proof"})
    QVERIFY2(!E.StockFiles().filter(Kind).isEmpty(), Kind);
}

void TestBitmapEditor::loadPicksAFileAndKeepsThePictureWhenItCannotBeRead() {
  QTemporaryDir Dir;
  const QString Good = Dir.filePath("photo.png");
  WritePng(Good, 64, 48, QColor(1, 2, 3));
  const QString Bad = Dir.filePath("bad.jpg");
  {
    QFile F(Bad);
    QVERIFY(F.open(QIODevice::WriteOnly));
    F.write("\xFF\xD8\xFF garbage");
  }
  QString Chosen, Filter;
  TglintBitmapEditor::SetFilePicker([&](QWidget*, const QString& F) {
    Filter = F;
    return Chosen;
  });
  QStringList Reports;
  TglintBitmapEditor::SetErrorReporter([&](QWidget*, const QString& M) { Reports << M; });

  TglintBitmapEditor E;
  // An unreadable file: reported, nothing enabled, the picture unchanged.
  Chosen = Bad;
  E.UI()->Button1->click();
  QVERIFY(Filter.startsWith("Images (") && Filter.contains("*.png") && Filter.contains("*.jpg"));
  QCOMPARE(Reports.size(), 1);
  QVERIFY(Reports[0].contains("bad.jpg"));
  QCOMPARE(E.Picture().Width(), 1);
  QVERIFY(!E.UI()->btnOk->isEnabled());

  // A picture: shown at the current scale, the controls enabled, a selection kept.
  E.UI()->trackScale->SetValue(0.5f);
  E.Button4Click();
  Chosen = Good;
  E.UI()->Button1->click();
  QCOMPARE(E.Picture().Width(), 64);
  QCOMPARE(E.UI()->Preview->size(), QSize(32, 24));
  QVERIFY(E.UI()->btnOk->isEnabled());
  QVERIFY(E.UI()->editControl->isEnabled());
  QVERIFY(E.Selection());
  QCOMPARE(E.UI()->cropButton->text(), QString("Crop"));  // Button4 leaves the caption

  // Cancelled: nothing happens.
  Chosen.clear();
  E.UI()->Button1->click();
  QCOMPARE(E.Picture().Width(), 64);
  QCOMPARE(Reports.size(), 1);
}

void TestBitmapEditor::nothingForNull() {
  TglintBitmapEditor E;
  auto P = PatternBitmap(10, 8);
  E.SetSourceBitmap(P.get());
  E.SetSourceBitmap(nullptr);
  QCOMPARE(E.Picture().Width(), 10);
  E.GetResultBitmap(nullptr);
  // A frame of no size counts as none.
  E.Button4Click();
  E.Selection()->SetBounds(3, 3, 0, 5);
  TvgBitmap Out(1, 1);
  E.GetResultBitmap(&Out);
  QVERIFY(IsPatternPart(Out, 0, 0, 10, 8));
}

QTEST_MAIN(TestBitmapEditor)
#include "test_bmpdsgn.moc"
