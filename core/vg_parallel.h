// Splitting a pixel pass over a few worker threads. The work items are
// independent (rows, groups of rows, bands of columns), so the result does not
// depend on how they are split.
#pragma once

#include <algorithm>

// Runs Run(Context, t) for t = 0 .. Count - 1: t = 0 on the calling thread,
// the others on the kept worker threads or, when none is free, on the
// calling thread too; returns when every one has run. The workers are
// started once and wait for work between calls, so that a render's passes
// do not start (and the system set up) threads of their own each time.
void RunInParallel(int Count, void (*Run)(void*, int), void* Context);

// Runs Body(Worker, Begin, End) over 0..Count-1 cut into at most Threads
// contiguous ranges, the first (Worker 0) on the calling thread; Worker
// numbers the ranges, so each can use storage of its own. Body must not
// throw. Every range is processed, whether or not a worker is free for it.
template <class TBody>
void ParallelFor(int Count, int Threads, const TBody& Body) {
  if (Count <= 0) return;
  const int T = std::max(1, std::min(Threads, Count));
  if (T == 1) {
    Body(0, 0, Count);
    return;
  }
  struct TRanges {
    const TBody& Body;
    int Count, T;
    int Begin(int t) const { return static_cast<int>(static_cast<long long>(Count) * t / T); }
  } Ranges{Body, Count, T};
  RunInParallel(
      T,
      [](void* C, int t) {
        const auto& R = *static_cast<const TRanges*>(C);
        R.Body(t, R.Begin(t), R.Begin(t + 1));
      },
      &Ranges);
}
