#pragma once

// The camera calibration file and its per-camera table.
//
// File (text, every line ends in '\n', two blanks per block level):
//
//   Kel Camera Calibration File          <- data-file header, version 1.00;
//   v1.00                                   every 1.x version is read
//   CAMERA {                             <- one per camera, camera 1 first
//     NAME: front left                   <- optional, the whole value text
//     DLT {                              <- L1..L11 one per line, or as a
//       -1                                  value line "DLT: l1 ... l11"
//       ...
//     }
//     FRAME {                            <- instead of DLT: one per frame,
//       FRAME_ID: 2                         FRAME_IDs rising strictly; the
//       DLT { ... }                         first FRAME_ID n gives frames
//     }                                     1..n its DLT, a gap after frame k
//                                           repeats frame k's DLT
//     K: 1e-06                           <- either a non-zero K, or a
//     DISTORTION {                          DISTORTION block of the lens
//       RADIAL1: 0.001                      values that differ from their
//       ...                                 defaults, never both
//     }
//     IMAGE_REGION {                     <- when the camera has a region
//       LEFT_EDGE_X: 0
//       RIGHT_EDGE_X: 512
//       TOP_EDGE_Y: 0
//       BOTTOM_EDGE_Y: 440
//     }
//   }
//
// Entries inside a CAMERA block may come in any order. Blank lines and lines
// starting with '#' are skipped. Every number must be a finite float (a value
// beyond the float range is an error, as it could not be written back). DLT
// coefficients are written with nine significant digits (they read back
// exactly); K, lens values and region edges with the fewest significant
// digits, six or more, that read back to the same float. A camera with frame
// DLTs is written with those only. A name is written as one value line: its
// line breaks become blanks.
//
// Table (CalibrationFileData), indexed by camera from 0:
//   cameraCount  number of cameras; before reading, the expected number
//                (0: any number)
//   L1 .. L11    the fixed DLT coefficients, one BtDArray<float> each
//   extra        K, lens, region and name (CameraExtraParameters)
//   frameDLTs    per camera the per-frame DLTs: element n - 1 holds frame n's
//                eleven coefficients; empty for a camera with one fixed DLT
// Defaults of a camera: K 0, LensDistortion(0), no region, the null name,
// eleven zero coefficients, no frame DLTs.
//
// Reading reports on globalErrorChain and stops at the first error; callers
// start with a chain whose newest message is not an error and judge the read
// by whether the newest message is an error afterwards (the readers also
// answer that verdict). What was read before an error stays in the table,
// and cameraCount then counts exactly the cameras the arrays hold.
//
// Limits: a file holds at most kMaxCalibrationCameras cameras, a FRAME_ID is
// at most kMaxCalibrationFrameId, and all cameras of a file together hold at
// most kMaxCalibrationFrameDLTs frame DLTs. Beyond them the read fails with a
// message naming the value, before anything is allocated for it.

#include <functional>
#include <iosfwd>

#include "formats/capture/bh_image_region.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"

class ErrorChain;

// "Kel Camera Calibration File", the first line of every calibration file.
extern const BtStr cameraCalibrationFileMagic;

constexpr int kDltCoefficientCount = 11;
constexpr int kMaxCalibrationCameras = 4096;
constexpr int kMaxCalibrationFrameId = 1000000;
constexpr int kMaxCalibrationFrameDLTs = 4000000;

// One camera taken out of the table or put into it.
struct CalibrationFileCamera {
  BtDArray<float> dlt;  // eleven coefficients
  float K = 0.0f;
  LensDistortion distortion;
  ImageRegion region;
  BtStr name;
  BtDArray<BtDArray<float>> frameDLTs;
};

class CalibrationFileData {
 public:
  int cameraCount = 0;
  BtDArray<float> L1, L2, L3, L4, L5, L6, L7, L8, L9, L10, L11;
  BtDArray<CameraExtraParameters> extra;
  BtDArray<BtDArray<BtDArray<float>>> frameDLTs;

