// Small persistent values of the scene and the styles: edge distances
// (TvgBounds), points (TvgPosition), the placement of a radial gradient
// (TvgTransform) and type (TvgFont). Each tells its owner about changes
// through OnChange, copies itself with Assign and streams itself compactly.
#pragma once

#include <functional>
#include <string>

#include "vg_geometry.h"
#include "vg_registry.h"

using TNotifyEvent = std::function<void(TPersistent* Sender)>;

// Runs F with Event switched off, then restores it (F may throw).
template <class F>
void WithEventSuspended(TNotifyEvent& Event, F Body) {
  TNotifyEvent Saved = std::move(Event);
  Event = nullptr;
  try {
    Body();
  } catch (...) {
    Event = std::move(Saved);
    throw;
  }
  Event = std::move(Saved);
}

class TvgBounds : public TPersistent {
 public:
  explicit TvgBounds(const TvgRect& ADefault);
  TvgBounds(const TvgBounds&) = delete;
  TvgBounds& operator=(const TvgBounds&) = delete;

  std::string ClassName() const override { return "TvgBounds"; }
  const TPropertyList* StreamProperties() const override;

  float left() const { return FLeft; }
  float top() const { return FTop; }
  float right() const { return FRight; }
  float bottom() const { return FBottom; }
  void Setleft(float Value);
  void Settop(float Value);
  void Setright(float Value);
  void Setbottom(float Value);

  const TvgRect& DefaultValue() const { return FDefaultValue; }
  TvgRect GetRect() const { return TvgRect{FLeft, FTop, FRight, FBottom}; }
  // All four edges at once, one OnChange; nothing when no edge differs.
  void SetRect(const TvgRect& R);
  // R shrunk by the four edges.
  TvgRect MarginRect(const TvgRect& R) const;
  bool marginEmpty() const;
  bool empty() const;
  // From another TvgBounds; any other source raises EAssignError.
  void Assign(const TPersistent& Source);

  TNotifyEvent OnChange;

 private:
  void Change();
  void SetEdge(float& Edge, float Value);
  bool IsStored() const;

  TvgRect FDefaultValue;
  float FLeft, FTop, FRight, FBottom;
};

class TvgPosition : public TPersistent {
 public:
  explicit TvgPosition(const TvgPoint& ADefault);
  TvgPosition(const TvgPosition&) = delete;
  TvgPosition& operator=(const TvgPosition&) = delete;

  std::string ClassName() const override { return "TvgPosition"; }
  const TPropertyList* StreamProperties() const override;

  float X() const { return FX; }
  float Y() const { return FY; }
  void SetX(float Value);
  void SetY(float Value);
  const TvgPoint& DefaultValue() const { return FDefaultValue; }
  TvgPoint GetPoint() const { return TvgPoint{FX, FY}; }
  // Sets both and fires OnChange, also when the point does not change.
  void SetPoint(const TvgPoint& P);
  void Assign(const TPersistent& Source);

  TNotifyEvent OnChange;

 private:
  friend class TvgTransform;
  void Change();

  TvgPoint FDefaultValue;
  float FX, FY;
};

class TvgTransform : public TPersistent {
 public:
  TvgTransform();
  TvgTransform(const TvgTransform&) = delete;
  TvgTransform& operator=(const TvgTransform&) = delete;

  std::string ClassName() const override { return "TvgTransform"; }
  const TPropertyList* StreamProperties() const override;

  TvgPosition& Position() { return FPosition; }
  const TvgPosition& Position() const { return FPosition; }
  TvgPosition& Scale() { return FScale; }
  const TvgPosition& Scale() const { return FScale; }
  TvgPosition& RotateCenter() { return FRotateCenter; }
  const TvgPosition& RotateCenter() const { return FRotateCenter; }
  // The unpublished fourth position: the perspective terms m13 and m23.
  TvgPosition& Skew() { return FSkew; }
  const TvgPosition& Skew() const { return FSkew; }
  float RotateAngle() const { return FRotateAngle; }
  void SetRotateAngle(float Value);
  void SetPosition(const TvgPosition& Value) { FPosition.Assign(Value); }
  void SetScale(const TvgPosition& Value) { FScale.Assign(Value); }
  void SetRotateCenter(const TvgPosition& Value) { FRotateCenter.Assign(Value); }

  const TvgMatrix& Matrix() const { return FMatrix; }
  // Rebuilds the matrix from the positions and the angle, then fires OnChange.
  void MatrixChanged();
  void Assign(const TPersistent& Source);

  TNotifyEvent OnChange;

 private:
  TvgMatrix FMatrix;
  TvgPosition FPosition{TvgPoint{0, 0}};
  TvgPosition FScale{TvgPoint{1, 1}};
  TvgPosition FSkew{TvgPoint{0, 0}};
  TvgPosition FRotateCenter{TvgPoint{0.5f, 0.5f}};
  float FRotateAngle = 0;
};

enum TvgFontStyle { vgFontRegular, vgFontBold, vgFontItalic, vgFontBoldItalic, vgFontUnderline, vgFontStrikeout };

class TvgFont : public TPersistent {
 public:
  TvgFont();
  TvgFont(const TvgFont&) = delete;
  TvgFont& operator=(const TvgFont&) = delete;

  static constexpr const char* DefaultFamily = "Tahoma";
  static constexpr float DefaultSize = 11;

  std::string ClassName() const override { return "TvgFont"; }
  const TPropertyList* StreamProperties() const override;

  const std::string& Family() const { return FFamily; }
  void SetFamily(const std::string& Value);
  float Size() const { return FSize; }
  void SetSize(float Value);
  TvgFontStyle Style() const { return FStyle; }
  void SetStyle(TvgFontStyle Value);
  // From another TvgFont: all three copied, OnChange fired once. Platform
  // fonts are assigned through platform/vg_font_qt.h.
  void Assign(const TPersistent& Source);

  TNotifyEvent OnChange;

 private:
  void Change();

  std::string FFamily;
  float FSize;
  TvgFontStyle FStyle;
};
