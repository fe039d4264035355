#include "app/pose_fit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <numbers>

#include "app/parallel_ranges.h"
#include "toolkit/numerics/bt_rotation.h"
#include "toolkit/numerics/bt_svd.h"

namespace {

BtPoint toPoint(const Vector& v) { return BtPoint(v.x, v.y, v.z); }
Vector toVector(const BtPoint& p) { return Vector{p.x, p.y, p.z}; }

float squaredLength(const BtPoint& p) { return p.x * p.x + p.y * p.y + p.z * p.z; }

BtRotMatrix toRotMatrix(const BtFloatMatrix& m) {
  BtRotMatrix r(0.0f);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r(i, j) = m(i, j);
  }
  return r;
}

void negateThirdColumn(BtRotMatrix& m) {
  for (int i = 0; i < 3; ++i) m(i, 2) = -m(i, 2);
}

// vector(R_{k-1}, R_k) for k = 1..n-1, on the pool when there is one.
template <class Vector>
BtDArray<BtPoint> relativeVectors(const BtDArray<Rotation>& rotations, BtWorkerPool* pool,
                                  const Vector& vector) {
  BtDArray<BtPoint> vectors;
  const int count = std::max(0, rotations.count() - 1);
  vectors.setSize(count);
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

// PoseSetTranslations::pinning (pose_fit.h) of the first `poses` body
// poses, from the fit's residual: squares, the sum of its squared lengths,
// and steps, that of its differences between successive poses.
float translationPinning(const BtDArray<Pose>& bodyPoses, int poses, double squares,
                         double steps) {
  if (poses < 2) return FLT_MAX;
  // S = Σ R_k·R_kᵀ − (Σ R_k)·(Σ R_k)ᵀ / n: the curvature of the residual in
  // BASE_POSE's translation once WORLD_POSE's follows it.
  double products[3][3] = {};
  double sums[3][3] = {};
  for (int k = 0; k < poses; ++k) {
    const BtRotMatrix& r = bodyPoses[k].rotation;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        sums[i][j] += r(i, j);
        for (int l = 0; l < 3; ++l) products[i][j] += static_cast<double>(r(i, l)) * r(j, l);
      }
    }
  }
  double curvature[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double outer = 0.0;
      for (int l = 0; l < 3; ++l) outer += sums[i][l] * sums[j][l];
      curvature[i][j] = products[i][j] - outer / poses;
    }
  }
  const double weakest = symmetricEigenvalues(curvature)[2];
  // The residual's mean square less its frame-to-frame part (white noise
  // contributes twice its mean square to successive differences).
  const double slow = std::max(0.0, squares / poses - steps / (2.0 * (poses - 1)));
  if (!(weakest > 0.0)) return slow > 0.0 ? FLT_MAX : 0.0f;
  const double pinning = std::sqrt(slow * poses / weakest);
  return std::isfinite(pinning) && pinning < FLT_MAX ? static_cast<float>(pinning) : FLT_MAX;
}

}  // namespace

BtPoint pointsCentroid(const BtDArray<BtPoint>& points) {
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
  const int markers =
      std::min({frame.positions.count(), frame.visible.count(), markerLocals.count()});
  // Sized once and cut to the visible markers: short arrays grow by one
  // element per append, which made this fit, run for every frame, spend
  // much of its time allocating.
  BtDArray<BtPoint> locals;
  BtDArray<BtPoint> measured;
  locals.setSize(markers);
  measured.setSize(markers);
  int visible = 0;
  for (int i = 0; i < markers; ++i) {
    if (!frame.visible[i]) continue;
    locals[visible] = toPoint(markerLocals[i]);
    measured[visible] = toPoint(frame.positions[i]);
    ++visible;
  }
  if (visible < 3) return std::nullopt;
  locals.setSize(visible);
  measured.setSize(visible);

  const BtPoint localCentre = pointsCentroid(locals);
  const BtPoint measuredCentre = pointsCentroid(measured);
  const BtRotMatrix rotation = fitRotation(translatePoints(measured, -measuredCentre),
                                           translatePoints(locals, -localCentre));
  return Pose{measuredCentre - rotation.multiplyRowVector(localCentre), rotation};
}

