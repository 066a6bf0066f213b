// The brush designer window and the brush dialog around it.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "anglebutton.h"
#include "bmpdsgn.h"
#include "brushdsgn.h"
#include "colorpicker.h"
#include "colorquad.h"
#include "gradientedit.h"
#include "platform_services.h"
#include "ui_bmpdsgn.h"
#include "vg_horzlistbox.h"
#include "vg_numberbox.h"

namespace {

// Searches all descendants of Window for the named control. A missing name stops the whole run
// with qFatal instead of handing back a null pointer, so a renamed control in the designer fails
// at once with its name in the message.
template <class T>
T* Find(QWidget* Window, const char* Name) {
  T* W = Window->findChild<T*>(QString::fromLatin1(Name));
  if (!W) qFatal("no control %s", Name);
  return W;
}

// Runs Body on the designer window once it is shown modally. A window that
// Body leaves open (a failed check returns early) is cancelled, so a failure
// never hangs the test.
void WhenDesignerShows(std::function<void(TglintBrushDesign*)> Body) {
  // A zero timer fires only when an event loop runs, which is the modal loop started by
  // ShowBrushDialog or Execute, so Body meets the designer as the active modal widget. Body is
  // captured by value because this function returns long before the timer fires.
  QTimer::singleShot(0, [Body] {
    auto* W = qobject_cast<TglintBrushDesign*>(QApplication::activeModalWidget());
    // qFatal rather than QVERIFY, because a QVERIFY here would only return from this lambda and
    // the test would go on.
    if (!W) qFatal("the brush designer is not shown");
    Body(W);
    // Ends the modal loop when Body returned early or left the window open, so the caller's exec
    // always comes back.
    if (W->isVisible()) W->reject();
  });
}

// The user types Text into a box and presses Enter.
template <class Box>
void TypeInto(Box* B, const QString& Text) {
  // Selecting all first makes the typed text replace the old value instead of being added to it;
  // Return commits the value, and the tests then read the brush straight away.
  B->setFocus();
  B->selectAll();
  QTest::keyClicks(B, Text);
  QTest::keyClick(B, Qt::Key_Return);
}

// Tabs of styles that are not allowed stay in the widget but are hidden, so only tabs with
// isTabVisible count. The list keeps tab order, which is why the expected lists follow None,
// Solid, Gradient, Bitmap, Resource.
QStringList VisibleTabs(TglintBrushDesign* W) {
  auto* Tabs = Find<QTabWidget>(W, "brushTabControl");
  QStringList L;
  for (int I = 0; I < Tabs->count(); ++I)
    if (Tabs->isTabVisible(I)) L << Tabs->tabText(I);
  return L;
}

// Gives each stop as a (colour, offset) pair in point order, so a whole gradient can be checked
// with one QCOMPARE.
QList<QPair<uint, float>> Stops(const TvgGradient& G) {
  QList<QPair<uint, float>> L;
  for (int I = 0; I < G.Points().Count(); ++I)
    L << qMakePair(uint(G.Points().GetPoint(I).IntColor()), G.Points().GetPoint(I).Offset());
  return L;
}

// Positions come from trigonometry in floats, for example 0.5 + 0.5/sqrt(3), so each coordinate is
// matched within an absolute 1e-6.
bool Near(const TvgPoint& P, float X, float Y) {
  return std::fabs(P.X - X) < 1e-6f && std::fabs(P.Y - Y) < 1e-6f;
}

// Press and release name the left button, while a move names no button but keeps the left one
// held, so a move counts as a drag. A release holds nothing.
void SendMouse(QWidget* W, QEvent::Type Type, QPointF Pos) {
  const Qt::MouseButton Button = Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons Held = Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent E(Type, Pos, W->mapToGlobal(Pos), Button, Held, Qt::NoModifier);
  QApplication::sendEvent(W, &E);
}

}  // namespace

class TestBrushDesign : public QObject {
  Q_OBJECT

