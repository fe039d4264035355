#pragma once

// BhCalibrationData: the camera calibration of a capture in memory, and the
// mapping from an observed blob to a ray in space.
//
// Conventions
//   Cameras are indexed from 0 here (camera number - 1 of the files). Image
//   coordinates are those of the 512 x 440 image space; the DLT works on
//   u = x - 256 and v = 256 - y. A world point (X, Y, Z) projects to
//     u = (L1 X + L2 Y + L3 Z + 10 L4) / (L9 X + L10 Y + L11 Z + 1)
//     v = (L5 X + L6 Y + L7 Z + 10 L8) / (L9 X + L10 Y + L11 Z + 1)
//   (only L4 and L8 carry the factor 10).
//
// Per camera the model holds
//   L1 .. L11        the current DLT
//   frameDLTs        the per-frame DLTs (element n - 1 is frame n), empty for
//                    a camera with one fixed DLT; selectFrame copies one of
//                    them into L1 .. L11
//   extra            K, lens, image region, name (CameraExtraParameters)
//   hasDLT           1 when the camera has a DLT, 0 when it has none
//   position         O, the camera centre
//   xStep, yStep     A, B: world displacement per unit of u, of v, at unit
//                    homogeneous depth
//   principal        W: displacement from O to the point seen at the image
//                    origin (256, 256) at unit depth
//   principalPoint   O + W (kept up to date, used by nothing here)
// The five vectors are the rows of the inverse camera matrix (see
// cameraMatrix) and are recomputed whenever a DLT is set; a camera without a
// DLT has zero vectors. Every per-camera array holds cameraCount elements.
//
// Camera indices are not validated: operations that take one require
// 0 <= camera < cameraCount.
//
// Reading reports on globalErrorChain: "Cannot open calibration file '%s'."
// when the file does not open, and "Unable to read " + path on top of the
// file reader's messages when it cannot be parsed. A failed read leaves the
// model exactly as it was.

#include <cstdint>
#include <iosfwd>

#include "formats/capture/bh_calibration_file.h"
#include "formats/capture/bh_image_region.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/numerics/bt_geometry.h"

class BhCalibrationData {
 public:
  using ExtraParameters = CameraExtraParameters;
  using Vector3 = float[3];

  static constexpr std::int64_t kMagic = 9532010;

  BtDArray<BtDArray<BtDArray<float>>> frameDLTs;
  std::int64_t magic = kMagic;  // set by every constructor, read by nothing
  int cameraCount = 0;
  BtDArray<Vector3> position;
  BtDArray<Vector3> xStep;
  BtDArray<Vector3> yStep;
  BtDArray<Vector3> principal;
  BtDArray<Vector3> principalPoint;
  BtDArray<float> L1, L2, L3, L4, L5, L6, L7, L8, L9, L10, L11;
  BtDArray<ExtraParameters> extra;
  BtDArray<int> hasDLTs;  // per camera: 1 with a DLT, 0 without

  // --- Construction, copying, size -------------------------------------------

  BhCalibrationData() = default;  // no cameras
  // An empty model that takes the table over (fromFileData).
  explicit BhCalibrationData(const CalibrationFileData& table);
  BhCalibrationData(const BhCalibrationData& other);
  BhCalibrationData& operator=(const BhCalibrationData& other);
  ~BhCalibrationData() = default;

  // Count, hasDLT, frame DLTs, extra parameters, coefficients and vectors
  // become the other model's. magic is not touched.
  void copyFrom(const BhCalibrationData& other);

  // Every per-camera array gets n elements; cameras from the old count up
  // start cleared (zero DLT and vectors, default lens, no region, null name).
  void setCameraCount(int n);

  // hasDLT 0, zero coefficients and vectors, K 0 and LensDistortion(0), no
  // frame DLTs. Region and name stay.
  void clearCamera(int camera);

  // Coefficient array i, 0..10 for L1..L11.
  BtDArray<float>& coefficients(int i);
  const BtDArray<float>& coefficients(int i) const;

  // --- Reading ----------------------------------------------------------------

  // Reads a camera calibration file. The model's current cameraCount is the
  // number of cameras the file must hold (0: any). True on success.
  bool read(const char* path);
  // The same from an open stream, without the messages about the path.
  bool read(std::istream& in);

