/*
 * Draws a vertical hue strip with a thumb at the current hue, and turns clicks, drags and arrow
 * keys into a hue from 0 at the top to 1 at the bottom. Every route ends in SetHue. SetHue clamps
 * through StoreHue, passes the hue to the linked square and emits Change only when the stored hue
 * moved. Without a linked square, the strip's colour is the pure hue at full saturation and half
 * lightness.
 */
#include "colorpicker.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "colorquad.h"

namespace {
constexpr qreal KInset = 4;  // room for the thumb at both ends

float Clamp01(float V) {
  // Written as a negated test so that NaN also becomes 0.
  if (!(V >= 0)) return 0;
  if (V > 1) return 1;
  return V;
}
}  // namespace

TvgColorPicker::TvgColorPicker(QWidget* Parent) : QWidget(Parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

bool TvgColorPicker::StoreHue(float V) {
  V = Clamp01(V);
  if (V == FHue) return false;
  FHue = V;
  update();
  return true;
}

void TvgColorPicker::SetHue(float V) {
  if (!StoreHue(V)) return;
  if (FColorQuad) FColorQuad->SetHue(FHue);
  emit Change();
}

TvgColor TvgColorPicker::Color() const {
  if (FColorQuad) return FColorQuad->Color();
  return HSLToRGB(FHue, 1, 0.5f);
}

void TvgColorPicker::SetColor(TvgColor C) {
  float H = FHue;
  if (FColorQuad) {
    FColorQuad->SetColor(C);
    H = FColorQuad->Hue();
  } else {
    float S, L;
    RGBToHSL(C, H, S, L);
    // A grey has no hue of its own, so when the saturation comes out as 0 the strip keeps its
    // current hue.
    if (S == 0) H = FHue;
  }
  // With a square linked, the square has already taken the colour and reported its own change; the
  // strip reports only when its hue moved.
  if (StoreHue(H)) emit Change();
}

void TvgColorPicker::SetColorQuad(TvgColorQuad* Quad) {
  FColorQuad = Quad;
  if (FColorQuad) FColorQuad->SetHue(FHue);
}

QRectF TvgColorPicker::Track() const {
  return QRectF(rect()).adjusted(2, KInset, -2, -KInset);
}

void TvgColorPicker::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  const QRectF T = Track();
  // With full saturation and half lightness every channel is linear between
  // the sixths of the hue circle, so seven stops draw the strip exactly.
  QLinearGradient G(T.topLeft(), T.bottomLeft());
  for (int I = 0; I <= 6; ++I) {
    const float H = I / 6.0f;
    G.setColorAt(H, ToQColor(HSLToRGB(H, 1, 0.5f)));
  }
  QPainterPath Path;
  Path.addRoundedRect(T, 5, 5);
  P.fillPath(Path, G);
  P.setPen(QPen(QColor(0, 0, 0, 80), 1));
  P.drawPath(Path);

  // The thumb: a white bar across the strip with a soft outline.
  const qreal Y = T.top() + FHue * T.height();
  // The thumb is centred on Y. Its 7 px height fits into the 4 px inset, so at hue 0 the top edge
  // sits at 0.5 and the thumb stays inside the widget.
  const QRectF Thumb(0.5, Y - 3.5, width() - 1.0, 7);
  P.setPen(QPen(QColor(0, 0, 0, 120), 1));
  P.setBrush(Qt::NoBrush);
  P.drawRoundedRect(Thumb.adjusted(-0.5, -0.5, 0.5, 0.5), 3.5, 3.5);
  P.setPen(QPen(Qt::white, 2));
  P.setBrush(ToQColor(HSLToRGB(FHue, 1, 0.5f)));
  P.drawRoundedRect(Thumb.adjusted(1, 1, -1, -1), 2.5, 2.5);
  if (hasFocus()) {
    P.setPen(QPen(QColor(0x3D, 0x8E, 0xF0), 1.5));
    P.setBrush(Qt::NoBrush);
    P.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
  }
}

void TvgColorPicker::PickAt(const QPointF& Pos) {
  const QRectF T = Track();
  // A zero-height track gives hue 0. Positions above or below the track are clamped by SetHue, so
  // dragging past an end pins the thumb there.
  SetHue(T.height() > 0 ? static_cast<float>((Pos.y() - T.top()) / T.height()) : 0.0f);
}

void TvgColorPicker::mousePressEvent(QMouseEvent* E) {
  if (E->button() != Qt::LeftButton) return QWidget::mousePressEvent(E);
  PickAt(E->position());
}

void TvgColorPicker::mouseMoveEvent(QMouseEvent* E) {
  if (E->buttons() & Qt::LeftButton) PickAt(E->position());
}

void TvgColorPicker::keyPressEvent(QKeyEvent* E) {
  // One step is 1/360, one degree of the hue circle; with Shift it is 0.1, which is 36 degrees.
  const float Step = (E->modifiers() & Qt::ShiftModifier) ? 0.1f : 1.0f / 360;
  switch (E->key()) {
    case Qt::Key_Up: SetHue(FHue - Step); break;
    case Qt::Key_Down: SetHue(FHue + Step); break;
    default: QWidget::keyPressEvent(E); return;
  }
}
