/*
 * Synthesizes a capture whose calibration is known in advance, and measures how far a found
 * calibration lies from it. Closed-form motions give the body's pose at a true time. The marker
 * path projects marker positions from that pose through the DLTs into pixels and ids; the IMU path
 * takes the pose through the known calibration and the optional wobble, noise and drift into
 * timing and data lines. Constructing the capture writes the take's files; an estimate file is
 * written on request afterwards. A failed write does not stop the rest but is remembered in ok_,
 * which is to be checked at the end.
 */
#include "samples/generator/sample_capture.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <utility>

#include "app/imu_pose_estimator.h"
#include "toolkit/core/bt_comp_stream.h"
#include "toolkit/core/error_chain.h"
#include "toolkit/numerics/bt_rotation.h"

namespace sample {

namespace {

// Only the problem setup takes the name from here; the two model files spell it out in their text,
// so all three must change together.
const char* const kBodyName = "hips";
// Added to the stamps of the timing file only. IMU data lines carry no time, so a sample's two
// lines are tied by stream and frame number.
const double kStreamStart = 100.0;  // stream time of true time 0
const int kCameraCount = 4;

// The DLTs of the four cameras (L1..L11), as take.cal holds them.
const float kDlts[kCameraCount][11] = {
    {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.01f},
    {0, 0, 1, 0, 0, 1, 0, 0, 0.01f, 0, 0},
    {-1, 0, 0, 0, 0, 0, 1, 0, 0, -0.01f, 0},
    {-1, 0, 0, 1, 0, 1, 0, -2, 0, 0, 0.01f},
};

// In the body's own axes. Both the projected positions and the model file read this table, so the
// two cannot disagree on where a marker sits.
const float kMarkerLocals[kMaxMarkers][3] = {
    {10.0f, 0.0f, 0.0f}, {0.0f, 12.0f, 1.0f},  {-3.0f, -4.0f, 9.0f},
    {5.0f, 6.0f, -7.0f}, {-8.0f, 2.0f, -3.0f}, {2.0f, -9.0f, -4.0f}};

// The arguments are the components of one rotation vector in radians (axis times angle), not three
// turns made one after the other.
BtRotMatrix turnAbout(double x, double y, double z) {
  return BtRotationVectorToRotMatrix(
      BtPoint(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
}

Pose makePose(const BtPoint& rotationVector, const BtPoint& translation) {
  return Pose{translation, BtRotationVectorToRotMatrix(rotationVector)};
}

// The image-space pixel (x, y) of a world point in camera c.
void project(int c, const BtPoint& p, double& x, double& y) {
  // L[0] to L[10] hold L1 to L11. The two constant terms, L[3] and L[7], are scaled by 10, and v
  // is flipped so that y grows downwards. Example: (25, -25, 25) in the first camera has
  // denominator 1.25 and u = v = -20, giving pixel (236, 276); in the fourth, u = -12 and v = -36
  // give (244, 292).
  const float* L = kDlts[c];
  const double denominator = L[8] * p.x + L[9] * p.y + L[10] * p.z + 1.0;
  const double u = (L[0] * p.x + L[1] * p.y + L[2] * p.z + 10.0 * L[3]) / denominator;
  const double v = (L[4] * p.x + L[5] * p.y + L[6] * p.z + 10.0 * L[7]) / denominator;
  x = u + 256.0;
  y = 256.0 - v;
}

// Samples run 0.1 s past the end of the take, so the last marker frames still have IMU samples
// after them. With duration 20, imuStart 0 and 125 Hz, ceil(20.1 * 125) = ceil(2512.5) = 2513
// samples.
int imuFrameCount(const SampleCaptureOptions& options, const SampleIMU& imu) {
  const double span = options.duration + 0.1 - options.imuStart;
  return static_cast<int>(std::ceil(span * imu.calibration.frameRate));
}

// Rounds to the nearest count, so a product that falls just below a whole number in floating point
// loses no frame.
int markerFrameCount(const SampleCaptureOptions& options) {
  return static_cast<int>(std::lround(options.duration * options.markerRate));
}

// The IMU frames recorded over the first seconds (all frames when 0).
int recordedFrames(float seconds, int frames, const SampleIMU& imu) {
  // Written as a negated comparison so that zero, negative and NaN lengths all mean no limit.
  if (!(seconds > 0.0f)) return frames;
  return std::min(frames, static_cast<int>(std::ceil(seconds * imu.calibration.frameRate)));
}

// The IMU pose with the options' orientation noise and heading drift.
Pose imperfectIMUPose(const Pose& pose, double t, const SampleCaptureOptions& options,
                      std::mt19937& random) {
  // The deviation applies to each rotation vector component, converted to radians.
  std::normal_distribution<float> noise(0.0f, options.imuNoiseDegrees *
                                                  static_cast<float>(std::numbers::pi / 180.0));
  BtRotMatrix rotation = pose.rotation;
  if (options.imuNoiseDegrees > 0.0f) {
    // Multiplied on the left, the noise turns the IMU in its own axes, independently for each
    // sample. The random numbers are drawn only when noise is asked for.
    rotation = BtRotationVectorToRotMatrix(BtPoint(noise(random), noise(random), noise(random))) *
               rotation;
  }
  // Grows linearly with true time and reaches the full angle at the end of the take: 6 degrees
  // over 20 s is 1.5 degrees at t = 5.
  const double drift = options.imuDriftDegrees * std::numbers::pi / 180.0 * t / options.duration;
  const BtRotMatrix heading =
      BtRotationVectorToRotMatrix(BtPoint(0.0f, 0.0f, static_cast<float>(drift)));
  // On the right, the heading turns the pose about the fixed z axis, not the IMU's own.
  return Pose{pose.translation, rotation * heading};
}

// The body's pose at the take's true time t, as the markers record it.
Pose markerBodyPose(double t, const SampleCaptureOptions& options) {
  // motionStart moves the window within the motion; the take's own time still starts at 0.
  return bodyPose(t + options.motionStart, options.motion, options.motionShape);
}

// The body's pose at true time t as the IMU data record it: the markers'
// one, or another take's.
Pose imuBodyPose(double t, const SampleCaptureOptions& options) {
  // A negative otherTakeMotion keeps the markers' motion, but otherTakeStart is added in either
  // case. A start shift alone therefore already gives the IMUs a different stretch of the same
  // motion.
  const int motion = options.otherTakeMotion >= 0 ? options.otherTakeMotion : options.motion;
  return bodyPose(t + options.motionStart + options.otherTakeStart, motion, options.motionShape);
}

// A loose mount's turn of the IMU on the body: about each IMU axis a sine of
// the amplitude, at 0.7, 1.3 and 0.45 Hz with phases drawn from the seed.
class MountWobble {
 public:
  explicit MountWobble(const SampleCaptureOptions& options)
      : amplitude_(options.mountWobbleDegrees * std::numbers::pi / 180.0) {
    // The marker jitter draws from seed and the IMU noise from seed + 1. A separate generator here
    // means that switching the wobble on leaves those draws as they were.
    std::mt19937 random(options.seed + 2);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    for (double& p : phases_) p = phase(random);
  }
  bool active() const { return amplitude_ > 0.0; }
  // The IMU pose turned in its own axes by the wobble at true time t.
  Pose apply(const Pose& pose, double t) const {
    // The phases are fixed at construction, so the wobble depends on t alone: samples may be asked
    // for in any order, and all IMUs of a capture share the same wobble.
    static constexpr double kFrequencies[3] = {0.7, 1.3, 0.45};
    double angles[3];
    for (int i = 0; i < 3; ++i) {
      angles[i] = amplitude_ * std::sin(2.0 * std::numbers::pi * kFrequencies[i] * t + phases_[i]);
    }
    return Pose{pose.translation, turnAbout(angles[0], angles[1], angles[2]) * pose.rotation};
  }

 private:
  double amplitude_;
  double phases_[3] = {};
};

// Takes doubles only, so fmt must use floating conversions; whole numbers are printed with %.0f.
// Arguments beyond those fmt uses are ignored, which is why callers pad with 0. Text beyond 127
// characters is cut.
std::string format(const char* fmt, double a, double b, double c) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, fmt, a, b, c);
  return buffer;
}

// One timed line of the stream timing or IMU data file.
struct TimedLine {
  // The true time, not the stamp printed in the text. Clock drift, time offset and stamp shift
  // therefore change the printed times but not the order of the lines.
  double time;
  int order;  // ties keep the order of generation
  std::string text;
  bool operator<(const TimedLine& other) const {
    return time != other.time ? time < other.time : order < other.order;
  }
};

// take.cal: the four cameras A to D, looking at the point (25, -25, 25)
// from four sides, with the DLTs above.
std::string cameraCalibrationText() {
  std::string text = "Kel Camera Calibration File\nv1.00\n";
  for (int c = 0; c < kCameraCount; ++c) {
    text += std::string("CAMERA {\n  NAME: ") + static_cast<char>('A' + c) + "\n  DLT:";
    // %g rounds to six significant digits, so 0.01f is written as 0.01 and not with its float
    // error.
    for (const float value : kDlts[c]) text += format(" %g", value, 0, 0);
    text += "\n}\n";
  }
  return text;
}

std::string temporaryRoot() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the directory would be made relative to the root.
  return tmp && *tmp ? tmp : "/tmp";
}

// The raw data file's name, with ".gz" when compressed.
std::string rawDataName(const SampleCaptureOptions& options) {
  return options.compressed ? "take.raw.gz" : "take.raw";
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The size test must come first: without it the unsigned subtraction wraps for texts shorter
  // than the suffix.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string freshDirectory() {
  static int counter = 0;
  // The process id keeps concurrent processes apart and the counter keeps captures of one process
  // apart.
  const std::filesystem::path dir =
      std::filesystem::path(temporaryRoot()) /
      ("nadlet_sample_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
  std::error_code ignored;
  // A directory of this name can only be left over from an earlier process with the same id, so
  // its files are cleared first. Errors are ignored here; if the directory cannot be made, the
  // first file write fails and clears ok_.
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::create_directories(dir, ignored);
  return dir.string();
}

}  // namespace

namespace {

// Out to the angle and back over 3 s from start: 0 before and after.
double bump(double t, double start, double degrees) {
  if (t < start || t > start + 3.0) return 0.0;
  // The squared sine has zero slope at both ends, so the motion starts and stops without a jerk.
  // bump(t, 4, 30) gives 15 degrees at t = 4.75, 30 at 5.5 and 0 from 7 on.
  const double s = std::sin(std::numbers::pi * (t - start) / 3.0);
  return degrees * std::numbers::pi / 180.0 * s * s;
}

// From 0 to the angle between 1 s and 2 s, smoothly.
double turnOnce(double t, double degrees) {
  // The clamp holds the angle at 0 before 1 s and at its full value after 2 s; the cubic joins
  // them with zero slope at both ends. Halfway, u = 0.5 gives 0.25 * 2 = half the angle, 45 of 90
  // degrees.
  const double u = std::clamp(t - 1.0, 0.0, 1.0);
  return degrees * std::numbers::pi / 180.0 * u * u * (3.0 - 2.0 * u);
}

// A standing body's sway: about 0.3° about the horizontal axes.
BtRotMatrix sway(double t) {
  return turnAbout(0.005 * std::sin(1.3 * t), 0.005 * std::sin(0.9 * t + 1.0), 0.0);
}

// A sway of the given amplitude (degrees) about two of the body's axes
// (x and z when aboutZ, else x and y), at about 0.3 Hz.
BtRotMatrix shapedSway(double t, double degrees, bool aboutZ) {
  const double a = degrees * std::numbers::pi / 180.0;
  // The two frequencies differ, so the axis of the sway keeps changing; the pair repeats only
  // after 100 s. Zero degrees gives the identity.
  const double first = a * std::sin(2.0 * std::numbers::pi * 0.31 * t + 0.4);
  const double second = a * std::sin(2.0 * std::numbers::pi * 0.23 * t + 1.3);
  return aboutZ ? turnAbout(first, 0.0, second) : turnAbout(first, second, 0.0);
}

// The body turned by the rotation about a pivot that many units above its
// origin (along z), which stays where it is.
Pose hungFrom(double height, const BtRotMatrix& rotation) {
  const BtPoint pivot(0.0f, 0.0f, static_cast<float>(height));
  // A body point p lands at p * rotation + translation, so this translation maps the pivot onto
  // itself for any rotation.
  return Pose{pivot - rotation.multiplyRowVector(pivot), rotation};
}

// The swinging and turning motions, which take a shape.
Pose shapedMotionPose(double t, int motion, const MotionShape& shape) {
  const BtPoint still(0.2f * static_cast<float>(std::sin(0.5 * t)), 0.0f, 0.0f);
  // A shape frequency of 0 or less leaves each motion at its own frequency.
  const auto frequency = [&shape](double own) {
    return shape.frequency > 0.0 ? shape.frequency : own;
  };
  const double degree = std::numbers::pi / 180.0;
  switch (motion) {
    case kArmSwingMotion: {
      const double swing = 25.0 * degree * std::sin(2.0 * std::numbers::pi * frequency(1.0) * t);
      // The sway stands on the left, so it acts in the body's axes before the swing. Both are part
      // of the rotation given to hungFrom, so the pivot stays fixed under their product.
      return hungFrom(30.0, shapedSway(t, shape.swayDegrees, true) * turnAbout(0.0, swing, 0.0));
    }
    case kPendulumMotion: {
      const double swing = 20.0 * degree * std::sin(2.0 * std::numbers::pi * frequency(1.0) * t);
      return hungFrom(60.0, shapedSway(t, shape.swayDegrees, true) * turnAbout(swing, 0.0, 0.0));
    }
    case kTurnInPlaceMotion: {
      const double turn = 70.0 * degree * std::sin(2.0 * std::numbers::pi * frequency(0.2) * t);
      return Pose{still, shapedSway(t, shape.swayDegrees, false) * turnAbout(0.0, 0.0, turn)};
    }
    case kTurntableMotion: {
      // The angle kept within one turn, so that the rotation vector stays short.
      const double turns = frequency(0.2) * t;
      // For example, t = 12 at 0.2 Hz is 2.4 turns, kept as 0.4 turns or 144 degrees. The
      // orientation is the same, as whole turns drop out.
      const double turn = 2.0 * std::numbers::pi * (turns - std::floor(turns));
      return Pose{still, shapedSway(t, shape.swayDegrees, false) * turnAbout(0.0, 0.0, turn)};
    }
    default: {  // kStillBurstMotion
      // Only the sway is left outside 8 to 8.8 s. The burst peaks at 8.4 s with 20, 15 and 25
      // degrees; at 8.2 s the squared sine is 0.5 and the components are half of that.
      const double burst =
          t < 8.0 || t > 8.8 ? 0.0 : std::pow(std::sin(std::numbers::pi * (t - 8.0) / 0.8), 2.0);
      return Pose{still, sway(t) * turnAbout(20.0 * degree * burst, 15.0 * degree * burst,
                                             25.0 * degree * burst)};
    }
  }
}

Pose namedMotionPose(double t, int motion, const MotionShape& shape) {
  // Relies on the motions that take a shape being numbered after all the other named ones.
  if (motion >= kArmSwingMotion) return shapedMotionPose(t, motion, shape);
  const BtPoint still(0.2f * static_cast<float>(std::sin(0.5 * t)), 0.0f, 0.0f);
  switch (motion) {
    // The two slow sines change the phase rate by at most 0.54 + 0.148 rad/s around 2 pi / 1.1 =
    // 5.71. The phase thus always advances, and a cycle lasts between about 0.98 and 1.25 s.
    case kWalkingMotion: {
      // Each gait cycle a little longer or shorter than the last.
      const double phase = 2.0 * std::numbers::pi / 1.1 * t + 0.6 * std::sin(0.9 * t) +
                           0.4 * std::sin(0.37 * t + 1.0);
      const BtRotMatrix rotation =
          turnAbout(0.07 * std::sin(phase) + 0.02 * std::sin(2.0 * phase),
                    0.05 * std::sin(phase + 0.8),
                    0.09 * std::sin(2.0 * phase + 0.3) + 0.03 * std::sin(phase + 1.2));
      const BtPoint translation(static_cast<float>(1.0 * std::sin(2.0 * phase)),
                                static_cast<float>(2.0 * std::cos(phase)),
                                static_cast<float>(2.5 * std::sin(2.0 * phase)));
      return Pose{translation, rotation};
    }
    case kStandingTurn90Motion:
    case kStandingTurn30Motion: {
      const double degrees = motion == kStandingTurn90Motion ? 90.0 : 30.0;
      return Pose{still, sway(t) * turnAbout(0.0, 0.0, turnOnce(t, degrees))};
    }
    // The three bumps cover 4 to 7 s, 12 to 15 s and 20 to 23 s, so at most one of them is off the
    // identity at a time. A take has to reach 23 s to hold the whole lean.
    case kNodTurnLeanMotion:
      return Pose{still, sway(t) * turnAbout(0.0, bump(t, 4.0, 30.0), 0.0) *
                             turnAbout(0.0, 0.0, bump(t, 12.0, 40.0)) *
                             turnAbout(bump(t, 20.0, 25.0), 0.0, 0.0)};
    default: {  // kSpinMotion: a spinning top, its axis circling the vertical
      // The amplitudes add up to at most 6 degrees, so the tilt stays between 9 and 21 degrees and
      // the top never stands upright.
      const double wobble = 3.5 * std::sin(2.0 * std::numbers::pi * 1.7 * t) +
                            2.5 * std::sin(2.0 * std::numbers::pi * 0.63 * t + 1.0);
      const double tilt = (15.0 + wobble) * std::numbers::pi / 180.0;
      const double spin = 2.0 * std::numbers::pi * 3.0 * t;
      const double circling = 2.0 * std::numbers::pi * 0.5 * t;
      // Read from left to right: three turns per second about the body's own z axis, then the
      // tilt, then half a turn per second about the fixed vertical.
      return Pose{still, turnAbout(0.0, 0.0, spin) * turnAbout(tilt, 0.0, 0.0) *
                             turnAbout(0.0, 0.0, circling)};
    }
  }
}

}  // namespace

Pose bodyPose(double t, int motion) { return bodyPose(t, motion, MotionShape{}); }

Pose bodyPose(double t, int motion, const MotionShape& shape) {
  // The named motions must stay consecutive in this range. Any other number, above or below it,
  // falls through to the table of sums below.
  if (motion >= kWalkingMotion && motion <= kStillBurstMotion) {
    return namedMotionPose(t, motion, shape);
  }
  // Per motion: the three rotation vector components, then the three
  // translation components, each amplitude * sin(frequency * t + phase)
  // (the second translation component a cosine).
  struct Wave {
    double amplitude, frequency, phase;
  };
  static const Wave kMotions[4][6] = {
      {{0.8, 2.1, 0.0}, {0.7, 1.7, 0.4}, {0.9, 1.3, 1.0},
       {8.0, 0.9, 0.0}, {6.0, 1.1, 0.0}, {4.0, 0.7, 0.3}},
      {{0.7, 2.6, 0.5}, {0.8, 1.45, 1.9}, {0.85, 1.9, 2.7},
       {7.0, 0.8, 1.0}, {5.0, 1.3, 0.2}, {6.0, 0.6, 2.0}},
      {{0.9, 1.8, 2.2}, {0.6, 2.3, 0.1}, {0.75, 1.15, 0.8},
       {6.0, 1.2, 0.5}, {7.0, 0.7, 1.5}, {5.0, 0.95, 2.5}},
      {{0.75, 1.55, 1.2}, {0.85, 2.05, 2.9}, {0.7, 2.45, 0.3},
       {8.0, 0.75, 2.2}, {4.0, 1.25, 0.9}, {6.0, 1.05, 0.4}},
  };
  // The second modulo makes negative numbers valid indices too: motion -1 gives row 3, and motion
  // -4 gives row 0.
  const Wave* w = kMotions[(motion % 4 + 4) % 4];
  const auto sine = [t](const Wave& v) {
    return static_cast<float>(v.amplitude * std::sin(v.frequency * t + v.phase));
  };
  const auto cosine = [t](const Wave& v) {
    return static_cast<float>(v.amplitude * std::cos(v.frequency * t + v.phase));
  };
  const BtPoint rotation(sine(w[0]), sine(w[1]), sine(w[2]));
  const BtPoint translation(sine(w[3]), cosine(w[4]), sine(w[5]));
  return makePose(rotation, translation);
}

// The IMU pose is base, then body, then the inverse of world. Every recorded sample is built from
// this relation, so it is what ties the written data to the calibration that a search should find
// again.
Pose imuPose(const Pose& body, const BhIMUCalibData::Calibration& calibration) {
  return composePoses(composePoses(calibration.basePose, body),
                      inversePose(calibration.worldPose));
}

// The index is zero-based and not checked: it must lie in 0 to kMaxMarkers - 1. The files number
// the same markers from 1.
BtPoint markerLocal(int marker) {
  const float* local = kMarkerLocals[marker];
  return BtPoint(local[0], local[1], local[2]);
}

BtPoint markerPosition(const Pose& body, int marker) {
  return body.rotation.multiplyRowVector(markerLocal(marker)) + body.translation;
}

// Variants repeat after three, so variant 3 equals variant 0; variant must not be negative. The
// three differ in frame rate (100, 125 and 80) and in the time offset, which is negative for the
// second.
BhIMUCalibData::Calibration knownCalibration(int variant) {
  struct Values {
    BtPoint baseRotation, baseTranslation, worldRotation, worldTranslation;
    float frameRate, timeOffset;
  };
  static const Values kValues[] = {
      {{0.3f, -0.2f, 0.5f}, {1.5f, -2.0f, 0.8f}, {0.1f, 0.4f, -0.3f}, {5.0f, -3.0f, 2.0f},
       100.0f, 0.0125f},
      {{-0.4f, 0.25f, 0.1f}, {-1.0f, 0.5f, 2.5f}, {-0.2f, 0.1f, 0.35f}, {-4.0f, 2.0f, 1.0f},
       125.0f, -0.008f},
      {{0.15f, 0.6f, -0.3f}, {0.5f, 1.0f, -1.5f}, {0.3f, -0.25f, 0.2f}, {2.0f, 6.0f, -3.0f},
       80.0f, 0.02f},
  };
  const Values& v = kValues[variant % 3];
  BhIMUCalibData::Calibration calibration;
  calibration.basePose = makePose(v.baseRotation, v.baseTranslation);
  calibration.worldPose = makePose(v.worldRotation, v.worldTranslation);
  calibration.frameRate = v.frameRate;
  calibration.timeOffset = v.timeOffset;
  return calibration;
}

// An empty directory option means a fresh temporary directory, removed again by the destructor; a
// given directory is kept. markerCount must not exceed kMaxMarkers, since the writers index fixed
// tables by it. No writer reads what another has written, so their order does not matter.
SampleCapture::SampleCapture(const SampleCaptureOptions& options)
    : dir_(options.directory.empty() ? freshDirectory() : options.directory),
      keep_(!options.directory.empty()),
      relativePaths_(options.relativePaths) {
  // An existing directory is no error. After a failure the writers below still run, and each
  // reports its own file.
  if (keep_) {
    std::error_code error;
    std::filesystem::create_directories(dir_, error);
    if (error) {
      std::fprintf(stderr, "Unable to create sample capture directory '%s'.\n", dir_.c_str());
      ok_ = false;
    }
  }
  // Without cameras the file is still a valid header, only with no CAMERA entry.
  writeText(path("take.cal"), options.calibrationWithoutCameras
                                  ? "Kel Camera Calibration File\nv1.00\n"
                                  : cameraCalibrationText());
  writeModel(options);
  writeMarkerData(options);
  writeIMUData(options);
  writeProblemSetup(options);
  writeProject(options);
}

// Files in a temporary directory live only as long as this object, so paths taken from it must not
// be used afterwards. The error_code form keeps a failed removal from throwing out of the
// destructor.
SampleCapture::~SampleCapture() {
  if (keep_) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// The name alone decides the form: a path ending in .gz goes through the compressing stream,
// anything else is written as it is.
void SampleCapture::writeText(const std::string& path, const std::string& text) const {
  bool written = false;
  if (endsWith(path, ".gz")) {
    ErrorChain chain;
    BtCompOFStream out(path.c_str(), &chain);
    out << text;
    out.close();
    written = static_cast<bool>(out);
    printErrorsToCerr(&chain);
  } else {
    std::ofstream out(path);
    out << text;
    // Closed before the state is tested, because buffered text may reach the disk only now and a
    // full disk shows up here.
    out.close();
    written = static_cast<bool>(out);
  }
  if (!written) {
    std::fprintf(stderr, "Unable to write sample capture file '%s'.\n", path.c_str());
    ok_ = false;
  }
}

// Returns the path even when the write failed, so callers learn of the failure from ok() only.
std::string SampleCapture::writeEstimate(const std::string& fileName,
                                         const std::vector<SampleIMU>& imus) const {
  BhIMUCalibData data;
  for (const SampleIMU& imu : imus) data.addIMU(imu.calibration, imu.name.c_str());
  const std::string target = path(fileName);
  if (!data.write(target.c_str(), nullptr)) {
    std::fprintf(stderr, "Unable to write sample estimate '%s'.\n", target.c_str());
    ok_ = false;
  }
  return target;
}

// Writes one body with an identity rotation and a zero origin, carrying markerCount real markers
// numbered from 1. The problem definition and the model file must name the same count of markers
// and the same body.
void SampleCapture::writeModel(const SampleCaptureOptions& options) const {
  std::ostringstream pdf;
  pdf << "Kel Problem Definition File\nv1.00\n"
      << "  1    # of variables -- var num, description\n"
      << "    1    hips rx\n"
      << "  1    # of bodies, body names, parent names, graphics #, type\n"
      << " hips                ReferenceSystemZero        1   0\n"
      << "    1   2   3   6   5   4\n"
      << "   1\n   0\n   0\n   0\n   0\n   0\n"
      << "  " << options.markerCount << "    # real markers, marker#, pred type #, weight, body name\n";
  for (int m = 0; m < options.markerCount; ++m) {
    pdf << "    " << m + 1 << "   0   1.000    hips                \n";
  }
  pdf << "  0    # fix markers, ID, weight, body name\n"
      << "  0    # double markers, ID, double ID, weight, body name\n"
      << "  0    # artificial pairs, pt1#, pt2#, weight, body1 name, body2 name\n";
  writeText(path("take.pdf"), pdf.str());

  std::ostringstream bdf;
  bdf << "Kel Model File\nv1.00\n0    ; # of cameras\n1    ; # of bodies\n hips\n"
      << "  1.000000    0.000000    0.000000\n"
      << "  0.000000    1.000000    0.000000\n"
      << "  0.000000    0.000000    1.000000\n"
      << "  0.000000    0.000000    0.000000\n"
      << options.markerCount << "    ; # of real points\n";
  for (int m = 0; m < options.markerCount; ++m) {
    bdf << "  " << m + 1 << "   " << kMarkerLocals[m][0] << "   " << kMarkerLocals[m][1] << "   "
        << kMarkerLocals[m][2] << "\n";
  }
  bdf << "0    ; # of fixed points \n0    ; # of double points\n0    ; # of artificial pairs\n";
  writeText(path("take.bdf"), bdf.str());
}

// Writes pixels and marker ids side by side. The raw file lists points without ids; the id file
// repeats frame and camera and then gives the ids in the order of the points, so both must be
// filled in the same loop. With six markers, frame 1 of camera 2 gets the line "    1   2"
// followed by "  1  2  3  4  5  6".
void SampleCapture::writeMarkerData(const SampleCaptureOptions& options) const {
  // Without marker frames the raw file still states its camera count and 0 frames, and the id file
  // is empty.
  const int frames = options.withMarkerFrames ? markerFrameCount(options) : 0;
  const int cameras = options.rawDataWithoutCameras ? 0 : kCameraCount;
  std::ostringstream raw;
  std::ostringstream gid;
  raw << cameras << "\n" << frames << "\n";
  std::mt19937 random(options.seed);
  std::normal_distribution<float> jitter(0.0f, options.markerJitter);
  for (int m = 0; m < frames; ++m) {
    const Pose body = markerBodyPose(m / static_cast<double>(options.markerRate), options);
    BtPoint globals[kMaxMarkers];
    for (int k = 0; k < options.markerCount; ++k) {
      globals[k] = markerPosition(body, k);
      if (options.markerJitter > 0.0f) {
        // Jitter moves the marker in space before the camera loop, so all cameras see the same
        // displaced point and their rays still meet.
        globals[k] = globals[k] + BtPoint(jitter(random), jitter(random), jitter(random));
      }
    }
    raw << m + 1 << "\n";
    for (int c = 0; c < cameras; ++c) {
      raw << options.markerCount << "\n";
      gid << format("  %3.0f %3.0f\n", m + 1, c + 1, 0);
      for (int k = 0; k < options.markerCount; ++k) {
        const BtPoint& global = globals[k];
        double x = 0;
        double y = 0;
        project(c, global, x, y);
        raw << format("1 %.4f %.4f\n", x, y, 0);
        gid << format("%3.0f", k + 1, 0, 0);
      }
      gid << "\n";
    }
  }
  writeText(path(rawDataName(options)), raw.str());
  writeText(path("take.gid"), gid.str());
}

// Produces two texts in one pass: the timing file, with a stamp per marker frame and IMU sample,
// and the data file, with the pose per IMU sample. The options decide which samples appear in
// which file, so the two can disagree on purpose.
void SampleCapture::writeIMUData(const SampleCaptureOptions& options) const {
  std::mt19937 random(options.seed + 1);
  const bool imperfect = options.imuNoiseDegrees > 0.0f || options.imuDriftDegrees > 0.0f;
  const MountWobble wobble(options);
  std::vector<TimedLine> timing;
  std::vector<TimedLine> data;
  // Counts over all streams. Marker frames come first, so at equal times they precede IMU samples,
  // and an IMU listed earlier precedes a later one.
  int order = 0;
  const int markerFrames = options.withMarkerFrames ? markerFrameCount(options) : 0;
  for (int m = 0; m < markerFrames; ++m) {
    const double t = m / static_cast<double>(options.markerRate);
    timing.push_back({t, order++, format("%.6f 1 %.0f\n", kStreamStart + t, m + 1, 0)});
  }
  std::ostringstream header;
  header << "Quarn Stream File\nv1.00\nSTREAM {\n  ID: 1\n  TYPE: cameras\n}\n";
  for (std::size_t i = 0; i < options.imus.size(); ++i) {
    const SampleIMU& imu = options.imus[i];
    // Stream 1 belongs to the cameras, so the first IMU is stream 2.
    const int streamId = static_cast<int>(i) + 2;
    if (!options.streamWithoutIMUs) {
      header << "STREAM {\n  ID: " << streamId << "\n  TYPE: imu\n";
      if (!imu.name.empty()) header << "  NAME: " << imu.name << "\n";
      header << "}\n";
    }
    const int frames = recordedFrames(options.imuRecordsFor, imuFrameCount(options, imu), imu);
    // Taken from the already limited frames, so the data can end before the stream does but not
    // after it.
    const int dataFrames = recordedFrames(options.imuDataFor, frames, imu);
    const std::string prefix = imu.name.empty() ? "" : imu.name + ":";
    Pose pose;
    for (int k = 0; k < frames; ++k) {
      const double t = options.imuStart + k / static_cast<double>(imu.calibration.frameRate);
      // A stuck IMU keeps the pose of its first sample, noise and wobble included, while its frame
      // numbers and stamps go on.
      if (k == 0 || !(options.stuckIMU || imu.stuck)) {
        pose = imuPose(imuBodyPose(t, options), imu.calibration);
        if (wobble.active()) pose = wobble.apply(pose, t);
        if (imperfect) pose = imperfectIMUPose(pose, t, options, random);
      }
      // Dropped from both files, and the later samples keep their numbers, so a gap remains. The
      // pose was computed before this test so that the noise of the later samples does not change.
      // A negative number loses no sample.
      if (k == options.lostIMUSample) continue;
      const int fileFrame = options.firstIMUFrame + k;
      // The stamping clock's drift counts from the first sample, whose stamp
      // it leaves as it is.
      const double stampedTime =
          options.imuClockDrift == 0.0
              ? t
              : options.imuStart + (t - options.imuStart) * (1.0 + options.imuClockDrift);
      // The time offset is what has to be added to a stamp to get back to true time. With offset
      // 0.0125 and no drift or shift, the sample of t = 0.5 is stamped 100.4875.
      const double streamTime =
          kStreamStart + stampedTime - imu.calibration.timeOffset + options.imuStampShift;
      if (!options.streamWithoutIMUs && k >= options.samplesOnlyInIMUData) {
        // The order number is not advanced here, since the data line of the same sample uses it
        // too; it moves on once per sample, below.
        timing.push_back({t, order, format("%.6f %.0f %.0f\n", streamTime, streamId, fileFrame)});
      }
      // These samples have a stamp but no pose: the first samplesOnlyInStream ones, and those
      // after the data's end.
      if (k < options.samplesOnlyInStream || k >= dataFrames) {
        ++order;
        continue;
      }

      float angles[3];
      static constexpr int kIMUAxes[3] = {3, 2, 1};
      // The angles come out in the order of the axes 3, 2, 1, and this is the column order of the
      // data file. The column faults below alter that order or a sign after the pose is final.
      BtRotMatrixToEulerAngles(angles, kIMUAxes, pose.rotation);
      if (options.columnFault == ColumnFault::kSwapped) std::swap(angles[0], angles[1]);
      if (options.columnFault == ColumnFault::kNegated) angles[0] = -angles[0];
      // With one frame number for all, only the data lines repeat it; the timing file still counts
      // up.
      const int lineFrame = options.oneIMUFrameNumber ? options.firstIMUFrame : fileFrame;
      std::string line = prefix + std::to_string(lineFrame) + "  --:--:--:--";
      // Scales an angle of pi to 32767, so a quarter turn is written as 16383.5000. The decimals
      // keep more than whole steps would.
      for (float angle : angles) line += format("  %.4f", angle / std::numbers::pi * 32767.0, 0, 0);
      // Positions are written at ten times the pose's units, so a translation of 1.5 becomes
      // 15.00000.
      const BtPoint position = pose.translation * 10.0f;
      line += format("  %.5f %.5f %.5f  0 0 0\n", position.x, position.y, position.z);
      data.push_back({t, order++, line});
    }
  }
  header << "---\n";
  // The order number is unique within each list, so the result is fully determined although
  // std::sort does not keep ties in place.
  std::sort(timing.begin(), timing.end());
  std::sort(data.begin(), data.end());
  // Only the data is reversed, and only after sorting; the timing file stays in order.
  if (options.reversedIMUData) std::reverse(data.begin(), data.end());
  std::string timingText = header.str();
  for (const TimedLine& line : timing) timingText += line.text;
  std::string dataText = "Quarn IMU Data File\nv1.00\n---\n";
  for (const TimedLine& line : data) dataText += line.text;
  writeText(path("take.str"), timingText);
  writeText(path("take.imu"), dataText);
}

// Writes one IMU entry per IMU, all on the same body. A master IMU also gets a calibration file
// named after it, so masters need distinct names that are not empty.
void SampleCapture::writeProblemSetup(const SampleCaptureOptions& options) const {
  std::string text = "Kel Problem Setup File\nv1.00\nSUBJECT {\n  ENABLED: 1\n";
  for (const SampleIMU& imu : options.imus) {
    text += std::string("  IMU {\n    ENABLED: ") + (imu.enabled ? "1" : "0") +
            "\n    BODY_NAME: " + kBodyName + "\n";
    if (!imu.name.empty()) text += "    ID: " + imu.name + "\n";
    if (imu.master) {
      const std::string calibrationPath = path(imu.name + ".imucal");
      // The file is written through its full path, while the entry below refers to it in the form
      // the capture uses for its references.
      if (!saveSingleIMUCalibration(imu.calibration, calibrationPath.c_str())) {
        std::fprintf(stderr, "Unable to write sample calibration '%s'.\n",
                     calibrationPath.c_str());
        ok_ = false;
      }
      text += "    CALIBRATION: " + reference(imu.name + ".imucal") +
              "\n    FIXED_WORLD_POS: 1\n    FIXED_WORLD_ORIENT: 1\n";
    }
    text += "  }\n";
  }
  text += "}\n";
  writeText(path("take.psf"), text);
}

void SampleCapture::writeProject(const SampleCaptureOptions& options) const {
  const std::string cameras = reference("take.cal");
  // The extra entries are appended as they stand, so they must bring their own line ends.
  writeText(projectPath(), "Kel Project File\nv3.00\n"
                           "PROBLEM_DEF: " + reference("take.pdf") + "\n" +
                           "BODY_DEF: " + reference("take.bdf") + "\n" +
                           "RAW_DATA: " + reference(rawDataName(options)) + "\n" +
                           "GLOB_IDS: " + reference("take.gid") + "\n" +
                           "CALIBRATION: " + cameras + "\n" + options.extraProjectEntries);
}

std::string SampleCapture::reference(const std::string& name) const {
  // Bare names let the directory be moved as a whole; full paths work only where the capture was
  // written.
  return relativePaths_ ? name : path(name);
}

CalibrationDifference difference(const BhIMUCalibData::Calibration& a,
                                 const BhIMUCalibData::Calibration& b) {
  auto matrixDifference = [](const BtRotMatrix& x, const BtRotMatrix& y) {
    float worst = 0;
    // The measure is the largest difference of any matrix element, not an angle. Two rotations a
    // small angle apart differ by at most about that angle in radians, so 0.005 stands for roughly
    // 0.3 degrees.
    for (int i = 0; i < 9; ++i) worst = std::max(worst, std::fabs(x[i] - y[i]));
    return worst;
  };
  CalibrationDifference d;
  d.baseRotation = matrixDifference(a.basePose.rotation, b.basePose.rotation);
  d.worldRotation = matrixDifference(a.worldPose.rotation, b.worldPose.rotation);
  d.baseTranslation = BtLength(a.basePose.translation - b.basePose.translation);
  d.worldTranslation = BtLength(a.worldPose.translation - b.worldPose.translation);
  d.frameRate = std::fabs(a.frameRate - b.frameRate);
  d.timeOffset = std::fabs(a.timeOffset - b.timeOffset);
  return d;
}

bool writeRepositorySample(const std::string& directory) {
  SampleCaptureOptions options;
  // Two IMUs with different poses, rates (100 and 80) and time offsets (0.0125 and 0.02), so
  // exchanging them cannot pass the comparison.
  options.imus = {SampleIMU{"A", knownCalibration(0)}, SampleIMU{"B", knownCalibration(2)}};
  options.markerCount = kMaxMarkers;
  options.duration = 20.0f;
  options.directory = directory;
  options.relativePaths = true;
  options.compressed = true;
  const SampleCapture capture(options);
  // Written from the same calibrations as the data, so it is the reference for compareWithKnown.
  // It has to come before ok() is read, which covers this write as well.
  capture.writeEstimate("known.nadlet", options.imus);
  return capture.ok();
}

// Limits on the same measures that difference() fills in: matrix elements for rotations, distances
// for translations, and absolute differences for the other two.
CalibrationDifference repositorySampleTolerances() {
  CalibrationDifference tolerances;
  tolerances.baseRotation = 0.005f;
  tolerances.worldRotation = 0.005f;
  tolerances.baseTranslation = 0.05f;
  tolerances.worldTranslation = 0.05f;
  tolerances.frameRate = 0.1f;
  tolerances.timeOffset = 0.001f;
  return tolerances;
}

// Goes through the known IMUs and looks each one up by name in the found file. IMUs that only the
// found file holds are not reported and do not change the result.
bool compareWithKnown(const std::string& knownPath, const std::string& foundPath,
                      std::ostream& out) {
  BhIMUCalibData known;
  BhIMUCalibData found;
  for (const auto& [data, path] : {std::pair{&known, &knownPath}, std::pair{&found, &foundPath}}) {
    // Stops at the first file that cannot be read; the known one is tried first.
    if (!data->read(path->c_str(), nullptr)) {
      printErrors(&globalErrorChain, out);
      return false;
    }
  }
  const CalibrationDifference limit = repositorySampleTolerances();
  bool allWithin = true;
  for (const BhIMUCalibData::IMU& imu : known.imus()) {
    const std::string name = imu.name.c_str();
    const BhIMUCalibData::IMU* match = nullptr;
    for (const BhIMUCalibData::IMU& candidate : found.imus()) {
      // With repeated names in the found file, the first one counts.
      if (match == nullptr && candidate.name == imu.name) match = &candidate;
    }
    if (match == nullptr) {
      out << name << ": missing from " << foundPath << ".\n";
      allWithin = false;
      continue;
    }
    const CalibrationDifference d = difference(match->calibration, imu.calibration);
    // A difference equal to its limit still passes. One measure beyond its limit fails the IMU,
    // but the loop goes on so that every IMU gets its line.
    const bool within = d.baseRotation <= limit.baseRotation &&
                        d.worldRotation <= limit.worldRotation &&
                        d.baseTranslation <= limit.baseTranslation &&
                        d.worldTranslation <= limit.worldTranslation &&
                        d.frameRate <= limit.frameRate && d.timeOffset <= limit.timeOffset;
    allWithin = allWithin && within;
    char differences[256];
    std::snprintf(differences, sizeof differences,
                  "base rotation %.3g, world rotation %.3g, base translation %.3g, "
                  "world translation %.3g, frame rate %.3g, time offset %.3g",
                  d.baseRotation, d.worldRotation, d.baseTranslation, d.worldTranslation,
                  d.frameRate, d.timeOffset);
    out << name << (within ? ": within" : ": beyond") << " the tolerances (" << differences
        << ").\n";
  }
  return allWithin;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Compressed files
// come back as their raw bytes.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace sample
