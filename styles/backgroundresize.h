// The Background and Resize styles. The Background paints a brush (colour,
// gradient or picture) over the whole output; the render paints it under the
// finished picture, so it shows wherever the styled photo is transparent. The
// Resize style gives the output a fixed size: "Auto Fit" fills it with the
// photo and cuts what sticks out; without it the whole photo is fitted in,
// never enlarged, and the margins stay transparent.
#pragma once

#include <memory>

#include "wactions.h"

class TvgBrush;
class TvgCheckBox;
class TvgColorSwatch;
class TvgNumberBox;
class TWriter;
class TReader;

class TvgBackgroundItem : public TvgActionItem {
  Q_OBJECT
 public:
  explicit TvgBackgroundItem(QWidget* Parent = nullptr);
  std::string ClassName() const override { return "TvgBackgroundItem"; }

  std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const override;
  void SaveToWriter(TWriter& Writer) override;
  void LoadFromReader(TReader& Reader) override;

  // The brush, changed in place (solid, gradient or picture).
  TvgBrush& colorValue() const;

  TvgColorSwatch* ColorSwatch = nullptr;
};

class TvgResizeItem : public TvgActionItem {
  Q_OBJECT
 public:
  explicit TvgResizeItem(QWidget* Parent = nullptr);
  std::string ClassName() const override { return "TvgResizeItem"; }

  std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const override;
  void SaveToWriter(TWriter& Writer) override;
  void LoadFromReader(TReader& Reader) override;
  // Every change of a Resize setting shows the preview at 100 %.
  void DoChange(QObject* Sender) override;

  // The user changed a size box, or the chain box changed: with the chain
  // checked the other size follows the photo's proportions.
  void WidthChange();
  void HeightChange();
  void ChainChange();

  // Published values. Writing a size sets its box quietly (kept within
  // 1..5000); writing "Auto Fit" reports a change when it differs.
  float widthValue() const;
  void SetwidthValue(float V);
  float heightValue() const;
  void SetheightValue(float V);
  bool smartValue() const;
  void SetsmartValue(bool V);

  TvgNumberBox* WidthBox = nullptr;
  TvgNumberBox* HeightBox = nullptr;
  TvgCheckBox* SmartBox = nullptr;
  QWidget* ChainCorner = nullptr;
  TvgCheckBox* ChainBox = nullptr;
};

// Enters the two classes into the class registry (item category), in the
// order Background, Resize.
void RegisterBackgroundResizeStyles();
