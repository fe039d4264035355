/*
 * Recovers rotations and translations linking a body tracked by markers to an IMU mounted on it.
 * Rotation fits come down to one SVD step: marker poses feed it centred point clouds, while the
 * base and world fits feed it rotation vectors between neighbouring samples. The translation fit
 * needs the world rotation first, because it turns IMU positions by it before setting up its
 * linear system. That system is solved in single precision and checked against a double-precision
 * elimination. The functions share no state, so the order of calls comes only from the arguments
 * they need.
 */
#include "app/pose_fit.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <vector>

#include "app/parallel_ranges.h"
#include "toolkit/numerics/bt_rotation.h"
#include "toolkit/numerics/bt_svd.h"

namespace {

BtPoint toPoint(const Vector& v) { return BtPoint(v.x, v.y, v.z); }
Vector toVector(const BtPoint& p) { return Vector{p.x, p.y, p.z}; }

float squaredLength(const BtPoint& p) { return p.x * p.x + p.y * p.y + p.z * p.z; }

// Copies the leading 3x3 block, so that SVD factors can use the rotation type's handedness test
// and transpose.
BtRotMatrix toRotMatrix(const BtFloatMatrix& m) {
  BtRotMatrix r(0.0f);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r(i, j) = m(i, j);
  }
  return r;
}

// Changing the sign of one column flips the sign of the determinant, which turns a left-handed
// orthogonal matrix into a right-handed one.
void negateThirdColumn(BtRotMatrix& m) {
  for (int i = 0; i < 3; ++i) m(i, 2) = -m(i, 2);
}

// vector(R_{k-1}, R_k) for k = 1..n-1, on the pool when there is one.
template <class Vector>
BtDArray<BtPoint> relativeVectors(const BtDArray<Rotation>& rotations, BtWorkerPool* pool,
                                  const Vector& vector) {
  BtDArray<BtPoint> vectors;
  // Clamped because an empty list would otherwise give -1; one rotation gives 0 and four give 3.
  const int count = std::max(0, rotations.count() - 1);
  // Sized before any range runs: the workers write straight into their slots and must not resize
  // the array.
  vectors.setSize(count);
  // Each index reads rotations k and k + 1 but writes slot k alone, so separate ranges never write
  // the same element and the split does not change the result.
  const auto fill = [&](int begin, int end) {
    for (int k = begin; k < end; ++k) vectors[k] = vector(rotations[k], rotations[k + 1]);
  };
  if (pool != nullptr) {
    runInRanges(*pool, count, fill);
  } else {
    fill(0, count);
  }
  return vectors;
}

// A pivot of the double-precision translation fit at most this share of the
// largest diagonal element counts as vanishing: a body turning about one
// axis alone leaves the translations along it to rounding in any precision.
constexpr double kVanishingPivotShare = 1e-12;

// The normal equations of fitPoseSetTranslations summed and solved in double
// precision (u, then v); absent when they cannot be solved.
std::optional<std::array<double, 6>> exactTranslations(const BtDArray<Pose>& bodyPoses,
                                                       const BtDArray<BtPoint>& d, int poses) {
  // Row-major 6x6 system with unknowns 0..2 for u and 3..5 for v. The factor 2 of the
  // single-precision sums is left out here; it stands on both sides and does not move the
  // solution.
  std::vector<double> normal(36, 0.0);
  std::vector<double> rhs(6, 0.0);
  for (int k = 0; k < poses; ++k) {
    const BtRotMatrix& r = bodyPoses[k].rotation;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double rrt = 0.0;
        // The cast comes before the multiplication, so the product itself is formed in double;
        // casting the finished float product would keep its rounding error.
        for (int l = 0; l < 3; ++l) rrt += static_cast<double>(r(i, l)) * r(j, l);
        normal[i * 6 + j] += rrt;
        normal[i * 6 + 3 + j] += r(i, j);
        normal[(3 + i) * 6 + j] += r(j, i);
        rhs[i] += static_cast<double>(r(i, j)) * d[k][j];
      }
      // Adds the identity once per pose, so the lower right block ends as the number of poses on
      // its diagonal.
      normal[(3 + i) * 6 + 3 + i] += 1.0;
      rhs[3 + i] += d[k][i];
    }
  }
  std::vector<double> x;
  // An absent result is not an error for the caller, which then keeps its single-precision
  // solution.
  if (!solveLinearSystem(normal, rhs, x, 6, kVanishingPivotShare)) return std::nullopt;
  return std::array<double, 6>{x[0], x[1], x[2], x[3], x[4], x[5]};
}

}  // namespace

