// Values the panels hold: offsets beyond a thousand on a large photo, values
// with a fraction that only the user's edit changes, and a watermark text
// kept character for character through editing, drawing and saving.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <vector>

#include "backgroundresize.h"
#include "itemrecords.h"
#include "placement.h"
#include "textwatermark.h"
#include "vg_bitmap.h"
#include "vg_numberbox.h"
#include "vg_streams.h"
#include "vg_typedstream.h"

namespace {

// The item applied to a clear W x H picture; the limits it hands back are in
// its boxes afterwards.
std::unique_ptr<TvgBitmap> Applied(const TvgActionItem& Item, int W, int H) {
  auto B = std::make_unique<TvgBitmap>(W, H);
  TvgRect R = MakeRect(0, 0, static_cast<float>(W), static_cast<float>(H));
  Item.TakeSnapshot()->Apply(nullptr, *B, R);
  QCoreApplication::processEvents();
  return B;
}

std::uint32_t At(const TvgBitmap& B, int X, int Y) { return B.ScanLine(Y)[X]; }

// Types Keys into the box as the user does, ending with Return.
void TypeInto(TvgNumberBox* Box, const QString& Keys) {
  QWidget* Top = Box->window();
  Top->show();
  QApplication::setActiveWindow(Top);
  ASSERT_TRUE(QTest::qWaitForWindowActive(Top));
  Box->setFocus(Qt::MouseFocusReason);
  Box->selectAll();
  QTest::keyClicks(Box, Keys);
  QTest::keyClick(Box, Qt::Key_Return);
}

}  // namespace

TEST(PanelValues, AnOffsetOf1500OnA3000WidePhotoIsTypedAndLoaded) {
  TvgTextWatermark Item;
  TvgNumberBox* X = Item.Placement->OffsetXBox();
  Applied(Item, 3000, 2000);
  const float Limit = X->Max();
  ASSERT_GT(Limit, 2500) << "3000 less the block's width";

  QSignalSpy Spy(X, &TvgNumberBox::Change);
  TypeInto(X, "1500");
  EXPECT_EQ(X->Value(), 1500) << "every digit is taken";
  EXPECT_EQ(Spy.count(), 1);
  auto B = Applied(Item, 3000, 2000);
  const int Y = 10 + static_cast<int>((2000 - Item.Placement->OffsetYBox()->Max()) / 2);
  EXPECT_EQ(At(*B, 1499, Y), 0u) << "nothing left of the block";
  EXPECT_EQ(At(*B, 1502, Y) >> 24, 0x80u) << "the box starts at x = 1500";

  // Loaded: into a watermark fresh from the file (no render has set a limit
  // yet) and into one whose limit came from the photo.
  const std::vector<std::uint8_t> Stored = Record(Item);
  TvgTextWatermark Fresh;
  Load(Fresh, Stored);
  EXPECT_EQ(Fresh.Placement->offsetXValue(), 1500);
  EXPECT_EQ(Record(Fresh), Stored);
  Applied(Fresh, 3000, 2000);
  Fresh.Placement->SetoffsetXValue(10);
  Load(Fresh, Stored);
  EXPECT_EQ(Fresh.Placement->offsetXValue(), 1500);

  // The limit from the photo still holds what goes past it.
  TypeInto(X, "5000");
  EXPECT_EQ(X->Value(), Limit);
  Load(Fresh, Stored);
  Fresh.Placement->SetoffsetXValue(5000);
  EXPECT_EQ(Fresh.Placement->offsetXValue(), Fresh.Placement->OffsetXBox()->Max());
}

TEST(PanelValues, ValuesWithAFractionStayUntilTheUserEditsThem) {
  TvgTextWatermark Item;
  TvgPlacementControls* P = Item.Placement;
  P->SetoffsetXValue(10.5f);
  P->SethSpaceValue(0.25f);
  Item.SetmarginsValue(7.75f);
  EXPECT_EQ(P->offsetXValue(), 10.5f);
  EXPECT_EQ(P->hSpaceValue(), 0.25f);
  EXPECT_EQ(Item.marginsValue(), 7.75f);

  // Going into a box and out again, or Return without typing, is no edit.
  QSignalSpy Spy(P->OffsetXBox(), &TvgNumberBox::Change);
  TvgTextWatermark Other;
  Item.show();
  QApplication::setActiveWindow(&Item);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Item));
  P->OffsetXBox()->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(P->OffsetXBox(), Qt::Key_Return);
  Item.FontButton->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(P->offsetXValue(), 10.5f);
  EXPECT_EQ(Spy.count(), 0);

  // The user's edit replaces the value: a typed whole number, or a step from
  // the number shown.
  TypeInto(P->OffsetXBox(), "11");
  EXPECT_EQ(P->offsetXValue(), 11);
  EXPECT_EQ(Spy.count(), 1);
  P->SetoffsetXValue(10.5f);
  P->OffsetXBox()->stepBy(1);
  EXPECT_EQ(P->offsetXValue(), std::nearbyint(P->OffsetXBox()->value() - 1) + 1);
  EXPECT_EQ(P->offsetXValue(), std::trunc(P->offsetXValue()));
  EXPECT_EQ(Spy.count(), 2);

  // A limit with a fraction: 900 typed gives the limit, not the limit rounded up.
  P->OffsetXBox()->SetMax(876.6f);
  TypeInto(P->OffsetXBox(), "900");
  EXPECT_EQ(P->offsetXValue(), 876.6f);
  EXPECT_EQ(P->OffsetXBox()->text(), "876.6") << "shown as held";
  TypeInto(P->OffsetXBox(), "877");
  EXPECT_EQ(P->offsetXValue(), 876.6f);
  TypeInto(P->OffsetXBox(), "876");
  EXPECT_EQ(P->offsetXValue(), 876);

  // Stored and read back exactly.
  const std::vector<std::uint8_t> Stored = Record(Item);
  TvgTextWatermark Back;
  Load(Back, Stored);
  EXPECT_EQ(Back.Placement->hSpaceValue(), 0.25f);
  EXPECT_EQ(Back.marginsValue(), 7.75f);
  EXPECT_EQ(Record(Back), Stored);
}

