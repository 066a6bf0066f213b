// The colour editor's controls: saturation/lightness square, hue strip,
// angle button and gradient stop bar.
#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "anglebutton.h"
#include "colorpicker.h"
#include "colorquad.h"
#include "gradientedit.h"

namespace {

// Sends a mouse event as the user's hand would: press, moves with the left
// button held, release.
void SendMouse(QWidget* W, QEvent::Type Type, QPointF Pos) {
  const Qt::MouseButton Button = Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons Held = Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent E(Type, Pos, W->mapToGlobal(Pos), Button, Held, Qt::NoModifier);
  QApplication::sendEvent(W, &E);
}

}  // namespace

class TestColorControls : public QObject {
  Q_OBJECT

 private slots:
  void quadPicksSaturationAndLightnessFromThePointer_data();
  void quadPicksSaturationAndLightnessFromThePointer();
  void quadReportsOnlyRealChangesAndKeepsHueOfGreys();
  void stripDrivesTheSquareAndItsBox();
  void angleButtonAngles_data();
  void angleButtonAngles();
  void angleButtonReportsProgramChangesOnlyWhenDifferent();
  void stopBarAddsMovesAndRemovesStops();
  void stopBarMouseEditing();
};

void TestColorControls::quadPicksSaturationAndLightnessFromThePointer_data() {
  QTest::addColumn<QPointF>("pos");  // in units of the square's inner area
  QTest::addColumn<float>("sat");
  QTest::addColumn<float>("lum");
  QTest::addColumn<uint>("color");
  QTest::newRow("top left is white") << QPointF(0, 0) << 0.0f << 1.0f << 0xFFFFFFFFu;
  QTest::newRow("bottom right is black") << QPointF(1, 1) << 1.0f << 0.0f << 0xFF000000u;
  QTest::newRow("middle of the right edge is the pure hue") << QPointF(1, 0.5) << 1.0f << 0.5f << 0xFF00FF00u;
  QTest::newRow("beyond the corner clamps") << QPointF(-3, 4) << 0.0f << 0.0f << 0xFF000000u;
}

void TestColorControls::quadPicksSaturationAndLightnessFromThePointer() {
  QFETCH(QPointF, pos);
  QFETCH(float, sat);
  QFETCH(float, lum);
  QFETCH(uint, color);
  TvgColorQuad Quad;
  TvgColorBox Box;
  Quad.SetColorBox(&Box);
  Quad.resize(110, 110);  // inner area 100 x 100 from (5, 5)
  Quad.SetHue(1.0f / 3);  // green
  Quad.SetAlpha(0x80);
  SendMouse(&Quad, QEvent::MouseButtonPress, QPointF(5 + 100 * pos.x(), 5 + 100 * pos.y()));
  QCOMPARE(Quad.Sat(), sat);
  QCOMPARE(Quad.Lum(), lum);
  // The alpha stays what it was.
  QCOMPARE(Quad.Color(), (color & 0x00FFFFFFu) | 0x80000000u);
  QCOMPARE(Box.Color(), Quad.Color());
}

void TestColorControls::quadReportsOnlyRealChangesAndKeepsHueOfGreys() {
  TvgColorQuad Quad;
  Quad.resize(110, 110);
  QSignalSpy Spy(&Quad, &TvgColorQuad::Change);

  Quad.SetColor(0xFF3366CC);
  QCOMPARE(Spy.count(), 1);
  const float Hue = Quad.Hue();
  Quad.SetColor(0xFF3366CC);
  QCOMPARE(Spy.count(), 1);
  QCOMPARE(Quad.Color(), 0xFF3366CCu);

  // Dragging: one report per position that changes the colour.
  SendMouse(&Quad, QEvent::MouseButtonPress, QPointF(30, 30));
  SendMouse(&Quad, QEvent::MouseMove, QPointF(60, 40));
  SendMouse(&Quad, QEvent::MouseMove, QPointF(60, 40));
  SendMouse(&Quad, QEvent::MouseButtonRelease, QPointF(60, 40));
  QCOMPARE(Spy.count(), 3);

  // A grey has no hue of its own: the square keeps its hue, so it does not
  // jump to red while the user passes through grey.
  Quad.SetColor(0x40808080);
  QCOMPARE(Quad.Hue(), Hue);
  QCOMPARE(Quad.Sat(), 0.0f);
  QCOMPARE(Quad.Color(), 0x40808080u);
}

