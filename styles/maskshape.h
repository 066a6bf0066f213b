// The Mask and Shape styles. The Mask lays a frame or vignette of one colour
// over the photo: a grey picture from the folder "masks/" beside the program
// gives the colour's opacity (black opaque, white clear). The Shape cuts the
// photo to one of nine outlines and can stroke the outline's edge.
#pragma once

#include <QStringList>
#include <atomic>
#include <memory>
#include <string_view>

#include "vg_path.h"
#include "wactions.h"

class TvgBrush;
class TvgColorSwatch;
class TvgHorzListBox;
class TvgTrackBar;
class TWriter;
class TReader;

// The nine outlines as path text: M move, L line, C cubic curve, z close, in
// absolute coordinates.
inline constexpr int ShapePathCount = 9;
extern const char* const ShapePaths[ShapePathCount];

// Reads path text: the commands M, L, C and z (a command's numbers may repeat
// it; after M they continue as lines), numbers with an optional sign,
// fraction and exponent, separated by blanks or commas. False, with Path
// emptied, for anything else.
bool ParsePathText(std::string_view Text, TvgPathData& Path);
// The path moved and scaled, each axis on its own, from its bounding box onto
// Target.
TvgPathData StretchPath(const TvgPathData& Path, const TvgRect& Target);
// Outline Index (0..8) of ShapePaths, read once; nullptr for any other index.
const TvgPathData* ShapeOutline(int Index);

// The folder of the mask pictures: "masks/" beside the executable.
QString MaskFolder();

class TvgMaskItem : public TvgActionItem {
  Q_OBJECT
 public:
  explicit TvgMaskItem(QWidget* Parent = nullptr);
  std::string ClassName() const override { return "TvgMaskItem"; }

  std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const override;
  void SaveToWriter(TWriter& Writer) override;
  void LoadFromReader(TReader& Reader) override;

  // Fills the strip with the pictures of Folder (by name) and selects the
  // first. The constructor lists MaskFolder().
  void ListMasks(const QString& Folder);
  // The full name of entry Index; empty when there is no such entry.
  QString MaskFileName(int Index) const;

  // The solid colour, changed in place.
  TvgBrush& colorValue() const;
  // The chosen entry. A stored index is kept as it is, also one beyond the
  // strip (which then shows no selection and draws nothing); setting it
  // reports a change when the strip's selection changes.
  int indexValue() const { return FIndex; }
  void SetindexValue(int V);

  TvgColorSwatch* ColorSwatch = nullptr;
  TvgHorzListBox* MaskList = nullptr;

 private:
  void MaskListChange();
  void LoadThumbnail(int Row, const QString& FileName);
  QStringList FFileNames;
  std::shared_ptr<std::atomic<int>> FListing = std::make_shared<std::atomic<int>>(0);
  int FIndex = -1;
  bool FSettingIndex = false;
};

class TvgShapeItem : public TvgActionItem {
  Q_OBJECT
 public:
  explicit TvgShapeItem(QWidget* Parent = nullptr);
  std::string ClassName() const override { return "TvgShapeItem"; }

  std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const override;
  void SaveToWriter(TWriter& Writer) override;
  void LoadFromReader(TReader& Reader) override;

  // The stroke width, a whole number 0..12 (a value set is rounded, halves
  // to even); a differing value reports a change.
  float widthValue() const;
  void SetwidthValue(float V);
  // The stroke colour, changed in place.
  TvgBrush& colorValue() const;
  // The outline; a stored index outside 0..8 is kept and cuts everything away.
  int indexValue() const { return FIndex; }
  void SetindexValue(int V);

  TvgTrackBar* WidthTrack = nullptr;
  TvgColorSwatch* ColorSwatch = nullptr;
  TvgHorzListBox* ShapeList = nullptr;

 private:
  void ShapeListChange();
  int FIndex = 0;
  bool FSettingIndex = false;
};

// Enters the two classes into the class registry (item category), in the
// order Mask, Shape.
void RegisterMaskShapeStyles();
