#include "toolkit/core/bt_growth.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace bt_growth_test {

namespace {

TEST(BtGrowthTest, RoomAtTheSteps) {
  struct Case {
    std::uint64_t n;
    std::uint64_t smallestStep;
    std::uint64_t room;
  };
  const Case cases[] = {
      {0, 1, 0},       {1, 1, 1},       {7, 1, 7},          {8, 1, 8},
      {9, 1, 10},      {16, 1, 16},     {17, 1, 20},        {1000, 1, 1024},
      {1025, 1, 1280}, {0, 4, 0},       {1, 4, 4},          {5, 4, 8},
      {31, 4, 32},     {33, 4, 40},     {2147483647, 1, 2147483648},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(btGrowthRoom(c.n, c.smallestStep), c.room) << c.n << " by " << c.smallestStep;
  }
}

// Room never shrinks as n grows, covers n with less than a quarter to spare
// (or less than the smallest step), and changes at most four times per
// doubling: growing one unit at a time reallocates O(log n) times.
TEST(BtGrowthTest, RoomGrowsGeometrically) {
  for (const std::uint64_t smallestStep : {std::uint64_t{1}, std::uint64_t{4}}) {
    int changes = 0;
    std::uint64_t previous = 0;
    for (std::uint64_t n = 1; n <= (1u << 20); ++n) {
      const std::uint64_t room = btGrowthRoom(n, smallestStep);
      ASSERT_GE(room, n);
      ASSERT_GE(room, previous);
      ASSERT_TRUE(room - n < smallestStep || 4 * (room - n) < n) << n;
      if (room != previous) ++changes;
      previous = room;
    }
    EXPECT_LE(changes, 8 + 4 * 17) << smallestStep;
  }
}

}  // namespace

}  // namespace bt_growth_test
