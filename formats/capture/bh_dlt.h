#pragma once

// BhDlt_t: a double-precision working copy of the cameras' DLTs, with the
// camera vectors rays are built from.
//
// It is the double-precision counterpart of the camera geometry of
// BhCalibrationData, with three differences: it keeps no per-frame DLTs, it
// stores the point O + W in place of the vector W, and its rays are built
// without lens correction. It travels to and from the camera calibration
// file through a CalibrationFileData table.
//
// Per camera (every array holds cameraCount elements):
//   extra            K, lens, image region, name (CameraExtraParameters)
//   L1 .. L11        the DLT coefficients; a world point (X, Y, Z) projects
//                    to u = (L1 X + L2 Y + L3 Z + 10 L4) / c and
//                    v = (L5 X + L6 Y + L7 Z + 10 L8) / c with
//                    c = L9 X + L10 Y + L11 Z + 1, where u = x - 256 and
//                    v = 256 - y in the 512 x 440 image space
//   position         O, the camera centre
//   xStep, yStep     A, B: world displacement per unit of u, of v, at unit
//                    homogeneous depth
//   principalPoint   O + W, W being the displacement from O to the point seen
//                    at the image origin (256, 256) at unit depth
// A new camera has the default extra parameters (K 0, LensDistortion(0), no
// region, the null name), zero coefficients and zero vectors.
//
// The camera matrix M has rows (L1, L5, L9, 0), (L2, L6, L10, 0),
// (L3, L7, L11, 0), (10 L4, 10 L8, 1, 1), with columns 0..2 negated when the
// determinant of its upper-left 3x3 block is positive; its inverse has the
// rows A, B, W and O.
//
// Camera indices are not validated: operations that take one require
// 0 <= camera < cameraCount. A DLT whose camera matrix is singular gives
// non-finite vectors without a report.

#include <cstdint>

#include "formats/capture/bh_calibration_file.h"
#include "formats/capture/bh_image_region.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/numerics/bt_geometry.h"

class BhDlt_t {
 public:
  struct Double3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
  };

  BtDArray<CameraExtraParameters> extra;
  BtDArray<double> L1, L2, L3, L4, L5, L6, L7, L8, L9, L10, L11;
  BtDArray<Double3> position;
  BtDArray<Double3> xStep;
  BtDArray<Double3> yStep;
  BtDArray<Double3> principalPoint;
  std::int64_t cameraCount = 0;

  // Coefficient array i, 0..10 for L1..L11.
  BtDArray<double>& coefficients(int i);
  const BtDArray<double>& coefficients(int i) const;

  // cameraCount = n (a negative n counts as 0); every per-camera array gets
  // n elements, new cameras as described above, cameras past n released.
  void setCameraCount(std::int64_t n);

  // Takes the table's cameras over: count, extra parameters and the fixed
  // coefficients widened to double. Frame DLTs are ignored (a camera with
  // only frame DLTs gets zero coefficients); vectors are not computed.
  void fromFileData(const CalibrationFileData& table);
  // fromFileData, then computeCameraVectors.
  void setFromFileData(const CalibrationFileData& table);
  // Fills the table: count, extra parameters, the coefficients narrowed to
  // float, and no frame DLTs (a filled table loses the ones it held), so its
  // file holds one fixed DLT per camera.
  void toFileData(CalibrationFileData& table) const;

  // The vectors of every camera from its coefficients; a camera whose eleven
  // coefficients are all 0 gets zero vectors.
  void computeCameraVectors();

  // L1..L11 of the camera from its four vectors, the inverse of
  // computeCameraVectors (up to float and double precision). A camera
  // without vectors gets zero coefficients. When the vectors give no finite
  // DLT (singular, or a camera plane through the world origin) the
  // coefficients are left as they were and the answer is false.
  bool setDLTFromVectors(int camera);

  // The direction of the ray of image point (x, y), without lens correction:
  // W + A (x - 256) + B (256 - y), not normalised. The ray starts at
  // `position`; every point on it (but O) projects back to (x, y). A camera
  // without vectors gives (0, 0, 0).
  BtPoint rayDirection(int camera, float x, float y) const;

  // One of the eleven coefficients is not 0 (a NaN counts as not 0).
  bool hasDLT(int camera) const;
  // One component of the four vectors is not 0 (a NaN counts as not 0).
  bool hasVectors(int camera) const;

  // Zero vectors and coefficients and the default lens values (RADIAL and
  // TANGENTIAL 0, CENTER 256, SCALE 1). K, region and name stay. Returns the
  // camera's extra parameters.
  CameraExtraParameters& clearCamera(int camera);
};

// Reads a camera calibration file (any number of cameras) with
// loadCalibrationFile, whose messages stand, and takes it over with
// setFromFileData. When the newest message of globalErrorChain is then an
// error, `dlt` is left unchanged and the answer is false.
bool readDltFile(const char* path, BhDlt_t& dlt);

// Writes the cameras as a camera calibration file (toFileData into a fresh
// table, then saveCalibrationFile, whose messages stand). True on success.
bool writeDltFile(const char* path, const BhDlt_t& dlt);