  // Takes a filled table over: count (when the table's is above 0), extra
  // parameters (a non-zero K rebuilding the lens), frame DLTs and
  // coefficients; cameras the table gives no DLT get hasDLT 0 and zero
  // vectors, the others fresh vectors; then frame 1 is selected. Cameras of
  // the model that the table does not hold are cleared.
  void fromFileData(const CalibrationFileData& table);

  // --- DLTs, frames, lens -------------------------------------------------------

  // L1..L11 = dlt[0..10] (at least eleven values), hasDLT 1, fresh vectors.
  void setDLT(int camera, const BtDArray<float>& dlt);

  // Every camera with frame DLTs takes the DLT of `frame` (from 1; below 1
  // the first, past the last the last). Other cameras keep theirs.
  void selectFrame(int frame);

  // The frame DLT selectFrame(frame) would give the camera; null when the
  // camera has no frame DLTs.
  const BtDArray<float>* frameDLT(int camera, int frame) const;
  int frameCount(int camera) const;
  // 1, 2, ..., frameCount(camera); empty without frame DLTs.
  BtDArray<int> frameNumbers(int camera) const;

  bool hasDLT(int camera) const { return hasDLTs[camera] != 0; }

  // K = k and the lens = LensDistortion(k), also for k = 0.
  void setK(int camera, float k);
  // When K is not 0, the lens becomes LensDistortion(K); else nothing.
  void applyK(int camera);

  // --- Camera geometry ----------------------------------------------------------

  // The camera matrix M, rows (L1, L5, L9, 0), (L2, L6, L10, 0),
  // (L3, L7, L11, 0), (10 L4, 10 L8, 1, 1); columns 0..2 negated when the
  // determinant of the upper-left 3x3 block is positive. A world point as the
  // row vector (X, Y, Z, 1) gives (X, Y, Z, 1) M = (a, b, c, 1) with the
  // corrected image position x = a/c + 256, y = 256 - b/c.
  BtCoordSystem cameraMatrix(int camera) const;
  // BtInvertAffine of the camera matrix; its rows are A, B, W and O.
  BtCoordSystem inverseCameraMatrix(int camera) const;

  // Recomputes the five vectors of the camera from its DLT. A singular DLT
  // gives non-finite vectors (pixelToRay then answers no ray).
  void updateCameraVectors(int camera);
  // updateCameraVectors of every camera with a DLT, in index order.
  void updateAllCameraVectors();

  // The ray of an observed image point (x, y): the point is corrected with
  // the camera's lens (undistort), then origin = O and
  // direction = A (x' - 256) + W + B (256 - y'), not normalised; every point
  // origin + s direction (s != 0) projects to the corrected point.
  //
  // Answers false when there is no ray: the camera has no DLT, or its
  // vectors or the point are not finite. origin and direction are then both
  // (0, 0, 0), never NaN: callers must skip such a blob rather than
  // normalise a zero direction.
  bool pixelToRay(float origin[3], float direction[3], int camera, float x, float y) const;

  // --- Writing ------------------------------------------------------------------

  // Fills a table with the model: count, frame DLTs, extra parameters and the
  // current coefficients of every camera.
  void toFileData(CalibrationFileData& table) const;

  // Writes the model as a camera calibration file (toFileData, then
  // writeCalibrationFile). True when nothing failed.
  bool write(std::ostream& out) const;
  // BtCheckWritable on the path (its message stands when it fails); "Cannot
  // create calibration file '%s'." when the file does not open; the file
  // writer's messages when writing or closing fails.
  bool write(const char* path) const;

  // Equal camera counts, hasDLT arrays, frame DLTs, K, lens values and
  // coefficients, compared exactly (a NaN makes models unequal). Vectors,
  // regions, names and magic are not compared.
  bool operator==(const BhCalibrationData& other) const;
  bool operator!=(const BhCalibrationData& other) const { return !(*this == other); }

 private:
  // The index selectFrame uses for a camera with `count` frame DLTs.
  static int frameIndex(int frame, int count);
  void zeroCameraVectors(int camera);
};
