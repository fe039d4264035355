/*
 * Holds the DLT, lens and per-frame DLTs of a set of cameras, and converts between world points
 * and image positions in both directions. The eleven coefficients of a camera are the source; five
 * vectors derived from them (position, pixel steps, axis) serve rays and the in-front test, so
 * code that changes coefficients must refresh the vectors too. Reading goes through a
 * CalibrationFileData table, which also carries the data back out for writing. A camera with
 * frames takes its current DLT from the frame last selected, and edits to that DLT reach the frame
 * list only through storeFrameDLT.
 */
#include "formats/capture/bh_calibration_data.h"

#include <cmath>
#include <fstream>

#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_input_file.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_text_position.h"
#include "toolkit/core/error_chain.h"
#include "toolkit/numerics/bt_dmatrix.h"

namespace {

// Index i stands for L(i+1). Frame entries and the value list in setCameraMatrix use the same
// order, so reordering this table would mix up coefficients without any compile error.
BtDArray<float> BhCalibrationData::*const kCoefficientMembers[kDltCoefficientCount] = {
    &BhCalibrationData::L1, &BhCalibrationData::L2,  &BhCalibrationData::L3,
    &BhCalibrationData::L4, &BhCalibrationData::L5,  &BhCalibrationData::L6,
    &BhCalibrationData::L7, &BhCalibrationData::L8,  &BhCalibrationData::L9,
    &BhCalibrationData::L10, &BhCalibrationData::L11};

// The vectors derived from a DLT. Copying, resizing and zeroing loop over this list, so a further
// derived vector has to be added here as well as in updateCameraVectors.
BtDArray<BhCalibrationData::Vector3> BhCalibrationData::*const kVectorMembers[] = {
    &BhCalibrationData::position, &BhCalibrationData::xStep, &BhCalibrationData::yStep,
    &BhCalibrationData::principal, &BhCalibrationData::principalPoint};

// Drops the homogeneous coordinate without dividing by it. That suits the callers here: under an
// affine inverse matrix it stays 0 for directions and 1 for points.
void setVector(float (&target)[3], const BtHomPoint& source) {
  target[0] = source.x;
  target[1] = source.y;
  target[2] = source.z;
}

bool isFinite3(const float v[3]) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Nine lens values, exactly (a NaN is unequal to everything).
bool sameLens(const LensDistortion& a, const LensDistortion& b) {
  return a.RADIAL1 == b.RADIAL1 && a.RADIAL2 == b.RADIAL2 && a.RADIAL3 == b.RADIAL3 &&
         a.TANGENTIAL1 == b.TANGENTIAL1 && a.TANGENTIAL2 == b.TANGENTIAL2 &&
         a.CENTER_X == b.CENTER_X && a.CENTER_Y == b.CENTER_Y && a.SCALE_X == b.SCALE_X &&
         a.SCALE_Y == b.SCALE_Y;
}

// How many cameras a table really holds: every one of its arrays must reach.
int camerasInTable(const CalibrationFileData& table) {
  // Takes the shortest array: a table that claims 6 cameras but has one coefficient array of 4
  // yields 4, and fromFileData clears the cameras beyond.
  int cameras = table.cameraCount;
  if (table.extra.count() < cameras) cameras = table.extra.count();
  if (table.frameDLTs.count() < cameras) cameras = table.frameDLTs.count();
  for (int i = 0; i < kDltCoefficientCount; ++i) {
    if (table.coefficients(i).count() < cameras) cameras = table.coefficients(i).count();
  }
  return cameras;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, copying, size

BhCalibrationData::BhCalibrationData(const CalibrationFileData& table) { fromFileData(table); }

BhCalibrationData::BhCalibrationData(const BhCalibrationData& other) { copyFrom(other); }

BhCalibrationData& BhCalibrationData::operator=(const BhCalibrationData& other) {
  if (this != &other) copyFrom(other);
  return *this;
}

// Copies the derived vectors as they are instead of computing them again, so the copy gives the
// same rays as its source.
void BhCalibrationData::copyFrom(const BhCalibrationData& other) {
  if (this == &other) return;
  cameraCount = other.cameraCount;
  hasDLTs = other.hasDLTs;
  frameDLTs = other.frameDLTs;
  extra = other.extra;
  for (int i = 0; i < kDltCoefficientCount; ++i) coefficients(i) = other.coefficients(i);
  for (auto member : kVectorMembers) this->*member = other.*member;
}

BtDArray<float>& BhCalibrationData::coefficients(int i) { return this->*kCoefficientMembers[i]; }

const BtDArray<float>& BhCalibrationData::coefficients(int i) const {
  return this->*kCoefficientMembers[i];
}

// Resizes every per-camera array together; they all share the camera index. Only added cameras are
// cleared: going from 2 to 4 clears cameras 2 and 3, and shrinking clears none. The old count must
// be taken before cameraCount is overwritten.
void BhCalibrationData::setCameraCount(int n) {
  const int oldCount = cameraCount;
  frameDLTs.setSize(n);
  extra.setSize(n);
  for (int i = 0; i < kDltCoefficientCount; ++i) coefficients(i).setSize(n);
  for (auto member : kVectorMembers) (this->*member).setSize(n);
  hasDLTs.setSize(n);
  cameraCount = n;
  for (int camera = oldCount; camera < n; ++camera) clearCamera(camera);
}

void BhCalibrationData::zeroCameraVectors(int camera) {
  for (auto member : kVectorMembers) {
    float* v = (this->*member)[camera];
    v[0] = v[1] = v[2] = 0.0f;
  }
}

// Leaves the camera without a DLT, frames or lens correction. The flag alone would not do, since
// selectFrame would bring back a DLT from any frame left in the list.
void BhCalibrationData::clearCamera(int camera) {
  hasDLTs[camera] = 0;
  for (int i = 0; i < kDltCoefficientCount; ++i) coefficients(i)[camera] = 0.0f;
  zeroCameraVectors(camera);
  extra[camera].K = 0.0f;
  extra[camera].distortion = LensDistortion(0.0f);
  frameDLTs[camera].clear();
}

// ---------------------------------------------------------------------------
// Reading

bool BhCalibrationData::read(const char* path) {
  BtIFStream in(path, &globalErrorChain);
  if (!in.is_open()) {
    // The notes are pushed before the error, so that the failure to open ends up as the newest
    // entry.
    BtPushUnsetVariableNotes(path, &globalErrorChain);
    pushGlobalErrorf("Cannot open calibration file '%s'.", path);
    return false;
  }
  const BtTextPosition position(in, path);
  read(in);
  // Failure is judged by the newest entry of the error chain, not by the stream overload's result.
  // The message pushed here adds the path to the error that the reading left.
  if (globalErrorChain.newestIsError()) {
    pushGlobalError(BtStr("Unable to read ") + path);
    return false;
  }
  return true;
}

// Parses into a separate table and takes it over only on success, so a failed read leaves this
// object's cameras as they were.
bool BhCalibrationData::read(std::istream& in) {
  CalibrationFileData table;
  table.setCameraCount(cameraCount);  // the number of cameras the file must hold
  readCalibrationStream(table, in);
  if (globalErrorChain.newestIsError()) return false;
  fromFileData(table);
  return true;
}

// Replaces all cameras with the table's. An empty table does not resize: the present count stays,
// but every camera is cleared because none is available. At the end the cameras with frames are
// set to their first frame.
void BhCalibrationData::fromFileData(const CalibrationFileData& table) {
  if (table.cameraCount > 0) setCameraCount(table.cameraCount);
  const int available = camerasInTable(table);
  for (int camera = 0; camera < cameraCount; ++camera) {
    if (camera >= available) {
      clearCamera(camera);
      continue;
    }
    extra[camera] = table.extra[camera];
    // A nonzero K replaces the lens values just copied from the table; with K at 0 those values
    // stand.
    applyK(camera);
    frameDLTs[camera] = table.frameDLTs[camera];
    // The coefficients and flag of such a camera are left alone here; selectFrame(1) below sets
    // both, and the vectors with them.
    if (frameDLTs[camera].count() > 0) continue;  // selectFrame sets the DLT

    // A DLT counts as present when at least one coefficient is nonzero; eleven zeros mean a camera
    // without calibration.
    int hasCoefficients = 0;
    for (int i = 0; i < kDltCoefficientCount; ++i) {
      const float value = table.coefficients(i)[camera];
      coefficients(i)[camera] = value;
      if (value != 0.0f) hasCoefficients = 1;  // NaN counts as a coefficient
    }
    hasDLTs[camera] = hasCoefficients;
    // Vectors of an earlier calibration must not outlive its DLT.
    if (!hasCoefficients) zeroCameraVectors(camera);
  }
  updateAllCameraVectors();
  selectFrame(1);
}

// ---------------------------------------------------------------------------
// DLTs, frames, lens

void BhCalibrationData::setDLT(int camera, const BtDArray<float>& dlt) {
  for (int i = 0; i < kDltCoefficientCount; ++i) coefficients(i)[camera] = dlt[i];
  hasDLTs[camera] = 1;
  updateCameraVectors(camera);
}

// Turns a frame number counted from 1 into a list index, clamped to the ends: with 5 frames, frame
// 0 gives index 0, frame 3 gives 2 and frame 9 gives 4. The count must be at least 1, which both
// callers ensure by handling empty lists first.
int BhCalibrationData::frameIndex(int frame, int count) {
  if (frame < 1) return 0;
  if (frame > count) return count - 1;
  return frame - 1;
}

// Makes the given frame's DLT current in each camera that has frames, overwriting edits not saved
// with storeFrameDLT. Cameras without frames keep their DLT.
void BhCalibrationData::selectFrame(int frame) {
  for (int camera = 0; camera < cameraCount; ++camera) {
    const BtDArray<BtDArray<float>>& frames = frameDLTs[camera];
    if (frames.count() == 0) continue;
    // A copy: setDLT must not read from the list it may be handed.
    const BtDArray<float> dlt = frames[frameIndex(frame, frames.count())];
    setDLT(camera, dlt);
  }
}

// Clamps the frame number as selectFrame does, and returns null only for a camera without frames.
// The pointer leads into the camera's own list, so it must not be kept across changes to that
// list.
const BtDArray<float>* BhCalibrationData::frameDLT(int camera, int frame) const {
  const BtDArray<BtDArray<float>>& frames = frameDLTs[camera];
  if (frames.count() == 0) return nullptr;
  return &frames[frameIndex(frame, frames.count())];
}

int BhCalibrationData::frameCount(int camera) const { return frameDLTs[camera].count(); }

BtDArray<int> BhCalibrationData::frameNumbers(int camera) const {
  BtDArray<int> numbers;
  numbers.setSize(frameCount(camera));
  for (int i = 0; i < numbers.count(); ++i) numbers[i] = i + 1;
  return numbers;
}

// Rebuilds the lens from K even when k is 0, which removes the correction; applyK instead leaves
// the lens alone at 0.
void BhCalibrationData::setK(int camera, float k) {
  extra[camera].K = k;
  extra[camera].distortion = LensDistortion(k);
}

void BhCalibrationData::applyK(int camera) {
  if (extra[camera].K != 0.0f) extra[camera].distortion = LensDistortion(extra[camera].K);
}

// ---------------------------------------------------------------------------
// Camera geometry

BtCoordSystem BhCalibrationData::cameraMatrix(int camera) const {
  const float l1 = L1[camera], l2 = L2[camera], l3 = L3[camera], l4 = L4[camera];
  const float l5 = L5[camera], l6 = L6[camera], l7 = L7[camera], l8 = L8[camera];
  const float l9 = L9[camera], l10 = L10[camera], l11 = L11[camera];
  // Laid out for row vectors: (x, y, z, 1) times this matrix gives the three sums of
  // projectHomogeneous, then 1. L4 and L8 are stored as a tenth of their matrix elements, so L4 =
  // 2 becomes 20 here and setCameraMatrix divides it back to 2.
  const float elements[16] = {
      l1,         l5,         l9,   0.0f,  //
      l2,         l6,         l10,  0.0f,  //
      l3,         l7,         l11,  0.0f,  //
      10.0f * l4, 10.0f * l8, 1.0f, 1.0f,
  };
  BtCoordSystem m = BtCoordSystem::fromElements(elements);
  // Keep the upper-left block's determinant negative: the same projection
  // (a/c and b/c do not change with a common sign), one handedness.
  const float determinant =
      (l1 * l6 - l5 * l2) * l11 + (l5 * l10 - l9 * l6) * l3 + (l9 * l2 - l1 * l10) * l7;
  // Negating three columns turns the determinant's sign and makes m(3, 2) equal to -1.
  // setCameraMatrix divides by that element, so the DLT survives the round trip. The last column
  // stays 0, 0, 0, 1, which keeps the matrix affine for the inversion.
  if (determinant > 0.0f) {
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 3; ++column) m(row, column) = -m(row, column);
    }
  }
  return m;
}