TEST(PanelValues, AStoredResizeWidthWithAFractionIsTruncated) {
  TvgResizeItem Resize;
  Resize.SetwidthValue(256.6f);
  Resize.SetheightValue(99.5f);
  EXPECT_EQ(Resize.widthValue(), 256.6f);
  auto B = std::make_unique<TvgBitmap>(600, 400);
  TvgRect R = MakeRect(0, 0, 600, 400);
  Resize.TakeSnapshot()->Apply(nullptr, *B, R);
  EXPECT_EQ(B->Width(), 256);
  EXPECT_EQ(B->Height(), 99);
  TvgResizeItem Back;
  Load(Back, Record(Resize));
  EXPECT_EQ(Back.widthValue(), 256.6f);
  EXPECT_EQ(Back.heightValue(), 99.5f);
}

// A whole-number box shows the value it holds, with its decimals; what the
// user types or steps to stays a whole number.
TEST(PanelValues, ABoxShowsTheFractionItHolds) {
  TvgResizeItem Resize;
  TvgNumberBox* Width = Resize.WidthBox;
  Resize.SetwidthValue(256.6f);
  EXPECT_EQ(Width->text(), "256.6");
  Resize.SetwidthValue(1200);
  EXPECT_EQ(Width->text(), "1200");
  Resize.SetwidthValue(0.25f);  // held within the box's range
  EXPECT_EQ(Width->text(), "1");

  // Loaded from a style file, as it was saved.
  TvgResizeItem Saved;
  Saved.SetwidthValue(256.6f);
  TvgResizeItem Loaded;
  Load(Loaded, Record(Saved));
  EXPECT_EQ(Loaded.WidthBox->text(), "256.6");

  // Going in and out of the box, or Return without typing, keeps it.
  Resize.SetwidthValue(256.6f);
  QSignalSpy Spy(Width, &TvgNumberBox::Change);
  Resize.show();
  QApplication::setActiveWindow(&Resize);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Resize));
  Width->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(Width, Qt::Key_Return);
  Resize.HeightBox->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(Resize.widthValue(), 256.6f);
  EXPECT_EQ(Width->text(), "256.6");
  EXPECT_EQ(Spy.count(), 0);

  // A step goes to the next whole number either way.
  struct TStep {
    int Steps;
    float Value;
  };
  for (const TStep& S : {TStep{1, 257}, TStep{-1, 256}, TStep{3, 259}, TStep{-2, 255}}) {
    Resize.SetwidthValue(256.6f);
    Width->stepBy(S.Steps);
    EXPECT_EQ(Resize.widthValue(), S.Value) << S.Steps;
    EXPECT_EQ(Width->text(), QString::number(S.Value));
  }

  // Typed: a whole number is taken as it is; a fraction is not taken.
  Resize.SetwidthValue(256.6f);
  TypeInto(Width, "300");
  EXPECT_EQ(Resize.widthValue(), 300);
  Resize.SetwidthValue(256.6f);
  TypeInto(Width, "12.5");
  EXPECT_EQ(Resize.widthValue(), 12);
  EXPECT_EQ(Width->text(), "12");
  Resize.SetwidthValue(256.6f);
  Width->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(Width, Qt::Key_End);
  QTest::keyClick(Width, Qt::Key_Backspace);  // the 6
  QTest::keyClick(Width, Qt::Key_Return);
  EXPECT_EQ(Resize.widthValue(), 256);
}

