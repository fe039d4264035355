/*
 * Checks conversions between rotation matrices, Euler angles, quaternions and rotation vectors,
 * plus orthonormalisation and small vector and angle helpers. The matrices act on row vectors, so
 * in A * B the factor A turns the point first. The direction pins compare against hand-written
 * matrices and points, while the later round trips mostly convert there and back and compare
 * matrices, because different angles or quaternions can describe one rotation. Euler angles are
 * stored by axis (x, y, z) whatever the order, and axis triples count from 1. The Euler solution
 * mode is global state, so a test that changes it does so through a scope object.
 */
#include "toolkit/numerics/bt_rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/toolkit/numerics/numerics_test_util.h"

namespace bt_rotation_test {

namespace {

constexpr float kPi = 3.1415927f;
// As a float this lies slightly above pi/2, so its cosine is about -4.4e-8 rather than 0. Tests at
// the poles have to allow for that.
constexpr float kHalfPi = 1.5707964f;
// The sequence matches the numeric enum values 0 to 5, and the name table further down is indexed
// in parallel with it.
constexpr BtRotationOrder kAllOrders[6] = {BtRotationOrderXYZ, BtRotationOrderYZX, BtRotationOrderZXY,
                                           BtRotationOrderXZY, BtRotationOrderYXZ, BtRotationOrderZYX};

// The angles are passed by axis, not by position in the order: az is the turn about z even when z
// comes first in the order.
BtRotMatrix eulerMatrix(float ax, float ay, float az, BtRotationOrder order) {
  const float angles[3] = {ax, ay, az};
  BtRotMatrix m;
  BtEulerAnglesToRotMatrix(m, angles, order);
  return m;
}

// Builds (w, x, y, z) from the half angle. The axis must have length 1, otherwise the quaternion
// is not a unit one and does not describe a pure rotation.
BtQuat quatAbout(const BtPoint& unitAxis, float angle) {
  const float s = std::sin(angle / 2.0f);
  return {std::cos(angle / 2.0f), unitAxis.x * s, unitAxis.y * s, unitAxis.z * s};
}

// Tests m times its transpose against the identity. A reflection passes as well, so a test that
// needs a proper rotation must also look at the sign of the determinant.
testing::AssertionResult isOrthonormal(const BtRotMatrix& m, float tol) {
  return MatrixNear(m * m.transposed(), BtFloatIdentity3, tol);
}

// Sets the mode for one test and restores the previous one.
class EulerModeScope {
 public:
  // The old mode is read in the initialiser list, before the body overwrites it. Restoring in the
  // destructor also covers a test that leaves early through a failed ASSERT.
  explicit EulerModeScope(int mode) : saved_(BtGetEulerSolutionMode()) { BtSetEulerSolutionMode(mode); }
  ~EulerModeScope() { BtSetEulerSolutionMode(saved_); }

