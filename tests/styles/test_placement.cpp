// Placement of a watermark's block: the anchor table, the offset limits, the
// turned block, the tile grid, the fitted block, what draws nothing, and the
// tab control with its anchor buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "anglebutton.h"
#include "placement.h"
#include "vg_bitmap.h"
#include "vg_canvas.h"
#include "vg_numberbox.h"
#include "vg_stop.h"
#include "vg_trackbar.h"

namespace {

TvgPlacementSettings Anchor(int Index) {
  TvgPlacementSettings S;
  S.AlignIndex = Index;
  return S;
}

// A watermark item that only places a solid block of a given size.
class TBlockWatermark : public TvgActionItem {
 public:
  TBlockWatermark() {
    BuildWatermarkHeader("Block", 200);
    Controls = new TvgPlacementControls(this);
    PanelLayout()->addWidget(Controls);
  }
  std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const override;
  TvgPlacementControls* Controls;
  float BlockW = 200, BlockH = 100;
};

class TBlockSnapshot : public TvgPlacedSnapshot {
 public:
  TBlockSnapshot(const TBlockWatermark& Item) : TvgPlacedSnapshot(Item, *Item.Controls), W(Item.BlockW), H(Item.BlockH) {}
  void Apply(const TvgPhotoSnapshot*, TvgBitmap& Bitmap, TvgRect&) override {
    Place(Bitmap, W, H, [&](const TvgRect& R) { Bitmap.Canvas().FillRect(R, 0, 0, AllCorners, 1, 0xFFFF0000u); });
  }
  std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TBlockSnapshot>(*this); }
  float W, H;
};

std::unique_ptr<TvgActionSnapshot> TBlockWatermark::TakeSnapshot() const {
  return std::make_unique<TBlockSnapshot>(*this);
}

std::uint32_t At(const TvgBitmap& B, int X, int Y) { return B.ScanLine(Y)[X]; }

}  // namespace

TEST(Placement, AnchorTable) {
  struct {
    int Index;
    TvgRect Expected;
  } Cases[] = {
      {0, {10, 10, 210, 110}},   {4, {410, 360, 610, 460}}, {8, {790, 690, 990, 790}},
      {2, {790, 10, 990, 110}},  {5, {790, 360, 990, 460}}, {6, {10, 690, 210, 790}},
  };
  for (const auto& C : Cases) {
    const TvgPlacement P = PlaceBlock(Anchor(C.Index), 1000, 800, 200, 100);
    ASSERT_EQ(P.Count(), 1) << C.Index;
    EXPECT_EQ(P.Rect(0), C.Expected) << "anchor " << C.Index;
    EXPECT_EQ(P.Matrix, IdentityMatrix);
    EXPECT_EQ(P.MaxOffsetX, 800);
    EXPECT_EQ(P.MaxOffsetY, 700);
  }
}

TEST(Placement, CentreHalvesAreExact) {
  TvgPlacementSettings S = Anchor(4);
  S.OffsetX = 0;
  S.OffsetY = 0;
  const TvgPlacement P = PlaceBlock(S, 1001, 801, 200, 100.5f);
  EXPECT_EQ(P.Rect(0), (TvgRect{400.5f, 350.25f, 600.5f, 450.75f}));
}

