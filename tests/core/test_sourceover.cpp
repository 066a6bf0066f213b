// Source-over of premultiplied pixels: every row length and every kind of
// pixel pair gives exactly what the rule for one pixel gives, whichever
// instructions the machine has.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vg_shift.h"

namespace {
// The rule, written out byte by byte: a clear source leaves the target, an
// opaque one replaces it, any other adds the target's bytes scaled by the
// source's transparency, each rounded as (t + t / 256 + 128) / 256; the sum is
// taken as one 32-bit number, as the painter takes it.
std::uint32_t Expected(std::uint32_t S, std::uint32_t D) {
  if (S >= 0xFF000000u) return S;
  if (S == 0) return D;
  const std::uint32_t A = 255 - (S >> 24);
  std::uint32_t Scaled = 0;
  for (int b = 0; b < 4; ++b) {
    const std::uint32_t T = ((D >> (8 * b)) & 0xFF) * A;
    Scaled |= ((T + T / 256 + 128) / 256) << (8 * b);
  }
  return S + Scaled;
}
}  // namespace

TEST(SourceOver, EveryLengthAndKindOfPixelFollowsTheRule) {
  std::mt19937 Random(7);
  // Sources: clear, opaque, translucent premultiplied, and bytes above their
  // alpha (not premultiplied: the sum then carries from byte to byte).
  auto Source = [&](int Kind) -> std::uint32_t {
    const std::uint32_t A = Random() % 256;
    switch (Kind) {
      case 0: return 0;
      case 1: return 0xFF000000u | (Random() & 0xFFFFFFu);
      case 2: {
        std::uint32_t P = A << 24;
        for (int b = 0; b < 3; ++b) P |= (A ? Random() % (A + 1) : 0) << (8 * b);
        return P;
      }
      default: return Random();
    }
  };
  for (int N = 0; N <= 37; ++N)
    for (int Kind = 0; Kind <= 4; ++Kind) {
      std::vector<std::uint32_t> From(N), To(N), Want(N);
      for (int i = 0; i < N; ++i) {
        From[i] = Source(Kind == 4 ? static_cast<int>(Random() % 4) : Kind);
        To[i] = Random();
        Want[i] = Expected(From[i], To[i]);
      }
      SourceOver(To.data(), From.data(), N);
      for (int i = 0; i < N; ++i)
        ASSERT_EQ(To[i], Want[i]) << "length " << N << ", kind " << Kind << ", pixel " << i << ", source " << std::hex
                                  << From[i];
    }
}
