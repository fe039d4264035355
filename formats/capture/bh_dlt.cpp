/*
 * Converts camera DLTs between coefficients and the geometric vectors that rays are built from,
 * and carries the coefficients to and from calibration files. Reading goes from file to table to
 * coefficients to vectors; writing goes from coefficients to table to file. Coefficients and
 * vectors are two separately stored forms of the same camera: after changing one, the caller must
 * run computeCameraVectors or setDLTFromVectors before using the other. All zeros in either form
 * marks a camera without data, and both conversions carry that mark across.
 */
#include "formats/capture/bh_dlt.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "toolkit/core/error_chain.h"
#include "toolkit/numerics/bt_dmatrix.h"

namespace {

// The order is the meaning of index i: entry i must be L(i + 1), as in
// CalibrationFileData::coefficients, because the table copies pair the two by index.
BtDArray<double> BhDlt_t::*const kCoefficientMembers[kDltCoefficientCount] = {
    &BhDlt_t::L1, &BhDlt_t::L2,  &BhDlt_t::L3,  &BhDlt_t::L4, &BhDlt_t::L5, &BhDlt_t::L6,
    &BhDlt_t::L7, &BhDlt_t::L8,  &BhDlt_t::L9,  &BhDlt_t::L10, &BhDlt_t::L11};

// Resizing, zeroing and hasVectors all loop over this list, so a per-camera vector array left out
// of it would keep its old size and stale values.
BtDArray<BhDlt_t::Double3> BhDlt_t::*const kVectorMembers[] = {
    &BhDlt_t::position, &BhDlt_t::xStep, &BhDlt_t::yStep, &BhDlt_t::principalPoint};

void setDouble3(BhDlt_t::Double3& target, const BtVector4d& source) {
  target.x = source[0];
  target.y = source[1];
  target.z = source[2];
}

// v N, keeping the first three components.
BhDlt_t::Double3 rowTimes(double v0, double v1, double v2, double v3, const BtMatrix4d& n) {
  const BtVector4d v = {v0, v1, v2, v3};
  BtVector4d product;
  // M has the last column (0, 0, 0, 1), and so has its inverse, so the fourth component merely
  // repeats v3 and can be dropped.
  rowVectorTimesMatrix4(product, v, n);
  BhDlt_t::Double3 result;
  setDouble3(result, product);
  return result;
}

// How many cameras a table really holds: every one of its arrays must reach.
int camerasInTable(const CalibrationFileData& table) {
  int cameras = std::max(table.cameraCount, 0);
  cameras = std::min(cameras, table.extra.count());
  for (int i = 0; i < kDltCoefficientCount; ++i) {
    cameras = std::min(cameras, table.coefficients(i).count());
  }
  return cameras;
}

}  // namespace

BtDArray<double>& BhDlt_t::coefficients(int i) { return this->*kCoefficientMembers[i]; }

const BtDArray<double>& BhDlt_t::coefficients(int i) const {
  return this->*kCoefficientMembers[i];
}

void BhDlt_t::setCameraCount(std::int64_t n) {
  const int count = static_cast<int>(std::clamp<std::int64_t>(n, 0, INT_MAX));
  extra.setSize(count);
  for (int i = 0; i < kDltCoefficientCount; ++i) coefficients(i).setSize(count);
  for (auto member : kVectorMembers) (this->*member).setSize(count);
  cameraCount = count;
}

// ---------------------------------------------------------------------------
// The calibration file table

void BhDlt_t::fromFileData(const CalibrationFileData& table) {
  // The table's count decides the size even when some of its arrays are shorter. With cameraCount
  // 3 and only two entries in L7, available is 2 and camera 2 gets the defaults instead of a read
  // past the end.
  setCameraCount(table.cameraCount);
  const int available = camerasInTable(table);
  for (int camera = 0; camera < cameraCount; ++camera) {
    if (camera >= available) {
      extra[camera] = CameraExtraParameters();
      for (int i = 0; i < kDltCoefficientCount; ++i) coefficients(i)[camera] = 0.0;
      continue;
    }
    extra[camera] = table.extra[camera];
    for (int i = 0; i < kDltCoefficientCount; ++i) {
      coefficients(i)[camera] = table.coefficients(i)[camera];
    }
  }
}

