/*
 * Implements the geometry helpers by widening operands to long double and storing each kept value
 * through StoreSingle, so every result is rounded to float once. CenterRect and FitRect are built
 * from RectWidth, RectHeight and OffsetRect. Matrices follow the row-vector form that
 * VectorTransform applies, and InvertMatrix combines the determinant, the adjoint and scaling.
 * TextToPoint and TextToRect share one parser, ReadNumberList.
 */
#include "vg_geometry.h"

#include <cmath>
#include <cstdint>

#include "vg_color.h"
#include "vg_errors.h"
#include "vg_numeric.h"

// Value-initialised, so it takes TvgMatrix's default members, which form the 3x3 identity.
const TvgMatrix IdentityMatrix{};

namespace {

using LD = long double;

// Round to nearest, halves to the even neighbour (the default rounding mode).
// Values beyond the 64-bit range (and NaN) give the lowest integer, as the
// x87 conversion does, instead of undefined behaviour.
inline std::int64_t RoundEven(LD V) {
  // nearbyint follows the current rounding mode, so under the default mode 2.5 gives 2 and 3.5
  // gives 4; the range check that follows keeps the cast defined.
  const LD R = std::nearbyint(V);
  if (!(R >= -9223372036854775808.0L && R < 9223372036854775808.0L)) return INT64_MIN;
  return static_cast<std::int64_t>(R);
}

// Degrees to radians and back, plus 1/360, so that NormalizeAngle can count whole turns by
// multiplying.
constexpr float DegToRadFactor = 0.017453292f;
constexpr float RadToDegFactor = 57.29578f;
constexpr float InverseFullTurn = 0.0027777778f;

// Bounds start that PointsBounds shrinks onto the points.
constexpr float BoundsLimit = 61440;

// Scale of the fixed-point rectangles IntersectRect compares.
constexpr LD IntersectScale = 65535;

// Example: 1.5 becomes 98302.5 before rounding and 98302 after it, because halves go to the even
// neighbour.
inline std::int32_t ToFixed(float V) {
  // Kept as a 32-bit integer: the low 32 bits of the rounded product.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(RoundEven(V * IntersectScale))));
}

}  // namespace

TvgPoint MakePoint(float X, float Y) { return TvgPoint{X, Y}; }

TvgRect MakeRect(float Left, float Top, float Right, float Bottom) { return TvgRect{Left, Top, Right, Bottom}; }

TIntRect IntRect(int Left, int Top, int Right, int Bottom) { return TIntRect{Left, Top, Right, Bottom}; }

// Example: Left 10 and Right 4 give -6; a reversed rectangle has a negative width, which
// IsRectEmpty treats as empty.
float RectWidth(const TvgRect& R) { return StoreSingle(LD(R.Right) - R.Left); }

float RectHeight(const TvgRect& R) { return StoreSingle(LD(R.Bottom) - R.Top); }

bool IsRectEmpty(const TvgRect& R) { return RectWidth(R) <= 0 || RectHeight(R) <= 0; }

// Inclusive on every edge: a point lying on Right or Bottom is inside.
bool PointInRect(const TvgPoint& P, const TvgRect& R) {
  return R.Left <= P.X && P.X <= R.Right && R.Top <= P.Y && P.Y <= R.Bottom;
}

// Edges that only touch count as intersecting here, unlike in IntersectRect.
bool RectsIntersect(const TvgRect& A, const TvgRect& B) {
  return !(A.Left > B.Right || A.Right < B.Left || A.Top > B.Bottom || A.Bottom < B.Top);
}

TvgRect PointsBounds(const TvgPoint* Points, int N) {
  TvgRect R{BoundsLimit, BoundsLimit, -BoundsLimit, -BoundsLimit};
  // Runs through index N inclusive, so callers pass the last index, as NormalizeRect does with 3
  // for four corners.
  for (int i = 0; i <= N; ++i) {
    const TvgPoint& P = Points[i];
    if (P.X < R.Left) R.Left = P.X;
    if (P.Y < R.Top) R.Top = P.Y;
    if (P.X > R.Right) R.Right = P.X;
    if (P.Y > R.Bottom) R.Bottom = P.Y;
  }
  return R;
}

