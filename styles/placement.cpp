/*
 * Works out where a watermark's block of w x h goes on a W x H picture, draws it there, and builds
 * the tab control whose settings drive both steps. Settings copies the widgets' values into a
 * TvgPlacementSettings, which TvgPlacedSnapshot keeps from its construction on. At render time
 * PlaceOnly runs PlaceBlock, then sends the offset limits back to the item's controls through
 * HandBack. Place follows with DrawPlacement, which sets the placement's matrix, calls Draw for
 * each rectangle and restores the identity. A tiled placement stores no rectangles; Rect(i)
 * computes each one from the grid's origin and steps.
 */
#include "placement.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "anglebutton.h"
#include "effectstyles.h"
#include "vg_bitmap.h"
#include "vg_canvas.h"
#include "vg_numeric.h"
#include "vg_stop.h"
#include "vg_trackbar.h"
#include "vg_typedstream.h"

namespace {

using LD = long double;

// Sets only the first two entries of the third row of a default matrix, where this code keeps a
// translation; PlaceBlock composes it with a rotation through MatrixMultiply.
TvgMatrix Translation(float X, float Y) {
  TvgMatrix M;
  M.m[2][0] = X;
  M.m[2][1] = Y;
  return M;
}

// Any requested alignment gets vertical centring added; the "vgstyle" property tags the label for
// the style sheet, and it never wraps.
QLabel* Caption(const QString& Text, QWidget* Parent, Qt::Alignment Align) {
  auto* L = new QLabel(Text, Parent);
  L->setWordWrap(false);
  L->setAlignment(Align | Qt::AlignVCenter);
  L->setProperty("vgstyle", "captionstyle");
  return L;
}

// A column of rows, each 20 high, at the top of its parent.
QVBoxLayout* Column(QWidget* Box) {
  // Zero spacing and 5-pixel margins stack the rows directly; each caller ends the column with a
  // stretch so the rows stay at the top.
  auto* L = new QVBoxLayout(Box);
  L->setContentsMargins(5, 5, 5, 5);
  L->setSpacing(0);
  return L;
}

// Range 0..200 with 10 to start, the same as the HSpace and VSpace defaults of
// TvgPlacementSettings.
TvgNumberBox* SpaceBox(QWidget* Parent, const char* Name) {
  auto* B = new TvgNumberBox(Parent);
  B->setObjectName(Name);
  B->SetRange(0, 200);
  B->SetValue(10);
  B->setFixedHeight(20);
  return B;
}

}  // namespace

// ---------------------------------------------------------------------------
// The placement step

