/*
 * Implements the brush model: TvgBrush keeps a style, a solid colour and one part for each other
 * style (gradient, bitmap, resource reference, visual reference), and each part forwards its
 * changes to the brush's Change. Every TvgObject is recorded with its creating thread in a global
 * list under GSceneLock, so references by name resolve only to objects of the calling thread. A
 * reference holds a raw pointer and registers a free-notify on its target, keyed by itself, which
 * clears the pointer when the target dies; a resource reference then looks its name up again.
 * Property lists are built once per class and store only the parts the current style uses.
 */
#include "vg_brush.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "vg_errors.h"
#include "vg_text.h"
#include "vg_numeric.h"

namespace {

// Every Assign taking a TPersistent calls this when its dynamic_cast fails.
[[noreturn]] void CannotAssign(const TPersistent& Source, const char* Target) {
  throw EAssignError("Cannot assign a " + Source.ClassName() + " to a " + Target);
}

// Every live scene object with the thread that made it, for the look-ups by
// name. A look-up finds only objects of its own thread: a render on another
// thread must never reach an object that the window's thread may change or
// free meanwhile (a style file being read holds named brush objects).
struct TSceneEntry {
  TvgObject* Object;
  std::thread::id Thread;
};
// Guards the object list and each object's resource name, which the look-ups read while holding
// it.
std::mutex GSceneLock;
// A function-local static is built on first use, so objects made during other files' static
// initialisation can register.
std::vector<TSceneEntry>& SceneObjects() {
  static std::vector<TSceneEntry> List;
  return List;
}

// Stored names of the enum values, given to props::Enumeration for Style and WrapMode.
const std::vector<std::string> BrushStyleNames = {"vgBrushNone",   "vgBrushSolid",    "vgBrushGradient",
                                                  "vgBrushBitmap", "vgBrushResource", "vgBrushVisual"};
const std::vector<std::string> GradientStyleNames = {"vgLinearGradient", "vgRadialGradient"};
const std::vector<std::string> WrapModeNames = {"vgWrapTile", "vgWrapTileOriginal", "vgWrapTileStretch"};

}  // namespace

// Works byte by byte from the top; each byte moves from C1's toward C2's by (B - A) x T and is cut
// to 8 bits before shifting, so no channel carries into the next. For A 0, B 255, T 0.5 the step
// is 127.5 before TruncLowByte.
TvgColor InterpolateColor(TvgColor C1, TvgColor C2, float T) {
  TvgColor Result = 0;
  for (int Shift = 24; Shift >= 0; Shift -= 8) {
    const int A = static_cast<int>((C1 >> Shift) & 0xFF);
    const int B = static_cast<int>((C2 >> Shift) & 0xFF);
    const long double Step = static_cast<long double>(B - A) * static_cast<long double>(T);
    const std::uint8_t Byte = static_cast<std::uint8_t>(A + TruncLowByte(Step));
    Result |= static_cast<TvgColor>(Byte) << Shift;
  }
  return Result;
}

// ---------------------------------------------------------------------------
// TvgObject

TvgObject::TvgObject() {
  std::lock_guard<std::mutex> L(GSceneLock);
  SceneObjects().push_back({this, std::this_thread::get_id()});
}

TvgObject::~TvgObject() {
  {
    std::lock_guard<std::mutex> L(GSceneLock);
    // Unregistered before the notifies run, so no look-up returns this object while it is torn
    // down.
    std::erase_if(SceneObjects(), [this](const TSceneEntry& E) { return E.Object == this; });
  }
  // Moving the list out first means a notify that adds or removes entries here cannot alter the
  // list being walked; clear() leaves the moved-from vector empty.
  auto Notifies = std::move(FFreeNotifies);
  FFreeNotifies.clear();
  for (auto& N : Notifies) N.second();
}

void TvgObject::SetResourceName(const std::string& Value) {
  // Locks because FindResourceObject reads resource names under this lock.
  std::lock_guard<std::mutex> L(GSceneLock);
  FResourceName = Value;
}

