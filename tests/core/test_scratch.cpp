// Working memory kept from one pass to the next: a block given back is handed
// out again, and blocks held at once, on one thread or on several, never
// overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "vg_scratch.h"

TEST(KeptScratch, ABlockGivenBackIsHandedOutAgainOnlyToOneHolderAtATime) {
  TrimKeptScratch();
  ASSERT_EQ(KeptScratchBytes(), 0u);
  const std::uint8_t* First = nullptr;
  {
    const TKeptScratch A(100000);
    First = A.Data();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(First) % 64, 0u);
    std::memset(A.Data(), 0x5A, 100000);
  }
  EXPECT_GE(KeptScratchBytes(), 100000u);
  {
    // A slightly smaller request is served by the same block; a second one
    // held meanwhile gets a block of its own.
    const TKeptScratch B(90000);
    EXPECT_EQ(B.Data(), First);
    const TKeptScratch C(90000);
    EXPECT_NE(C.Data(), B.Data());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(C.Data()) % 64, 0u);
  }
  {
    // A request far smaller than the kept blocks does not hold one of them.
    const TKeptScratch Small(1000);
    EXPECT_NE(Small.Data(), First);
  }
  TrimKeptScratch();
  EXPECT_EQ(KeptScratchBytes(), 0u);
}

TEST(KeptScratch, BlocksTakenOnSeveralThreadsAtOnceAreTheirsAlone) {
  TrimKeptScratch();
  constexpr int Threads = 8;
  std::atomic<int> Clashes{0};
  std::vector<std::thread> Workers;
  for (int t = 0; t < Threads; ++t)
    Workers.emplace_back([t, &Clashes] {
      for (int i = 0; i < 300; ++i) {
        // Sizes that overlap between threads, so that blocks travel.
        const std::size_t Bytes = 4096 * static_cast<std::size_t>(1 + (i + t) % 7);
        const TKeptScratch S(Bytes);
        const auto Mark = static_cast<std::uint8_t>(t + 1);
        std::memset(S.Data(), Mark, Bytes);
        std::this_thread::yield();
        for (std::size_t k = 0; k < Bytes; k += 61)
          if (S.Data()[k] != Mark) {
            ++Clashes;
            break;
          }
      }
    });
  for (auto& W : Workers) W.join();
  EXPECT_EQ(Clashes.load(), 0);
  TrimKeptScratch();
}
