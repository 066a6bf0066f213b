// Brushes: how an area is filled (not at all, one colour, a gradient of
// colour stops, a picture, another brush found by name, or the look of a
// scene object), and the brush object that carries a brush into a stream.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vg_bitmap.h"
#include "vg_color.h"
#include "vg_typedstream.h"
#include "vg_values.h"

enum TvgBrushStyle { vgBrushNone, vgBrushSolid, vgBrushGradient, vgBrushBitmap, vgBrushResource, vgBrushVisual };
enum TvgGradientStyle { vgLinearGradient, vgRadialGradient };
enum TvgWrapMode { vgWrapTile, vgWrapTileOriginal, vgWrapTileStretch };

// Each byte (alpha, red, green, blue) becomes the low 8 bits of
// c1 + Trunc((c2 - c1) * T), the product taken in extended precision.
TvgColor InterpolateColor(TvgColor C1, TvgColor C2, float T);

// ---------------------------------------------------------------------------
// Scene objects

// A named object of the scene that others may refer to. Whoever keeps a
// pointer to one registers a free notification and is told when it goes.
class TvgObject : public TComponent {
 public:
  TvgObject();
  ~TvgObject() override;
  TvgObject(const TvgObject&) = delete;
  TvgObject& operator=(const TvgObject&) = delete;

  std::string ClassName() const override { return "TvgObject"; }
  const std::string& ResourceName() const { return FResourceName; }
  void SetResourceName(const std::string& Value);

  // Notify runs once when this object is destroyed; Key identifies it for removal.
  void AddFreeNotify(const void* Key, std::function<void()> Notify);
  void RemoveFreeNotify(const void* Key);

 private:
  std::string FResourceName;
  std::vector<std::pair<const void*, std::function<void()>>> FFreeNotifies;
};

// The live scene object registered under a resource name (ASCII case
// ignored); nullptr for none or an empty name. Both look-ups find only the
// objects made on the calling thread.
TvgObject* FindResourceObject(const std::string& Name);
// The live scene object with that component name; nullptr for none.
TvgObject* FindSceneObject(const std::string& Name);

class TvgBrush;
class TvgBrushObject;

// ---------------------------------------------------------------------------
// Gradients

class TvgGradientPoint : public TPersistent {
 public:
  std::string ClassName() const override { return "TvgGradientPoint"; }
  const TPropertyList* StreamProperties() const override;

  TvgColor IntColor() const { return FColor; }
  void SetIntColor(TvgColor Value) { FColor = Value; }
  // The colour's text form; set without comparison or notification.
  std::string Color() const { return ColorToText(FColor); }
  void SetColor(const std::string& Value) { FColor = TextToColor(Value); }
  float Offset() const { return FOffset; }
  void SetOffset(float Value) { FOffset = Value; }
  // Copies colour and offset (no notification).
  void Assign(const TPersistent& Source);

 private:
  TvgColor FColor = 0;
  float FOffset = 0;
};

class TvgGradientPoints : public TCollection {
 public:
  std::string ClassName() const override { return "TvgGradientPoints"; }
  int Count() const override { return static_cast<int>(FItems.size()); }
  TvgGradientPoint& Item(int Index) override { return GetPoint(Index); }
  TPersistent& AddItem() override { return Add(); }
  void Clear() override { FItems.clear(); }

  TvgGradientPoint& GetPoint(int Index) { return *FItems.at(static_cast<std::size_t>(Index)); }
  const TvgGradientPoint& GetPoint(int Index) const { return *FItems.at(static_cast<std::size_t>(Index)); }
  TvgGradientPoint& Add();
  void Delete(int Index);
  // The stops are cleared, then each source stop is added and assigned.
  void Assign(const TvgGradientPoints& Source);

 private:
  std::vector<std::unique_ptr<TvgGradientPoint>> FItems;
};

