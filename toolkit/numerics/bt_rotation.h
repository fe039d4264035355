// Rotations in all their forms: rotation orders, Euler angles, quaternions,
// rotation vectors, re-orthonormalisation, the choice between equivalent
// Euler solutions, and small three-float vector helpers.
//
// Conventions (those of bt_geometry.h): points are row vectors, p' = p M, and
// in A * B the transform A acts first. All angles are radians; all arithmetic
// is single precision unless a function says otherwise.
//
// Euler angles are held in three floats indexed by AXIS, not by position:
// element 0 is the angle about x, 1 about y, 2 about z, whatever the order.
// An axis triple is three ints, 1 = x, 2 = y, 3 = z. For the triple
// (a1, a2, a3) the matrix is T(a3) * T(a2) * T(a1) with T(1) = Rx(angle[0]),
// T(2) = Ry(angle[1]), T(3) = Rz(angle[2]): a row vector is turned about a3
// first. So the order xyz gives Rz * Ry * Rx, and the IMU triple (3, 2, 1)
// gives Rx * Ry * Rz.
//
// Rotation orders (BtRotationOrder, an int 0-5):
//   0 "xyz" (1,2,3)  1 "yzx" (2,3,1)  2 "zxy" (3,1,2)
//   3 "xzy" (1,3,2)  4 "yxz" (2,1,3)  5 "zyx" (3,2,1)
// Look-ups refuse values outside 0-5 (negative ones too).
//
// BtQuat: four floats, scalar part first (w, x, y, z). For a unit quaternion
// q, p BtQuatToRotMatrix(q) == BtQuatRotate(p, q).
//
// Rotation vector: a BtPoint whose direction is the axis and whose length is
// the angle; the zero vector is the identity; (0, 0, a) turns x towards y.
//
// State: the Euler solution mode (0 BtEulerNearestFlip, 1 BtEulerNearestBySign),
// initially 1, read by BtEulerNearest and BtExtractAxisRotation.
#ifndef NADLET_TOOLKIT_NUMERICS_BT_ROTATION_H
#define NADLET_TOOLKIT_NUMERICS_BT_ROTATION_H

#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/numerics/bt_geometry.h"

// ---------------------------------------------------------------------------
// Three-float vectors. Outputs may alias inputs.

// out = a x b.
void BtVec3Cross(float out[3], const float a[3], const float b[3]);
BtPoint BtVec3Cross(const BtPoint& a, const BtPoint& b);
// (p2 - p1) x (p0 - p1), normalised when its length is greater than 0 (a
// degenerate triangle gives the zero vector).
BtPoint BtVec3TriangleNormal(const float p0[3], const float p1[3], const float p2[3]);
BtPoint BtVec3TriangleNormal(const BtPoint& p0, const BtPoint& p1, const BtPoint& p2);
// v x e, e the unit axis chosen by magnitudes: z when |x| >= |y| and
// |x| >= |z|; else x when |y| > |x| and |y| >= |z|; else y. Not normalised.
void BtVec3Perpendicular(float out[3], const float v[3]);
BtPoint BtVec3Perpendicular(const BtPoint& v);

// ---------------------------------------------------------------------------
// Rotation orders

enum BtRotationOrder : int {
  BtRotationOrderXYZ = 0,
  BtRotationOrderYZX = 1,
  BtRotationOrderZXY = 2,
  BtRotationOrderXZY = 3,
  BtRotationOrderYXZ = 4,
  BtRotationOrderZYX = 5,
};

// The order's axis triple as a three-element array; an order outside 0-5 gives
// an empty array.
BtDArray<int> BtRotationOrderAxes(BtRotationOrder order);
// The same without allocating: false (and out untouched) outside 0-5.
bool BtRotationOrderTriple(BtRotationOrder order, int out[3]);
// The order whose triple equals the first three elements; any other triple
// (or fewer than three elements) gives 5.
BtRotationOrder BtRotationOrderFromAxes(const BtDArray<int>& axes);
BtRotationOrder BtRotationOrderFromAxes(const int axes[3]);
// The order's name; the null string outside 0-5.
BtStr BtRotationOrderName(BtRotationOrder order);
// Compares the name without regard to case with the six names in order; on
// the first match sets order and returns 1, otherwise returns 0 and leaves
// order unchanged (a null name never matches).
int BtRotationOrderFromName(BtRotationOrder& order, const BtStr& name);
bool BtRotationOrderFromName(BtRotationOrder* order, const BtStr& name);

// ---------------------------------------------------------------------------
// Quaternions

struct BtQuat {
  float w = 1.0f;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  constexpr BtQuat() = default;
  constexpr BtQuat(float qw, float qx, float qy, float qz) : w(qw), x(qx), y(qy), z(qz) {}
};

// Hamilton product a b (rotating by b first, then by a).
BtQuat BtQuatMultiply(const BtQuat& a, const BtQuat& b);
float BtQuatDot(const BtQuat& a, const BtQuat& b);
BtQuat BtQuatNegate(const BtQuat& q);
BtQuat BtQuatScale(const BtQuat& q, float s);
BtQuat BtQuatAdd(const BtQuat& a, const BtQuat& b);
BtQuat BtQuatConjugate(const BtQuat& q);  // (w, -x, -y, -z)
// v rotated by q: with u = (x, y, z), t = 2 (u x v): v + w t + u x t.
BtPoint BtQuatRotate(const BtPoint& v, const BtQuat& q);
// q0 sin((1 - t) theta) / s + q1 sin(t theta) / s with d = q0 . q1,
// s = sqrt(1 - d^2), theta = acos(d); q0 itself unless s > 0. No
// shortest-path flip, no renormalisation.
BtQuat BtQuatSlerp(const BtQuat& q0, const BtQuat& q1, float t);
// The row-vector rotation matrix of q (not normalised first).
BtRotMatrix BtQuatToRotMatrix(const BtQuat& q);
// Through the xyz Euler angles: qx qy qz.
BtQuat BtRotMatrixToQuat(const BtRotMatrix& m);