// Example: {10, 5, 2, 8} gives {2, 5, 10, 8}, because the bounds of the corners order both pairs
// of edges.
TvgRect NormalizeRect(const TvgRect& R) {
  const TvgPoint Corners[4] = {{R.Left, R.Top}, {R.Right, R.Top}, {R.Right, R.Bottom}, {R.Left, R.Bottom}};
  return PointsBounds(Corners, 3);
}

void OffsetRect(TvgRect& R, float DX, float DY) {
  R.Left = StoreSingle(LD(R.Left) + DX);
  R.Right = StoreSingle(LD(R.Right) + DX);
  R.Top = StoreSingle(LD(R.Top) + DY);
  R.Bottom = StoreSingle(LD(R.Bottom) + DY);
}

// Positive DX and DY grow each side by that much, so the width grows by 2*DX; negative values
// shrink the rectangle.
void InflateRect(TvgRect& R, float DX, float DY) {
  R.Left = StoreSingle(LD(R.Left) - DX);
  R.Right = StoreSingle(LD(R.Right) + DX);
  R.Top = StoreSingle(LD(R.Top) - DY);
  R.Bottom = StoreSingle(LD(R.Bottom) + DY);
}

// Scales about the origin, not the centre: {1,1,3,3} scaled by 2 gives {2,2,6,6}.
void ScaleRect(TvgRect& R, float SX, float SY) {
  R.Left = StoreSingle(LD(R.Left) * SX);
  R.Right = StoreSingle(LD(R.Right) * SX);
  R.Top = StoreSingle(LD(R.Top) * SY);
  R.Bottom = StoreSingle(LD(R.Bottom) * SY);
}

TvgRect UnionRect(const TvgRect& A, const TvgRect& B) {
  // Takes the outer edge on each side without checking for empty rectangles, so a zero rectangle
  // at the origin pulls the union out to (0,0).
  return TvgRect{A.Left < B.Left ? A.Left : B.Left, A.Top < B.Top ? A.Top : B.Top,
                 A.Right > B.Right ? A.Right : B.Right, A.Bottom > B.Bottom ? A.Bottom : B.Bottom};
}

bool IntersectRect(const TvgRect& A, const TvgRect& B, TvgRect& R) {
  // Compared in fixed point so that edges a rounding error apart count as
  // touching (and touching rectangles do not overlap).
  const TIntRect IA = IntRect(ToFixed(A.Left), ToFixed(A.Top), ToFixed(A.Right), ToFixed(A.Bottom));
  const TIntRect IB = IntRect(ToFixed(B.Left), ToFixed(B.Top), ToFixed(B.Right), ToFixed(B.Bottom));
  // The comparisons are strict, so B.Left equal to A.Right is no overlap. Example: A {0,0,10,10}
  // and B {5,5,20,20} give R {5,5,10,10} after dividing back by 65535.
  if (IB.Left < IA.Right && IB.Right > IA.Left && IB.Top < IA.Bottom && IB.Bottom > IA.Top) {
    const int L = IA.Left > IB.Left ? IA.Left : IB.Left;
    const int T = IA.Top > IB.Top ? IA.Top : IB.Top;
    const int Rt = IA.Right < IB.Right ? IA.Right : IB.Right;
    const int Bt = IA.Bottom < IB.Bottom ? IA.Bottom : IB.Bottom;
    R = TvgRect{StoreSingle(L / IntersectScale), StoreSingle(T / IntersectScale), StoreSingle(Rt / IntersectScale),
                StoreSingle(Bt / IntersectScale)};
    return true;
  }
  // R may be A itself: read before writing.
  const float L = A.Left, T = A.Top;
  R = TvgRect{L, T, L, T};
  return false;
}

