/*
 * Maps points between image space and sensor pixels, and moves points through a lens model in both
 * directions. The pixel mapping is linear across a region's edges, with a half-pixel shift so that
 * whole pixel coordinates fall on pixel centres. The lens side rests on one polynomial: undistort
 * evaluates it once, while distort has no closed form and searches for the point that the
 * polynomial sends to the input. The float forms pass through the double ones, so both precisions
 * share one calculation. No function here keeps state between calls.
 */
#include "formats/capture/bh_image_region.h"

#include <cmath>

#include "toolkit/numerics/bt_random.h"

// ---------------------------------------------------------------------------
// ImageRegion

bool ImageRegion::isNone() const {
  return left == 0.0f && right == 0.0f && top == 0.0f && bottom == 0.0f;
}

bool ImageRegion::operator==(const ImageRegion& other) const {
  return left == other.left && right == other.right && top == other.top &&
         bottom == other.bottom;
}

bool ImageRegion::operator<(const ImageRegion& other) const {
  const float mine[4] = {left, right, top, bottom};
  const float theirs[4] = {other.left, other.right, other.top, other.bottom};
  for (int i = 0; i < 4; ++i) {
    // Edges that compare equal pass the decision on: with left 0 against -0, right decides, so 500
    // sorts before 512. An order with NaN edges is not usable for map keys.
    if (!(mine[i] == theirs[i])) return mine[i] < theirs[i];
  }
  return false;
}

// The region must have left != right and top != bottom, since both differences are divisors; test
// isNone() first.
void ImageRegion::imageToPixel(const float point[2], const int resolution[2],
                               float pixel[2]) const {
  const float width = static_cast<float>(resolution[0]);
  const float height = static_cast<float>(resolution[1]);
  // With edges 0 and 512 and 1024 columns, x = 256 gives 0.5 * 1024 - 0.5 = 511.5, the border
  // between columns 511 and 512.
  pixel[0] = (point[0] - left) / (right - left) * width - 0.5f;
  pixel[1] = (point[1] - top) / (bottom - top) * height - 0.5f;
}

void ImageRegion::pixelToImage(const float pixel[2], const int resolution[2],
                               float point[2]) const {
  // The fraction across the sensor is formed in double, then rounded.
  const float fx = static_cast<float>((static_cast<double>(pixel[0]) + 0.5) / resolution[0]);
  const float fy = static_cast<float>((static_cast<double>(pixel[1]) + 0.5) / resolution[1]);
  point[0] = (right - left) * fx + left;
  point[1] = (bottom - top) * fy + top;
}

// The outer edges lie half a pixel beyond the first and last pixel centres. For width 1024, left
// is -0.25 and right is 1023.5 * 512 / 1024 = 511.75, which are 512 apart. Both sizes must be
// above 0.
ImageRegion imageRegionForResolution(int width, int height) {
  const double lastColumn = static_cast<float>(width - 0.5);
  const double lastRow = static_cast<float>(height - 0.5);
  return ImageRegion(static_cast<float>(-256.0 / width),
                     static_cast<float>(lastColumn * 512.0 / width),
                     static_cast<float>(-220.0 / height),
                     static_cast<float>(lastRow * 440.0 / height));
}

ImageRegion imageCoordinateRange() { return ImageRegion(0.0f, 512.0f, 0.0f, 512.0f); }

bool isInImageBounds(float x, float y) {
  // The negated form is what lets NaN through, because each comparison with NaN is false.
  return !(x < -256.0f || x > 768.0f || y < -256.0f || y > 768.0f);
}

// ---------------------------------------------------------------------------
// LensDistortion

namespace {

// The lens polynomial on normalised coordinates: (s, t) -> (s', t').
struct LensPolynomial {
  double radial1, radial2, radial3, tangential1, tangential2;

  explicit LensPolynomial(const LensDistortion& lens)
      : radial1(lens.RADIAL1),
        radial2(lens.RADIAL2),
        radial3(lens.RADIAL3),
        tangential1(lens.TANGENTIAL1),
        tangential2(lens.TANGENTIAL2) {}

