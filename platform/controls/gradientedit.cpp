/*
 * Edits a gradient held by value. paintEvent draws the gradient over a checkerboard with one
 * marker per stop, and the mouse and key handlers add, move, select and remove stops through
 * AddPoint, MovePoint, RemovePoint and SetCurrentPoint. Adding or moving rewrites the stops in
 * ascending offset order through SortPoints, which also returns the edited stop's new index. Each
 * edit then calls FGradient.Change. The OnChange handler set in the constructor keeps
 * FCurrentPoint in range, repaints and emits Change. Selecting, adding or removing a stop pushes
 * the current stop's colour to the linked hue strip.
 */
#include "gradientedit.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <numeric>

#include "colorpicker.h"
#include "colorquad.h"

namespace {
constexpr qreal KPad = 8;           // half a marker: room at both ends
constexpr qreal KBarTop = 2;
constexpr qreal KBarHeight = 20;
constexpr qreal KMarkerSize = 13;
constexpr qreal KMarkerTop = KBarTop + KBarHeight + 5;
constexpr qreal KRemoveDistance = 24;  // this far off the widget a dragged stop goes
const QColor KAccent(0x3D, 0x8E, 0xF0);
}  // namespace

TvgGradientEdit::TvgGradientEdit(QWidget* Parent) : QWidget(Parent) {
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumHeight(44);
  // The handler captures this, which is why the destructor clears it. With no stops left it sets
  // FCurrentPoint to -1.
  FGradient.OnChange = [this](TPersistent*) {
    const int N = FGradient.Points().Count();
    if (FCurrentPoint >= N) FCurrentPoint = N - 1;
    if (FCurrentPoint < 0 && N > 0) FCurrentPoint = 0;
    update();
    emit Change();
  };
}

TvgGradientEdit::~TvgGradientEdit() { FGradient.OnChange = nullptr; }

void TvgGradientEdit::SetGradient(const TvgGradient& G) {
  FGradient.Assign(G);
  // Re-clamps the current stop to the new stop count and hands its colour to the hue strip.
  SetCurrentPoint(FCurrentPoint);
}

void TvgGradientEdit::SetCurrentPoint(int Index) {
  const int N = FGradient.Points().Count();
  // With 3 stops, Index 5 becomes 2 and -1 becomes 0; with no stops the result is -1.
  FCurrentPoint = N == 0 ? -1 : std::clamp(Index, 0, N - 1);
  update();
  FollowCurrentPoint();
}

void TvgGradientEdit::SetColorPicker(TvgColorPicker* Picker) {
  FColorPicker = Picker;
  FollowCurrentPoint();
}

void TvgGradientEdit::FollowCurrentPoint() {
  if (FColorPicker && FCurrentPoint >= 0)
    FColorPicker->SetColor(FGradient.Points().GetPoint(FCurrentPoint).IntColor());
}

QRectF TvgGradientEdit::BarRect() const {
  // The width is at least 1, so OffsetAt never divides by zero. A 200 px widget gives a bar from x
  // 8 to 192, and x 100 maps to (100 - 8) / 184 = 0.5.
  return QRectF(KPad, KBarTop, std::max<qreal>(1, width() - 2 * KPad), KBarHeight);
}

float TvgGradientEdit::OffsetAt(qreal X) const {
  const QRectF B = BarRect();
  const float T = static_cast<float>((X - B.left()) / B.width());
  return std::clamp(T, 0.0f, 1.0f);
}

qreal TvgGradientEdit::XOf(float Offset) const {
  const QRectF B = BarRect();
  return B.left() + std::clamp(Offset, 0.0f, 1.0f) * B.width();
}

QRectF TvgGradientEdit::MarkerRect(int Index) const {
  const qreal X = XOf(FGradient.Points().GetPoint(Index).Offset());
  return QRectF(X - KMarkerSize / 2, KMarkerTop, KMarkerSize, KMarkerSize);
}

int TvgGradientEdit::PointAt(const QPointF& P) const {
  const int N = FGradient.Points().Count();
  // The current stop is drawn on top, so it is hit first.
  if (FCurrentPoint >= 0 && MarkerRect(FCurrentPoint).adjusted(-3, -7, 3, 3).contains(P))
    return FCurrentPoint;
  // Then the stops are tried from the last down, since later markers are painted over earlier
  // ones. The hit area reaches 7 px up to cover the pin and 3 px on the other sides.
  for (int I = N - 1; I >= 0; --I)
    if (MarkerRect(I).adjusted(-3, -7, 3, 3).contains(P)) return I;
  return -1;
}

