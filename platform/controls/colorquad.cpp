/*
 * Paints the saturation/lightness square from a cached image and turns mouse and key input into
 * new saturation and lightness; the hue comes in from outside through SetHue or SetColor. All
 * setters funnel into Store, which clamps, ignores a repeat of the current values, updates the
 * linked colour box, repaints and emits Change once. The colour box only displays the colour it is
 * given, over a checkerboard. ToQColor and PaintCheckerboard are helpers shared with the other
 * colour controls.
 */
#include "colorquad.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {
constexpr qreal KRadius = 6;
constexpr qreal KInset = 5;  // room for the marker at the edges

float Clamp01(float V) {
  if (!(V >= 0)) return 0;  // also NaN
  if (V > 1) return 1;
  return V;
}
}  // namespace

QColor ToQColor(TvgColor C) {
  // TvgColor keeps alpha in the top byte, then red, green and blue; 0x80FF0000 becomes red 255
  // with alpha 128.
  return QColor((C >> 16) & 0xFF, (C >> 8) & 0xFF, C & 0xFF, C >> 24);
}

void PaintCheckerboard(QPainter& P, const QRectF& R, qreal Cell) {
  P.save();
  // Clipping to R cuts off the cells of the last row and column that reach past it; save and
  // restore give the caller its clip back.
  P.setClipRect(R, Qt::IntersectClip);
  P.fillRect(R, QColor(0xFF, 0xFF, 0xFF));
  const QColor Dark(0xCC, 0xCC, 0xCC);
  int Row = 0;
  // Odd rows start one cell in, so the dark cells alternate like a chess board.
  for (qreal Y = R.top(); Y < R.bottom(); Y += Cell, ++Row)
    for (qreal X = R.left() + ((Row & 1) ? Cell : 0); X < R.right(); X += 2 * Cell)
      P.fillRect(QRectF(X, Y, Cell, Cell), Dark);
  P.restore();
}

// ---------------------------------------------------------------- colour box

TvgColorBox::TvgColorBox(QWidget* Parent) : QWidget(Parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TvgColorBox::SetColor(TvgColor C) {
  if (C == FColor) return;
  FColor = C;
  update();
}

void TvgColorBox::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  const QRectF R = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath Path;
  Path.addRoundedRect(R, 5, 5);
  P.save();
  P.setClipPath(Path);
  PaintCheckerboard(P, R);
  // A translucent colour shows opaque in the left half and as it is in the
  // right half, so both the hue and the translucency can be read at a glance.
  const QColor Q = ToQColor(FColor);
  if (Q.alpha() == 255) {
    P.fillRect(R, Q);
  } else {
    QColor Opaque = Q;
    Opaque.setAlpha(255);
    // Rounded so the seam between the two halves falls on a whole coordinate.
    const qreal Mid = std::round(R.center().x());
    P.fillRect(QRectF(R.left(), R.top(), Mid - R.left(), R.height()), Opaque);
    P.fillRect(QRectF(Mid, R.top(), R.right() - Mid, R.height()), Q);
  }
  P.restore();
  P.setPen(QPen(QColor(0, 0, 0, 90), 1));
  P.setBrush(Qt::NoBrush);
  P.drawPath(Path);
}

// --------------------------------------------------------------- colour quad