BtPoint pointsCentroid(const BtDArray<BtPoint>& points) {
  // Returns early because the division below would be 0/0 for an empty list.
  if (points.isEmpty()) return BtPoint();
  BtPoint sum;
  for (const BtPoint& p : points) sum += p;
  return sum / static_cast<float>(points.count());
}

BtPoint pointsCentroid(const BtDArray<Vector>& points) {
  if (points.isEmpty()) return BtPoint();
  BtPoint sum;
  for (const Vector& v : points) sum += toPoint(v);
  return sum / static_cast<float>(points.count());
}

BtDArray<BtPoint> translatePoints(const BtDArray<BtPoint>& points, const BtPoint& offset) {
  BtDArray<BtPoint> moved;
  moved.setSize(points.count());
  for (int i = 0; i < points.count(); ++i) moved[i] = points[i] + offset;
  return moved;
}

BtDArray<Vector> translatePoints(const BtDArray<Vector>& points, const BtPoint& offset) {
  BtDArray<Vector> moved;
  moved.setSize(points.count());
  for (int i = 0; i < points.count(); ++i) moved[i] = toVector(toPoint(points[i]) + offset);
  return moved;
}

// Rows of M follow b and columns follow a, so with M = U·S·Vᵀ the product U·Vᵀ turns b towards a.
// For example, b = (1,0,0) with a = (0,1,0) adds 1 to m(0,1), which favours a rotation taking x to
// y. Swapping the arguments gives the inverse rotation.
BtRotMatrix fitRotation(const BtDArray<BtPoint>& a, const BtDArray<BtPoint>& b) {
  BtFloatMatrix m(3, 3);
  const int pairs = std::min(a.count(), b.count());
  for (int i = 0; i < pairs; ++i) {
    for (int k = 0; k < 3; ++k) {
      for (int j = 0; j < 3; ++j) m(k, j) += b[i][k] * a[i][j];
    }
  }
  BtSvd svd;
  computeSvd(svd, m, true, true, true);
  BtRotMatrix u = toRotMatrix(svd.U);
  BtRotMatrix v = toRotMatrix(svd.V);
  const bool uRight = u.isRightHanded();
  const bool vRight = v.isRightHanded();
  // The product's determinant is the product of both signs. Two left-handed factors already give
  // (-1)·(-1) = +1 and are left alone; only a mixed pair would give a reflection.
  if (!uRight && vRight) {
    negateThirdColumn(u);
  } else if (!vRight && uRight) {
    negateThirdColumn(v);
  }
  return u * v.transposed();
}

OptionalPose bodyPoseFromMarkers(const MarkerFrameView& frame,
                                 const BtDArray<Vector>& markerLocals) {
  if (markerLocals.count() < 3) return std::nullopt;
  // Entries beyond the shortest list are ignored: 5 positions, 4 visibility flags and 5 locals
  // leave 4 markers to consider.
  const int markers =
      std::min({frame.positions.count(), frame.visible.count(), markerLocals.count()});
  // Sized once and cut to the visible markers: short arrays grow by one
  // element per append, which made this fit, run for every frame, spend
  // much of its time allocating.
  BtDArray<BtPoint> locals;
  BtDArray<BtPoint> measured;
  locals.setSize(markers);
  measured.setSize(markers);
  // Serves as both the count and the next write slot. Both arrays are written at the same slot, so
  // a hidden marker leaves no hole and each local stays paired with its own measurement.
  int visible = 0;
  for (int i = 0; i < markers; ++i) {
    if (!frame.visible[i]) continue;
    locals[visible] = toPoint(markerLocals[i]);
    measured[visible] = toPoint(frame.positions[i]);
    ++visible;
  }
  // Checked again after filtering, since enough locals may exist while too few are seen; two
  // points leave the turn about their connecting line open.
  if (visible < 3) return std::nullopt;
  locals.setSize(visible);
  measured.setSize(visible);

  // Subtracting each cloud's centroid removes the translation, so the rotation can be fitted
  // alone. Both centroids must cover the same visible markers, which is why the arrays are cut
  // first.
  const BtPoint localCentre = pointsCentroid(locals);
  const BtPoint measuredCentre = pointsCentroid(measured);
  // Measured points go first and locals second, so the rotation maps local to measured
  // coordinates.
  const BtRotMatrix rotation = fitRotation(translatePoints(measured, -measuredCentre),
                                           translatePoints(locals, -localCentre));
  // The translation carries the rotated local centroid onto the measured one. With no rotation, a
  // local centre (1,0,0) and measured centre (4,2,0) give (3,2,0).
  return Pose{measuredCentre - rotation.multiplyRowVector(localCentre), rotation};
}

