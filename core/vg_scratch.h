// Working memory kept from one pass to the next. A render's passes take
// blocks of scratch memory (rows saved while a picture moves, the blur's
// running sums) of much the same sizes every time; freed to the heap, such
// blocks may go back to the system, and the next render faults them in
// again. Blocks taken here go back to a small store when done with and are
// handed out again.
#pragma once

#include <cstddef>
#include <cstdint>

class TKeptScratch {
 public:
  // At least Bytes bytes, aligned to 64 bytes; the contents are undefined.
  // Throws std::bad_alloc when memory runs out.
  explicit TKeptScratch(std::size_t Bytes);
  // Back to the store (or freed, when the store is full).
  ~TKeptScratch();
  TKeptScratch(const TKeptScratch&) = delete;
  TKeptScratch& operator=(const TKeptScratch&) = delete;

  std::uint8_t* Data() const { return FData; }
  template <class T>
  T* As() const {
    return reinterpret_cast<T*>(FData);
  }

 private:
  std::uint8_t* FData = nullptr;
  std::size_t FCapacity = 0;
};

// Frees every block the store keeps.
void TrimKeptScratch();
// Bytes the store keeps now.
std::size_t KeptScratchBytes();
