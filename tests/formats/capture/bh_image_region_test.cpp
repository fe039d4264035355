/*
 * Checks image rectangles, the lens model and the default camera extras against values worked out
 * by hand, with no input files. The region tests go from comparison to the mapping between pixels
 * and a 512-unit-wide image space, where whole pixel numbers stand for pixel centres. The lens
 * tests first fix undistort by closed forms, then use it to judge distort, its iterative inverse.
 * Both calls change the point in place, so the tests keep the inputs apart from the values passed
 * in. The random lens test draws from a shared generator and seeds it itself.
 */
#include "formats/capture/bh_image_region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "toolkit/numerics/bt_random.h"

namespace bh_image_region_test {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Takes a pointer to member so that a case table can set one coefficient in a single expression.
// The other fields keep their defaults, centre 256 and scale 1, so an offset of 100 enters the
// model as 100.
LensDistortion lensWith(float LensDistortion::*member, float value) {
  LensDistortion lens;
  lens.*member = value;
  return lens;
}

// --- ImageRegion --------------------------------------------------------------

TEST(ImageRegionTest, DefaultIsNoneAndNegativeZeroCountsAsZero) {
  EXPECT_TRUE(ImageRegion().isNone());
  EXPECT_TRUE(ImageRegion(-0.0f, -0.0f, -0.0f, -0.0f).isNone());
  EXPECT_FALSE(ImageRegion(0, 0, 0, 1).isNone());
  // NaN equals nothing, not even 0, so one NaN edge is enough to make the region count as set.
  EXPECT_FALSE(ImageRegion(kNaN, 0, 0, 0).isNone());
}

TEST(ImageRegionTest, NaNEdgeMakesRegionUnequalToItselfAndUnordered) {
  const ImageRegion withNaN(0, kNaN, 0, 0);
  EXPECT_FALSE(withNaN == withNaN);
  EXPECT_TRUE(withNaN != withNaN);
  const ImageRegion other(0, 5, 0, 0);
  // Left is 0 in both, so right decides, and 5 against NaN is false either way. An ordered
  // container would therefore treat the two as equivalent although == says they differ.
  EXPECT_FALSE(withNaN < other);
  EXPECT_FALSE(other < withNaN);
}

TEST(ImageRegionTest, OrderLooksAtLeftRightTopBottomInTurn) {
  struct Case {
    ImageRegion a, b;
    bool aBeforeB;
  };
  // In the first three rows the edges after the deciding one point the other way: {1, 9, 9, 9}
  // precedes {2, 0, 0, 0} although 9 > 0. A comparison that took the edges in another order would
  // fail here.
  const Case cases[] = {
      {{1, 9, 9, 9}, {2, 0, 0, 0}, true},    // left decides
      {{1, 2, 9, 9}, {1, 3, 0, 0}, true},    // right decides
      {{1, 2, 3, 9}, {1, 2, 4, 0}, true},    // top decides
      {{1, 2, 3, 4}, {1, 2, 3, 5}, true},    // bottom decides
      {{1, 2, 3, 5}, {1, 2, 3, 4}, false},
      {{1, 2, 3, 4}, {1, 2, 3, 4}, false},   // equal
      {{-0.0f, 0, 0, 1}, {0, 0, 0, 2}, true},  // -0 equals 0, bottom decides
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a < c.b, c.aBeforeB) << c.a.left << " " << c.a.right << " " << c.a.top;
  }
  EXPECT_EQ(ImageRegion(1, 2, 3, 4), ImageRegion(1, 2, 3, 4));
  EXPECT_NE(ImageRegion(1, 2, 3, 4), ImageRegion(1, 2, 3, 5));
}

