// The 24-megapixel photo that the style and watermark benchmarks work on.
#pragma once

#include <cstdint>
#include <memory>

#include "vg_bitmap.h"

constexpr int PhotoWidth = 6000, PhotoHeight = 4000;  // 24 MP

// An opaque photo-like picture: gradients with noise, made once.
inline const TvgBitmap& Photo() {
  static const std::unique_ptr<TvgBitmap> P = [] {
    auto B = std::make_unique<TvgBitmap>(PhotoWidth, PhotoHeight);
    std::uint32_t Seed = 12345;
    for (int y = 0; y < PhotoHeight; ++y) {
      std::uint32_t* Row = B->ScanLine(y);
      for (int x = 0; x < PhotoWidth; ++x) {
        Seed = Seed * 1664525u + 1013904223u;
        const std::uint32_t N = (Seed >> 24) & 0x1F;
        const std::uint32_t R = (x * 255 / PhotoWidth + N) & 0xFF, G = (y * 255 / PhotoHeight + N) & 0xFF;
        Row[x] = R | (G << 8) | (((R + G) / 2) << 16) | 0xFF000000u;
      }
    }
    return B;
  }();
  return *P;
}