BtCoordSystem BhCalibrationData::inverseCameraMatrix(int camera) const {
  BtCoordSystem inverse;
  BtInvertAffine(inverse, cameraMatrix(camera));
  return inverse;
}

// Reads the inverse matrix row by row: the last row is the camera's position O, the first two are
// the direction's change per pixel in u and v, A and B, and the third is the direction W at u = v
// = 0. The principal point is O + W. Must run after every change of a DLT.
void BhCalibrationData::updateCameraVectors(int camera) {
  const BtCoordSystem n = inverseCameraMatrix(camera);
  setVector(position[camera], n.multiplyRowVector(BtHomPoint(0, 0, 0, 1)));
  setVector(xStep[camera], n.multiplyRowVector(BtHomPoint(1, 0, 0, 0)));
  setVector(yStep[camera], n.multiplyRowVector(BtHomPoint(0, 1, 0, 0)));
  setVector(principal[camera], n.multiplyRowVector(BtHomPoint(0, 0, 1, 0)));
  setVector(principalPoint[camera], n.multiplyRowVector(BtHomPoint(0, 0, 1, 1)));
}

// Passes over cameras without a DLT, whose coefficients give no usable camera; their vectors are
// zeroed elsewhere.
void BhCalibrationData::updateAllCameraVectors() {
  for (int camera = 0; camera < cameraCount; ++camera) {
    if (hasDLTs[camera] != 0) updateCameraVectors(camera);
  }
}

