// Image effects: a decoration computed from a picture's own pixels (shadow,
// blur, glow, inner glow, bevel, reflection).
//
// The protocol a caller follows for an object whose picture occupies Obj:
//   R := GetRect(Obj); make a transparent layer of R's size in whole pixels;
//   draw the object into the layer with its top-left corner at GetOffset();
//   ProcessEffect(canvas, layer, scale) turns the layer into the effect's output;
//   draw the layer at R, then the object at Obj over it unless ReplacesObject()
//   (with DrawnOverObject() the layer goes over the object instead).
//
// ProcessEffect touches only the effect, the layer passed in and storage of
// its own, so it may run on any thread (the render thread does).
#pragma once

#include <string>

#include "vg_bitmap.h"
#include "vg_color.h"
#include "vg_geometry.h"
#include "vg_registry.h"
#include "vg_typedstream.h"

class TvgCanvas;

// An effect is a component: one placed in a form is stored as a child of the
// object it decorates, with the properties that StreamProperties lists.
class TvgEffect : public TComponent {
 public:
  TvgEffect() = default;
  ~TvgEffect() override = default;
  TvgEffect(const TvgEffect&) = delete;
  TvgEffect& operator=(const TvgEffect&) = delete;

  // The area that the effect covers for an object occupying ARect.
  virtual TvgRect GetRect(const TvgRect& ARect) const;
  // Where, inside the effect's layer, the object's top-left corner goes.
  virtual TvgPoint GetOffset() const = 0;
  // Turns Visual, which holds the object's picture, into the effect layer in
  // place. Canvas may be null (no effect draws through it); Data scales
  // distances (1 for the effect styles).
  virtual void ProcessEffect(TvgCanvas* Canvas, TvgBitmap& Visual, float Data);
  // For an effect whose layer (with Data 1) depends on the alpha of the
  // picture it is given and on nothing else, each row of it on the rows
  // within this many of it only: how many. Rows whose neighbourhoods that far
  // hold the same alphas then come out the same, and a caller may process a
  // picture with fewer such rows. -1 (the default) for any other effect.
  virtual int AlphaRowReach() const { return -1; }
  // Switches the effect from the published Boolean properties of AObject
  // (the Boolean entries of its StreamProperties) named in Trigger
  // ("IsMouseOver=true;IsPressed=false"; the last evaluated item wins), when
  // ATrigger occurs in Trigger (ignoring case).
  virtual void ApplyTrigger(const TPersistent* AObject, const std::string& ATrigger);

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  const std::string& Trigger() const { return FTrigger; }
  void SetTrigger(const std::string& Value) { FTrigger = Value; }
  // The layer already holds the object: the caller does not draw it again.
  bool ReplacesObject() const { return FReplacesObject; }
  // The caller draws the layer over the object instead of under it.
  bool DrawnOverObject() const { return FDrawnOverObject; }

  // Trigger (stored when not empty) and Enabled (stored when False).
  const TPropertyList* StreamProperties() const override;

 protected:
  // Repaints the object that the effect decorates. Effects here never have a
  // parent object (they are created per render), so there is nothing to do;
  // every setter still calls it to mark where a repaint belongs.
  void UpdateParentEffects() {}

  bool FReplacesObject = false;
  bool FDrawnOverObject = false;

 private:
  bool FEnabled = true;
  std::string FTrigger;
};

class TvgShadowEffect : public TvgEffect {
 public:
  TvgShadowEffect() = default;
  std::string ClassName() const override { return "TvgShadowEffect"; }
  const TPropertyList* StreamProperties() const override;

  TvgRect GetRect(const TvgRect& ARect) const override;
  TvgPoint GetOffset() const override;
  void ProcessEffect(TvgCanvas* Canvas, TvgBitmap& Visual, float Data) override;
  int AlphaRowReach() const override;

  float Distance() const { return FDistance; }
  void SetDistance(float Value);
  // Degrees; 0 points right, angles grow clockwise on screen (y points down).
  float Direction() const { return FDirection; }
  void SetDirection(float Value);
  float Softness() const { return FSoftness; }  // 0..3
  void SetSoftness(float Value);
  float Opacity() const { return FOpacity; }  // 0..1
  void SetOpacity(float Value);
  // Text form of the colour ("#AARRGGBB" or a colour name).
  std::string ShadowColor() const { return ColorToText(FShadowColor); }
  void SetShadowColor(const std::string& Value);
  TvgColor ShadowColorValue() const { return FShadowColor; }