void TestColorControls::stripDrivesTheSquareAndItsBox() {
  TvgColorQuad Quad;
  TvgColorBox Box;
  TvgColorPicker Strip;
  Quad.SetColorBox(&Box);
  Strip.SetColorQuad(&Quad);
  Strip.resize(20, 108);  // track 100 high from y = 4

  Strip.SetColor(0xC0FF0000);  // translucent red
  QCOMPARE(Strip.Hue(), 0.0f);
  QCOMPARE(Quad.Sat(), 1.0f);
  QCOMPARE(Quad.Lum(), 0.5f);
  QCOMPARE(Quad.Alpha(), std::uint8_t(0xC0));
  QCOMPARE(Strip.Color(), 0xC0FF0000u);

  // Dragging the strip turns the hue; the square follows at once and reports.
  QSignalSpy QuadSpy(&Quad, &TvgColorQuad::Change);
  SendMouse(&Strip, QEvent::MouseButtonPress, QPointF(10, 4 + 100.0 / 3));
  SendMouse(&Strip, QEvent::MouseMove, QPointF(10, 4 + 200.0 / 3));
  QVERIFY(QuadSpy.count() >= 2);
  QCOMPARE(Quad.Color(), 0xC00000FFu);  // blue, alpha kept
  QCOMPARE(Box.Color(), 0xC00000FFu);
  // Far below the strip the hue stops at its end.
  SendMouse(&Strip, QEvent::MouseMove, QPointF(10, 500));
  QCOMPARE(Strip.Hue(), 1.0f);
  SendMouse(&Strip, QEvent::MouseButtonRelease, QPointF(10, 500));
}

void TestColorControls::angleButtonAngles_data() {
  QTest::addColumn<QPointF>("offset");  // from the centre, screen y down
  QTest::addColumn<float>("angle");
  QTest::newRow("right") << QPointF(10, 0) << 0.0f;
  QTest::newRow("up") << QPointF(0, -10) << 90.0f;
  QTest::newRow("down") << QPointF(0, 10) << -90.0f;
  QTest::newRow("left is 180, not -180") << QPointF(-10, 0) << 180.0f;
  QTest::newRow("47 degrees snaps to 45") << QPointF(10, -10.7236) << 45.0f;
  QTest::newRow("-133 degrees snaps to -135") << QPointF(-10, 10.7236) << -135.0f;
}

void TestColorControls::angleButtonAngles() {
  QFETCH(QPointF, offset);
  QFETCH(float, angle);
  TvgAngleButton Button;
  Button.resize(40, 40);
  Button.SetFrequency(5);
  const QPointF Centre(20, 20);
  QCOMPARE(Button.AngleAt(Centre + offset), angle);
  SendMouse(&Button, QEvent::MouseButtonPress, Centre + offset);
  QCOMPARE(Button.Value(), angle);
}

void TestColorControls::angleButtonReportsProgramChangesOnlyWhenDifferent() {
  TvgAngleButton Button;
  QSignalSpy Spy(&Button, &TvgAngleButton::Change);
  Button.SetValue(-90);
  Button.SetValue(-90);
  QCOMPARE(Spy.count(), 1);
  // A value from the program is kept as it is, not snapped or wrapped.
  Button.SetFrequency(5);
  Button.SetValue(-225.5f);
  QCOMPARE(Button.Value(), -225.5f);
  QCOMPARE(Spy.count(), 2);
}

