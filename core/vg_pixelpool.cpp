#include "vg_pixelpool.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>
#include <algorithm>
#include <new>

namespace {

// Below this size a buffer is plain heap memory and never kept.
constexpr std::size_t KPoolMinPixels = std::size_t(1) << 20;  // 4 MiB
// At most this many buffers and bytes are kept as a rule: every picture of
// the heaviest render of one photo beside the window's source, result and
// spare pictures (the working picture, effects' layers, grown and doubled
// pictures, the masks of halos), so that a render after the first one maps
// no new memory.
constexpr std::size_t KPoolMaxBuffers = 10;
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
  TPixelPoolLimits Standing{KPoolMaxBuffers, KPoolMaxBytes};
  std::multiset<std::size_t> RaisedBuffers, RaisedBytes;
  // Under Lock: the limits in force.
  TPixelPoolLimits Limits() const {
    TPixelPoolLimits L = Standing;
    if (!RaisedBuffers.empty()) L.Buffers = std::max(L.Buffers, *RaisedBuffers.rbegin());
    if (!RaisedBytes.empty()) L.Bytes = std::max(L.Bytes, *RaisedBytes.rbegin());
    return L;
  }
  // Under Lock: moves the oldest kept buffers beyond the limits to Evicted.
  void Evict(std::deque<TPooledBuffer>& Evicted) {
    const TPixelPoolLimits L = Limits();
    while (!Buffers.empty() && (Buffers.size() > L.Buffers || Bytes > L.Bytes)) {
      Bytes -= Buffers.front().Capacity * 4;
      Evicted.push_back(Buffers.front());
      Buffers.pop_front();
    }
  }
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

std::atomic<std::size_t> InUse{0}, Peak{0}, LargeInUse{0}, LargePeak{0}, Mapped{0};

void RaisePeak(std::atomic<std::size_t>& Counter, std::atomic<std::size_t>& Top, std::size_t By) {
  const std::size_t Now = Counter.fetch_add(By, std::memory_order_relaxed) + By;
  std::size_t Seen = Top.load(std::memory_order_relaxed);
  while (Now > Seen && !Top.compare_exchange_weak(Seen, Now, std::memory_order_relaxed)) {
  }
}

}  // namespace

struct TPixelUseMeter::TState {
  std::atomic<std::size_t> Bytes{0}, PeakBytes{0}, Buffers{0}, PeakBuffers{0};
};

namespace {

thread_local std::shared_ptr<TPixelUseMeter::TState> CurrentMeter;

// The meters of the large buffers handed out under one.
struct TMeteredBuffers {
  std::mutex Lock;
  std::unordered_map<const std::uint32_t*, std::shared_ptr<TPixelUseMeter::TState>> Of;
};
TMeteredBuffers& Metered() {
  static auto* M = new TMeteredBuffers;
  return *M;
}

// Buffers of every size count: a work of small pictures measured as free
// would make every later one look free too.
std::atomic<std::size_t> MeteredCount{0};

void MeterIn(const std::uint32_t* Buffer, std::size_t Capacity) {
  const std::shared_ptr<TPixelUseMeter::TState>& M = CurrentMeter;
  if (!M) return;
  {
    TMeteredBuffers& T = Metered();
    std::lock_guard<std::mutex> L(T.Lock);
    T.Of.emplace(Buffer, M);
    MeteredCount.store(T.Of.size(), std::memory_order_relaxed);
  }
  RaisePeak(M->Bytes, M->PeakBytes, Capacity * 4);
  if (Capacity >= KPoolMinPixels) RaisePeak(M->Buffers, M->PeakBuffers, 1);
}

void MeterOut(const std::uint32_t* Buffer, std::size_t Capacity) {
  // Without any metered buffer out there is nothing to look up.
  if (MeteredCount.load(std::memory_order_relaxed) == 0) return;
  std::shared_ptr<TPixelUseMeter::TState> M;
  {
    TMeteredBuffers& T = Metered();
    std::lock_guard<std::mutex> L(T.Lock);
    const auto It = T.Of.find(Buffer);
    if (It == T.Of.end()) return;
    M = std::move(It->second);
    T.Of.erase(It);
    MeteredCount.store(T.Of.size(), std::memory_order_relaxed);
  }
  M->Bytes.fetch_sub(Capacity * 4, std::memory_order_relaxed);
  if (Capacity >= KPoolMinPixels) M->Buffers.fetch_sub(1, std::memory_order_relaxed);
}

void CountIn(std::size_t Capacity) {
  RaisePeak(InUse, Peak, Capacity * 4);
  if (Capacity >= KPoolMinPixels) RaisePeak(LargeInUse, LargePeak, 1);
}

void CountOut(std::size_t Capacity) {
  InUse.fetch_sub(Capacity * 4, std::memory_order_relaxed);
  if (Capacity >= KPoolMinPixels) LargeInUse.fetch_sub(1, std::memory_order_relaxed);
}

std::uint32_t* Acquire(std::size_t Pixels, std::size_t& Capacity, bool* Zeroed);


thread_local std::size_t Refusals = 0;
std::atomic<TPixelAllocationFault> Fault{nullptr};

}  // namespace

void NoteMemoryRefused() { ++Refusals; }
std::size_t MemoryRefusals() { return Refusals; }