// Undoes the projection of projectToObserved: the lens is removed first, then the pixel is centred
// and weighs the step vectors. The direction is not normalized. Without a DLT, or with a
// non-finite result, both outputs are zero and the result is false.
bool BhCalibrationData::pixelToRay(float origin[3], float direction[3], int camera, float x,
                                   float y) const {
  float correctedX = x;
  float correctedY = y;
  extra[camera].distortion.undistort(correctedX, correctedY);
  // The image centre is (256, 256) and v points up while y runs down: the corrected pixel (300,
  // 100) gives u = 44 and v = 156.
  const float u = correctedX - 256.0f;
  const float v = 256.0f - correctedY;
  const float* o = position[camera];
  const float* a = xStep[camera];
  const float* b = yStep[camera];
  const float* w = principal[camera];
  for (int i = 0; i < 3; ++i) {
    origin[i] = o[i];
    direction[i] = (a[i] * u + w[i]) + b[i] * v;
  }
  if (hasDLTs[camera] != 0 && isFinite3(origin) && isFinite3(direction)) return true;
  for (int i = 0; i < 3; ++i) origin[i] = direction[i] = 0.0f;
  return false;
}

// ---------------------------------------------------------------------------
// Projection

bool BhCalibrationData::isEmpty() const {
  for (int camera = 0; camera < hasDLTs.count(); ++camera) {
    if (hasDLTs[camera] != 0) return false;
    if (camera < frameDLTs.count() && frameDLTs[camera].count() > 0) return false;
  }
  return true;
}