TvgRect CenterRect(TvgRect& R, const TvgRect& Bounds) {
  // R is moved to the origin first so that the offsets depend only on the two sizes. Example: R of
  // 30x20 in Bounds {10,20,110,70} gets DX 35 and DY 15, then the Bounds origin is added, ending
  // at {45,35,75,55}.
  OffsetRect(R, -R.Left, -R.Top);
  // Half offsets round to even: a width difference of 31 gives 15.5, which becomes an offset of
  // 16.
  const std::int64_t DX = RoundEven((LD(RectWidth(Bounds)) - RectWidth(R)) / 2);
  const std::int64_t DY = RoundEven((LD(RectHeight(Bounds)) - RectHeight(R)) / 2);
  OffsetRect(R, static_cast<float>(DX), static_cast<float>(DY));
  OffsetRect(R, Bounds.Left, Bounds.Top);
  return R;
}

float FitRect(TvgRect& R, const TvgRect& Bounds) {
  const float BW = RectWidth(Bounds), BH = RectHeight(Bounds);
  // Bounds with zero width or height leave R untouched and report a ratio of 1.
  if (LD(BW) * BH == 0) return 1;
  const float W = RectWidth(R), H = RectHeight(R);
  const float RW = StoreSingle(LD(W) / BW);
  const float RH = StoreSingle(LD(H) / BH);
  // Uses the larger of the two shrink ratios so that both sides end up inside Bounds. Example: R
  // of 200x100 in 100x100 Bounds at the origin gives RW 2, RH 1 and Ratio 2, so R becomes 100x50,
  // is centred to {0,25,100,75}, and 2 is returned.
  const float Ratio = RW <= RH ? RH : RW;
  if (Ratio < 1)
    R = TvgRect{0, 0, W, H};  // a rectangle that fits is never enlarged
  else
    R = TvgRect{0, 0, static_cast<float>(RoundEven(LD(W) / Ratio)), static_cast<float>(RoundEven(LD(H) / Ratio))};
  CenterRect(R, Bounds);
  return Ratio;
}

float DegToRad(float A) { return StoreSingle(LD(A) * DegToRadFactor); }

float RadToDeg(float A) { return StoreSingle(LD(A) * RadToDegFactor); }

void SinCos(float A, float& Sin, float& Cos) {
  Sin = StoreSingle(std::sin(LD(A)));
  Cos = StoreSingle(std::cos(LD(A)));
}

float NormalizeAngle(float A) {
  // Removes whole turns, truncated toward zero, and then lifts only values below -180 by one turn:
  // 370 gives 10, -270 gives 90, and 200 stays 200.
  float R = StoreSingle(LD(A) - std::trunc(LD(A) * InverseFullTurn) * 360);
  if (R < -180) R = StoreSingle(LD(R) + 360);
  return R;
}

// Linear: T of 0 gives Start and T of 1 gives Stop; a T outside 0..1 extrapolates.
float InterpolateSingle(float Start, float Stop, float T) { return StoreSingle(Start + (LD(Stop) - Start) * T); }

// In the row-vector form that VectorTransform uses, the point (1,0) goes to (cos A, sin A), with A
// in radians as SinCos takes it; with y pointing down, a positive A turns clockwise on screen.
TvgMatrix RotationMatrix(float A) {
  float S, C;
  SinCos(A, S, C);
  TvgMatrix M;
  M.m[0][0] = C;
  M.m[0][1] = S;
  M.m[0][2] = 0;
  M.m[1][0] = -S;
  M.m[1][1] = C;
  M.m[1][2] = 0;
  M.m[2][0] = 0;
  M.m[2][1] = 0;
  M.m[2][2] = 1;
  return M;
}