BtDArray<BtPoint> leftRelativeRotationVectors(const BtDArray<Rotation>& rotations,
                                              BtWorkerPool* pool) {
  return relativeVectors(rotations, pool, [](const Rotation& earlier, const Rotation& later) {
    // With B = baseᵀ·I·world, world cancels in this product and leaves baseᵀ·(I_{k-1}·I_kᵀ)·base,
    // so these vectors depend on base alone.
    return BtRotMatrixToRotationVector(earlier * later.transposed());
  });
}

BtDArray<BtPoint> rightRelativeRotationVectors(const BtDArray<Rotation>& rotations,
                                               BtWorkerPool* pool) {
  return relativeVectors(rotations, pool, [](const Rotation& earlier, const Rotation& later) {
    // The reversed order cancels base instead, leaving world as the only unknown.
    return BtRotMatrixToRotationVector(later.transposed() * earlier);
  });
}

BtRotMatrix fitBaseRotation(const BtDArray<Rotation>& body, const BtDArray<Rotation>& imu,
                            BtWorkerPool* pool) {
  // Body vectors are the target and IMU vectors the source, so the result maps IMU vectors onto
  // body vectors; both lists must be sampled at the same instants.
  return fitRotation(leftRelativeRotationVectors(body, pool),
                     leftRelativeRotationVectors(imu, pool));
}

BtRotMatrix fitWorldRotation(const BtDArray<Rotation>& body, const BtDArray<Rotation>& imu,
                             BtWorkerPool* pool) {
  return fitRotation(rightRelativeRotationVectors(body, pool),
                     rightRelativeRotationVectors(imu, pool));
}

float rotationFitError(const BtDArray<Rotation>& body, const BtDArray<Rotation>& imu,
                       const BtRotMatrix& base, const BtRotMatrix& world) {
  const BtDArray<BtPoint> leftBody = leftRelativeRotationVectors(body);
  const BtDArray<BtPoint> leftIMU = leftRelativeRotationVectors(imu);
  const BtDArray<BtPoint> rightBody = rightRelativeRotationVectors(body);
  const BtDArray<BtPoint> rightIMU = rightRelativeRotationVectors(imu);
  // The right lists have the same lengths as the left ones, as both sides yield one vector per
  // neighbouring pair, so this count bounds all four.
  const int pairs = std::min(leftBody.count(), leftIMU.count());
  if (pairs == 0) return FLT_MAX;
  float sum = 0.0f;
  for (int k = 0; k < pairs; ++k) {
    sum += squaredLength(leftBody[k] - base.multiplyRowVector(leftIMU[k]));
    sum += squaredLength(rightBody[k] - world.multiplyRowVector(rightIMU[k]));
  }
  // Left and right errors share one divisor, the number of pairs. One pair with a left gap of 3
  // and a right gap of 4 gives sqrt(9 + 16) = 5.
  return std::sqrt(sum / static_cast<float>(pairs));
}

std::optional<PoseSetTranslations> fitPoseSetTranslations(const BtDArray<Pose>& bodyPoses,
                                                          const BtDArray<Vector>& imuPositions,
                                                          const BtRotMatrix& worldRotation) {
  const int poses = std::min(bodyPoses.count(), imuPositions.count());
  BtDArray<BtPoint> d;
  d.setSize(poses);
  for (int k = 0; k < poses; ++k) {
    // The IMU position in the body's world axes, relative to the body origin. With no world
    // rotation, p = (5,0,0) and t = (2,0,0) give d = (3,0,0).
    d[k] = worldRotation.multiplyRowVector(toPoint(imuPositions[k])) - bodyPoses[k].translation;
  }

  // Normal equations of r_k = d_kᵀ − [R_kᵀ | I]·(u, v)ᵀ, times 2:
  //   [Σ R·Rᵀ  Σ R ] (u)   (Σ R·d_kᵀ)
  //   [Σ Rᵀ    n·I ] (v) = (Σ d_kᵀ  )
  BtFloatMatrix normal(6, 6);
  BtFloatMatrix rhs(6, 1);
  for (int k = 0; k < poses; ++k) {
    const BtRotMatrix& r = bodyPoses[k].rotation;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        float rrt = 0.0f;
        for (int l = 0; l < 3; ++l) rrt += r(i, l) * r(j, l);
        normal(i, j) += 2.0f * rrt;
        // The two off-diagonal blocks are transposes of each other, which keeps the system
        // symmetric; a change to one needs the matching change to the other.
        normal(i, 3 + j) += 2.0f * r(i, j);
        normal(3 + i, j) += 2.0f * r(j, i);
      }
      normal(3 + i, 3 + i) += 2.0f;
      float rd = 0.0f;
      for (int j = 0; j < 3; ++j) rd += r(i, j) * d[k][j];
      rhs(i, 0) += 2.0f * rd;
      rhs(3 + i, 0) += 2.0f * d[k][i];
    }
  }
  BtFloatMatrix solution;
  if (BtSolveLeastSquares(normal, rhs, solution) == 0 || !solution.isFinite()) return std::nullopt;

  BtPoint u(solution(0, 0), solution(1, 0), solution(2, 0));
  BtPoint v(solution(3, 0), solution(4, 0), solution(5, 0));
  if (const std::optional<std::array<double, 6>> exact = exactTranslations(bodyPoses, d, poses)) {
    const BtPoint exactU(static_cast<float>((*exact)[0]), static_cast<float>((*exact)[1]),
                         static_cast<float>((*exact)[2]));
    const BtPoint exactV(static_cast<float>((*exact)[3]), static_cast<float>((*exact)[4]),
                         static_cast<float>((*exact)[5]));
    // A gap in either vector replaces both, since u and v solve one coupled system and must come
    // from the same solution. Gaps of 0.06 for u and 0.01 for v therefore still replace v.
    if (std::sqrt(squaredLength(u - exactU)) > kExactTranslationGap ||
        std::sqrt(squaredLength(v - exactV)) > kExactTranslationGap) {
      u = exactU;
      v = exactV;
    }
  }
  // Computed after the choice between solutions, so the reported error belongs to the translations
  // returned.
  float residual = 0.0f;
  for (int k = 0; k < poses; ++k) {
    residual += squaredLength(d[k] - bodyPoses[k].rotation.multiplyRowVector(u) - v);
  }
  PoseSetTranslations result;
  result.base = u;
  // From p·W − t = u·R + v follows p·W − v = u·R + t, so the offset added to the rotated IMU
  // position is −v.
  result.world = -v;
  result.rmsResidual = poses > 0 ? std::sqrt(residual / static_cast<float>(poses)) : FLT_MAX;
  return result;
}

