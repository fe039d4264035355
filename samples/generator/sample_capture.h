#pragma once

// A small synthetic capture on disk, made from known IMU calibrations: the
// tests that run whole calibrations and the sample capture are made by it.
//
// One rigid body "hips" moves smoothly (turning about every axis) in front of
// four DLT cameras (take.cal). Its
// markers are the body definition's local positions; every camera sees every
// marker in every frame. Each IMU on the body is generated from a known
// calibration: its pose at true time T is BASE_POSE, then the body pose,
// then the inverse WORLD_POSE, so that the calibration's body pose
// (inverse BASE_POSE, IMU pose, WORLD_POSE) gives the body back.
//
// Clocks: marker frame m (raw frame m + 1) lies at T = m / markerRate. IMU
// frame k (file frame number firstIMUFrame + k) lies at T = imuStart +
// k / FRAME_RATE. The stream timing file records every sample at S + T,
// except that an IMU's samples are recorded TIME_OFFSET too early; the
// TIME_OFFSET a calibration derives is therefore the one the IMU was made
// with (less imuStampShift, when the options shift the IMU's stamps).
//
// An IMU with the empty name is the unnamed IMU of the stream timing, IMU
// data and problem setup files.
//
// Files written into a fresh directory (removed by the destructor), or into
// the directory the options name (kept):
//   take.prj   PROBLEM_DEF, BODY_DEF, RAW_DATA, GLOB_IDS, CALIBRATION (+ any
//              extra entries); IMU, STREAM and PROBLEM_SETUP are found by the
//              raw data path unless the extra entries name them
//   take.cal   the four cameras' calibration
//   take.pdf, take.bdf   one body "hips" with markerCount real markers
//   take.raw, take.gid   text raw data (4 cameras) and glob ids
//   take.str, take.imu   stream timing and IMU data, samples in time order
//   take.psf   one enabled subject, one enabled IMU per sample IMU on "hips";
//              a master IMU has fixed world position and orientation and
//              its calibration in <name>.imucal

#include <ostream>
#include <string>
#include <vector>

#include "formats/capture/bh_imu_calib.h"