TvgPlacement PlaceBlock(const TvgPlacementSettings& S, float W, float H, float w, float h) {
  TvgPlacement P;
  // Computed before the empty-block check, so limits go back even when nothing is drawn; they are
  // negative for a block larger than the picture (W 800, w 200 gives 600).
  P.MaxOffsetX = StoreSingle(LD(W) - w);
  P.MaxOffsetY = StoreSingle(LD(H) - h);
  // A block without area draws nothing; the formulas below would divide by
  // its size.
  if (!(w > 0) || !(h > 0)) return P;

  switch (S.Mode) {
    case 0: {
      // An anchor outside 0..8 yields no rectangle and an untouched matrix.
      if (S.AlignIndex < 0 || S.AlignIndex > 8) return P;
      // Decodes the same row * 3 + column that the anchor buttons' Tags use: index 5 gives column
      // 2, row 1, i.e. right edge, vertically centred.
      const int Col = S.AlignIndex % 3;
      const int Row = S.AlignIndex / 3;
      float X = 0, Y = 0;
      switch (Col) {
        case 0: X = StoreSingle(LD(0) + S.OffsetX); break;
        // The centre column's offset shifts the block right of centre: W 800, w 200, OffsetX 10
        // gives X 310.
        case 1: X = StoreSingle((LD(W) - w) / 2 + S.OffsetX); break;
        // Right column: the offset is measured inward from the right edge, so W 800, w 200,
        // OffsetX 10 gives X 590.
        default: X = StoreSingle(LD(W) - w - S.OffsetX); break;
      }
      switch (Row) {
        case 0: Y = StoreSingle(LD(0) + S.OffsetY); break;
        case 1: Y = StoreSingle((LD(H) - h) / 2 + S.OffsetY); break;
        default: Y = StoreSingle(LD(H) - h - S.OffsetY); break;
      }
      const TvgRect R = MakeRect(X, Y, StoreSingle(LD(X) + w), StoreSingle(LD(Y) + h));
      // The half-size is truncated, so a block 201 wide turns about Left + 100.
      const float CX = StoreSingle(LD(R.Left) + std::trunc(LD(RectWidth(R)) / 2));
      const float CY = StoreSingle(LD(R.Top) + std::trunc(LD(RectHeight(R)) / 2));
      // At angle 0 the matrix stays the default, so DrawPlacement leaves the canvas transform
      // alone. Otherwise the block turns about its own centre: move the centre to the origin,
      // rotate by -Angle, move it back.
      if (S.Angle != 0) {
        P.Matrix = MatrixMultiply(MatrixMultiply(Translation(-CX, -CY), RotationMatrix(DegToRad(-S.Angle))),
                                  Translation(CX, CY));
      }
      P.Rects.push_back(R);
      return P;
    }
    case 1: {
      // One grid step is the block plus its gap.
      const LD StepX = LD(w) + S.HSpace;
      const LD StepY = LD(h) + S.VSpace;
      // W 800, w 200, HSpace 10: 800 / 210 truncates to 3, so NX is 4.
      const LD NX = std::trunc(LD(W) / StepX) + 1;
      const LD NY = std::trunc(LD(H) / StepY) + 1;
      // A block under a pixel wide or high would ask for more blocks than
      // the picture has pixels; it draws nothing.
      if (!(NX <= LD(W) + 1) || !(NY <= LD(H) + 1)) return P;
      P.Tiled = true;
      // One column and one row beyond NX and NY, so the centred grid still reaches both edges; in
      // the example above Columns is 5.
      P.Columns = static_cast<long>(NX) + 1;
      P.Rows = static_cast<long>(NY) + 1;
      // Centres NX steps on the picture: (800 - 4 * 210) / 2 = -20, so columns start at -20, 190,
      // 400, 610 and 820, the last one off the picture.
      P.X0 = (LD(W) - StepX * NX) / 2;
      P.Y0 = (LD(H) - StepY * NY) / 2;
      P.StepX = StepX;
      P.StepY = StepY;
      P.w = w;
      P.h = h;
      return P;
    }
    case 2: {
      const float A = S.Area;
      // At 0.5 the area has no size, below it the area is inverted.
      if (!(A > 0.5f)) return P;
      TvgRect Area = MakeRect(0, 0, W, H);
      // Negative amounts shrink the rectangle, each side moving in by (1 - A) * W; at A 0.9 and W
      // 800 that is 80 per side, leaving 640 wide.
      InflateRect(Area, StoreSingle(-(1 - LD(A)) * W), StoreSingle(-(1 - LD(A)) * H));
      TvgRect R = MakeRect(0, 0, w, h);
      const float Ratio = FitRect(R, Area);
      // A zero, negative or non-finite ratio places nothing, and 1 / Ratio below stays finite.
      if (!(Ratio > 0) || !std::isfinite(Ratio)) return P;
      // K becomes a scale in the matrix: the block is fitted at its own size into a picture
      // divided by K, and the canvas transform scales it back up by K.
      const float K = StoreSingle(1 / LD(Ratio));
      P.Matrix.m[0][0] = K;
      P.Matrix.m[1][1] = K;
      R = MakeRect(0, 0, w, h);
      TvgRect Scaled = MakeRect(0, 0, StoreSingle(LD(W) / K), StoreSingle(LD(H) / K));
      // Shrinks the divided picture by the same fraction, so it covers the Area rectangle once
      // scaled by K.
      InflateRect(Scaled, StoreSingle(-(1 - LD(A)) * W / K), StoreSingle(-(1 - LD(A)) * H / K));
      FitRect(R, Scaled);
      P.Rects.push_back(R);
      return P;
    }
    default:
      return P;
  }
}

// Computed on demand, so a grid of millions of tiles stores nothing per tile.
TvgRect TvgPlacement::Rect(long i) const {
  if (!Tiled) return Rects[static_cast<std::size_t>(i)];
  // Column-major order: with Rows 3, index 7 is column 2, row 1.
  const long Col = i / Rows, Row = i % Rows;
  const float X = StoreSingle(X0 + StepX * Col);
  const float Y = StoreSingle(Y0 + StepY * Row);
  return MakeRect(X, Y, StoreSingle(LD(X) + w), StoreSingle(LD(Y) + h));
}