class TvgGradient : public TPersistent {
 public:
  // Linear, top to bottom, opaque black at 0 to opaque white at 1.
  TvgGradient();
  TvgGradient(const TvgGradient&) = delete;
  TvgGradient& operator=(const TvgGradient&) = delete;

  std::string ClassName() const override { return "TvgGradient"; }
  const TPropertyList* StreamProperties() const override;

  TvgGradientPoints& Points() { return FPoints; }
  const TvgGradientPoints& Points() const { return FPoints; }
  TvgGradientStyle Style() const { return FStyle; }
  void SetStyle(TvgGradientStyle Value);
  // The gradient line of a linear gradient, in units of the filled rectangle.
  TvgPosition& StartPosition() { return FStartPosition; }
  const TvgPosition& StartPosition() const { return FStartPosition; }
  TvgPosition& StopPosition() { return FStopPosition; }
  const TvgPosition& StopPosition() const { return FStopPosition; }
  // The placement of a radial gradient.
  TvgTransform& RadialTransform() { return FRadialTransform; }
  const TvgTransform& RadialTransform() const { return FRadialTransform; }
  void SetStartPosition(const TvgPosition& Value) { FStartPosition.Assign(Value); }
  void SetStopPosition(const TvgPosition& Value) { FStopPosition.Assign(Value); }
  void SetRadialTransform(const TvgTransform& Value) { FRadialTransform.Assign(Value); }

  // The first stop takes the colour (when there is one).
  void SetColor(const std::string& Value);
  void Change();
  TvgColor ColorAtOffset(float Offset) const;
  void Assign(const TPersistent& Source);

  TNotifyEvent OnChange;

 private:
  TvgGradientPoints FPoints;
  TvgGradientStyle FStyle = vgLinearGradient;
  TvgPosition FStartPosition{TvgPoint{0, 0}};
  TvgPosition FStopPosition{TvgPoint{0, 1}};
  TvgTransform FRadialTransform;
};

// ---------------------------------------------------------------------------
// Brush parts

class TvgBrushBitmap : public TPersistent {
 public:
  TvgBrushBitmap();
  ~TvgBrushBitmap() override;
  TvgBrushBitmap(const TvgBrushBitmap&) = delete;
  TvgBrushBitmap& operator=(const TvgBrushBitmap&) = delete;

  std::string ClassName() const override { return "TvgBrushBitmap"; }
  const TPropertyList* StreamProperties() const override;

  // Changes of the bitmap's own pixels do not reach OnChange.
  TvgBitmap& Bitmap() { return *FBitmap; }
  const TvgBitmap& Bitmap() const { return *FBitmap; }
  void SetBitmap(const TvgBitmap& Value) { FBitmap->Assign(Value); }
  TvgWrapMode WrapMode() const { return FWrapMode; }
  void SetWrapMode(TvgWrapMode Value);
  // Copies the wrap mode and the picture, then fires OnChange.
  void Assign(const TPersistent& Source);

  TNotifyEvent OnChange;

 private:
  class TBitmapProperties;
  std::unique_ptr<TvgBitmap> FBitmap;
  std::unique_ptr<TBitmapProperties> FBitmapProperties;
  TvgWrapMode FWrapMode = vgWrapTile;
};

class TvgBrushResource : public TPersistent {
 public:
  TvgBrushResource() = default;
  ~TvgBrushResource() override;
  TvgBrushResource(const TvgBrushResource&) = delete;
  TvgBrushResource& operator=(const TvgBrushResource&) = delete;

  std::string ClassName() const override { return "TvgBrushResource"; }
  const TPropertyList* StreamProperties() const override;

  TvgBrushObject* Resource() const { return FResource; }
  // Tracks Value (cleared when it is destroyed) and takes its resource name.
  void SetResource(TvgBrushObject* Value);
  const std::string& ResourceName() const { return FResourceName; }
  void SetResourceName(const std::string& Value) { FResourceName = Value; }
  // The referenced brush object's brush; otherwise the brush object found under
  // ResourceName, which then becomes Resource; nullptr when there is none.
  TvgBrush* GetBrush() const;
  void Assign(const TPersistent& Source);

