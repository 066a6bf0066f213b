// Photo files of gigabytes that take no disk space: a real header, then
// zeros (a sparse file), for the tests of what a load costs; and the
// measure of that cost, the process's peak resident memory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A little-endian TIFF header of W x H 8-bit RGB in strips of RowsPerStrip
// rows, each StripBytes long and one after the other from the end of the
// header on: all of them lie in what follows the header.
inline std::vector<std::uint8_t> TiffStripsHeader(std::uint32_t W, std::uint32_t H, int Compression,
                                                  std::uint32_t RowsPerStrip, std::uint32_t StripBytes) {
  std::vector<std::uint8_t> D;
  auto Le = [&D](std::uint64_t V, int N) {
    for (int i = 0; i < N; ++i) D.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
  };
  const std::uint32_t N = (H + RowsPerStrip - 1) / RowsPerStrip;
  const std::uint32_t Entries = 9;
  const std::uint32_t OffsetsAt = 8 + 2 + Entries * 12 + 4, CountsAt = OffsetsAt + 4 * N, DataAt = CountsAt + 4 * N;
  D = {'I', 'I', 42, 0};
  Le(8, 4);
  Le(Entries, 2);
  const std::uint32_t E[][4] = {{256, 4, 1, W},           {257, 4, 1, H},
                                {258, 3, 1, 8},           {259, 3, 1, static_cast<std::uint32_t>(Compression)},
                                {262, 3, 1, 2},           {273, 4, N, OffsetsAt},
                                {277, 3, 1, 3},           {278, 4, 1, RowsPerStrip},
                                {279, 4, N, CountsAt}};
  for (const auto& X : E) {
    Le(X[0], 2);
    Le(X[1], 2);
    Le(X[2], 4);
    Le(X[3], X[1] == 3 ? 2 : 4);
    if (X[1] == 3) Le(0, 2);
  }
  Le(0, 4);
  for (std::uint32_t i = 0; i < N; ++i) Le(DataAt + std::uint64_t(i) * StripBytes, 4);
  for (std::uint32_t i = 0; i < N; ++i) Le(StripBytes, 4);
  return D;
}

// Header at the start of a file of Length bytes, the rest of it zeros that
// take no disk space.
inline void WriteSparseFile(const std::filesystem::path& P, const std::vector<std::uint8_t>& Header,
                            std::uint64_t Length) {
  std::ofstream(P, std::ios::binary)
      .write(reinterpret_cast<const char*>(Header.data()), static_cast<std::streamsize>(Header.size()));
  std::filesystem::resize_file(P, Length);
}

// A value of /proc/self/status in kB ("VmRSS:", "VmHWM:"); -1 when missing.
inline long ProcessStatusKB(const char* Key) {
  std::ifstream F("/proc/self/status");
  std::string Line;
  while (std::getline(F, Line))
    if (Line.rfind(Key, 0) == 0) return std::atol(Line.c_str() + std::strlen(Key));
  return -1;
}

// The growth of this process's peak resident memory from when it is made:
// the peak is reset to the present use first (false from Started when the
// system does not allow it).
class TPeakGrowth {
 public:
  TPeakGrowth() {
    std::ofstream Reset("/proc/self/clear_refs");
    Reset << "5";
    Reset.flush();
    FStarted = Reset.good();
    FStart = ProcessStatusKB("VmRSS:");
  }
  bool Started() const { return FStarted && FStart >= 0; }
  long MB() const { return (ProcessStatusKB("VmHWM:") - FStart) / 1024; }

 private:
  bool FStarted = false;
  long FStart = -1;
};