void BhCalibrationData::projectHomogeneous(const float point[3], int camera, float out[3]) const {
  const float x = point[0], y = point[1], z = point[2];
  out[0] = L1[camera] * x + L2[camera] * y + L3[camera] * z + 10.0f * L4[camera];
  out[1] = L5[camera] * x + L6[camera] * y + L7[camera] * z + 10.0f * L8[camera];
  out[2] = L9[camera] * x + L10[camera] * y + L11[camera] * z + 1.0f;
}

// Writes x and y even for a point behind the camera, so the result must be checked where that
// matters. A zero h[2] gives infinite or NaN coordinates.
bool BhCalibrationData::projectToImage(const float point[3], int camera, float& x,
                                       float& y) const {
  float h[3];
  projectHomogeneous(point, camera, h);
  x = h[0] / h[2] + 256.0f;
  y = 256.0f - h[1] / h[2];
  const float* o = position[camera];
  const float* w = principal[camera];
  // The sign of h[2] cannot tell front from back: the DLT is scaled so that h[2] is 1 at the world
  // origin, and a camera facing away from the origin has negative values for the points it sees.
  // The axis vector has its sign fixed by cameraMatrix, so it decides.
  return ((point[0] - o[0]) * w[0] + (point[1] - o[1]) * w[1]) + (point[2] - o[2]) * w[2] > 0.0f;
}