 private slots:
  // cleanup clears the picture picker after each test, so a lambda that captured locals of a
  // finished test is never called again.
  void initTestCase() { InstallPlatformServices(); }
  void cleanup() { TglintBrushDesign::SetPictureFilePicker(nullptr); }

  void windowShowsOnlyTheAllowedStyles_data();
  void windowShowsOnlyTheAllowedStyles();
  void okCopiesTheBrushBackCancelDoesNot_data();
  void okCopiesTheBrushBackCancelDoesNot();
  void solidColourFromBoxesHexAndSquare();
  void angleToPositions_data();
  void angleToPositions();
  void angleZeroRunsLeftToRightAndReopensAsZero();
  void gradientTabOnASolidBrushUsesTheStopBar();
  void gradientStopEditing();
  void radialGradientHidesTheAngle();
  void pictureAndTileMode();
  void unreadablePictureIsReportedAndChangesNothing();
  void selectOpensTheBitmapEditor();
  void brushListOffersTheComponentsBrushes();
};

void TestBrushDesign::windowShowsOnlyTheAllowedStyles_data() {
  QTest::addColumn<QList<int>>("styles");
  QTest::addColumn<QStringList>("tabs");
  QTest::addColumn<QString>("current");
  // Each row gives the allowed style values; the visible tabs must follow in the same order, and
  // the solid brush opens on "Solid" every time.
  QTest::newRow("a swatch of a single colour") << QList<int>{vgBrushSolid} << QStringList{"Solid"} << "Solid";
  QTest::newRow("a background swatch")
      << QList<int>{vgBrushSolid, vgBrushGradient, vgBrushBitmap} << QStringList{"Solid", "Gradient", "Bitmap"}
      << "Solid";
  QTest::newRow("every style") << QList<int>{vgBrushNone, vgBrushSolid, vgBrushGradient, vgBrushBitmap, vgBrushResource}
                               << QStringList{"None", "Solid", "Gradient", "Bitmap", "Resource"} << "Solid";
}

void TestBrushDesign::windowShowsOnlyTheAllowedStyles() {
  QFETCH(QList<int>, styles);
  QFETCH(QStringList, tabs);
  QFETCH(QString, current);
  TvgBrushStyles Allowed;
  // The data column holds plain ints, so each one is cast back to a brush style before it goes
  // into the set.
  for (int S : styles) Allowed.insert(static_cast<TvgBrushStyle>(S));
  TvgBrush Brush(vgBrushSolid, vcBlack);
  Brush.SetSolidColor(0xFF112233);

  // Ran shows that the checks inside the lambda actually ran. If ShowBrushDialog returned without
  // entering a modal loop, the timer would still be pending and this test would otherwise pass
  // unchecked.
  bool Ran = false;
  WhenDesignerShows([&](TglintBrushDesign* W) {
    Ran = true;
    QCOMPARE(W->windowTitle(), QString("Brush Designer"));
    QCOMPARE(VisibleTabs(W), tabs);
    auto* Tabs = Find<QTabWidget>(W, "brushTabControl");
    QCOMPARE(Tabs->tabText(Tabs->currentIndex()), current);
    // A swatch passes no component: no brush list, no resource button.
    QVERIFY(!Find<QListWidget>(W, "brushList")->isVisible());
    QVERIFY(!Find<QWidget>(W, "makeResLayout")->isVisible());
    QVERIFY(Find<QPushButton>(W, "btnOK")->isVisible());
    QVERIFY(Find<QPushButton>(W, "btnCancel")->isVisible());
    QVERIFY(W->height() >= 380);
    // The text is alpha, red, green, blue: 0xFF112233 reads "#FF112233".
    QCOMPARE(Find<QLineEdit>(W, "textSolidHex")->text(), QString("#FF112233"));
    // Cancel closes the window itself, so the reject in WhenDesignerShows is not reached.
    Find<QPushButton>(W, "btnCancel")->click();
  });
  ShowBrushDialog(Brush, Allowed, false);
  QVERIFY(Ran);
}

