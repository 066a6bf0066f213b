// A picture's pixels seen as a QImage, without a copy: premultiplied RGBA,
// rows of Width * 4 bytes, as the picture keeps them. The image is valid
// while the picture keeps its pixels and its size; copy() it to keep it.
#pragma once

#include <QImage>

#include "vg_bitmap.h"

// For reading: drawing on it (or any other change) works on a copy.
inline QImage BitmapImage(const TvgBitmap& B) {
  return QImage(reinterpret_cast<const uchar*>(B.Bits()), B.Width(), B.Height(),
                static_cast<qsizetype>(B.Width()) * 4, QImage::Format_RGBA8888_Premultiplied);
}

// For drawing: a painter on it draws into the picture's own pixels.
inline QImage BitmapSurface(TvgBitmap& B) {
  return QImage(reinterpret_cast<uchar*>(B.Bits()), B.Width(), B.Height(), static_cast<qsizetype>(B.Width()) * 4,
                QImage::Format_RGBA8888_Premultiplied);
}