TEST(Placement, RotationTurnsAboutTheBlockCentreAndLeavesTheIdentity) {
  TvgPlacementSettings S = Anchor(4);
  S.Angle = 90;
  const TvgPlacement P = PlaceBlock(S, 1000, 800, 200, 100);
  ASSERT_EQ(P.Count(), 1);
  // The centre (510, 410) stays where it is; the block's right middle
  // (610, 410) goes to the top (510, 310): counter-clockwise on the picture.
  auto Map = [&](float X, float Y) {
    const TvgMatrix& M = P.Matrix;
    return TvgPoint{X * M.m[0][0] + Y * M.m[1][0] + M.m[2][0], X * M.m[0][1] + Y * M.m[1][1] + M.m[2][1]};
  };
  const TvgPoint C = Map(510, 410), Right = Map(610, 410);
  EXPECT_NEAR(C.X, 510, 1e-3);
  EXPECT_NEAR(C.Y, 410, 1e-3);
  EXPECT_NEAR(Right.X, 510, 1e-3);
  EXPECT_NEAR(Right.Y, 310, 1e-3);

  // Drawn on a picture: the turned block, then an unturned tile grid.
  TvgBitmap B(1000, 800);
  DrawPlacement(B, P, [&](const TvgRect& R) { B.Canvas().FillRect(R, 0, 0, AllCorners, 1, 0xFFFF0000u); });
  EXPECT_EQ(B.Canvas().Matrix(), IdentityMatrix);
  EXPECT_NE(At(B, 510, 330), 0u) << "above the block: covered once turned";
  EXPECT_EQ(At(B, 420, 410), 0u) << "the block's left end: uncovered once turned";

  TvgPlacementSettings T;
  T.Mode = 1;
  const TvgPlacement Tile = PlaceBlock(T, 1000, 800, 30, 30);
  TvgBitmap Clean(1000, 800);
  DrawPlacement(B, Tile, [&](const TvgRect& R) { B.Canvas().FillRect(R, 0, 0, AllCorners, 1, 0xFF00FF00u); });
  DrawPlacement(Clean, Tile, [&](const TvgRect& R) { Clean.Canvas().FillRect(R, 0, 0, AllCorners, 1, 0xFF00FF00u); });
  const TvgRect First = Tile.Rect(Tile.Rows + 1);
  const int X = static_cast<int>(std::ceil(First.Left)) + 2, Y = static_cast<int>(std::ceil(First.Top)) + 2;
  EXPECT_EQ(At(B, X, Y), At(Clean, X, Y)) << "the tiles are not turned";
}

// A render that is asked to stop draws no further tile: a 1 x 1 block tiled
// without gaps over a 6000 x 4000 photo (24 million tiles) stops at once,
// whether the stop came before the loop or during it. The transform is put
// back either way.
TEST(Placement, AStoppedRenderDrawsNoFurtherTile) {
  TvgPlacementSettings S;
  S.Mode = 1;
  S.HSpace = 0;
  S.VSpace = 0;
  const TvgPlacement Tile = PlaceBlock(S, 6000, 4000, 1, 1);
  ASSERT_GT(Tile.Count(), 20'000'000);
  S.Mode = 0;
  S.Angle = 30;
  const TvgPlacement Turned = PlaceBlock(S, 6000, 4000, 1, 1);
  struct TCase {
    const TvgPlacement* P;
    long StopAfter;  // the stop says true from this question on
  };
  for (const TCase& C : {TCase{&Tile, 0}, TCase{&Tile, 1000}, TCase{&Turned, 0}}) {
    SCOPED_TRACE(C.StopAfter);
    long Asked = 0, Drawn = 0;
    const TLoadStopScope Stop([&] { return Asked++ >= C.StopAfter; });
    TvgBitmap B(8, 8);
    DrawPlacement(B, *C.P, [&](const TvgRect&) { ++Drawn; });
    EXPECT_LE(Drawn, C.StopAfter);
    EXPECT_EQ(B.Canvas().Matrix(), IdentityMatrix);
  }
  // Without a stop every tile is drawn.
  TvgPlacementSettings Small;
  Small.Mode = 1;
  const TvgPlacement Few = PlaceBlock(Small, 100, 100, 5, 5);
  long Drawn = 0;
  TvgBitmap B(8, 8);
  DrawPlacement(B, Few, [&](const TvgRect&) { ++Drawn; });
  EXPECT_EQ(Drawn, Few.Count());
}