void TestBrushDesign::okCopiesTheBrushBackCancelDoesNot_data() {
  QTest::addColumn<bool>("ok");
  QTest::newRow("OK") << true;
  QTest::newRow("Cancel") << false;
}

void TestBrushDesign::okCopiesTheBrushBackCancelDoesNot() {
  QFETCH(bool, ok);
  TvgBrush Brush(vgBrushSolid, vcBlack);
  Brush.SetSolidColor(0xFF204060);
  int Changes = 0;
  // Counting OnChange calls checks that OK copies back with exactly one notification, however many
  // edits were made in the window, and that Cancel sends none.
  Brush.OnChange = [&](TPersistent*) { ++Changes; };

  WhenDesignerShows([&](TglintBrushDesign* W) {
    // The window edits its own copy: the swatch's brush is untouched while
    // it is open.
    QVERIFY(W->Brush() != &Brush);
    auto* Quad = Find<TvgColorQuad>(W, "solidQuad");
    const QPointF TopLeft(5, 5);  // white
    SendMouse(Quad, QEvent::MouseButtonPress, TopLeft);
    SendMouse(Quad, QEvent::MouseButtonRelease, TopLeft);
    Find<TvgNumberBox>(W, "textSolidA")->setValue(128);  // as the box's arrows would
    // 0x80 is the typed alpha 128 on top of the white picked at the square's top-left corner.
    QCOMPARE(W->Brush()->GetSolidColor(), 0x80FFFFFFu);
    QCOMPARE(Brush.GetSolidColor(), 0xFF204060u);
    Find<QPushButton>(W, ok ? "btnOK" : "btnCancel")->click();
  });
  ShowBrushDialog(Brush, {vgBrushSolid}, false);
  // Read after the modal loop has ended, so this is what OK or Cancel left in the caller's brush.
  QCOMPARE(Brush.GetSolidColor(), ok ? 0x80FFFFFFu : 0xFF204060u);
  QCOMPARE(Brush.Style(), vgBrushSolid);
  QCOMPARE(Changes, ok ? 1 : 0);
}

void TestBrushDesign::solidColourFromBoxesHexAndSquare() {
  TvgBrush Brush(vgBrushSolid, vcBlack);
  Brush.SetSolidColor(0xFF336699);
  // Unlike ShowBrushDialog, SetBrush makes the window edit this brush directly, so every check
  // below reads Brush itself.
  TglintBrushDesign W;
  W.resize(355, 501);
  W.SetBrush(&Brush);
  auto* R = Find<TvgNumberBox>(&W, "textSolidR");
  auto* A = Find<TvgNumberBox>(&W, "textSolidA");
  auto* Hex = Find<QLineEdit>(&W, "textSolidHex");
  auto* Quad = Find<TvgColorQuad>(&W, "solidQuad");
  auto* Strip = Find<TvgColorPicker>(&W, "solidPicker");
  auto* Box = Find<TvgColorBox>(&W, "solidColorRect");
  // 0x33 is the red byte of 0xFF336699.
  QCOMPARE(R->value(), 0x33);
  QCOMPARE(Quad->Color(), 0xFF336699u);

  // Typing 128 in A gives the colour alpha 128; the rest stays.
  TypeInto(A, "128");
  // Only the top byte changes: 128 is 0x80, giving 0x80336699.
  QCOMPARE(Brush.GetSolidColor(), 0x80336699u);
  QCOMPARE(Hex->text(), QString("#80336699"));
  QCOMPARE(Box->Color(), 0x80336699u);

  // A value beyond the range is kept within it.
  R->setValue(300);
  // 300 is clamped to 255, so the red byte becomes 0xFF: 0x80FF6699.
  QCOMPARE(R->value(), 255.0);
  QCOMPARE(Brush.GetSolidColor(), 0x80FF6699u);

  // A colour name or a hex text; the strip and the square follow.
  TypeInto(Hex, "Lime");
  // A colour name brings its own full alpha, so A returns to 255. Green sits at a third of the hue
  // strip, 120 of 360 degrees.
  QCOMPARE(Brush.GetSolidColor(), 0xFF00FF00u);
  QCOMPARE(Strip->Hue(), 1.0f / 3);
  QCOMPARE(A->value(), 255.0);
  QCOMPARE(Hex->text(), QString("#FF00FF00"));

  // Dragging in the square changes the colour live, alpha kept.
  TypeInto(A, "200");
  // At 110 x 110 the points are predictable: (5, 5) near the top-left gives white, and (105, 55)
  // at the right edge halfway down gives full green.
  Quad->resize(110, 110);
  SendMouse(Quad, QEvent::MouseButtonPress, QPointF(5, 5));
  // The square sets only red, green and blue; the alpha 200 (0xC8) typed just before stays.
  QCOMPARE(Brush.GetSolidColor(), 0xC8FFFFFFu);
  SendMouse(Quad, QEvent::MouseMove, QPointF(105, 55));
  QCOMPARE(Brush.GetSolidColor(), 0xC800FF00u);
  QCOMPARE(R->value(), 0.0);
  QCOMPARE(Hex->text(), QString("#C800FF00"));
  // ... and so does the hue strip.
  Strip->SetHue(2.0f / 3);
  // The drag has not been released yet: turning the hue to two thirds turns the same square point
  // into full blue.
  QCOMPARE(Brush.GetSolidColor(), 0xC80000FFu);
  SendMouse(Quad, QEvent::MouseButtonRelease, QPointF(105, 55));
  QCOMPARE(Brush.Style(), vgBrushSolid);
}