int TvgGradientEdit::SortPoints(int Index) {
  TvgGradientPoints& Points = FGradient.Points();
  const int N = Points.Count();
  std::vector<int> Order(static_cast<std::size_t>(N));
  std::iota(Order.begin(), Order.end(), 0);
  // A stable sort keeps stops with equal offsets in their present order.
  std::stable_sort(Order.begin(), Order.end(), [&](int A, int B) {
    return Points.GetPoint(A).Offset() < Points.GetPoint(B).Offset();
  });
  // Colours and offsets are copied out first and written back by position, so the point objects
  // stay in place and only their values move.
  std::vector<std::pair<TvgColor, float>> Values;
  Values.reserve(Order.size());
  int NewIndex = Index;
  for (int I = 0; I < N; ++I) {
    const TvgGradientPoint& P = Points.GetPoint(Order[static_cast<std::size_t>(I)]);
    Values.emplace_back(P.IntColor(), P.Offset());
    // For offsets 0, 0.5, 1 and a new stop at 0.3 with Index 3, Order is 0, 3, 1, 2 and NewIndex
    // becomes 1.
    if (Order[static_cast<std::size_t>(I)] == Index) NewIndex = I;
  }
  for (int I = 0; I < N; ++I) {
    Points.GetPoint(I).SetIntColor(Values[static_cast<std::size_t>(I)].first);
    Points.GetPoint(I).SetOffset(Values[static_cast<std::size_t>(I)].second);
  }
  return NewIndex;
}

int TvgGradientEdit::AddPoint(float Offset) {
  Offset = std::clamp(Offset, 0.0f, 1.0f);
  // The colour is read before the stop is added, so the new stop takes the gradient's colour at
  // that offset.
  const TvgColor C = FGradient.ColorAtOffset(Offset);
  TvgGradientPoint& P = FGradient.Points().Add();
  P.SetIntColor(C);
  P.SetOffset(Offset);
  FCurrentPoint = SortPoints(FGradient.Points().Count() - 1);
  FGradient.Change();
  FollowCurrentPoint();
  return FCurrentPoint;
}

int TvgGradientEdit::MovePoint(int Index, float Offset) {
  TvgGradientPoints& Points = FGradient.Points();
  if (Index < 0 || Index >= Points.Count()) return Index;
  Offset = std::clamp(Offset, 0.0f, 1.0f);
  // An unchanged offset returns early, so a drag that does not move the stop reports no change.
  if (Points.GetPoint(Index).Offset() == Offset) return Index;
  Points.GetPoint(Index).SetOffset(Offset);
  const int NewIndex = SortPoints(Index);
  // The selection follows the moved stop. The hue strip is left alone, since the colour did not
  // change.
  if (FCurrentPoint == Index) FCurrentPoint = NewIndex;
  FGradient.Change();
  return NewIndex;
}

bool TvgGradientEdit::RemovePoint(int Index) {
  TvgGradientPoints& Points = FGradient.Points();
  // Refuses an invalid index, including -1, and any removal that would leave fewer than two stops.
  if (Index < 0 || Index >= Points.Count() || Points.Count() <= 2) return false;
  Points.Delete(Index);
  // A current stop after the removed one shifts down by one. If the removed stop was current and
  // last, the selection falls to the new last: 4 stops, current 3, removing 3 gives 2. Removing
  // the current stop elsewhere selects the stop that took its place.
  if (FCurrentPoint > Index || FCurrentPoint >= Points.Count()) --FCurrentPoint;
  FGradient.Change();
  FollowCurrentPoint();
  return true;
}