  CalibrationFileData() = default;

  // Coefficient array i, 0..10 for L1..L11.
  BtDArray<float>& coefficients(int i);
  const BtDArray<float>& coefficients(int i) const;

  // cameraCount = n; every per-camera array gets n entries. Cameras from the
  // old count up get the defaults; cameras past n are released.
  void setCameraCount(int n);

  // For each camera below cameraCount: Li[camera] = coefficients[i - 1][camera].
  void setCoefficients(const BtDArray<float> coefficients[kDltCoefficientCount]);

  // Li[camera] = dlt[i - 1] (dlt holds at least eleven values).
  void setCameraDLT(int camera, const BtDArray<float>& dlt);

  // out = the camera's eleven fixed coefficients (resized only when its count
  // is not 11).
  void getCameraDLT(BtDArray<float>& out, int camera) const;

  // The DLT of frame `frame` (from 1) of a camera with frame DLTs; a frame
  // past the last gives the last. A camera without frame DLTs gives its fixed
  // coefficients. A frame below 1 is refused: false, and out is emptied.
  bool getFrameDLT(BtDArray<float>& out, int camera, int frame) const;

  bool hasFrames(int camera) const;
  bool anyCameraHasFrames() const;
  // Frame DLTs, or a coefficient that is not 0 (NaN counts as not 0).
  bool cameraHasData(int camera) const;

  // Copies of everything the table holds for the camera, and back.
  CalibrationFileCamera getCamera(int camera) const;
  void setCamera(int camera, const CalibrationFileCamera& data);

  // Zero coefficients, the default lens values, no frame DLTs; K, region and
  // name stay.
  void clearCamera(int camera);
};

// Any of the nine lens values differs from its default (a NaN differs).
bool hasNonDefaultDistortion(const LensDistortion& lens);

// --- Reading (messages on globalErrorChain unless a chain is given) --------

// Checks the first character against the magic's without taking it; a
// mismatch gives "Invalid calibration file header." and leaves the table
// untouched. Otherwise readCalibrationFile. True when the newest message of
// globalErrorChain is then not an error.
bool readCalibrationStream(CalibrationFileData& table, std::istream& in);

// Parses a whole file into the table. The table's cameraCount is the
// expected number of cameras (0: any); a different number gives "The
// calibration file contains N cameras, but M cameras were expected."
bool readCalibrationFile(CalibrationFileData& table, std::istream& in);

// Opens the path; "Cannot open calibration data file '%s'." when it does not
// open (after BtIFStream's refusal of what is no regular file), "Unable to
// read calibration file '%s'." on top of a failed read.
bool loadCalibrationFile(CalibrationFileData& table, const char* path);

// Reads LEFT_EDGE_X, RIGHT_EDGE_X, TOP_EDGE_Y and BOTTOM_EDGE_Y entries of an
// IMAGE_REGION block body into the region; edges not given keep their
// values. A bad value gives "Invalid TAG value." on chain and ends the block;
// an unknown tag gives the warning "Unknown keyword TAG." and reading goes on.
void readImageRegion(ImageRegion& region, std::istream& in, ErrorChain* chain);

// --- Writing ----------------------------------------------------------------

// Writes the whole file. When the stream has failed afterwards: "Unable to
// write calibration data." on globalErrorChain. True when nothing failed.
bool writeCalibrationFile(const CalibrationFileData& table, std::ostream& out);

// BtCheckWritable on the path (its message stands when it fails); "Cannot
// write calibration data file '%s'." when the file does not open; a failed
// write or close gives "Unable to write calibration file '%s'." on top.
bool saveCalibrationFile(const CalibrationFileData& table, const char* path);

// The save steps behind saveCalibrationFile, for any calibration text: write
// fills the opened stream and answers false on failure. Messages as there,
// except that a file that does not open gives cannotOpenFormat (one %s, the
// path).
bool saveCalibrationText(const char* path, const char* cannotOpenFormat,
                         const std::function<bool(std::ostream&)>& write);