TvgMatrix MatrixMultiply(const TvgMatrix& A, const TvgMatrix& B) {
  TvgMatrix R;
  // Each element is summed in extended precision and rounded once. With row vectors, transforming
  // by the product applies A first and then B.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      R.m[i][j] = StoreSingle(LD(A.m[i][0]) * B.m[0][j] + LD(A.m[i][1]) * B.m[1][j] + LD(A.m[i][2]) * B.m[2][j]);
  return R;
}

float MatrixDeterminant(const TvgMatrix& M) {
  const auto& m = M.m;
  // Cofactor expansion along the first row.
  return StoreSingle(LD(m[0][0]) * (LD(m[1][1]) * m[2][2] - LD(m[1][2]) * m[2][1]) -
                     LD(m[0][1]) * (LD(m[1][0]) * m[2][2] - LD(m[1][2]) * m[2][0]) +
                     LD(m[0][2]) * (LD(m[1][0]) * m[2][1] - LD(m[1][1]) * m[2][0]));
}

void AdjointMatrix(TvgMatrix& M) {
  // Cofactors of the old matrix, written transposed.
  const TvgMatrix Old = M;
  const auto& m = Old.m;
  auto Det2 = [](float A, float B, float C, float D) { return StoreSingle(LD(A) * D - LD(B) * C); };
  M.m[0][0] = Det2(m[1][1], m[1][2], m[2][1], m[2][2]);
  M.m[0][1] = -Det2(m[0][1], m[0][2], m[2][1], m[2][2]);
  M.m[0][2] = Det2(m[0][1], m[0][2], m[1][1], m[1][2]);
  M.m[1][0] = -Det2(m[1][0], m[1][2], m[2][0], m[2][2]);
  M.m[1][1] = Det2(m[0][0], m[0][2], m[2][0], m[2][2]);
  M.m[1][2] = -Det2(m[0][0], m[0][2], m[1][0], m[1][2]);
  M.m[2][0] = Det2(m[1][0], m[1][1], m[2][0], m[2][1]);
  M.m[2][1] = -Det2(m[0][0], m[0][1], m[2][0], m[2][1]);
  M.m[2][2] = Det2(m[0][0], m[0][1], m[1][0], m[1][1]);
}

void ScaleMatrix(TvgMatrix& M, float F) {
  for (auto& Row : M.m)
    for (float& E : Row) E = StoreSingle(LD(E) * F);
}

void InvertMatrix(TvgMatrix& M) {
  const float D = MatrixDeterminant(M);
  // A determinant below 1e-40 in magnitude counts as singular, and the matrix becomes the identity
  // instead of being divided by nearly zero.
  if (std::fabs(D) < 1e-40f) {
    M = IdentityMatrix;
    return;
  }
  // The adjoint is divided by the determinant; the reciprocal is rounded to float before scaling.
  AdjointMatrix(M);
  ScaleMatrix(M, StoreSingle(1 / LD(D)));
}

TvgVector MakeVector(float X, float Y, float W) { return TvgVector{X, Y, W}; }

TvgVector PointToVector(const TvgPoint& P, float W) { return TvgVector{P.X, P.Y, W}; }

TvgPoint VectorToPoint(const TvgVector& V) { return TvgPoint{V.X, V.Y}; }

TvgVector VectorTransform(const TvgVector& V, const TvgMatrix& M) {
  const auto& m = M.m;
  // Multiplies the row vector by the matrix: W weights the third row, which holds the translation,
  // so a W of 0 turns a direction without moving it. The result's W is always 1, and nothing is
  // divided by W.
  return TvgVector{StoreSingle(LD(V.X) * m[0][0] + LD(V.Y) * m[1][0] + LD(V.W) * m[2][0]),
                   StoreSingle(LD(V.X) * m[0][1] + LD(V.Y) * m[1][1] + LD(V.W) * m[2][1]), 1};
}

TvgVector SubtractVector(const TvgVector& A, const TvgVector& B) {
  return TvgVector{StoreSingle(LD(A.X) - B.X), StoreSingle(LD(A.Y) - B.Y), 1};
}

