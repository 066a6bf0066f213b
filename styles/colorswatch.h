// The colour swatch of a style or watermark setting: a button showing the
// setting's brush in a rounded rectangle. A click opens the brush dialog on
// that brush (limited to the styles the setting allows) and then reports a
// change, whether the dialog was confirmed or cancelled.
#pragma once

#include <QPushButton>
#include <initializer_list>
#include <memory>
#include <vector>

#include "vg_brush.h"

class TReader;
class TWriter;

class TvgColorSwatch : public QPushButton {
  Q_OBJECT
 public:
  // A swatch whose brush starts solid in Color.
  TvgColorSwatch(TvgColor Color, std::initializer_list<TvgBrushStyle> AllowedStyles, QWidget* Parent = nullptr);
  ~TvgColorSwatch() override;

  // The setting itself, changed in place.
  TvgBrush& Fill() const { return *FFill; }
  const std::vector<TvgBrushStyle>& AllowedStyles() const { return FAllowedStyles; }

  // Reads a stored brush value into the brush and shows it.
  void ReadFill(TReader& Reader);

  // The click: the brush dialog, then Change.
  void ColorClick();

 signals:
  // After every click, also when the dialog was cancelled.
  void Change();

 protected:
  void paintEvent(QPaintEvent* E) override;

 private:
  std::unique_ptr<TvgBrush> FFill;
  std::vector<TvgBrushStyle> FAllowedStyles;
};