// Gives the position as the real lens shows it, and drops the in-front result; isVisible is the
// one that checks it.
void BhCalibrationData::projectToObserved(const float point[3], int camera, float& x,
                                          float& y) const {
  projectToImage(point, camera, x, y);
  extra[camera].distortion.distort(x, y);
}

// Tests in order: a DLT, the point in front, the corrected position within the image, a lens
// mapping that can be reversed, and the observed position within the camera's region. The vectors
// must be up to date.
bool BhCalibrationData::isVisible(const float point[3], int camera) const {
  if (hasDLTs[camera] == 0) return false;
  float x = 0.0f, y = 0.0f;
  if (!projectToImage(point, camera, x, y)) return false;
  if (!isInImageBounds(x, y)) return false;

  const LensDistortion& lens = extra[camera].distortion;
  float observedX = x, observedY = y;
  lens.distort(observedX, observedY);
  // Where the lens iteration gave up or did not converge, the observed
  // position does not map back to the corrected one.
  float backX = observedX, backY = observedY;
  lens.undistort(backX, backY);
  const float miss = (backX - x) * (backX - x) + (backY - y) * (backY - y);
  // The squared distance allows one pixel: errors of 0.6 and 0.8 give 1.0 and pass. The negated
  // form also rejects NaN, which a plain "greater than" would let through.
  if (!(miss <= 1.0f)) return false;

  const ImageRegion& region = extra[camera].region;
  // The region applies to observed, still distorted positions. Without one, the whole image of 512
  // by 440 counts, edges included, so an observed y of 450 is not visible.
  const ImageRegion bounds = region.isNone() ? ImageRegion(0.0f, 512.0f, 0.0f, 440.0f) : region;
  // Positive comparisons: a NaN position lies in no region.
  return bounds.left <= observedX && observedX <= bounds.right && bounds.top <= observedY &&
         observedY <= bounds.bottom;
}

// ---------------------------------------------------------------------------
// Setting a camera from matrices

bool BhCalibrationData::setCameraMatrix(const BtCoordSystem& m, int camera) {
  // Scales the matrix so that m(3, 2) becomes the DLT's fixed 1, then takes the coefficients
  // column by column. If that element is 0, the world origin has no depth for this camera and no
  // DLT can express it: the values turn infinite or NaN and the result is false. All values are
  // checked before the first is stored, so a failure leaves the camera unchanged.
  const float s = 1.0f / m(3, 2);
  const float values[kDltCoefficientCount] = {
      m(0, 0) * s, m(1, 0) * s, m(2, 0) * s, (m(3, 0) * s) / 10.0f,
      m(0, 1) * s, m(1, 1) * s, m(2, 1) * s, (s * m(3, 1)) / 10.0f,
      m(0, 2) * s, m(1, 2) * s, m(2, 2) * s,
  };
  for (float value : values) {
    if (!std::isfinite(value)) return false;
  }
  for (int i = 0; i < kDltCoefficientCount; ++i) coefficients(i)[camera] = values[i];
  hasDLTs[camera] = 1;
  updateCameraVectors(camera);
  return true;
}

// The pose's rows are the camera's axes and position in the world. The third is negated because
// the camera looks along its pose's negative z axis, while the inverse matrix holds the viewing
// direction there.
bool BhCalibrationData::setCameraPose(int camera, const BtCoordSystem& pose) {
  BtCoordSystem inverseCamera = pose;
  for (int column = 0; column < 3; ++column) inverseCamera(2, column) = -inverseCamera(2, column);
  BtCoordSystem m;
  BtInvertAffine(m, inverseCamera);
  return setCameraMatrix(m, camera);
}