TEST(ImageRegionTest, RegionForResolutionSpreadsPixelsOverTheImageSpace) {
  // One pixel covers 512/width by 440/height units, and the region begins half a pixel before the
  // centre of pixel 0. At 1024 by 880 a pixel is 0.5 units, so left is -0.25 and right is -0.25 +
  // 512 = 511.75.
  const ImageRegion full = imageRegionForResolution(512, 440);
  EXPECT_EQ(full, ImageRegion(-0.5f, 511.5f, -0.5f, 439.5f));

  const ImageRegion fine = imageRegionForResolution(1024, 880);
  EXPECT_EQ(fine, ImageRegion(-0.25f, 511.75f, -0.25f, 439.75f));
  const int fineResolution[2] = {1024, 880};
  const float pixel[2] = {2, 4};
  float point[2];
  // x is -0.25 + (2 + 0.5) * 0.5 = 1 and y is -0.25 + (4 + 0.5) * 0.5 = 2. The added half is
  // needed because a pixel's number names its centre, not its edge.
  fine.pixelToImage(pixel, fineResolution, point);
  EXPECT_FLOAT_EQ(point[0], 1.0f);
  EXPECT_FLOAT_EQ(point[1], 2.0f);

  const ImageRegion vga = imageRegionForResolution(640, 480);
  const int vgaResolution[2] = {640, 480};
  const float centre[2] = {320, 240};
  // A pixel is 0.8 units wide here, so x is -0.4 + 320.5 * 0.8 = 256. Height has its own scale,
  // 440/480, which takes 240 to 220.
  vga.pixelToImage(centre, vgaResolution, point);
  EXPECT_FLOAT_EQ(point[0], 256.0f);
  EXPECT_FLOAT_EQ(point[1], 220.0f);

  // Pixel (0, 0) of the full grid is the image origin (y only to float
  // precision: 440 is no power of two).
  const int fullResolution[2] = {512, 440};
  const float origin[2] = {0, 0};
  full.pixelToImage(origin, fullResolution, point);
  EXPECT_EQ(point[0], 0.0f);
  EXPECT_NEAR(point[1], 0.0f, 1e-6);
}

TEST(ImageRegionTest, ImageToPixelInvertsPixelToImage) {
  // The region is off the origin and its scales differ, 467.75/752 across and 434/480 down.
  const ImageRegion region(12.5f, 480.25f, -3.0f, 431.0f);
  const int resolution[2] = {752, 480};
  for (float px : {-0.5f, 0.0f, 17.25f, 375.5f, 751.0f}) {
    for (float py : {-0.5f, 0.0f, 239.75f, 479.0f}) {
      const float pixel[2] = {px, py};
      float point[2];
      float back[2];
      region.pixelToImage(pixel, resolution, point);
      region.imageToPixel(point, resolution, back);
      EXPECT_NEAR(back[0], px, 1e-3) << px << "," << py;
      EXPECT_NEAR(back[1], py, 1e-3) << px << "," << py;
    }
  }
  // The left edge maps to pixel -0.5.
  const float edge[2] = {region.left, region.top};
  float pixel[2];
  region.imageToPixel(edge, resolution, pixel);
  EXPECT_FLOAT_EQ(pixel[0], -0.5f);
  EXPECT_FLOAT_EQ(pixel[1], -0.5f);
}

TEST(ImageRegionTest, CoordinateRangeIsSquare) {
  // The range is 512 high as well, unlike the 440 units that a resolution's region spans, so the
  // two are not interchangeable.
  EXPECT_EQ(imageCoordinateRange(), ImageRegion(0, 512, 0, 512));
}

TEST(ImageRegionTest, ImageBoundsIncludeTheirEdgesAndNaN) {
  struct Case {
    float x, y;
    bool inside;
  };
  // The limits are the 0 to 512 range widened by 256 on each side. NaN counts as inside, so a
  // caller that can't use undefined points has to test for NaN itself.
  const Case cases[] = {
      {-256, 768, true},  {768, -256, true},   {256, 220, true},
      {-256.01f, 0, false}, {0, 768.01f, false}, {768.01f, 0, false},
      {0, -256.01f, false}, {kNaN, 0, true},     {0, kNaN, true},
  };
  for (const Case& c : cases) EXPECT_EQ(isInImageBounds(c.x, c.y), c.inside) << c.x << "," << c.y;
}

// --- LensDistortion -------------------------------------------------------------

TEST(LensDistortionTest, ConstructorGivesDefaultsWithRadial1) {
  const LensDistortion lens(0.25f);
  EXPECT_EQ(lens.RADIAL1, 0.25f);
  EXPECT_EQ(lens.RADIAL2, 0.0f);
  EXPECT_EQ(lens.RADIAL3, 0.0f);
  EXPECT_EQ(lens.TANGENTIAL1, 0.0f);
  EXPECT_EQ(lens.TANGENTIAL2, 0.0f);
  EXPECT_EQ(lens.CENTER_X, 256.0f);
  EXPECT_EQ(lens.CENTER_Y, 256.0f);
  EXPECT_EQ(lens.SCALE_X, 1.0f);
  EXPECT_EQ(lens.SCALE_Y, 1.0f);
}

