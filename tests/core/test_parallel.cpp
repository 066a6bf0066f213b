// Passes split over the kept worker threads: every range runs once, however
// many callers share the workers, from any thread, nested or not, and the
// pictures the workers take count with the caller's work.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "vg_parallel.h"
#include "vg_pixelpool.h"

namespace {

// Runs ParallelFor and records what each range got.
struct TSeen {
  std::mutex Lock;
  std::vector<std::tuple<int, int, int>> Ranges;  // worker, begin, end
  std::vector<int> Hits;
  std::thread::id FirstOn;
};

void RunAndRecord(int Count, int Threads, TSeen& S) {
  S.Hits.assign(static_cast<std::size_t>(std::max(Count, 0)), 0);
  ParallelFor(Count, Threads, [&](int Worker, int Begin, int End) {
    const std::lock_guard<std::mutex> L(S.Lock);
    S.Ranges.emplace_back(Worker, Begin, End);
    if (Worker == 0) S.FirstOn = std::this_thread::get_id();
    for (int i = Begin; i < End; ++i) ++S.Hits[static_cast<std::size_t>(i)];
  });
}

}  // namespace

TEST(Parallel, EveryIndexRunsOnceInContiguousRangesNumberedFromTheCaller) {
  struct TCase {
    int Count, Threads, Ranges;
  };
  const TCase Cases[] = {{0, 4, 0}, {1, 8, 1}, {7, 1, 1}, {5, 8, 5}, {1000, 3, 3}, {4000, 8, 8}, {9, 64, 9}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Count << " items, " << C.Threads << " threads");
    TSeen S;
    RunAndRecord(C.Count, C.Threads, S);
    ASSERT_EQ(static_cast<int>(S.Ranges.size()), C.Ranges);
    for (int Hit : S.Hits) EXPECT_EQ(Hit, 1);
    std::set<int> Workers;
    for (const auto& [W, B, E] : S.Ranges) {
      Workers.insert(W);
      // Range t is [Count * t / T, Count * (t + 1) / T).
      EXPECT_EQ(B, static_cast<int>(static_cast<long long>(C.Count) * W / C.Ranges));
      EXPECT_EQ(E, static_cast<int>(static_cast<long long>(C.Count) * (W + 1) / C.Ranges));
    }
    EXPECT_EQ(static_cast<int>(Workers.size()), C.Ranges);
    if (C.Ranges > 0) {
      EXPECT_EQ(S.FirstOn, std::this_thread::get_id());
    }
  }
}

TEST(Parallel, ManyCallersAndNestedPassesAllFinish) {
  // More callers than cores, each splitting passes whose ranges split again:
  // the workers are shared, and a caller does what no worker takes.
  constexpr int KCallers = 24, KRounds = 30, KOuter = 16, KInner = 64;
  std::atomic<long long> Total{0};
  std::vector<std::thread> Callers;
  for (int c = 0; c < KCallers; ++c)
    Callers.emplace_back([&] {
      for (int r = 0; r < KRounds; ++r)
        ParallelFor(KOuter, 8, [&](int, int B, int E) {
          for (int i = B; i < E; ++i)
            ParallelFor(KInner, 4, [&](int, int IB, int IE) { Total.fetch_add(IE - IB); });
        });
    });
  for (std::thread& T : Callers) T.join();
  EXPECT_EQ(Total.load(), static_cast<long long>(KCallers) * KRounds * KOuter * KInner);
}

TEST(Parallel, PicturesTakenByWorkersCountWithTheCallersMeter) {
  constexpr std::size_t KLarge = std::size_t(1) << 20;  // pixels of a buffer the pool counts as large
  constexpr int KPieces = 6;
  const TPixelUseMeter Meter, Other;
  // Every piece takes a buffer and keeps it until the pass is over, so all of
  // them are held at once at the end, whichever thread took them; a piece
  // run by a worker counts only if the worker took the caller's meter along.
  std::vector<std::pair<std::uint32_t*, std::size_t>> Taken(KPieces);
  std::atomic<int> OffTheCaller{0};
  const std::thread::id Caller = std::this_thread::get_id();
  {
    const TPixelUseScope Counted(Meter);
    ParallelFor(KPieces, KPieces, [&](int t, int, int) {
      if (std::this_thread::get_id() != Caller) ++OffTheCaller;
      Taken[static_cast<std::size_t>(t)].first = AcquirePixelBuffer(KLarge, Taken[static_cast<std::size_t>(t)].second);
    });
  }
  for (auto& [B, Capacity] : Taken) ReleasePixelBuffer(B, Capacity);
  EXPECT_EQ(Meter.PeakBuffers(), static_cast<std::size_t>(KPieces)) << OffTheCaller.load() << " pieces on workers";
  EXPECT_EQ(Other.PeakBuffers(), 0u);
  // Outside the scope nothing more is counted.
  std::size_t Capacity = 0;
  std::uint32_t* B = AcquirePixelBuffer(KLarge * 8, Capacity);
  ReleasePixelBuffer(B, Capacity);
  EXPECT_EQ(Meter.PeakBuffers(), static_cast<std::size_t>(KPieces));
  TrimPixelPool();
}
