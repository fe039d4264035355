/*
 * Turns one camera's DLT coefficients into an orthonormal pose and two viewing angles. The
 * coefficients pass through a table into a local BhDlt_t, whose vectors must be computed before a
 * ray is asked for. Rays through the middles of the region's four edges give the angles, and the
 * top and bottom ones also give the backward axis. The results are reset first and assigned last,
 * so a false answer leaves a default pose and zero angles.
 */
#include "formats/capture/bh_camera_pose.h"

#include <cmath>

#include "formats/capture/bh_calibration_data.h"
#include "formats/capture/bh_dlt.h"
#include "toolkit/numerics/bt_rotation.h"

namespace {

float lengthOf(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// A zero vector becomes NaN here (0 / 0), which the finite check in cameraPoseAndFieldOfView turns
// into a false answer.
void normalize(float v[3]) {
  const float length = lengthOf(v);
  for (int i = 0; i < 3; ++i) v[i] /= length;
}

void toFloats(float out[3], const BtPoint& p) {
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

void toFloats(float out[3], const BhDlt_t::Double3& v) {
  out[0] = static_cast<float>(v.x);
  out[1] = static_cast<float>(v.y);
  out[2] = static_cast<float>(v.z);
}

}  // namespace

float angleBetween(const float a[3], const float b[3]) {
  float cross[3];
  BtVec3Cross(cross, a, b);
  const float dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  // Both arguments carry the factor |a||b|, which cancels: (1, 0, 0) and (0, 2, 0) give atan2(2,
  // 0), pi / 2.
  return std::atan2(lengthOf(cross), dot);
}

bool BhCalibrationData::cameraPoseAndFieldOfView(int camera, const ImageRegion& region,
                                                 BtCoordSystem& pose, float& horizontalAngle,
                                                 float& verticalAngle) const {
  pose = BtCoordSystem();
  horizontalAngle = 0.0f;
  verticalAngle = 0.0f;

  // The current coefficients in double precision, without frames or lens.
  BhDlt_t dlt;
  {
    CalibrationFileData table;
    toFileData(table);
    dlt.fromFileData(table);
  }
  dlt.computeCameraVectors();
  if (!dlt.hasDLT(camera)) return false;

  const float cx = 0.5f * (region.left + region.right);
  const float cy = 0.5f * (region.top + region.bottom);
  float left[3], right[3], top[3], bottom[3];
  toFloats(left, dlt.rayDirection(camera, region.left, cy));
  toFloats(right, dlt.rayDirection(camera, region.right, cy));
  toFloats(top, dlt.rayDirection(camera, cx, region.top));
  toFloats(bottom, dlt.rayDirection(camera, cx, region.bottom));
  const float horizontal = angleBetween(left, right);
  const float vertical = angleBetween(top, bottom);

  float z[3], x[3], y[3];
  // Rays are linear in x and y, so the mean of these two, still unnormalised, is the ray through
  // (cx, cy).
  for (int i = 0; i < 3; ++i) z[i] = -(top[i] + bottom[i]) / 2.0f;
  normalize(z);
  toFloats(x, dlt.xStep[camera]);
  normalize(x);
  BtVec3Cross(y, z, x);
  normalize(y);
  BtVec3Cross(x, y, z);
  normalize(x);
  float o[3];
  toFloats(o, dlt.position[camera]);

  const float elements[16] = {
      x[0], x[1], x[2], 0.0f,  //
      y[0], y[1], y[2], 0.0f,  //
      z[0], z[1], z[2], 0.0f,  //
      o[0], o[1], o[2], 1.0f,
  };
  bool finite = std::isfinite(horizontal) && std::isfinite(vertical);
  for (float element : elements) finite = finite && std::isfinite(element);
  if (!finite) return false;  // a singular DLT has no pose

  pose = BtCoordSystem::fromElements(elements);
  horizontalAngle = horizontal;
  verticalAngle = vertical;
  return true;
}
