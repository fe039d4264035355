#include "toolkit/numerics/bt_random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace bt_random_test {

namespace {

TEST(BtRandom, SameSeedSameSequence) {
  randomSeed(1234u);
  std::vector<float> first;
  for (int i = 0; i < 20; ++i) first.push_back(randomUniform(-5.0f, 5.0f));
  randomSeed(1234u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(randomUniform(-5.0f, 5.0f), first[i]) << i;
}

TEST(BtRandom, LerpMapsTheGeneratorRange) {
  EXPECT_EQ(randomLerp(0, 2.0f, 6.0f), 2.0f);
  EXPECT_EQ(randomLerp(1 << 30, 2.0f, 6.0f), 4.0f);
  // The largest rand() result rounds onto the upper bound in float: this is
  // why the uniform draws must draw again.
  EXPECT_EQ(randomLerp(2147483647, 0.0f, 1.0f), 1.0f);
}

TEST(BtRandom, UniformNeverReturnsTheUpperBound) {
  randomSeed(7u);
  for (int i = 0; i < 5000; ++i) {
    const float v = randomUniform(0.0f, 1.0f);
    ASSERT_GE(v, 0.0f);
    ASSERT_LT(v, 1.0f);
  }
  // Between two neighbouring floats about half the blends round onto b; every
  // one of them is drawn again, so a comes back every time.
  const float a = 1.0f;
  const float b = std::nextafter(1.0f, 2.0f);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(randomUniform(a, b), a);
  // Equal bounds cannot draw anything else: a, without spinning.
  EXPECT_EQ(randomUniform(3.0f, 3.0f), 3.0f);
}

TEST(BtRandom, UniformIntCoversTheHalfOpenRangeWithFloor) {
  randomSeed(99u);
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    const int v = randomUniformInt(0, 10);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 9);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 10u);
  // Negative draws floor downwards: every draw in [-1, 0) gives -1.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(randomUniformInt(-1, 0), -1);
  for (int i = 0; i < 200; ++i) {
    const int v = randomUniformInt(-3, 0);
    ASSERT_GE(v, -3);
    ASSERT_LE(v, -1);
  }
  EXPECT_EQ(randomUniformInt(5, 5), 5);
}

TEST(BtRandom, NormalDeviatesHaveUnitSpread) {
  randomSeed(2024u);
  const int count = 20000;
  double sum = 0.0;
  double sumSquares = 0.0;
  for (int i = 0; i < count; ++i) {
    const float v = randomNormal();
    ASSERT_TRUE(std::isfinite(v));
    sum += v;
    sumSquares += static_cast<double>(v) * v;
  }
  const double mean = sum / count;
  EXPECT_NEAR(mean, 0.0, 0.05);
  EXPECT_NEAR(sumSquares / count - mean * mean, 1.0, 0.05);
}

}  // namespace

}  // namespace bt_random_test