void BhDlt_t::setFromFileData(const CalibrationFileData& table) {
  fromFileData(table);
  computeCameraVectors();
}

void BhDlt_t::toFileData(CalibrationFileData& table) const {
  const int count = static_cast<int>(cameraCount);
  // Sizes the table's arrays first, since the loop below indexes frameDLTs and extra directly.
  table.setCameraCount(count);
  BtDArray<float> narrowed[kDltCoefficientCount];
  for (int i = 0; i < kDltCoefficientCount; ++i) narrowed[i].setSize(count);
  for (int camera = 0; camera < count; ++camera) {
    table.frameDLTs[camera].clear();  // a filled table must not keep frames
    table.extra[camera] = extra[camera];
    for (int i = 0; i < kDltCoefficientCount; ++i) {
      narrowed[i][camera] = static_cast<float>(coefficients(i)[camera]);
    }
  }
  table.setCoefficients(narrowed);
}

// ---------------------------------------------------------------------------
// Camera vectors

void BhDlt_t::computeCameraVectors() {
  for (int camera = 0; camera < cameraCount; ++camera) {
    if (!hasDLT(camera)) {
      // An all-zero DLT would make M singular and its inverse useless; zero vectors instead let
      // hasVectors recognise the camera as empty.
      for (auto member : kVectorMembers) (this->*member)[camera] = Double3();
      continue;
    }
    const double l1 = L1[camera], l2 = L2[camera], l3 = L3[camera], l4 = L4[camera];
    const double l5 = L5[camera], l6 = L6[camera], l7 = L7[camera], l8 = L8[camera];
    const double l9 = L9[camera], l10 = L10[camera], l11 = L11[camera];
    BtMatrix4d m = {
        l1,        l5,        l9,  0.0,  //
        l2,        l6,        l10, 0.0,  //
        l3,        l7,        l11, 0.0,  //
        10.0 * l4, 10.0 * l8, 1.0, 1.0,
    };
    // The sign of the upper-left block's determinant, with the minors and
    // the sum rounded to float: a positive one is turned negative, which
    // keeps the projection (a/c and b/c) and makes W point ahead.
    const float minor1 = static_cast<float>(l9 * l2 - l1 * l10);
    const float minor2 = static_cast<float>(l5 * l10 - l9 * l6);
    const float minor3 = static_cast<float>(l1 * l6 - l5 * l2);
    const float determinant = static_cast<float>(minor1 * l7 + minor2 * l3 + minor3 * l11);
    if (determinant > 0.0f) {
      for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 3; ++column) m[4 * row + column] = -m[4 * row + column];
      }
    }
    BtMatrix4d n;
    invertMatrix4(n, m);
    // A row (a, b, c, 1) times the inverse gives the world point that projects to a / c and b / c
    // at depth c. So (0, 0, 0, 1) is the centre, and (0, 0, 1, 1) the point at the image origin at
    // depth 1. The two steps end in 0, which leaves the centre out and makes them displacements.
    position[camera] = rowTimes(0, 0, 0, 1, n);
    xStep[camera] = rowTimes(1, 0, 0, 0, n);
    yStep[camera] = rowTimes(0, 1, 0, 0, n);
    principalPoint[camera] = rowTimes(0, 0, 1, 1, n);
  }
}

