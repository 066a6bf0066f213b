#include "vg_pixelpool.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>

namespace {

// Below this size a buffer is plain heap memory and never kept.
constexpr std::size_t KPoolMinPixels = std::size_t(1) << 20;  // 4 MiB
// At most this many buffers and bytes are kept: the pictures of one render
// with several effects (source, result, spare, an effect's layer and grown
// picture, the mask of a halo).
constexpr std::size_t KPoolMaxBuffers = 6;
// Large buffers are mapped in whole huge pages, aligned to them.
constexpr std::size_t KHugePage = std::size_t(2) << 20;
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
  const std::size_t Bytes = (WithHeadroom * 4 + KHugePage - 1) & ~(KHugePage - 1);
  return Bytes / 4;
}

// A mapping of Capacity pixels (a whole number of huge pages), aligned to a
// huge page; nullptr when the system has no memory for it.
std::uint32_t* MapBuffer(std::size_t Capacity) {
  const std::size_t Bytes = Capacity * 4;
  void* P = mmap(nullptr, Bytes + KHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (P == MAP_FAILED) return nullptr;
  const auto Start = reinterpret_cast<std::uintptr_t>(P);
  const std::uintptr_t Aligned = (Start + KHugePage - 1) & ~std::uintptr_t(KHugePage - 1);
  if (Aligned > Start) munmap(P, Aligned - Start);
  if (const std::size_t Tail = Start + KHugePage - Aligned; Tail > 0)
    munmap(reinterpret_cast<void*>(Aligned + Bytes), Tail);
#ifdef MADV_HUGEPAGE
  // Fewer, larger page faults on first touch; a refusal changes nothing else.
  madvise(reinterpret_cast<void*>(Aligned), Bytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<std::uint32_t*>(Aligned);
}

void FreeBuffer(std::uint32_t* Data, std::size_t Capacity) {
  if (Capacity >= KPoolMinPixels)
    munmap(Data, Capacity * 4);
  else
    delete[] Data;
}

void FreeBuffers(std::deque<TPooledBuffer>& List) {
  for (auto& B : List) FreeBuffer(B.Data, B.Capacity);
  List.clear();
}

std::atomic<std::size_t> InUse{0}, Peak{0};

void CountIn(std::size_t Capacity) {
  const std::size_t Now = InUse.fetch_add(Capacity * 4, std::memory_order_relaxed) + Capacity * 4;
  std::size_t Seen = Peak.load(std::memory_order_relaxed);
  while (Now > Seen && !Peak.compare_exchange_weak(Seen, Now, std::memory_order_relaxed)) {
  }
}

void CountOut(std::size_t Capacity) { InUse.fetch_sub(Capacity * 4, std::memory_order_relaxed); }

std::uint32_t* Acquire(std::size_t Pixels, std::size_t& Capacity, bool* Zeroed);

}  // namespace

std::uint32_t* AcquirePixelBuffer(std::size_t Pixels, std::size_t& Capacity, bool* Zeroed) {
  std::uint32_t* B = Acquire(Pixels, Capacity, Zeroed);
  CountIn(Capacity);
  return B;
}

std::size_t PixelBuffersInUse() { return InUse.load(std::memory_order_relaxed); }
std::size_t PixelBuffersPeak() { return Peak.load(std::memory_order_relaxed); }
void ResetPixelBufferPeak() { Peak.store(InUse.load(std::memory_order_relaxed), std::memory_order_relaxed); }

namespace {

std::uint32_t* Acquire(std::size_t Pixels, std::size_t& Capacity, bool* Zeroed) {
  if (Zeroed) *Zeroed = false;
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
  if (Capacity < KPoolMinPixels) {
    try {
      return new std::uint32_t[Capacity];
    } catch (const std::bad_alloc&) {
      // Kept buffers may be what is in the way.
      TrimPixelPool();
      return new std::uint32_t[Capacity];
    }
  }
  if (Capacity > (SIZE_MAX - KHugePage) / 4) throw std::bad_alloc();
  std::uint32_t* B = MapBuffer(Capacity);
  if (!B) {
    TrimPixelPool();
    B = MapBuffer(Capacity);
    if (!B) throw std::bad_alloc();
  }
  if (Zeroed) *Zeroed = true;
  return B;
}

}  // namespace

void ReleasePixelBuffer(std::uint32_t* Buffer, std::size_t Capacity) {
  if (!Buffer) return;
  CountOut(Capacity);
  if (Capacity < KPoolMinPixels || Capacity * 4 > KPoolMaxBytes) {
    FreeBuffer(Buffer, Capacity);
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
