/*
 * Checks the geometry helpers (rectangle measures and changes, angles, 3x3 matrices, vectors and
 * their text forms) with GoogleTest by calling each on hand-picked inputs and comparing with
 * worked values. The two stream operators let failed comparisons and the messages streamed after
 * them print rectangles and points, ExpectMatrixNear compares whole matrices, and Translation
 * builds the move matrix several matrix tests combine. The tests share no state; each builds its
 * own inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "vg_geometry.h"

// Prints Left, Top, Right, Bottom in that order, the same order MakeRect takes, so a failed
// EXPECT_EQ can be read against the source row.
std::ostream& operator<<(std::ostream& Os, const TvgRect& R) {
  return Os << "(" << R.Left << ", " << R.Top << ", " << R.Right << ", " << R.Bottom << ")";
}

std::ostream& operator<<(std::ostream& Os, const TvgPoint& P) { return Os << "(" << P.X << ", " << P.Y << ")"; }

namespace {

// Checks all nine elements and names the first that differs; a Tolerance of 0 demands exact
// equality, as the adjoint test uses.
void ExpectMatrixNear(const TvgMatrix& A, const TvgMatrix& B, float Tolerance) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(A.m[i][j], B.m[i][j], Tolerance) << "element " << i << "," << j;
}

// Puts the offsets in the bottom row, where a row vector (X, Y, W) times the matrix picks them up
// scaled by W; so a vector with W 0 is not moved, as Vectors.Measures checks. The default matrix
// must be the identity for this to be a pure move.
TvgMatrix Translation(float DX, float DY) {
  TvgMatrix M;
  M.m[2][0] = DX;
  M.m[2][1] = DY;
  return M;
}

}  // namespace

// A 10 by 5 rectangle; a zero or negative width or height counts as empty.
TEST(RectMeasures, EmptyContainsAndIntersects) {
  const TvgRect R = MakeRect(0, 0, 10, 5);
  EXPECT_EQ(RectWidth(R), 10);
  EXPECT_EQ(RectHeight(R), 5);
  EXPECT_FALSE(IsRectEmpty(R));
  EXPECT_TRUE(IsRectEmpty(MakeRect(0, 0, 0, 5)));
  EXPECT_TRUE(IsRectEmpty(MakeRect(0, 0, 10, -1)));
  // Edges are inside.
  EXPECT_TRUE(PointInRect(MakePoint(10, 5), R));
  EXPECT_TRUE(PointInRect(MakePoint(0, 0), R));
  EXPECT_FALSE(PointInRect(MakePoint(10.5f, 2), R));
  // Touching rectangles intersect here (not in IntersectRect).
  EXPECT_TRUE(RectsIntersect(R, MakeRect(10, 5, 20, 20)));
  // Half a unit past the right edge no longer touches.
  EXPECT_FALSE(RectsIntersect(R, MakeRect(10.5f, 0, 20, 20)));
  // The other rectangle's bottom at -0.5 lies above R's top at 0.
  EXPECT_FALSE(RectsIntersect(R, MakeRect(0, -3, 10, -0.5f)));
}

TEST(RectMeasures, PointsBoundsAndNormalizeRect) {
  const TvgPoint P[] = {{3, -1}, {-2, 4}, {5, 2}};
  // The count acts as the last index: 2 covers all three points, x from -2 to 5 and y from -1 to
  // 4, and 0 covers only the first point.
  EXPECT_EQ(PointsBounds(P, 2), MakeRect(-2, -1, 5, 4));
  EXPECT_EQ(PointsBounds(P, 0), MakeRect(3, -1, 3, -1));
  // No points: the inverted start rectangle.
  EXPECT_EQ(PointsBounds(P, -1), MakeRect(61440, 61440, -61440, -61440));
  // Reversed edges are swapped so Left <= Right and Top <= Bottom; an ordered rectangle comes back
  // as it was.
  EXPECT_EQ(NormalizeRect(MakeRect(10, 20, 0, 5)), MakeRect(0, 5, 10, 20));
  EXPECT_EQ(NormalizeRect(MakeRect(1, 2, 3, 4)), MakeRect(1, 2, 3, 4));
}

TEST(RectChanges, OffsetInflateScaleUnion) {
  TvgRect R = MakeRect(1, 2, 3, 4);
  // Offset (10, -2) on (1, 2, 3, 4) gives (11, 0, 13, 2).
  OffsetRect(R, 10, -2);
  EXPECT_EQ(R, MakeRect(11, 0, 13, 2));
  InflateRect(R, 1, 2);
  EXPECT_EQ(R, MakeRect(10, -2, 14, 4));
  InflateRect(R, -1, -1);
  EXPECT_EQ(R, MakeRect(11, -1, 13, 3));
  // Scaling multiplies every coordinate about the origin, not the centre: Left 11 becomes 22, Top
  // -1 becomes -0.5.
  ScaleRect(R, 2, 0.5f);
  EXPECT_EQ(R, MakeRect(22, -0.5f, 26, 1.5f));
  // The union takes the smaller Left and Top and the larger Right and Bottom.
  EXPECT_EQ(UnionRect(MakeRect(0, 0, 10, 10), MakeRect(5, -5, 20, 5)), MakeRect(0, -5, 20, 10));
}

TEST(CenterRect, RoundsTheOffsetHalvesToEven) {
  struct Row {
    TvgRect R, Bounds, Expected;
  } Rows[] = {
      {{0, 0, 3, 3}, {0, 0, 10, 10}, {4, 4, 7, 7}},         // 3.5 -> 4
      {{0, 0, 5, 5}, {0, 0, 10, 10}, {2, 2, 7, 7}},         // 2.5 -> 2
      {{7, 9, 10, 12}, {0, 0, 10, 10}, {4, 4, 7, 7}},       // R's own position is dropped
      {{0, 0, 4, 2}, {100, 50, 110, 60}, {103, 54, 107, 56}},
      {{0, 0, 20, 20}, {0, 0, 10, 10}, {-5, -5, 15, 15}},   // larger: overhangs both sides
  };
  // CenterRect both changes R in place and returns it, so each row checks both.
  for (const Row& C : Rows) {
    TvgRect R = C.R;
    const TvgRect Returned = CenterRect(R, C.Bounds);
    EXPECT_EQ(R, C.Expected) << "centring " << C.R << " in " << C.Bounds;
    EXPECT_EQ(Returned, C.Expected);
  }
}

TEST(FitRect, ScalesDownCentresAndNeverEnlarges) {
  struct Row {
    TvgRect R, Bounds, Expected;
    float Ratio;
  } Rows[] = {
      {{0, 0, 100, 50}, {0, 0, 200, 200}, {50, 75, 150, 125}, 0.5f},
      {{0, 0, 400, 100}, {10, 10, 210, 110}, {10, 35, 210, 85}, 2.0f},
      {{20, 30, 220, 130}, {0, 0, 200, 100}, {0, 0, 200, 100}, 1.0f},
      // 300/3 = 100 wide, 100/3 = 33.33 rounded to 33, centred with
      // (100 - 33)/2 = 33.5 rounded to 34.
      {{0, 0, 300, 100}, {0, 0, 100, 100}, {0, 34, 100, 67}, 3.0f},
  };
  for (const Row& C : Rows) {
    TvgRect R = C.R;
    // The ratio in each row is the larger of width over bounds width and height over bounds
    // height: 400/200 = 2 against 100/100 = 1 gives 2, and 0.5 means the smaller rectangle kept
    // its size and was only centred, (200 - 100)/2 = 50 across.
    EXPECT_EQ(FitRect(R, C.Bounds), C.Ratio) << "fitting " << C.R << " into " << C.Bounds;
    EXPECT_EQ(R, C.Expected) << "fitting " << C.R << " into " << C.Bounds;
  }
}

TEST(FitRect, BoundsWithoutAreaLeaveTheRectangleAlone) {
  // Bounds with zero width, zero height or both give ratio 1 and no change at all.
  for (const TvgRect& Bounds : {MakeRect(5, 5, 5, 100), MakeRect(0, 0, 100, 0), MakeRect(0, 0, 0, 0)}) {
    TvgRect R = MakeRect(3, 4, 50, 60);
    EXPECT_EQ(FitRect(R, Bounds), 1.0f);
    EXPECT_EQ(R, MakeRect(3, 4, 50, 60));
  }
}

TEST(IntersectRect, OverlapIsStrictAndComputedInFixedPoint) {
  TvgRect R;
  // Touching edges do not overlap: the result is false and R is set to an empty rectangle.
  EXPECT_FALSE(IntersectRect(MakeRect(0, 0, 10, 10), MakeRect(10, 0, 20, 10), R));
  EXPECT_EQ(R, MakeRect(0, 0, 0, 0));
  // The empty result sits at A's top-left.
  EXPECT_FALSE(IntersectRect(MakeRect(3, 4, 10, 10), MakeRect(30, 40, 50, 50), R));
  EXPECT_EQ(R, MakeRect(3, 4, 3, 4));
  EXPECT_TRUE(IntersectRect(MakeRect(0, 0, 10, 10), MakeRect(5, 5, 20, 20), R));
  EXPECT_EQ(R, MakeRect(5, 5, 10, 10));
  EXPECT_TRUE(IntersectRect(MakeRect(5, 5, 20, 20), MakeRect(0, 0, 10, 10), R));
  EXPECT_EQ(R, MakeRect(5, 5, 10, 10));
  // Edges less than half a 1/65535 step apart count as touching.
  const float JustPast10 = std::nextafter(10.0f, 11.0f);
  EXPECT_FALSE(IntersectRect(MakeRect(0, 0, JustPast10, 10), MakeRect(10, 0, 20, 10), R));
  // Fractions come back through the 1/65535 grid: 0.25 is 16383.75 steps,
  // rounded to 16384.
  EXPECT_TRUE(IntersectRect(MakeRect(0, 0, 0.5f, 0.5f), MakeRect(0.25f, 0.25f, 1, 1), R));
  // The exact float of 16384/65535 is expected, not 0.25 itself.
  EXPECT_EQ(R.Left, static_cast<float>(16384.0L / 65535.0L));
  EXPECT_NEAR(R.Right, 0.5f, 1e-5f);
}

TEST(IntersectRect, ResultMayBeOneOfTheInputs) {
  TvgRect A = MakeRect(0, 0, 10, 10);
  // The output may alias an input, both when the rectangles overlap and when the empty result is
  // written.
  EXPECT_TRUE(IntersectRect(A, MakeRect(5, 5, 20, 20), A));
  EXPECT_EQ(A, MakeRect(5, 5, 10, 10));
  TvgRect B = MakeRect(3, 4, 10, 10);
  EXPECT_FALSE(IntersectRect(B, MakeRect(30, 40, 50, 50), B));
  EXPECT_EQ(B, MakeRect(3, 4, 3, 4));
}

TEST(Angles, Conversions) {
  // 180 degrees must give the float nearest pi exactly, and pi must give exactly 180 back.
  EXPECT_EQ(DegToRad(180), static_cast<float>(3.14159265358979323846L));
  EXPECT_EQ(RadToDeg(static_cast<float>(3.14159265358979323846L)), 180.0f);
  EXPECT_EQ(DegToRad(0), 0.0f);
  float S, C;
  SinCos(DegToRad(90), S, C);
  EXPECT_EQ(S, 1.0f);
  EXPECT_NEAR(C, 0.0f, 1e-7f);
  EXPECT_EQ(InterpolateSingle(0, 10, 0.25f), 2.5f);
  // Interpolation goes from the first value toward the second: 10 + (0 - 10) * 0.25 = 7.5.
  EXPECT_EQ(InterpolateSingle(10, 0, 0.25f), 7.5f);
}

TEST(Angles, NormalizeAngle) {
  struct Row {
    float A, Expected;
  } Rows[] = {
      {270, 270}, {-270, 90}, {400, 40}, {-400, -40}, {360, 0}, {720, 0},
      {-190, 170}, {-180, -180}, {0, 0}, {359.5f, 359.5f}, {1000, 280},
  };
  // The rows take the remainder by 360 with the sign of A and then add 360 below -180, so results
  // lie from -180 to under 360: -270 gives 90, while -400 gives -40 and -180 stays.
  for (const Row& R : Rows) EXPECT_EQ(NormalizeAngle(R.A), R.Expected) << R.A;
}

TEST(Matrices, RotationTurnsClockwiseOnScreen) {
  // y points down, so (1, 0) turned by +90 degrees lands on (0, 1).
  const TvgVector V = VectorTransform(MakeVector(1, 0), RotationMatrix(DegToRad(90)));
  EXPECT_NEAR(V.X, 0, 1e-6f);
  EXPECT_EQ(V.Y, 1);
  EXPECT_EQ(V.W, 1);
}

TEST(Matrices, MultiplyAppliesTheLeftMatrixFirst) {
  const TvgMatrix Move = Translation(10, 0);
  const TvgMatrix Turn = RotationMatrix(DegToRad(90));
  // Move then turn: (1, 0) -> (11, 0) -> (0, 11).
  const TvgPoint A = VectorToPoint(VectorTransform(MakeVector(1, 0), MatrixMultiply(Move, Turn)));
  EXPECT_NEAR(A.X, 0, 1e-5f);
  EXPECT_NEAR(A.Y, 11, 1e-5f);
  // Turn then move: (1, 0) -> (0, 1) -> (10, 1).
  const TvgPoint B = VectorToPoint(VectorTransform(MakeVector(1, 0), MatrixMultiply(Turn, Move)));
  EXPECT_NEAR(B.X, 10, 1e-5f);
  EXPECT_NEAR(B.Y, 1, 1e-5f);
  EXPECT_EQ(MatrixMultiply(IdentityMatrix, Move), Move);
}

TEST(Matrices, DeterminantAdjointAndScale) {
  TvgMatrix M;
  const float Values[3][3] = {{2, 1, 0}, {1, 1, 0}, {3, 4, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) M.m[i][j] = Values[i][j];
  // Expanding along the last column: 2*1 - 1*1 = 1.
  EXPECT_EQ(MatrixDeterminant(M), 1.0f);
  TvgMatrix Adj = M;
  AdjointMatrix(Adj);
  const float Expected[3][3] = {{1, -1, 0}, {-1, 2, 0}, {1, -5, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(Adj.m[i][j], Expected[i][j]) << i << "," << j;
  // M times its adjugate is det(M) times the identity; here det is 1.
  ExpectMatrixNear(MatrixMultiply(M, Adj), IdentityMatrix, 0);
  TvgMatrix S = M;
  // Every element is multiplied, the bottom row included: 4 * 0.5 = 2.
  ScaleMatrix(S, 0.5f);
  EXPECT_EQ(S.m[0][0], 1.0f);
  EXPECT_EQ(S.m[2][1], 2.0f);
}

TEST(Matrices, InvertMatrix) {
  TvgMatrix Singular;
  // The second row is twice the first, so the determinant is 0 and inversion leaves the identity,
  // as it does for the all-zero matrix.
  const float Values[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 5, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Singular.m[i][j] = Values[i][j];
  ASSERT_EQ(MatrixDeterminant(Singular), 0.0f);
  InvertMatrix(Singular);
  EXPECT_EQ(Singular, IdentityMatrix);

  TvgMatrix Zero;
  for (auto& Row : Zero.m)
    for (float& E : Row) E = 0;
  InvertMatrix(Zero);
  EXPECT_EQ(Zero, IdentityMatrix);

  const TvgMatrix M = MatrixMultiply(RotationMatrix(0.7f), Translation(30, -12));
  TvgMatrix Inv = M;
  InvertMatrix(Inv);
  ExpectMatrixNear(MatrixMultiply(M, Inv), IdentityMatrix, 1e-5f);
  const TvgPoint Back =
      VectorToPoint(VectorTransform(VectorTransform(MakeVector(5, 7), M), Inv));
  EXPECT_NEAR(Back.X, 5, 1e-4f);
  EXPECT_NEAR(Back.Y, 7, 1e-4f);

  TvgMatrix Double;
  Double.m[0][0] = 2;
  Double.m[1][1] = 4;
  // A diagonal matrix inverts element by element: 2 to 0.5, 4 to 0.25, and the default 1 stays.
  InvertMatrix(Double);
  EXPECT_EQ(Double.m[0][0], 0.5f);
  EXPECT_EQ(Double.m[1][1], 0.25f);
  EXPECT_EQ(Double.m[2][2], 1.0f);
}

TEST(Vectors, Measures) {
  EXPECT_EQ(MakeVector(1, 2), (TvgVector{1, 2, 1}));
  EXPECT_EQ(PointToVector(MakePoint(3, 4), 0), (TvgVector{3, 4, 0}));
  EXPECT_EQ(VectorToPoint(MakeVector(3, 4, 7)), MakePoint(3, 4));
  // Only X and Y are subtracted; the result's W is 1, not 3 - 9.
  EXPECT_EQ(SubtractVector(MakeVector(5, 7, 3), MakeVector(1, 2, 9)), (TvgVector{4, 5, 1}));
  EXPECT_EQ(VectorNormSquare(MakeVector(3, 4)), 25.0f);
  EXPECT_EQ(VectorLength(MakeVector(3, 4)), 5.0f);
  EXPECT_EQ(VectorDotProduct(MakeVector(1, 2), MakeVector(3, 4)), 11.0f);
  // 1*4 - 2*3 = -2.
  EXPECT_EQ(VectorCrossProductZ(MakeVector(1, 2), MakeVector(3, 4)), -2.0f);
  // A zero-length vector gives cosine 0 rather than a division by zero.
  EXPECT_EQ(VectorAngleCosine(MakeVector(0, 0), MakeVector(1, 0)), 0.0f);
  EXPECT_EQ(VectorAngleCosine(MakeVector(2, 0), MakeVector(0, 3)), 0.0f);
  EXPECT_EQ(VectorAngleCosine(MakeVector(2, 0), MakeVector(-3, 0)), -1.0f);
  // W does not take part in the transform's W.
  EXPECT_EQ(VectorTransform(MakeVector(1, 1, 0), Translation(5, 5)), (TvgVector{1, 1, 1}));
}

TEST(Vectors, VectorAngleIsSignedByTheCrossProduct) {
  // The sign is opposite to the cross product's Z: (1,0) to (0,1) has Z 1 and gives -90, and (1,0)
  // to (1,-1) has Z -1 and gives +45.
  EXPECT_EQ(VectorAngle(MakeVector(1, 0), MakeVector(0, 1)), -90.0f);
  EXPECT_EQ(VectorAngle(MakeVector(0, 1), MakeVector(1, 0)), 90.0f);
  EXPECT_EQ(VectorAngle(MakeVector(1, 0), MakeVector(-1, 0)), -180.0f);
  EXPECT_NEAR(VectorAngle(MakeVector(1, 0), MakeVector(1, -1)), 45.0f, 1e-4f);
}

TEST(Vectors, ParallelVectorsGiveZeroNotNaN) {
  // Rounding puts the cosine of (1,1) and (2,2) just above 1.
  ASSERT_GT(VectorAngleCosine(MakeVector(1, 1), MakeVector(2, 2)), 1.0f);
  for (float X : {1.0f, 3.0f, 0.1f})
    for (float Y : {1.0f, 10.0f, 13.0f}) {
      const float A = VectorAngle(MakeVector(X, Y), MakeVector(2 * X, 2 * Y));
      EXPECT_FALSE(std::isnan(A)) << X << "," << Y;
      // Only the cosine's own rounding is left (a few hundredths of a degree).
      EXPECT_NEAR(A, 0.0f, 0.05f) << X << "," << Y;
    }
}

TEST(GeometryText, PointAndRectToText) {
  // Fractions print with three decimals, whole numbers with none.
  EXPECT_EQ(PointToText(MakePoint(1.5f, 2)), "(1.500,2)");
  // 59.000004 is not whole, so it keeps three decimals even though they round to zeros.
  EXPECT_EQ(PointToText(MakePoint(0, 59.000004f)), "(0,59.000)");
  EXPECT_EQ(RectToText(MakeRect(1, 2, 3.25f, -4)), "(1,2,3.250,-4)");
}

TEST(GeometryText, TextToRect) {
  struct Row {
    const char* Text;
    TvgRect Expected;
  } Rows[] = {
      {"(1,2,3,4)", {1, 2, 3, 4}},
      {"( 1 , 2.5 ,-3, 4 )", {1, 2.5f, -3, 4}},
      {"(1,2,3,4,5)", {1, 2, 3, 4}},
      {"junk(1,2,3,4)", {1, 2, 3, 4}},
      {"(1,2,x,4)", {0, 0, 0, 0}},
      {"1,2,3,4", {0, 0, 0, 0}},  // first number taken for the part before "("
      {"(1,2,3)", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
      {"(1,,3,4)", {0, 0, 0, 0}},
  };
  // Leading text before "(" and numbers past the fourth are ignored; a missing "(", too few
  // numbers or a bad or empty number give all zeros.
  for (const Row& R : Rows) EXPECT_EQ(TextToRect(R.Text), R.Expected) << "\"" << R.Text << "\"";
}

TEST(GeometryText, TextToPoint) {
  struct Row {
    const char* Text;
    TvgPoint Expected;
  } Rows[] = {
      {"(1, 2.5)", {1, 2.5f}},
      {"(1.500,2)", {1.5f, 2}},
      {"(-3,0.100)", {-3, 0.1f}},
      {"(1)", {0, 0}},
      {"1,2", {0, 0}},
      {"(a,2)", {0, 0}},
  };
  // A point needs both numbers inside parentheses; anything less gives (0, 0).
  for (const Row& R : Rows) EXPECT_EQ(TextToPoint(R.Text), R.Expected) << "\"" << R.Text << "\"";
}

TEST(GeometryText, RoundTripKeepsThreeDecimals) {
  const TvgRect R = MakeRect(-10, 0.125f, 640, 480.5f);
  // Every value here is exact within three decimals, so printing and parsing give back equal
  // floats.
  EXPECT_EQ(TextToRect(RectToText(R)), R);
  const TvgPoint P = MakePoint(-0.25f, 1e6f);
  EXPECT_EQ(TextToPoint(PointToText(P)), P);
}