BtDArray<BtPoint> leftRelativeRotationVectors(const BtDArray<Rotation>& rotations,
                                              BtWorkerPool* pool) {
  return relativeVectors(rotations, pool, [](const Rotation& earlier, const Rotation& later) {
    return BtRotMatrixToRotationVector(earlier * later.transposed());
  });
}

BtDArray<BtPoint> rightRelativeRotationVectors(const BtDArray<Rotation>& rotations,
                                               BtWorkerPool* pool) {
  return relativeVectors(rotations, pool, [](const Rotation& earlier, const Rotation& later) {
    return BtRotMatrixToRotationVector(later.transposed() * earlier);
  });
}

BtRotMatrix fitBaseRotation(const BtDArray<Rotation>& body, const BtDArray<Rotation>& imu,
                            BtWorkerPool* pool) {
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
  const int pairs = std::min(leftBody.count(), leftIMU.count());
  if (pairs == 0) return FLT_MAX;
  float sum = 0.0f;
  for (int k = 0; k < pairs; ++k) {
    sum += squaredLength(leftBody[k] - base.multiplyRowVector(leftIMU[k]));
    sum += squaredLength(rightBody[k] - world.multiplyRowVector(rightIMU[k]));
  }
  return std::sqrt(sum / static_cast<float>(pairs));
}

std::optional<PoseSetTranslations> fitPoseSetTranslations(const BtDArray<Pose>& bodyPoses,
                                                          const BtDArray<Vector>& imuPositions,
                                                          const BtRotMatrix& worldRotation) {
  const int poses = std::min(bodyPoses.count(), imuPositions.count());
  BtDArray<BtPoint> d;
  d.setSize(poses);
  for (int k = 0; k < poses; ++k) {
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

  const BtPoint u(solution(0, 0), solution(1, 0), solution(2, 0));
  const BtPoint v(solution(3, 0), solution(4, 0), solution(5, 0));
  float residual = 0.0f;
  double steps = 0.0;
  BtPoint previous;
  for (int k = 0; k < poses; ++k) {
    const BtPoint error = d[k] - bodyPoses[k].rotation.multiplyRowVector(u) - v;
    residual += squaredLength(error);
    if (k > 0) steps += squaredLength(error - previous);
    previous = error;
  }
  PoseSetTranslations result;
  result.base = u;
  result.world = -v;
  result.rmsResidual = poses > 0 ? std::sqrt(residual / static_cast<float>(poses)) : FLT_MAX;
  result.pinning = translationPinning(bodyPoses, poses, residual, steps);
  return result;
}

float angleBetween(const Rotation& a, const Rotation& b) {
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

std::array<double, 3> symmetricEigenvalues(const double a[3][3]) {
  const double offDiagonal = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
  std::array<double, 3> values{a[0][0], a[1][1], a[2][2]};
  if (offDiagonal == 0.0) {
    std::sort(values.begin(), values.end(), std::greater<>());
    return values;
  }
  const double q = (a[0][0] + a[1][1] + a[2][2]) / 3.0;
  const double p2 = (a[0][0] - q) * (a[0][0] - q) + (a[1][1] - q) * (a[1][1] - q) +
                    (a[2][2] - q) * (a[2][2] - q) + 2.0 * offDiagonal;
  const double p = std::sqrt(p2 / 6.0);
  double b[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) b[r][c] = (a[r][c] - (r == c ? q : 0.0)) / p;
  }
  const double determinant = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                             b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                             b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
  const double half = std::clamp(determinant / 2.0, -1.0, 1.0);
  const double phi = std::acos(half) / 3.0;
  const double largest = q + 2.0 * p * std::cos(phi);
  const double smallest = q + 2.0 * p * std::cos(phi + 2.0 * std::numbers::pi / 3.0);
  return {largest, 3.0 * q - largest - smallest, smallest};
}