bool BhCalibrationData::setInverseCameraMatrix(const BtCoordSystem& n, int camera) {
  return setCameraMatrix(n.inverse(), camera);
}

// Points pass through F before the old camera, so the new one sees at P what the old one saw at P
// times F. This is the opposite sense of transformCamera, which moves the camera along with F.
bool BhCalibrationData::premultiplyCameraMatrix(const BtCoordSystem& f, int camera) {
  return setCameraMatrix(f * cameraMatrix(camera), camera);
}

bool BhCalibrationData::transformCamera(const BtCoordSystem& f, int camera) {
  // The rows of T N are the world points O + W + 256 A, O + W + 256 B, O + W
  // and O. The new camera must see these points, moved by F, where the old
  // one saw them: its inverse matrix (scaled per row) is T^-1 Y.
  static constexpr BtMatrix4d kImagePoints = {
      256, 0, 1, 1,  //
      0, 256, 1, 1,  //
      0, 0, 1, 1,    //
      0, 0, 0, 1,
  };
  const BtCoordSystem inverseCamera = inverseCameraMatrix(camera);
  BtMatrix4d n, transform;
  for (int i = 0; i < 16; ++i) {
    n[i] = inverseCamera[i];
    transform[i] = f[i];
  }
  BtMatrix4d points, moved;
  multiplyMatrix4(points, kImagePoints, n);
  multiplyMatrix4(moved, points, transform);
  for (int row = 0; row < 4; ++row) {
    // Dividing by w lets F be projective. It also makes the last column all ones, like that of T,
    // so the camera matrix computed below ends in the column 0, 0, 0, 1 that an affine matrix
    // needs.
    const double w = moved[4 * row + 3];
    for (int column = 0; column < 3; ++column) moved[4 * row + column] /= w;
    moved[4 * row + 3] = 1.0;
  }
  BtMatrix4d inverseMoved, cameraDouble;
  invertMatrix4(inverseMoved, moved);
  // The inverse of T^-1 Y is Y^-1 T, so only the moved points have to be inverted.
  multiplyMatrix4(cameraDouble, inverseMoved, kImagePoints);
  BtCoordSystem m;
  for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(cameraDouble[i]);
  return setCameraMatrix(m, camera);
}

bool BhCalibrationData::shiftImage(int camera, float dx, float dy) {
  BtCoordSystem shift;
  // Adds dx times the depth to the first sum and takes dy times the depth from the second, which
  // moves every projection by (dx, dy). With dx = 3 and dy = 2, the pixel (300, 100) has v = 156,
  // which becomes 154, and lands at (303, 102).
  shift(2, 0) = dx;
  shift(2, 1) = -dy;
  if (!setCameraMatrix(cameraMatrix(camera) * shift, camera)) return false;
  ExtraParameters& parameters = extra[camera];
  // The lens centre moves with the image. K must go to 0, or a later applyK, as after saving and
  // reading, would rebuild the lens from K and lose the moved centre.
  parameters.K = 0.0f;
  parameters.distortion.CENTER_X += dx;
  parameters.distortion.CENTER_Y += dy;
  return true;
}

// ---------------------------------------------------------------------------
// Copying, clearing, frames

void BhCalibrationData::copyCamera(int camera, const BhCalibrationData& source,
                                   int sourceCamera) {
  // Copies the current DLT, its flag and the lens data, but not the frames: a target that has
  // frames of its own gets its DLT from them again at the next selectFrame.
  if (this == &source && camera == sourceCamera) return;
  for (int i = 0; i < kDltCoefficientCount; ++i) {
    coefficients(i)[camera] = source.coefficients(i)[sourceCamera];
  }
  extra[camera] = source.extra[sourceCamera];
  hasDLTs[camera] = source.hasDLTs[sourceCamera];
  // Vectors of the camera's former DLT must not outlive it.
  if (hasDLTs[camera] != 0) {
    updateCameraVectors(camera);
  } else {
    zeroCameraVectors(camera);
  }
}

