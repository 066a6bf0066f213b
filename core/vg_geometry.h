// Points, rectangles, vectors and matrices in single-precision pixel
// coordinates (y pointing down), and the helpers that fit, centre and turn them.
#pragma once

#include <string>
#include <vector>

struct TvgPoint {
  float X = 0, Y = 0;
  bool operator==(const TvgPoint&) const = default;
};

// Holds edges, not an origin and a size: the width is Right - Left, and nothing keeps Left <=
// Right, which NormalizeRect restores.
struct TvgRect {
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TvgRect&) const = default;
};

struct TIntRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TIntRect&) const = default;
};

// W is the homogeneous weight: 1 puts a point under the matrix's translation, and 0 leaves a
// direction unmoved.
struct TvgVector {
  float X = 0, Y = 0, W = 0;
  bool operator==(const TvgVector&) const = default;
};

// Defaults to the identity. Row vectors multiply it from the left, so the third row holds the
// translation.
struct TvgMatrix {
  float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  bool operator==(const TvgMatrix&) const = default;
};

using TvgPolygon = std::vector<TvgPoint>;

extern const TvgMatrix IdentityMatrix;

TvgPoint MakePoint(float X, float Y);
TvgRect MakeRect(float Left, float Top, float Right, float Bottom);
TIntRect IntRect(int Left, int Top, int Right, int Bottom);
float RectWidth(const TvgRect& R);
float RectHeight(const TvgRect& R);
bool IsRectEmpty(const TvgRect& R);
bool PointInRect(const TvgPoint& P, const TvgRect& R);
bool RectsIntersect(const TvgRect& A, const TvgRect& B);
// Bounding rectangle of Points[0..N] (N is the last index).
TvgRect PointsBounds(const TvgPoint* Points, int N);
TvgRect NormalizeRect(const TvgRect& R);

void OffsetRect(TvgRect& R, float DX, float DY);
void InflateRect(TvgRect& R, float DX, float DY);
void ScaleRect(TvgRect& R, float SX, float SY);
TvgRect UnionRect(const TvgRect& A, const TvgRect& B);
// Returns true with the overlap in R, or false with R an empty rectangle at A's top-left; R may be
// A itself.
bool IntersectRect(const TvgRect& A, const TvgRect& B, TvgRect& R);
TvgRect CenterRect(TvgRect& R, const TvgRect& Bounds);
// Returns the shrink ratio, or 1 when Bounds has no area.
float FitRect(TvgRect& R, const TvgRect& Bounds);

float DegToRad(float A);
float RadToDeg(float A);
void SinCos(float A, float& Sin, float& Cos);
float NormalizeAngle(float A);
float InterpolateSingle(float Start, float Stop, float T);

TvgMatrix RotationMatrix(float A);
TvgMatrix MatrixMultiply(const TvgMatrix& A, const TvgMatrix& B);
float MatrixDeterminant(const TvgMatrix& M);
void AdjointMatrix(TvgMatrix& M);
void ScaleMatrix(TvgMatrix& M, float F);
// A nearly singular matrix becomes the identity.
void InvertMatrix(TvgMatrix& M);

TvgVector MakeVector(float X, float Y, float W = 1);
TvgVector PointToVector(const TvgPoint& P, float W = 1);
TvgPoint VectorToPoint(const TvgVector& V);
TvgVector VectorTransform(const TvgVector& V, const TvgMatrix& M);
TvgVector SubtractVector(const TvgVector& A, const TvgVector& B);
float VectorNormSquare(const TvgVector& V);
float VectorLength(const TvgVector& V);
float VectorDotProduct(const TvgVector& A, const TvgVector& B);
float VectorCrossProductZ(const TvgVector& A, const TvgVector& B);
float VectorAngleCosine(const TvgVector& A, const TvgVector& B);
// In degrees, and negative when the z of the cross product of A and B is zero or positive.
float VectorAngle(const TvgVector& A, const TvgVector& B);

std::string PointToText(const TvgPoint& P);
std::string RectToText(const TvgRect& R);
TvgPoint TextToPoint(const std::string& S);
TvgRect TextToRect(const std::string& S);
