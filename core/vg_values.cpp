/*
 * Implements the small change-notifying values of the scene. Most setters compare the new value
 * with the stored one, store it, and call Change, which fires OnChange when it is set. Each Assign
 * accepts only its own class, checked through dynamic_cast, and throws EAssignError for any other
 * source. Each StreamProperties returns a function-local static list that all instances share. In
 * TvgBounds and TvgPosition, the single fields are never stored, and a combined text property is
 * stored only when the value differs from the default given at construction. TvgTransform routes
 * its four positions' OnChange to MatrixChanged, so an edit to any of them rebuilds its matrix.
 */
#include "vg_values.h"

#include "vg_errors.h"
#include "vg_typedstream.h"

namespace {

// Marked noreturn, so in each Assign control never reaches the dereference after a failed cast.
[[noreturn]] void CannotAssign(const TPersistent& Source, const char* Target) {
  throw EAssignError("Cannot assign a " + Source.ClassName() + " to a " + Target);
}

}  // namespace

// ---------------------------------------------------------------------------
// TvgBounds

TvgBounds::TvgBounds(const TvgRect& ADefault)
    : FDefaultValue(ADefault),
      FLeft(ADefault.Left),
      FTop(ADefault.Top),
      FRight(ADefault.Right),
      FBottom(ADefault.Bottom) {}

// The static list is built on the first call and shared by every instance, so its accessors take
// the object as an argument instead of capturing it.
const TPropertyList* TvgBounds::StreamProperties() const {
  // The edges are stored together as "Rect", only when they differ from the default.
  static const TPropertyList L{{
      props::NeverStored(props::Float<TvgBounds>("left", &TvgBounds::left, &TvgBounds::Setleft)),
      props::NeverStored(props::Float<TvgBounds>("top", &TvgBounds::top, &TvgBounds::Settop)),
      props::NeverStored(props::Float<TvgBounds>("right", &TvgBounds::right, &TvgBounds::Setright)),
      props::NeverStored(props::Float<TvgBounds>("bottom", &TvgBounds::bottom, &TvgBounds::Setbottom)),
      props::Stored<TvgBounds>(
          props::String<TvgBounds>(
              "Rect", [](const TvgBounds& B) { return RectToText(B.GetRect()); },
              [](TvgBounds& B, const std::string& S) { B.SetRect(TextToRect(S)); }),
          &TvgBounds::IsStored),
  }};
  return &L;
}

// For example, with a default of {0,0,0,0}, setting left to 2 makes the bounds stored as a single
// "Rect" text.
bool TvgBounds::IsStored() const { return !(GetRect() == FDefaultValue); }

void TvgBounds::Change() {
  if (OnChange) OnChange(this);
}

// Shared by the four edge setters. An equal value returns early, so OnChange fires only on a real
// change; a NaN never compares equal, so setting NaN always fires.
void TvgBounds::SetEdge(float& Edge, float Value) {
  if (Edge == Value) return;
  Edge = Value;
  Change();
}

void TvgBounds::Setleft(float Value) { SetEdge(FLeft, Value); }
void TvgBounds::Settop(float Value) { SetEdge(FTop, Value); }
void TvgBounds::Setright(float Value) { SetEdge(FRight, Value); }
void TvgBounds::Setbottom(float Value) { SetEdge(FBottom, Value); }

void TvgBounds::SetRect(const TvgRect& R) {
  if (FLeft == R.Left && FTop == R.Top && FRight == R.Right && FBottom == R.Bottom) return;
  FLeft = R.Left;
  FTop = R.Top;
  FRight = R.Right;
  FBottom = R.Bottom;
  Change();
}

// For example, R {0,0,100,50} with all edges 5 gives {5,5,95,45}. Edges larger than half of R give
// an inverted rectangle, which is returned as it is.
TvgRect TvgBounds::MarginRect(const TvgRect& R) const {
  return TvgRect{R.Left + FLeft, R.Top + FTop, R.Right - FRight, R.Bottom - FBottom};
}

bool TvgBounds::marginEmpty() const { return FLeft == 0 && FTop == 0 && FRight == 0 && FBottom == 0; }

// Unlike marginEmpty, this reads the four edges as a rectangle rather than as distances.
bool TvgBounds::empty() const { return IsRectEmpty(GetRect()); }

void TvgBounds::Assign(const TPersistent& Source) {
  const auto* B = dynamic_cast<const TvgBounds*>(&Source);
  if (!B) CannotAssign(Source, "TvgBounds");
  SetRect(B->GetRect());
}

// ---------------------------------------------------------------------------
// TvgPosition

TvgPosition::TvgPosition(const TvgPoint& ADefault) : FDefaultValue(ADefault), FX(ADefault.X), FY(ADefault.Y) {}

// The stored test compares the fields with the construction default directly.
const TPropertyList* TvgPosition::StreamProperties() const {
  static const TPropertyList L{{
      props::NeverStored(props::Float<TvgPosition>("X", &TvgPosition::X, &TvgPosition::SetX)),
      props::NeverStored(props::Float<TvgPosition>("Y", &TvgPosition::Y, &TvgPosition::SetY)),
      props::Stored<TvgPosition>(
          props::String<TvgPosition>(
              "Point", [](const TvgPosition& P) { return PointToText(P.GetPoint()); },
              [](TvgPosition& P, const std::string& S) { P.SetPoint(TextToPoint(S)); }),
          [](const TvgPosition& P) { return P.FX != P.FDefaultValue.X || P.FY != P.FDefaultValue.Y; }),
  }};
  return &L;
}

void TvgPosition::Change() {
  if (OnChange) OnChange(this);
}

