#include "vg_pixelpool.h"

#include <deque>
#include <mutex>
#include <new>

namespace {

// Below this size a buffer is plain heap memory and never kept.
constexpr std::size_t KPoolMinPixels = std::size_t(1) << 20;  // 4 MiB
// At most this many buffers and bytes are kept.
constexpr std::size_t KPoolMaxBuffers = 4;
constexpr std::size_t KPoolMaxBytes = std::size_t(1) << 30;

struct TPooledBuffer {
  std::uint32_t* Data;
  std::size_t Capacity;
};

std::mutex GPoolLock;
std::deque<TPooledBuffer> GPool;  // oldest first
std::size_t GPoolBytes = 0;

// Large buffers get a little headroom, so that a picture grown by an effect's
// margin still fits the buffer of the picture it came from.
std::size_t RoundedCapacity(std::size_t Pixels) {
  if (Pixels < KPoolMinPixels) return Pixels;
  const std::size_t WithHeadroom = Pixels + Pixels / 32;
  return (WithHeadroom + 1023) & ~std::size_t(1023);
}

void FreeBuffers(std::deque<TPooledBuffer>& List) {
  for (auto& B : List) delete[] B.Data;
  List.clear();
}

}  // namespace

std::uint32_t* AcquirePixelBuffer(std::size_t Pixels, std::size_t& Capacity) {
  if (Pixels >= KPoolMinPixels) {
    std::lock_guard<std::mutex> L(GPoolLock);
    // The smallest kept buffer that fits and wastes at most half of itself.
    auto Best = GPool.end();
    for (auto It = GPool.begin(); It != GPool.end(); ++It)
      if (It->Capacity >= Pixels && It->Capacity / 2 <= Pixels &&
          (Best == GPool.end() || It->Capacity < Best->Capacity))
        Best = It;
    if (Best != GPool.end()) {
      TPooledBuffer B = *Best;
      GPool.erase(Best);
      GPoolBytes -= B.Capacity * 4;
      Capacity = B.Capacity;
      return B.Data;
    }
  }
  Capacity = RoundedCapacity(Pixels);
  try {
    return new std::uint32_t[Capacity];
  } catch (const std::bad_alloc&) {
    // Kept buffers may be what is in the way.
    TrimPixelPool();
    return new std::uint32_t[Capacity];
  }
}

void ReleasePixelBuffer(std::uint32_t* Buffer, std::size_t Capacity) {
  if (!Buffer) return;
  if (Capacity < KPoolMinPixels || Capacity * 4 > KPoolMaxBytes) {
    delete[] Buffer;
    return;
  }
  std::deque<TPooledBuffer> Evicted;
  {
    std::lock_guard<std::mutex> L(GPoolLock);
    GPool.push_back({Buffer, Capacity});
    GPoolBytes += Capacity * 4;
    while (GPool.size() > KPoolMaxBuffers || GPoolBytes > KPoolMaxBytes) {
      GPoolBytes -= GPool.front().Capacity * 4;
      Evicted.push_back(GPool.front());
      GPool.pop_front();
    }
  }
  FreeBuffers(Evicted);  // outside the lock: freeing a large block can take a while
}

void TrimPixelPool() {
  std::deque<TPooledBuffer> All;
  {
    std::lock_guard<std::mutex> L(GPoolLock);
    All.swap(GPool);
    GPoolBytes = 0;
  }
  FreeBuffers(All);
}

std::size_t PixelPoolBytes() {
  std::lock_guard<std::mutex> L(GPoolLock);
  return GPoolBytes;
}
