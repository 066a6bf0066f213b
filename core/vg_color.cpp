#include "vg_color.h"

#include <array>
#include <cmath>

namespace {

// Unpremultiplied byte for every (alpha, colour) pair: the low byte of
// Trunc(c / q) with q = a/255, both rounded to extended precision.
struct TUnpremultiplyTable {
  std::array<std::array<std::uint8_t, 256>, 256> V{};
  TUnpremultiplyTable() {
    for (int a = 1; a < 255; ++a) {
      volatile long double q = static_cast<long double>(a) / 255.0L;
      for (int c = 0; c < 256; ++c) {
        volatile long double quotient = static_cast<long double>(c) / q;
        V[a][c] = static_cast<std::uint8_t>(static_cast<std::int64_t>(std::trunc(quotient)) & 0xFF);
      }
    }
  }
};

const TUnpremultiplyTable& UnpremultiplyTable() {
  static const TUnpremultiplyTable Table;
  return Table;
}

}  // namespace

TvgColor MakeColor(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t A) {
  return (static_cast<TvgColor>(A) << 24) | (static_cast<TvgColor>(R) << 16) |
         (static_cast<TvgColor>(G) << 8) | B;
}

TvgColor SwapRedBlue(TvgColor C) {
  return (C & 0xFF00FF00u) | ((C & 0xFFu) << 16) | ((C >> 16) & 0xFFu);
}

TvgColor PremultiplyAlpha(TvgColor C) {
  const std::uint32_t a = C >> 24;
  if (a == 0) return 0;
  if (a == 255) return C;
  const std::uint32_t c0 = ((C & 0xFFu) * a) / 255u;
  const std::uint32_t c1 = (((C >> 8) & 0xFFu) * a) / 255u;
  const std::uint32_t c2 = (((C >> 16) & 0xFFu) * a) / 255u;
  return (a << 24) | (c2 << 16) | (c1 << 8) | c0;
}

TvgColor UnpremultiplyAlpha(TvgColor C) {
  const std::uint32_t a = C >> 24;
  if (a == 0) return 0;
  if (a == 255) return C;
  const auto& Row = UnpremultiplyTable().V[a];
  return (a << 24) | (static_cast<TvgColor>(Row[(C >> 16) & 0xFF]) << 16) |
         (static_cast<TvgColor>(Row[(C >> 8) & 0xFF]) << 8) | Row[C & 0xFF];
}

TvgColor ColorWithOpacity(TvgColor C, float Opacity) {
  if (!(Opacity < 1.0f)) return C;
  const long double a = static_cast<long double>(C >> 24) * static_cast<long double>(Opacity);
  const std::uint32_t na = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::trunc(a)) & 0xFF);
  return (C & 0x00FFFFFFu) | (na << 24);
}