 private:
  float FDistance = 3;
  float FDirection = 45;
  float FSoftness = 0.3f;
  float FOpacity = 0.6f;
  TvgColor FShadowColor = 0xFF000000u;
};

class TvgBlurEffect : public TvgEffect {
 public:
  TvgBlurEffect() { FReplacesObject = true; }
  std::string ClassName() const override { return "TvgBlurEffect"; }
  const TPropertyList* StreamProperties() const override;

  TvgRect GetRect(const TvgRect& ARect) const override;
  TvgPoint GetOffset() const override;
  void ProcessEffect(TvgCanvas* Canvas, TvgBitmap& Visual, float Data) override;

  float Softness() const { return FSoftness; }  // 0..9
  void SetSoftness(float Value);

 private:
  float FSoftness = 0.3f;
};

class TvgGlowEffect : public TvgEffect {
 public:
  TvgGlowEffect() = default;
  std::string ClassName() const override { return "TvgGlowEffect"; }
  const TPropertyList* StreamProperties() const override;

  TvgRect GetRect(const TvgRect& ARect) const override;
  TvgPoint GetOffset() const override;
  void ProcessEffect(TvgCanvas* Canvas, TvgBitmap& Visual, float Data) override;
  int AlphaRowReach() const override;

  float Softness() const { return FSoftness; }  // 0..9
  void SetSoftness(float Value);
  float Opacity() const { return FOpacity; }  // 0..1
  void SetOpacity(float Value);
  std::string GlowColor() const { return ColorToText(FGlowColor); }
  void SetGlowColor(const std::string& Value);
  TvgColor GlowColorValue() const { return FGlowColor; }

 private:
  float FSoftness = 0.4f;
  float FOpacity = 0.9f;
  TvgColor FGlowColor = 0xFFFFD700u;
};

// The glow's halo inside the object's edge instead of around it.
class TvgInnerGlowEffect : public TvgGlowEffect {
 public:
  TvgInnerGlowEffect() { FDrawnOverObject = true; }
  std::string ClassName() const override { return "TvgInnerGlowEffect"; }

  void ProcessEffect(TvgCanvas* Canvas, TvgBitmap& Visual, float Data) override;
  // The inverted alpha leaves the colour of the clear pixels in the layer.
  int AlphaRowReach() const override { return -1; }
};

class TvgBevelEffect : public TvgEffect {
 public:
  TvgBevelEffect() { FReplacesObject = true; }
  std::string ClassName() const override { return "TvgBevelEffect"; }
  const TPropertyList* StreamProperties() const override;

  TvgRect GetRect(const TvgRect& ARect) const override;
  TvgPoint GetOffset() const override;
  void ProcessEffect(TvgCanvas* Canvas, TvgBitmap& Visual, float Data) override;

  // Degrees of the light; 0 points right, angles grow clockwise on screen.
  float Direction() const { return FDirection; }
  void SetDirection(float Value);
  // Relief width in pixels; negative inverts the shading without blurring.
  int Size() const { return FSize; }
  void SetSize(int Value);

 private:
  float FDirection = 45;
  int FSize = 10;
};

class TvgReflectionEffect : public TvgEffect {
 public:
  TvgReflectionEffect() = default;
  std::string ClassName() const override { return "TvgReflectionEffect"; }
  const TPropertyList* StreamProperties() const override;

  TvgRect GetRect(const TvgRect& ARect) const override;
  TvgPoint GetOffset() const override;
  void ProcessEffect(TvgCanvas* Canvas, TvgBitmap& Visual, float Data) override;

  float Opacity() const { return FOpacity; }
  void SetOpacity(float Value);
  // Pixels between the object and its reflection.
  int Offset() const { return FOffset; }
  void SetOffset(int Value);
  // Fraction of the layer height over which the reflection fades out, 0.1..1.
  float Length() const { return FLength; }
  void SetLength(float Value);

 private:
  float FOpacity = 0.5f;
  int FOffset = 0;
  float FLength = 0.5f;
};

// Cosine of the angle between two three-component vectors, 1 when either is
// (nearly) zero. Used by the bevel's shading.
struct TvgVector3D {
  float X = 0, Y = 0, Z = 0;
};
float Vector3DAngleCosine(const TvgVector3D& A, const TvgVector3D& B);

// Enters the six effect classes into the class registry under "Effects", in
// the order shadow, blur, glow, inner glow, bevel, reflection.
void RegisterEffects();