TEST(Placement, TileGridColumnByColumn) {
  TvgPlacementSettings S;
  S.Mode = 1;
  const TvgPlacement P = PlaceBlock(S, 1000, 800, 100, 50);
  // nx = Trunc(1000 / 110) + 1 = 10, x0 = (1000 - 1100) / 2 = -50; ny =
  // Trunc(800 / 60) + 1 = 14, y0 = (800 - 840) / 2 = -20.
  ASSERT_EQ(P.Columns, 11);
  ASSERT_EQ(P.Rows, 15);
  ASSERT_EQ(P.Count(), 165);
  for (long i = 0; i < P.Columns; ++i) EXPECT_EQ(P.Rect(i * P.Rows).Left, -50 + 110 * i);
  EXPECT_EQ(P.Rect(0), (TvgRect{-50, -20, 50, 30}));
  EXPECT_EQ(P.Rect(1), (TvgRect{-50, 40, 50, 90})) << "the second block is below the first";
  EXPECT_EQ(P.Rect(P.Count() - 1), (TvgRect{1050, 820, 1150, 870}));
  // First and last columns lie symmetrically about the middle.
  EXPECT_EQ(P.Rect(0).Left + P.Rect(P.Count() - 1).Left, 1000);
  EXPECT_EQ(P.Matrix, IdentityMatrix);
}

TEST(Placement, FitScalesIntoTheAreaAndCentres) {
  TvgPlacementSettings S;
  S.Mode = 2;
  const TvgPlacement P = PlaceBlock(S, 1000, 800, 200, 100);
  ASSERT_EQ(P.Count(), 1);
  EXPECT_EQ(P.Matrix.m[0][0], 4);
  EXPECT_EQ(P.Matrix.m[1][1], 4);
  const TvgRect R = P.Rect(0);
  // 0.9 is not exact in single precision: the area starts at 100.00002.
  EXPECT_NEAR(R.Left * 4, 100, 1e-3);
  EXPECT_NEAR(R.Top * 4, 200, 1e-3);
  EXPECT_NEAR(R.Right * 4, 900, 1e-3);
  EXPECT_NEAR(R.Bottom * 4, 600, 1e-3);
  EXPECT_EQ(RectWidth(R), 200) << "the block keeps its size under the scaling";

  // A block larger than the area is scaled down.
  const TvgPlacement Down = PlaceBlock(S, 1000, 800, 4000, 1000);
  ASSERT_EQ(Down.Count(), 1);
  EXPECT_FLOAT_EQ(Down.Matrix.m[0][0], 0.2f);
  const TvgRect D = Down.Rect(0);
  EXPECT_NEAR(D.Left * 0.2f, 100, 1);
  EXPECT_NEAR(D.Right * 0.2f, 900, 1);
  EXPECT_NEAR((D.Top + D.Bottom) * 0.1f, 400, 1) << "centred vertically";

  TvgBitmap B(100, 80);
  DrawPlacement(B, Down, [](const TvgRect&) {});
  EXPECT_EQ(B.Canvas().Matrix(), IdentityMatrix);
}

TEST(Placement, WhatDrawsNothing) {
  TvgPlacementSettings Fit;
  Fit.Mode = 2;
  for (float Area : {0.5f, 0.3f, 0.1f}) {
    Fit.Area = Area;
    EXPECT_EQ(PlaceBlock(Fit, 1000, 800, 200, 100).Count(), 0) << Area;
  }
  for (int Index : {-1, 9, 100}) EXPECT_EQ(PlaceBlock(Anchor(Index), 1000, 800, 200, 100).Count(), 0) << Index;
  for (int Mode : {0, 1, 2}) {
    TvgPlacementSettings S;
    S.Mode = Mode;
    S.HSpace = 0;
    S.VSpace = 0;
    EXPECT_EQ(PlaceBlock(S, 1000, 800, 0, 100).Count(), 0) << Mode;
    EXPECT_EQ(PlaceBlock(S, 1000, 800, 200, 0).Count(), 0) << Mode;
    const TvgPlacement Zero = PlaceBlock(S, 1000, 800, 0, 0);
    EXPECT_EQ(Zero.Count(), 0) << Mode;
    EXPECT_EQ(Zero.MaxOffsetX, 1000) << "the limits follow every render";
  }
  TvgPlacementSettings Other;
  Other.Mode = 3;
  const TvgPlacement P = PlaceBlock(Other, 1000, 800, 200, 100);
  EXPECT_EQ(P.Count(), 0);
  EXPECT_EQ(P.MaxOffsetY, 700);
}

