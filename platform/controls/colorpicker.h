// The hue strip beside the saturation/lightness square: hue 0 at the top to
// 1 at the bottom. It passes its hue on to the linked square, and a colour
// given to it to the square as hue, saturation, lightness and alpha.
#pragma once

#include <QWidget>

#include "vg_color.h"

class TvgColorQuad;

class TvgColorPicker : public QWidget {
  Q_OBJECT
 public:
  explicit TvgColorPicker(QWidget* Parent = nullptr);

  float Hue() const { return FHue; }
  // Clamped to 0..1; reports through Change when it differs, and the linked
  // square takes it.
  void SetHue(float V);
  // The colour of the linked square (or the pure hue without one).
  TvgColor Color() const;
  // Hands the colour to the linked square and takes the square's hue.
  void SetColor(TvgColor C);

  void SetColorQuad(TvgColorQuad* Quad);

  QSize sizeHint() const override { return {22, 150}; }
  QSize minimumSizeHint() const override { return {14, 40}; }

 signals:
  void Change();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  bool StoreHue(float V);
  QRectF Track() const;
  void PickAt(const QPointF& P);

  float FHue = 0;
  TvgColorQuad* FColorQuad = nullptr;
};