// Angles are in degrees and positions lie in the unit square with y growing downward, so -90 runs
// from the top edge to the bottom edge.
void TestBrushDesign::angleToPositions_data() {
  QTest::addColumn<float>("angle");
  QTest::addColumn<QPointF>("start");
  QTest::addColumn<QPointF>("stop");
  QTest::newRow("-90 top to bottom") << -90.0f << QPointF(0.5, 0) << QPointF(0.5, 1);
  QTest::newRow("0 left to right") << 0.0f << QPointF(0, 0.5) << QPointF(1, 0.5);
  QTest::newRow("-45 corner to corner") << -45.0f << QPointF(0, 0) << QPointF(1, 1);
  QTest::newRow("45 bottom left to top right") << 45.0f << QPointF(0, 1) << QPointF(1, 0);
  QTest::newRow("180 right to left") << 180.0f << QPointF(1, 0.5) << QPointF(0, 0.5);
  // 1/cos 30 lies within 1..1.42, 1/sin 30 = 2 does not.
  QTest::newRow("30") << 30.0f << QPointF(0, 0.5 + 0.5 / std::sqrt(3.0)) << QPointF(1, 0.5 - 0.5 / std::sqrt(3.0));
}

void TestBrushDesign::angleToPositions() {
  QFETCH(float, angle);
  QFETCH(QPointF, start);
  QFETCH(QPointF, stop);
  TvgPoint S, E;
  TglintBrushDesign::AngleToPositions(angle, S, E);
  QVERIFY2(Near(S, start.x(), start.y()), qPrintable(QString("start %1,%2").arg(S.X).arg(S.Y)));
  QVERIFY2(Near(E, stop.x(), stop.y()), qPrintable(QString("stop %1,%2").arg(E.X).arg(E.Y)));

  // Back from the positions: the same direction (up to whole turns); a
  // vertical line gives no angle.
  float Back = 0;
  const bool Found = TglintBrushDesign::PositionsToAngle(S, E, Back);
  // At -90 start and stop share x = 0.5, the vertical case in which PositionsToAngle reports no
  // angle.
  if (angle == -90) {
    QVERIFY(!Found);
  } else {
    QVERIFY(Found);
    // Back may differ by whole turns: 180 coming back as -180 gives (-180 - 180) / 360 = -1, a
    // whole number.
    const double Turns = (double(Back) - angle) / 360;
    QVERIFY2(std::fabs(Turns - std::round(Turns)) < 1e-6, qPrintable(QString::number(Back)));
  }
}