void TestColorControls::stopBarAddsMovesAndRemovesStops() {
  TvgColorQuad Quad;
  TvgColorPicker Strip;
  Strip.SetColorQuad(&Quad);
  TvgGradientEdit Bar;
  Bar.SetColorPicker(&Strip);
  QSignalSpy Spy(&Bar, &TvgGradientEdit::Change);
  auto Offsets = [&Bar] {
    QList<float> L;
    for (int I = 0; I < Bar.Gradient().Points().Count(); ++I) L << Bar.Gradient().Points().GetPoint(I).Offset();
    return L;
  };

  // A new stop takes the gradient's colour at its place and becomes current.
  QCOMPARE(Bar.AddPoint(0.5f), 1);
  QCOMPARE(Spy.count(), 1);
  QCOMPARE(Bar.CurrentPoint(), 1);
  QCOMPARE(Bar.Gradient().Points().GetPoint(1).IntColor(), 0xFF7F7F7Fu);
  QCOMPARE(Strip.Color(), 0xFF7F7F7Fu);

  // Moving a stop past another keeps the stops in order and the moved stop
  // current.
  Bar.Gradient().Points().GetPoint(1).SetIntColor(0xFFFF0000);
  Bar.SetCurrentPoint(0);
  QCOMPARE(Strip.Color(), 0xFF000000u);
  QCOMPARE(Bar.MovePoint(0, 0.75f), 1);
  QCOMPARE(Offsets(), (QList<float>{0.5f, 0.75f, 1}));
  QCOMPARE(Bar.CurrentPoint(), 1);
  QCOMPARE(Bar.Gradient().Points().GetPoint(0).IntColor(), 0xFFFF0000u);
  QCOMPARE(Bar.Gradient().Points().GetPoint(1).IntColor(), 0xFF000000u);
  QCOMPARE(Spy.count(), 2);
  // Moving to where it already is changes nothing; offsets stay within 0..1.
  Bar.MovePoint(1, 0.75f);
  QCOMPARE(Spy.count(), 2);
  Bar.MovePoint(0, -2);
  QCOMPARE(Offsets(), (QList<float>{0, 0.75f, 1}));

  // Removing the current stop selects its neighbour; two stops always stay.
  Bar.SetCurrentPoint(0);
  QVERIFY(Bar.RemovePoint(0));
  QCOMPARE(Bar.CurrentPoint(), 0);
  QCOMPARE(Strip.Color(), 0xFF000000u);
  QCOMPARE(Spy.count(), 4);
  QVERIFY(!Bar.RemovePoint(0));
  QCOMPARE(Bar.Gradient().Points().Count(), 2);
  QCOMPARE(Spy.count(), 4);

  // The style and the positions are reported too.
  Bar.Gradient().SetStyle(vgRadialGradient);
  Bar.Gradient().StartPosition().SetPoint(TvgPoint{0, 0.5f});
  QCOMPARE(Spy.count(), 6);
}

void TestColorControls::stopBarMouseEditing() {
  TvgGradientEdit Bar;
  Bar.resize(216, 44);  // bar from x = 8 to 208: offset = (x - 8) / 200
  QSignalSpy Spy(&Bar, &TvgGradientEdit::Change);

  // A click on the bar adds a stop there; dragging moves it, reporting each
  // step.
  SendMouse(&Bar, QEvent::MouseButtonPress, QPointF(8 + 50, 10));
  QCOMPARE(Bar.Gradient().Points().Count(), 3);
  QCOMPARE(Bar.CurrentPoint(), 1);
  QCOMPARE(Bar.Gradient().Points().GetPoint(1).Offset(), 0.25f);
  SendMouse(&Bar, QEvent::MouseMove, QPointF(8 + 100, 10));
  SendMouse(&Bar, QEvent::MouseMove, QPointF(8 + 150, 10));
  SendMouse(&Bar, QEvent::MouseButtonRelease, QPointF(8 + 150, 10));
  QCOMPARE(Bar.Gradient().Points().GetPoint(1).Offset(), 0.75f);
  QCOMPARE(Spy.count(), 3);

  // A click on the marker selects the stop without adding one; dragged far
  // off the bar and let go, the stop is removed.
  Bar.SetCurrentPoint(0);
  const QPointF Marker(8 + 150, 33);
  QCOMPARE(Bar.PointAt(Marker), 1);
  SendMouse(&Bar, QEvent::MouseButtonPress, Marker);
  QCOMPARE(Bar.CurrentPoint(), 1);
  QCOMPARE(Bar.Gradient().Points().Count(), 3);
  SendMouse(&Bar, QEvent::MouseMove, QPointF(8 + 150, 120));
  QCOMPARE(Bar.Gradient().Points().Count(), 3);  // only when let go
  SendMouse(&Bar, QEvent::MouseButtonRelease, QPointF(8 + 150, 120));
  QCOMPARE(Bar.Gradient().Points().Count(), 2);
  QCOMPARE(Spy.count(), 4);

  // With two stops left, dragging away only moves.
  SendMouse(&Bar, QEvent::MouseButtonPress, QPointF(8 + 200, 33));
  SendMouse(&Bar, QEvent::MouseMove, QPointF(8 + 180, 120));
  SendMouse(&Bar, QEvent::MouseButtonRelease, QPointF(8 + 180, 120));
  QCOMPARE(Bar.Gradient().Points().Count(), 2);
  QCOMPARE(Bar.Gradient().Points().GetPoint(1).Offset(), 0.9f);
}

QTEST_MAIN(TestColorControls)
#include "test_colorcontrols.moc"