void BhCalibrationData::disableAllCameras() {
  for (int& flag : hasDLTs) flag = 0;
  // The frames must go as well, or the next selectFrame would switch their cameras on again
  // through setDLT.
  for (BtDArray<BtDArray<float>>& frames : frameDLTs) frames.clear();
}

// Saves the current DLT as a frame. Unlike reading, this does not clamp: with 3 frames, 1 to 3
// overwrite, 4 appends and 5 is refused, so the list never gets gaps.
bool BhCalibrationData::storeFrameDLT(int camera, int frame) {
  BtDArray<BtDArray<float>>& frames = frameDLTs[camera];
  if (frame < 1 || frame > frames.count() + 1) return false;
  if (frame == frames.count() + 1) {
    BtDArray<float> zeros;
    zeros.setSize(kDltCoefficientCount, 0.0f);
    frames.append(zeros);
  }
  BtDArray<float>& entry = frames[frame - 1];
  if (entry.count() != kDltCoefficientCount) entry.setSize(kDltCoefficientCount, 0.0f);
  for (int i = 0; i < kDltCoefficientCount; ++i) entry[i] = coefficients(i)[camera];
  return true;
}

// ---------------------------------------------------------------------------
// Writing

void BhCalibrationData::toFileData(CalibrationFileData& table) const {
  table.setCameraCount(cameraCount);
  for (int camera = 0; camera < cameraCount; ++camera) {
    table.frameDLTs[camera] = frameDLTs[camera];
    table.extra[camera] = extra[camera];
  }
  if (cameraCount > 0) {
    const BtDArray<float> current[kDltCoefficientCount] = {L1, L2, L3, L4,  L5, L6,
                                                           L7, L8, L9, L10, L11};
    table.setCoefficients(current);
  }
}

// Flattens one frame into an ordinary table without frames. The frame number is clamped by
// frameDLT, cameras without frames give their current DLT, and coefficients lacking in a short
// entry become 0.
void BhCalibrationData::toFileDataForFrame(CalibrationFileData* table, int frame) const {
  if (table == nullptr) return;
  table->setCameraCount(cameraCount);
  BtDArray<float> gathered[kDltCoefficientCount];
  for (int i = 0; i < kDltCoefficientCount; ++i) gathered[i].setSize(cameraCount);
  for (int camera = 0; camera < cameraCount; ++camera) {
    const BtDArray<float>* frameEntry = frameDLT(camera, frame);
    for (int i = 0; i < kDltCoefficientCount; ++i) {
      if (frameEntry == nullptr) {
        gathered[i][camera] = coefficients(i)[camera];
      } else {
        gathered[i][camera] = i < frameEntry->count() ? (*frameEntry)[i] : 0.0f;
      }
    }
    table->extra[camera] = extra[camera];
    table->frameDLTs[camera].clear();  // a filled table must not keep frames
  }
  table->setCoefficients(gathered);
}

bool BhCalibrationData::write(std::ostream& out) const {
  CalibrationFileData table;
  toFileData(table);
  return writeCalibrationFile(table, out);
}

bool BhCalibrationData::write(const char* path) const {
  return saveCalibrationText(path, "Cannot create calibration file '%s'.",
                             [this](std::ostream& out) { return write(out); });
}

// Compares the flags, frames, K, lens values and current coefficients exactly. Derived vectors and
// image regions take no part, and a NaN in K, the lens or a coefficient makes even an object and
// its copy unequal.
bool BhCalibrationData::operator==(const BhCalibrationData& other) const {
  if (cameraCount != other.cameraCount) return false;
  if (!(hasDLTs == other.hasDLTs)) return false;
  if (frameDLTs.count() != other.frameDLTs.count()) return false;
  for (int camera = 0; camera < frameDLTs.count(); ++camera) {
    if (!(frameDLTs[camera] == other.frameDLTs[camera])) return false;
  }
  for (int camera = 0; camera < cameraCount; ++camera) {
    if (!(extra[camera].K == other.extra[camera].K)) return false;
    if (!sameLens(extra[camera].distortion, other.extra[camera].distortion)) return false;
    for (int i = 0; i < kDltCoefficientCount; ++i) {
      if (!(coefficients(i)[camera] == other.coefficients(i)[camera])) return false;
    }
  }
  return true;
}