TEST(LensDistortionTest, UndistortMatchesClosedForms) {
  struct Case {
    const char* what;
    LensDistortion lens;
    double x, y, expectedX, expectedY;
  };
  LensDistortion scaled(0.1f);
  scaled.SCALE_X = 100;
  scaled.SCALE_Y = 100;
  LensDistortion offCentre(1e-6f);
  offCentre.CENTER_X = 300;
  offCentre.CENTER_Y = 200;
  // At scale 1 an offset of 100 gives r2 = 1e4. RADIAL1 1e-6 makes the factor 1.01, so 100 becomes
  // 101 and x is 357. TANGENTIAL2 1e-4 adds 1e-4 * (r2 + 2 * 100 * 100) = 3. With scale 100 the
  // offset is 1, the factor 1.1, and x is 256 + 110 = 366.
  const Case cases[] = {
      {"radial1", LensDistortion(1e-6f), 356, 256, 357, 256},
      {"radial1 on y", LensDistortion(1e-6f), 256, 156, 256, 155},
      {"tangential1", lensWith(&LensDistortion::TANGENTIAL1, 1e-4f), 356, 256, 356, 257},
      {"tangential2", lensWith(&LensDistortion::TANGENTIAL2, 1e-4f), 356, 256, 359, 256},
      {"radial2", lensWith(&LensDistortion::RADIAL2, 1e-10f), 356, 256, 357, 256},
      {"radial3", lensWith(&LensDistortion::RADIAL3, 1e-14f), 356, 256, 357, 256},
      {"scaled", scaled, 356, 256, 366, 256},
      // s = 100, t = 100, r2 = 2e4, k = 1.02
      {"off centre", offCentre, 400, 300, 402, 302},
  };
  for (const Case& c : cases) {
    double x = c.x;
    double y = c.y;
    c.lens.undistort(x, y);
    EXPECT_NEAR(x, c.expectedX, 1e-5) << c.what;
    EXPECT_NEAR(y, c.expectedY, 1e-5) << c.what;
  }
}

TEST(LensDistortionTest, ZeroLensLeavesPointsUnchangedBothWays) {
  const LensDistortion lens(0.0f);
  // The coordinates are short binary fractions, so taking the centre off and adding it back is
  // exact and the test can ask for equality.
  for (float x : {0.0f, 17.5f, 256.0f, 511.75f}) {
    for (float y : {-3.25f, 256.0f, 439.5f}) {
      float ux = x, uy = y;
      lens.undistort(ux, uy);
      EXPECT_EQ(ux, x);
      EXPECT_EQ(uy, y);
      // Every second difference is exactly 0: the third iterate is kept and
      // nothing is divided by zero.
      float dx = x, dy = y;
      lens.distort(dx, dy);
      EXPECT_EQ(dx, x);
      EXPECT_EQ(dy, y);
    }
  }
}

TEST(LensDistortionTest, DistortInvertsUndistortForModerateLenses) {
  // Scales of 400 and 380 keep the offsets on the grid below about 0.62, so a coefficient of 0.05
  // stays mild. At scale 1 the offsets reach 240, which is why the other lenses need values as
  // small as 1e-6.
  LensDistortion normalised;
  normalised.RADIAL1 = 0.05f;
  normalised.RADIAL2 = -0.01f;
  normalised.TANGENTIAL1 = 0.001f;
  normalised.TANGENTIAL2 = -0.002f;
  normalised.CENTER_X = 250;
  normalised.CENTER_Y = 230;
  normalised.SCALE_X = 400;
  normalised.SCALE_Y = 380;
  const LensDistortion lenses[] = {LensDistortion(1e-6f), LensDistortion(-1e-6f),
                                   lensWith(&LensDistortion::TANGENTIAL1, 1e-5f), normalised};
  for (const LensDistortion& lens : lenses) {
    for (double x = 16; x <= 496; x += 60) {
      for (double y = 20; y <= 420; y += 50) {
        double dx = x, dy = y;
        lens.distort(dx, dy);
        lens.undistort(dx, dy);
        ASSERT_NEAR(dx, x, 0.01) << "lens R1 " << lens.RADIAL1 << " at " << x << "," << y;
        ASSERT_NEAR(dy, y, 0.01) << "lens R1 " << lens.RADIAL1 << " at " << x << "," << y;

        double ux = x, uy = y;
        lens.undistort(ux, uy);
        lens.distort(ux, uy);
        ASSERT_NEAR(ux, x, 0.01) << "lens R1 " << lens.RADIAL1 << " at " << x << "," << y;
        ASSERT_NEAR(uy, y, 0.01) << "lens R1 " << lens.RADIAL1 << " at " << x << "," << y;
      }
    }
  }
  // The closed form of the radial lens the other way round.
  float x = 357, y = 256;
  LensDistortion(1e-6f).distort(x, y);
  EXPECT_NEAR(x, 356.0f, 1e-3);
  // y lies on the centre, so its offset is 0 and a radial factor can't move it.
  EXPECT_EQ(y, 256.0f);
}

