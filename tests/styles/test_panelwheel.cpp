// The mouse wheel over the panels: over a control without the keyboard focus
// it scrolls the panel list and changes nothing; a control the user clicked
// into takes it. The wheel events go the way the window system's do (marked
// spontaneous, through the application's dispatch, which hands the focus to
// a control that asks for it from the wheel and passes an unused wheel on to
// the parents).

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <functional>

#include "anglebutton.h"
#include "backgroundresize.h"
#include "placement.h"
#include "textwatermark.h"
#include "vg_checkbox.h"
#include "vg_listbox.h"
#include "vg_numberbox.h"
#include "vg_trackbar.h"
#include "vg_wheelguard.h"

namespace {

// A wheel step (120 = one notch up) at the middle of W, delivered as the
// window system delivers it: to the innermost widget under the pointer.
bool Wheel(QWidget* W, int Delta) {
  const QPoint Mid = W->rect().center();
  QWidget* Target = W->childAt(Mid);
  if (!Target) Target = W;
  const QPoint Local = Target->mapFrom(W, Mid);
  QWheelEvent E(QPointF(Local), Target->mapToGlobal(QPointF(Local)), QPoint(), QPoint(0, Delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&E);
  qApp->notify(Target, &E);
  return E.isAccepted();
}

// A panel of plain Qt controls as the windows build them from their forms.
struct TPlainPanel : TvgListBoxItem {
  QSpinBox* Spin = new QSpinBox(this);
  QSlider* Slider = new QSlider(Qt::Horizontal, this);
  QComboBox* Choice = new QComboBox(this);
  TPlainPanel() {
    auto* L = new QVBoxLayout(this);
    for (QWidget* W : std::initializer_list<QWidget*>{Spin, Slider, Choice}) L->addWidget(W);
    Spin->setRange(0, 100);
    Spin->setValue(50);
    Slider->setRange(0, 100);
    Slider->setValue(50);
    Choice->addItems({"JPEG", "PNG", "BMP"});
    Choice->setCurrentIndex(1);
  }
};

class PanelWheel : public ::testing::Test {
 protected:
  void SetUp() override {
    Window.resize(300, 220);
    auto* L = new QVBoxLayout(&Window);
    L->setContentsMargins(0, 0, 0, 0);
    L->addWidget(List);
    L->addWidget(Elsewhere);
    Text = new TvgTextWatermark;
    Resize = new TvgResizeItem;
    Resize->EyeCheckBox()->SetIsChecked(true);
    Plain = new TPlainPanel;
    List->AddItem(Text);
    List->AddItem(Resize);
    List->AddItem(Plain);
    Window.show();
    QApplication::setActiveWindow(&Window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
    Bar = List->verticalScrollBar();
    ASSERT_GT(Bar->maximum(), 200) << "the panels are taller than the list";
  }

  QWidget Window;
  TvgListBox* List = new TvgListBox(&Window);
  QPushButton* Elsewhere = new QPushButton("elsewhere", &Window);
  TvgTextWatermark* Text = nullptr;
  TvgResizeItem* Resize = nullptr;
  TPlainPanel* Plain = nullptr;
  QScrollBar* Bar = nullptr;
};

}  // namespace

TEST_F(PanelWheel, AnUnfocusedControlLeavesItsValueAndThePanelScrolls) {
  TvgPlacementControls* P = Text->Placement;
  struct Row {
    const char* Kind;
    QWidget* Control;
    std::function<double()> Value;
  };
  const Row Rows[] = {
      {"track bar", Text->OpacTrack, [&] { return Text->OpacTrack->Value(); }},
      {"number box", Text->SizeBox, [&] { return Text->SizeBox->Value(); }},
      {"number box with arrows", Resize->WidthBox, [&] { return Resize->WidthBox->Value(); }},
      {"offset box", P->OffsetXBox(), [&] { return P->OffsetXBox()->Value(); }},
      {"choice list", Text->InsertChoice, [&] { return Text->InsertChoice->currentIndex(); }},
      {"tab bar", P->tabBar(), [&] { return P->currentIndex(); }},
      {"angle button", P->AngleButton(), [&] { return P->AngleButton()->Value(); }},
      {"check box", Text->BoldBox, [&] { return Text->BoldBox->IsChecked(); }},
      {"style eye", Resize->EyeCheckBox(), [&] { return Resize->EyeCheckBox()->IsChecked(); }},
      {"spin box of a form", Plain->Spin, [&] { return Plain->Spin->value(); }},
      {"slider of a form", Plain->Slider, [&] { return Plain->Slider->value(); }},
      {"choice list of a form", Plain->Choice, [&] { return Plain->Choice->currentIndex(); }},
  };
  P->setCurrentIndex(1);  // between the first and the last tab: either way would change it
  int Changes = 0;
  for (TvgActionItem* I : std::initializer_list<TvgActionItem*>{Text, Resize})
    I->OnChange = [&](TvgActionItem*) { ++Changes; };

  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Kind);
    Elsewhere->setFocus(Qt::MouseFocusReason);
    Bar->setValue(Bar->maximum() / 2);
    for (int Delta : {-120, 120}) {
      const double Before = R.Value();
      const int Scrolled = Bar->value();
      EXPECT_TRUE(Wheel(R.Control, Delta));
      EXPECT_EQ(R.Value(), Before);
      EXPECT_FALSE(R.Control->hasFocus()) << "the wheel gives no focus";
      if (Delta < 0) EXPECT_GT(Bar->value(), Scrolled) << "the list scrolls down";
      else EXPECT_LT(Bar->value(), Scrolled) << "the list scrolls up";
    }
  }
  EXPECT_EQ(Changes, 0);
}

TEST_F(PanelWheel, AFocusedBoxTakesTheWheel) {
  TvgNumberBox* Box = Resize->WidthBox;
  List->ensureWidgetVisible(Box);
  QTest::mouseClick(Box->childAt(Box->rect().center()), Qt::LeftButton);
  ASSERT_TRUE(Box->hasFocus());
  int Changes = 0;
  Resize->OnChange = [&](TvgActionItem*) { ++Changes; };
  const int Scrolled = Bar->value();
  Wheel(Box, 120);
  Wheel(Box, 120);
  EXPECT_EQ(Box->Value(), 258);
  EXPECT_EQ(Changes, 2) << "each step is the user's change";
  EXPECT_EQ(Bar->value(), Scrolled);

  // The wheel over another control still scrolls while the box keeps the focus.
  Wheel(Text->OpacTrack, -120);
  EXPECT_EQ(Box->Value(), 258);
  EXPECT_GT(Bar->value(), Scrolled);

  // So does a focused choice list of a form.
  Plain->Choice->setFocus(Qt::TabFocusReason);
  Wheel(Plain->Choice, -120);
  EXPECT_EQ(Plain->Choice->currentIndex(), 2);
}

TEST(WheelGuard, FindsTheControlAPartOfItGetsTheWheel) {
  TvgNumberBox Box;
  QWidget* Edit = Box.findChild<QLineEdit*>();
  ASSERT_NE(Edit, nullptr);
  EXPECT_EQ(WheelGuardedControl(Edit), &Box);
  TvgListBox List;
  EXPECT_EQ(WheelGuardedControl(List.viewport()), nullptr) << "a list scrolls itself";
  TvgAngleButton Angle;
  EXPECT_EQ(WheelGuardedControl(&Angle), &Angle);
  EXPECT_FALSE(Box.focusPolicy() & Qt::WheelFocus & ~Qt::StrongFocus);
}
