/*
 * Converts rotations between matrices, Euler angles, quaternions and rotation vectors, with the
 * Euler decomposition at the centre. A matrix becomes a quaternion by way of its xyz angles, and a
 * rotation vector by way of that quaternion, so a change in the decomposition reaches both. The
 * conversion overloads that take arrays or a rotation order check or translate their input and
 * then call the one that takes a plain axis triple. BtEulerNearest chooses between two angle sets
 * for one rotation through applyStrategy, steered by a mode that is the one piece of mutable state
 * here and is shared by all callers.
 */
#include "toolkit/numerics/bt_rotation.h"

#include <cmath>

namespace {

// The float constants serve single-precision steps; kTwoPiD is for the places where a multiple of
// a turn is formed in double before rounding back.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
constexpr double kTwoPiD = 6.283185307179586;
// Above this |M[k][i]| the middle angle is close to +-pi/2 and the outer
// angles are taken from their sum or difference.
constexpr double kGimbalThreshold = 0.70711;

struct OrderEntry {
  const char* name;
  int axes[3];
};

// The row number is the BtRotationOrder value, so rows must not be reordered. Rows 0-2 are the
// cyclic orders and rows 3-5 their mirrors. Names stay in lower case because equalsNoCase folds
// only the caller's text.
constexpr OrderEntry kOrders[6] = {
    {"xyz", {1, 2, 3}}, {"yzx", {2, 3, 1}}, {"zxy", {3, 1, 2}},
    {"xzy", {1, 3, 2}}, {"yxz", {2, 1, 3}}, {"zyx", {3, 2, 1}},
};

bool isValidOrder(int order) { return order >= 0 && order <= 5; }

// Checks the range only: a repeated axis such as (1, 2, 1) passes. The triple (0, 0, 0) fails,
// which the overloads taking an order rely on to signal an unknown order.
bool isValidTriple(const int axes[3]) {
  for (int p = 0; p < 3; ++p) {
    if (axes[p] < 1 || axes[p] > 3) return false;
  }
  return true;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(const char* text, const char* lowerName) {
  for (; *text != '\0' && *lowerName != '\0'; ++text, ++lowerName) {
    if (lowerAscii(*text) != *lowerName) return false;
  }
  // Both strings must end together, so neither "xy" nor "xyzz" matches "xyz".
  return *text == '\0' && *lowerName == '\0';
}

// The angle is picked by axis, not by position in the triple. Any axis other than 1 or 2 is taken
// as z, so callers run isValidTriple first.
BtRotMatrix elementaryRotation(int axis, const float angles[3]) {
  switch (axis) {
    case 1:
      return BtRotationX(angles[0]);
    case 2:
      return BtRotationY(angles[1]);
    default:
      return BtRotationZ(angles[2]);
  }
}

// Any int can be stored. A value other than 0 or 1 makes applyStrategy decline, and the callers
// then keep the angles they had.
int eulerSolutionMode = 1;

}  // namespace

// ---------------------------------------------------------------------------
// Vectors

void BtVec3Cross(float out[3], const float a[3], const float b[3]) {
  // All three components are computed before the first store, so out may be the same array as a or
  // b.
  const float x = a[1] * b[2] - a[2] * b[1];
  const float y = a[2] * b[0] - a[0] * b[2];
  const float z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

BtPoint BtVec3Cross(const BtPoint& a, const BtPoint& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

BtPoint BtVec3TriangleNormal(const BtPoint& p0, const BtPoint& p1, const BtPoint& p2) {
  // Both edges start at p1. For p0 = (1,0,0), p1 = (0,0,0), p2 = (0,1,0) this is y x x = (0,0,-1),
  // so swapping p0 and p2 flips the normal.
  const BtPoint n = BtVec3Cross(p2 - p1, p0 - p1);
  const float length = BtLength(n);
  return length > 0.0f ? n / length : n;
}

BtPoint BtVec3TriangleNormal(const float p0[3], const float p1[3], const float p2[3]) {
  return BtVec3TriangleNormal(BtPoint(p0[0], p0[1], p0[2]), BtPoint(p1[0], p1[1], p1[2]),
                              BtPoint(p2[0], p2[1], p2[2]));
}

BtPoint BtVec3Perpendicular(const BtPoint& v) {
  const float ax = std::fabs(v.x);
  const float ay = std::fabs(v.y);
  const float az = std::fabs(v.z);
  // The y axis remains for the case where z is the largest component. The chosen axis is never the
  // dominant one, so a nonzero v cannot be parallel to it: v = (0,0,2) gives (-2,0,0).
  BtPoint axis(0.0f, 1.0f, 0.0f);
  if (ax >= ay && ax >= az) {
    axis = BtPoint(0.0f, 0.0f, 1.0f);
  } else if (ay > ax && ay >= az) {
    axis = BtPoint(1.0f, 0.0f, 0.0f);
  }
  return BtVec3Cross(v, axis);
}

void BtVec3Perpendicular(float out[3], const float v[3]) {
  const BtPoint p = BtVec3Perpendicular(BtPoint(v[0], v[1], v[2]));
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

// ---------------------------------------------------------------------------
// Rotation orders

bool BtRotationOrderTriple(BtRotationOrder order, int out[3]) {
  if (!isValidOrder(order)) return false;
  for (int p = 0; p < 3; ++p) out[p] = kOrders[order].axes[p];
  return true;
}

BtDArray<int> BtRotationOrderAxes(BtRotationOrder order) {
  BtDArray<int> axes;
  int triple[3];
  if (BtRotationOrderTriple(order, triple)) {
    for (int value : triple) axes.append(value);
  }
  return axes;
}

BtRotationOrder BtRotationOrderFromAxes(const int axes[3]) {
  for (int order = 0; order < 6; ++order) {
    const int* t = kOrders[order].axes;
    if (t[0] == axes[0] && t[1] == axes[1] && t[2] == axes[2]) return static_cast<BtRotationOrder>(order);
  }
  // The fallback is itself a valid order, so a caller cannot tell a real (3, 2, 1) from a triple
  // that matched no row, such as (1, 2, 1).
  return BtRotationOrderZYX;
}

BtRotationOrder BtRotationOrderFromAxes(const BtDArray<int>& axes) {
  if (axes.count() < 3) return BtRotationOrderZYX;
  const int triple[3] = {axes[0], axes[1], axes[2]};
  return BtRotationOrderFromAxes(triple);
}

BtStr BtRotationOrderName(BtRotationOrder order) {
  if (!isValidOrder(order)) return BtStr();
  return BtStr(kOrders[order].name);
}

int BtRotationOrderFromName(BtRotationOrder& order, const BtStr& name) {
  if (name.isNull()) return 0;
  for (int candidate = 0; candidate < 6; ++candidate) {
    if (equalsNoCase(name.c_str(), kOrders[candidate].name)) {
      order = static_cast<BtRotationOrder>(candidate);
      return 1;
    }
  }
  return 0;
}

bool BtRotationOrderFromName(BtRotationOrder* order, const BtStr& name) {
  // The null test must come first, since the call binds *order to a reference.
  return order != nullptr && BtRotationOrderFromName(*order, name) == 1;
}

// ---------------------------------------------------------------------------
// Quaternions

BtQuat BtQuatMultiply(const BtQuat& a, const BtQuat& b) {
  const BtPoint av(a.x, a.y, a.z);
  const BtPoint bv(b.x, b.y, b.z);
  const BtPoint v = bv * a.w + av * b.w + BtVec3Cross(av, bv);
  return {a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z), v.x, v.y, v.z};
}

float BtQuatDot(const BtQuat& a, const BtQuat& b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }

BtQuat BtQuatNegate(const BtQuat& q) { return {-q.w, -q.x, -q.y, -q.z}; }

BtQuat BtQuatScale(const BtQuat& q, float s) { return {q.w * s, q.x * s, q.y * s, q.z * s}; }

BtQuat BtQuatAdd(const BtQuat& a, const BtQuat& b) { return {a.w + b.w, a.x + b.x, a.y + b.y, a.z + b.z}; }

BtQuat BtQuatConjugate(const BtQuat& q) { return {q.w, -q.x, -q.y, -q.z}; }

// Two cross products replace the full product q v q*, which is valid only for a unit q. For a
// quarter turn about z, q = (0.7071, 0, 0, 0.7071), and v = (1,0,0): t = (0, 1.4142, 0), v + w t =
// (1,1,0), and u x t = (-1,0,0) leaves (0,1,0).
BtPoint BtQuatRotate(const BtPoint& v, const BtQuat& q) {
  const BtPoint u(q.x, q.y, q.z);
  const BtPoint t = BtVec3Cross(u, v) * 2.0f;
  return v + t * q.w + BtVec3Cross(u, t);
}

BtQuat BtQuatSlerp(const BtQuat& q0, const BtQuat& q1, float t) {
  const float d = BtQuatDot(q0, q1);
  const float s = std::sqrt(1.0f - d * d);
  // Written as a negation so that NaN is caught too: rounding can push |d| just past 1, which
  // makes the square root NaN. Equal and opposite inputs give s = 0 and would otherwise divide by
  // zero.
  if (!(s > 0.0f)) return q0;
  const float theta = std::acos(d);
  return BtQuatAdd(BtQuatScale(q0, std::sin((1.0f - t) * theta) / s),
                   BtQuatScale(q1, std::sin(t * theta) / s));
}

BtRotMatrix BtQuatToRotMatrix(const BtQuat& q) {
  const float w = q.w;
  const float x = q.x;
  const float y = q.y;
  const float z = q.z;
  // Each line of three is the image of one unit axis, x then y then z, as row vectors require. The
  // 1 - 2(...) diagonal assumes unit length.
  return BtRotMatrix(1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * (x * y + z * w), 2.0f * (x * z - y * w),
                     2.0f * (x * y - z * w), 1.0f - 2.0f * z * z - 2.0f * x * x, 2.0f * (y * z + x * w),
                     2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * x * x - 2.0f * y * y);
}

BtQuat BtRotMatrixToQuat(const BtRotMatrix& m) {
  float angles[3];
  // The xyz matrix is Rz * Ry * Rx, with z acting first on a row vector. The product qx qy qz
  // below also applies qz first, so the order passed here and the product order must change
  // together.
  BtRotMatrixToEulerAngles(angles, BtRotationOrderXYZ, m);
  const BtQuat qx(std::cos(angles[0] / 2.0f), std::sin(angles[0] / 2.0f), 0.0f, 0.0f);
  const BtQuat qy(std::cos(angles[1] / 2.0f), 0.0f, std::sin(angles[1] / 2.0f), 0.0f);
  const BtQuat qz(std::cos(angles[2] / 2.0f), 0.0f, 0.0f, std::sin(angles[2] / 2.0f));
  return BtQuatMultiply(BtQuatMultiply(qx, qy), qz);
}

// ---------------------------------------------------------------------------
// Rotation vectors

BtRotMatrix BtRotationVectorToRotMatrix(const BtPoint& v) {
  const float angle = BtLength(v);
  // The negated test also sends a NaN length to the identity.
  if (!(angle > 0.0f)) return BtRotMatrix(1.0f);
  return BtRotationAboutAxis(v / angle, angle);
}

BtPoint BtRotMatrixToRotationVector(const BtRotMatrix& m) {
  const BtQuat q = BtRotMatrixToQuat(m);
  const BtPoint axis(q.x, q.y, q.z);
  const float n = BtLength(axis);
  float angle = 2.0f * std::atan2(n, q.w);
  // A quaternion with negative w describes a turn of more than pi. With n = 0.5 and w = -0.866 the
  // angle is 300 degrees, and taking off a full turn gives the same rotation as -60 degrees about
  // the same axis.
  if (angle > kPi) {
    angle -= kTwoPi;
  } else if (angle < -kPi) {
    angle += kTwoPi;
  }
  // Dividing by a tiny n would magnify rounding. With w near 1 the angle is about 2n, so twice the
  // vector part is the limit of the same formula.
  if (static_cast<double>(n) > 0.001) return axis * angle / n;
  return axis * 2.0f;
}

// ---------------------------------------------------------------------------
// Orthonormalisation

namespace {

// Coefficients 2..9 of the binomial series of (1 + x)^(-1/2).
constexpr float kInverseSqrtSeries[8] = {3.0f / 8.0f,      -5.0f / 16.0f,    35.0f / 128.0f,
                                         -63.0f / 256.0f,  231.0f / 1024.0f, -429.0f / 2048.0f,
                                         6435.0f / 32768.0f, -12155.0f / 65536.0f};

// Row r of the result is the cross product of the other two rows. A proper rotation equals its own
// cofactor matrix, which is what BtReorthonormalizeRotMatrix uses.
BtRotMatrix cofactorMatrix(const BtRotMatrix& m) {
  BtRotMatrix c(0.0f);
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      const int r1 = (r + 1) % 3;
      const int r2 = (r + 2) % 3;
      const int k1 = (k + 1) % 3;
      const int k2 = (k + 2) % 3;
      // Cyclic index order builds the sign of (-1)^(r+k) into the 2x2 minor.
      c(r, k) = m(r1, k1) * m(r2, k2) - m(r1, k2) * m(r2, k1);
    }
  }
  return c;
}

}  // namespace

void orthonormalize(BtRotMatrix& r) {
  // e measures how far the columns are from orthonormal. The series is usable only while e is
  // small, so this corrects drift and does not repair an arbitrary matrix.
  const BtRotMatrix e = r.transposed() * r - BtRotMatrix(1.0f);
  // Starts at e, so the first multiplication in the loop gives e^2, the power that belongs to the
  // first table entry.
  BtRotMatrix power = e;
  BtRotMatrix series = BtRotMatrix(1.0f) + e * -0.5f;
  for (float coefficient : kInverseSqrtSeries) {
    power = power * e;
    series += power * coefficient;
  }
  r = r * series;
}

void BtReorthonormalizeRotMatrix(BtRotMatrix& r) {
  for (int pass = 0; pass < 2; ++pass) {
    // Rows and columns must have nonzero length, because the divisions are unguarded. Normalising
    // the columns disturbs the rows slightly, one reason for a second pass.
    for (int i = 0; i < 3; ++i) r.setRow(i, r.row(i) / BtLength(r.row(i)));
    for (int j = 0; j < 3; ++j) {
      const float length = BtLength(r.column(j));
      for (int i = 0; i < 3; ++i) r(i, j) /= length;
    }
    const BtRotMatrix cofactors = cofactorMatrix(r);
    // Averaging leaves a proper rotation as it is and pulls a nearby matrix towards one. The input
    // must be right-handed: for a mirror such as diag(1, 1, -1) the cofactors are the negative and
    // the mean is zero.
    r = (r + cofactors) * 0.5f;
  }
}

BtCoordSystem& BtOrthonormalizeRotation(BtCoordSystem& m) {
  BtRotMatrix r = BtGetRotation(m);
  orthonormalize(r);
  BtSetRotation(m, r);
  return m;
}

// ---------------------------------------------------------------------------
// Euler angles

BtRotMatrix& BtEulerAnglesToRotMatrix(BtRotMatrix& out, const float angles[3], const int axes[3]) {
  if (!isValidTriple(axes)) {
    out = BtRotMatrix(1.0f);
    return out;
  }
  // Each later axis is multiplied on the left, so for a row vector the last axis of the triple
  // acts first.
  BtRotMatrix m = elementaryRotation(axes[0], angles);
  m = elementaryRotation(axes[1], angles) * m;
  m = elementaryRotation(axes[2], angles) * m;
  out = m;
  return out;
}

BtRotMatrix& BtEulerAnglesToRotMatrix(BtRotMatrix& out, const BtDArray<float>& angles,
                                      const BtDArray<int>& axes) {
  if (angles.count() < 3 || axes.count() < 3) {
    out = BtRotMatrix(1.0f);
    return out;
  }
  return BtEulerAnglesToRotMatrix(out, angles.data(), axes.data());
}

BtRotMatrix& BtEulerAnglesToRotMatrix(BtRotMatrix& out, float angleX, float angleY, float angleZ,
                                      const BtDArray<int>& axes) {
  const float angles[3] = {angleX, angleY, angleZ};
  if (axes.count() < 3) {
    out = BtRotMatrix(1.0f);
    return out;
  }
  return BtEulerAnglesToRotMatrix(out, angles, axes.data());
}

BtRotMatrix& BtEulerAnglesToRotMatrix(BtRotMatrix& out, const float angles[3], BtRotationOrder order) {
  // An unknown order leaves the zeros in place, and the overload called below turns that triple
  // into the identity.
  int axes[3] = {0, 0, 0};
  BtRotationOrderTriple(order, axes);
  return BtEulerAnglesToRotMatrix(out, angles, axes);
}

namespace {

// Decomposition for three distinct axes i, j, k (0-based).
void eulerDistinctAxes(float& first, float& second, float& third, const BtRotMatrix& m, int i, int j,
                       int k) {
  // For the cyclic orders m(k, i) is the sine of the middle angle and r the size of its cosine. As
  // r is not negative, atan2 keeps the middle angle within a quarter turn of zero.
  const float r = std::sqrt(m(k, k) * m(k, k) + m(k, j) * m(k, j));
  second = std::atan2(m(k, i), r);
  if (static_cast<double>(m(k, i)) >= kGimbalThreshold) {
    // Near +pi/2 the separate terms for first and third shrink with r, but these combinations
    // carry the factor 1 + sin(second) and fix first + third well. When r is exactly 0 only the
    // sum is known and is split evenly: g = 1.0 gives 0.5 and 0.5.
    const float g = std::atan2(m(i, j) + m(j, k), m(j, j) - m(i, k));
    first = (r == 0.0f) ? g / 2.0f : std::atan2(-m(k, j), m(k, k));
    third = g - first;
  } else if (static_cast<double>(m(k, i)) > -kGimbalThreshold) {
    // The cosine is at least about 0.707 here, so both quotients are well conditioned.
    first = std::atan2(-m(k, j), m(k, k));
    third = std::atan2(-m(j, i), m(i, i));
  } else {
    const float g = std::atan2(m(j, k) - m(i, j), m(j, j) + m(i, k));
    first = (r == 0.0f) ? g / 2.0f : std::atan2(-m(k, j), m(k, k));
    // g is first - third on this side. Both terms can reach pi in size, so third may lie outside
    // [-pi, pi].
    third = first - g;
  }
}

// Decomposition for a triple whose first and third axes are both i.
void eulerRepeatedAxis(float& first, float& second, float& third, const BtRotMatrix& m, int i, int j) {
  // l becomes the axis that is neither i nor j.
  int l = (i + 1) % 3;
  if (l == j) l = (i + 2) % 3;
  const float r = std::sqrt(m(i, l) * m(i, l) + m(i, j) * m(i, j));
  // m(i, i) is the cosine of the middle angle, so this angle lies in [0, pi] before any mirroring
  // by the caller. The singular positions are 0 and pi, where only the sum or the difference of
  // the outer angles is determined.
  second = std::atan2(r, m(i, i));
  if (static_cast<double>(m(i, i)) >= kGimbalThreshold) {
    const float g = std::atan2(m(j, l) - m(l, j), m(j, j) + m(l, l));
    first = (r == 0.0f) ? g / 2.0f : std::atan2(m(i, j), -m(i, l));
    third = g - first;
  } else if (static_cast<double>(m(i, i)) > -kGimbalThreshold) {
    first = std::atan2(m(i, j), -m(i, l));
    third = std::atan2(m(j, i), m(l, i));
  } else {
    const float g = std::atan2(m(j, l) + m(l, j), m(j, j) - m(l, l));
    first = (r == 0.0f) ? g / 2.0f : std::atan2(m(i, j), -m(i, l));
    third = first - g;
  }
}

}  // namespace

void BtRotMatrixToEulerAngles(float out[3], const int axes[3], const BtRotMatrix& m) {
  if (!isValidTriple(axes)) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  const int i = axes[0] - 1;
  const int j = axes[1] - 1;
  const int k = axes[2] - 1;
  float first = 0.0f;
  float second = 0.0f;
  float third = 0.0f;
  if (i == k) {
    eulerRepeatedAxis(first, second, third, m, i, j);
  } else {
    eulerDistinctAxes(first, second, third, m, i, j, k);
  }
  // The formulas are written for the cyclic orders; the others are their mirror.
  if (j != (i + 1) % 3) {
    // The order zyx has i = 2 and j = 1, while the cyclic successor of 2 is 0, so its angles are
    // negated.
    first = -first;
    second = -second;
    third = -third;
  }
  // Stored by axis to match elementaryRotation: for zyx the first angle goes to out[2].
  out[i] = first;
  out[j] = second;
  out[k] = third;
}

void BtRotMatrixToEulerAngles(float out[3], BtRotationOrder order, const BtRotMatrix& m) {
  int axes[3] = {0, 0, 0};
  BtRotationOrderTriple(order, axes);
  BtRotMatrixToEulerAngles(out, axes, m);
}

// ---------------------------------------------------------------------------
// Choosing between equivalent Euler solutions

namespace {

// Half a turn on both outer axes, with the middle angle mirrored about pi/2, gives the same
// rotation for three distinct axes. Nothing is wrapped: (0.1, 0.2, 0.3) becomes about (3.24, 2.94,
// 3.44), and the strategies remove whole turns afterwards.
void twinOf(float twin[3], const float candidate[3]) {
  twin[0] = candidate[0] + kPi;
  twin[1] = kPi - candidate[1];
  twin[2] = candidate[2] + kPi;
}

float squaredDistance(const float a[3], const float b[3]) {
  float sum = 0.0f;
  for (int p = 0; p < 3; ++p) sum += (a[p] - b[p]) * (a[p] - b[p]);
  return sum;
}

bool applyStrategy(int mode, float out[3], const float reference[3], const float candidate[3]) {
  switch (mode) {
    case 0:
      BtEulerNearestFlip(out, reference, candidate);
      return true;
    case 1:
      BtEulerNearestBySign(out, reference, candidate);
      return true;
    default:
      // False means that out was not written, so callers must return or keep their earlier values.
      return false;
  }
}

}  // namespace

void BtEulerNearestFlip(float out[3], const float reference[3], const float candidate[3]) {
  float twin[3];
  twinOf(twin, candidate);
  float wrappedCandidate[3];
  float wrappedTwin[3];
  for (int p = 0; p < 3; ++p) {
    // Wrapping has to come before the distances, or whole turns would count as error. For
    // reference (0,0,0) and candidate (3,3,3) the twin wraps to about (-0.14, 0.14, -0.14) and
    // wins with 0.06 against 27.
    wrappedCandidate[p] = BtWrapAngleNear(reference[p], candidate[p]);
    wrappedTwin[p] = BtWrapAngleNear(reference[p], twin[p]);
  }
  const bool takeTwin = squaredDistance(wrappedTwin, reference) < squaredDistance(wrappedCandidate, reference);
  for (int p = 0; p < 3; ++p) out[p] = takeTwin ? wrappedTwin[p] : wrappedCandidate[p];
}

void BtEulerNearestBySign(float out[3], const float reference[3], const float candidate[3]) {
  float base[3] = {candidate[0], candidate[1], candidate[2]};
  // The sum is zero when the two middle angles have cosines of opposite sign, or when both lie on
  // the bound. If just one lies on the bound the candidate is kept.
  if (BtCosSign(reference[1]) + BtCosSign(candidate[1]) == 0) twinOf(base, candidate);
  for (int p = 0; p < 3; ++p) {
    // Adding 0.5 before floor rounds to the nearest whole turn. Reference 6.0 and base 0.1 give
    // 0.939 + 0.5, so one turn is added and the result is 6.383.
    const double turns = std::floor((static_cast<double>(reference[p]) - base[p]) / kTwoPiD + 0.5);
    out[p] = static_cast<float>(base[p] + kTwoPiD * turns);
  }
}

void BtEulerNearest(BtDArray<float>& out, const BtDArray<float>& reference,
                    const BtDArray<float>& candidate) {
  if (reference.count() < 3 || candidate.count() < 3) return;
  float result[3];
  if (!applyStrategy(eulerSolutionMode, result, reference.data(), candidate.data())) return;
  out.setSize(3);
  for (int p = 0; p < 3; ++p) out[p] = result[p];
}

void BtEulerNearest(int mode, float out[3], const float reference[3], const float candidate[3],
                    const int axes[3]) {
  if (!isValidTriple(axes)) return;
  float ref[3];
  float cand[3];
  for (int p = 0; p < 3; ++p) {
    // The strategies treat slot 1 as the middle angle, so the angles must be put in triple order:
    // axes (3, 1, 2) gather z, x, y.
    ref[p] = reference[axes[p] - 1];
    cand[p] = candidate[axes[p] - 1];
  }
  float result[3];
  if (!applyStrategy(mode, result, ref, cand)) return;
  for (int p = 0; p < 3; ++p) out[axes[p] - 1] = result[p];
}

void BtEulerNearest(float out[3], const float reference[3], const float candidate[3], const int axes[3]) {
  BtEulerNearest(eulerSolutionMode, out, reference, candidate, axes);
}

void BtEulerNearest(BtDArray<float>& out, const BtDArray<float>& reference,
                    const BtDArray<float>& candidate, const BtDArray<int>& axes) {
  if (reference.count() < 3 || candidate.count() < 3 || axes.count() < 3) return;
  float result[3] = {0.0f, 0.0f, 0.0f};
  // Preloading the present values lets them survive when the called overload declines. Elements
  // that out did not have become 0.
  for (int p = 0; p < 3 && p < out.count(); ++p) result[p] = out[p];
  BtEulerNearest(eulerSolutionMode, result, reference.data(), candidate.data(), axes.data());
  out.setSize(3);
  for (int p = 0; p < 3; ++p) out[p] = result[p];
}

void BtSetEulerSolutionMode(int mode) { eulerSolutionMode = mode; }

int BtGetEulerSolutionMode() { return eulerSolutionMode; }

void BtExtractAxisRotation(BtRotMatrix& m, int axisIndex) {
  // The wanted axis comes first in each triple, so the two angles to be dropped are the middle and
  // last ones.
  static constexpr int kTriples[3][3] = {{1, 3, 2}, {2, 1, 3}, {3, 2, 1}};
  if (axisIndex < 0 || axisIndex > 2) return;
  const int* triple = kTriples[axisIndex];

  float angles[3];
  BtRotMatrixToEulerAngles(angles, triple, m);
  float referenceA[3] = {0.0f, 0.0f, 0.0f};
  float referenceB[3] = {0.0f, 0.0f, 0.0f};
  referenceA[axisIndex] = angles[axisIndex];
  // The second reference lies half a turn away on the wanted axis, where a twin solution would
  // have its first angle.
  referenceB[axisIndex] = angles[axisIndex] + kPi;

  // Both start from the decomposition, so they hold usable angles even when an unknown mode leaves
  // them untouched.
  float solutionA[3] = {angles[0], angles[1], angles[2]};
  float solutionB[3] = {angles[0], angles[1], angles[2]};
  BtEulerNearest(solutionA, referenceA, angles, triple);
  BtEulerNearest(solutionB, referenceB, angles, triple);

  float offAxisA = 0.0f;
  float offAxisB = 0.0f;
  for (int axis = 0; axis < 3; ++axis) {
    if (axis == axisIndex) continue;
    offAxisA += std::fabs(solutionA[axis]);
    offAxisB += std::fabs(solutionB[axis]);
  }
  // A tie goes to solution B.
  float* chosen = (offAxisB > offAxisA) ? solutionA : solutionB;
  for (int axis = 0; axis < 3; ++axis) {
    if (axis != axisIndex) chosen[axis] = 0.0f;
  }
  BtEulerAnglesToRotMatrix(m, chosen, triple);
}

// ---------------------------------------------------------------------------
// Angle helpers

float BtWrapAngleNear(float ref, float a) {
  // A NaN or an infinity cannot be brought near anything, and remainder would turn an infinite a
  // into NaN.
  if (!std::isfinite(ref) || !std::isfinite(a)) return a;
  // Far away (or so large that subtracting a turn would not change a): one
  // reduction step in double first, so that the loops below stay short.
  constexpr int kMaxTurnSteps = 64;
  if (std::fabs(static_cast<double>(a) - ref) > kMaxTurnSteps * kTwoPiD) {
    a = static_cast<float>(ref + std::remainder(static_cast<double>(a) - ref, kTwoPiD));
  }
  // The step limit guarantees an end even where float spacing makes a subtraction ineffective. For
  // ref 0, a = 7 takes one step to 0.7168.
  for (int step = 0; a > ref + kPi && step < kMaxTurnSteps; ++step) a -= kTwoPi;
  for (int step = 0; a < ref - kPi && step < kMaxTurnSteps; ++step) a += kTwoPi;
  return a;
}

int BtCosSign(float a) {
  const float quotient = static_cast<float>(-a / kTwoPiD);
  // The quotient has its sign reversed, so turns is the number to add: a = 4 gives floor(-0.137) =
  // -1 and wraps to -2.283, outside the quarter-turn bounds, hence -1.
  const float turns = std::floor(quotient + 0.5f);
  const float wrapped = static_cast<float>(a + kTwoPiD * turns);
  if (wrapped > -kHalfPi && wrapped < kHalfPi) return 1;
  if (wrapped < -kHalfPi || wrapped > kHalfPi) return -1;
  return 0;
}

float BtAsinWithCosSign(float s, float c) {
  // Rounding can leave a computed sine just over 1, for which asin would return NaN.
  if (s > 1.0f) s = 1.0f;
  if (s < -1.0f) s = -1.0f;
  const float a = std::asin(s);
  // pi - a has the same sine but a cosine of opposite sign: s = 0.5 with c = -1 gives 2.618 rather
  // than 0.5236.
  return c < 0.0f ? kPi - a : a;
}

void BtAtan2(float* out, float y, float x) { *out = std::atan2(y, x); }
