// The number rules of the pixel and geometry code: expressions are evaluated
// in extended precision and stored as single precision where a value is
// kept; Trunc cuts toward zero.
#pragma once

#include <cmath>
#include <cstdint>

// Forces a value through single precision (the compiler may otherwise keep
// an extended intermediate in a register).
inline float StoreSingle(long double V) {
  volatile float F = static_cast<float>(V);
  return F;
}

// a/255 in extended precision, stored as single precision.
inline float ByteFraction(std::uint32_t A) { return StoreSingle(static_cast<long double>(A) / 255.0L); }

// Trunc of an extended value as the low byte of a 64-bit integer; values
// without a 64-bit integer part (and NaN) give the integer indefinite, whose
// low byte is 0, instead of undefined behaviour.
inline std::uint8_t TruncLowByte(long double V) {
  if (!(std::fabs(V) < 9223372036854775808.0L)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(std::trunc(V))));
}