TvgColorQuad::TvgColorQuad(QWidget* Parent) : QWidget(Parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::CrossCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

TvgColor TvgColorQuad::Color() const {
  // Only the low 24 bits of HSLToRGB are kept; the alpha byte always comes from FAlpha.
  return (HSLToRGB(FHue, FSat, FLum) & 0x00FFFFFFu) | (static_cast<TvgColor>(FAlpha) << 24);
}

bool TvgColorQuad::Store(float H, float S, float L, std::uint8_t A) {
  H = Clamp01(H);
  S = Clamp01(S);
  L = Clamp01(L);
  // A call that changes nothing returns here, so repeating the same colour emits no Change.
  if (H == FHue && S == FSat && L == FLum && A == FAlpha) return false;
  FHue = H;
  FSat = S;
  FLum = L;
  FAlpha = A;
  if (FColorBox) FColorBox->SetColor(Color());
  update();
  emit Change();
  return true;
}

void TvgColorQuad::SetHue(float V) { Store(V, FSat, FLum, FAlpha); }
void TvgColorQuad::SetSat(float V) { Store(FHue, V, FLum, FAlpha); }
void TvgColorQuad::SetLum(float V) { Store(FHue, FSat, V, FAlpha); }
void TvgColorQuad::SetAlpha(std::uint8_t V) { Store(FHue, FSat, FLum, V); }
void TvgColorQuad::SetHSL(float H, float S, float L) { Store(H, S, L, FAlpha); }

void TvgColorQuad::SetColor(TvgColor C) {
  float H, S, L;
  RGBToHSL(C, H, S, L);
  if (S == 0) H = FHue;
  // The alpha is the top byte of C, so a colour given to the square sets its translucency too.
  Store(H, S, L, static_cast<std::uint8_t>(C >> 24));
}

void TvgColorQuad::SetColorBox(TvgColorBox* Box) {
  FColorBox = Box;
  if (FColorBox) FColorBox->SetColor(Color());
}

QRectF TvgColorQuad::Area() const {
  return QRectF(rect()).adjusted(KInset, KInset, -KInset, -KInset);
}

void TvgColorQuad::RebuildImage() {
  const QRectF A = Area();
  const qreal Dpr = devicePixelRatioF();
  // The image is sized in device pixels, at least 1 by 1; a 170 x 140 area at ratio 2 gives 340 x
  // 280.
  const int W = std::max(1, static_cast<int>(std::ceil(A.width() * Dpr)));
  const int H = std::max(1, static_cast<int>(std::ceil(A.height() * Dpr)));
  // Rebuilt only when the size or the hue changed. FImageHue starts at -1, which no clamped hue
  // can equal, so the first paint always builds the image.
  if (FImage.width() == W && FImage.height() == H && FImageHue == FHue) return;
  FImage = QImage(W, H, QImage::Format_RGB32);
  for (int Y = 0; Y < H; ++Y) {
    auto* Line = reinterpret_cast<QRgb*>(FImage.scanLine(Y));
    // Row 0 has lightness 1 and the last row has 0; column 0 has saturation 0 and the last column
    // has 1. This matches the marker position in paintEvent and in PickAt.
    const float L = H > 1 ? 1.0f - static_cast<float>(Y) / (H - 1) : 1.0f;
    for (int X = 0; X < W; ++X) {
      const float S = W > 1 ? static_cast<float>(X) / (W - 1) : 0.0f;
      Line[X] = HSLToRGB(FHue, S, L) | 0xFF000000u;  // same layout as QRgb
    }
  }
  FImage.setDevicePixelRatio(Dpr);
  FImageHue = FHue;
}

void TvgColorQuad::paintEvent(QPaintEvent*) {
  RebuildImage();
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  const QRectF A = Area();
  QPainterPath Path;
  Path.addRoundedRect(A, KRadius, KRadius);
  P.save();
  P.setClipPath(Path);
  P.drawImage(A, FImage);
  P.restore();
  P.setPen(QPen(QColor(0, 0, 0, 80), 1));
  P.setBrush(Qt::NoBrush);
  P.drawPath(Path);

  // The marker: a ring filled with the picked colour.
  const QPointF C(A.left() + FSat * A.width(), A.top() + (1 - FLum) * A.height());
  QColor Fill = ToQColor(Color());
  // The marker fill is opaque, so the ring reads the same whatever the alpha.
  Fill.setAlpha(255);
  P.setBrush(Fill);
  P.setPen(QPen(QColor(0, 0, 0, 110), 1));
  P.drawEllipse(C, 7.5, 7.5);
  P.setPen(QPen(Qt::white, 2.5));
  P.setBrush(Qt::NoBrush);
  P.drawEllipse(C, 5.5, 5.5);
  if (hasFocus()) {
    P.setPen(QPen(QColor(0x3D, 0x8E, 0xF0), 1.5));
    P.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), KRadius + 2, KRadius + 2);
  }
}

void TvgColorQuad::PickAt(const QPointF& Pos) {
  const QRectF A = Area();
  const float S = A.width() > 0 ? static_cast<float>((Pos.x() - A.left()) / A.width()) : 0.0f;
  // Lightness is inverted because y grows downwards; values outside 0..1 are clamped in Store.
  const float L = A.height() > 0 ? 1.0f - static_cast<float>((Pos.y() - A.top()) / A.height()) : 0.0f;
  SetHSL(FHue, S, L);
}

void TvgColorQuad::mousePressEvent(QMouseEvent* E) {
  if (E->button() != Qt::LeftButton) return QWidget::mousePressEvent(E);
  PickAt(E->position());
}

void TvgColorQuad::mouseMoveEvent(QMouseEvent* E) {
  // The press grabs the mouse, so dragging beyond the edges pins the marker
  // to them.
  if (E->buttons() & Qt::LeftButton) PickAt(E->position());
}

void TvgColorQuad::keyPressEvent(QKeyEvent* E) {
  const float Step = (E->modifiers() & Qt::ShiftModifier) ? 0.1f : 0.01f;
  switch (E->key()) {
    case Qt::Key_Left: SetSat(FSat - Step); break;
    case Qt::Key_Right: SetSat(FSat + Step); break;
    // Up raises lightness, so the marker moves up with the key.
    case Qt::Key_Up: SetLum(FLum + Step); break;
    case Qt::Key_Down: SetLum(FLum - Step); break;
    default: QWidget::keyPressEvent(E); return;
  }
}

void TvgColorQuad::resizeEvent(QResizeEvent* E) {
  QWidget::resizeEvent(E);
  // Dropping the image makes RebuildImage build a new one at the next paint.
  FImage = QImage();
}
