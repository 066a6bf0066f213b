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

// The pool outlives every bitmap, including those freed while the program
// shuts down, so it is never destroyed.
struct TPixelPool {
  std::mutex Lock;
  std::deque<TPooledBuffer> Buffers;  // oldest first
  std::size_t Bytes = 0;
};

TPixelPool& Pool() {
  static TPixelPool* const P = new TPixelPool;
  return *P;
}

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
    TPixelPool& P = Pool();
    std::lock_guard<std::mutex> L(P.Lock);
    // The smallest kept buffer that fits and wastes at most half of itself.
    auto Best = P.Buffers.end();
    for (auto It = P.Buffers.begin(); It != P.Buffers.end(); ++It)
      if (It->Capacity >= Pixels && It->Capacity / 2 <= Pixels &&
          (Best == P.Buffers.end() || It->Capacity < Best->Capacity))
        Best = It;
    if (Best != P.Buffers.end()) {
      TPooledBuffer B = *Best;
      P.Buffers.erase(Best);
      P.Bytes -= B.Capacity * 4;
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
    TPixelPool& P = Pool();
    std::lock_guard<std::mutex> L(P.Lock);
    P.Buffers.push_back({Buffer, Capacity});
    P.Bytes += Capacity * 4;
    while (P.Buffers.size() > KPoolMaxBuffers || P.Bytes > KPoolMaxBytes) {
      P.Bytes -= P.Buffers.front().Capacity * 4;
      Evicted.push_back(P.Buffers.front());
      P.Buffers.pop_front();
    }
  }
  FreeBuffers(Evicted);  // outside the lock: freeing a large block can take a while
}

void TrimPixelPool() {
  std::deque<TPooledBuffer> All;
  {
    TPixelPool& P = Pool();
    std::lock_guard<std::mutex> L(P.Lock);
    All.swap(P.Buffers);
    P.Bytes = 0;
  }
  FreeBuffers(All);
}

std::size_t PixelPoolBytes() {
  TPixelPool& P = Pool();
  std::lock_guard<std::mutex> L(P.Lock);
  return P.Bytes;
}