TEST(Placement, ControlsStartWithTheirDefaults) {
  TvgPlacementControls C;
  EXPECT_EQ(C.count(), 3);
  EXPECT_EQ(C.tabText(0), "Position");
  EXPECT_EQ(C.tabText(1), "Tile");
  EXPECT_EQ(C.tabText(2), "Fit");
  EXPECT_EQ(C.height(), 120);
  const TvgPlacementSettings S = C.Settings();
  EXPECT_EQ(S.Mode, 0);
  EXPECT_EQ(S.AlignIndex, 0);
  EXPECT_EQ(S.OffsetX, 10);
  EXPECT_EQ(S.OffsetY, 10);
  EXPECT_EQ(S.Angle, 0);
  EXPECT_EQ(S.HSpace, 10);
  EXPECT_EQ(S.VSpace, 10);
  EXPECT_FLOAT_EQ(S.Area, 0.9f);
  EXPECT_EQ(C.AlignButton(0)->text(), "o");
  for (int Tag = 1; Tag < 9; ++Tag) EXPECT_EQ(C.AlignButton(Tag)->text(), "") << Tag;
  EXPECT_EQ(C.OffsetXBox()->Min(), -1000);
  EXPECT_EQ(C.OffsetXBox()->Max(), std::numeric_limits<float>::infinity()) << "no upper limit before a render";
  EXPECT_EQ(C.HSpaceBox()->minimum(), 0);
  EXPECT_EQ(C.HSpaceBox()->maximum(), 200);
  EXPECT_FLOAT_EQ(C.AreaTrack()->Min(), 0.1f);
  EXPECT_EQ(C.AreaTrack()->Max(), 1);
  EXPECT_FALSE(C.AreaTrack()->Tracking());
  EXPECT_FALSE(C.AngleButton()->Tracking());
  EXPECT_TRUE(C.AngleButton()->ShowValue());
  // The anchor buttons sit on the grid.
  EXPECT_EQ(C.AlignButton(5)->geometry(), QRect(50, 40, 19, 19));
}

TEST(Placement, AlignClickMarksOneButtonAndReports) {
  TvgPlacementControls C;
  QSignalSpy Spy(&C, &TvgPlacementControls::Change);
  C.AlignButton(5)->click();
  EXPECT_EQ(Spy.count(), 1);
  EXPECT_EQ(C.AlignIndex(), 5);
  for (int Tag = 0; Tag < 9; ++Tag) EXPECT_EQ(C.AlignButton(Tag)->text(), Tag == 5 ? "o" : "") << Tag;
  // Anchor 5: x = W - w - ox, y = (H - h) / 2 + oy.
  EXPECT_EQ(PlaceBlock(C.Settings(), 1000, 800, 200, 100).Rect(0), (TvgRect{790, 360, 990, 460}));

  // A damaged index marks nothing and touches nothing else.
  C.SetAlignIndex(12);
  for (int Tag = 0; Tag < 9; ++Tag) EXPECT_EQ(C.AlignButton(Tag)->text(), "") << Tag;
  EXPECT_EQ(Spy.count(), 1);
}