float angleBetween(const Rotation& a, const Rotation& b) {
  // For row vectors, applying a and then aᵀ·b equals applying b; the length of a rotation vector
  // is its angle.
  return BtLength(BtRotMatrixToRotationVector(a.transposed() * b));
}

BtDArray<Rotation> rotationsOfPoses(const BtDArray<Pose>& poses) {
  BtDArray<Rotation> rotations;
  rotations.setSize(poses.count());
  for (int i = 0; i < poses.count(); ++i) rotations[i] = poses[i].rotation;
  return rotations;
}

BtDArray<Vector> positionsOfPoses(const BtDArray<Pose>& poses) {
  BtDArray<Vector> positions;
  positions.setSize(poses.count());
  for (int i = 0; i < poses.count(); ++i) positions[i] = toVector(poses[i].translation);
  return positions;
}

// The matrix and right side are taken by value because elimination overwrites them. On a vanishing
// pivot x is untouched; on a non-finite result it is partly filled.
bool solveLinearSystem(std::vector<double> a, std::vector<double> b, std::vector<double>& x, int n,
                       double vanishingShare) {
  double largest = 0.0;
  for (int c = 0; c < n; ++c) largest = std::max(largest, std::fabs(a[c * n + c]));
  // Fixed from the diagonal before elimination changes it. A share of 1e-12 and a largest element
  // of 100 reject pivots up to 1e-10; a share of 0 still rejects a zero pivot.
  const double vanishing = vanishingShare * largest;
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r) {
      if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
    }
    // Written as a negated comparison so that a NaN pivot, for which every ordering test is false,
    // is rejected too.
    if (!(std::fabs(a[pivot * n + c]) > vanishing)) return false;
    for (int k = 0; k < n; ++k) std::swap(a[c * n + k], a[pivot * n + k]);
    std::swap(b[c], b[pivot]);
    for (int r = c + 1; r < n; ++r) {
      // The pivot has the largest magnitude in its column, so this factor stays within -1..1 and
      // limits the growth of rounding errors.
      const double factor = a[r * n + c] / a[c * n + c];
      for (int k = c; k < n; ++k) a[r * n + k] -= factor * a[c * n + k];
      b[r] -= factor * b[c];
    }
  }
  x.assign(n, 0.0);
  // Solves from the last unknown upwards, as each row needs those after it. Rows (2,1) and (1,3)
  // with right side (3,5) reduce to 2.5·x1 = 3.5, so x1 = 1.4 and x0 = (3 − 1.4)/2 = 0.8.
  for (int r = n - 1; r >= 0; --r) {
    double sum = b[r];
    for (int k = r + 1; k < n; ++k) sum -= a[r * n + k] * x[k];
    x[r] = sum / a[r * n + r];
    if (!std::isfinite(x[r])) return false;
  }
  return true;
}
