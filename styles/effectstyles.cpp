/*
 * Builds the settings panels of the four effect styles and turns their values into renders. Each
 * constructor lays out a header and rows through AddTrackRow and AddColorRow, and every row's
 * change signal ends in DoChange with the control that changed. TakeSnapshot copies the current
 * track values and swatch colour into a snapshot. Its Apply sets them on a fresh effect and passes
 * it to ApplyEffectToBitmap, so a render reads no widget. SaveToWriter and LoadFromReader handle
 * the settings after the base item's record, and each pair must keep one field order.
 */
#include "effectstyles.h"

#include <QLayout>
#include <QSpacerItem>
#include <cmath>
#include <memory>

#include "colorswatch.h"
#include "vg_bitmap.h"
#include "vg_brush.h"
#include "vg_brushvalue.h"
#include "vg_canvas.h"
#include "vg_effects.h"
#include "vg_trackbar.h"
#include "vg_typedstream.h"

// ---------------------------------------------------------------------------
// Rows

TvgTrackBar* CreateSettingTrack(QWidget* Parent, const char* Name, float Min, float Max, float ViewportSize,
                                float Value) {
  auto* Track = new TvgTrackBar(Parent);
  Track->setObjectName(Name);
  Track->SetRange(Min, Max);
  Track->SetViewportSize(ViewportSize);
  Track->SetFrequency(0);
  Track->SetTracking(false);
  Track->SetValue(Value);
  return Track;
}

TvgTrackBar* TvgEffectItem::AddTrackRow(const QString& Caption, const char* Name, float Min, float Max,
                                        float ViewportSize, float Value) {
  // The track is parented to this item, so it lives as long as the panel; the caller keeps the
  // returned pointer as the item's field.
  TvgTrackBar* Track = CreateSettingTrack(this, Name, Min, Max, ViewportSize, Value);
  AddSettingRow(Caption, Track);
  // The track is captured so DoChange learns which control reported the change.
  connect(Track, &TvgTrackBar::Change, this, [this, Track] { DoChange(Track); });
  return Track;
}

TvgColorSwatch* TvgEffectItem::AddColorRow(const QString& Caption, const char* Name, TvgColor Color) {
  auto* Swatch = new TvgColorSwatch(Color, {vgBrushSolid}, this);
  Swatch->setObjectName(Name);
  QWidget* Row = AddSettingRow(Caption, Swatch);
  // The swatch keeps its width; the rest of the row stays empty.
  Swatch->setFixedWidth(70);
  // The spacer is added only when the row has a layout; otherwise the fixed-width swatch stands
  // alone.
  if (auto* L = Row->layout()) L->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  connect(Swatch, &TvgColorSwatch::Change, this, [this, Swatch] { DoChange(Swatch); });
  return Swatch;
}

void TvgEffectItem::LoadTrack(TReader& Reader, TvgTrackBar* Track) {
  // ReadFloatSetting consumes the next stored value, so the order of LoadTrack calls in each
  // LoadFromReader must match the order its SaveToWriter wrote.
  Track->SetValue(ReadFloatSetting(Reader));
}

// ---------------------------------------------------------------------------
// Snapshots: the settings a render applies.

namespace {

// Truncates toward zero, so 4.9 gives 4 and -4.9 gives -4; used where an effect takes whole
// pixels.
int TruncInt(float V) { return static_cast<int>(std::trunc(V)); }

// Holds the shadow settings copied at construction; the colour is kept as the brush's colour
// string, not as the brush.
class TShadowSnapshot : public TvgActionSnapshot {
 public:
  TShadowSnapshot(const TvgShadowItem& Item)
      : TvgActionSnapshot(Item), FDir(Item.dirValue()), FDist(Item.distValue()), FSoft(Item.softValue()),
        FOpac(Item.opacValue()), FColor(Item.colorValue().GetColor()) {}

  // The photo snapshot and rectangle are ignored, and the position ApplyEffectToBitmap returns is
  // dropped; Bitmap is grown and composed in place.
  void Apply(const TvgPhotoSnapshot*, TvgBitmap& Bitmap, TvgRect&) override {
    TvgShadowEffect Effect;
    Effect.SetDirection(FDir);
    Effect.SetDistance(FDist);
    Effect.SetShadowColor(FColor);
    Effect.SetOpacity(FOpac);
    Effect.SetSoftness(FSoft);
    ApplyEffectToBitmap(Effect, Bitmap);
  }
  // A clone copies the five values and the colour string, so it renders the same settings as the
  // original.
  std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TShadowSnapshot>(*this); }

 private:
  float FDir, FDist, FSoft, FOpac;
  std::string FColor;
};

