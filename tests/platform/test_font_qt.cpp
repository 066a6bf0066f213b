/*
 * Checks font conversion between TvgFont and Qt's QFont in both directions. Assigning from a QFont
 * copies family, pixel size and a style worked out from its bold, italic, underline and strike-out
 * flags. Assigning to a QFont writes family, rounded pixel size, bold and italic.
 */
#include <gtest/gtest.h>

#include "vg_font_qt.h"

namespace {

TEST(FontQt, AssignFromAPlatformFont) {
  struct Case {
    bool Bold, Italic, Underline, StrikeOut;
    TvgFontStyle Expected;
  } Cases[] = {
      {false, false, false, false, vgFontRegular},   {true, false, false, false, vgFontBold},
      {false, true, false, false, vgFontItalic},     {true, true, false, false, vgFontBoldItalic},
      {true, false, true, false, vgFontStrikeout},   {false, false, false, true, vgFontStrikeout},
  };
  for (const auto& C : Cases) {
    TvgFont F;
    F.SetStyle(vgFontStrikeout);
    int Changes = 0;
    // Counting OnChange calls checks that one AssignQFont reports a single change, though family,
    // size and style all change.
    F.OnChange = [&](TPersistent*) { ++Changes; };
    QFont Q("Courier New");
    Q.setPixelSize(14);
    Q.setBold(C.Bold);
    Q.setItalic(C.Italic);
    Q.setUnderline(C.Underline);
    Q.setStrikeOut(C.StrikeOut);
    AssignQFont(F, Q);
    EXPECT_EQ(Changes, 1);
    EXPECT_EQ(F.Family(), "Courier New");
    EXPECT_EQ(F.Size(), 14);
    EXPECT_EQ(F.Style(), C.Expected);
  }
  // A point size counts as pixels.
  TvgFont F;
  // The two-argument QFont constructor sets a point size, not a pixel size.
  QFont Points("Arial", 18);
  AssignQFont(F, Points);
  EXPECT_EQ(F.Size(), 18);
}

TEST(FontQt, AssignToAPlatformFont) {
  TvgFont F;
  F.SetFamily("Georgia");
  F.SetSize(10.5f);
  F.SetStyle(vgFontBoldItalic);
  QFont Q;
  Q.setUnderline(true);
  AssignToQFont(F, Q);
  EXPECT_EQ(Q.family(), "Georgia");
  EXPECT_EQ(Q.pixelSize(), 10);  // halves round to even
  EXPECT_TRUE(Q.bold());
  EXPECT_TRUE(Q.italic());
  // The underline set on Q before the call is cleared, so the assignment overwrites it rather than
  // merging.
  EXPECT_FALSE(Q.underline());
  F.SetSize(11.5f);
  F.SetStyle(vgFontUnderline);
  AssignToQFont(F, Q);
  EXPECT_EQ(Q.pixelSize(), 12);
  EXPECT_TRUE(Q.bold());  // underline and strike-out leave the style
  EXPECT_TRUE(Q.italic());
  // Regular clears the bold and italic left from the first assignment.
  F.SetStyle(vgFontRegular);
  AssignToQFont(F, Q);
  EXPECT_FALSE(Q.bold());
  EXPECT_FALSE(Q.italic());
}

}  // namespace