void TvgObject::AddFreeNotify(const void* Key, std::function<void()> Notify) {
  // One notify per key: adding again for the same key replaces the earlier one.
  RemoveFreeNotify(Key);
  FFreeNotifies.emplace_back(Key, std::move(Notify));
}

void TvgObject::RemoveFreeNotify(const void* Key) {
  FFreeNotifies.erase(std::remove_if(FFreeNotifies.begin(), FFreeNotifies.end(),
                                     [Key](const auto& N) { return N.first == Key; }),
                      FFreeNotifies.end());
}

// An empty name finds nothing. Otherwise returns this thread's first object, in creation order,
// whose resource name matches by SameText.
TvgObject* FindResourceObject(const std::string& Name) {
  if (Name.empty()) return nullptr;
  const std::thread::id Here = std::this_thread::get_id();
  std::lock_guard<std::mutex> L(GSceneLock);
  for (const TSceneEntry& E : SceneObjects())
    if (E.Thread == Here && SameText(E.Object->ResourceName(), Name)) return E.Object;
  return nullptr;
}

// Same search over Name instead of the resource name; the visual reference reads through it.
TvgObject* FindSceneObject(const std::string& Name) {
  if (Name.empty()) return nullptr;
  const std::thread::id Here = std::this_thread::get_id();
  std::lock_guard<std::mutex> L(GSceneLock);
  for (const TSceneEntry& E : SceneObjects())
    if (E.Thread == Here && SameText(E.Object->Name(), Name)) return E.Object;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Gradient stops

const TPropertyList* TvgGradientPoint::StreamProperties() const {
  // Built on the first call and shared by every stop.
  static const TPropertyList L{{
      props::String<TvgGradientPoint>("Color", &TvgGradientPoint::Color, &TvgGradientPoint::SetColor),
      props::Float<TvgGradientPoint>("Offset", &TvgGradientPoint::Offset, &TvgGradientPoint::SetOffset),
  }};
  return &L;
}

void TvgGradientPoint::Assign(const TPersistent& Source) {
  // Copies colour and offset directly, with no change event.
  const auto* P = dynamic_cast<const TvgGradientPoint*>(&Source);
  if (!P) CannotAssign(Source, "TvgGradientPoint");
  FColor = P->FColor;
  FOffset = P->FOffset;
}

// Stops sit behind unique_ptr, so the returned reference stays valid when the vector grows.
TvgGradientPoint& TvgGradientPoints::Add() { return *FItems.emplace_back(std::make_unique<TvgGradientPoint>()); }

void TvgGradientPoints::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("Gradient stop index out of range");
  FItems.erase(FItems.begin() + Index);
}

void TvgGradientPoints::Assign(const TvgGradientPoints& Source) {
  // Without the self-check, Clear would empty the source before it is copied.
  if (&Source == this) return;
  Clear();
  for (const auto& P : Source.FItems) Add().Assign(*P);
}

// ---------------------------------------------------------------------------
// TvgGradient

TvgGradient::TvgGradient() {
  TvgGradientPoint& First = FPoints.Add();
  First.SetIntColor(vcBlack);
  First.SetOffset(0);
  TvgGradientPoint& Last = FPoints.Add();
  Last.SetIntColor(vcWhite);
  Last.SetOffset(1);
  // Changes of the positions and the radial transform reach this gradient's OnChange.
  auto Changed = [this](TPersistent*) { Change(); };
  FStartPosition.OnChange = Changed;
  FStopPosition.OnChange = Changed;
  FRadialTransform.OnChange = Changed;
}

