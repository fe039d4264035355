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
// when the file does not open (after BtIFStream's refusal of a directory or
// other non-regular file, and after BtPushUnsetVariableNotes(path)), and "Unable to read " + path on top of the
// file reader's messages when it cannot be parsed. A failed read leaves the
// model exactly as it was.
//
// Editing: the operations that set a camera from a matrix all end in
// setCameraMatrix, which turns a camera matrix back into eleven coefficients
// (dividing by its entry (3, 2), the constant of the denominator). A matrix
// that gives no finite DLT (entry (3, 2) zero, for a camera whose focal
// plane passes through the world origin, or non-finite entries) is refused:
// they answer false and leave the camera as it was.
//
// The camera pose (cameraPoseAndFieldOfView, setCameraPose) is a 4x4
// transform with the rows (x, 0), (y, 0), (z, 0), (O, 1): x and y the unit
// image axes (x to the right, y upwards), z the unit axis pointing
// backwards, away from the viewing direction, and O the camera centre.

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

  // The camera's pose (see the top of this file) and its horizontal and
  // vertical viewing angles, in radians, over an image region. Worked in
  // double precision from the current coefficients; the lens plays no part.
  // With r1 .. r4 the ray directions of the region's left-middle,
  // right-middle, top-middle and bottom-middle points, the angles are
  // angleBetween(r1, r2) and angleBetween(r3, r4); z is -(r3 + r4)
  // normalised, y = z x xStep and x = y x z, normalised. The model is not
  // changed. (Defined with angleBetween in bh_camera_pose.cpp.)
  //
  // False when the camera has no DLT or the result is not finite (a
  // singular DLT): the pose is then the identity and both angles 0.
  bool cameraPoseAndFieldOfView(int camera, const ImageRegion& region, BtCoordSystem& pose,
                                float& horizontalAngle, float& verticalAngle) const;

  // --- Projection -----------------------------------------------------------------

  // True when the hasDLT array is empty or no camera has a DLT or frame DLTs.
  bool isEmpty() const;

  // out = (a, b, c) of a world point from the stored coefficients, without
  // the sign of cameraMatrix: a = L1 X + L2 Y + L3 Z + 10 L4,
  // b = L5 X + L6 Y + L7 Z + 10 L8, c = L9 X + L10 Y + L11 Z + 1.
  void projectHomogeneous(const float point[3], int camera, float out[3]) const;

  // The corrected image position x = a/c + 256, y = 256 - b/c. Answers
  // whether the point lies in front of the camera: (point - O) . W > 0
  // (never for a camera with zero vectors).
  bool projectToImage(const float point[3], int camera, float& x, float& y) const;

  // Where the blob of the point is observed: projectToImage (in front or
  // not), then the lens's iterative distort.
  void projectToObserved(const float point[3], int camera, float& x, float& y) const;

  // The camera sees the point: it has a DLT, the point lies in front, its
  // corrected position is within isInImageBounds, the lens maps it to an
  // observed position that undistorts back to within 1 unit of it, and the
  // observed position lies inside the camera's region (bounds included), or
  // inside 0..512 x 0..440 when it has none. A non-finite point is never
  // visible.
  bool isVisible(const float point[3], int camera) const;

  // --- Setting a camera from matrices ---------------------------------------------
  // Each ends in setCameraMatrix: hasDLT 1 and fresh vectors; lens, region,
  // name and frame DLTs stay unless stated. False (camera unchanged) when the
  // result is no finite DLT.

  // The inverse of cameraMatrix: with s = 1 / M(3, 2) in float, L1, L5, L9 =
  // row 0 times s, L2, L6, L10 = row 1 times s, L3, L7, L11 = row 2 times s,
  // L4 = M(3, 0) s / 10, L8 = M(3, 1) s / 10. Column 3 is ignored, so
  // setCameraMatrix(cameraMatrix(c), c) keeps the coefficients.
  bool setCameraMatrix(const BtCoordSystem& m, int camera);

  // A camera at a pose: the pose with its z row negated is the inverse
  // camera matrix. The new camera has a focal length of one image unit (a
  // displacement d across the view at depth d moves the image by one unit).
  // A pose with O . z = 0 (its focal plane through the world origin) has no
  // DLT and is refused.
  bool setCameraPose(int camera, const BtCoordSystem& pose);

  // setCameraMatrix of the general inverse of an inverse camera matrix.
  bool setInverseCameraMatrix(const BtCoordSystem& n, int camera);

  // M becomes F M: a point p of a new world frame projects as p F did.
  bool premultiplyCameraMatrix(const BtCoordSystem& f, int camera);

  // Moves the camera by the world transform F (any 4x4, in double): the new
  // camera sees p F where the old one saw p.
  bool transformCamera(const BtCoordSystem& f, int camera);

  // Moves every corrected image position by (+dx, +dy) and the lens centre
  // with it; K becomes 0 so that applyK does not rebuild the lens.
  bool shiftImage(int camera, float dx, float dy);

  // --- Copying, clearing, frames ----------------------------------------------------

  // Coefficients, K, lens, region, name and hasDLT become the source
  // camera's; the vectors are recomputed, or zeroed when the source has no
  // DLT. The frame DLTs are not copied.
  void copyCamera(int camera, const BhCalibrationData& source, int sourceCamera);

  // hasDLT 0 and no frame DLTs for every camera; coefficients, vectors and
  // lenses stay.
  void disableAllCameras();

  // Stores the current coefficients as the DLT of `frame` (from 1) of the
  // camera: an existing frame is overwritten, frame count + 1 appends. Any
  // other frame is refused: false, nothing changes.
  bool storeFrameDLT(int camera, int frame);

  // --- Writing ------------------------------------------------------------------

  // Fills a table with the model: count, frame DLTs, extra parameters and the
  // current coefficients of every camera.
  void toFileData(CalibrationFileData& table) const;

  // Fills a table with one fixed DLT per camera as at `frame`: the frame's
  // DLT (chosen as selectFrame chooses it) for a camera with frame DLTs, the
  // current coefficients for the others, and the extra parameters. The table
  // keeps no frame DLTs. Nothing happens for a null table.
  void toFileDataForFrame(CalibrationFileData* table, int frame) const;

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
