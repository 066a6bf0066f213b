// Large pixel buffers kept for reuse. On many systems the first touch of
// freshly mapped memory costs more than the work done on the pixels, and a
// render allocates several full-size pictures (source, result, an effect's
// copy, layer and grown picture) for every photo of a batch. The pool keeps
// the few large buffers of the window's renders, so that a render after the
// first one works in memory that is already in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A buffer of at least Pixels pixels (contents undefined); Capacity receives
// its real size. Throws std::bad_alloc when memory runs out (and notes it,
// see NoteMemoryRefused). Large buffers are mapped on their own, in huge
// pages where the system allows it; Zeroed, when given, tells whether the
// buffer is freshly mapped and so all zero.
std::uint32_t* AcquirePixelBuffer(std::size_t Pixels, std::size_t& Capacity, bool* Zeroed = nullptr);

// Memory refused on this thread: a step that runs out of memory, and one that
// catches std::bad_alloc to report a plain failure, notes it here, so that
// the work it was part of can tell a lack of memory from damaged data or a
// broken step. MemoryRefusals counts the notes of this thread.
void NoteMemoryRefused();
std::size_t MemoryRefusals();

// For tests: asked before every picture buffer is handed out, with the pixels
// asked for, on the thread that asks; true refuses the buffer as if memory
// had run out. Null (the default) refuses nothing. Returns the previous one.
using TPixelAllocationFault = bool (*)(std::size_t Pixels);
TPixelAllocationFault SetPixelAllocationFault(TPixelAllocationFault Fault);
// Gives a buffer back; large ones are kept for the next request that fits.
void ReleasePixelBuffer(std::uint32_t* Buffer, std::size_t Capacity);
// Frees every kept buffer.
void TrimPixelPool();

// How many large buffers, and how many bytes of them, the pool keeps at most.
struct TPixelPoolLimits {
  std::size_t Buffers = 0;
  std::size_t Bytes = 0;
};
// The limits in force: the standing ones (enough for the heaviest render of
// one photo in the window), or more while a raise is held.
TPixelPoolLimits PixelPoolLimits();
// Keeps up to Limits for as long as it lives (for work with several photos
// in flight, each holding its own pictures); the larger of all held raises
// counts. Kept buffers beyond the limits go when it ends.
class TPixelPoolRaise {
 public:
  explicit TPixelPoolRaise(TPixelPoolLimits Limits);
  ~TPixelPoolRaise();
  TPixelPoolRaise(const TPixelPoolRaise&) = delete;
  TPixelPoolRaise& operator=(const TPixelPoolRaise&) = delete;

 private:
  TPixelPoolLimits FLimits;
};
// Replaces the standing limits (for a comparison in a benchmark); returns the
// previous ones.
TPixelPoolLimits SetStandingPixelPoolLimits(TPixelPoolLimits Limits);
// Bytes held by kept buffers.
std::size_t PixelPoolBytes();
// Bytes of the buffers handed out and not given back yet, and the most
// there have been at once since the last ResetPixelBufferPeak: the working
// set of pictures.
std::size_t PixelBuffersInUse();
std::size_t PixelBuffersPeak();
void ResetPixelBufferPeak();
// The same for the number of large buffers handed out.
std::size_t LargePixelBuffersInUse();
std::size_t LargePixelBuffersPeak();
// Large buffers mapped anew so far (none kept fitted the request).
std::size_t PixelBuffersMapped();

// The bytes a new buffer of Pixels pixels takes (large ones come in whole
// huge pages with a little headroom).
std::size_t PixelBufferBytes(std::size_t Pixels);

// The buffers of one piece of work (a photo of a batch among others running
// at once): those handed out on a thread while the meter is that thread's
// current one are counted here too, wherever they are given back.
class TPixelUseMeter {
 public:
  TPixelUseMeter();
  // Bytes of buffers of every size, and the number of large buffers, held
  // at once at the most.
  std::size_t PeakBytes() const;
  std::size_t PeakBuffers() const;
  struct TState;

 private:
  friend class TPixelUseScope;
  std::shared_ptr<TState> FState;
};
// The meter current on this thread (or none), for work handed to helper
// threads to count in the same meter.
std::shared_ptr<TPixelUseMeter::TState> CurrentPixelUseMeter();
// Makes a meter the current one of this thread for as long as it lives.
class TPixelUseScope {
 public:
  explicit TPixelUseScope(const TPixelUseMeter& Meter);
  explicit TPixelUseScope(std::shared_ptr<TPixelUseMeter::TState> State);
  ~TPixelUseScope();
  TPixelUseScope(const TPixelUseScope&) = delete;
  TPixelUseScope& operator=(const TPixelUseScope&) = delete;

 private:
  std::shared_ptr<TPixelUseMeter::TState> FPrevious;
};
