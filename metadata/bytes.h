// Small byte-level pieces shared by the metadata readers and writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The Count bytes at P as an unsigned number, most significant byte first
// when BigEndian, else least significant first (the low 64 bits of it).
// Callers check that the bytes are there.
inline std::uint64_t UnsignedAt(const char* P, std::size_t Count, bool BigEndian) {
  std::uint64_t V = 0;
  if (BigEndian) {
    for (std::size_t I = 0; I < Count; ++I) V = (V << 8) | static_cast<std::uint8_t>(P[I]);
  } else {
    for (std::size_t I = Count; I > 0; --I) V = (V << 8) | static_cast<std::uint8_t>(P[I - 1]);
  }
  return V;
}

// A blank or a control byte: 0x00 to 0x20.
inline bool IsBlank(char C) { return static_cast<unsigned char>(C) <= 0x20; }

// S without blank bytes at either end.
inline std::string TrimBlanks(const std::string& S) {
  std::size_t B = 0, E = S.size();
  while (B < E && IsBlank(S[B])) ++B;
  while (E > B && IsBlank(S[E - 1])) --E;
  return S.substr(B, E - B);
}
