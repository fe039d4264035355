#pragma once

// Image regions, lens distortion and the per-camera extra parameters.
//
// Image space: every 2-D position of the capture data (blob centres, points
// projected through a camera's DLT) lies in one image space 512 units wide
// (x to the right) and 440 units high (y downwards), whatever the sensor.
// The DLT image origin lies at (256, 256): u = x - 256, v = 256 - y.
//
// ImageRegion: four floats {left, right, top, bottom}, the image-space edges
// of the part of the image a camera's acquired image covers. All four equal
// to 0 means "no region" (the camera is not restricted). Nothing else is
// enforced: edges are stored as given, right < left included.
//
// LensDistortion: nine floats, in this order and under these names (they are
// also the keywords of the camera calibration file):
//   RADIAL1, RADIAL2, RADIAL3   radial coefficients (default k, 0, 0)
//   TANGENTIAL1, TANGENTIAL2    tangential coefficients p1, p2 (default 0)
//   CENTER_X, CENTER_Y          distortion centre, image units (default 256)
//   SCALE_X, SCALE_Y            normalising scale, image units (default 1)
// With the defaults the normalised coordinates are plain image-space offsets
// from (256, 256), so RADIAL1 applies to squared image-space distances.
// `undistort` maps an observed point to its corrected position (the position
// the camera's DLT describes); `distort` is its iterative inverse.
//
// CameraExtraParameters: what a camera carries besides its DLT: the
// one-coefficient lens K, the full lens, the region and the name. It is the
// per-camera record of both the calibration file table and the calibration
// model (BhCalibrationData::ExtraParameters names it), and lives here so that
// the file reader does not depend on the model. It is relocatable by a byte
// copy and may be kept in a BtDArray.

#include "toolkit/core/bt_str.h"

struct ImageRegion {
  float left = 0.0f;
  float right = 0.0f;
  float top = 0.0f;
  float bottom = 0.0f;

  // All four edges 0: no region.
  ImageRegion() = default;
  ImageRegion(float leftEdge, float rightEdge, float topEdge, float bottomEdge)
      : left(leftEdge), right(rightEdge), top(topEdge), bottom(bottomEdge) {}

  // Every edge compares equal to 0 (-0 counts as 0; a NaN edge does not).
  bool isNone() const;

  // Edge by edge exact equality; a NaN edge makes two regions unequal, even a
  // region and itself. != is its exact negation.
  bool operator==(const ImageRegion& other) const;
  bool operator!=(const ImageRegion& other) const { return !(*this == other); }

  // Map-key order: left, then right, top, bottom. The first edge pair that
  // does not compare equal decides (this edge < the other's); a NaN there
  // decides false. All four equal: false.
  bool operator<(const ImageRegion& other) const;

  // Image-space point -> pixel coordinates of a sensor of resolution[0] x
  // resolution[1] pixels spread over the region. Pixel centres lie at whole
  // coordinates; the left edge maps to -0.5. Single precision.
  void imageToPixel(const float point[2], const int resolution[2], float pixel[2]) const;

  // The inverse of imageToPixel.
  void pixelToImage(const float pixel[2], const int resolution[2], float point[2]) const;
};

// The region that spreads a width x height pixel grid over the whole image
// space: right - left = 512 and bottom - top = 440, pixel column p maps to
// 512 p / width and pixel row q to 440 q / height.
ImageRegion imageRegionForResolution(int width, int height);

// The constant region 0..512 x 0..512 (square, unlike the image space).
ImageRegion imageCoordinateRange();

// A coarse bound around the image space: false when x or y lies below -256
// or above 768. The bounds themselves and NaN coordinates pass.
bool isInImageBounds(float x, float y);

struct LensDistortion {
  float RADIAL1 = 0.0f;
  float RADIAL2 = 0.0f;
  float RADIAL3 = 0.0f;
  float TANGENTIAL1 = 0.0f;
  float TANGENTIAL2 = 0.0f;
  float CENTER_X = 256.0f;
  float CENTER_Y = 256.0f;
  float SCALE_X = 1.0f;
  float SCALE_Y = 1.0f;

  // The defaults above with RADIAL1 = k: the lens of a single coefficient K.
  explicit LensDistortion(float k = 0.0f) : RADIAL1(k) {}

  // Observed point -> corrected point, in place: the lens polynomial, in
  // double. s = (x - CENTER_X) / SCALE_X, t = (y - CENTER_Y) / SCALE_Y,
  // r2 = s² + t², k = 1 + RADIAL1 r2 + RADIAL2 r2² + RADIAL3 r2³,
  // s' = k s + 2 TANGENTIAL1 s t + TANGENTIAL2 (r2 + 2 s²),
  // t' = k t + TANGENTIAL1 (r2 + 2 t²) + 2 TANGENTIAL2 s t,
  // x = s' SCALE_X + CENTER_X, y = t' SCALE_Y + CENTER_Y.
  void undistort(double& x, double& y) const;

  // Corrected point -> observed point, in place: four cycles of three
  // fixed-point steps, each cycle closed by Aitken's extrapolation. No
  // convergence test: a caller that needs accuracy checks the result by
  // undistorting it. When an extrapolated point leaves |SCALE s| <= 512 the
  // iteration gives up and x, y stay exactly as they were.
  void distort(double& x, double& y) const;

  // Single-precision forms: widen, call the double form, round back.
  void undistort(float& x, float& y) const;
  void distort(float& x, float& y) const;
};

// A random lens drawn with randomUniform, in this order: RADIAL1, RADIAL2 in
// [-0.25, 0.25), RADIAL3 in [-0.1, 0.1), TANGENTIAL1, TANGENTIAL2 in
// [-0.01, 0.01), CENTER_X, CENTER_Y in [246, 266), SCALE_X, SCALE_Y in
// [250, 1000). The order fixes the lens a given seed produces.
LensDistortion randomLensDistortion();

// One camera's lens, region and name. K != 0 means the lens is
// LensDistortion(K), whatever `distortion` holds.
struct CameraExtraParameters {
  float K = 0.0f;
  LensDistortion distortion;  // LensDistortion(0)
  ImageRegion region;         // no region
  BtStr name;                 // the null string
};