void TestBrushDesign::angleZeroRunsLeftToRightAndReopensAsZero() {
  TvgBrush Brush(vgBrushSolid, vcBlack);
  Brush.SetStyle(vgBrushGradient);
  {
    TglintBrushDesign W;
    W.SetBrush(&Brush);
    auto* Angle = Find<TvgAngleButton>(&W, "gradAngle");
    QCOMPARE(Angle->Value(), -90.0f);  // the default gradient runs top to bottom
    QCOMPARE(Find<QLabel>(&W, "gradAngleLabel")->text(), QString("-90°"));
    Angle->SetValue(0);
    QCOMPARE(Find<QLabel>(&W, "gradAngleLabel")->text(), QString("0°"));
  }
  // Angle 0 gives the positions of the "0 left to right" row: (0, 0.5) to (1, 0.5).
  QVERIFY(Near(Brush.Gradient().StartPosition().GetPoint(), 0, 0.5f));
  QVERIFY(Near(Brush.Gradient().StopPosition().GetPoint(), 1, 0.5f));

  TglintBrushDesign W;
  W.SetBrush(&Brush);
  // A new window derives its angle from the stored positions, so left to right comes back as 0.
  QCOMPARE(Find<TvgAngleButton>(&W, "gradAngle")->Value(), 0.0f);
  QCOMPARE(Find<QLabel>(&W, "gradAngleLabel")->text(), QString("0°"));

  // Turned to -45 by hand, it reopens showing -45.
  Find<TvgAngleButton>(&W, "gradAngle")->SetValue(-45);
  // W is still alive and bound to the same brush; W2 reads the positions that W's turn to -45
  // wrote.
  TglintBrushDesign W2;
  W2.SetBrush(&Brush);
  QCOMPARE(Find<QLabel>(&W2, "gradAngleLabel")->text(), QString("-45°"));
}

void TestBrushDesign::gradientTabOnASolidBrushUsesTheStopBar() {
  TvgBrush Brush(vgBrushSolid, vcWhite);
  Brush.SetSolidColor(0xFFFF0000);
  TglintBrushDesign W;
  W.SetBrush(&Brush);
  auto* Tabs = Find<QTabWidget>(&W, "brushTabControl");
  // Index 1 is the Solid tab, index 2 Gradient and index 3 Bitmap, following the order None,
  // Solid, Gradient, Bitmap.
  QCOMPARE(Tabs->currentIndex(), 1);
  Tabs->setCurrentIndex(2);
  QCOMPARE(Brush.Style(), vgBrushGradient);
  // Switching to the gradient tab turns the brush into a linear black-to-white gradient running
  // from (0, 0) to (0, 1).
  QCOMPARE(Stops(Brush.Gradient()), (QList<QPair<uint, float>>{{0xFF000000u, 0.0f}, {0xFFFFFFFFu, 1.0f}}));
  QCOMPARE(Brush.Gradient().Style(), vgLinearGradient);
  QVERIFY(Near(Brush.Gradient().StartPosition().GetPoint(), 0, 0));
  QVERIFY(Near(Brush.Gradient().StopPosition().GetPoint(), 0, 1));
  // The gradient panel shows the current stop.
  QCOMPARE(Find<QLineEdit>(&W, "textGradHex")->text(), QString("#FF000000"));

  // And back to "Solid": the solid colour is still there.
  Tabs->setCurrentIndex(1);
  QCOMPARE(Brush.Style(), vgBrushSolid);
  QCOMPARE(Brush.GetSolidColor(), 0xFFFF0000u);
}