void TvgGradientEdit::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  const QRectF B = BarRect();
  const TvgGradientPoints& Points = FGradient.Points();
  const int N = Points.Count();

  QPainterPath Bar;
  Bar.addRoundedRect(B, 5, 5);
  P.save();
  P.setClipPath(Bar);
  PaintCheckerboard(P, B, 5);
  if (N > 0) {
    QLinearGradient G(B.topLeft(), B.topRight());
    for (int I = 0; I < N; ++I) {
      const TvgGradientPoint& Pt = Points.GetPoint(I);
      // QLinearGradient takes stop positions only in 0..1, hence the clamp.
      G.setColorAt(std::clamp(Pt.Offset(), 0.0f, 1.0f), ToQColor(Pt.IntColor()));
    }
    P.fillRect(B, G);
  }
  P.restore();
  P.setPen(QPen(QColor(0, 0, 0, 90), 1));
  P.setBrush(Qt::NoBrush);
  P.drawPath(Bar);

  auto DrawMarker = [&](int I) {
    if (FDragRemoving && I == FCurrentPoint) return;
    const QRectF M = MarkerRect(I);
    const bool Current = I == FCurrentPoint;
    const QColor Edge = Current ? KAccent : QColor(0xE6, 0xE6, 0xEA);
    // The pointer up to the bar, then the swatch.
    QPainterPath Pin;
    Pin.moveTo(M.center().x(), B.bottom() + 1);
    Pin.lineTo(M.center().x() + 4, M.top() + 0.5);
    Pin.lineTo(M.center().x() - 4, M.top() + 0.5);
    Pin.closeSubpath();
    P.setPen(Qt::NoPen);
    P.setBrush(Edge);
    P.drawPath(Pin);
    P.setBrush(Edge);
    P.drawRoundedRect(M, 3.5, 3.5);
    const QRectF Inner = M.adjusted(2, 2, -2, -2);
    PaintCheckerboard(P, Inner, 2.5);
    P.setBrush(ToQColor(Points.GetPoint(I).IntColor()));
    P.drawRoundedRect(Inner, 2, 2);
    P.setPen(QPen(QColor(0, 0, 0, 100), 1));
    P.setBrush(Qt::NoBrush);
    P.drawRoundedRect(M.adjusted(-0.5, -0.5, 0.5, 0.5), 4, 4);
  };
  // The current marker is drawn last so it lies on top, matching the hit order in PointAt.
  for (int I = 0; I < N; ++I)
    if (I != FCurrentPoint) DrawMarker(I);
  if (FCurrentPoint >= 0 && FCurrentPoint < N) DrawMarker(FCurrentPoint);
}

void TvgGradientEdit::mousePressEvent(QMouseEvent* E) {
  if (E->button() != Qt::LeftButton) return QWidget::mousePressEvent(E);
  const int Hit = PointAt(E->position());
  if (Hit >= 0) {
    SetCurrentPoint(Hit);
  } else {
    // A press anywhere off the markers adds a stop at that x. Either way, the press then drags
    // whichever stop is current.
    AddPoint(OffsetAt(E->position().x()));
  }
  FDragging = true;
  FDragRemoving = false;
}

void TvgGradientEdit::mouseMoveEvent(QMouseEvent* E) {
  if (!FDragging || !(E->buttons() & Qt::LeftButton) || FCurrentPoint < 0) return;
  const qreal Y = E->position().y();
  // Removal is armed only beyond 24 px above or below the widget, and only while more than two
  // stops remain. The cursor and the repaint change only when that state flips.
  const bool Away = Y < -KRemoveDistance || Y > height() + KRemoveDistance;
  const bool Removing = Away && FGradient.Points().Count() > 2;
  if (Removing != FDragRemoving) {
    FDragRemoving = Removing;
    setCursor(Removing ? Qt::ForbiddenCursor : Qt::ArrowCursor);
    update();
  }
  // While removal is armed, the stop keeps its last offset until the pointer comes back.
  if (!FDragRemoving) MovePoint(FCurrentPoint, OffsetAt(E->position().x()));
}

void TvgGradientEdit::mouseReleaseEvent(QMouseEvent* E) {
  if (E->button() != Qt::LeftButton || !FDragging) return QWidget::mouseReleaseEvent(E);
  FDragging = false;
  if (FDragRemoving) {
    FDragRemoving = false;
    unsetCursor();
    // The stop is removed only on release, so dragging back before releasing keeps it.
    RemovePoint(FCurrentPoint);
    update();
  }
}

void TvgGradientEdit::keyPressEvent(QKeyEvent* E) {
  const float Step = (E->modifiers() & Qt::ShiftModifier) ? 0.1f : 0.01f;
  const int N = FGradient.Points().Count();
  switch (E->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace: RemovePoint(FCurrentPoint); break;
    case Qt::Key_Left:
      if (FCurrentPoint >= 0) MovePoint(FCurrentPoint, FGradient.Points().GetPoint(FCurrentPoint).Offset() - Step);
      break;
    case Qt::Key_Right:
      if (FCurrentPoint >= 0) MovePoint(FCurrentPoint, FGradient.Points().GetPoint(FCurrentPoint).Offset() + Step);
      break;
    case Qt::Key_PageUp:
      // SetCurrentPoint clamps, so PageUp at the first stop stays there.
      if (N > 0) SetCurrentPoint(FCurrentPoint - 1);
      break;
    case Qt::Key_PageDown:
      if (N > 0) SetCurrentPoint(FCurrentPoint + 1);
      break;
    default: QWidget::keyPressEvent(E); return;
  }
}