  // Never fired by this class; present for the owner's routing.
  TNotifyEvent OnChange;

 private:
  mutable TvgBrushObject* FResource = nullptr;
  mutable std::string FResourceName;
  void Track(TvgBrushObject* Value) const;
};

class TvgVisual : public TPersistent {
 public:
  TvgVisual() = default;
  ~TvgVisual() override;
  TvgVisual(const TvgVisual&) = delete;
  TvgVisual& operator=(const TvgVisual&) = delete;

  std::string ClassName() const override { return "TvgVisual"; }
  const TPropertyList* StreamProperties() const override;

  TvgObject* VisualObject() const { return FVisualObject; }
  void SetVisualObject(TvgObject* Value);
  void Assign(const TPersistent& Source);

  TNotifyEvent OnChange;

 private:
  TvgObject* FVisualObject = nullptr;
};

// ---------------------------------------------------------------------------

class TvgBrush : public TPersistent {
 public:
  TvgBrush(TvgBrushStyle ADefaultStyle, TvgColor ADefaultColor);
  ~TvgBrush() override;
  TvgBrush(const TvgBrush&) = delete;
  TvgBrush& operator=(const TvgBrush&) = delete;

  std::string ClassName() const override { return "TvgBrush"; }
  const TPropertyList* StreamProperties() const override;

  TvgBrushStyle Style() const { return FStyle; }
  void SetStyle(TvgBrushStyle Value);
  TvgBrushStyle DefaultStyle() const { return FDefaultStyle; }
  TvgColor DefaultColor() const { return FDefaultColor; }

  // The solid colour field's text form.
  std::string GetColor() const { return ColorToText(FSolidColor); }
  // Sets the solid colour; a gradient brush's first stop takes it too.
  void SetColor(const std::string& Value);
  // The solid colour; for a resource brush, the colour of the brush it finds.
  TvgColor GetSolidColor() const;
  void SetSolidColor(TvgColor Value);

  TvgGradient& Gradient() { return *FGradient; }
  const TvgGradient& Gradient() const { return *FGradient; }
  TvgBrushBitmap& Bitmap() { return *FBitmap; }
  const TvgBrushBitmap& Bitmap() const { return *FBitmap; }
  TvgBrushResource& Resource() { return *FResource; }
  const TvgBrushResource& Resource() const { return *FResource; }
  TvgVisual& Visual() { return *FVisual; }
  const TvgVisual& Visual() const { return *FVisual; }

  // From another TvgBrush: the defaults, the solid colour, the style and the
  // part that belongs to the new style; OnChange fired once. Any other source
  // raises EAssignError.
  void Assign(const TPersistent& Source);

  TNotifyEvent OnChange;

 private:
  void Change();

  TvgColor FSolidColor;
  TvgBrushStyle FStyle;
  TvgBrushStyle FDefaultStyle;
  TvgColor FDefaultColor;
  std::unique_ptr<TvgGradient> FGradient;
  std::unique_ptr<TvgVisual> FVisual;
  std::unique_ptr<TvgBrushResource> FResource;
  std::unique_ptr<TvgBrushBitmap> FBitmap;
};

// A scene object that carries one brush: what brush resources find by name
// and the form in which a brush is stored.
class TvgBrushObject : public TvgObject {
 public:
  // Solid white by default.
  TvgBrushObject();
  ~TvgBrushObject() override;

  std::string ClassName() const override { return "TvgBrushObject"; }
  const TPropertyList* StreamProperties() const override;
  // The name; the resource name too while that is still empty.
  void SetName(const std::string& Value) override;

  TvgBrush& Brush() { return *FBrush; }
  const TvgBrush& Brush() const { return *FBrush; }

 private:
  std::unique_ptr<TvgBrush> FBrush;
};

// Registers TvgBrushObject with the class registry (done at start-up too).
void RegisterBrushClasses();