const TPropertyList* TvgGradient::StreamProperties() const {
  auto Linear = [](const TvgGradient& G) { return G.Style() == vgLinearGradient; };
  auto Radial = [](const TvgGradient& G) { return G.Style() == vgRadialGradient; };
  // Stops and style are always written; positions only for a linear gradient, the transform only
  // for a radial one.
  static const TPropertyList L{{
      props::Collection<TvgGradient>("Points", [](TvgGradient& G) -> TvgGradientPoints& { return G.Points(); }),
      props::Enumeration<TvgGradient, TvgGradientStyle>("Style", GradientStyleNames, &TvgGradient::Style,
                                                         &TvgGradient::SetStyle),
      props::Stored<TvgGradient>(
          props::Object<TvgGradient>("StartPosition",
                                     [](TvgGradient& G) -> TvgPosition& { return G.StartPosition(); }),
          Linear),
      props::Stored<TvgGradient>(
          props::Object<TvgGradient>("StopPosition", [](TvgGradient& G) -> TvgPosition& { return G.StopPosition(); }),
          Linear),
      props::Stored<TvgGradient>(
          props::Object<TvgGradient>("RadialTransform",
                                     [](TvgGradient& G) -> TvgTransform& { return G.RadialTransform(); }),
          Radial),
  }};
  return &L;
}

void TvgGradient::SetStyle(TvgGradientStyle Value) {
  if (FStyle == Value) return;
  FStyle = Value;
  Change();
}

void TvgGradient::SetColor(const std::string& Value) {
  // Only the first stop takes the colour; with no stops nothing happens, and no Change is called
  // here.
  if (FPoints.Count() > 0) FPoints.GetPoint(0).SetColor(Value);
}

void TvgGradient::Change() {
  if (OnChange) OnChange(this);
}

TvgColor TvgGradient::ColorAtOffset(float Offset) const {
  const int N = FPoints.Count();
  // Fewer than two stops give 0; the offset is clamped to 0..1, and offsets outside the first and
  // last stop take that stop's colour.
  if (N < 2) return 0;
  if (Offset < 0) Offset = 0;
  if (Offset > 1) Offset = 1;
  const TvgGradientPoint& First = FPoints.GetPoint(0);
  const TvgGradientPoint& Last = FPoints.GetPoint(N - 1);
  if (Offset < First.Offset()) return First.IntColor();
  if (Offset > Last.Offset()) return Last.IntColor();
  TvgColor Result = 0;
  // Every segment that starts at or before the offset is visited; the last decides.
  for (int i = 0; i < N - 1; ++i) {
    const TvgGradientPoint& P = FPoints.GetPoint(i);
    const TvgGradientPoint& Q = FPoints.GetPoint(i + 1);
    // With stops 0 black, 0.5 red and 1 white, offset 0.75 first interpolates black to red at T
    // 1.5, then red to white at T 0.5 overwrites it, giving halfway from red to white.
    if (!(P.Offset() <= Offset)) continue;
    const long double Span = static_cast<long double>(Q.Offset()) - P.Offset();
    // Two stops at one offset form an empty segment that takes its first stop's colour, open to
    // overwriting by a later segment.
    if (Span <= 0) {
      Result = P.IntColor();
      continue;
    }
    float T = static_cast<float>(static_cast<long double>(Offset) - P.Offset());
    T = static_cast<float>(static_cast<long double>(T) / Span);
    Result = InterpolateColor(P.IntColor(), Q.IntColor(), T);
  }
  return Result;
}

void TvgGradient::Assign(const TPersistent& Source) {
  const auto* G = dynamic_cast<const TvgGradient*>(&Source);
  if (!G) CannotAssign(Source, "TvgGradient");
  if (G == this) return;
  // With OnChange suspended, nested changes, including the positions' handlers that route through
  // Change, yield one notification at the end.
  WithEventSuspended(OnChange, [&] {
    FPoints.Assign(G->FPoints);
    FStyle = G->FStyle;
    // Only the source style's geometry is copied; the other keeps its own values.
    if (FStyle == vgLinearGradient) {
      FStopPosition.Assign(G->FStopPosition);
      FStartPosition.Assign(G->FStartPosition);
    } else {
      FRadialTransform.Assign(G->FRadialTransform);
    }
  });
  Change();
}

// ---------------------------------------------------------------------------
// TvgBrushBitmap

