#pragma once

// Closed-form fits between pose sets.
//
// All vectors are row vectors: a rotation R maps v to v·R
// (`BtRotMatrix::multiplyRowVector`).
//
// - `fitRotation` is the orthogonal Procrustes fit: the proper rotation R
//   minimising Σ|a_i − b_i·R|², from the SVD of M = Σ b_iᵀ·a_i (when exactly
//   one of U and V is left-handed, its third column is negated so that a
//   reflection never comes out).
// - `bodyPoseFromMarkers` fits a rigid body's pose to its visible markers:
//   measured ≈ local·R + t. It needs at least 3 locals and 3 visible markers.
// - Relative rotation vectors of a rotation list R_0..R_{n−1}, k = 1..n−1:
//   left ω_k = rotation vector of R_{k−1}·R_kᵀ, right ω_k = that of
//   R_kᵀ·R_{k−1}. If body rotations are B_k = baseᵀ·I_k·world for IMU
//   rotations I_k, the body's left vectors are the IMU's times base and its
//   right vectors the IMU's times world: `fitBaseRotation` and
//   `fitWorldRotation` recover base and world from them.
// - `rotationFitError` = sqrt((Σ_k |lBody_k − lIMU_k·base|² +
//   |rBody_k − rIMU_k·world|²) / (n − 1)); with fewer than two rotations there
//   is nothing to compare and the error is FLT_MAX.
// - `fitPoseSetTranslations`: for body poses (R_k, t_k) and IMU positions p_k,
//   d_k = p_k·W − t_k; u and v minimise Σ|d_k − u·R_k − v|² (6x6 normal
//   equations in single precision, both sides carrying the gradient's factor
//   2, solved by `BtSolveLeastSquares`). Where the body barely turns away
//   from one axis, those equations are nearly singular and the
//   single-precision solve loses the translations along that axis
//   (centimetres on exact data of a body standing with one turn about the
//   vertical): the same equations are also summed and solved in double
//   precision (`solveLinearSystem`), and where u or v of the two solutions
//   lie more than kExactTranslationGap apart, the double-precision one is
//   taken (not where a body turning about one axis alone leaves even that
//   solve to rounding: a pivot of at most 1e-12 of the largest diagonal
//   element keeps the single-precision one). BASE_POSE translation = u,
//   WORLD_POSE translation = −v, RMS = sqrt(residual sum / number of poses).
//   No poses: both translations 0 and the RMS FLT_MAX (nothing was fitted).
//   Input that is not finite gives no finite solution: the result is absent.

#include <optional>
#include <vector>

#include "app/frame_matcher.h"
#include "app/imu_pose_estimator.h"
#include "app/marker_data.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_worker_pool.h"
#include "toolkit/numerics/bt_geometry.h"

using Rotation = BtRotMatrix;

// The mean point (f32 sums over the count); (0, 0, 0) for an empty list.
BtPoint pointsCentroid(const BtDArray<BtPoint>& points);
BtPoint pointsCentroid(const BtDArray<Vector>& points);
// A new list with offset added to every point.
BtDArray<BtPoint> translatePoints(const BtDArray<BtPoint>& points, const BtPoint& offset);
BtDArray<Vector> translatePoints(const BtDArray<Vector>& points, const BtPoint& offset);

// The rotation R minimising Σ|a_i − b_i·R|² over the common length of a and b.
BtRotMatrix fitRotation(const BtDArray<BtPoint>& a, const BtDArray<BtPoint>& b);

// The rigid pose placing the locals onto the frame's visible measured
// positions; absent with fewer than 3 locals or 3 visible pairs.
OptionalPose bodyPoseFromMarkers(const MarkerFrameView& frame,
                                 const BtDArray<Vector>& markerLocals);

// With a pool, the vectors are made side by side on it (the same vectors).
BtDArray<BtPoint> leftRelativeRotationVectors(const BtDArray<Rotation>& rotations,
                                              BtWorkerPool* pool = nullptr);
BtDArray<BtPoint> rightRelativeRotationVectors(const BtDArray<Rotation>& rotations,
                                               BtWorkerPool* pool = nullptr);

BtRotMatrix fitBaseRotation(const BtDArray<Rotation>& body, const BtDArray<Rotation>& imu,
                            BtWorkerPool* pool = nullptr);
BtRotMatrix fitWorldRotation(const BtDArray<Rotation>& body, const BtDArray<Rotation>& imu,
                             BtWorkerPool* pool = nullptr);
float rotationFitError(const BtDArray<Rotation>& body, const BtDArray<Rotation>& imu,
                       const BtRotMatrix& base, const BtRotMatrix& world);

// The largest distance (world units: 0.5 mm, the repository sample's
// translation tolerance) between the single- and double-precision solutions
// of the translation fit at which the single-precision one is kept.
inline constexpr float kExactTranslationGap = 0.05f;

struct PoseSetTranslations {
  BtPoint base;         // BASE_POSE translation (u)
  BtPoint world;        // WORLD_POSE translation (−v)
  float rmsResidual = 0.0f;
};

// The fit above over the common length of the two lists.
std::optional<PoseSetTranslations> fitPoseSetTranslations(const BtDArray<Pose>& bodyPoses,
                                                          const BtDArray<Vector>& imuPositions,
                                                          const BtRotMatrix& worldRotation);

// Solves a·x = b (n unknowns, a row-major) by elimination with partial
// pivoting; false when a pivot vanishes (its magnitude at most
// vanishingShare times a's largest diagonal element) or a result is not a
// number.
bool solveLinearSystem(std::vector<double> a, std::vector<double> b, std::vector<double>& x,
                       int n, double vanishingShare = 0.0);

// The angle (radians) of the rotation that takes a to b.
float angleBetween(const Rotation& a, const Rotation& b);

BtDArray<Rotation> rotationsOfPoses(const BtDArray<Pose>& poses);
BtDArray<Vector> positionsOfPoses(const BtDArray<Pose>& poses);
