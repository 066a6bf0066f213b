// TvgFont to and from the platform font (QFont).
#pragma once

#include <QFont>

#include "vg_values.h"

// Family := the font's family; Size := its pixel size (a point size counts
// as pixels, 72 per inch, rounded to whole pixels); Style := regular, bold,
// italic or bold italic when its style is exactly one of those (underline or
// strike-out leave Style as it was). OnChange fires once.
void AssignQFont(TvgFont& Font, const QFont& Source);
// The family; the pixel size := Round(Size) (ties to even; a size that rounds
// to 0 leaves the size); bold and italic for the first four styles, which also
// clear underline and strike-out; underline and strike-out styles leave the
// target's style as it was.
void AssignToQFont(const TvgFont& Font, QFont& Dest);