// The stored form of the brush's picture: one binary "PNG" property holding
// the bitmap's encoded bytes.
class TvgBrushBitmap::TBitmapProperties : public TPersistent {
 public:
  explicit TBitmapProperties(TvgBitmap& ABitmap) : FBitmap(ABitmap) {}
  std::string ClassName() const override { return "TvgBitmap"; }
  const TPropertyList* StreamProperties() const override {
    static const TPropertyList L{{
        props::Binary<TBitmapProperties>(TvgBitmap::StreamPropertyName, &TBitmapProperties::Encoded,
                                         &TBitmapProperties::Decode),
    }};
    return &L;
  }
  // SaveToStream's bytes, PNG or JPEG depending on the picture's alpha.
  std::vector<std::uint8_t> Encoded() const {
    TMemoryStream S;
    FBitmap.SaveToStream(S);
    return S.Data();
  }
  // Bytes that do not decode leave the picture as it was.
  void Decode(const std::vector<std::uint8_t>& Data) {
    TMemoryStream S(Data);
    FBitmap.LoadFromStream(S);
  }

 private:
  TvgBitmap& FBitmap;
};

TvgBrushBitmap::TvgBrushBitmap()
    : FBitmap(std::make_unique<TvgBitmap>(1, 1)), FBitmapProperties(std::make_unique<TBitmapProperties>(*FBitmap)) {}

// Defined here, where TBitmapProperties is complete, as unique_ptr's deleter requires.
TvgBrushBitmap::~TvgBrushBitmap() = default;

const TPropertyList* TvgBrushBitmap::StreamProperties() const {
  static const TPropertyList L{{
      props::Object<TvgBrushBitmap>("Bitmap",
                                    [](TvgBrushBitmap& B) -> TBitmapProperties& { return *B.FBitmapProperties; }),
      props::Enumeration<TvgBrushBitmap, TvgWrapMode>("WrapMode", WrapModeNames, &TvgBrushBitmap::WrapMode,
                                                       &TvgBrushBitmap::SetWrapMode),
  }};
  return &L;
}

void TvgBrushBitmap::SetWrapMode(TvgWrapMode Value) {
  if (FWrapMode == Value) return;
  FWrapMode = Value;
  if (OnChange) OnChange(this);
}

void TvgBrushBitmap::Assign(const TPersistent& Source) {
  const auto* B = dynamic_cast<const TvgBrushBitmap*>(&Source);
  if (!B) CannotAssign(Source, "TvgBrushBitmap");
  FWrapMode = B->FWrapMode;
  FBitmap->Assign(*B->FBitmap);
  // Fires even when the source held the same values.
  if (OnChange) OnChange(this);
}

// ---------------------------------------------------------------------------
// TvgBrushResource

TvgBrushResource::~TvgBrushResource() {
  // Removes the notify so the resource cannot later write into a destroyed reference.
  if (FResource) FResource->RemoveFreeNotify(this);
}

const TPropertyList* TvgBrushResource::StreamProperties() const {
  static const TPropertyList L{{
      props::String<TvgBrushResource>("ResourceName", &TvgBrushResource::ResourceName,
                                      &TvgBrushResource::SetResourceName),
  }};
  return &L;
}

// Const so GetBrush can cache through it. The notify keyed by this clears FResource when the
// resource dies, after which GetBrush looks the name up again; nullptr stops tracking but keeps
// the name.
void TvgBrushResource::Track(TvgBrushObject* Value) const {
  if (Value == FResource) return;
  if (FResource) FResource->RemoveFreeNotify(this);
  FResource = Value;
  if (Value) {
    FResourceName = Value->ResourceName();
    Value->AddFreeNotify(this, [this] { FResource = nullptr; });
  }
}

void TvgBrushResource::SetResource(TvgBrushObject* Value) { Track(Value); }

// The cached pointer comes first; otherwise the name is looked up on this thread, objects that are
// not brush objects are ignored, and a hit is cached through Track. An empty name or no hit gives
// nullptr.
TvgBrush* TvgBrushResource::GetBrush() const {
  if (FResource) return &FResource->Brush();
  if (FResourceName.empty()) return nullptr;
  auto* Found = dynamic_cast<TvgBrushObject*>(FindResourceObject(FResourceName));
  if (!Found) return nullptr;
  Track(Found);
  return &Found->Brush();
}