// ---------------------------------------------------------------------------
// Rotation vectors

// R(v / |v|, |v|); the identity for the zero vector.
BtRotMatrix BtRotationVectorToRotMatrix(const BtPoint& v);
// Through the quaternion: angle = 2 atan2(|xyz|, w) wrapped into [-pi, pi];
// xyz angle / |xyz| when |xyz| > 0.001, else 2 xyz.
BtPoint BtRotMatrixToRotationVector(const BtRotMatrix& m);

// ---------------------------------------------------------------------------
// Orthonormalisation (in place)

// R := R (R^T R)^(-1/2) by nine terms of the binomial series.
void orthonormalize(BtRotMatrix& r);
// Two passes of: rows normalised, columns normalised, each element replaced by
// the mean of itself and its cofactor.
void BtReorthonormalizeRotMatrix(BtRotMatrix& r);
// orthonormalize on the rotation part; returns m.
BtCoordSystem& BtOrthonormalizeRotation(BtCoordSystem& m);

// ---------------------------------------------------------------------------
// Euler angles (angles by axis; axis values 1-3)

// out = T(axes[2]) * T(axes[1]) * T(axes[0]); returns out. A triple holding a
// value outside 1-3 gives the identity.
BtRotMatrix& BtEulerAnglesToRotMatrix(BtRotMatrix& out, const float angles[3], const int axes[3]);
BtRotMatrix& BtEulerAnglesToRotMatrix(BtRotMatrix& out, const BtDArray<float>& angles,
                                      const BtDArray<int>& axes);
BtRotMatrix& BtEulerAnglesToRotMatrix(BtRotMatrix& out, float angleX, float angleY, float angleZ,
                                      const BtDArray<int>& axes);
BtRotMatrix& BtEulerAnglesToRotMatrix(BtRotMatrix& out, const float angles[3], BtRotationOrder order);

// Angles (by axis) that rebuild m for the triple; the middle angle lies in
// [-pi/2, pi/2]. A triple whose first and third axes are equal uses the
// symmetric decomposition. A triple holding a value outside 1-3 gives zeros.
void BtRotMatrixToEulerAngles(float out[3], const int axes[3], const BtRotMatrix& m);
void BtRotMatrixToEulerAngles(float out[3], BtRotationOrder order, const BtRotMatrix& m);

// The two strategies on angles in triple order (first, second, third). The
// candidate (a, b, c) and its twin (a + pi, pi - b, c + pi) are the same
// rotation.
// Flip: each component of both moved by whole turns to within pi of the
// reference; the one with the smaller sum of squared differences (the
// candidate on a tie).
void BtEulerNearestFlip(float out[3], const float reference[3], const float candidate[3]);
// BySign: the candidate when BtCosSign(reference second) + BtCosSign(candidate
// second) != 0, else the twin; each component then moved to its equivalent
// nearest the reference (in double).
void BtEulerNearestBySign(float out[3], const float reference[3], const float candidate[3]);

// The strategy of the global mode on the three angles in stored order; a mode
// other than 0 or 1, or arrays of fewer than three elements, leave out
// unchanged (out is given three elements otherwise).
void BtEulerNearest(BtDArray<float>& out, const BtDArray<float>& reference,
                    const BtDArray<float>& candidate);
// Angles by axis: gathered in triple order (element p = array[axes[p] - 1]),
// the strategy of `mode` applied, result p stored at out[axes[p] - 1]. An
// unknown mode or invalid triple leaves out unchanged.
void BtEulerNearest(int mode, float out[3], const float reference[3], const float candidate[3],
                    const int axes[3]);
void BtEulerNearest(float out[3], const float reference[3], const float candidate[3],
                    const int axes[3]);
void BtEulerNearest(BtDArray<float>& out, const BtDArray<float>& reference,
                    const BtDArray<float>& candidate, const BtDArray<int>& axes);

void BtSetEulerSolutionMode(int mode);
int BtGetEulerSolutionMode();

// Keeps only the turn of m about one axis (0 x, 1 y, 2 z): decomposes m in the
// triple x z y, y x z or z y x, picks the solution whose other two angles are
// smallest, zeroes them and rebuilds m. Another index leaves m unchanged.
void BtExtractAxisRotation(BtRotMatrix& m, int axisIndex);

// ---------------------------------------------------------------------------
// Angle helpers

// a moved by whole turns to within pi of ref (2 pi = 6.2831855f). Non-finite
// values are returned unchanged; angles many turns away are reduced in one step.
float BtWrapAngleNear(float ref, float a);
// Sign of the cosine of a from a wrapped into [-pi, pi]: +1 strictly inside
// (-1.5707964, 1.5707964), -1 strictly outside, 0 on the bound (and for NaN).
int BtCosSign(float a);
// asin(s clamped to [-1, 1]) (NaN passes), or pi minus it when c < 0.
float BtAsinWithCosSign(float s, float c);
// *out = atan2(y, x).
void BtAtan2(float* out, float y, float x);

#endif  // NADLET_TOOLKIT_NUMERICS_BT_ROTATION_H
