/*
 * Tests the brush values: their defaults, which properties a brush object writes and with what
 * bytes, gradient colour interpolation, Assign, change notifications, name lookups of resource and
 * visual brushes, and the WriteBrush/ReadBrush value form. StoredOf writes a brush object as a
 * component and reads it back into (path, raw value bytes) pairs. Value builds the expected bytes
 * with the same TWriter calls, so each check compares exact bytes rather than decoded values.
 * Round trips save one brush and read into another that starts in a different state, so only what
 * was read can pass.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "vg_brush.h"
#include "vg_brushvalue.h"
#include "vg_errors.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The stored properties of a brush object: (path, value bytes) in stream order.
struct StoredProperty {
  // Path is the property name as written, dotted through sub-objects, such as
  // "Brush.Gradient.Style".
  std::string Path;
  // Value holds the raw bytes SkipValue passed over, so it can be compared with bytes written by a
  // TWriter.
  Bytes Value;
};

// Reads back the signature, class name and object name, then one name and value per property until
// the end of the list. The two ReadListEnd calls close the property list and the empty list after
// it. The final check fails the test if any bytes are left over.
std::vector<StoredProperty> StoredOf(const TvgBrushObject& O) {
  TMemoryStream S;
  WriteComponentToStream(S, O);
  S.SetPosition(0);
  TReader R(S);
  R.ReadSignature();
  EXPECT_EQ(R.ReadStr(), "TvgBrushObject");
  EXPECT_EQ(R.ReadStr(), O.Name());
  std::vector<StoredProperty> Result;
  while (!R.EndOfList()) {
    StoredProperty P;
    P.Path = R.ReadStr();
    // Start is taken after the name, so the recorded bytes hold only the value.
    const std::int64_t Start = S.Position();
    R.SkipValue();
    P.Value.assign(S.Data().begin() + Start, S.Data().begin() + S.Position());
    Result.push_back(P);
  }
  R.ReadListEnd();
  R.ReadListEnd();
  EXPECT_EQ(S.Position(), S.Size());
  return Result;
}

std::vector<std::string> Paths(const std::vector<StoredProperty>& P) {
  std::vector<std::string> R;
  for (const auto& E : P) R.push_back(E.Path);
  return R;
}

// Runs Write on a fresh writer and returns everything it wrote, giving expected bytes in exactly
// the stored form.
template <class F>
Bytes Value(F Write) {
  TMemoryStream S;
  TWriter W(S);
  Write(W);
  return S.Data();
}

Bytes StringValue(const std::string& Text) {
  return Value([&](TWriter& W) { W.WriteString(Text); });
}

Bytes IdentValue(const std::string& Text) {
  return Value([&](TWriter& W) { W.WriteIdent(Text); });
}

// Event captures this, so a Counter must outlive any object whose OnChange holds its handler.
struct Counter {
  int Count = 0;
  TNotifyEvent Event() {
    return [this](TPersistent*) { ++Count; };
  }
};

// Replaces every stop with the given ones in the order given; an empty list leaves the gradient
// without stops.
void SetStops(TvgGradient& G, std::initializer_list<std::pair<TvgColor, float>> Stops) {
  G.Points().Clear();
  for (const auto& S : Stops) {
    TvgGradientPoint& P = G.Points().Add();
    P.SetIntColor(S.first);
    P.SetOffset(S.second);
  }
}

// ---------------------------------------------------------------------------

TEST(BrushDefaults, NewValuesHaveTheirDocumentedDefaults) {
  TvgBrush B(vgBrushSolid, vcWhite);
  EXPECT_EQ(B.Style(), vgBrushSolid);
  EXPECT_EQ(B.GetSolidColor(), vcWhite);
  EXPECT_EQ(B.GetColor(), "#FFFFFFFF");
  const TvgGradient& G = B.Gradient();
  EXPECT_EQ(G.Style(), vgLinearGradient);
  ASSERT_EQ(G.Points().Count(), 2);
  EXPECT_EQ(G.Points().GetPoint(0).Color(), "#FF000000");
  EXPECT_EQ(G.Points().GetPoint(0).Offset(), 0);
  EXPECT_EQ(G.Points().GetPoint(1).Color(), "#FFFFFFFF");
  EXPECT_EQ(G.Points().GetPoint(1).Offset(), 1);
  EXPECT_EQ(G.StartPosition().GetPoint(), (TvgPoint{0, 0}));
  EXPECT_EQ(G.StopPosition().GetPoint(), (TvgPoint{0, 1}));
  EXPECT_EQ(B.Bitmap().Bitmap().Width(), 1);
  EXPECT_EQ(B.Bitmap().Bitmap().Height(), 1);
  EXPECT_EQ(B.Bitmap().Bitmap().Bits()[0], 0u);
  EXPECT_EQ(B.Bitmap().WrapMode(), vgWrapTile);
  TvgBrushObject O;
  EXPECT_EQ(O.Brush().Style(), vgBrushSolid);
  EXPECT_EQ(O.Brush().GetSolidColor(), vcWhite);
  EXPECT_EQ(O.Brush().DefaultColor(), vcWhite);
}

TEST(BrushStoredForm, SolidBrushesStoreOnlyAColourThatDiffersFromTheDefault) {
  TvgBrushObject O;
  // A fresh object is solid white, which equals its default colour, so it stores no property at
  // all.
  EXPECT_TRUE(StoredOf(O).empty());
  O.Brush().SetSolidColor(0xFFFF0000);
  auto P = StoredOf(O);
  ASSERT_EQ(P.size(), 1u);
  EXPECT_EQ(P[0].Path, "Brush.Color");
  // Colours are stored as "#AARRGGBB" text.
  EXPECT_EQ(P[0].Value, StringValue("#FFFF0000"));

  // With the default colour red, a red brush stores nothing.
  TvgBrush Red(vgBrushSolid, 0xFFFF0000);
  TvgBrushObject O2;
  // Assign also copies the default colour (red here), so the red brush matches its default and
  // stores nothing.
  O2.Brush().Assign(Red);
  EXPECT_TRUE(StoredOf(O2).empty());
  // A style that differs from the default is stored; a none brush keeps no colour.
  O.Brush().SetStyle(vgBrushNone);
  P = StoredOf(O);
  ASSERT_EQ(P.size(), 1u);
  EXPECT_EQ(P[0].Path, "Brush.Style");
  EXPECT_EQ(P[0].Value, IdentValue("vgBrushNone"));
}

TEST(BrushStoredForm, DefaultLinearGradient) {
  TvgBrushObject O;
  O.Brush().SetStyle(vgBrushGradient);
  auto P = StoredOf(O);
  EXPECT_EQ(Paths(P), (std::vector<std::string>{"Brush.Style", "Brush.Gradient.Points", "Brush.Gradient.Style"}));
  EXPECT_EQ(P[0].Value, IdentValue("vgBrushGradient"));
  EXPECT_EQ(P[2].Value, IdentValue("vgLinearGradient"));
  // Two stops, each a list of Color and Offset.
  const Bytes Points = Value([](TWriter& W) {
    W.WriteValue(vaCollection);
    W.WriteListBegin();
    W.WriteStr("Color");
    W.WriteString("#FF000000");
    W.WriteStr("Offset");
    W.WriteFloat(0);
    W.WriteListEnd();
    W.WriteListBegin();
    W.WriteStr("Color");
    W.WriteString("#FFFFFFFF");
    W.WriteStr("Offset");
    W.WriteFloat(1);
    W.WriteListEnd();
    W.WriteListEnd();
  });
  EXPECT_EQ(P[1].Value, Points);

  // Positions are stored only once they differ from the defaults (0,0) and (0,1). They are written
  // as text where a fraction gets three decimals and a whole number none: 0.5 and 0 become
  // "(0.500,0)".
  O.Brush().Gradient().StartPosition().SetPoint(TvgPoint{0.5f, 0});
  O.Brush().Gradient().StopPosition().SetPoint(TvgPoint{1, 1});
  P = StoredOf(O);
  EXPECT_EQ(Paths(P), (std::vector<std::string>{"Brush.Style", "Brush.Gradient.Points", "Brush.Gradient.Style",
                                                "Brush.Gradient.StartPosition.Point",
                                                "Brush.Gradient.StopPosition.Point"}));
  EXPECT_EQ(P[3].Value, StringValue("(0.500,0)"));
  EXPECT_EQ(P[4].Value, StringValue("(1,1)"));
}

// A radial gradient stores its transform, not the start point set here. With the default transform
// only RotateAngle appears, and the other transform parts appear once they are changed.
TEST(BrushStoredForm, RadialGradientStoresItsTransformNotTheLine) {
  TvgBrushObject O;
  TvgGradient& G = O.Brush().Gradient();
  O.Brush().SetStyle(vgBrushGradient);
  G.SetStyle(vgRadialGradient);
  G.StartPosition().SetPoint(TvgPoint{0.3f, 0.3f});
  auto P = StoredOf(O);
  EXPECT_EQ(Paths(P), (std::vector<std::string>{"Brush.Style", "Brush.Gradient.Points", "Brush.Gradient.Style",
                                                "Brush.Gradient.RadialTransform.RotateAngle"}));
  G.RadialTransform().Position().SetPoint(TvgPoint{0.1f, 0});
  G.RadialTransform().Scale().SetPoint(TvgPoint{2, 2});
  G.RadialTransform().RotateCenter().SetPoint(TvgPoint{0, 0});
  P = StoredOf(O);
  EXPECT_EQ(Paths(P), (std::vector<std::string>{"Brush.Style", "Brush.Gradient.Points", "Brush.Gradient.Style",
                                                "Brush.Gradient.RadialTransform.Position.Point",
                                                "Brush.Gradient.RadialTransform.Scale.Point",
                                                "Brush.Gradient.RadialTransform.RotateAngle",
                                                "Brush.Gradient.RadialTransform.RotateCenter.Point"}));
}

TEST(BrushStoredForm, BitmapAndResourceBrushes) {
  TvgBrushObject O;
  O.Brush().SetStyle(vgBrushBitmap);
  O.Brush().Bitmap().SetWrapMode(vgWrapTileStretch);
  auto P = StoredOf(O);
  // The picture is stored as binary holding exactly the bytes SaveToStream gives for it, under the
  // Bitmap.PNG path.
  EXPECT_EQ(Paths(P), (std::vector<std::string>{"Brush.Bitmap.Bitmap.PNG", "Brush.Bitmap.WrapMode", "Brush.Style"}));
  TMemoryStream Encoded;
  O.Brush().Bitmap().Bitmap().SaveToStream(Encoded);
  EXPECT_EQ(P[0].Value, Value([&](TWriter& W) { W.WriteBinary(Encoded.Memory(), Encoded.Size()); }));
  EXPECT_EQ(P[1].Value, IdentValue("vgWrapTileStretch"));

  TvgBrushObject R;
  R.Brush().SetStyle(vgBrushResource);
  // A resource brush whose name is still empty stores only its style.
  EXPECT_EQ(Paths(StoredOf(R)), (std::vector<std::string>{"Brush.Style"}));
  R.Brush().Resource().SetResourceName("Shared");
  P = StoredOf(R);
  EXPECT_EQ(Paths(P), (std::vector<std::string>{"Brush.Style", "Brush.Resource.ResourceName"}));
  EXPECT_EQ(P[1].Value, StringValue("Shared"));
}

// ---------------------------------------------------------------------------

TEST(BrushColour, SetColorReachesTheFirstStopOnlyForGradients) {
  // On a gradient brush SetColor also recolours the first stop; a solid brush leaves its
  // gradient's stops alone.
  TvgBrush G(vgBrushGradient, vcBlack);
  G.SetColor("#FF00FF00");
  EXPECT_EQ(G.GetSolidColor(), 0xFF00FF00u);
  EXPECT_EQ(G.Gradient().Points().GetPoint(0).IntColor(), 0xFF00FF00u);
  TvgBrush S(vgBrushSolid, vcBlack);
  S.SetColor("#FF00FF00");
  EXPECT_EQ(S.GetSolidColor(), 0xFF00FF00u);
  EXPECT_EQ(S.Gradient().Points().GetPoint(0).IntColor(), vcBlack);
  // A gradient without stops takes the solid colour only.
  TvgBrush E(vgBrushGradient, vcBlack);
  // With no stops left, SetColor must not reach for a first stop.
  E.Gradient().Points().Clear();
  E.SetColor("#FF0000FF");
  EXPECT_EQ(E.GetSolidColor(), 0xFF0000FFu);
}

TEST(BrushColour, ColorAtOffset) {
  TvgGradient G;
  struct Case {
    float Offset;
    TvgColor Expected;
  } Cases[] = {
      {0.5f, 0xFF7F7F7F}, {-1, vcBlack}, {0, vcBlack}, {1, vcWhite}, {2, vcWhite}, {0.25f, 0xFF3F3F3F},
  };
  for (const auto& C : Cases) EXPECT_EQ(G.ColorAtOffset(C.Offset), C.Expected) << C.Offset;
  EXPECT_EQ(G.ColorAtOffset(std::numeric_limits<float>::quiet_NaN()), 0u);

  // With fewer than two stops the colour is 0 whatever the offset.
  SetStops(G, {{0xFF102030, 0.5f}});
  EXPECT_EQ(G.ColorAtOffset(0.5f), 0u);
  SetStops(G, {});
  EXPECT_EQ(G.ColorAtOffset(0.5f), 0u);

  // Equal offsets: the segment that starts at the later stop decides.
  SetStops(G, {{0xFF000000, 0}, {0xFFFF0000, 0.5f}, {0xFF00FF00, 0.5f}, {0xFF0000FF, 1}});
  EXPECT_EQ(G.ColorAtOffset(0.5f), 0xFF00FF00u);
  // At 0.75 the green to blue segment is halfway: green 255 + Trunc(-127.5) = 128 = 0x80, blue
  // Trunc(127.5) = 127 = 0x7F.
  EXPECT_EQ(G.ColorAtOffset(0.75f), 0xFF00807Fu);
  // Before the first stop and after the last one.
  SetStops(G, {{0xFF112233, 0.2f}, {0x80445566, 0.8f}});
  EXPECT_EQ(G.ColorAtOffset(0.1f), 0xFF112233u);
  EXPECT_EQ(G.ColorAtOffset(0.9f), 0x80445566u);
  // Alpha interpolates like the colour bytes: 255 + Trunc(-127 * 0.5) = 192.
  EXPECT_EQ(G.ColorAtOffset(0.5f) >> 24, 0xC0u);
}

TEST(BrushColour, InterpolateColorStaysBetweenItsEnds) {
  EXPECT_EQ(InterpolateColor(0xFF000000, 0xFFFFFFFF, 0.5f), 0xFF7F7F7Fu);
  // Bytes going from 0 to 255 become 0 + Trunc(127.5) = 0x7F; bytes going from 255 to 0 become 255
  // + Trunc(-127.5) = 0x80.
  EXPECT_EQ(InterpolateColor(0x00FF00FF, 0xFF00FF00, 0.5f), 0x7F807F80u);
  EXPECT_EQ(InterpolateColor(0x12345678, 0x9ABCDEF0, 0), 0x12345678u);
  EXPECT_EQ(InterpolateColor(0x12345678, 0x9ABCDEF0, 1), 0x9ABCDEF0u);
  // Checks every byte in steps of 1/16 from 0 to 1 and requires each to stay between its two ends.
  for (float T = 0; T <= 1; T += 0.0625f) {
    const TvgColor C = InterpolateColor(0x20F01080, 0xE010F040, T);
    for (int S = 0; S < 32; S += 8) {
      const unsigned A = (0x20F01080u >> S) & 255, B = (0xE010F040u >> S) & 255, V = (C >> S) & 255;
      EXPECT_GE(V, std::min(A, B));
      EXPECT_LE(V, std::max(A, B));
    }
  }
  // A factor without an integer part leaves each byte at its start.
  EXPECT_EQ(InterpolateColor(0x11223344, 0xFFFFFFFF, std::numeric_limits<float>::quiet_NaN()), 0x11223344u);
  EXPECT_EQ(InterpolateColor(0x11223344, 0xFFFFFFFF, std::numeric_limits<float>::infinity()), 0x11223344u);
}

// ---------------------------------------------------------------------------

TEST(BrushAssign, CopiesOnlyThePartOfTheNewStyleAndNotifiesOnce) {
  // The target starts with a 3x3 green picture and the source with a 5x5 one, so the check below
  // shows which bitmap part survived.
  TvgBrush Target(vgBrushSolid, vcWhite);
  Target.Bitmap().Bitmap().SetSize(3, 3);
  Target.Bitmap().Bitmap().Clear(0xFF00FF00);
  TvgBrush Source(vgBrushGradient, vcBlack);
  SetStops(Source.Gradient(), {{0xFF112233, 0}, {0xFF445566, 0.5f}, {0xFF778899, 1}});
  Source.Gradient().StartPosition().SetPoint(TvgPoint{1, 0});
  Source.Bitmap().Bitmap().SetSize(5, 5);
  Source.SetSolidColor(0xFFABCDEF);
  Counter C;
  Target.OnChange = C.Event();
  // Assign takes the style, default style, default colour, solid colour and gradient, and notifies
  // once for all of it.
  Target.Assign(Source);
  EXPECT_EQ(C.Count, 1);
  EXPECT_EQ(Target.Style(), vgBrushGradient);
  EXPECT_EQ(Target.DefaultStyle(), vgBrushGradient);
  EXPECT_EQ(Target.DefaultColor(), vcBlack);
  EXPECT_EQ(Target.GetSolidColor(), 0xFFABCDEFu);
  ASSERT_EQ(Target.Gradient().Points().Count(), 3);
  EXPECT_EQ(Target.Gradient().Points().GetPoint(1).IntColor(), 0xFF445566u);
  EXPECT_EQ(Target.Gradient().StartPosition().GetPoint(), (TvgPoint{1, 0}));
  // The bitmap part keeps its old picture.
  EXPECT_EQ(Target.Bitmap().Bitmap().Width(), 3);
  EXPECT_EQ(Target.Bitmap().Bitmap().Bits()[0], 0xFF00FF00u);

  TvgGradient G;
  // A brush and a gradient refuse to take each other's values and throw EAssignError either way.
  EXPECT_THROW(Target.Assign(G), EAssignError);
  EXPECT_THROW(G.Assign(Target), EAssignError);
}

TEST(BrushAssign, GradientCopiesTheLineOrTheTransformByStyle) {
  TvgGradient Source;
  Source.SetStyle(vgRadialGradient);
  Source.StartPosition().SetPoint(TvgPoint{0.5f, 0.5f});
  Source.RadialTransform().SetRotateAngle(45);
  TvgGradient Target;
  Counter C;
  Target.OnChange = C.Event();
  Target.Assign(Source);
  EXPECT_EQ(C.Count, 1);
  EXPECT_EQ(Target.Style(), vgRadialGradient);
  EXPECT_EQ(Target.RadialTransform().RotateAngle(), 45);
  // The radial style copies only the transform, so the start position stays at its default (0,0)
  // even though the source set it.
  EXPECT_EQ(Target.StartPosition().GetPoint(), (TvgPoint{0, 0}));
}

TEST(BrushChanges, NotificationsFlowUpward) {
  TvgBrush B(vgBrushSolid, vcWhite);
  Counter C;
  B.OnChange = C.Event();
  // Setting the colour or style a brush already has fires nothing.
  B.SetSolidColor(vcWhite);
  B.SetStyle(vgBrushSolid);
  EXPECT_EQ(C.Count, 0);
  // Each change in a sub-part (positions, transform, bitmap wrap mode, gradient style) reaches the
  // brush's OnChange once.
  B.Gradient().StopPosition().SetX(1);
  EXPECT_EQ(C.Count, 1);
  B.Gradient().RadialTransform().SetRotateAngle(10);
  EXPECT_EQ(C.Count, 2);
  B.Bitmap().SetWrapMode(vgWrapTileOriginal);
  EXPECT_EQ(C.Count, 3);
  B.Gradient().SetStyle(vgRadialGradient);
  EXPECT_EQ(C.Count, 4);
  // Stop edits notify nobody until the gradient's Change.
  B.Gradient().Points().GetPoint(0).SetOffset(0.5f);
  B.Gradient().Points().GetPoint(0).SetColor("#FF123456");
  EXPECT_EQ(C.Count, 4);
  B.Gradient().Change();
  EXPECT_EQ(C.Count, 5);
  // The bitmap's own pixels do not notify.
  B.Bitmap().Bitmap().Clear(vcBlack);
  EXPECT_EQ(C.Count, 5);
}

// ---------------------------------------------------------------------------

TEST(BrushObject, NamingSetsTheResourceNameOnce) {
  TvgBrushObject O;
  // The first name also becomes the resource name; later renames change only Name.
  O.SetName("First");
  EXPECT_EQ(O.ResourceName(), "First");
  O.SetName("Second");
  EXPECT_EQ(O.Name(), "Second");
  EXPECT_EQ(O.ResourceName(), "First");
}

TEST(BrushResource, FindsItsBrushByNameAndForgetsFreedObjects) {
  TvgBrush B(vgBrushResource, vcBlack);
  // The lookup ignores case: "accentBrush" finds the object named "AccentBrush" once it exists.
  // Until then GetBrush is null and the brush falls back to its own colour.
  B.Resource().SetResourceName("accentBrush");
  EXPECT_EQ(B.Resource().GetBrush(), nullptr);
  EXPECT_EQ(B.GetSolidColor(), vcBlack);
  {
    auto O = std::make_unique<TvgBrushObject>();
    O->SetName("AccentBrush");
    O->Brush().SetSolidColor(0xFF336699);
    EXPECT_EQ(B.Resource().GetBrush(), &O->Brush());
    EXPECT_EQ(B.Resource().Resource(), O.get());
    EXPECT_EQ(B.GetSolidColor(), 0xFF336699u);
    // Assign copies the reference and the name.
    TvgBrush Copy(vgBrushSolid, vcWhite);
    Copy.Assign(B);
    EXPECT_EQ(Copy.Resource().Resource(), O.get());
    // Freeing the object clears the reference in every brush that held it, including the copy.
    O.reset();
    EXPECT_EQ(B.Resource().Resource(), nullptr);
    EXPECT_EQ(Copy.Resource().Resource(), nullptr);
  }
  EXPECT_EQ(B.GetSolidColor(), vcBlack);

  // Two brush objects whose brushes point at each other.
  TvgBrushObject X, Y;
  X.SetName("CycleX");
  Y.SetName("CycleY");
  X.Brush().SetStyle(vgBrushResource);
  X.Brush().Resource().SetResourceName("CycleY");
  Y.Brush().SetStyle(vgBrushResource);
  Y.Brush().Resource().SetResourceName("CycleX");
  Y.Brush().SetSolidColor(0xFF010203);
  X.Brush().SetSolidColor(0xFF040506);
  // With the two brushes naming each other, the test asks only that the lookup returns and yields
  // one of the two colours.
  const TvgColor C = X.Brush().GetSolidColor();
  EXPECT_TRUE(C == 0xFF010203u || C == 0xFF040506u);
}

// A render runs on a thread of its own while the window's thread may be
// reading a style file, whose brush values live in named brush objects for a
// moment. A brush filled on the render's thread never reaches those objects.
TEST(BrushResource, LooksUpOnlyObjectsOfItsOwnThread) {
  TvgBrushObject Named;
  Named.SetName("Passing");
  Named.Brush().SetSolidColor(0xFF336699);
  TvgBrush Here(vgBrushResource, vcBlack);
  Here.Resource().SetResourceName("Passing");
  EXPECT_EQ(Here.Resource().GetBrush(), &Named.Brush());

  // Each value starts different from what the thread should report, so the checks pass only if the
  // thread overwrote them.
  const TvgBrush* FoundThere = &Here;
  TvgColor ColourThere = 0;
  TvgObject* SceneObjectThere = &Named;
  // The object was made on the test's thread. On this thread neither the brush lookup nor
  // FindSceneObject sees it, while on the test's thread FindSceneObject still does.
  std::thread Render([&] {
    TvgBrush There(vgBrushResource, vcBlack);
    There.Resource().SetResourceName("Passing");
    FoundThere = There.Resource().GetBrush();
    ColourThere = There.GetSolidColor();
    SceneObjectThere = FindSceneObject("Passing");
  });
  Render.join();
  EXPECT_EQ(FoundThere, nullptr);
  EXPECT_EQ(ColourThere, vcBlack);
  EXPECT_EQ(SceneObjectThere, nullptr);
  EXPECT_EQ(FindSceneObject("Passing"), &Named);
}

TEST(BrushVisual, TracksItsObject) {
  TvgBrush B(vgBrushVisual, vcBlack);
  Counter C;
  B.OnChange = C.Event();
  auto O = std::make_unique<TvgBrushObject>();
  O->SetName("Picture");
  // Setting the visual object fires OnChange once.
  B.Visual().SetVisualObject(O.get());
  EXPECT_EQ(C.Count, 1);
  TvgBrushObject Holder;
  Holder.Brush().SetStyle(vgBrushVisual);
  Holder.Brush().Visual().Assign(B.Visual());
  auto P = StoredOf(Holder);
  // The visual object is stored as an identifier holding the object's name.
  EXPECT_EQ(Paths(P), (std::vector<std::string>{"Brush.Style", "Brush.Visual.VisualObject"}));
  EXPECT_EQ(P[1].Value, IdentValue("Picture"));
  // Freeing the object clears both brushes' references to it.
  O.reset();
  EXPECT_EQ(B.Visual().VisualObject(), nullptr);
  EXPECT_EQ(Holder.Brush().Visual().VisualObject(), nullptr);
}

// ---------------------------------------------------------------------------
// Brush values

Bytes BrushValue(const TvgBrush& B) {
  return Value([&](TWriter& W) { WriteBrush(W, B); });
}

// Reads a brush value into B and requires that every byte was consumed.
void ReadBrushValue(const Bytes& Data, TvgBrush& B) {
  TMemoryStream S(Data);
  TReader R(S);
  ReadBrush(R, B);
  EXPECT_EQ(S.Position(), S.Size());
}

Bytes Text(const std::string& S) { return Bytes(S.begin(), S.end()); }

Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes R;
  for (const auto& P : Parts) R.insert(R.end(), P.begin(), P.end());
  return R;
}

TEST(BrushValue, SolidBlackAndWhiteBytes) {
  TvgBrush Black(vgBrushSolid, vcBlack);
  // The value is a string (0x06, length 0x2D = 45) holding a component: "TPF0", the class name
  // (length 14), an empty object name, one property Brush.Color and two list ends. That makes
  // 4+1+14+1+1+11+2+9+2 = 45 bytes, plus the 2-byte header, 47.
  const Bytes BlackValue = Cat({{0x06, 0x2D}, Text("TPF0"), {0x0E}, Text("TvgBrushObject"), {0x00}, {0x0B},
                                Text("Brush.Color"), {0x06, 0x09}, Text("#FF000000"), {0x00, 0x00}});
  EXPECT_EQ(BlackValue.size(), 47u);
  EXPECT_EQ(BrushValue(Black), BlackValue);
  TvgBrush White(vgBrushSolid, vcBlack);
  White.SetSolidColor(vcWhite);
  // White equals the stored default, so the component holds no property: 4+1+14+3 = 22 = 0x16
  // bytes.
  EXPECT_EQ(BrushValue(White),
            Cat({{0x06, 0x16}, Text("TPF0"), {0x0E}, Text("TvgBrushObject"), {0x00, 0x00, 0x00}}));
}

TEST(BrushValue, SolidColoursRoundTrip) {
  // Loaded is set to another colour first so only the read can make it match; the list includes
  // fully transparent and half-transparent colours.
  for (TvgColor C : {vcWhite, 0xFFE0E0E0u, vcBlack, 0x00000000u, 0x80FF0000u, 0xFF123456u}) {
    TvgBrush Saved(vgBrushSolid, vcBlack);
    Saved.SetSolidColor(C);
    TvgBrush Loaded(vgBrushSolid, vcBlack);
    Loaded.SetSolidColor(0xFF999999);
    ReadBrushValue(BrushValue(Saved), Loaded);
    EXPECT_EQ(Loaded.Style(), vgBrushSolid);
    EXPECT_EQ(Loaded.GetSolidColor(), C) << std::hex << C;
  }
}

// Compares style and each stop's colour and offset, not positions or transform.
void ExpectSameGradient(const TvgGradient& A, const TvgGradient& B) {
  EXPECT_EQ(A.Style(), B.Style());
  ASSERT_EQ(A.Points().Count(), B.Points().Count());
  for (int i = 0; i < A.Points().Count(); ++i) {
    EXPECT_EQ(A.Points().GetPoint(i).IntColor(), B.Points().GetPoint(i).IntColor());
    EXPECT_EQ(A.Points().GetPoint(i).Offset(), B.Points().GetPoint(i).Offset());
  }
}

TEST(BrushValue, GradientsRoundTrip) {
  TvgBrush Linear(vgBrushSolid, vcBlack);
  Linear.SetStyle(vgBrushGradient);
  SetStops(Linear.Gradient(), {{0xFF102030, 0}, {0x80FFEEDD, 0.333f}, {0x00000000, 1}});
  Linear.Gradient().StartPosition().SetPoint(TvgPoint{0.25f, 0.125f});
  Linear.Gradient().StopPosition().SetPoint(TvgPoint{1, 0.5f});
  TvgBrush Loaded(vgBrushSolid, vcBlack);
  ReadBrushValue(BrushValue(Linear), Loaded);
  EXPECT_EQ(Loaded.Style(), vgBrushGradient);
  ExpectSameGradient(Loaded.Gradient(), Linear.Gradient());
  EXPECT_EQ(Loaded.Gradient().StartPosition().GetPoint(), (TvgPoint{0.25f, 0.125f}));
  EXPECT_EQ(Loaded.Gradient().StopPosition().GetPoint(), (TvgPoint{1, 0.5f}));

  TvgBrush Radial(vgBrushGradient, vcBlack);
  Radial.Gradient().SetStyle(vgRadialGradient);
  SetStops(Radial.Gradient(), {{0xFFFFFFFF, 0}, {0xFF000000, 1}});
  TvgTransform& T = Radial.Gradient().RadialTransform();
  T.Position().SetPoint(TvgPoint{-0.25f, 0.5f});
  T.Scale().SetPoint(TvgPoint{1.5f, 0.75f});
  T.SetRotateAngle(30);
  T.RotateCenter().SetPoint(TvgPoint{0, 1});
  TvgBrush Loaded2(vgBrushSolid, vcBlack);
  ReadBrushValue(BrushValue(Radial), Loaded2);
  ExpectSameGradient(Loaded2.Gradient(), Radial.Gradient());
  const TvgTransform& L = Loaded2.Gradient().RadialTransform();
  EXPECT_EQ(L.Position().GetPoint(), (TvgPoint{-0.25f, 0.5f}));
  EXPECT_EQ(L.Scale().GetPoint(), (TvgPoint{1.5f, 0.75f}));
  EXPECT_EQ(L.RotateAngle(), 30);
  EXPECT_EQ(L.RotateCenter().GetPoint(), (TvgPoint{0, 1}));
  // Reading back the position, scale, angle and centre must rebuild the same matrix.
  EXPECT_EQ(L.Matrix(), T.Matrix());

  // A gradient without stops comes back without stops.
  TvgBrush Empty(vgBrushGradient, vcBlack);
  Empty.Gradient().Points().Clear();
  TvgBrush Loaded3(vgBrushSolid, vcBlack);
  ReadBrushValue(BrushValue(Empty), Loaded3);
  EXPECT_EQ(Loaded3.Gradient().Points().Count(), 0);
}

// Found by fuzzing: points are stored as text with three decimals, so a
// scale just below 1 is written as "1.000" and reads back as 1; from there on
// writing and reading give the same bytes.
TEST(BrushValue, PointsAreStoredToThreeDecimalsAndThenStayStable) {
  TvgBrush Saved(vgBrushGradient, vcBlack);
  Saved.Gradient().SetStyle(vgRadialGradient);
  Saved.Gradient().RadialTransform().Scale().SetPoint(TvgPoint{2, std::nextafter(1.0f, 0.0f)});
  TvgBrush Once(vgBrushSolid, vcBlack);
  ReadBrushValue(BrushValue(Saved), Once);
  EXPECT_EQ(Once.Gradient().RadialTransform().Scale().GetPoint(), (TvgPoint{2, 1}));
  TvgBrush Twice(vgBrushSolid, vcBlack);
  ReadBrushValue(BrushValue(Once), Twice);
  // Writing the already rounded value again gives the same bytes as before.
  EXPECT_EQ(BrushValue(Twice), BrushValue(Once));
}

TEST(BrushValue, BitmapBrushesRoundTripWithEveryWrapMode) {
  for (TvgWrapMode Mode : {vgWrapTile, vgWrapTileOriginal, vgWrapTileStretch}) {
    TvgBrush Saved(vgBrushBitmap, vcBlack);
    TvgBitmap& Pic = Saved.Bitmap().Bitmap();
    Pic.SetSize(3, 2);
    // Opaque and fully transparent pixels: kept exactly by the lossless encoding.
    const std::uint32_t Pixels[6] = {0xFF0000FF, 0xFF00FF00, 0x00000000, 0xFFFF0000, 0xFF808080, 0x00000000};
    std::copy(Pixels, Pixels + 6, Pic.Bits());
    Saved.Bitmap().SetWrapMode(Mode);
    TvgBrush Loaded(vgBrushSolid, vcBlack);
    ReadBrushValue(BrushValue(Saved), Loaded);
    EXPECT_EQ(Loaded.Style(), vgBrushBitmap);
    EXPECT_EQ(Loaded.Bitmap().WrapMode(), Mode);
    ASSERT_EQ(Loaded.Bitmap().Bitmap().Width(), 3);
    ASSERT_EQ(Loaded.Bitmap().Bitmap().Height(), 2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Loaded.Bitmap().Bitmap().Bits()[i], Pixels[i]) << i;
  }
}

TEST(BrushValue, ResourceAndNoneBrushesRoundTrip) {
  TvgBrush Saved(vgBrushResource, vcBlack);
  Saved.Resource().SetResourceName("Named");
  TvgBrush Loaded(vgBrushSolid, vcBlack);
  ReadBrushValue(BrushValue(Saved), Loaded);
  EXPECT_EQ(Loaded.Style(), vgBrushResource);
  EXPECT_EQ(Loaded.Resource().ResourceName(), "Named");

  TvgBrush None(vgBrushNone, vcBlack);
  ReadBrushValue(BrushValue(None), Loaded);
  EXPECT_EQ(Loaded.Style(), vgBrushNone);
}

TEST(BrushValue, ValuesThatAreNotBrushObjectsRaiseAndLeaveTheBrush) {
  // Wraps bytes as a string value, the outer form every brush value takes.
  auto AsString = [](const Bytes& B) { return Value([&](TWriter& W) { W.WriteString(std::string(B.begin(), B.end())); }); };
  const Bytes Good = BrushValue(TvgBrush(vgBrushSolid, vcBlack));
  // Dropping the two-byte string header leaves the bare component bytes of a valid black brush.
  const Bytes Inner(Good.begin() + 2, Good.end());
  // The case without a note names a property, Brush.Size, that a brush object does not have.
  const Bytes Cases[] = {
      {0x02, 0x05},                                                       // not a string
      AsString(Text("hello")),                                            // no signature
      AsString(Cat({Text("TPF0"), {0x05}, Text("TFoo1"), {0, 0, 0}})),    // another class
      AsString(Bytes(Inner.begin(), Inner.end() - 1)),                    // no end of children
      AsString(Cat({Text("TPF0"), {0x0E}, Text("TvgBrushObject"), {0x00, 0x0B}, Text("Brush.Style"),
                    {0x07, 0x05}, Text("vgFoo"), {0, 0}})),               // unknown style name
      AsString(Cat({Text("TPF0"), {0x0E}, Text("TvgBrushObject"), {0x00, 0x0A}, Text("Brush.Size"), {0x02, 0x01, 0, 0}})),
      Bytes(Good.begin(), Good.end() - 3),                                // string cut short
  };
  for (const auto& Data : Cases) {
    // Each case starts from a gradient brush with colour 0xFF445566, so the checks after the throw
    // show the failed read changed neither style nor colour.
    TvgBrush B(vgBrushGradient, 0xFF445566);
    TMemoryStream S(Data);
    TReader R(S);
    EXPECT_THROW(ReadBrush(R, B), EReadError);
    EXPECT_EQ(B.Style(), vgBrushGradient);
    EXPECT_EQ(B.GetSolidColor(), 0xFF445566u);
  }
}

}  // namespace