void TvgBrushResource::Assign(const TPersistent& Source) {
  const auto* R = dynamic_cast<const TvgBrushResource*>(&Source);
  if (!R) CannotAssign(Source, "TvgBrushResource");
  // Tracks the source's object, then takes its stored name, which can differ from that object's
  // current resource name; no OnChange fires.
  SetResource(R->FResource);
  FResourceName = R->FResourceName;
}

// ---------------------------------------------------------------------------
// TvgVisual

TvgVisual::~TvgVisual() {
  if (FVisualObject) FVisualObject->RemoveFreeNotify(this);
}

const TPropertyList* TvgVisual::StreamProperties() const {
  static const TPropertyList L{{
      props::Reference<TvgVisual>(
          "VisualObject", [](const TvgVisual& V) { return V.VisualObject() ? V.VisualObject()->Name() : std::string(); },
          [](TvgVisual& V, const std::string& Name) { V.SetVisualObject(FindSceneObject(Name)); }),
  }};
  return &L;
}

void TvgVisual::SetVisualObject(TvgObject* Value) {
  if (Value == FVisualObject) return;
  if (FVisualObject) FVisualObject->RemoveFreeNotify(this);
  FVisualObject = Value;
  // OnChange fires before the notify is registered; the notify clears the pointer on the target's
  // death without firing OnChange.
  if (OnChange) OnChange(this);
  if (Value) Value->AddFreeNotify(this, [this] { FVisualObject = nullptr; });
}

void TvgVisual::Assign(const TPersistent& Source) {
  const auto* V = dynamic_cast<const TvgVisual*>(&Source);
  if (!V) CannotAssign(Source, "TvgVisual");
  SetVisualObject(V->FVisualObject);
}

// ---------------------------------------------------------------------------
// TvgBrush

TvgBrush::TvgBrush(TvgBrushStyle ADefaultStyle, TvgColor ADefaultColor)
    : FSolidColor(ADefaultColor), FStyle(ADefaultStyle), FDefaultStyle(ADefaultStyle), FDefaultColor(ADefaultColor) {
  // Every part forwards its changes to Change, so one OnChange covers them all.
  auto Changed = [this](TPersistent*) { Change(); };
  FGradient = std::make_unique<TvgGradient>();
  FGradient->OnChange = Changed;
  FVisual = std::make_unique<TvgVisual>();
  FVisual->OnChange = Changed;
  FResource = std::make_unique<TvgBrushResource>();
  FResource->OnChange = Changed;
  FBitmap = std::make_unique<TvgBrushBitmap>();
  FBitmap->OnChange = Changed;
}

TvgBrush::~TvgBrush() {
  FBitmap.reset();
  FVisual.reset();
  FResource.reset();
  FGradient.reset();
}

const TPropertyList* TvgBrush::StreamProperties() const {
  auto StyleIs = [](TvgBrushStyle S) { return [S](const TvgBrush& B) { return B.FStyle == S; }; };
  // Color is written only for a solid brush whose colour differs from its default, Style only when
  // it differs from the default style, each part only when the style uses it.
  static const TPropertyList L{{
      props::Stored<TvgBrush>(props::String<TvgBrush>("Color", &TvgBrush::GetColor, &TvgBrush::SetColor),
                              [](const TvgBrush& B) {
                                return B.FStyle == vgBrushSolid && B.FSolidColor != B.FDefaultColor;
                              }),
      props::Stored<TvgBrush>(
          props::Object<TvgBrush>("Bitmap", [](TvgBrush& B) -> TvgBrushBitmap& { return B.Bitmap(); }),
          StyleIs(vgBrushBitmap)),
      props::Stored<TvgBrush>(
          props::Enumeration<TvgBrush, TvgBrushStyle>("Style", BrushStyleNames, &TvgBrush::Style, &TvgBrush::SetStyle),
          [](const TvgBrush& B) { return B.FStyle != B.FDefaultStyle; }),
      props::Stored<TvgBrush>(
          props::Object<TvgBrush>("Gradient", [](TvgBrush& B) -> TvgGradient& { return B.Gradient(); }),
          StyleIs(vgBrushGradient)),
      props::Stored<TvgBrush>(
          props::Object<TvgBrush>("Resource", [](TvgBrush& B) -> TvgBrushResource& { return B.Resource(); }),
          StyleIs(vgBrushResource)),
      props::Stored<TvgBrush>(props::Object<TvgBrush>("Visual", [](TvgBrush& B) -> TvgVisual& { return B.Visual(); }),
                              StyleIs(vgBrushVisual)),
  }};
  return &L;
}