TPixelAllocationFault SetPixelAllocationFault(TPixelAllocationFault F) { return Fault.exchange(F); }

std::uint32_t* AcquirePixelBuffer(std::size_t Pixels, std::size_t& Capacity, bool* Zeroed) {
  std::uint32_t* B = nullptr;
  try {
    if (const TPixelAllocationFault F = Fault.load(std::memory_order_acquire); F && F(Pixels))
      throw std::bad_alloc();
    B = Acquire(Pixels, Capacity, Zeroed);
  } catch (const std::bad_alloc&) {
    NoteMemoryRefused();
    throw;
  }
  CountIn(Capacity);
  try {
    MeterIn(B, Capacity);
  } catch (...) {
    // Only memory for the meter's entry can be missing there.
    ReleasePixelBuffer(B, Capacity);
    NoteMemoryRefused();
    throw;
  }
  return B;
}

std::size_t PixelBufferBytes(std::size_t Pixels) {
  if (Pixels > (SIZE_MAX - KHugePage) / 8) return SIZE_MAX;
  return RoundedCapacity(Pixels) * 4;
}

std::size_t PixelBuffersInUse() { return InUse.load(std::memory_order_relaxed); }
std::size_t PixelBuffersPeak() { return Peak.load(std::memory_order_relaxed); }
void ResetPixelBufferPeak() {
  Peak.store(InUse.load(std::memory_order_relaxed), std::memory_order_relaxed);
  LargePeak.store(LargeInUse.load(std::memory_order_relaxed), std::memory_order_relaxed);
}
std::size_t LargePixelBuffersInUse() { return LargeInUse.load(std::memory_order_relaxed); }
std::size_t PixelBuffersMapped() { return Mapped.load(std::memory_order_relaxed); }
std::size_t LargePixelBuffersPeak() { return LargePeak.load(std::memory_order_relaxed); }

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
  Mapped.fetch_add(1, std::memory_order_relaxed);
  if (Zeroed) *Zeroed = true;
  return B;
}

}  // namespace

void ReleasePixelBuffer(std::uint32_t* Buffer, std::size_t Capacity) {
  if (!Buffer) return;
  CountOut(Capacity);
  MeterOut(Buffer, Capacity);
  if (Capacity < KPoolMinPixels) {
    FreeBuffer(Buffer, Capacity);
    return;
  }
  std::deque<TPooledBuffer> Evicted;
  {
    TPixelPool& P = Pool();
    std::lock_guard<std::mutex> L(P.Lock);
    // One buffer larger than the whole pool goes alone.
    if (Capacity * 4 > P.Limits().Bytes) Evicted.push_back({Buffer, Capacity});
    else {
      P.Buffers.push_back({Buffer, Capacity});
      P.Bytes += Capacity * 4;
      P.Evict(Evicted);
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

TPixelPoolLimits PixelPoolLimits() {
  TPixelPool& P = Pool();
  std::lock_guard<std::mutex> L(P.Lock);
  return P.Limits();
}

TPixelPoolLimits SetStandingPixelPoolLimits(TPixelPoolLimits Limits) {
  std::deque<TPooledBuffer> Evicted;
  TPixelPoolLimits Was;
  {
    TPixelPool& P = Pool();
    std::lock_guard<std::mutex> L(P.Lock);
    Was = P.Standing;
    P.Standing = Limits;
    P.Evict(Evicted);
  }
  FreeBuffers(Evicted);
  return Was;
}

TPixelPoolRaise::TPixelPoolRaise(TPixelPoolLimits Limits) : FLimits(Limits) {
  TPixelPool& P = Pool();
  std::lock_guard<std::mutex> L(P.Lock);
  P.RaisedBuffers.insert(FLimits.Buffers);
  P.RaisedBytes.insert(FLimits.Bytes);
}

TPixelPoolRaise::~TPixelPoolRaise() {
  std::deque<TPooledBuffer> Evicted;
  {
    TPixelPool& P = Pool();
    std::lock_guard<std::mutex> L(P.Lock);
    P.RaisedBuffers.erase(P.RaisedBuffers.find(FLimits.Buffers));
    P.RaisedBytes.erase(P.RaisedBytes.find(FLimits.Bytes));
    P.Evict(Evicted);
  }
  FreeBuffers(Evicted);
}

TPixelUseMeter::TPixelUseMeter() : FState(std::make_shared<TState>()) {}
std::size_t TPixelUseMeter::PeakBytes() const { return FState->PeakBytes.load(std::memory_order_relaxed); }
std::size_t TPixelUseMeter::PeakBuffers() const { return FState->PeakBuffers.load(std::memory_order_relaxed); }

std::shared_ptr<TPixelUseMeter::TState> CurrentPixelUseMeter() { return CurrentMeter; }

TPixelUseScope::TPixelUseScope(const TPixelUseMeter& Meter) : TPixelUseScope(Meter.FState) {}
TPixelUseScope::TPixelUseScope(std::shared_ptr<TPixelUseMeter::TState> State) : FPrevious(std::move(CurrentMeter)) {
  CurrentMeter = std::move(State);
}
TPixelUseScope::~TPixelUseScope() { CurrentMeter = std::move(FPrevious); }
