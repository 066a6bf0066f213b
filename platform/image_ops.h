// Whole-picture operations of the image service: quarter turns, mirroring,
// turns by any angle, and smooth reduction for thumbnails.
#pragma once

class TvgBitmap;

// Turns Src clockwise by Quarters x 90 degrees (Quarters 0..3) into Dst.
void RotateQuarters(const TvgBitmap& Src, int Quarters, TvgBitmap& Dst);
// Mirrors B left to right in place.
void MirrorHorizontally(TvgBitmap& B);
// Turns Src clockwise by Degrees into Dst, sized to the turned picture's
// bounding box, drawn smoothly over transparency. False when that box is
// larger than any picture we allow.
bool RotateSmooth(const TvgBitmap& Src, double Degrees, TvgBitmap& Dst);
// Reduces Src to W x H (each at most Src's size) by averaging the area that
// each new pixel covers.
void ReduceSmooth(const TvgBitmap& Src, int W, int H, TvgBitmap& Dst);