void TestBrushDesign::gradientStopEditing() {
  TvgBrush Brush(vgBrushSolid, vcWhite);
  Brush.SetStyle(vgBrushGradient);
  TglintBrushDesign W;
  W.SetBrush(&Brush);
  auto* Bar = Find<TvgGradientEdit>(&W, "gradEditor");
  auto* Hex = Find<QLineEdit>(&W, "textGradHex");

  // A stop added on the bar reaches the brush and the panel shows it.
  QCOMPARE(Bar->AddPoint(0.5f), 1);
  QCOMPARE(Brush.Gradient().Points().Count(), 3);
  QCOMPARE(Hex->text(), QString("#FF7F7F7F"));

  // The boxes colour only the current stop.
  TypeInto(Find<TvgNumberBox>(&W, "textGradA"), "128");
  TypeInto(Find<TvgNumberBox>(&W, "textGradR"), "255");
  // Only stop 1 changed: alpha 0x80 and red 0xFF, while green and blue keep their 0x7F.
  QCOMPARE(Stops(Brush.Gradient()),
           (QList<QPair<uint, float>>{{0xFF000000u, 0.0f}, {0x80FF7F7Fu, 0.5f}, {0xFFFFFFFFu, 1.0f}}));

  // Choosing another stop brings its colour into the panel without
  // changing any stop.
  Bar->SetCurrentPoint(2);
  QCOMPARE(Hex->text(), QString("#FFFFFFFF"));
  QCOMPARE(Find<TvgColorQuad>(&W, "gradQuad")->Color(), 0xFFFFFFFFu);
  QCOMPARE(Brush.Gradient().Points().GetPoint(1).IntColor(), 0x80FF7F7Fu);

  // The square recolours the current stop and keeps its alpha.
  TypeInto(Hex, "#40FFFFFF");
  auto* Quad = Find<TvgColorQuad>(&W, "gradQuad");
  Quad->resize(110, 110);
  // The bottom-right corner of the square is black; the alpha 0x40 typed into hex stays, giving
  // 0x40000000.
  SendMouse(Quad, QEvent::MouseButtonPress, QPointF(105, 105));
  SendMouse(Quad, QEvent::MouseButtonRelease, QPointF(105, 105));
  QCOMPARE(Brush.Gradient().Points().GetPoint(2).IntColor(), 0x40000000u);

  // Moving and removing stops reach the brush at once.
  Bar->MovePoint(1, 0.25f);
  QCOMPARE(Brush.Gradient().Points().GetPoint(1).Offset(), 0.25f);
  // RemovePoint returns true when the stop is removed; only the two end stops are left.
  QVERIFY(Bar->RemovePoint(1));
  QCOMPARE(Brush.Gradient().Points().Count(), 2);
}

void TestBrushDesign::radialGradientHidesTheAngle() {
  TvgBrush Brush(vgBrushSolid, vcWhite);
  Brush.SetStyle(vgBrushGradient);
  {
    TglintBrushDesign W;
    // The window is shown first because isVisible is false for the controls of a window that has
    // never been shown.
    W.show();
    W.SetBrush(&Brush);
    auto* Angle = Find<TvgAngleButton>(&W, "gradAngle");
    QVERIFY(Angle->isVisible());
    // Index 1 of gradKind selects the radial style, and the brush takes it at once.
    Find<QComboBox>(&W, "gradKind")->setCurrentIndex(1);
    QCOMPARE(Brush.Gradient().Style(), vgRadialGradient);
    QVERIFY(!Angle->isVisible());
  }
  // A fresh window must read the radial style back from the brush and hide the angle again.
  TglintBrushDesign W;
  W.show();
  W.SetBrush(&Brush);
  QCOMPARE(Find<QComboBox>(&W, "gradKind")->currentIndex(), 1);
  QVERIFY(!Find<TvgAngleButton>(&W, "gradAngle")->isVisible());
}

