/*
 * Tests the bounds, position, transform and font values: which properties each writes, how written
 * or hand-made property bytes read back, and when OnChange fires. Stored turns a value's written
 * properties into (path, value bytes) pairs, and ReadInto feeds one such pair back through
 * TReader::ReadProperty. Counter counts OnChange calls, so the tests can check that a setter given
 * the current value stays silent.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vg_errors.h"
#include "vg_typedstream.h"
#include "vg_values.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The stored properties of a value as (path, value bytes) in stream order.
struct StoredProperty {
  std::string Path;
  Bytes Value;
  bool operator==(const StoredProperty&) const = default;
};

// Rewinds the written stream, then reads a path string and skips one value, in turn. The raw bytes
// between the positions before and after the skip become the value. An empty result means no
// property was written.
std::vector<StoredProperty> Stored(const TPersistent& V) {
  TMemoryStream S;
  TWriter W(S);
  W.WriteProperties(V);
  S.SetPosition(0);
  TReader R(S);
  std::vector<StoredProperty> Result;
  while (S.Position() < S.Size()) {
    StoredProperty P;
    P.Path = R.ReadStr();
    const std::int64_t Start = S.Position();
    R.SkipValue();
    P.Value.assign(S.Data().begin() + Start, S.Data().begin() + S.Position());
    Result.push_back(P);
  }
  return Result;
}

// Gives the exact bytes WriteString emits, type byte included, so expectations compare whole
// encodings rather than bare text.
Bytes StringValue(const std::string& Text) {
  TMemoryStream S;
  TWriter W(S);
  W.WriteString(Text);
  return S.Data();
}

// Reads one property (path and value) into V.
void ReadInto(TPersistent& V, const std::string& Path, const Bytes& Value) {
  TMemoryStream S;
  TWriter W(S);
  W.WriteStr(Path);
  // The value bytes go in raw after the path, so a test can read encodings the value never writes
  // itself, such as the two-byte X below.
  S.Write(Value.data(), static_cast<std::int64_t>(Value.size()));
  S.SetPosition(0);
  TReader R(S);
  R.ReadProperty(V);
}

// The lambda keeps this pointer, so each OnChange call made after the assignment adds one to this
// Counter's Count.
struct Counter {
  int Count = 0;
  TNotifyEvent Event() {
    return [this](TPersistent*) { ++Count; };
  }
};

TEST(Bounds, StoresRectOnlyWhenItDiffersFromTheDefault) {
  TvgBounds B(TvgRect{0, 0, 0, 0});
  EXPECT_TRUE(Stored(B).empty());
  B.Settop(5);
  // Rect is written as "(left,top,right,bottom)", and only while it differs from the rect given to
  // the constructor, not from zero.
  EXPECT_EQ(Stored(B), (std::vector<StoredProperty>{{"Rect", StringValue("(0,5,0,0)")}}));
  B.Settop(0);
  EXPECT_TRUE(Stored(B).empty());

  TvgBounds D(TvgRect{1, 2, 3, 4});
  EXPECT_TRUE(Stored(D).empty());
  D.SetRect(TvgRect{0, 0, 0, 0});
  // D's default is (1,2,3,4), so a zero rect now differs and is written.
  EXPECT_EQ(Stored(D), (std::vector<StoredProperty>{{"Rect", StringValue("(0,0,0,0)")}}));
}

TEST(Bounds, ReadsRectTextAndUnreadableTextGivesZero) {
  TvgBounds B(TvgRect{0, 0, 0, 0});
  Counter C;
  B.OnChange = C.Event();
  ReadInto(B, "Rect", StringValue("(1.5,2,3,4)"));
  EXPECT_EQ(B.GetRect(), (TvgRect{1.5f, 2, 3, 4}));
  EXPECT_EQ(C.Count, 1);
  // Unreadable text resets the whole rect to zero rather than keeping the earlier values, and this
  // still notifies.
  ReadInto(B, "Rect", StringValue("(1,2,x,4)"));
  EXPECT_EQ(B.GetRect(), (TvgRect{0, 0, 0, 0}));
  EXPECT_EQ(C.Count, 2);
}

TEST(Bounds, ChangesNotifyOnlyWhenSomethingChanges) {
  TvgBounds B(TvgRect{1, 2, 3, 4});
  Counter C;
  B.OnChange = C.Event();
  B.SetRect(TvgRect{1, 2, 3, 4});
  B.Setleft(1);
  EXPECT_EQ(C.Count, 0);
  B.SetRect(TvgRect{1, 2, 3, 5});
  EXPECT_EQ(C.Count, 1);
  B.Setright(7);
  EXPECT_EQ(C.Count, 2);

  // After Setright(7), B is (1,2,7,5), so the result is (10+1, 10+2, 100-7, 50-5) = (11,12,93,45).
  EXPECT_EQ(B.MarginRect(TvgRect{10, 10, 100, 50}), (TvgRect{11, 12, 93, 45}));
  EXPECT_FALSE(B.marginEmpty());
  EXPECT_TRUE(TvgBounds(TvgRect{0, 0, 0, 0}).marginEmpty());
  EXPECT_TRUE(TvgBounds(TvgRect{5, 5, 5, 9}).empty());

  TvgBounds Other(TvgRect{0, 0, 0, 0});
  Other.Assign(B);
  EXPECT_EQ(Other.GetRect(), B.GetRect());
  TvgPosition P(TvgPoint{0, 0});
  // Assign accepts only another bounds; any other class throws EAssignError.
  EXPECT_THROW(Other.Assign(P), EAssignError);
}

TEST(Position, StoresPointOnlyWhenItDiffersAndSetPointAlwaysNotifies) {
  TvgPosition P(TvgPoint{0, 1});
  Counter C;
  P.OnChange = C.Event();
  P.SetPoint(TvgPoint{0, 1});
  // SetPoint notifies even when the point is unchanged, while SetX and SetY notify only on a real
  // change (the count stays 2 below).
  EXPECT_EQ(C.Count, 1);
  EXPECT_TRUE(Stored(P).empty());
  P.SetPoint(TvgPoint{0.5f, 1});
  // Whole numbers are written bare, and fractions with three decimals: 0.5 becomes "0.500".
  EXPECT_EQ(Stored(P), (std::vector<StoredProperty>{{"Point", StringValue("(0.500,1)")}}));
  P.SetX(0.5f);
  P.SetY(1);
  EXPECT_EQ(C.Count, 2);
  P.SetY(3);
  EXPECT_EQ(C.Count, 3);

  TvgPosition Q(TvgPoint{0, 0});
  ReadInto(Q, "Point", StringValue("(2.5,-3)"));
  EXPECT_EQ(Q.GetPoint(), (TvgPoint{2.5f, -3}));
  // X and Y are readable one by one although never written that way.
  ReadInto(Q, "X", Bytes{0x02, 0x07});
  EXPECT_EQ(Q.X(), 7);
  EXPECT_THROW(Q.Assign(TvgFont()), EAssignError);
}

TEST(Transform, MatrixFromPositionScaleAndRotation) {
  TvgTransform T;
  EXPECT_EQ(T.Matrix(), IdentityMatrix);
  Counter C;
  T.OnChange = C.Event();
  T.Position().SetPoint(TvgPoint{10, 20});
  T.SetRotateAngle(90);
  // One notification comes from the nested position change and one from the angle.
  EXPECT_EQ(C.Count, 2);
  const TvgMatrix& M = T.Matrix();
  // The translation sits in row 2 of the matrix, and the rotation part equals RotationMatrix of 90
  // degrees in radians.
  EXPECT_EQ(M.m[2][0], 10);
  EXPECT_EQ(M.m[2][1], 20);
  const TvgMatrix R = RotationMatrix(DegToRad(90));
  EXPECT_EQ(M.m[0][0], R.m[0][0]);
  EXPECT_EQ(M.m[0][1], R.m[0][1]);
  EXPECT_EQ(M.m[1][0], R.m[1][0]);
  EXPECT_EQ(M.m[1][1], R.m[1][1]);
  EXPECT_NEAR(std::fabs(M.m[0][1]), 1, 1e-6);

  // Scale and the hidden skew position enter without a rotation.
  TvgTransform S;
  S.Scale().SetPoint(TvgPoint{2, 3});
  S.Skew().SetPoint(TvgPoint{0.25f, 0.5f});
  TvgMatrix E = IdentityMatrix;
  E.m[0][0] = 2;
  E.m[1][1] = 3;
  // Skew lands in column 2 (m[0][2], m[1][2]), apart from scale on the diagonal.
  E.m[0][2] = 0.25f;
  E.m[1][2] = 0.5f;
  EXPECT_EQ(S.Matrix(), E);
  // The rotation centre is not part of the matrix.
  S.RotateCenter().SetPoint(TvgPoint{7, 7});
  EXPECT_EQ(S.Matrix(), E);
}

TEST(Transform, AssignCopiesAllAndNotifiesOnce) {
  TvgTransform A;
  A.Position().SetPoint(TvgPoint{1, 2});
  A.Scale().SetPoint(TvgPoint{3, 4});
  A.RotateCenter().SetPoint(TvgPoint{0, 0});
  A.SetRotateAngle(30);
  TvgTransform B;
  Counter C;
  B.OnChange = C.Event();
  B.Assign(A);
  // Assign copies every nested point and the angle, yet OnChange fires once in total.
  EXPECT_EQ(C.Count, 1);
  EXPECT_EQ(B.Position().GetPoint(), (TvgPoint{1, 2}));
  EXPECT_EQ(B.Scale().GetPoint(), (TvgPoint{3, 4}));
  EXPECT_EQ(B.RotateCenter().GetPoint(), (TvgPoint{0, 0}));
  EXPECT_EQ(B.RotateAngle(), 30);
  EXPECT_EQ(B.Matrix(), A.Matrix());
}

TEST(Transform, StoresRotateAngleAlwaysAndPositionsByTheirRule) {
  TvgTransform T;
  std::vector<StoredProperty> P = Stored(T);
  ASSERT_EQ(P.size(), 1u);
  EXPECT_EQ(P[0].Path, "RotateAngle");
  // RotateAngle is written even at its default of zero, as one fixed-length value.
  EXPECT_EQ(P[0].Value, (Bytes{0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  T.Position().SetPoint(TvgPoint{0.25f, 0});
  T.Scale().SetPoint(TvgPoint{2, 1});
  T.RotateCenter().SetPoint(TvgPoint{0, 0.5f});
  T.SetRotateAngle(45);
  P = Stored(T);
  ASSERT_EQ(P.size(), 4u);
  // Nested values are written under dotted paths, in the order Position, Scale, RotateAngle,
  // RotateCenter; skew is never written.
  EXPECT_EQ(P[0], (StoredProperty{"Position.Point", StringValue("(0.250,0)")}));
  EXPECT_EQ(P[1], (StoredProperty{"Scale.Point", StringValue("(2,1)")}));
  EXPECT_EQ(P[2].Path, "RotateAngle");
  EXPECT_EQ(P[3], (StoredProperty{"RotateCenter.Point", StringValue("(0,0.500)")}));

  TvgTransform R;
  ReadInto(R, "Scale.Point", StringValue("(2,1)"));
  // The raw RotateAngle bytes from P[2] read back as 45.
  ReadInto(R, "RotateAngle", P[2].Value);
  EXPECT_EQ(R.RotateAngle(), 45);
  EXPECT_EQ(R.Scale().GetPoint(), (TvgPoint{2, 1}));
}

TEST(Font, StoresFamilyAndSizeOnlyWhenTheyDifferFromTheDefaults) {
  // Style is written even at its default, regular.
  const Bytes Regular = {0x07, 13, 'v', 'g', 'F', 'o', 'n', 't', 'R', 'e', 'g', 'u', 'l', 'a', 'r'};
  TvgFont F;
  EXPECT_EQ(F.Family(), "Tahoma");
  EXPECT_EQ(F.Size(), 11);
  EXPECT_EQ(Stored(F), (std::vector<StoredProperty>{{"Style", Regular}}));

  F.SetFamily("Arial");
  F.SetSize(12.5f);
  F.SetStyle(vgFontBoldItalic);
  std::vector<StoredProperty> P = Stored(F);
  ASSERT_EQ(P.size(), 3u);
  EXPECT_EQ(P[0], (StoredProperty{"Family", StringValue("Arial")}));
  EXPECT_EQ(P[1].Path, "Size");
  EXPECT_EQ(P[2].Path, "Style");
  TvgFont G;
  // Feeding back each written pair restores all three properties on a fresh font.
  for (const auto& Prop : P) ReadInto(G, Prop.Path, Prop.Value);
  EXPECT_EQ(G.Family(), "Arial");
  EXPECT_EQ(G.Size(), 12.5f);
  EXPECT_EQ(G.Style(), vgFontBoldItalic);

  // An empty family is not written, so it reads back as the default.
  F.SetFamily("");
  P = Stored(F);
  ASSERT_EQ(P.size(), 2u);
  // Only Size and Style remain.
  EXPECT_EQ(P[0].Path, "Size");
}

TEST(Font, SettersAndAssignNotify) {
  TvgFont F;
  Counter C;
  F.OnChange = C.Event();
  F.SetFamily("Tahoma");
  F.SetSize(11);
  F.SetStyle(vgFontRegular);
  // Setters given the current values do not notify.
  EXPECT_EQ(C.Count, 0);
  F.SetSize(20);
  EXPECT_EQ(C.Count, 1);
  TvgFont Source;
  Source.SetFamily("Courier");
  Source.SetStyle(vgFontStrikeout);
  F.Assign(Source);
  EXPECT_EQ(C.Count, 2);
  EXPECT_EQ(F.Family(), "Courier");
  // Assign also copies Size, so F's 20 goes back to Source's default 11.
  EXPECT_EQ(F.Size(), 11);
  EXPECT_EQ(F.Style(), vgFontStrikeout);
  EXPECT_THROW(F.Assign(TvgTransform()), EAssignError);
}

}  // namespace