  void apply(double s, double t, double& sOut, double& tOut) const {
    const double r2 = s * s + t * t;
    const double k = 1.0 + radial1 * r2 + radial2 * r2 * r2 + radial3 * r2 * r2 * r2;
    // With RADIAL1 = 0.1, TANGENTIAL2 = 0.01 and the other coefficients 0, the point (1, 0) has r2
    // = 1 and k = 1.1, so sOut = 1.1 + 0.01 * 3 = 1.13.
    sOut = k * s + 2.0 * tangential1 * s * t + tangential2 * (r2 + 2.0 * s * s);
    tOut = k * t + tangential1 * (r2 + 2.0 * t * t) + 2.0 * tangential2 * s * t;
  }
};

// Aitken's delta-squared extrapolation of three successive iterates; an
// exactly zero second difference keeps the last iterate.
double aitken(double first, double second, double third) {
  const double secondDifference = (third - second) - (second - first);
  if (secondDifference == 0.0) return third;
  const double step = second - first;
  // Exact when the error shrinks by a constant factor: 1, 1.5, 1.75 gives 1 - 0.25 / -0.25 = 2.
  return first - step * step / secondDifference;
}

}  // namespace

void LensDistortion::undistort(double& x, double& y) const {
  const double centerX = CENTER_X;
  const double centerY = CENTER_Y;
  const double scaleX = SCALE_X;
  const double scaleY = SCALE_Y;
  double s = 0.0;
  double t = 0.0;
  // Both results go to s and t first, because each output depends on both inputs. The scales must
  // not be 0.
  LensPolynomial(*this).apply((x - centerX) / scaleX, (y - centerY) / scaleY, s, t);
  x = s * scaleX + centerX;
  y = t * scaleY + centerY;
}

void LensDistortion::distort(double& x, double& y) const {
  constexpr int kCycles = 4;
  constexpr int kStepsPerCycle = 3;
  constexpr double kGiveUpBound = 512.0;

  const LensPolynomial polynomial(*this);
  const double centerX = CENTER_X;
  const double centerY = CENTER_Y;
  const double scaleX = SCALE_X;
  const double scaleY = SCALE_Y;
  const double targetS = (x - centerX) / scaleX;
  const double targetT = (y - centerY) / scaleY;

  double s = targetS;
  double t = targetT;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    double iterateS[kStepsPerCycle];
    double iterateT[kStepsPerCycle];
    for (int step = 0; step < kStepsPerCycle; ++step) {
      double ps = 0.0;
      double pt = 0.0;
      polynomial.apply(s, t, ps, pt);
      // Each step subtracts the polynomial's error at the current guess. With RADIAL1 = 0.1 alone
      // and target (1.1, 0), s runs 0.967, 1.010, 0.997, and the extrapolation gives about 1.000,
      // whose image is 1.1.
      s -= ps - targetS;
      t -= pt - targetT;
      iterateS[step] = s;
      iterateT[step] = t;
    }
    s = aitken(iterateS[0], iterateS[1], iterateS[2]);
    t = aitken(iterateT[0], iterateT[1], iterateT[2]);
    // Tested once per cycle, in image units from the centre. x and y are not written before the
    // loop ends, so this return needs no restoring.
    if (std::fabs(scaleX * s) > kGiveUpBound || std::fabs(scaleY * t) > kGiveUpBound) {
      return;  // diverging: leave the point as it was
    }
  }
  x = scaleX * s + centerX;
  y = scaleY * t + centerY;
}

void LensDistortion::undistort(float& x, float& y) const {
  double dx = x;
  double dy = y;
  undistort(dx, dy);
  x = static_cast<float>(dx);
  y = static_cast<float>(dy);
}

void LensDistortion::distort(float& x, float& y) const {
  double dx = x;
  double dy = y;
  // If the double form gives up, the widened values round back to exactly the floats passed in.
  distort(dx, dy);
  x = static_cast<float>(dx);
  y = static_cast<float>(dy);
}

LensDistortion randomLensDistortion() {
  // Separate statements fix the order of the draws.
  LensDistortion lens;
  lens.RADIAL1 = randomUniform(-0.25f, 0.25f);
  lens.RADIAL2 = randomUniform(-0.25f, 0.25f);
  lens.RADIAL3 = randomUniform(-0.1f, 0.1f);
  lens.TANGENTIAL1 = randomUniform(-0.01f, 0.01f);
  lens.TANGENTIAL2 = randomUniform(-0.01f, 0.01f);
  lens.CENTER_X = randomUniform(246.0f, 266.0f);
  lens.CENTER_Y = randomUniform(246.0f, 266.0f);
  // A scale of at least 250 keeps normalised offsets small: inside the image space they reach at
  // most 266 / 250, about 1.06, which limits the growth of the higher powers of r2.
  lens.SCALE_X = randomUniform(250.0f, 1000.0f);
  lens.SCALE_Y = randomUniform(250.0f, 1000.0f);
  return lens;
}