void TestBrushDesign::pictureAndTileMode() {
  QTemporaryDir Dir;
  QVERIFY(Dir.isValid());
  const QString File = Dir.filePath("tile.png");
  // A single distinct pixel at (2, 1) checks both where pixels land and in what channel order.
  QImage Image(3, 2, QImage::Format_ARGB32);
  Image.fill(QColor(10, 20, 30));
  Image.setPixelColor(2, 1, QColor(200, 100, 50));
  QVERIFY(Image.save(File));
  int Asked = 0;
  TglintBrushDesign::SetPictureFilePicker([&](QWidget*) {
    ++Asked;
    return File;
  });

  TvgBrush Brush(vgBrushSolid, vcWhite);
  WhenDesignerShows([&](TglintBrushDesign* W) {
    Find<QTabWidget>(W, "brushTabControl")->setCurrentIndex(3);
    Find<QPushButton>(W, "btnSelectBitmap")->click();
    QCOMPARE(W->ShownPicture().Width(), 3);
    QVERIFY(!Find<QLabel>(W, "bitmapImage")->pixmap().isNull());
    // Index 2 of the tile list is the stretch tiling mode checked below.
    Find<QComboBox>(W, "tileModeList")->setCurrentIndex(2);
    Find<QPushButton>(W, "btnOK")->click();
  });
  ShowBrushDialog(Brush, {vgBrushSolid, vgBrushGradient, vgBrushBitmap}, false);
  QCOMPARE(Asked, 1);
  QCOMPARE(Brush.Style(), vgBrushBitmap);
  QCOMPARE(Brush.Bitmap().WrapMode(), vgWrapTileStretch);
  QCOMPARE(Brush.Bitmap().Bitmap().Width(), 3);
  QCOMPARE(Brush.Bitmap().Bitmap().Height(), 2);
  // Pixels in memory order red, green, blue, alpha.
  QCOMPARE(Brush.Bitmap().Bitmap().ScanLine(1)[2], 0xFF3264C8u);

  // Reopened, the window shows the brush's picture and tile mode.
  WhenDesignerShows([&](TglintBrushDesign* W) {
    QCOMPARE(W->ShownPicture().Width(), 3);
    QCOMPARE(Find<QComboBox>(W, "tileModeList")->currentIndex(), 2);
    auto* Tabs = Find<QTabWidget>(W, "brushTabControl");
    QCOMPARE(Tabs->tabText(Tabs->currentIndex()), QString("Bitmap"));
    Find<QPushButton>(W, "btnCancel")->click();
  });
  ShowBrushDialog(Brush, {vgBrushSolid, vgBrushGradient, vgBrushBitmap}, false);
}

void TestBrushDesign::unreadablePictureIsReportedAndChangesNothing() {
  QTemporaryDir Dir;
  const QString File = Dir.filePath("notes.png");
  {
    QFile F(File);
    QVERIFY(F.open(QIODevice::WriteOnly));
    F.write("this is no picture");
  }
  TglintBrushDesign::SetPictureFilePicker([&](QWidget*) { return File; });
  TvgBrush Brush(vgBrushSolid, vcWhite);
  Brush.SetStyle(vgBrushBitmap);
  TglintBrushDesign W;
  W.SetBrush(&Brush);
  bool Reported = false;
  // The error box runs its own modal loop inside the click; this timer finds it, reads its text
  // and accepts it, so the click returns.
  QTimer::singleShot(0, [&] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    Reported = Box && Box->text().contains("notes.png");
    if (Box) Box->accept();
  });
  Find<QPushButton>(&W, "btnSelectBitmap")->click();
  QVERIFY(Reported);
  QCOMPARE(Brush.Bitmap().Bitmap().Width(), 1);
  QCOMPARE(W.ShownPicture().Width(), 1);

  // Cancelling the file choice asks nothing and changes nothing.
  TglintBrushDesign::SetPictureFilePicker([](QWidget*) { return QString(); });
  Find<QPushButton>(&W, "btnSelectBitmap")->click();
  QCOMPARE(Brush.Bitmap().Bitmap().Width(), 1);
}

