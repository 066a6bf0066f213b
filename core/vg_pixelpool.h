// Large pixel buffers kept for reuse. On many systems the first touch of
// freshly mapped memory costs more than the work done on the pixels, and a
// render allocates several full-size pictures (source, result, an effect's
// copy, layer and grown picture) for every photo of a batch. The pool keeps
// the few large buffers of the window's renders, so that a render after the
// first one works in memory that is already in place.
#pragma once

#include <cstddef>
#include <cstdint>

// A buffer of at least Pixels pixels (contents undefined); Capacity receives
// its real size. Throws std::bad_alloc when memory runs out. Large buffers
// are mapped on their own, in huge pages where the system allows it; Zeroed,
// when given, tells whether the buffer is freshly mapped and so all zero.
std::uint32_t* AcquirePixelBuffer(std::size_t Pixels, std::size_t& Capacity, bool* Zeroed = nullptr);
// Gives a buffer back; large ones are kept for the next request that fits.
void ReleasePixelBuffer(std::uint32_t* Buffer, std::size_t Capacity);
// Frees every kept buffer.
void TrimPixelPool();
// Bytes held by kept buffers.
std::size_t PixelPoolBytes();
// Bytes of the buffers handed out and not given back yet, and the most
// there have been at once since the last ResetPixelBufferPeak: the working
// set of pictures.
std::size_t PixelBuffersInUse();
std::size_t PixelBuffersPeak();
void ResetPixelBufferPeak();