void TvgBrush::Change() {
  if (OnChange) OnChange(this);
}

void TvgBrush::SetStyle(TvgBrushStyle Value) {
  if (FStyle == Value) return;
  FStyle = Value;
  Change();
}

void TvgBrush::SetColor(const std::string& Value) {
  // The solid colour always takes the value; the first gradient stop also does when the brush is a
  // gradient.
  SetSolidColor(TextToColor(Value));
  if (FStyle == vgBrushGradient) FGradient->SetColor(Value);
}

TvgColor TvgBrush::GetSolidColor() const {
  // Resource brushes may point at each other; a cycle ends at the field.
  thread_local int Depth = 0;
  // A resource brush reports the colour of the brush it refers to. Depth is per thread and caps
  // the chain at 32: if A refers to B and B to A, calls alternate until Depth reaches 32, and that
  // brush returns its own field.
  if (FStyle == vgBrushResource && Depth < 32) {
    if (const TvgBrush* B = FResource->GetBrush()) {
      ++Depth;
      const TvgColor C = B->GetSolidColor();
      --Depth;
      return C;
    }
  }
  return FSolidColor;
}

void TvgBrush::SetSolidColor(TvgColor Value) {
  if (FSolidColor == Value) return;
  FSolidColor = Value;
  Change();
}

void TvgBrush::Assign(const TPersistent& Source) {
  const auto* B = dynamic_cast<const TvgBrush*>(&Source);
  if (!B) CannotAssign(Source, "TvgBrush");
  if (B == this) return;
  WithEventSuspended(OnChange, [&] {
    FDefaultStyle = B->FDefaultStyle;
    FDefaultColor = B->FDefaultColor;
    // Resolved through the source's resource chain, so copying a resource brush stores the
    // referenced colour.
    FSolidColor = B->GetSolidColor();
    FStyle = B->FStyle;
    // Only the part the style uses is copied; the others keep their values.
    switch (FStyle) {
      case vgBrushGradient:
        FGradient->Assign(*B->FGradient);
        break;
      case vgBrushBitmap:
        FBitmap->Assign(*B->FBitmap);
        break;
      case vgBrushResource:
        FResource->Assign(*B->FResource);
        break;
      case vgBrushVisual:
        FVisual->Assign(*B->FVisual);
        break;
      default:
        break;
    }
  });
  Change();
}

// ---------------------------------------------------------------------------
// TvgBrushObject

TvgBrushObject::TvgBrushObject() : FBrush(std::make_unique<TvgBrush>(vgBrushSolid, vcWhite)) {}

TvgBrushObject::~TvgBrushObject() = default;

const TPropertyList* TvgBrushObject::StreamProperties() const {
  static const TPropertyList L{{
      props::Object<TvgBrushObject>("Brush", [](TvgBrushObject& O) -> TvgBrush& { return O.Brush(); }),
  }};
  return &L;
}

// A brush object with an empty resource name adopts its name, so FindResourceObject finds it by
// that name; later renames leave the resource name as it is.
void TvgBrushObject::SetName(const std::string& Value) {
  TvgObject::SetName(Value);
  if (ResourceName().empty()) SetResourceName(Value);
}

void RegisterBrushClasses() {
  static std::once_flag Once;
  // call_once registers the class once, however often this runs.
  std::call_once(Once, [] { RegisterClassOf<TvgBrushObject>("TvgBrushObject", "Brushes"); });
}

namespace {
// Runs the registration during this file's static initialisation, with no explicit call needed.
const bool GBrushClassesRegistered = (RegisterBrushClasses(), true);
}  // namespace
