// Brush values: a brush setting stored as one string value that holds the
// component stream of a brush object carrying a copy of the brush.
#pragma once

#include "vg_brush.h"
#include "vg_typedstream.h"

// Writes a copy of Brush (style, solid colour and the part of its style)
// relative to a fresh brush object's defaults (solid white), so exactly what
// ReadBrush restores from those defaults is left out.
void WriteBrush(TWriter& Writer, const TvgBrush& Brush);
// Reads one brush value into Brush. Raises EReadError when the value is not
// the component stream of a brush object; Brush is then unchanged.
void ReadBrush(TReader& Reader, TvgBrush& Brush);