void DrawPlacement(TvgBitmap& Bitmap, const TvgPlacement& P, const std::function<void(const TvgRect&)>& Draw) {
  const long N = P.Count();
  if (N == 0) return;
  TvgCanvas& Canvas = Bitmap.Canvas();
  // Compared with IdentityMatrix so that an untouched placement never changes the canvas
  // transform.
  const bool Turned = !(P.Matrix == IdentityMatrix);
  if (Turned) Canvas.SetMatrix(P.Matrix);
  try {
    // A render that is no longer wanted stops between tiles (a 1 x 1 block
    // tiled over a large photo is millions of them; asking costs far less
    // than drawing one).
    for (long i = 0; i < N && !RenderStopRequested(); ++i) Draw(P.Rect(i));
  } catch (...) {
    // Restored before rethrowing, so a failing Draw does not leave the next drawing on the canvas
    // turned.
    if (Turned) Canvas.SetMatrix(IdentityMatrix);
    throw;
  }
  if (Turned) Canvas.SetMatrix(IdentityMatrix);
}

// ---------------------------------------------------------------------------
// The offset box

TvgOffsetBox::TvgOffsetBox(QWidget* Parent) : TvgNumberBox(Parent) {
  // The upper limit stays infinite until SetOffsetLimits receives one from a render.
  SetRange(-1000, std::numeric_limits<float>::infinity());
}

// ---------------------------------------------------------------------------
// The controls