namespace sample {

inline constexpr int kMaxMarkers = 6;

struct SampleIMU {
  std::string name;
  BhIMUCalibData::Calibration calibration;
  bool master = false;
  bool enabled = true;  // false: ENABLED 0 in take.psf (its data is still recorded)
  bool stuck = false;   // every sample holds its first sample's pose (faulty data)
};

// Two of the orientation columns of the IMU data, faulty as a mislabelled
// or misconfigured export writes them.
enum class ColumnFault {
  kNone,
  kSwapped,  // the first two angle columns exchanged
  kNegated,  // the first angle column negated
};

// How a named motion that takes them swings, turns or sways (0 each: the
// motion's own; the other motions ignore them).
struct MotionShape {
  double frequency = 0.0;     // Hz of the swing, turn or rotation
  double swayDegrees = 0.0;   // sway about the axes the motion does not turn about
};

struct SampleCaptureOptions {
  std::vector<SampleIMU> imus;
  int markerCount = 4;           // markers on the body, at most kMaxMarkers
  bool withMarkerFrames = true;  // false: raw data of 4 cameras without frames
  float markerRate = 60.0f;
  float duration = 2.0f;         // seconds of marker frames
  float imuStart = -0.05f;       // true time of every IMU's first frame
  int firstIMUFrame = 1000;
  std::string extraProjectEntries;  // appended to take.prj as they are
  int lostIMUSample = -1;           // >= 0: every IMU's sample of that index is not recorded
  bool rawDataWithoutCameras = false;      // take.raw declares 0 cameras
  bool calibrationWithoutCameras = false;  // take.cal holds no camera
  bool streamWithoutIMUs = false;          // take.str lists the cameras' stream alone
  int motion = 0;  // the body's motion (bodyPose); 0 is the repository sample's
  MotionShape motionShape;
  float motionStart = 0.0f;  // the take records the motion from this time of it on
  // Imperfections of real equipment, drawn from a generator seeded with
  // seed (0 each: none, and the files are those of a perfect capture):
  // marker jitter (standard deviation of each coordinate, in the body's
  // units), IMU orientation noise (standard deviation of a random turn per
  // sample, degrees) and IMU heading drift (a turn about the vertical that
  // grows evenly to this many degrees at the take's end).
  float markerJitter = 0.0f;
  float imuNoiseDegrees = 0.0f;
  float imuDriftDegrees = 0.0f;
  unsigned seed = 1;
  // A loosely mounted IMU: a small turn of the IMU on the body (about each of
  // its axes, up to this many degrees) that varies in time, its phases drawn
  // from the seed; 0: the IMU sits firmly.
  float mountWobbleDegrees = 0.0f;
  // The clock that stamps the IMU samples in take.str runs fast by the
  // factor 1 + d: from the first sample on, each stamp lies (1 + d) times
  // the sample's true time since the first sample after the first stamp.
  // The data stay right, so the stream timing claims a frame rate off by
  // that fraction (a drifting clock for small d, a wrong rate claim for
  // larger ones).
  double imuClockDrift = 0.0;
  // Every IMU records only its first seconds: in both files (imuRecordsFor),
  // or in its IMU data alone while the stream timing lists every sample
  // (imuDataFor). 0: the whole take.
  float imuRecordsFor = 0.0f;
  float imuDataFor = 0.0f;
  // Every IMU's first n samples are recorded in take.str only: its IMU data
  // starts n samples later than its stream timing.
  int samplesOnlyInStream = 0;
  // Every IMU's first n samples are recorded in take.imu only: its stream
  // timing starts n samples later than its IMU data.
  int samplesOnlyInIMUData = 0;
  double imuStampShift = 0.0;  // seconds every IMU sample's stream time is recorded late
  // Faulty IMU data (take.str stays right): every sample holds the first
  // sample's pose; the lines are written last sample first; every line
  // carries its IMU's first frame number.
  bool stuckIMU = false;
  bool reversedIMUData = false;
  bool oneIMUFrameNumber = false;
  ColumnFault columnFault = ColumnFault::kNone;
  // IMU data of another take (take.str stays right): the IMUs record the
  // motion otherTakeMotion (< 0: the body's own) from otherTakeStart
  // seconds after the take's own time.
  int otherTakeMotion = -1;
  float otherTakeStart = 0.0f;
  // The directory written into, created when missing and kept by the
  // destructor; empty: a fresh temporary directory, removed by it.
  std::string directory;
  // The project and problem setup name the files relative to the capture's
  // directory (a run then starts in it) instead of by absolute paths.
  bool relativePaths = false;
  // Raw data written through gzip (take.raw.gz). Glob ids stay plain: their
  // reader takes the project's name without the compression extension.
  bool compressed = false;
};

// The calibrations the sample IMUs are made with (variant 0, 1, 2 differ in
// every pose); MAG scale 1 and offset 0, as a calibration produces them.
BhIMUCalibData::Calibration knownCalibration(int variant);

// The motions a sample capture records (poses act on row vectors, as the
// calibration's do).
// The body's pose at true time t: a smooth turn about every axis. Motion 0
// is the repository sample's; motions 1 to 3 turn and sway at other
// frequencies and phases; the named motions below move otherwise (other
// numbers past the named ones repeat the first four). The vertical is the z axis.
BhIMUCalibData::Pose bodyPose(double t, int motion = 0);
BhIMUCalibData::Pose bodyPose(double t, int motion, const MotionShape& shape);

// Walking on the spot: the hips yaw, roll and bob in a gait cycle of about
// 1.1 s (each cycle a little longer or shorter), pitch at twice that, and
// face one way throughout: shifted by half a cycle the motion nearly
// repeats itself, turned 180° about the vertical.
inline constexpr int kWalkingMotion = 4;
// Standing (sway of about 0.3°) and turning once about the vertical, by 90°
// or by 30°, between 1 s and 2 s.
inline constexpr int kStandingTurn90Motion = 5;
inline constexpr int kStandingTurn30Motion = 6;
// Standing with a nod (30°, from 4 s), a turn about the vertical (40°, from
// 12 s) and a lean (25°, from 20 s), each out and back over 3 s.
inline constexpr int kNodTurnLeanMotion = 7;
// Spinning like a top at 3 rev/s about its own axis, which is tilted 15°
// from the vertical (wobbling up to 6° at 1.7 Hz and 0.63 Hz) and circles
// it at 0.5 rev/s.
inline constexpr int kSpinMotion = 8;
// The motions below take a MotionShape; the sway is about the body's x and
// z axes (the swings) or its x and y axes (the turns), at about 0.3 Hz.
// An arm swinging 25° either way about the y axis (1 Hz unless shaped),
// from a shoulder 30 units above the body's origin.
inline constexpr int kArmSwingMotion = 9;
// A pendulum swinging 20° either way about the x axis (1 Hz unless
// shaped), hung 60 units above the body's origin.
inline constexpr int kPendulumMotion = 10;
// Turning in place, back and forth 70° either way about the vertical
// (0.2 Hz unless shaped).
inline constexpr int kTurnInPlaceMotion = 11;
// A turntable: steady rotation about the vertical (0.2 rev/s unless shaped).
inline constexpr int kTurntableMotion = 12;
// Standing still (sway of about 0.3°) with one burst of motion: a turn of
// 20-25° about every axis, out and back between 8 s and 8.8 s.
inline constexpr int kStillBurstMotion = 13;
// The pose of an IMU made with the calibration while the body has the pose.
BhIMUCalibData::Pose imuPose(const BhIMUCalibData::Pose& body,
                             const BhIMUCalibData::Calibration& calibration);
// The local position on the body of marker 0 .. kMaxMarkers - 1, as take.bdf
// holds it.
BtPoint markerLocal(int marker);
// Where the marker lies while the body has the pose.
BtPoint markerPosition(const BhIMUCalibData::Pose& body, int marker);

class SampleCapture {
 public:
  explicit SampleCapture(const SampleCaptureOptions& options);
  ~SampleCapture();
  SampleCapture(const SampleCapture&) = delete;
  SampleCapture& operator=(const SampleCapture&) = delete;

