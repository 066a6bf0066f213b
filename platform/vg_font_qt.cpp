/*
 * Copies family, size and style between TvgFont and QFont in both directions.
 */
#include "vg_font_qt.h"

#include <cmath>

void AssignQFont(TvgFont& Font, const QFont& Source) {
  // With OnChange suspended, the setters below do not each fire it; the single call after the
  // block reports all changes at once.
  WithEventSuspended(Font.OnChange, [&] {
    Font.SetFamily(Source.family().toStdString());
    // A set pixel size wins; otherwise the point size, rounded, counts as pixels (12.4 pt gives
    // 12).
    const qreal Pixels = Source.pixelSize() > 0 ? Source.pixelSize() : std::nearbyint(Source.pointSizeF());
    if (Pixels > 0) Font.SetSize(static_cast<float>(Pixels));
    const bool Plain = !Source.underline() && !Source.strikeOut();
    if (Plain) {
      if (Source.bold())
        Font.SetStyle(Source.italic() ? vgFontBoldItalic : vgFontBold);
      else
        Font.SetStyle(Source.italic() ? vgFontItalic : vgFontRegular);
    }
  });
  if (Font.OnChange) Font.OnChange(&Font);
}

void AssignToQFont(const TvgFont& Font, QFont& Dest) {
  Dest.setFamily(QString::fromStdString(Font.Family()));
  const float Rounded = std::nearbyint(Font.Size());
  // A size rounding to 0, or reaching a million, leaves the pixel size unchanged; a negative size
  // uses its magnitude.
  if (std::fabs(Rounded) >= 1 && std::fabs(Rounded) < 1e6f) Dest.setPixelSize(static_cast<int>(std::fabs(Rounded)));
  switch (Font.Style()) {
    case vgFontRegular:
    case vgFontBold:
    case vgFontItalic:
    case vgFontBoldItalic:
      Dest.setBold(Font.Style() == vgFontBold || Font.Style() == vgFontBoldItalic);
      Dest.setItalic(Font.Style() == vgFontItalic || Font.Style() == vgFontBoldItalic);
      Dest.setUnderline(false);
      Dest.setStrikeOut(false);
      break;
    case vgFontUnderline:
    case vgFontStrikeout:
      break;
  }
}
