// Placement of a watermark's block, shared by the text and the image
// watermark: the "Position" / "Tile" / "Fit" tab control of the watermark's
// panel, the copy of its settings that a render takes, and the placement
// step that turns a block size into the rectangles (and the canvas
// transform) the block is drawn into.
//
// Use from a watermark:
//   - the item builds a TvgPlacementControls into its panel and connects its
//     Change signal to DoChange;
//   - its snapshot derives from TvgPlacedSnapshot, which copies the settings
//     on the main thread;
//   - Apply works out the block size w x h and calls Place(Bitmap, w, h,
//     Draw): the offset boxes get their new upper limits (handed back to the
//     main thread), Draw runs once per rectangle with the canvas transform
//     set, and the identity transform is left behind.
#pragma once

#include <QTabWidget>
#include <array>
#include <functional>
#include <vector>

#include "vg_geometry.h"
#include "vg_numberbox.h"
#include "wactions.h"

class QLabel;
class QPushButton;
class TvgAngleButton;
class TvgBitmap;
class TvgTrackBar;

// The settings that place a block.
struct TvgPlacementSettings {
  int Mode = 0;        // 0 Position, 1 Tile, 2 Fit; others draw nothing
  int AlignIndex = 0;  // row * 3 + column, 0..8; others draw nothing
  float OffsetX = 10;
  float OffsetY = 10;
  float Angle = 0;  // degrees, counter-clockwise on the picture
  float HSpace = 10;
  float VSpace = 10;
  float Area = 0.9f;  // Fit: the area's size; 0.5 and below draw nothing
};

// Where a block of w x h goes on a W x H picture.
struct TvgPlacement {
  // The offset boxes' new upper limits: W - w and H - h.
  float MaxOffsetX = 0;
  float MaxOffsetY = 0;
  // The transform the rectangles are drawn under (identity for Tile).
  TvgMatrix Matrix;
  // Position and Fit: the one rectangle (none when nothing is drawn).
  std::vector<TvgRect> Rects;
  // Tile: a grid of (Columns x Rows) blocks of w x h, the first at (X0, Y0),
  // Step apart; drawn column by column.
  bool Tiled = false;
  long Columns = 0, Rows = 0;
  long double X0 = 0, Y0 = 0, StepX = 0, StepY = 0;
  float w = 0, h = 0;

  // The number of rectangles and the i-th in drawing order.
  long Count() const { return Tiled ? Columns * Rows : static_cast<long>(Rects.size()); }
  TvgRect Rect(long i) const;
};

// The placement step's arithmetic, without drawing.
TvgPlacement PlaceBlock(const TvgPlacementSettings& S, float W, float H, float w, float h);

// Sets the placement's transform on the bitmap's canvas, runs Draw for each
// rectangle and restores the identity transform (also when Draw throws).
// Once the render is asked to stop, no further rectangle is drawn.
void DrawPlacement(TvgBitmap& Bitmap, const TvgPlacement& P, const std::function<void(const TvgRect&)>& Draw);

// The offset number box: its upper limit follows the picture and the block
// (SetMax), stored without touching the value it holds; the next value typed,
// stepped to or set by the program is held within Min..Max (the upper limit
// first, then the lower one). Until a render has handed back a limit there is
// none above, so a loaded offset is kept whatever the picture it was made for.
class TvgOffsetBox;

// The tab control "Position" / "Tile" / "Fit", 120 high, with every
// placement control. Its Change signal reports every change of a setting made
// by the user (and the changes the tab control, the angle button and the
// area slider report for values set by the program); the anchor buttons go
// through AlignClick.
class TvgPlacementControls : public QTabWidget {
  Q_OBJECT
 public:
  explicit TvgPlacementControls(QWidget* Parent = nullptr);

  // The settings as the controls hold them now (main thread).
  TvgPlacementSettings Settings() const;

  // The selected tab. A mode outside 0..2 (from a damaged style file) is kept
  // as it is, with the tab left where it was, and places nothing.
  int modeValue() const { return FMode; }
  void SetmodeValue(int V);
  int AlignIndex() const { return FAlignIndex; }
  // Stores the index and marks its button (no button for an index outside
  // 0..8); reports nothing.
  void SetAlignIndex(int V);
  float offsetXValue() const;
  void SetoffsetXValue(float V);
  float offsetYValue() const;
  void SetoffsetYValue(float V);
  float angleValue() const;
  void SetangleValue(float V);
  float hSpaceValue() const;
  void SethSpaceValue(float V);
  float vSpaceValue() const;
  void SetvSpaceValue(float V);
  float areaValue() const;
  void SetareaValue(float V);

  // The placement's part of a watermark's style file record, in its stored
  // order: mode, the two offsets, the two spaces, the anchor and the area.
  // The angle is no part of it (the text watermark stores it further on).
  void WriteRecord(TWriter& Writer) const;
  void ReadRecord(TReader& Reader);

  // The click of an anchor button: only the sender shows "o", AlignIndex
  // becomes its Tag, then Change.
  void AlignClick(QPushButton* Sender);
  // The offset boxes' upper limits (from a render, on the main thread).
  void SetOffsetLimits(float MaxX, float MaxY);

  QPushButton* AlignButton(int Tag) const { return FAlign[Tag]; }
  TvgOffsetBox* OffsetXBox() const { return FOffsetX; }
  TvgOffsetBox* OffsetYBox() const { return FOffsetY; }
  TvgAngleButton* AngleButton() const { return FAngle; }
  TvgNumberBox* HSpaceBox() const { return FHSpace; }
  TvgTrackBar* AreaTrack() const { return FArea; }

 signals:
  void Change();

 private:
  // The number boxes of the record, in its order between the mode and the
  // anchor: the two offsets, then the two spaces.
  std::array<TvgNumberBox*, 4> RecordBoxes() const;
  void MarkAlign();

  int FMode = 0;
  int FAlignIndex = 0;
  QPushButton* FAlign[9] = {};
  TvgOffsetBox* FOffsetX = nullptr;
  TvgOffsetBox* FOffsetY = nullptr;
  TvgAngleButton* FAngle = nullptr;
  TvgNumberBox* FHSpace = nullptr;
  TvgNumberBox* FVSpace = nullptr;
  TvgTrackBar* FArea = nullptr;
};

class TvgOffsetBox : public TvgNumberBox {
  Q_OBJECT
 public:
  // -1000 and no upper limit until a render hands one back.
  explicit TvgOffsetBox(QWidget* Parent = nullptr);
};

// Base of a watermark's snapshot: the placement settings, copied when the
// render starts.
class TvgPlacedSnapshot : public TvgActionSnapshot {
 public:
  TvgPlacedSnapshot(const TvgActionItem& Item, const TvgPlacementControls& Controls);

  const TvgPlacementSettings& Placement() const { return FPlacement; }

 protected:
  // The placement step on the render thread: hands the offset boxes their new
  // upper limits (through the main thread), then draws the block of w x h
  // into every rectangle. Returns the placement used.
  TvgPlacement Place(TvgBitmap& Bitmap, float w, float h, const std::function<void(const TvgRect&)>& Draw);
  // The same step without the drawing: the placement, its offset limits
  // handed back; the caller draws (DrawPlacement, or a way of its own).
  TvgPlacement PlaceOnly(const TvgBitmap& Bitmap, float w, float h);

 private:
  TvgPlacementSettings FPlacement;
};