  // False when a file could not be written (said on stderr).
  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string projectPath() const { return path("take.prj"); }

  // An IMU calibration file of the named calibrations, in the order given.
  std::string writeEstimate(const std::string& fileName,
                            const std::vector<SampleIMU>& imus) const;

 private:
  void writeModel(const SampleCaptureOptions& options) const;
  void writeMarkerData(const SampleCaptureOptions& options) const;
  void writeIMUData(const SampleCaptureOptions& options) const;
  void writeProblemSetup(const SampleCaptureOptions& options) const;
  void writeProject(const SampleCaptureOptions& options) const;
  void writeText(const std::string& path, const std::string& text) const;

  // The name a project or problem setup gives the file: its path, or its
  // bare name with relative paths.
  std::string reference(const std::string& name) const;

  std::string dir_;
  bool keep_ = false;
  bool relativePaths_ = false;
  mutable bool ok_ = true;
};

// Largest difference of the two calibrations' fields, each kind measured on
// its own scale.
struct CalibrationDifference {
  float baseRotation = 0;     // largest matrix element difference
  float worldRotation = 0;
  float baseTranslation = 0;  // distance
  float worldTranslation = 0;
  float frameRate = 0;
  float timeOffset = 0;
};
CalibrationDifference difference(const BhIMUCalibData::Calibration& a,
                                 const BhIMUCalibData::Calibration& b);

// The sample capture kept in the repository (samples/capture): 20 s of
// marker frames at 60 Hz, six markers, two IMUs "A" (knownCalibration(0),
// 100 Hz) and "B" (knownCalibration(2), 80 Hz), relative paths, compressed
// raw data; with the calibration it is made from in known.nadlet. Written
// into directory (created when missing); false when a file could not be
// written.
bool writeRepositorySample(const std::string& directory);

// How far a calibration found from the repository's sample may lie from the
// one it was made from, field by field.
CalibrationDifference repositorySampleTolerances();

// Compares the calibration file found with the known one, IMU by IMU of the
// known file (matched by name), printing one line per IMU on out:
//   "<name>: within the tolerances (<differences>)."
//   "<name>: beyond the tolerances (<differences>)."
//   "<name>: missing from <found>."
// or, for a file that cannot be read, the reader's messages.
// True when every IMU lies within the tolerances.
bool compareWithKnown(const std::string& knownPath, const std::string& foundPath,
                      std::ostream& out);

// The whole text of a file ("" when it cannot be read).
std::string readFile(const std::string& path);

}  // namespace sample