// W plays no part in the norm, the dot product or the cross product.
float VectorNormSquare(const TvgVector& V) { return StoreSingle(LD(V.X) * V.X + LD(V.Y) * V.Y); }

float VectorLength(const TvgVector& V) { return StoreSingle(std::sqrt(LD(VectorNormSquare(V)))); }

float VectorDotProduct(const TvgVector& A, const TvgVector& B) { return StoreSingle(LD(A.X) * B.X + LD(A.Y) * B.Y); }

float VectorCrossProductZ(const TvgVector& A, const TvgVector& B) {
  return StoreSingle(LD(A.X) * B.Y - LD(A.Y) * B.X);
}

float VectorAngleCosine(const TvgVector& A, const TvgVector& B) {
  const float LA = VectorLength(A), LB = VectorLength(B);
  // A zero-length vector gives a cosine of 0, and its cross product is 0, so VectorAngle returns
  // -90 for it.
  if (LA == 0 || LB == 0) return 0;
  const float Product = StoreSingle(LD(LA) * LB);
  return StoreSingle(LD(VectorDotProduct(A, B)) / Product);
}

float VectorAngle(const TvgVector& A, const TvgVector& B) {
  LD C = VectorAngleCosine(A, B);
  // Rounding can push the cosine of (anti)parallel vectors just past 1.
  if (C > 1) C = 1;
  if (C < -1) C = -1;
  float Result = RadToDeg(StoreSingle(std::acos(C)));
  // Example: A (1,0) and B (0,1) give a cosine of 0, so 90 degrees, and a cross product of 1, so
  // -90 is returned; B (0,-1) gives 90.
  if (VectorCrossProductZ(A, B) >= 0) Result = -Result;
  return Result;
}

// Wraps the two numbers in "(x,y)", the shape that TextToPoint reads back.
std::string PointToText(const TvgPoint& P) { return "(" + FloatToText(P.X) + "," + FloatToText(P.Y) + ")"; }

std::string RectToText(const TvgRect& R) {
  return "(" + FloatToText(R.Left) + "," + FloatToText(R.Top) + "," + FloatToText(R.Right) + "," +
         FloatToText(R.Bottom) + ")";
}

namespace {

// Reads Count numbers out of a text such as "(1,2.5)": the text is cut at
// every ",", "(" and ")", the part before the first cut is dropped and the
// next Count parts are trimmed and read. False when any of them is not a
// number (a missing part reads as empty).
bool ReadNumberList(const std::string& S, float* Values, int Count) {
  std::size_t Pos = 0;
  auto NextToken = [&S, &Pos]() {
    std::size_t Start = Pos;
    while (Pos < S.size() && S[Pos] != ',' && S[Pos] != '(' && S[Pos] != ')') ++Pos;
    std::string T = S.substr(Start, Pos - Start);
    if (Pos < S.size()) ++Pos;  // the separator goes with its token
    return T;
  };
  // Drops the text before the first separator, which for "(1,2.5)" is the empty part in front of
  // "(", leaving "1" and "2.5" as the next two parts.
  NextToken();
  try {
    // Stops at the first part that TextToFloat rejects with EConvertError; Values may then be
    // partly filled, and the callers discard them.
    for (int i = 0; i < Count; ++i) Values[i] = TextToFloat(NextToken());
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}

}  // namespace

TvgPoint TextToPoint(const std::string& S) {
  float V[2];
  // An unreadable number gives the origin rather than a partial point.
  if (!ReadNumberList(S, V, 2)) return TvgPoint{0, 0};
  return TvgPoint{V[0], V[1]};
}

TvgRect TextToRect(const std::string& S) {
  float V[4];
  // An unreadable number gives an all-zero rectangle.
  if (!ReadNumberList(S, V, 4)) return TvgRect{0, 0, 0, 0};
  return TvgRect{V[0], V[1], V[2], V[3]};
}
