// Brush fills over QPainter: solid colours, linear and radial gradients laid
// out over the filled rectangle, and pictures tiled, placed once or
// stretched.
#pragma once

#include <QBrush>
#include <QPainter>
#include <QPainterPath>

#include "vg_brush.h"

// Fills Area (in the painter's coordinates) with ABrush laid out over R, at
// Opacity (0..1). Brushes that fill nothing (none, a resource that finds no
// brush, a visual brush) leave the painter's device as it was.
void FillWithBrush(QPainter& Painter, const QPainterPath& Area, const TvgRect& R, const TvgBrush& ABrush,
                   qreal Opacity);

// The brush that gives ABrush's look (itself, or the brush a resource names,
// followed through resources naming resources), found on the calling
// thread, which is where look-ups by name are answered; null when nothing
// fills.
const TvgBrush* BrushThatFills(const TvgBrush& ABrush);

// The QBrush of a solid or gradient brush laid out over R (a gradient's
// colours are those of TvgGradient::ColorAtOffset); Qt::NoBrush for other
// styles.
QBrush GradientOrSolidBrush(const TvgBrush& ABrush, const TvgRect& R);