void TvgPosition::SetX(float Value) {
  if (FX == Value) return;
  FX = Value;
  Change();
}

void TvgPosition::SetY(float Value) {
  if (FY == Value) return;
  FY = Value;
  Change();
}

void TvgPosition::SetPoint(const TvgPoint& P) {
  FX = P.X;
  FY = P.Y;
  Change();
}

// SetPoint has no equality check, so Assign fires OnChange even when the source holds the same
// point.
void TvgPosition::Assign(const TPersistent& Source) {
  const auto* P = dynamic_cast<const TvgPosition*>(&Source);
  if (!P) CannotAssign(Source, "TvgPosition");
  SetPoint(P->GetPoint());
}

// ---------------------------------------------------------------------------
// TvgTransform

TvgTransform::TvgTransform() {
  // A single lambda that captures this is copied into all four positions. This is why copying a
  // TvgTransform is deleted.
  auto Rebuild = [this](TPersistent*) { MatrixChanged(); };
  FPosition.OnChange = Rebuild;
  FScale.OnChange = Rebuild;
  FSkew.OnChange = Rebuild;
  FRotateCenter.OnChange = Rebuild;
}

const TPropertyList* TvgTransform::StreamProperties() const {
  static const TPropertyList L{{
      props::Object<TvgTransform>("Position", [](TvgTransform& T) -> TvgPosition& { return T.Position(); }),
      props::Object<TvgTransform>("Scale", [](TvgTransform& T) -> TvgPosition& { return T.Scale(); }),
      props::Float<TvgTransform>("RotateAngle", &TvgTransform::RotateAngle, &TvgTransform::SetRotateAngle),
      props::Object<TvgTransform>("RotateCenter", [](TvgTransform& T) -> TvgPosition& { return T.RotateCenter(); }),
  }};
  return &L;
}

void TvgTransform::SetRotateAngle(float Value) {
  if (FRotateAngle == Value) return;
  FRotateAngle = Value;
  MatrixChanged();
}

// The scale goes on the diagonal, the position in row 2 and the skew in column 2. For example,
// Scale (2,3) and Position (10,20) at angle 0 give m00=2, m11=3, m20=10 and m21=20.
void TvgTransform::MatrixChanged() {
  TvgMatrix M = IdentityMatrix;
  M.m[0][0] = FScale.X();
  M.m[1][1] = FScale.Y();
  M.m[2][0] = FPosition.X();
  M.m[2][1] = FPosition.Y();
  M.m[0][2] = FSkew.X();
  M.m[1][2] = FSkew.Y();
  // The rotation applies first, about the origin; RotateCenter is not part of it.
  if (FRotateAngle != 0) M = MatrixMultiply(RotationMatrix(DegToRad(FRotateAngle)), M);
  FMatrix = M;
  if (OnChange) OnChange(this);
}

void TvgTransform::Assign(const TPersistent& Source) {
  const auto* T = dynamic_cast<const TvgTransform*>(&Source);
  if (!T) CannotAssign(Source, "TvgTransform");
  // The fields are written directly, bypassing SetX and SetY, so the positions' OnChange handlers
  // do not rebuild the matrix four times. The single MatrixChanged call below rebuilds it and
  // fires OnChange once.
  auto Copy = [](TvgPosition& To, const TvgPosition& From) {
    To.FX = From.FX;
    To.FY = From.FY;
  };
  Copy(FPosition, T->FPosition);
  Copy(FScale, T->FScale);
  Copy(FSkew, T->FSkew);
  Copy(FRotateCenter, T->FRotateCenter);
  FRotateAngle = T->FRotateAngle;
  MatrixChanged();
}

// ---------------------------------------------------------------------------
// TvgFont

TvgFont::TvgFont() : FFamily(DefaultFamily), FSize(DefaultSize), FStyle(vgFontRegular) {}

// Style is always stored. Its name list must follow the order of the TvgFontStyle enum, so that
// each name maps to its value.
const TPropertyList* TvgFont::StreamProperties() const {
  static const TPropertyList L{{
      props::Stored<TvgFont>(props::String<TvgFont>("Family", &TvgFont::Family, &TvgFont::SetFamily),
                             [](const TvgFont& F) { return F.Family() != DefaultFamily; }),
      props::Stored<TvgFont>(props::Float<TvgFont>("Size", &TvgFont::Size, &TvgFont::SetSize),
                             [](const TvgFont& F) { return F.Size() != DefaultSize; }),
      props::Enumeration<TvgFont, TvgFontStyle>(
          "Style", {"vgFontRegular", "vgFontBold", "vgFontItalic", "vgFontBoldItalic", "vgFontUnderline", "vgFontStrikeout"},
          &TvgFont::Style, &TvgFont::SetStyle),
  }};
  return &L;
}

void TvgFont::Change() {
  if (OnChange) OnChange(this);
}

void TvgFont::SetFamily(const std::string& Value) {
  if (FFamily == Value) return;
  FFamily = Value;
  Change();
}

void TvgFont::SetSize(float Value) {
  if (FSize == Value) return;
  FSize = Value;
  Change();
}

void TvgFont::SetStyle(TvgFontStyle Value) {
  if (FStyle == Value) return;
  FStyle = Value;
  Change();
}

// Change is called without any comparison, so OnChange fires even when the source font is
// identical.
void TvgFont::Assign(const TPersistent& Source) {
  const auto* F = dynamic_cast<const TvgFont*>(&Source);
  if (!F) CannotAssign(Source, "TvgFont");
  FFamily = F->FFamily;
  FSize = F->FSize;
  FStyle = F->FStyle;
  Change();
}
