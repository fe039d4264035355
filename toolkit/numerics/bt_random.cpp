#include "toolkit/numerics/bt_random.h"

#include <cmath>
#include <cstdlib>

namespace {

// Maps a rand() result (0 to 2^31 - 1) into [0, 1).
constexpr double kRandScale = 4.656612873077393e-10;
constexpr double kTwoPi = 6.283185307179586;
// Redraws for one value. A draw hits the excluded bound only when the blend
// rounds onto it, which for a < b happens at most about half the time; the
// limit only stops a degenerate range from spinning.
constexpr int kMaxDraws = 1000;

double unitDraw() { return std::rand() * kRandScale; }

// t b + (1 - t) a for a fresh t, in double, as a float; drawn again while it
// equals b.
float drawBelow(float a, float b) {
  if (a == b) return a;
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    const double t = unitDraw();
    const float v = static_cast<float>(t * b + (1.0 - t) * a);
    if (v != b) return v;
  }
  return a;
}

// A float of rand() * 2^-31 below 1 (rounding can reach 1).
float unitDrawBelowOne() {
  for (;;) {
    const float u = static_cast<float>(unitDraw());
    if (u != 1.0f) return u;
  }
}

}  // namespace

void randomSeed(unsigned seed) { std::srand(seed); }

float randomLerp(int r, float a, float b) {
  const double t = r * kRandScale;
  return static_cast<float>(a * (1.0 - t) + b * t);
}

float randomUniform(float a, float b) { return drawBelow(a, b); }

int randomUniformInt(int a, int b) {
  if (a >= b) return a;
  return static_cast<int>(std::floor(drawBelow(static_cast<float>(a), static_cast<float>(b))));
}

float randomNormal() {
  float u1;
  float u2;
  do {
    u1 = unitDrawBelowOne();
    u2 = unitDrawBelowOne();
  } while (!(u1 > 0.0f) || !(u2 > 0.0f));
  const float angle = static_cast<float>(u2 * kTwoPi);
  return std::sqrt(-2.0f * std::log(u1)) * std::cos(angle);
}
