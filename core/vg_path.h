// A vector path: move, line, cubic curve and close commands in
// single-precision pixel coordinates, filled or stroked through the canvas.
#pragma once

#include <algorithm>
#include <vector>

#include "vg_geometry.h"

enum class TvgPathCommand { MoveTo, LineTo, CurveTo, Close };

struct TvgPathElement {
  TvgPathCommand Command = TvgPathCommand::MoveTo;
  // MoveTo and LineTo use P[0]; CurveTo has the two control points in P[0]
  // and P[1] and the end point in P[2]; Close uses none.
  TvgPoint P[3];
};

class TvgPathData {
 public:
  void MoveTo(const TvgPoint& P) { Add(TvgPathCommand::MoveTo, P, {}, {}); }
  void LineTo(const TvgPoint& P) { Add(TvgPathCommand::LineTo, P, {}, {}); }
  void CurveTo(const TvgPoint& C1, const TvgPoint& C2, const TvgPoint& End) {
    Add(TvgPathCommand::CurveTo, C1, C2, End);
  }
  void ClosePath() { Add(TvgPathCommand::Close, {}, {}, {}); }
  void Clear() { FElements.clear(); }

  bool IsEmpty() const { return FElements.empty(); }
  int Count() const { return static_cast<int>(FElements.size()); }
  const std::vector<TvgPathElement>& Elements() const { return FElements; }

  // The rectangle around every point of the path, control points included
  // (all zero for a path without points).
  TvgRect GetBounds() const {
    bool Any = false;
    TvgRect R;
    for (const TvgPathElement& E : FElements) {
      const int N = E.Command == TvgPathCommand::CurveTo ? 3 : E.Command == TvgPathCommand::Close ? 0 : 1;
      for (int i = 0; i < N; ++i) {
        const TvgPoint& P = E.P[i];
        if (!Any) {
          R = {P.X, P.Y, P.X, P.Y};
          Any = true;
        } else {
          R.Left = std::min(R.Left, P.X);
          R.Top = std::min(R.Top, P.Y);
          R.Right = std::max(R.Right, P.X);
          R.Bottom = std::max(R.Bottom, P.Y);
        }
      }
    }
    return R;
  }

 private:
  void Add(TvgPathCommand C, const TvgPoint& A, const TvgPoint& B, const TvgPoint& D) {
    TvgPathElement E;
    E.Command = C;
    E.P[0] = A;
    E.P[1] = B;
    E.P[2] = D;
    FElements.push_back(E);
  }

  std::vector<TvgPathElement> FElements;
};
