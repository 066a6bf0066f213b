// Smooth stretching of premultiplied RGBA pictures (bytes red, green, blue,
// alpha; the layout of TvgBitmap and of QImage::Format_RGBA8888_Premultiplied).
//
// Bilinear sampling is right for enlargements and mild reductions, but once a
// picture shrinks below half its size it skips source pixels and aliases
// (moire on fine patterns, jagged edges). Below half, each target pixel is
// instead the average of the source area it covers (a box filter over the
// exact footprint, fixed-point weights, rows spread over all cores).
#pragma once

#include <QImage>
#include <QRectF>
#include <QTransform>

#include <cstdint>

// A block of pixels; Stride counts pixels from one row to the next.
struct TvgPixelSpan {
  std::uint32_t* Bits = nullptr;
  int Width = 0, Height = 0, Stride = 0;
};
struct TvgConstPixelSpan {
  const std::uint32_t* Bits = nullptr;
  int Width = 0, Height = 0, Stride = 0;
};

// Below this scale (target size over source size, on either axis) a smooth
// stretch averages areas instead of sampling bilinearly.
constexpr double AreaFilterBelowScale = 0.5;

// Stretches the part Src of Source onto the rectangle Dst of Target (both in
// pixel coordinates, left < right, top < bottom), each target pixel averaging
// the part of Src that it covers; source pixels outside Source count as
// transparent, and target pixels that Dst covers only partly get that part of
// the average (an antialiased edge). Only target pixels inside Target are
// written. With Blend the result goes over the target (source-over) at
// Opacity 0..1; without it the covered pixels are replaced. Meant for scales
// up to 1 on both axes (at 1 with aligned edges it copies exactly).
// Threads 0: all cores, fewer for small pictures.
void AreaStretch(const TvgConstPixelSpan& Source, const QRectF& Src, const TvgPixelSpan& Target, const QRectF& Dst,
                 qreal Opacity, bool Blend, int Threads = 0);

// Draws Src of Source into Dst of Target through the transform M (Dst in the
// transform's own coordinates), smoothly and source-over at Opacity: through
// the area filter on the axes that shrink below half, bilinear otherwise.
// Both images must be Format_RGBA8888_Premultiplied; Source must not share
// Target's pixels.
void DrawImageSmooth(QImage& Target, const QTransform& M, const QRectF& Dst, const QImage& Source, const QRectF& Src,
                     qreal Opacity);

// Whether DrawImageSmooth, for these arguments, blends straight onto the
// target through the area filter, with that filter's own rounding (that of
// SourceOverRounded), rather than through the painter (whose rounding is
// SourceOver's, vg_shift.h).
bool SmoothDrawBlendsRounded(const QTransform& M, const QRectF& Dst, const QRectF& Src);

// Source-over of premultiplied pixels as the area filter blends: each byte of
// the target times the source's transparency divided by 255 and rounded to
// the nearest, plus the source; a clear source leaves the target alone.
void SourceOverRounded(std::uint32_t* To, const std::uint32_t* From, int N);

// Source stretched to exactly Size, smoothly as above (area averaging below
// half), as an ARGB32 premultiplied image ready to be painted on screen.
QImage ScaledSmooth(const QImage& Source, const QSize& Size);
// The same into Out, in its own pixels when it already is such an image of
// Size that nothing else shares (a picture made again and again keeps its
// memory in place).
void ScaledSmooth(const QImage& Source, const QSize& Size, QImage& Out);