TEST(LensDistortionTest, DivergingIterationGivesUpAndLeavesThePointExactly) {
  // With RADIAL1 1e-3 the first cycle already extrapolates to s = -900.
  const LensDistortion lens(1e-3f);
  double x = 356.125, y = 256.0;
  lens.distort(x, y);
  // Equality is exact because a failed search must hand back the input itself, not the last
  // iterate.
  EXPECT_EQ(x, 356.125);
  EXPECT_EQ(y, 256.0);

  float fx = 356.125f, fy = 255.875f;
  lens.distort(fx, fy);
  EXPECT_EQ(fx, 356.125f);
  EXPECT_EQ(fy, 255.875f);
}

TEST(LensDistortionTest, FloatFormsRoundTheDoubleForms) {
  const LensDistortion lens(3e-7f);
  float fx = 100.1f, fy = 400.3f;
  // The doubles start from the rounded floats, not from 100.1 and 400.3, so both forms get the
  // same input.
  double dx = fx, dy = fy;
  lens.undistort(fx, fy);
  lens.undistort(dx, dy);
  EXPECT_EQ(fx, static_cast<float>(dx));
  EXPECT_EQ(fy, static_cast<float>(dy));

  // The calls above overwrote the points, so they are set again, the floats before the doubles
  // copied from them.
  fx = 100.1f, fy = 400.3f;
  dx = fx, dy = fy;
  lens.distort(fx, fy);
  lens.distort(dx, dy);
  EXPECT_EQ(fx, static_cast<float>(dx));
  EXPECT_EQ(fy, static_cast<float>(dy));
}

TEST(LensDistortionTest, RandomLensDrawsItsNineValuesInOrderAndRange) {
  randomSeed(1234);
  const LensDistortion lens = randomLensDistortion();

  // The same seed replays the sequence, so the draws below are those the lens was built from.
  randomSeed(1234);
  // Braces fix the evaluation order from left to right; as function arguments the draws could come
  // in any order.
  const float expected[9] = {
      randomUniform(-0.25f, 0.25f), randomUniform(-0.25f, 0.25f), randomUniform(-0.1f, 0.1f),
      randomUniform(-0.01f, 0.01f), randomUniform(-0.01f, 0.01f), randomUniform(246.0f, 266.0f),
      randomUniform(246.0f, 266.0f), randomUniform(250.0f, 1000.0f),
      randomUniform(250.0f, 1000.0f)};
  const float actual[9] = {lens.RADIAL1,  lens.RADIAL2,  lens.RADIAL3,
                           lens.TANGENTIAL1, lens.TANGENTIAL2, lens.CENTER_X,
                           lens.CENTER_Y, lens.SCALE_X,  lens.SCALE_Y};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(actual[i], expected[i]) << "draw " << i;

  // These lenses carry on with the sequence. The ranges are half open: the lower end may occur,
  // the upper may not.
  for (int i = 0; i < 50; ++i) {
    const LensDistortion l = randomLensDistortion();
    ASSERT_GE(l.RADIAL1, -0.25f);
    ASSERT_LT(l.RADIAL1, 0.25f);
    ASSERT_GE(l.RADIAL3, -0.1f);
    ASSERT_LT(l.RADIAL3, 0.1f);
    ASSERT_GE(l.TANGENTIAL2, -0.01f);
    ASSERT_LT(l.TANGENTIAL2, 0.01f);
    ASSERT_GE(l.CENTER_Y, 246.0f);
    ASSERT_LT(l.CENTER_Y, 266.0f);
    ASSERT_GE(l.SCALE_X, 250.0f);
    ASSERT_LT(l.SCALE_Y, 1000.0f);
  }
}

TEST(CameraExtraParametersTest, DefaultsAreNoLensNoRegionNullName) {
  // SCALE_Y has to start at 1, not 0, because offsets are divided by the scale.
  const CameraExtraParameters extra;
  EXPECT_EQ(extra.K, 0.0f);
  EXPECT_EQ(extra.distortion.RADIAL1, 0.0f);
  EXPECT_EQ(extra.distortion.CENTER_X, 256.0f);
  EXPECT_EQ(extra.distortion.SCALE_Y, 1.0f);
  EXPECT_TRUE(extra.region.isNone());
  EXPECT_TRUE(extra.name.isNull());
}

}  // namespace

}  // namespace bh_image_region_test