void TestBrushDesign::selectOpensTheBitmapEditor() {
  QTemporaryDir Stock;
  QImage Image(6, 4, QImage::Format_ARGB32);
  Image.fill(QColor(200, 100, 50, 255));
  QVERIFY(Image.save(Stock.filePath("stock.png")));
  TglintBitmapEditor::SetStockFolder(Stock.path());
  TglintBitmapEditor Editor;
  // The stock folder is cleared again after this editor has been built, so it keeps its one stock
  // picture and later editors load none.
  TglintBitmapEditor::SetStockFolder(QString());
  // The designer's Select button opens the editor through this global, so it must point at the
  // instance built above.
  QCOMPARE(glintBitmapEditor, &Editor);

  TvgBrush Brush(vgBrushSolid, vcWhite);
  Brush.SetStyle(vgBrushBitmap);
  TglintBrushDesign W;
  W.SetBrush(&Brush);
  // Cancel in the editor changes nothing.
  QTimer::singleShot(0, [&] {
    QCOMPARE(QApplication::activeModalWidget(), &Editor);
    Editor.UI()->Button2->click();
  });
  Find<QPushButton>(&W, "btnSelectBitmap")->click();
  QCOMPARE(Brush.Bitmap().Bitmap().Width(), 1);

  // OK hands the editor's picture (here its stock picture) to the brush.
  QTimer::singleShot(0, [&] {
    QCOMPARE(Editor.Picture().Width(), 1);  // the editor starts from the shown picture
    // Going to -1 first makes choosing 0 a real change, so the stock picture loads again although
    // index 0 was already chosen.
    Editor.UI()->ImgList->SetItemIndex(-1);
    Editor.UI()->ImgList->SetItemIndex(0);
    Editor.UI()->btnOk->click();
  });
  Find<QPushButton>(&W, "btnSelectBitmap")->click();
  QCOMPARE(Brush.Bitmap().Bitmap().Width(), 6);
  QCOMPARE(W.ShownPicture().Height(), 4);
  // Same channel order as before: 200, 100, 50 with full alpha is 0xFF3264C8.
  QCOMPARE(Brush.Bitmap().Bitmap().ScanLine(0)[0], 0xFF3264C8u);
}

void TestBrushDesign::brushListOffersTheComponentsBrushes() {
  TvgBrushObject Component;
  Component.Brush().SetSolidColor(0xFF0000FF);
  TvgBrushDialog Dialog;
  Dialog.Component = &Component;
  Dialog.Brush().SetSolidColor(0xFF00FF00);

  int ListHeight = -1;
  WhenDesignerShows([&](TglintBrushDesign* W) {
    auto* List = Find<QListWidget>(W, "brushList");
    QVERIFY(List->isVisible());
    QCOMPARE(List->count(), 1);
    QCOMPARE(List->item(0)->text(), QString("Brush"));
    ListHeight = List->height();
    // The window first edits the dialog's brush; choosing the entry edits
    // the component's brush in place.
    QCOMPARE(W->Brush(), &Dialog.Brush());
    QCOMPARE(Find<QLineEdit>(W, "textSolidHex")->text(), QString("#FF00FF00"));
    // Clearing the row first makes row 0 a real change, so the component's brush is taken even if
    // the row was already current.
    List->setCurrentRow(-1);
    List->setCurrentRow(0);
    QCOMPARE(W->Brush(), &Component.Brush());
    QCOMPARE(Find<QLineEdit>(W, "textSolidHex")->text(), QString("#FF0000FF"));
    Find<TvgNumberBox>(W, "textSolidG")->setValue(255);
    Find<QPushButton>(W, "btnCancel")->click();
  });
  // Execute returns false on Cancel, yet the component's brush keeps its green: edited in place,
  // it is not restored, while the dialog's own brush stays unchanged.
  QVERIFY(!Dialog.Execute());
  // Read inside the lambda because the window is gone once Execute returns; with its one entry the
  // list is 27 pixels high.
  QCOMPARE(ListHeight, 4 + 23);
  QCOMPARE(Component.Brush().GetSolidColor(), 0xFF00FFFFu);
  QCOMPARE(Dialog.Brush().GetSolidColor(), 0xFF00FF00u);
}

// QTEST_MAIN creates the QApplication and runs each private slot; the moc include is needed
// because the Q_OBJECT class is defined in this file.
QTEST_MAIN(TestBrushDesign)
#include "test_brushdesign.moc"
