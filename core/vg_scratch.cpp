#include "vg_scratch.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <new>

namespace {

// Enough for the passes of a few renders running at once (photos in flight
// each blurring, say); beyond it the oldest blocks go.
constexpr std::size_t KMaxBlocks = 32;
constexpr std::size_t KMaxBytes = std::size_t(96) << 20;
constexpr std::size_t KAlign = 64;

struct TBlock {
  std::uint8_t* Data;
  std::size_t Capacity;
};

// A fixed array, so that giving a block back never allocates.
struct TStore {
  std::mutex Lock;
  std::array<TBlock, KMaxBlocks> Blocks{};  // the first Count, oldest first
  std::size_t Count = 0;
  std::size_t Bytes = 0;
  void Remove(std::size_t i) {
    Bytes -= Blocks[i].Capacity;
    std::move(Blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1,
              Blocks.begin() + static_cast<std::ptrdiff_t>(Count), Blocks.begin() + static_cast<std::ptrdiff_t>(i));
    --Count;
  }
};

// Never destroyed: blocks may come back while the program shuts down.
TStore& Store() {
  static TStore* const S = new TStore;
  return *S;
}

void FreeBlock(const TBlock& B) { ::operator delete[](B.Data, std::align_val_t(KAlign)); }

}  // namespace

TKeptScratch::TKeptScratch(std::size_t Bytes) {
  Bytes = std::max<std::size_t>(Bytes, 1);
  {
    TStore& S = Store();
    std::lock_guard<std::mutex> L(S.Lock);
    // The smallest kept block that fits and is at most four times as large.
    std::size_t Best = S.Count;
    for (std::size_t i = 0; i < S.Count; ++i) {
      const std::size_t C = S.Blocks[i].Capacity;
      if (C >= Bytes && C / 4 <= Bytes && (Best == S.Count || C < S.Blocks[Best].Capacity)) Best = i;
    }
    if (Best < S.Count) {
      FData = S.Blocks[Best].Data;
      FCapacity = S.Blocks[Best].Capacity;
      S.Remove(Best);
      return;
    }
  }
  // Whole 4 KiB pages, so that slightly larger requests later fit too.
  FCapacity = (Bytes + 4095) / 4096 * 4096;
  FData = static_cast<std::uint8_t*>(::operator new[](FCapacity, std::align_val_t(KAlign)));
}

TKeptScratch::~TKeptScratch() {
  if (FCapacity > KMaxBytes) {
    FreeBlock({FData, FCapacity});
    return;
  }
  TStore& S = Store();
  std::lock_guard<std::mutex> L(S.Lock);
  // Room first: the oldest blocks go.
  while (S.Count > 0 && (S.Count >= KMaxBlocks || S.Bytes + FCapacity > KMaxBytes)) {
    FreeBlock(S.Blocks[0]);
    S.Remove(0);
  }
  S.Blocks[S.Count++] = {FData, FCapacity};
  S.Bytes += FCapacity;
}

void TrimKeptScratch() {
  std::array<TBlock, KMaxBlocks> Freed{};
  std::size_t N = 0;
  {
    TStore& S = Store();
    std::lock_guard<std::mutex> L(S.Lock);
    Freed = S.Blocks;
    N = S.Count;
    S.Count = 0;
    S.Bytes = 0;
  }
  for (std::size_t i = 0; i < N; ++i) FreeBlock(Freed[i]);
}

std::size_t KeptScratchBytes() {
  TStore& S = Store();
  std::lock_guard<std::mutex> L(S.Lock);
  return S.Bytes;
}
