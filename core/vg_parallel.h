// Splitting a pixel pass over a few worker threads. The work items are
// independent (rows, groups of rows, bands of columns), so the result does not
// depend on how they are split.
#pragma once

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

// Runs Body(Worker, Begin, End) over 0..Count-1 cut into at most Threads
// contiguous ranges, one per thread, the first (Worker 0) on the calling
// thread; Worker numbers the ranges, so each can use storage of its own.
// Body must not throw.
// A worker that cannot be started has its range run on the calling thread, so
// once this starts, every range is processed.
template <class TBody>
void ParallelFor(int Count, int Threads, const TBody& Body) {
  if (Count <= 0) return;
  const int T = std::max(1, std::min(Threads, Count));
  if (T == 1) {
    Body(0, 0, Count);
    return;
  }
  auto Begin = [&](int t) { return static_cast<int>(static_cast<long long>(Count) * t / T); };
  std::vector<std::thread> Workers;
  std::vector<int> Inline;
  try {
    Workers.reserve(static_cast<std::size_t>(T - 1));
    Inline.reserve(static_cast<std::size_t>(T - 1));
  } catch (...) {
    for (int t = 0; t < T; ++t) Body(t, Begin(t), Begin(t + 1));
    return;
  }
  for (int t = 1; t < T; ++t) {
    try {
      Workers.emplace_back([&Body, t, b = Begin(t), e = Begin(t + 1)] { Body(t, b, e); });
    } catch (const std::system_error&) {
      Inline.push_back(t);
    }
  }
  Body(0, 0, Begin(1));
  for (int t : Inline) Body(t, Begin(t), Begin(t + 1));
  for (auto& W : Workers) W.join();
}