TvgPlacementControls::TvgPlacementControls(QWidget* Parent) : QTabWidget(Parent) {
  setObjectName("modeValue");
  setFixedHeight(120);
  setDocumentMode(false);
  QFont TabFont = font();
  TabFont.setPixelSize(10);
  // A 10-pixel font for the tab captions alone, to fit the fixed 120 height.
  tabBar()->setFont(TabFont);

  // Page "Position": the anchor grid, the angle and the two offsets.
  auto* Position = new QWidget;
  auto* PosLayout = new QHBoxLayout(Position);
  PosLayout->setContentsMargins(0, 0, 0, 0);
  PosLayout->setSpacing(0);
  auto* Anchors = new QWidget(Position);
  PosLayout->addWidget(Anchors, 1);
  QLabel* AlignLabel = Caption("Align:", Anchors, Qt::AlignLeft);
  AlignLabel->setGeometry(10, 5, 80, 18);
  auto* Frame = new QFrame(Anchors);
  Frame->setObjectName("alignFrame");
  Frame->setGeometry(20, 30, 40, 40);
  Frame->setStyleSheet("QFrame#alignFrame { background: transparent; border: 2px solid rgba(255, 255, 255, 224); "
                       "border-radius: 2px; }");
  // The frame lies over part of the button grid; passing mouse events through lets the buttons
  // under it get their clicks.
  Frame->setAttribute(Qt::WA_TransparentForMouseEvents);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // The same numbering that PlaceBlock decodes with % 3 and / 3.
      const int Tag = r * 3 + c;
      auto* B = new QPushButton(Anchors);
      B->setObjectName(QString("align%1").arg(Tag));
      B->setProperty("Tag", Tag);
      // 19-pixel buttons on a 20-pixel grid leave a one-pixel gap between neighbours.
      B->setGeometry(10 + 20 * c, 20 + 20 * r, 19, 19);
      B->setStyleSheet("QPushButton { padding: 0; font-size: 10px; }");
      auto* Dim = new QGraphicsOpacityEffect(B);
      Dim->setOpacity(0.7);
      B->setGraphicsEffect(Dim);
      FAlign[Tag] = B;
      // Capturing B tells AlignClick which button was pressed.
      connect(B, &QPushButton::clicked, this, [this, B] { AlignClick(B); });
    }
  FAngle = new TvgAngleButton(Anchors);
  FAngle->setObjectName("angleValue");
  FAngle->setGeometry(75, 35, 35, 35);
  FAngle->SetShowValue(true);
  FAngle->SetTracking(false);
  FAngle->SetFrequency(0);
  connect(FAngle, &TvgAngleButton::Change, this, &TvgPlacementControls::Change);

  auto* Offsets = new QWidget(Position);
  Offsets->setFixedWidth(90);
  QVBoxLayout* OffCol = Column(Offsets);
  FOffsetX = new TvgOffsetBox(Offsets);
  FOffsetX->setObjectName("offsetXValue");
  FOffsetY = new TvgOffsetBox(Offsets);
  FOffsetY->setObjectName("offsetYValue");
  for (auto [Text, Box] : {std::pair<const char*, TvgOffsetBox*>{"Offset x:", FOffsetX}, {"y:", FOffsetY}}) {
    QLabel* L = Caption(Text, Offsets, Qt::AlignLeft);
    L->setFixedHeight(20);
    OffCol->addWidget(L);
    Box->setFixedHeight(20);
    // 10 to start, matching the OffsetX and OffsetY defaults.
    Box->SetValue(10);
    OffCol->addWidget(Box);
    connect(Box, &TvgOffsetBox::Change, this, &TvgPlacementControls::Change);
  }
  OffCol->addStretch(1);
  PosLayout->addWidget(Offsets);
  addTab(Position, "Position");

  // Page "Tile": the two gaps.
  auto* Tile = new QWidget;
  auto* TileLayout = new QHBoxLayout(Tile);
  TileLayout->setContentsMargins(0, 0, 0, 0);
  auto* Spaces = new QWidget(Tile);
  Spaces->setFixedWidth(130);
  QVBoxLayout* SpaceCol = Column(Spaces);
  FHSpace = SpaceBox(Spaces, "hSpaceValue");
  FVSpace = SpaceBox(Spaces, "vSpaceValue");
  for (auto [Text, Box] : {std::pair<const char*, TvgNumberBox*>{"Horizontal Space:", FHSpace},
                           {"Vertical Space:", FVSpace}}) {
    QLabel* L = Caption(Text, Spaces, Qt::AlignLeft);
    L->setFixedHeight(20);
    SpaceCol->addWidget(L);
    SpaceCol->addWidget(Box);
    connect(Box, &TvgNumberBox::Change, this, &TvgPlacementControls::Change);
  }
  SpaceCol->addStretch(1);
  TileLayout->addWidget(Spaces);
  TileLayout->addStretch(1);
  addTab(Tile, "Tile");

  // Page "Fit": the area's size.
  auto* Fit = new QWidget;
  auto* FitLayout = new QVBoxLayout(Fit);
  FitLayout->setContentsMargins(5, 15, 5, 0);
  auto* AreaRow = new QWidget(Fit);
  AreaRow->setFixedHeight(20);
  auto* AreaLayout = new QHBoxLayout(AreaRow);
  AreaLayout->setContentsMargins(0, 0, 0, 0);
  AreaLayout->setSpacing(0);
  QLabel* AreaLabel = Caption("Area Size:", AreaRow, Qt::AlignRight);
  AreaLabel->setFixedWidth(70);
  AreaLayout->addWidget(AreaLabel);
  FArea = CreateSettingTrack(AreaRow, "areaValue", 0.1f, 1, 0.4f, 0.9f);
  AreaLayout->addWidget(FArea, 1);
  connect(FArea, &TvgTrackBar::Change, this, &TvgPlacementControls::Change);
  FitLayout->addWidget(AreaRow);
  FitLayout->addStretch(1);
  addTab(Fit, "Fit");

  // Done before currentChanged is connected, so building the control emits no Change.
  setCurrentIndex(0);
  MarkAlign();
  connect(this, &QTabWidget::currentChanged, this, [this](int Index) {
    // FMode follows the tab, so modeValue and the visible page agree after any user switch.
    FMode = Index;
    emit Change();
  });
}

TvgPlacementSettings TvgPlacementControls::Settings() const {
  TvgPlacementSettings S;
  S.Mode = modeValue();
  S.AlignIndex = FAlignIndex;
  S.OffsetX = offsetXValue();
  S.OffsetY = offsetYValue();
  S.Angle = angleValue();
  S.HSpace = hSpaceValue();
  S.VSpace = vSpaceValue();
  S.Area = areaValue();
  return S;
}