 private:
  int saved_;
};

// ---------------------------------------------------------------------------
// Direction pins

TEST(BtRotationPins, RzFromEveryRepresentation) {
  for (float a : {0.4f, -1.9f, 2.8f}) {
    const BtRotMatrix expected(std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0, 0, 0, 1);
    // The expected matrix is pinned first: (1, 0, 0) times it yields its first row, (cos a, sin a,
    // 0), which is a turn from x towards y.
    EXPECT_TRUE(PointNear(expected.multiplyRowVector(BtPoint(1, 0, 0)), BtPoint(std::cos(a), std::sin(a), 0)));
    for (BtRotationOrder order : kAllOrders) {
      // With the x and y angles at 0 their factors are the identity, so all six orders must give
      // the same matrix.
      EXPECT_TRUE(MatrixNear(eulerMatrix(0, 0, a, order), expected)) << "order " << order;
    }
    EXPECT_TRUE(MatrixNear(BtQuatToRotMatrix(quatAbout(BtPoint(0, 0, 1), a)), expected));
    EXPECT_TRUE(MatrixNear(BtRotationVectorToRotMatrix(BtPoint(0, 0, a)), expected));
  }
}

TEST(BtRotationPins, OrderDecidesWhichAxisTurnsFirst) {
  // xyz turns about z first: (1,0,0) -> (0,1,0) -> about x -> (0,0,1).
  const BtRotMatrix xyz = eulerMatrix(kHalfPi, 0, kHalfPi, BtRotationOrderXYZ);
  EXPECT_TRUE(PointNear(xyz.multiplyRowVector(BtPoint(1, 0, 0)), BtPoint(0, 0, 1)));
  // The z turn takes y to -x, and the x turn that follows leaves that point alone because it lies
  // on the x axis.
  EXPECT_TRUE(PointNear(xyz.multiplyRowVector(BtPoint(0, 1, 0)), BtPoint(-1, 0, 0)));
  // zyx turns about x first.
  const BtRotMatrix zyx = eulerMatrix(kHalfPi, 0, kHalfPi, BtRotationOrderZYX);
  // Here the x turn comes first and does not move (1, 0, 0), then the z turn takes it to y. The
  // same angles gave (0, 0, 1) in order xyz.
  EXPECT_TRUE(PointNear(zyx.multiplyRowVector(BtPoint(1, 0, 0)), BtPoint(0, 1, 0)));
  EXPECT_TRUE(PointNear(zyx.multiplyRowVector(BtPoint(0, 1, 0)), BtPoint(0, 0, 1)));
}

TEST(BtRotationPins, ImuTripleBuildsRxRyRz) {
  // The triple reads opposite to the order of turning: 3, 2, 1 gives Rx * Ry * Rz, so the x turn
  // reaches a row vector first.
  const int imuTriple[3] = {3, 2, 1};
  const float angles[3] = {0.3f, 0.2f, 0.1f};
  BtRotMatrix m;
  BtEulerAnglesToRotMatrix(m, angles, imuTriple);
  // The first row is (cos b cos c, cos b sin c, -sin b) with b = 0.2 and c = 0.1. For example
  // 0.980067 * 0.995004 = 0.975170, and -sin 0.2 = -0.198669.
  const BtRotMatrix expected(0.975170f, 0.097843f, -0.198669f, -0.036957f, 0.956425f, 0.289629f, 0.218351f,
                             -0.275096f, 0.936293f);
  EXPECT_TRUE(MatrixNear(m, expected, 2e-6f));
  EXPECT_TRUE(MatrixNear(m, BtRotationX(0.3f) * BtRotationY(0.2f) * BtRotationZ(0.1f)));

  // The array overloads agree with the plain one.
  BtDArray<int> axes;
  for (int a : imuTriple) axes.append(a);
  BtDArray<float> angleArray;
  for (float a : angles) angleArray.append(a);
  BtRotMatrix fromArrays;
  EXPECT_EQ(BtEulerAnglesToRotMatrix(fromArrays, angleArray, axes), m);
  BtRotMatrix fromFloats;
  EXPECT_EQ(BtEulerAnglesToRotMatrix(fromFloats, 0.3f, 0.2f, 0.1f, axes), m);
}

// ---------------------------------------------------------------------------
// Euler round trips: one table of orders and angle sets, middle angle at the
// poles included.

TEST(BtEulerAngles, ExtractedAnglesRebuildTheMatrixInEveryOrder) {
  const std::vector<std::vector<float>> outerSets = {
      {0.3f, -0.7f}, {2.9f, 1.2f}, {-2.5f, -3.0f}, {0.0f, 0.0f}, {1.0f, -1.0f}, {kPi, 0.5f}};
  // The middle angle decides whether the outer two can be told apart. The list holds both poles
  // and 1.5707, about 1e-4 short of one, where the extraction is badly conditioned.
  const std::vector<float> middles = {0.0f, 0.25f, -1.1f, 0.8f, -0.8f, 1.45f, kHalfPi, -kHalfPi, 1.5707f};
  for (BtRotationOrder order : kAllOrders) {
    int axes[3];
    // The axes become array indices below, and a refused order would leave them uninitialised, so
    // the test has to stop here on failure.
    ASSERT_TRUE(BtRotationOrderTriple(order, axes));
    for (const auto& outer : outerSets) {
      for (float middle : middles) {
        float angles[3];
        // Axes count from 1 and the angles are stored by axis. For yzx the triple is 2, 3, 1, so
        // outer[0] goes to angles[1], the middle angle to angles[2] and outer[1] to angles[0].
        angles[axes[0] - 1] = outer[0];
        angles[axes[1] - 1] = middle;
        angles[axes[2] - 1] = outer[1];
        BtRotMatrix m;
        BtEulerAnglesToRotMatrix(m, angles, axes);
        float extracted[3];
        BtRotMatrixToEulerAngles(extracted, axes, m);
        BtRotMatrix rebuilt;
        BtEulerAnglesToRotMatrix(rebuilt, extracted, axes);
        // Matrices are compared instead of angles: at a pole only a combination of the outer
        // angles is determined, and a turn of pi equals one of -pi.
        ASSERT_TRUE(MatrixNear(rebuilt, m, 2e-5f))
            << "order " << BtRotationOrderName(order).c_str() << " angles " << angles[0] << " " << angles[1]
            << " " << angles[2];
        const float second = extracted[axes[1] - 1];
        // The extraction must pick the solution whose middle angle lies in [-pi/2, pi/2]. The
        // extra 1e-6 covers rounding at the poles.
        ASSERT_LE(std::fabs(second), kHalfPi + 1e-6f);
      }
    }
  }
}

TEST(BtEulerAngles, SmallAnglesComeBackUnchanged) {
  for (BtRotationOrder order : kAllOrders) {
    // The middle angle stays well inside (-pi/2, pi/2) and the outer ones inside (-pi, pi), so the
    // decomposition is unique and the angles themselves can be compared.
    const BtRotMatrix m = eulerMatrix(0.1f, -0.2f, 0.3f, order);
    float out[3];
    BtRotMatrixToEulerAngles(out, order, m);
    EXPECT_NEAR(out[0], 0.1f, kFloatTol) << order;
    EXPECT_NEAR(out[1], -0.2f, kFloatTol) << order;
    EXPECT_NEAR(out[2], 0.3f, kFloatTol) << order;
    float viaMember[3];
    int axes[3];
    BtRotationOrderTriple(order, axes);
    m.toEulerAngles(viaMember, axes);
    EXPECT_EQ(viaMember[1], out[1]);
    // The translation (4, 5, 6) must have no influence on the angles, which are taken from the
    // rotation part.
    BtCoordSystem cs(m, BtPoint(4, 5, 6));
    cs.toEulerAngles(viaMember, axes);
    EXPECT_EQ(viaMember[2], out[2]);
  }
}

TEST(BtEulerAngles, GimbalLockSplitsTheCombinedAngle) {
  // A quarter turn about y in order xyz: M[2][0] = 1 and r is exactly 0.
  const BtRotMatrix m(0, 0, -1, 0, 1, 0, 1, 0, 0);
  // The matrix entries are written as literals because cos(kHalfPi) is not 0, and a computed
  // matrix would miss the exact pole. The combined outer angle is 0 here, so both outer angles
  // must come out as 0.
  float out[3];
  BtRotMatrixToEulerAngles(out, BtRotationOrderXYZ, m);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[1], kHalfPi);
  EXPECT_EQ(out[2], 0.0f);
}

TEST(BtEulerAngles, RepeatedAxisTripleStoresThirdOverFirst) {
  // Triple x y x of a pure turn about y: the symmetric decomposition.
  const int axes[3] = {1, 2, 1};
  const BtRotMatrix m = BtRotationY(0.6f);
  float out[3] = {9, 9, 9};
  // Results are stored by axis, so the first and third angle share out[0] and nothing belongs in
  // out[2]. The 9 there is a marker that must survive.
  BtRotMatrixToEulerAngles(out, axes, m);
  EXPECT_NEAR(out[1], 0.6f, kFloatTol);
  EXPECT_NEAR(out[0], 0.0f, kFloatTol);
  EXPECT_EQ(out[2], 9.0f);  // z is not part of the triple
}

TEST(BtEulerAngles, InvalidTriplesAreRefused) {
  // Axes 0 and 4 lie outside 1 to 3 and would index angles[-1] and angles[3]. A bad triple must
  // give the identity or zero angles instead.
  const int bad[3] = {0, 2, 4};
  const float angles[3] = {1, 2, 3};
  // A start value other than the identity shows that the refusal writes the result rather than
  // leaving it alone.
  BtRotMatrix m(5.0f);
  BtEulerAnglesToRotMatrix(m, angles, bad);
  EXPECT_EQ(m, BtFloatIdentity3);
  float out[3] = {7, 7, 7};
  BtRotMatrixToEulerAngles(out, bad, BtRotationZ(0.5f));
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  BtDArray<int> shortAxes;
  shortAxes.append(1);
  EXPECT_EQ(BtEulerAnglesToRotMatrix(m, 1.0f, 2.0f, 3.0f, shortAxes), BtFloatIdentity3);
}

// ---------------------------------------------------------------------------
// Rotation orders

TEST(BtRotationOrders, NamesTriplesAndBackForAllSix) {
  const char* names[6] = {"xyz", "yzx", "zxy", "xzy", "yxz", "zyx"};
  for (int i = 0; i < 6; ++i) {
    const BtRotationOrder order = kAllOrders[i];
    EXPECT_EQ(BtRotationOrderName(order), names[i]);
    const BtDArray<int> axes = BtRotationOrderAxes(order);
    ASSERT_EQ(axes.count(), 3);
    // The letter gives the axis number: 'x' is 1, 'y' is 2 and 'z' is 3, so "yzx" must yield 2, 3,
    // 1.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(axes[p], names[i][p] - 'x' + 1);
    EXPECT_EQ(BtRotationOrderFromAxes(axes), order);
    BtRotationOrder parsed = BtRotationOrderXYZ;
    // For xyz the start value of parsed already equals the expected order, so there the return
    // value is what shows that the name was recognised.
    EXPECT_EQ(BtRotationOrderFromName(parsed, BtStr(names[i])), 1);
    EXPECT_EQ(parsed, order);
  }
}

TEST(BtRotationOrders, OutOfRangeOrdersAreRefusedAtBothEnds) {
  // -1 and 6 are the nearest values outside 0 to 5. The other two lie far off, one on each side.
  for (int value : {-1, 6, -2147483647, 1000}) {
    const BtRotationOrder order = static_cast<BtRotationOrder>(value);
    EXPECT_TRUE(BtRotationOrderName(order).isNull()) << value;
    EXPECT_EQ(BtRotationOrderAxes(order).count(), 0) << value;
    // The marker 8 shows that a refused order leaves the caller's array unwritten.
    int triple[3] = {8, 8, 8};
    EXPECT_FALSE(BtRotationOrderTriple(order, triple));
    EXPECT_EQ(triple[0], 8);
  }
}

TEST(BtRotationOrders, FromAxesFallsBackToZyx) {
  // Each row holds three axes and the expected order value. Rows with a repeated or zero axis are
  // no permutation of 1, 2, 3 and give 5 (zyx); 2, 1, 3 is yxz (4) and 3, 1, 2 is zxy (2).
  const int cases[][4] = {{1, 2, 2, 5}, {3, 2, 3, 5}, {2, 1, 3, 4}, {3, 1, 2, 2}, {0, 0, 0, 5}};
  for (const auto& c : cases) {
    const int axes[3] = {c[0], c[1], c[2]};
    EXPECT_EQ(BtRotationOrderFromAxes(axes), c[3]);
  }
  BtDArray<int> two;
  two.append(1);
  two.append(2);
  // Two axes could only continue to xyz, but an array that is too short is not completed by
  // guessing.
  EXPECT_EQ(BtRotationOrderFromAxes(two), BtRotationOrderZYX);
}

TEST(BtRotationOrders, NamesMatchWithoutCaseOnly) {
  BtRotationOrder order = BtRotationOrderXYZ;
  EXPECT_EQ(BtRotationOrderFromName(order, BtStr("ZYX")), 1);
  EXPECT_EQ(order, BtRotationOrderZYX);
  EXPECT_TRUE(BtRotationOrderFromName(&order, BtStr("yXz")));
  EXPECT_EQ(order, BtRotationOrderYXZ);
  for (const char* bad : {"zy", "", "xyzz", "abc", "x y"}) {
    // The order still holds yxz from the last successful parse, so each failure must return 0 and
    // also leave that value in place.
    EXPECT_EQ(BtRotationOrderFromName(order, BtStr(bad)), 0) << bad;
    EXPECT_EQ(order, BtRotationOrderYXZ) << bad;
  }
  EXPECT_EQ(BtRotationOrderFromName(order, BtStr()), 0);
  // A null output pointer is reported as failure even though the name is valid.
  EXPECT_FALSE(BtRotationOrderFromName(nullptr, BtStr("xyz")));
}

// ---------------------------------------------------------------------------
// Quaternions

TEST(BtQuaternions, MatrixAndRotateAgreeAndCompose) {
  // The axis has length 1, since 0.36² + 0.48² + 0.8² = 0.1296 + 0.2304 + 0.64 = 1.
  const BtQuat q = quatAbout(BtPoint(0.36f, 0.48f, 0.8f), 1.1f);
  const BtPoint p(0.3f, -2.0f, 1.5f);
  EXPECT_TRUE(PointNear(BtQuatToRotMatrix(q).multiplyRowVector(p), BtQuatRotate(p, q)));
  // A quarter turn about z takes x to y.
  EXPECT_TRUE(PointNear(BtQuatRotate(BtPoint(1, 0, 0), quatAbout(BtPoint(0, 0, 1), kHalfPi)), BtPoint(0, 1, 0)));
  // a b rotates by b first: matches the matrix product B * A.
  const BtQuat a = quatAbout(BtPoint(1, 0, 0), 0.7f);
  const BtQuat b = quatAbout(BtPoint(0, 1, 0), -0.4f);
  EXPECT_TRUE(MatrixNear(BtQuatToRotMatrix(BtQuatMultiply(a, b)), BtQuatToRotMatrix(b) * BtQuatToRotMatrix(a)));
}

TEST(BtQuaternions, MatrixToQuaternionRoundTrip) {
  for (const BtRotMatrix& m : {eulerMatrix(0.3f, -1.2f, 2.4f, BtRotationOrderXYZ), BtRotationY(kHalfPi),
                               BtFloatIdentity3, eulerMatrix(3.0f, 0.1f, -2.9f, BtRotationOrderZXY)}) {
    // The comparison goes through matrices because q and -q are the same rotation. The last case
    // turns by nearly pi about both x and z, which amounts to nearly half a turn about y, so w is
    // close to 0 and no good as a divisor.
    EXPECT_TRUE(MatrixNear(BtQuatToRotMatrix(BtRotMatrixToQuat(m)), m));
  }
  const BtQuat identity = BtRotMatrixToQuat(BtFloatIdentity3);
  // Pins the sign as well: -1 would describe the same rotation but is not accepted.
  EXPECT_FLOAT_EQ(identity.w, 1.0f);
  EXPECT_EQ(identity.x, 0.0f);
}

TEST(BtQuaternions, ComponentWiseHelpers) {
  // Components run w, x, y, z. The values are small integers and halves, so sums and products are
  // exact in float and can be compared with EXPECT_EQ.
  const BtQuat a(1, 2, 3, 4);
  const BtQuat b(-1, 0.5f, 2, 0);
  EXPECT_EQ(BtQuatDot(a, b), -1.0f + 1.0f + 6.0f);
  const BtQuat sum = BtQuatAdd(a, b);
  EXPECT_EQ(sum.w, 0.0f);
  EXPECT_EQ(sum.y, 5.0f);
  const BtQuat neg = BtQuatNegate(a);
  EXPECT_EQ(neg.w, -1.0f);
  EXPECT_EQ(neg.z, -4.0f);
  const BtQuat conj = BtQuatConjugate(a);
  EXPECT_EQ(conj.w, 1.0f);
  EXPECT_EQ(conj.x, -2.0f);
  const BtQuat scaled = BtQuatScale(a, 0.5f);
  EXPECT_EQ(scaled.z, 2.0f);
  // Hamilton product i j = k.
  const BtQuat k = BtQuatMultiply(BtQuat(0, 1, 0, 0), BtQuat(0, 0, 1, 0));
  EXPECT_EQ(k.w, 0.0f);
  // The product is not commutative: j i would give z = -1.
  EXPECT_EQ(k.z, 1.0f);
}

TEST(BtQuaternions, Slerp) {
  const BtQuat q(0.5f, 0.5f, 0.5f, 0.5f);  // exactly unit: q . q == 1
  // The angle between q and itself is 0, where the usual weights sin(t a) / sin(a) become 0 / 0.
  // The result must be q itself, not NaN.
  const BtQuat same = BtQuatSlerp(q, q, 0.3f);
  EXPECT_EQ(same.w, q.w);
  EXPECT_EQ(same.z, q.z);
  // The default quaternion serves as the identity, so halfway to a quarter turn about z is a turn
  // by pi/4.
  const BtQuat half = BtQuatSlerp(BtQuat(), quatAbout(BtPoint(0, 0, 1), kHalfPi), 0.5f);
  EXPECT_TRUE(MatrixNear(BtQuatToRotMatrix(half), BtRotationZ(kHalfPi / 2.0f)));
}

// ---------------------------------------------------------------------------
// Rotation vectors

TEST(BtRotationVectors, RoundTripAndDirection) {
  // A zero turn has no axis, so both directions need a defined answer at 0 instead of a division
  // by the angle.
  EXPECT_EQ(BtRotMatrixToRotationVector(BtFloatIdentity3), BtPoint(0, 0, 0));
  EXPECT_EQ(BtRotationVectorToRotMatrix(BtPoint(0, 0, 0)), BtFloatIdentity3);
  const std::vector<BtPoint> vectors = {
      {0.3f, -0.2f, 0.5f}, {0.001f, 0.0f, -0.0005f}, {1e-5f, 2e-5f, 0.0f}, {0.0f, 3.1f, 0.0f},
      {-1.2f, 1.5f, 2.0f}, {1.7f, -1.7f, 1.7f},      {0.0f, 0.0f, -2.0f},
  };
  for (const BtPoint& v : vectors) {
    // Only vectors shorter than pi come back unchanged, because a longer one describes the same
    // rotation as a shorter one pointing the opposite way. The entry 3.1 about y is close to that
    // limit.
    ASSERT_LT(BtLength(v), kPi);
    const BtRotMatrix m = BtRotationVectorToRotMatrix(v);
    EXPECT_TRUE(isOrthonormal(m, kFloatTol));
    // The axis is fixed by the rotation.
    if (BtLength(v) > 0.0f) {
      EXPECT_TRUE(PointNear(m.multiplyRowVector(v), v, 1e-5f));
    }
    EXPECT_TRUE(PointNear(BtRotMatrixToRotationVector(m), v, 2e-5f)) << v.x << " " << v.y << " " << v.z;
  }
  // (0, 0, a) turns x towards y.
  EXPECT_TRUE(PointNear(BtRotationVectorToRotMatrix(BtPoint(0, 0, 0.5f)).multiplyRowVector(BtPoint(1, 0, 0)),
                        BtPoint(std::cos(0.5f), std::sin(0.5f), 0)));
}

TEST(BtRotationVectors, AnglesBeyondPiWrapToTheShortWay) {
  // 3.5 rad about z is -(2 pi - 3.5) about z.
  const BtPoint v = BtRotMatrixToRotationVector(BtRotationZ(3.5f));
  // 3.5 - 6.2832 = -2.7832, which has a magnitude below pi.
  EXPECT_TRUE(PointNear(v, BtPoint(0, 0, 3.5f - 2.0f * kPi), 2e-5f));
}

// ---------------------------------------------------------------------------
// Orthonormalisation

BtRotMatrix perturbed(const BtRotMatrix& r) {
  BtRotMatrix m = r;
  // Fixed, uneven noise of at most 1e-3 per element disturbs both the row lengths and the right
  // angles, and keeps the test repeatable.
  const float noise[9] = {1e-3f, -7e-4f, 4e-4f, -2e-4f, 9e-4f, 3e-4f, 6e-4f, -1e-3f, -5e-4f};
  for (int i = 0; i < 9; ++i) m[i] += noise[i];
  return m;
}

TEST(BtOrthonormalization, BothMethodsRestoreARotation) {
  const BtRotMatrix r = eulerMatrix(0.4f, -0.9f, 2.2f, BtRotationOrderYZX);
  BtRotMatrix a = perturbed(r);
  BtReorthonormalizeRotMatrix(a);
  EXPECT_TRUE(isOrthonormal(a, 1e-6f));
  // Part of the noise acts like a small rotation, which orthonormalising cannot tell from the
  // original one. The result is therefore near r, within about the size of the noise, but not
  // equal to it.
  EXPECT_TRUE(MatrixNear(a, r, 2e-3f));
  // The orthonormality check would accept a mirrored matrix, so the handedness is tested
  // separately.
  EXPECT_GT(a.determinant(), 0.0f);

  BtRotMatrix b = perturbed(r);
  orthonormalize(b);
  EXPECT_TRUE(isOrthonormal(b, 1e-6f));
  EXPECT_TRUE(MatrixNear(b, r, 2e-3f));

  BtRotMatrix exact = r;
  BtReorthonormalizeRotMatrix(exact);
  EXPECT_TRUE(MatrixNear(exact, r, 1e-6f));
}

TEST(BtOrthonormalization, CoordSystemKeepsItsTranslation) {
  BtCoordSystem m(perturbed(BtRotationX(0.3f)), BtPoint(1, 2, 3));
  // The function changes its argument in place and returns a reference to that same object, so
  // calls can be chained.
  EXPECT_EQ(&BtOrthonormalizeRotation(m), &m);
  EXPECT_TRUE(isOrthonormal(BtGetRotation(m), 1e-6f));
  EXPECT_EQ(BtGetTranslation(m), BtPoint(1, 2, 3));
  EXPECT_EQ(m[15], 1.0f);
}

// ---------------------------------------------------------------------------
// Vector helpers

TEST(BtVec3, CrossNormalAndPerpendicular) {
  float out[3];
  const float x[3] = {1, 0, 0};
  const float y[3] = {0, 1, 0};
  BtVec3Cross(out, x, y);
  EXPECT_EQ(BtPoint(out[0], out[1], out[2]), BtPoint(0, 0, 1));
  float aliased[3] = {1, 0, 0};
  // Output and first input are the same array. Writing out[0] = 0 straight away would lose the 1
  // that out[2] = a[0] * b[1] - a[1] * b[0] still needs, giving 0 instead of 1.
  BtVec3Cross(aliased, aliased, y);
  EXPECT_EQ(BtPoint(aliased[0], aliased[1], aliased[2]), BtPoint(0, 0, 1));

  const float origin[3] = {0, 0, 0};
  EXPECT_EQ(BtVec3TriangleNormal(origin, x, y), BtPoint(0, 0, 1));
  // The edges give (2, 0, 0) x (0, 0, 3) = (0, -6, 0), which is scaled to length 1. The order of
  // the corners decides the sign.
  EXPECT_TRUE(PointNear(BtVec3TriangleNormal(BtPoint(0, 0, 0), BtPoint(2, 0, 0), BtPoint(0, 0, 3)), BtPoint(0, -1, 0)));
  // The corners lie on one line, so the cross product is 0 and there is nothing to normalise. The
  // result is the zero vector rather than NaN.
  EXPECT_EQ(BtVec3TriangleNormal(BtPoint(1, 1, 1), BtPoint(2, 2, 2), BtPoint(3, 3, 3)), BtPoint(0, 0, 0));

  const float v[3] = {1, 1, 0};
  // The result equals v x e for a coordinate axis e, here z: (1, 1, 0) x (0, 0, 1) = (1, -1, 0).
  // It is not scaled to unit length.
  BtVec3Perpendicular(out, v);
  EXPECT_EQ(BtPoint(out[0], out[1], out[2]), BtPoint(1, -1, 0));
  EXPECT_EQ(BtVec3Perpendicular(BtPoint(0, 2, 1)), BtPoint(0, 1, -2));  // e = x
  EXPECT_EQ(BtVec3Perpendicular(BtPoint(0, 1, 3)), BtPoint(-3, 0, 0));  // e = y
  EXPECT_EQ(BtVec3Perpendicular(BtPoint(0, 0, 0)), BtPoint(0, 0, 0));
}

// ---------------------------------------------------------------------------
// Equivalent Euler solutions

TEST(BtEulerNearest, FlipChoosesTheCloserTwin) {
  const float reference[3] = {0.1f, 0.2f, 0.3f};
  float out[3];
  // A candidate equal to the reference is already the nearest solution and must come back without
  // added rounding.
  BtEulerNearestFlip(out, reference, reference);
  EXPECT_EQ(out[0], 0.1f);
  EXPECT_EQ(out[2], 0.3f);

  // The twin (a + pi, pi - b, c + pi) of this candidate lies next to the reference.
  const float candidate[3] = {0.1f - kPi, kPi - 0.2f, 0.3f - kPi};
  // The candidate is about (-3.04, 2.94, -2.84), far from the reference in all three angles, while
  // its twin is (0.1, 0.2, 0.3) itself.
  BtEulerNearestFlip(out, reference, candidate);
  EXPECT_NEAR(out[0], 0.1f, 1e-5f);
  EXPECT_NEAR(out[1], 0.2f, 1e-5f);
  EXPECT_NEAR(out[2], 0.3f, 1e-5f);

  // Whole turns are removed.
  const float turned[3] = {0.1f + 2 * kPi, 0.2f - 2 * kPi, 0.3f};
  // 0.1 + 2 pi is 6.3832 and 0.2 - 2 pi is -6.0832. Each is brought back by one turn to the value
  // next to its reference.
  BtEulerNearestFlip(out, reference, turned);
  EXPECT_NEAR(out[0], 0.1f, 1e-5f);
  EXPECT_NEAR(out[1], 0.2f, 1e-5f);
}

TEST(BtEulerNearest, BySignUsesTheCosineOfTheMiddleAngles) {
  const float reference[3] = {0.0f, 0.2f, 0.0f};
  float out[3];
  // Both middle angles have a positive cosine: the candidate, moved by turns.
  const float candidate[3] = {2 * kPi + 0.5f, 0.3f, -2 * kPi};
  BtEulerNearestBySign(out, reference, candidate);
  EXPECT_NEAR(out[0], 0.5f, 1e-5f);
  EXPECT_NEAR(out[1], 0.3f, 1e-5f);
  EXPECT_NEAR(out[2], 0.0f, 1e-5f);
  // Opposite signs: the twin.
  const float flipped[3] = {0.5f, kPi - 0.3f, 0.2f};
  // The cosine signs alone decide. The candidate is closer to the reference than its twin, yet pi
  // - 0.3 has a negative cosine and 0.2 a positive one, so the twin is taken and 0.5 + pi is
  // wrapped to 0.5 - pi.
  BtEulerNearestBySign(out, reference, flipped);
  EXPECT_NEAR(out[0], 0.5f - kPi, 1e-5f);
  EXPECT_NEAR(out[1], 0.3f, 1e-5f);
  EXPECT_NEAR(out[2], 0.2f - kPi, 1e-5f);
}

TEST(BtEulerNearest, ModesAndTripleOrder) {
  EulerModeScope scope(1);
  // Angles by axis, triple z y x: the middle (second) angle is y.
  const int axes[3] = {3, 2, 1};
  const float reference[3] = {0.0f, 0.2f, 0.0f};
  const float candidate[3] = {0.3f - kPi, kPi - 0.2f, 0.1f - kPi};
  for (int mode : {0, 1}) {
    float out[3] = {9, 9, 9};
    // The twin (0.3, 0.2, 0.1) is closer to the reference and also matches the cosine sign of its
    // middle angle, so both modes must agree.
    BtEulerNearest(mode, out, reference, candidate, axes);
    EXPECT_NEAR(out[0], 0.3f, 1e-5f) << mode;
    EXPECT_NEAR(out[1], 0.2f, 1e-5f) << mode;
    EXPECT_NEAR(out[2], 0.1f, 1e-5f) << mode;
  }
  float untouched[3] = {9, 9, 9};
  // An unknown mode writes nothing, so the marker values stay.
  BtEulerNearest(7, untouched, reference, candidate, axes);
  EXPECT_EQ(untouched[0], 9.0f);

  EXPECT_EQ(BtGetEulerSolutionMode(), 1);
  float global[3];
  // Without a mode argument the global mode applies, which the scope object has set to 1.
  BtEulerNearest(global, reference, candidate, axes);
  EXPECT_NEAR(global[1], 0.2f, 1e-5f);

  BtDArray<float> ref;
  BtDArray<float> cand;
  BtDArray<int> axisArray;
  for (int p = 0; p < 3; ++p) {
    ref.append(reference[p]);
    cand.append(candidate[p]);
    axisArray.append(axes[p]);
  }
  BtDArray<float> outArray;
  // The output array starts empty and must be given three elements by the call.
  BtEulerNearest(outArray, ref, cand, axisArray);
  ASSERT_EQ(outArray.count(), 3);
  EXPECT_NEAR(outArray[2], 0.1f, 1e-5f);

  BtDArray<float> stored;
  BtEulerNearest(stored, ref, ref);
  ASSERT_EQ(stored.count(), 3);
  EXPECT_EQ(stored[1], 0.2f);
  // This overwrites the global mode with an unknown one. The output array then stays empty, and
  // the scope object restores the earlier mode when the test ends.
  BtSetEulerSolutionMode(5);
  BtDArray<float> unchanged;
  BtEulerNearest(unchanged, ref, cand);
  EXPECT_EQ(unchanged.count(), 0);
}

TEST(BtExtractAxisRotation, KeepsOnlyTheTurnAboutTheChosenAxis) {
  // z y x decomposition: M = Rx * Ry * Rz, so the z turn is exactly 0.7.
  BtRotMatrix m = BtRotationX(0.1f) * BtRotationY(0.05f) * BtRotationZ(0.7f);
  // The axis is counted from 0 here, so 2 means z, unlike the triples that count from 1. The
  // chosen axis is the last factor of the product in both mixed cases.
  BtExtractAxisRotation(m, 2);
  EXPECT_TRUE(MatrixNear(m, BtRotationZ(0.7f), 2e-5f));

  BtRotMatrix aboutX = BtRotationY(-0.2f) * BtRotationZ(0.1f) * BtRotationX(-1.3f);
  BtExtractAxisRotation(aboutX, 0);
  EXPECT_TRUE(MatrixNear(aboutX, BtRotationX(-1.3f), 2e-5f));

  BtRotMatrix pure = BtRotationY(2.0f);
  // 2.0 lies beyond pi/2. A decomposition with y as the middle axis would return pi - 2.0 = 1.14
  // for it, so y must be extracted as an outer angle.
  BtExtractAxisRotation(pure, 1);
  EXPECT_TRUE(MatrixNear(pure, BtRotationY(2.0f), 2e-5f));

  BtRotMatrix kept = BtRotationY(2.0f);
  // Axis numbers outside 0 to 2 leave the matrix as it was.
  BtExtractAxisRotation(kept, 3);
  EXPECT_EQ(kept, BtRotationY(2.0f));
  BtExtractAxisRotation(kept, -1);
  EXPECT_EQ(kept, BtRotationY(2.0f));
}

// ---------------------------------------------------------------------------
// Angle helpers

TEST(BtAngles, WrapAngleNear) {
  EXPECT_FLOAT_EQ(BtWrapAngleNear(0.0f, 7.0f), 7.0f - 6.2831855f);
  EXPECT_FLOAT_EQ(BtWrapAngleNear(0.0f, -7.0f), -7.0f + 6.2831855f);
  EXPECT_EQ(BtWrapAngleNear(10.0f, 10.5f), 10.5f);
  // One turn gives 6.28, still 3.72 away from 10. Two turns give 12.57, which is 2.57 away and so
  // within pi of the reference.
  EXPECT_FLOAT_EQ(BtWrapAngleNear(10.0f, 0.0f), 2 * 6.2831855f);
  // Far-off and non-finite angles return instead of spinning.
  const float far = BtWrapAngleNear(0.0f, 1e30f);
  // Adjacent floats near 1e30 lie far more than 2 pi apart, so subtracting one turn at a time
  // would not change the value and a loop would not end.
  EXPECT_TRUE(std::isfinite(far));
  EXPECT_LE(std::fabs(far), 3.2f);
  EXPECT_LE(std::fabs(BtWrapAngleNear(0.0f, 1e5f)), 3.2f);
  EXPECT_TRUE(std::isinf(BtWrapAngleNear(0.0f, std::numeric_limits<float>::infinity())));
  EXPECT_TRUE(std::isnan(BtWrapAngleNear(0.0f, std::numeric_limits<float>::quiet_NaN())));
  // No turn brings an angle near an infinite reference, so the angle is returned as it is.
  EXPECT_EQ(BtWrapAngleNear(std::numeric_limits<float>::infinity(), 1.0f), 1.0f);
}

TEST(BtAngles, CosSignAsinAndAtan2) {
  EXPECT_EQ(BtCosSign(0.0f), 1);
  EXPECT_EQ(BtCosSign(kPi), -1);
  EXPECT_EQ(BtCosSign(-3.0f), -1);
  EXPECT_EQ(BtCosSign(2 * kPi + 0.1f), 1);
  // The float cosine is about -4.4e-8 here, so 0 requires a small dead band around the zero
  // crossing and not a plain sign test.
  EXPECT_EQ(BtCosSign(kHalfPi), 0);
  EXPECT_EQ(BtCosSign(-kHalfPi), 0);
  EXPECT_EQ(BtCosSign(std::numeric_limits<float>::quiet_NaN()), 0);

  // Values outside [-1, 1], as rounding can produce, are clamped before the arcsine, so 2 counts
  // as 1.
  EXPECT_FLOAT_EQ(BtAsinWithCosSign(2.0f, 1.0f), kHalfPi);
  // A negative cosine sign selects the other angle with the same sine: pi - 0.5236 = 2.618 for
  // 0.5.
  EXPECT_FLOAT_EQ(BtAsinWithCosSign(0.5f, -1.0f), kPi - std::asin(0.5f));
  EXPECT_FLOAT_EQ(BtAsinWithCosSign(-3.0f, 1.0f), -kHalfPi);
  // Clamping must not turn NaN into a limit value, or a bad input would look like a quarter turn.
  EXPECT_TRUE(std::isnan(BtAsinWithCosSign(std::numeric_limits<float>::quiet_NaN(), 1.0f)));

  float angle = 0.0f;
  // The sine-like argument comes first: y = 1, x = -1 lies in the second quadrant. Swapped
  // arguments would give -pi/4.
  BtAtan2(&angle, 1.0f, -1.0f);
  EXPECT_FLOAT_EQ(angle, 3.0f * kPi / 4.0f);
}

}  // namespace

}  // namespace bt_rotation_test
