// The four effect styles: Shadow, Glow, Reflection and Bevel. Each enlarges
// the picture just enough to hold its effect and draws the effect around the
// photo (or, for the bevel, in its place).
//
// The panels live on the main thread; a render applies a snapshot of their
// settings (the track values and the swatch colour) taken when it starts.
#pragma once

#include <memory>

#include "effectcompose.h"
#include "vg_shift.h"
#include "wactions.h"

class TvgBitmap;
class TvgEffect;
class TvgTrackBar;
class TvgBrush;
class TvgColorSwatch;
class TWriter;
class TReader;

// A track bar of a settings row: the whole Min..Max range, thumb length
// ViewportSize, no snapping, reporting only when the thumb is released.
TvgTrackBar* CreateSettingTrack(QWidget* Parent, const char* Name, float Min, float Max, float ViewportSize,
                                float Value);

// Base of the four: the eye, the rows and the change wiring.
class TvgEffectItem : public TvgActionItem {
  Q_OBJECT
 public:
  using TvgActionItem::TvgActionItem;

 protected:
  // A row with a track; its changes end in DoChange.
  TvgTrackBar* AddTrackRow(const QString& Caption, const char* Name, float Min, float Max, float ViewportSize,
                           float Value);
  // A row with a colour swatch (solid colours only); a click opens the brush
  // dialog and then reports a change, also after Cancel.
  TvgColorSwatch* AddColorRow(const QString& Caption, const char* Name, TvgColor Color);
  // Sets a track from a stored value: narrowed to a float and kept within the
  // track's range; a differing value reports a change.
  static void LoadTrack(TReader& Reader, TvgTrackBar* Track);
};

class TvgShadowItem : public TvgEffectItem {
  Q_OBJECT
 public:
  explicit TvgShadowItem(QWidget* Parent = nullptr);
  std::string ClassName() const override { return "TvgShadowItem"; }

  std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const override;
  void SaveToWriter(TWriter& Writer) override;
  void LoadFromReader(TReader& Reader) override;

  // Published values, in their order: direction, distance, softness, colour,
  // opacity. Writing a number sets its track (and reports a change when the
  // value differs); the colour is changed in place through its swatch.
  float dirValue() const;
  void SetdirValue(float V);
  float distValue() const;
  void SetdistValue(float V);
  float softValue() const;
  void SetsoftValue(float V);
  TvgBrush& colorValue() const;
  float opacValue() const;
  void SetopacValue(float V);

  TvgTrackBar* DirTrack = nullptr;
  TvgTrackBar* DistTrack = nullptr;
  TvgColorSwatch* ColorSwatch = nullptr;
  TvgTrackBar* OpacTrack = nullptr;
  TvgTrackBar* SoftTrack = nullptr;
};

class TvgGlowItem : public TvgEffectItem {
  Q_OBJECT
 public:
  explicit TvgGlowItem(QWidget* Parent = nullptr);
  std::string ClassName() const override { return "TvgGlowItem"; }

  std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const override;
  void SaveToWriter(TWriter& Writer) override;
  void LoadFromReader(TReader& Reader) override;

  TvgColorSwatch* ColorSwatch = nullptr;
  TvgTrackBar* OpacTrack = nullptr;
  TvgTrackBar* SoftTrack = nullptr;
};

class TvgReflectionItem : public TvgEffectItem {
  Q_OBJECT
 public:
  explicit TvgReflectionItem(QWidget* Parent = nullptr);
  std::string ClassName() const override { return "TvgReflectionItem"; }

  std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const override;
  void SaveToWriter(TWriter& Writer) override;
  void LoadFromReader(TReader& Reader) override;

  TvgTrackBar* OffsetTrack = nullptr;
  TvgTrackBar* OpacTrack = nullptr;
};

class TvgBevelItem : public TvgEffectItem {
  Q_OBJECT
 public:
  explicit TvgBevelItem(QWidget* Parent = nullptr);
  std::string ClassName() const override { return "TvgBevelItem"; }

  std::unique_ptr<TvgActionSnapshot> TakeSnapshot() const override;
  void SaveToWriter(TWriter& Writer) override;
  void LoadFromReader(TReader& Reader) override;

  TvgTrackBar* DirTrack = nullptr;
  TvgTrackBar* SizeTrack = nullptr;
};

// Enters the four classes into the class registry (item category), in the
// order Bevel, Shadow, Glow, Reflection.
void RegisterEffectStyles();
