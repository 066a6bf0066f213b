// The pool of large pixel buffers: what it keeps, for how long a raise of
// its limits holds, and pictures that must start clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "vg_bitmap.h"
#include "vg_pixelpool.h"

namespace {
// The smallest buffer the pool keeps, in pixels.
constexpr std::size_t KLarge = std::size_t(1) << 20;

// Takes Count large buffers and gives them back, so that the pool keeps as
// many of them as its limits allow.
void CycleBuffers(std::size_t Count) {
  std::vector<std::pair<std::uint32_t*, std::size_t>> Held;
  for (std::size_t i = 0; i < Count; ++i) {
    std::size_t Capacity = 0;
    std::uint32_t* B = AcquirePixelBuffer(KLarge, Capacity);
    Held.emplace_back(B, Capacity);
  }
  for (auto& [B, Capacity] : Held) ReleasePixelBuffer(B, Capacity);
}

std::size_t KeptBuffers() {
  // Every kept buffer is of the same size here.
  std::size_t Capacity = 0;
  std::uint32_t* B = AcquirePixelBuffer(KLarge, Capacity);
  ReleasePixelBuffer(B, Capacity);
  return PixelPoolBytes() / (Capacity * 4);
}

class PixelPool : public ::testing::Test {
 protected:
  void SetUp() override { TrimPixelPool(); }
  void TearDown() override { TrimPixelPool(); }
};
}  // namespace

TEST_F(PixelPool, KeepsAsManyAsTheLimitsInForceAndGivesBackWhenARaiseEnds) {
  const TPixelPoolLimits Standing = PixelPoolLimits();
  ASSERT_GE(Standing.Buffers, 10u);  // the heaviest render of one photo
  CycleBuffers(Standing.Buffers + 8);
  EXPECT_EQ(KeptBuffers(), Standing.Buffers);
  {
    TPixelPoolRaise Small({Standing.Buffers + 2, Standing.Bytes});
    {
      TPixelPoolRaise Large({Standing.Buffers + 6, Standing.Bytes});
      EXPECT_EQ(PixelPoolLimits().Buffers, Standing.Buffers + 6);  // the larger raise counts
      CycleBuffers(Standing.Buffers + 8);
      EXPECT_EQ(KeptBuffers(), Standing.Buffers + 6);
    }
    // The larger raise has ended: the smaller one still holds.
    EXPECT_EQ(PixelPoolLimits().Buffers, Standing.Buffers + 2);
    EXPECT_EQ(KeptBuffers(), Standing.Buffers + 2);
  }
  EXPECT_EQ(PixelPoolLimits().Buffers, Standing.Buffers);
  EXPECT_EQ(KeptBuffers(), Standing.Buffers);

  // A raise of the bytes alone is bounded by the bytes.
  std::size_t Capacity = 0;
  std::uint32_t* B = AcquirePixelBuffer(KLarge, Capacity);
  ReleasePixelBuffer(B, Capacity);
  TrimPixelPool();
  const TPixelPoolLimits Was = SetStandingPixelPoolLimits({2, Capacity * 4});
  {
    TPixelPoolRaise More({1, Capacity * 4 * 3});
    CycleBuffers(5);
    EXPECT_EQ(KeptBuffers(), 2u);  // the standing count holds
    EXPECT_EQ(PixelPoolBytes(), Capacity * 4 * 2);
  }
  EXPECT_EQ(KeptBuffers(), 1u);
  SetStandingPixelPoolLimits(Was);
}

TEST_F(PixelPool, CountsLargeBuffersInUseAndTheirPeak) {
  const std::size_t Before = LargePixelBuffersInUse();
  ResetPixelBufferPeak();
  {
    TvgBitmap A(1024, 1024), B(2048, 1024), Small(100, 100);
    EXPECT_EQ(LargePixelBuffersInUse(), Before + 2);
  }
  EXPECT_EQ(LargePixelBuffersInUse(), Before);
  EXPECT_EQ(LargePixelBuffersPeak(), Before + 2);
}

TEST_F(PixelPool, APictureMadeFromAKeptBufferStartsClear) {
  for (int Round = 0; Round < 2; ++Round) {
    {
      TvgBitmap Dirty(1500, 1000);
      Dirty.Clear(0xFF123456u);
    }
    ASSERT_GT(PixelPoolBytes(), 0u);
    TvgBitmap Fresh(1500, 1000);
    const std::uint32_t* P = Fresh.Bits();
    EXPECT_TRUE(std::all_of(P, P + Fresh.PixelCount(), [](std::uint32_t V) { return V == 0; }));
    // The same through a resize of a picture that had been written.
    TvgBitmap Grown(10, 10);
    Grown.Clear(0xFF00FF00u);
    Grown.SetSize(1500, 1000);
    P = Grown.Bits();
    EXPECT_TRUE(std::all_of(P, P + Grown.PixelCount(), [](std::uint32_t V) { return V == 0; }));
  }
}

// Two pieces of work at once each count only their own buffers, wherever a
// buffer is given back: bytes of buffers of every size (a small picture
// costs its memory too), and the number of large ones.
TEST_F(PixelPool, MetersCountTheirOwnWorkWhereverItsBuffersGoBack) {
  const TPixelUseMeter A, B;
  std::vector<std::pair<std::uint32_t*, std::size_t>> FromA;
  std::thread OnA([&] {
    const TPixelUseScope Counted(A);
    for (int i = 0; i < 3; ++i) {
      std::size_t Capacity = 0;
      std::uint32_t* P = AcquirePixelBuffer(KLarge, Capacity);
      FromA.emplace_back(P, Capacity);
    }
    // A small buffer on top of them, then one alone.
    for (int i = 0; i < 2; ++i) {
      std::size_t Small = 0;
      std::uint32_t* P = AcquirePixelBuffer(1000, Small);
      ReleasePixelBuffer(P, Small);
    }
  });
  OnA.join();
  std::size_t LargeBytes = 0;
  for (auto& B : FromA) LargeBytes += B.second * 4;
  std::thread OnB([&] {
    const TPixelUseScope Counted(B);
    // A's buffers given back here count against A, not B.
    for (auto& [P, Capacity] : FromA) ReleasePixelBuffer(P, Capacity);
    std::size_t Capacity = 0;
    std::uint32_t* P = AcquirePixelBuffer(KLarge, Capacity);
    ReleasePixelBuffer(P, Capacity);
    P = AcquirePixelBuffer(KLarge, Capacity);
    ReleasePixelBuffer(P, Capacity);
  });
  OnB.join();
  EXPECT_EQ(A.PeakBuffers(), 3u);
  EXPECT_EQ(A.PeakBytes(), LargeBytes + 1000 * 4);
  EXPECT_EQ(B.PeakBuffers(), 1u);
  EXPECT_EQ(B.PeakBytes(), PixelBufferBytes(KLarge));

  // Only small buffers: still counted, and back to none once given back.
  const TPixelUseMeter C;
  std::thread OnC([&] {
    const TPixelUseScope Counted(C);
    std::size_t Capacity = 0, Other = 0;
    std::uint32_t* P = AcquirePixelBuffer(640 * 480, Capacity);
    std::uint32_t* Q = AcquirePixelBuffer(320 * 240, Other);
    ReleasePixelBuffer(P, Capacity);
    ReleasePixelBuffer(Q, Other);
    P = AcquirePixelBuffer(640 * 480, Capacity);
    ReleasePixelBuffer(P, Capacity);
  });
  OnC.join();
  EXPECT_EQ(C.PeakBuffers(), 0u);
  EXPECT_EQ(C.PeakBytes(), (640 * 480 + 320 * 240) * 4u);
}
