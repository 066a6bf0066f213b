// The composition under the effect styles: how an effect's layer and the
// photo are put together into a grown picture, pixel for pixel.
#pragma once

#include "vg_geometry.h"

class TvgBitmap;
class TvgEffect;

// The composition shared by the effect styles: the picture is grown to the
// union of its own area and the effect's area, the effect layer is drawn
// where the effect puts it (smoothly: it may start at a fraction of a pixel),
// and, unless the effect replaces the object, the photo is drawn back on top
// at whole pixels without interpolation. Returns the photo's new position.
// The picture grows to hold the whole photo at its new position even where
// the union's size, truncated, falls a pixel short. The layer is the photo
// grown by the effect's offset on every side (W + 2T by H + 2T), whatever
// the single-precision width and height of the effect's area come to.
TvgPoint ApplyEffectToBitmap(TvgEffect& Effect, TvgBitmap& Bitmap);