class TGlowSnapshot : public TvgActionSnapshot {
 public:
  // Reads the widgets directly rather than through accessors; the values are the same ones the
  // panel saves.
  TGlowSnapshot(const TvgGlowItem& Item)
      : TvgActionSnapshot(Item), FColor(Item.ColorSwatch->Fill().GetColor()), FOpac(Item.OpacTrack->Value()),
        FSoft(Item.SoftTrack->Value()) {}

  void Apply(const TvgPhotoSnapshot*, TvgBitmap& Bitmap, TvgRect&) override {
    TvgGlowEffect Effect;
    Effect.SetGlowColor(FColor);
    Effect.SetOpacity(FOpac);
    Effect.SetSoftness(FSoft);
    ApplyEffectToBitmap(Effect, Bitmap);
  }
  std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TGlowSnapshot>(*this); }

 private:
  std::string FColor;
  float FOpac, FSoft;
};

class TReflectionSnapshot : public TvgActionSnapshot {
 public:
  TReflectionSnapshot(const TvgReflectionItem& Item)
      : TvgActionSnapshot(Item), FOpac(Item.OpacTrack->Value()), FOffset(Item.OffsetTrack->Value()) {}

  void Apply(const TvgPhotoSnapshot*, TvgBitmap& Bitmap, TvgRect&) override {
    TvgReflectionEffect Effect;
    Effect.SetOpacity(FOpac);
    // The offset track holds floats from -180 to 180; truncation keeps the sign, so 12.7 becomes
    // 12 and -12.7 becomes -12.
    Effect.SetOffset(TruncInt(FOffset));
    ApplyEffectToBitmap(Effect, Bitmap);
  }
  std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TReflectionSnapshot>(*this); }

 private:
  float FOpac, FOffset;
};

class TBevelSnapshot : public TvgActionSnapshot {
 public:
  TBevelSnapshot(const TvgBevelItem& Item)
      : TvgActionSnapshot(Item), FDir(Item.DirTrack->Value()), FSize(Item.SizeTrack->Value()) {}

  void Apply(const TvgPhotoSnapshot*, TvgBitmap& Bitmap, TvgRect&) override {
    TvgBevelEffect Effect;
    Effect.SetDirection(FDir);
    // With a size track whose range starts at 1, any in-range value truncates to at least 1.
    Effect.SetSize(TruncInt(FSize));
    ApplyEffectToBitmap(Effect, Bitmap);
  }
  std::unique_ptr<TvgActionSnapshot> Clone() const override { return std::make_unique<TBevelSnapshot>(*this); }

 private:
  float FDir, FSize;
};

}  // namespace

// ---------------------------------------------------------------------------
// Shadow

TvgShadowItem::TvgShadowItem(QWidget* Parent) : TvgEffectItem(Parent) {
  BuildStyleHeader("Shadow Effect", 150);
  // Each row gives Min, Max, thumb length and start value in that order.
  DirTrack = AddTrackRow("Direction:", "dirValue", 0, 360, 80, 45);
  DistTrack = AddTrackRow("Distance:", "distValue", 0, 20, 5, 5);
  ColorSwatch = AddColorRow("Color:", "colorValue", 0xFF000000u);
  OpacTrack = AddTrackRow("Opacity:", "opacValue", 0, 1, 0.1f, 0.7f);
  SoftTrack = AddTrackRow("Softness:", "softValue", 0, 1, 0.1f, 0.3f);
}

float TvgShadowItem::dirValue() const { return DirTrack->Value(); }
void TvgShadowItem::SetdirValue(float V) { DirTrack->SetValue(V); }
float TvgShadowItem::distValue() const { return DistTrack->Value(); }
void TvgShadowItem::SetdistValue(float V) { DistTrack->SetValue(V); }
float TvgShadowItem::softValue() const { return SoftTrack->Value(); }
void TvgShadowItem::SetsoftValue(float V) { SoftTrack->SetValue(V); }
TvgBrush& TvgShadowItem::colorValue() const { return ColorSwatch->Fill(); }
float TvgShadowItem::opacValue() const { return OpacTrack->Value(); }
void TvgShadowItem::SetopacValue(float V) { OpacTrack->SetValue(V); }

std::unique_ptr<TvgActionSnapshot> TvgShadowItem::TakeSnapshot() const {
  return std::make_unique<TShadowSnapshot>(*this);
}

// The base record comes first, then colour, direction, distance, softness and opacity.
// LoadFromReader reads in exactly this order, which differs from the row order in the constructor.
void TvgShadowItem::SaveToWriter(TWriter& Writer) {
  TvgActionItem::SaveToWriter(Writer);
  WriteBrush(Writer, colorValue());
  Writer.WriteFloat(dirValue());
  Writer.WriteFloat(distValue());
  Writer.WriteFloat(softValue());
  Writer.WriteFloat(opacValue());
}