TEST(Placement, TabAndModeChangesReport) {
  TvgPlacementControls C;
  QSignalSpy Spy(&C, &TvgPlacementControls::Change);
  C.setCurrentIndex(1);
  EXPECT_EQ(Spy.count(), 1);
  EXPECT_EQ(C.modeValue(), 1);
  C.SetmodeValue(1);
  EXPECT_EQ(Spy.count(), 1) << "the same mode reports nothing";
  C.SetmodeValue(7);  // from a damaged file
  EXPECT_EQ(Spy.count(), 2);
  EXPECT_EQ(C.modeValue(), 7);
  EXPECT_EQ(C.currentIndex(), 1);
  C.SetmodeValue(1);
  EXPECT_EQ(C.modeValue(), 1);
  EXPECT_EQ(Spy.count(), 3);
  // Number boxes report what the user types, never what the program sets.
  C.SethSpaceValue(50);
  C.SetoffsetXValue(20);
  EXPECT_EQ(Spy.count(), 3);
}

TEST(Placement, OffsetLimitsComeBackFromTheRenderThroughTheMainThread) {
  TBlockWatermark Item;
  TvgOffsetBox* X = Item.Controls->OffsetXBox();
  TvgOffsetBox* Y = Item.Controls->OffsetYBox();
  X->SetValue(950);
  TvgBitmap B(1000, 800);
  TvgRect R = MakeRect(0, 0, 1000, 800);
  std::unique_ptr<TvgActionSnapshot> Snap = Item.TakeSnapshot();
  // Applied on a thread of its own, as a render does.
  std::thread Render([&] { Snap->Apply(nullptr, B, R); });
  Render.join();
  EXPECT_EQ(X->Max(), std::numeric_limits<float>::infinity()) << "handed back through the event loop, not set from the render";
  QCoreApplication::processEvents();
  EXPECT_EQ(X->Max(), 800);
  EXPECT_EQ(Y->Max(), 700);
  EXPECT_EQ(X->Value(), 950) << "the value in the box stays until it is edited";

  // 900 typed into the box becomes 800.
  QSignalSpy Spy(X, &TvgOffsetBox::Change);
  X->findChild<QLineEdit*>()->setText("900");
  X->interpretText();
  EXPECT_EQ(X->Value(), 800);
  EXPECT_EQ(Spy.count(), 1);
  // A loaded value is held too; a limit below the minimum ends at -1000.
  Y->SetValue(900);
  EXPECT_EQ(Y->Value(), 700);
  Y->SetMax(-1500);
  Y->SetValue(0);
  EXPECT_EQ(Y->Value(), -1000);

  // A hand-back for an item that is gone by then is skipped.
  auto* Gone = new TBlockWatermark;
  std::unique_ptr<TvgActionSnapshot> GoneSnap = Gone->TakeSnapshot();
  delete Gone;
  GoneSnap->Apply(nullptr, B, R);
  QCoreApplication::processEvents();
}

TEST(Placement, AngleButtonReportsOnceWhenTheDragEnds) {
  TvgAngleButton A;
  A.resize(35, 35);
  A.SetTracking(false);
  QSignalSpy Spy(&A, &TvgAngleButton::Change);
  QTest::mousePress(&A, Qt::LeftButton, {}, QPoint(34, 17));
  QTest::mouseMove(&A, QPoint(17, 1));
  QTest::mouseMove(&A, QPoint(1, 17));
  EXPECT_EQ(Spy.count(), 0);
  QTest::mouseRelease(&A, Qt::LeftButton, {}, QPoint(1, 17));
  EXPECT_EQ(Spy.count(), 1);
  EXPECT_NEAR(std::fabs(A.Value()), 180, 3);
  // A drag that ends where it started reports nothing.
  QTest::mousePress(&A, Qt::LeftButton, {}, QPoint(1, 17));
  QTest::mouseMove(&A, QPoint(17, 1));
  QTest::mouseMove(&A, QPoint(1, 17));
  QTest::mouseRelease(&A, Qt::LeftButton, {}, QPoint(1, 17));
  EXPECT_EQ(Spy.count(), 1);
}
