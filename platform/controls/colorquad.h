// The saturation/lightness square of the colour editors, and the colour box
// that shows the colour picked in it.
#pragma once

#include <QImage>
#include <QWidget>

#include "vg_color.h"

// A swatch that shows one colour over a checkerboard, so that translucent
// colours read as such.
class TvgColorBox : public QWidget {
  Q_OBJECT
 public:
  explicit TvgColorBox(QWidget* Parent = nullptr);

  TvgColor Color() const { return FColor; }
  void SetColor(TvgColor C);

  QSize sizeHint() const override { return {60, 24}; }
  QSize minimumSizeHint() const override { return {16, 12}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TvgColor FColor = vcWhite;
};

// Saturation runs from 0 at the left edge to 1 at the right, lightness from
// 1 at the top to 0 at the bottom; the hue is given by the hue strip. Every
// change of the colour, by the mouse, the keys or the program, is reported
// once through Change when the value really changes.
class TvgColorQuad : public QWidget {
  Q_OBJECT
 public:
  explicit TvgColorQuad(QWidget* Parent = nullptr);

  float Hue() const { return FHue; }
  float Sat() const { return FSat; }
  float Lum() const { return FLum; }
  std::uint8_t Alpha() const { return FAlpha; }
  // HSLToRGB of the three, with the alpha byte.
  TvgColor Color() const;

  // Each value is clamped to 0..1.
  void SetHue(float V);
  void SetSat(float V);
  void SetLum(float V);
  void SetAlpha(std::uint8_t V);
  void SetHSL(float H, float S, float L);
  // Takes hue, saturation, lightness and alpha of C. A colour without hue
  // (a grey) keeps the hue the square has, so the square does not jump to red
  // while the user goes through white, grey or black.
  void SetColor(TvgColor C);

  // The box that shows the colour; it follows every change.
  void SetColorBox(TvgColorBox* Box);

  QSize sizeHint() const override { return {180, 150}; }
  QSize minimumSizeHint() const override { return {40, 40}; }

 signals:
  void Change();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  bool Store(float H, float S, float L, std::uint8_t A);
  void PickAt(const QPointF& P);
  QRectF Area() const;
  void RebuildImage();

  float FHue = 0, FSat = 0, FLum = 0;
  std::uint8_t FAlpha = 255;
  TvgColorBox* FColorBox = nullptr;
  QImage FImage;
  float FImageHue = -1;
};

// Paints the checkerboard that shows through translucent colours.
void PaintCheckerboard(class QPainter& P, const QRectF& R, qreal Cell = 5);
// The colour value as a Qt colour.
QColor ToQColor(TvgColor C);