// Cut, copy and paste inside the text box keep every character: no-break
// spaces, tabs and line breaks.
TEST(PanelValues, CutCopyAndPasteKeepEveryCharacter) {
  const QString Text = QString::fromUtf8("\u00a9\u00a0Jane\u00a0Doe\t2026\r\nK\u00f6ln\u00a0\U0001F600");
  TvgTextWatermark Item;
  Item.SettextValue(Text);
  Item.show();
  QApplication::setActiveWindow(&Item);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Item));
  QPlainTextEdit* Box = Item.TextBox;
  Box->setFocus();

  // All of it cut, then pasted back.
  Box->selectAll();
  QTest::keyClick(Box, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(Item.textValue(), "");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString(Text).replace("\r\n", "\n"));
  QTest::keyClick(Box, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Item.textValue(), Text);

  // A part copied out and pasted at the end.
  QTextCursor C = Box->textCursor();
  C.setPosition(1);
  C.setPosition(10, QTextCursor::KeepAnchor);  // no-break space, "Jane", no-break space, "Doe"
  Box->setTextCursor(C);
  QTest::keyClick(Box, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("\u00a0Jane\u00a0Doe"));
  Box->moveCursor(QTextCursor::End);
  QTest::keyClick(Box, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Item.textValue(), Text + QString::fromUtf8("\u00a0Jane\u00a0Doe"));
}

// After "Insert" the keyboard is the text box's again, its cursor after what
// was inserted: what the user types next goes into the text, and a space does
// not press the button again.
TEST(PanelValues, TypingGoesOnAfterAnInsertion) {
  TvgTextWatermark Item;
  Item.SettextValue("by ");
  Item.show();
  QApplication::setActiveWindow(&Item);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Item));
  Item.TextBox->setFocus();
  Item.TextBox->moveCursor(QTextCursor::End);
  Item.InsertChoice->setCurrentIndex(0);  // the copyright sign
  QTest::mouseClick(Item.InsertButton, Qt::LeftButton);
  EXPECT_EQ(QApplication::focusWidget(), Item.TextBox);
  QTest::keyClicks(QApplication::focusWidget(), " Jane Doe");
  EXPECT_EQ(Item.textValue(), QString::fromUtf8("by \u00a9 Jane Doe"));

  // Within the text too, and after the button was reached by the keyboard.
  QTextCursor C = Item.TextBox->textCursor();
  C.setPosition(2);
  Item.TextBox->setTextCursor(C);
  Item.InsertChoice->setCurrentIndex(2);  // "File Name"
  Item.InsertButton->setFocus(Qt::TabFocusReason);
  QTest::keyClick(Item.InsertButton, Qt::Key_Space);
  EXPECT_EQ(QApplication::focusWidget(), Item.TextBox);
  QTest::keyClicks(QApplication::focusWidget(), ":");
  EXPECT_EQ(Item.textValue(), QString::fromUtf8("by%filename%: \u00a9 Jane Doe"));
}

TEST(PanelValues, AWatermarkTextKeepsEveryCharacter) {
  const QString Text = QString::fromUtf8("Jane\u00a0Doe\t\u00a9 2026\r\nK\u00f6ln \U0001F600 \u2014\u00a0end");
  TvgTextWatermark Item;
  Item.SettextValue(Text);
  EXPECT_EQ(Item.textValue(), Text);

  // Saved and loaded as it is.
  const std::vector<std::uint8_t> Stored = Record(Item);
  TvgTextWatermark Back;
  Load(Back, Stored);
  EXPECT_EQ(Back.textValue(), Text);
  EXPECT_EQ(Record(Back), Stored);

  // The user's edit keeps the rest of the text, its line breaks included.
  Item.show();
  QApplication::setActiveWindow(&Item);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Item));
  Item.TextBox->setFocus();
  Item.TextBox->moveCursor(QTextCursor::End);
  QTest::keyClicks(Item.TextBox, QString::fromUtf8("!\u00a0\t"));
  EXPECT_EQ(Item.textValue(), Text + QString::fromUtf8("!\u00a0\t"));
  Item.TextBox->moveCursor(QTextCursor::Start);
  QTest::keyClick(Item.TextBox, Qt::Key_Return);
  EXPECT_EQ(Item.textValue(), "\r\n" + Text + QString::fromUtf8("!\u00a0\t"));
}

TEST(PanelValues, ANoBreakSpaceIsDrawnAsOne) {
  // A line too long for the measuring width of 5000 breaks at a space, but
  // not at a no-break space: the measured block is as wide as the line can be.
  auto BlockWidth = [](const QString& Text) {
    TvgTextWatermark Item;
    Item.SetfontSizeValue(256);
    Item.SettextValue(Text);
    Applied(Item, 8000, 1200);
    return 8000 - Item.Placement->OffsetXBox()->Max();
  };
  const QString Half(12, 'W');
  const float Broken = BlockWidth(Half + ' ' + Half);
  const float Kept = BlockWidth(Half + QChar(0x00a0) + Half);
  EXPECT_LT(Broken, 4000);
  EXPECT_GT(Kept, 4500);

  // Typed into the editor, the no-break space reaches the drawing as well.
  TvgTextWatermark Item;
  Item.SetfontSizeValue(256);
  Item.SettextValue(Half);
  Item.TextBox->moveCursor(QTextCursor::End);
  QTest::keyClicks(Item.TextBox, QString(QChar(0x00a0)) + Half);
  Applied(Item, 8000, 1200);
  EXPECT_EQ(8000 - Item.Placement->OffsetXBox()->Max(), Kept);
}