bool BhDlt_t::setDLTFromVectors(int camera) {
  // Must come before the inversion: four zero vectors give a singular matrix, which would end as a
  // failure instead of an empty camera.
  if (!hasVectors(camera)) {
    for (int i = 0; i < kDltCoefficientCount; ++i) coefficients(i)[camera] = 0.0;
    return true;
  }
  const Double3& a = xStep[camera];
  const Double3& b = yStep[camera];
  const Double3& o = position[camera];
  const Double3& p = principalPoint[camera];
  // The inverse camera matrix: rows A, B, W and O.
  const BtMatrix4d inverseCamera = {
      a.x,       a.y,       a.z,       0.0,  //
      b.x,       b.y,       b.z,       0.0,  //
      p.x - o.x, p.y - o.y, p.z - o.z, 0.0,  //
      o.x,       o.y,       o.z,       1.0,
  };
  BtMatrix4d m;
  invertMatrix4(m, inverseCamera);
  // The depth c of the world origin, which the DLT form fixes at 1. Dividing by it also undoes the
  // sign change of computeCameraVectors: with negated columns m[12] is -10 L4 and s is -1, so
  // m[12] / 10 / s is L4 again. A camera plane through the world origin makes s 0.
  const double s = m[4 * 3 + 2];
  const double values[kDltCoefficientCount] = {
      m[0] / s,          m[4] / s,          m[8] / s,  m[12] / 10.0 / s,
      m[1] / s,          m[5] / s,          m[9] / s,  m[13] / 10.0 / s,
      m[2] / s,          m[6] / s,          m[10] / s,
  };
  // All eleven values are checked before the first is stored, so a failure cannot leave a mix of
  // old and new coefficients.
  for (double value : values) {
    if (!std::isfinite(value)) return false;
  }
  for (int i = 0; i < kDltCoefficientCount; ++i) coefficients(i)[camera] = values[i];
  return true;
}

BtPoint BhDlt_t::rayDirection(int camera, float x, float y) const {
  // Image y grows downwards but v upwards. Point (256, 0) gives u = 0 and v = 256, hence W + 256
  // B, while (256, 256) gives W alone, recovered as p - o.
  const double u = x - 256.0f;
  const double v = 256.0f - y;
  const Double3& a = xStep[camera];
  const Double3& b = yStep[camera];
  const Double3& o = position[camera];
  const Double3& p = principalPoint[camera];
  return BtPoint(static_cast<float>(((p.x - o.x) + a.x * u) + b.x * v),
                 static_cast<float>(((p.y - o.y) + a.y * u) + b.y * v),
                 static_cast<float>(((p.z - o.z) + a.z * u) + b.z * v));
}

bool BhDlt_t::hasDLT(int camera) const {
  for (int i = 0; i < kDltCoefficientCount; ++i) {
    if (coefficients(i)[camera] != 0.0) return true;
  }
  return false;
}

bool BhDlt_t::hasVectors(int camera) const {
  for (auto member : kVectorMembers) {
    const Double3& v = (this->*member)[camera];
    if (v.x != 0.0 || v.y != 0.0 || v.z != 0.0) return true;
  }
  return false;
}

CameraExtraParameters& BhDlt_t::clearCamera(int camera) {
  // Both forms are zeroed together, so hasDLT and hasVectors agree that the camera is empty and
  // neither conversion can bring the old one back.
  for (auto member : kVectorMembers) (this->*member)[camera] = Double3();
  for (int i = 0; i < kDltCoefficientCount; ++i) coefficients(i)[camera] = 0.0;
  extra[camera].distortion = LensDistortion(0.0f);
  return extra[camera];
}

// ---------------------------------------------------------------------------
// Files

bool readDltFile(const char* path, BhDlt_t& dlt) {
  CalibrationFileData table;  // count 0: any number of cameras
  loadCalibrationFile(table, path);
  // A failed read can leave some cameras in the local table; testing before the takeover keeps
  // them out of dlt.
  if (globalErrorChain.newestIsError()) return false;
  dlt.setFromFileData(table);
  return true;
}

bool writeDltFile(const char* path, const BhDlt_t& dlt) {
  CalibrationFileData table;
  // Only the coefficients are taken, not the vectors: a camera edited through its vectors needs
  // setDLTFromVectors first, or its old DLT is written.
  dlt.toFileData(table);
  return saveCalibrationFile(table, path);
}