// A valid index other than the current one goes through setCurrentIndex, and the currentChanged
// handler stores it and emits. The current index, or one outside the tabs (V 5 with 3 tabs), is
// stored directly, with a single Change when it differs.
void TvgPlacementControls::SetmodeValue(int V) {
  if (V >= 0 && V < count() && V != currentIndex()) {
    setCurrentIndex(V);  // reports through currentChanged
    return;
  }
  if (V == FMode) return;
  FMode = V;
  emit Change();
}
float TvgPlacementControls::offsetXValue() const { return FOffsetX->Value(); }
void TvgPlacementControls::SetoffsetXValue(float V) { FOffsetX->SetValue(V); }
float TvgPlacementControls::offsetYValue() const { return FOffsetY->Value(); }
void TvgPlacementControls::SetoffsetYValue(float V) { FOffsetY->SetValue(V); }
float TvgPlacementControls::angleValue() const { return FAngle->Value(); }
void TvgPlacementControls::SetangleValue(float V) { FAngle->SetValue(V); }
// WriteRecord and ReadRecord both iterate this list, so the order of the four floats always
// matches.
std::array<TvgNumberBox*, 4> TvgPlacementControls::RecordBoxes() const { return {FOffsetX, FOffsetY, FHSpace, FVSpace}; }

// Field order: mode, the four boxes, anchor, area; ReadRecord reads back in exactly this order.
void TvgPlacementControls::WriteRecord(TWriter& Writer) const {
  Writer.WriteInteger(modeValue());
  for (const TvgNumberBox* Box : RecordBoxes()) Writer.WriteFloat(Box->Value());
  Writer.WriteInteger(AlignIndex());
  Writer.WriteFloat(areaValue());
}

void TvgPlacementControls::ReadRecord(TReader& Reader) {
  // May emit Change, through currentChanged or directly.
  SetmodeValue(Reader.ReadInteger());
  for (TvgNumberBox* Box : RecordBoxes()) Box->SetValue(ReadFloatSetting(Reader));
  // Reports nothing, unlike a click on an anchor.
  SetAlignIndex(Reader.ReadInteger());
  SetareaValue(ReadFloatSetting(Reader));
}

float TvgPlacementControls::hSpaceValue() const { return FHSpace->Value(); }
void TvgPlacementControls::SethSpaceValue(float V) { FHSpace->SetValue(V); }
float TvgPlacementControls::vSpaceValue() const { return FVSpace->Value(); }
void TvgPlacementControls::SetvSpaceValue(float V) { FVSpace->SetValue(V); }
float TvgPlacementControls::areaValue() const { return FArea->Value(); }
void TvgPlacementControls::SetareaValue(float V) { FArea->SetValue(V); }

void TvgPlacementControls::SetAlignIndex(int V) {
  FAlignIndex = V;
  MarkAlign();
}

void TvgPlacementControls::MarkAlign() {
  // An index outside 0..8 leaves every button blank.
  for (int Tag = 0; Tag < 9; ++Tag) FAlign[Tag]->setText(Tag == FAlignIndex ? "o" : "");
}

void TvgPlacementControls::AlignClick(QPushButton* Sender) {
  for (QPushButton* B : FAlign) B->setText("");
  Sender->setText("o");
  // The Tag was stored as a property when the button was built.
  FAlignIndex = Sender->property("Tag").toInt();
  emit Change();
}

void TvgPlacementControls::SetOffsetLimits(float MaxX, float MaxY) {
  FOffsetX->SetMax(MaxX);
  FOffsetY->SetMax(MaxY);
}

// ---------------------------------------------------------------------------
// The snapshot

TvgPlacedSnapshot::TvgPlacedSnapshot(const TvgActionItem& Item, const TvgPlacementControls& Controls)
    : TvgActionSnapshot(Item), FPlacement(Controls.Settings()) {}

TvgPlacement TvgPlacedSnapshot::PlaceOnly(const TvgBitmap& Bitmap, float w, float h) {
  // The bitmap's integer size is converted to float for the arithmetic.
  const TvgPlacement P =
      PlaceBlock(FPlacement, static_cast<float>(Bitmap.Width()), static_cast<float>(Bitmap.Height()), w, h);
  // Copied by value into the callback, which runs later on the main thread after P is gone.
  const float MaxX = P.MaxOffsetX, MaxY = P.MaxOffsetY;
  HandBack([MaxX, MaxY](TvgActionItem& Item) {
    // An item without a placement control gets nothing.
    if (auto* C = Item.findChild<TvgPlacementControls*>()) C->SetOffsetLimits(MaxX, MaxY);
  });
  return P;
}

TvgPlacement TvgPlacedSnapshot::Place(TvgBitmap& Bitmap, float w, float h,
                                      const std::function<void(const TvgRect&)>& Draw) {
  const TvgPlacement P = PlaceOnly(Bitmap, w, h);
  DrawPlacement(Bitmap, P, Draw);
  return P;
}