void TvgShadowItem::LoadFromReader(TReader& Reader) {
  TvgActionItem::LoadFromReader(Reader);
  // Reads the brush record that WriteBrush produced, before any of the tracks.
  ColorSwatch->ReadFill(Reader);
  LoadTrack(Reader, DirTrack);
  LoadTrack(Reader, DistTrack);
  // Softness is read before opacity, matching the write order, although the panel shows opacity
  // first.
  LoadTrack(Reader, SoftTrack);
  LoadTrack(Reader, OpacTrack);
}

// ---------------------------------------------------------------------------
// Glow

TvgGlowItem::TvgGlowItem(QWidget* Parent) : TvgEffectItem(Parent) {
  BuildStyleHeader("Glow Effect", 110);
  ColorSwatch = AddColorRow("Color:", "colorValue", 0xFFFFD700u);
  OpacTrack = AddTrackRow("Opacity:", "opacValue", 0, 1, 0.1f, 0.8f);
  SoftTrack = AddTrackRow("Softness:", "softValue", 0, 1, 0.1f, 0.4f);
}

std::unique_ptr<TvgActionSnapshot> TvgGlowItem::TakeSnapshot() const {
  return std::make_unique<TGlowSnapshot>(*this);
}

void TvgGlowItem::SaveToWriter(TWriter& Writer) {
  TvgActionItem::SaveToWriter(Writer);
  // The glow record is colour, opacity, softness; LoadFromReader mirrors it.
  WriteBrush(Writer, ColorSwatch->Fill());
  Writer.WriteFloat(OpacTrack->Value());
  Writer.WriteFloat(SoftTrack->Value());
}

void TvgGlowItem::LoadFromReader(TReader& Reader) {
  TvgActionItem::LoadFromReader(Reader);
  ColorSwatch->ReadFill(Reader);
  LoadTrack(Reader, OpacTrack);
  LoadTrack(Reader, SoftTrack);
}

// ---------------------------------------------------------------------------
// Reflection

TvgReflectionItem::TvgReflectionItem(QWidget* Parent) : TvgEffectItem(Parent) {
  BuildStyleHeader("Reflection Effect", 90);
  // The only track with negative values; its start of 0 sits in the middle of the range.
  OffsetTrack = AddTrackRow("Offset:", "offsetValue", -180, 180, 0, 0);
  OpacTrack = AddTrackRow("Opacity:", "opacValue", 0, 1, 0.1f, 0.8f);
}

std::unique_ptr<TvgActionSnapshot> TvgReflectionItem::TakeSnapshot() const {
  return std::make_unique<TReflectionSnapshot>(*this);
}

void TvgReflectionItem::SaveToWriter(TWriter& Writer) {
  TvgActionItem::SaveToWriter(Writer);
  // Opacity is written before offset, the reverse of the row order; LoadFromReader follows the
  // written order.
  Writer.WriteFloat(OpacTrack->Value());
  Writer.WriteFloat(OffsetTrack->Value());
}

void TvgReflectionItem::LoadFromReader(TReader& Reader) {
  TvgActionItem::LoadFromReader(Reader);
  LoadTrack(Reader, OpacTrack);
  LoadTrack(Reader, OffsetTrack);
}

// ---------------------------------------------------------------------------
// Bevel

TvgBevelItem::TvgBevelItem(QWidget* Parent) : TvgEffectItem(Parent) {
  BuildStyleHeader("Bevel Effect", 75);
  DirTrack = AddTrackRow("Direction:", "dirValue", 0, 360, 80, 45);
  // Size starts at 1 rather than 0, unlike the shadow's distance.
  SizeTrack = AddTrackRow("Size:", "sizeValue", 1, 20, 5, 5);
}

std::unique_ptr<TvgActionSnapshot> TvgBevelItem::TakeSnapshot() const {
  return std::make_unique<TBevelSnapshot>(*this);
}

void TvgBevelItem::SaveToWriter(TWriter& Writer) {
  TvgActionItem::SaveToWriter(Writer);
  // The bevel record is direction then size; changing either side alone makes stored files read
  // into the wrong tracks.
  Writer.WriteFloat(DirTrack->Value());
  Writer.WriteFloat(SizeTrack->Value());
}

void TvgBevelItem::LoadFromReader(TReader& Reader) {
  TvgActionItem::LoadFromReader(Reader);
  LoadTrack(Reader, DirTrack);
  LoadTrack(Reader, SizeTrack);
}

// ---------------------------------------------------------------------------

void RegisterEffectStyles() {
  // Each name passed here matches what the class's ClassName returns.
  RegisterClassOf<TvgBevelItem>("TvgBevelItem", KItemCategory);
  RegisterClassOf<TvgShadowItem>("TvgShadowItem", KItemCategory);
  RegisterClassOf<TvgGlowItem>("TvgGlowItem", KItemCategory);
  RegisterClassOf<TvgReflectionItem>("TvgReflectionItem", KItemCategory);
}
