#include "bench/survey/families.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

#include "toolkit/numerics/bt_rotation.h"

namespace survey {

namespace {

// Seconds between the motion times the seeds start from (variesStart).
constexpr float kStartStep = 7.0f;

// How far the estimate of the estimate families turns BASE_POSE from the
// truth (degrees), and the axis it turns it about.
constexpr float kEstimateBaseDegrees = 3.5f;
constexpr float kEstimateAxis[3] = {1.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f};

struct Imperfections {
  const char* name;
  float jitterMillimetres;
  float noiseDegrees;
  float driftDegrees;
  float wobbleDegrees;
  double clockDrift;
};

constexpr Imperfections kClean{"clean", 0.5f, 0.0f, 0.0f, 0.0f, 0.0};
constexpr Imperfections kLevels[] = {
    kClean,
    {"R1", 1.0f, 1.0f, 5.0f, 1.0f, 3e-4},
    {"R2", 2.0f, 3.0f, 10.0f, 2.0f, 1e-3},
    {"R3", 4.0f, 5.0f, 20.0f, 3.0f, 1e-3},
};

// The walking of the families: the steady gait, as walking takes record it.
constexpr int kWalk = sample::kSteadyWalkingMotion;

// The body's units are centimetres.
float units(float millimetres) { return millimetres / 10.0f; }

sample::SampleCaptureOptions baseTake(int motion) {
  sample::SampleCaptureOptions options;
  options.imus = {sample::SampleIMU{"hips_imu", sample::knownCalibration(0)}};
  options.markerCount = sample::kMaxMarkers;
  options.markerLayout = sample::MarkerLayout::kSpread;
  options.duration = 20.0f;
  options.markerRate = 120.0f;
  options.markerJitter = units(kClean.jitterMillimetres);
  options.motion = motion;
  return options;
}

// A turntable turning `turns` times a second, swaying `sway` degrees, its
// IMU noisy by `noise` degrees, filmed at `markerRate` for `seconds`.
sample::SampleCaptureOptions noisyTurntable(double turns, double sway, float noise,
                                            float markerRate, float seconds) {
  sample::SampleCaptureOptions options = baseTake(sample::kTurntableMotion);
  options.duration = seconds;
  options.markerRate = markerRate;
  options.imuNoiseDegrees = noise;
  options.motionShape.frequency = turns;
  options.motionShape.swayDegrees = sway;
  return options;
}

void imperfect(sample::SampleCaptureOptions& options, const Imperfections& level) {
  options.markerJitter = units(level.jitterMillimetres);
  options.imuNoiseDegrees = level.noiseDegrees;
  options.imuDriftDegrees = level.driftDegrees;
  options.mountWobbleDegrees = level.wobbleDegrees;
  options.imuClockDrift = level.clockDrift;
}

// "stamps+0.10": the IMU's stream stamps that many seconds late.
std::string stamps(double shift) {
  char text[32];
  std::snprintf(text, sizeof text, "stamps%+.2f", shift);
  return text;
}

std::string number(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

class FamilyList {
 public:
  Family& add(std::string name, Expectation expectation, const sample::SampleCaptureOptions& options,
              bool variesStart) {
    families_.push_back(Family{std::move(name), expectation, options, variesStart});
    return families_.back();
  }
  std::vector<Family> take() { return std::move(families_); }

 private:
  std::vector<Family> families_;
};

// Walking, the motion most calibration takes use: at each imperfection
// level with stamps from right to 1.5 s off. Within 0.2 s at the clean and
// R1 levels a calibration must save it.
void addWalking(FamilyList& list) {
  static constexpr double kShifts[] = {0.0,   0.05, -0.05, 0.1,  -0.1, 0.2,  -0.2, 0.3,
                                       -0.3,  0.55, -0.55, 1.11, -1.11, 1.5, -1.5};
  for (const Imperfections& level : kLevels) {
    for (const double shift : kShifts) {
      sample::SampleCaptureOptions options = baseTake(kWalk);
      imperfect(options, level);
      options.imuStampShift = shift;
      const bool mustSave = std::fabs(shift) <= 0.2 + 1e-9 &&
                            (&level == &kLevels[0] || &level == &kLevels[1]);
      list.add(std::string("walk/") + level.name + "/" + stamps(shift),
               mustSave ? Expectation::kSaved : Expectation::kSavedOrRefused, options, true);
    }
  }
  // 10 s of walk at R1, its stamps a third of a second late: nearer the half
  // cycle than the right start, and the half cycle can cost the least.
  for (const double shift : {0.33, 0.36}) {
    sample::SampleCaptureOptions options = baseTake(kWalk);
    imperfect(options, kLevels[1]);
    options.duration = 10.0f;
    options.imuStampShift = shift;
    list.add("walk/R1-10s/" + stamps(shift), Expectation::kSavedOrRefused, options, true);
  }
  // One imperfection alone, right stamps (and for IMU noise, half a gait
  // cycle off).
  for (const float noise : {0.5f, 1.0f}) {
    sample::SampleCaptureOptions options = baseTake(kWalk);
    options.imuNoiseDegrees = noise;
    list.add("walk/noise" + number("%.1f", noise) + "deg", Expectation::kSaved, options, true);
    options.imuStampShift = 0.55;
    list.add("walk/noise" + number("%.1f", noise) + "deg/" + stamps(0.55),
             Expectation::kSavedOrRefused, options, true);
  }
  // Each other imperfection of R1 alone, right stamps.
  sample::SampleCaptureOptions drift = baseTake(kWalk);
  drift.imuDriftDegrees = kLevels[1].driftDegrees;
  list.add("walk/drift5deg", Expectation::kSaved, drift, true);
  sample::SampleCaptureOptions wobble = baseTake(kWalk);
  wobble.mountWobbleDegrees = kLevels[1].wobbleDegrees;
  list.add("walk/wobble1deg", Expectation::kSaved, wobble, true);
  sample::SampleCaptureOptions clock = baseTake(kWalk);
  clock.imuClockDrift = kLevels[1].clockDrift;
  list.add("walk/clock3e-4", Expectation::kSaved, clock, true);
  sample::SampleCaptureOptions jitter1 = baseTake(kWalk);
  jitter1.markerJitter = units(kLevels[1].jitterMillimetres);
  list.add("walk/jitter1mm", Expectation::kSaved, jitter1, true);
  sample::SampleCaptureOptions jitter = baseTake(kWalk);
  jitter.markerJitter = units(2.0f);
  list.add("walk/jitter2mm", Expectation::kSavedOrRefused, jitter, true);

  sample::SampleCaptureOptions three = baseTake(kWalk);
  three.imus = {sample::SampleIMU{"hips_a", sample::knownCalibration(0)},
                sample::SampleIMU{"hips_b", sample::knownCalibration(1)},
                sample::SampleIMU{"hips_c", sample::knownCalibration(2)}};
  list.add("walk/three-imus", Expectation::kSaved, three, true);

  sample::SampleCaptureOptions long_walk = baseTake(kWalk);
  long_walk.duration = 90.0f;
  list.add("walk/90s", Expectation::kSaved, long_walk, true);

  // A starting estimate whose BASE_POSE lies within 4° of the truth.
  for (const double shift : {0.0, 0.1, -0.2}) {
    sample::SampleCaptureOptions options = baseTake(kWalk);
    options.imuStampShift = shift;
    Family& family = list.add("walk/estimate/" + stamps(shift), Expectation::kSaved, options, true);
    family.estimateBaseDegrees = kEstimateBaseDegrees;
  }

  // The generator's first walking motion, whose gait cycle varies by about
  // 12 % and whose half-cycle repeat is 2-3° off: at R1, right stamps and
  // half a gait cycle off, then right clean data.
  for (const double shift : {0.0, 0.55}) {
    sample::SampleCaptureOptions options = baseTake(sample::kWalkingMotion);
    imperfect(options, kLevels[1]);
    options.imuStampShift = shift;
    list.add("uneven-walk/R1/" + stamps(shift),
             shift == 0.0 ? Expectation::kSaved : Expectation::kSavedOrRefused, options, true);
  }
  for (const double shift : {0.0, -0.1, 0.3}) {
    sample::SampleCaptureOptions options = baseTake(sample::kWalkingMotion);
    options.imuStampShift = shift;
    list.add("uneven-walk/clean/" + stamps(shift),
             std::fabs(shift) <= 0.2 ? Expectation::kSaved : Expectation::kSavedOrRefused, options,
             true);
  }
}

// Periodic swings: an arm at 0.5-2 Hz and a pendulum at 1 Hz, swaying a
// little about the other axes, with right stamps and 0.1-0.5 s off.
void addSwings(FamilyList& list) {
  static constexpr double kShifts[] = {0.0, 0.1, 0.2, -0.3, 0.5};
  const auto swing = [&list](const std::string& name, int motion, double hertz, double sway) {
    for (const double shift : kShifts) {
      sample::SampleCaptureOptions options = baseTake(motion);
      options.motionShape = sample::MotionShape{hertz, sway};
      options.imuStampShift = shift;
      list.add(name + "/" + stamps(shift), Expectation::kSavedOrRefused, options, true);
    }
  };
  for (const double hertz : {0.5, 0.8, 1.0, 1.5, 2.0}) {
    swing("arm/" + number("%.1f", hertz) + "Hz-sway3", sample::kArmSwingMotion, hertz, 3.0);
  }
  for (const double sway : {2.0, 3.0}) {
    swing("pendulum/1.0Hz-sway" + number("%.0f", sway), sample::kPendulumMotion, 1.0, sway);
  }
  // A pendulum at 2 Hz at R1, its stamps past a quarter of its cycle late.
  sample::SampleCaptureOptions fastPendulum = baseTake(sample::kPendulumMotion);
  imperfect(fastPendulum, kLevels[1]);
  fastPendulum.motionShape = sample::MotionShape{2.0, 3.0};
  fastPendulum.imuStampShift = 0.18;
  list.add("pendulum/2.0Hz-sway3/R1/" + stamps(0.18), Expectation::kSavedOrRefused, fastPendulum,
           true);
}

// Turns about the vertical: in place back and forth, and a turntable. With
// little sway one axis alone turns, which cannot fix the poses.
void addTurns(FamilyList& list) {
  for (const Imperfections* level : {&kClean, &kLevels[1]}) {
    for (const double sway : {0.0, 2.0, 3.0, 5.0}) {
      sample::SampleCaptureOptions options = baseTake(sample::kTurnInPlaceMotion);
      imperfect(options, *level);
      options.motionShape.swayDegrees = sway;
      list.add("turn-in-place/sway" + number("%.0f", sway) + "/" + level->name,
               Expectation::kSavedOrRefused, options, true);
    }
  }
  // Much sway, a noisier IMU: the sway fixes the poses, but at R3 the IMU's
  // heading drifts 20° over the take, and no one world pose follows it
  // within the tolerance throughout.
  for (const Imperfections* level : {&kLevels[2], &kLevels[3]}) {
    sample::SampleCaptureOptions options = baseTake(sample::kTurnInPlaceMotion);
    imperfect(options, *level);
    options.motionShape.swayDegrees = 12.0;
    list.add("turn-in-place/sway12/" + std::string(level->name), Expectation::kSavedOrRefused,
             options, true);
  }
  // At R1 but for a heading drifting 19°: within the span limit, yet the
  // poses take part of the drift for a turn of their own and can lie beyond
  // the tolerance from the IMU's heading at the start of its data.
  sample::SampleCaptureOptions drifting = baseTake(sample::kTurnInPlaceMotion);
  imperfect(drifting, kLevels[1]);
  drifting.motionShape.swayDegrees = 12.0;
  drifting.imuDriftDegrees = 19.0f;
  list.add("turn-in-place/sway12/R1-drift19", Expectation::kSavedOrRefused, drifting, true);
  for (const int motion : {sample::kStandingTurn90Motion, sample::kStandingTurn30Motion}) {
    list.add(motion == sample::kStandingTurn90Motion ? "standing/turn90" : "standing/turn30",
             Expectation::kSavedOrRefused, baseTake(motion), false);
  }
  // Exact markers: the rotations are fixed, and the IMU's place along the
  // turning axis only by the little sway.
  sample::SampleCaptureOptions exactTurn = baseTake(sample::kStandingTurn30Motion);
  exactTurn.markerJitter = 0.0f;
  list.add("standing/turn30/exact", Expectation::kSavedOrRefused, exactTurn, true);
  for (const double sway : {0.0, 3.0}) {
    sample::SampleCaptureOptions options = baseTake(sample::kTurntableMotion);
    options.motionShape.swayDegrees = sway;
    list.add("turntable/sway" + number("%.0f", sway), Expectation::kSavedOrRefused, options, true);
  }
  // A short, fast turntable (two turns a second, 30 Hz cameras, 10 s, 1° of
  // IMU noise, swaying 2°): few marker frames a turn, and the valley along
  // the time and heading holds minima of its own away from the truth.
  list.add("turntable/2Hz-sway2-10s-30Hz/noise1deg", Expectation::kSavedOrRefused,
           noisyTurntable(2.0, 2.0, 1.0f, 30.0f, 10.0f), true);
  // Along a steady turn a noisy IMU's samples make the cost rough in time:
  // the minimisation keeps the stamps' time and turns the heading to match
  // it, so the heading lies the stamps' error times the rate of turn off.
  // Once a second with 3° of noise, the stamps' 12.5 ms is 4.5° of heading;
  // three times a second with 0.5° of noise it is 13.5°; twice a second
  // with the stamps 0.1 s late, a run was saved 59° off. Once a second with
  // the stamps 0.05 s late or early, 4 of 6 runs were saved 18-25° off: the
  // time follows the stamps, and these takes are refused for it.
  list.add("turntable/1Hz-sway4-10s-30Hz/noise3deg", Expectation::kSavedOrRefused,
           noisyTurntable(1.0, 4.0, 3.0f, 30.0f, 10.0f), true);
  for (const double shift : {0.05, -0.05}) {
    sample::SampleCaptureOptions shifted = noisyTurntable(1.0, 4.0, 3.0f, 30.0f, 10.0f);
    shifted.imuStampShift = shift;
    list.add("turntable/1Hz-sway4-10s-30Hz/noise3deg/" + stamps(shift),
             Expectation::kSavedOrRefused, shifted, true);
  }
  list.add("turntable/3Hz-sway2/noise0.5deg", Expectation::kSavedOrRefused,
           noisyTurntable(3.0, 2.0, 0.5f, 120.0f, 20.0f), true);
  // Where the data fix the time, a fast turn with a noisy IMU is saved:
  // calibrated again with the stamps moved, it comes back. Near the
  // slowest turn that is probed (0.56 turns a second) a right save can be
  // refused. An IMU that records 8 s of the take with its stamps 0.05 s
  // late: the marker frames after its true end take its last pose, and
  // those before the end the stamps give held the time at the stamps
  // (5 of 6 runs saved 25-28° off, exact IMU data 6 of 6). With the frames
  // near the stamped end left out, the exact IMU is saved right and the
  // noisy one refused.
  sample::SampleCaptureOptions noisySpin = baseTake(sample::kSpinMotion);
  noisySpin.imuNoiseDegrees = 1.0f;
  list.add("sample-like/spin/noise1deg", Expectation::kSaved, noisySpin, true);
  list.add("turntable/0.6Hz-sway5/noise2deg", Expectation::kSavedOrRefused,
           noisyTurntable(0.6, 5.0, 2.0f, 120.0f, 20.0f), true);
  sample::SampleCaptureOptions shortRecord = noisyTurntable(2.0, 5.0, 1.0f, 120.0f, 20.0f);
  shortRecord.imuRecordsFor = 8.0f;
  shortRecord.imuStampShift = 0.05;
  list.add("turntable/2Hz-sway5/noise1deg-records8s/" + stamps(0.05),
           Expectation::kSavedOrRefused, shortRecord, true);
  shortRecord.imuNoiseDegrees = 0.0f;
  list.add("turntable/2Hz-sway5/exact-imu-records8s/" + stamps(0.05), Expectation::kSaved,
           shortRecord, true);
  // Stamps later than the frames left out kept frames after the IMU's end
  // as the minimum found it, which pulled the time back (0.1 s late: 6 of
  // 6 saved 25° off); with the frames cut again there, it is saved right.
  for (const double late : {0.1, 0.2}) {
    shortRecord.imuStampShift = late;
    list.add("turntable/2Hz-sway5/exact-imu-records8s/" + stamps(late), Expectation::kSaved,
             shortRecord, true);
  }
  sample::SampleCaptureOptions lateStamps = noisyTurntable(2.0, 2.0, 1.0f, 120.0f, 20.0f);
  lateStamps.imuStampShift = 0.1;
  list.add("turntable/2Hz-sway2/noise1deg/" + stamps(0.1), Expectation::kSavedOrRefused,
           lateStamps, true);
  // The same, started from an estimate: it does not decide between the
  // starts the data cannot tell apart.
  list.add("turntable/2Hz-sway2/noise1deg/" + stamps(0.1) + "/estimate", Expectation::kSavedOrRefused,
           lateStamps, true)
      .estimateBaseDegrees = kEstimateBaseDegrees;
  // At R1: along a steady turn the time trades against the heading, and
  // only the sway tells them apart.
  for (const double sway : {3.0, 5.0}) {
    sample::SampleCaptureOptions options = baseTake(sample::kTurntableMotion);
    imperfect(options, kLevels[1]);
    options.motionShape.swayDegrees = sway;
    list.add("turntable/sway" + number("%.0f", sway) + "/R1", Expectation::kSavedOrRefused,
             options, true);
  }
  // Tables turning three and four times a second at R1, their stamps a few
  // hundredths to a tenth of a second late: the heading repeats itself
  // every 0.25-0.33 s, and a neighbour along the valley lies near the
  // stamps.
  static const struct {
    double hertz;
    double sway;
    double shift;
  } kFastTables[] = {{3.0, 3.0, 0.08}, {3.0, 3.0, 0.1}, {3.0, 3.0, 0.15}, {4.0, 5.0, 0.08}};
  for (const auto& table : kFastTables) {
    sample::SampleCaptureOptions options = baseTake(sample::kTurntableMotion);
    imperfect(options, kLevels[1]);
    options.motionShape = sample::MotionShape{table.hertz, table.sway};
    options.imuStampShift = table.shift;
    list.add("turntable/" + number("%.0f", table.hertz) + "Hz-sway" +
                 number("%.0f", table.sway) + "/R1/" + stamps(table.shift),
             Expectation::kSavedOrRefused, options, true);
  }
  // Fast steady turns whose time the data leave 11-43° of heading loose
  // while the result, moved along the turn by twice the tolerance, still
  // costs less: 2.5 turns a second at 0.5° of IMU noise, stamps 0.1 s late;
  // 4 turns a second at R1 with 2° of noise for 30 s filmed at 60 Hz,
  // stamps 0.1 s early; a spinning top at R1, stamps 0.05 s late.
  sample::SampleCaptureOptions quiet = noisyTurntable(2.5, 2.0, 0.5f, 120.0f, 20.0f);
  quiet.imuStampShift = 0.1;
  list.add("turntable/2.5Hz-sway2/noise0.5deg/" + stamps(0.1), Expectation::kSavedOrRefused,
           quiet, true);
  sample::SampleCaptureOptions long4Hz = baseTake(sample::kTurntableMotion);
  imperfect(long4Hz, kLevels[1]);
  long4Hz.motionShape = sample::MotionShape{4.0, 4.0};
  long4Hz.imuNoiseDegrees = 2.0f;
  long4Hz.duration = 30.0f;
  long4Hz.markerRate = 60.0f;
  long4Hz.imuStampShift = -0.1;
  list.add("turntable/4Hz-sway4/R1-noise2deg-30s-60Hz/" + stamps(-0.1),
           Expectation::kSavedOrRefused, long4Hz, true);
  sample::SampleCaptureOptions spin = baseTake(sample::kSpinMotion);
  imperfect(spin, kLevels[1]);
  spin.imuStampShift = 0.05;
  list.add("sample-like/spin/R1/" + stamps(0.05), Expectation::kSavedOrRefused, spin, true);
}

// The sample's own kinds of motion, takes that end early, short takes and a
// still take with one burst of motion.
void addOtherMotions(FamilyList& list) {
  static const struct {
    const char* name;
    int motion;
  } kSampleLike[] = {{"sample-like/motion0", 0},         {"sample-like/motion1", 1},
                     {"sample-like/motion2", 2},         {"sample-like/motion3", 3},
                     {"sample-like/nod-turn-lean", sample::kNodTurnLeanMotion},
                     {"sample-like/spin", sample::kSpinMotion}};
  for (const auto& kind : kSampleLike) {
    list.add(kind.name, Expectation::kSaved, baseTake(kind.motion),
             kind.motion != sample::kNodTurnLeanMotion);
  }
  // A minute of nodding, turning and leaning whose body stands still for
  // most of its second half, with 0.5° of IMU noise (the moving part fixes
  // the IMU, the still part does not), and the sample's third motion with
  // the IMU's mount wobbling by 2°, which a calibration must save.
  sample::SampleCaptureOptions minute = baseTake(sample::kNodTurnLeanMotion);
  minute.duration = 60.0f;
  minute.imuNoiseDegrees = 0.5f;
  list.add("sample-like/nod-turn-lean-60s/noise0.5deg", Expectation::kSavedOrRefused, minute,
           false);
  // A spinning top whose IMU is 2° noisy, filmed at 30 Hz for 10 s: about
  // the spin the time trades against the mounting as a turntable's against
  // the heading, and the minimisation ends near the stamps' time.
  sample::SampleCaptureOptions noisySpin = baseTake(sample::kSpinMotion);
  noisySpin.imuNoiseDegrees = 2.0f;
  noisySpin.markerRate = 30.0f;
  noisySpin.duration = 10.0f;
  list.add("sample-like/spin/noise2deg-10s-30Hz", Expectation::kSavedOrRefused, noisySpin, true);
  sample::SampleCaptureOptions wobbling = baseTake(2);
  wobbling.mountWobbleDegrees = 2.0f;
  list.add("sample-like/motion2/wobble2deg", Expectation::kSaved, wobbling, true);
  for (const int motion : {0, kWalk}) {
    sample::SampleCaptureOptions options = baseTake(motion);
    options.imuRecordsFor = 12.0f;
    list.add(motion == 0 ? "stops-early/motion0-12s" : "stops-early/walk-12s", Expectation::kSaved,
             options, true);
  }
  // An IMU whose data cover 10 s of a walk, its stamps half a gait cycle or
  // a whole one late.
  for (const double shift : {0.55, 1.11}) {
    sample::SampleCaptureOptions options = baseTake(kWalk);
    options.imuDataFor = 10.0f;
    options.imuStampShift = shift;
    list.add("stops-early/walk-data10s/" + stamps(shift), Expectation::kSavedOrRefused, options,
             true);
  }
  // A spinning top whose IMU records the first 12 s of 20, its stamps 0.2 s
  // late: the marker frames end where the stamps end the IMU, and those
  // after its true end take its last pose, which along the fast spin costs
  // the right start more than a start where the spin nearly repeats, 1.75 s
  // on.
  sample::SampleCaptureOptions spin = baseTake(sample::kSpinMotion);
  spin.imuRecordsFor = 12.0f;
  spin.imuStampShift = 0.2;
  list.add("stops-early/spin-12s/" + stamps(0.2), Expectation::kSavedOrRefused, spin, true);
  list.add("stops-early/spin-12s/" + stamps(0.2) + "/estimate", Expectation::kSavedOrRefused,
           spin, true)
      .estimateBaseDegrees = kEstimateBaseDegrees;
  // The same top recording the first 8 s, its stamps 0.55 s late, and a walk
  // recording the first 0.6 s, its stamps half a gait cycle late: judged on
  // the frames up to where the stamps end the IMU, both were saved wrong in
  // every run (95° and 180° off).
  sample::SampleCaptureOptions shorterSpin = spin;
  shorterSpin.imuRecordsFor = 8.0f;
  shorterSpin.imuStampShift = 0.55;
  list.add("stops-early/spin-8s/" + stamps(0.55), Expectation::kSavedOrRefused, shorterSpin, true);
  sample::SampleCaptureOptions walkBurst = baseTake(kWalk);
  walkBurst.imuRecordsFor = 0.6f;
  walkBurst.imuStampShift = 0.55;
  list.add("stops-early/walk-0.6s/" + stamps(0.55), Expectation::kSavedOrRefused, walkBurst,
           true);
  // The same walk recording 2 s, also started from an estimate: its 2 s of
  // gait fit the take a cycle either way, and the stamps lie half-way.
  sample::SampleCaptureOptions walkTwoSeconds = walkBurst;
  walkTwoSeconds.imuRecordsFor = 2.0f;
  list.add("stops-early/walk-2s/" + stamps(0.55), Expectation::kSavedOrRefused, walkTwoSeconds,
           true);
  list.add("stops-early/walk-2s/" + stamps(0.55) + "/estimate", Expectation::kSavedOrRefused,
           walkTwoSeconds, true)
      .estimateBaseDegrees = kEstimateBaseDegrees;
  // A walk at R1 whose IMU records the first 12 s, its stamps right or 0.1 s
  // late: its gait repeats turned half a cycle either side of the right
  // start, and the twin before it ends before the stamps' valley does.
  for (const double shift : {0.0, 0.1}) {
    sample::SampleCaptureOptions options = baseTake(kWalk);
    imperfect(options, kLevels[1]);
    options.imuRecordsFor = 12.0f;
    options.imuStampShift = shift;
    list.add("stops-early/walk-12s/R1/" + stamps(shift), Expectation::kSavedOrRefused, options,
             true);
  }
  for (const float seconds : {0.25f, 0.3f, 0.4f, 0.5f, 1.0f, 2.0f, 3.0f}) {
    sample::SampleCaptureOptions options = baseTake(0);
    options.duration = seconds;
    options.markerJitter = 0.0f;  // exact data
    list.add("short/" + number("%.2f", seconds) + "s-exact", Expectation::kSavedOrRefused, options,
             true);
  }
  // Half a second or less, started from an estimate whose BASE_POSE lies 30°
  // or 60° from the truth.
  for (const auto& [seconds, degrees] : {std::pair{0.3f, 30.0f}, std::pair{0.5f, 60.0f}}) {
    sample::SampleCaptureOptions options = baseTake(0);
    options.duration = seconds;
    options.markerJitter = 0.0f;
    Family& family = list.add("short/" + number("%.2f", seconds) + "s-exact/estimate" +
                                  number("%.0f", degrees) + "deg",
                              Expectation::kSavedOrRefused, options, true);
    family.estimateBaseDegrees = degrees;
  }
  list.add("still/one-burst", Expectation::kSavedOrRefused, baseTake(sample::kStillBurstMotion),
           false);
  // A few swings at R1, their second-axis turn below the orientation noise:
  // too few swings for the data to pin the poses, and a start a swing off
  // fits nearly as well.
  static const struct {
    int motion;
    const char* name;
    float seconds;
    double sway;
    float drift;
  } kShortSwings[] = {
      {sample::kPendulumMotion, "short/pendulum-3s-sway2/R1-steady", 3.0f, 2.0, 0.0f},
      {sample::kPendulumMotion, "short/pendulum-4s-sway3/R1-drift10", 4.0f, 3.0, 10.0f},
      {sample::kArmSwingMotion, "short/arm-2s-sway3/R1-drift10", 2.0f, 3.0, 10.0f},
  };
  for (const auto& swing : kShortSwings) {
    sample::SampleCaptureOptions options = baseTake(swing.motion);
    imperfect(options, kLevels[1]);
    options.duration = swing.seconds;
    options.motionShape.swayDegrees = swing.sway;
    options.imuDriftDegrees = swing.drift;
    list.add(swing.name, Expectation::kSavedOrRefused, options, true);
  }
  // Three seconds of walk at R1, its stamps 0.3 s late or early: under three
  // gait cycles, and a start a cycle or a cycle and a half off can fit best.
  for (const double shift : {0.3, -0.3}) {
    sample::SampleCaptureOptions options = baseTake(kWalk);
    imperfect(options, kLevels[1]);
    options.duration = 3.0f;
    options.imuStampShift = shift;
    list.add("short/walk-3s/R1/" + stamps(shift), Expectation::kSavedOrRefused, options, true);
  }
}

// An IMU whose heading drifts, on motions that turn mostly about one axis
// (a turntable's steady turn and a swing, swaying 1.5°) and on a minute of
// nodding, turning and leaning: over a steady turn a drift is the same as a
// rate and time error, and over a swing a drift is counted as noise or it
// pulls the poses about the swing's axis.
void addDriftingIMUs(FamilyList& list) {
  static const struct {
    const char* name;
    int motion;
    double driftDegrees;
  } kSwaying[] = {{"drifting/turntable-sway1.5/drift5", sample::kTurntableMotion, 5.0},
                  {"drifting/turntable-sway1.5/drift10", sample::kTurntableMotion, 10.0},
                  {"drifting/pendulum-sway1.5/drift10", sample::kPendulumMotion, 10.0},
                  {"drifting/arm-sway1.5/drift10", sample::kArmSwingMotion, 10.0}};
  for (const auto& kind : kSwaying) {
    sample::SampleCaptureOptions options = baseTake(kind.motion);
    options.motionShape.swayDegrees = 1.5;
    options.imuDriftDegrees = static_cast<float>(kind.driftDegrees);
    list.add(kind.name, Expectation::kSavedOrRefused, options, true);
  }
  sample::SampleCaptureOptions minute = baseTake(sample::kNodTurnLeanMotion);
  minute.duration = 60.0f;
  minute.imuDriftDegrees = 10.0f;
  list.add("drifting/nod-turn-lean-60s/drift10", Expectation::kSavedOrRefused, minute, false);
  // A body spinning like a top, its IMU's data covering 12 s of a minute,
  // with R1-like noise, wobble and jitter: the spin's heading trades
  // against time, and the cost holds several minima along that direction.
  sample::SampleCaptureOptions spin = baseTake(sample::kSpinMotion);
  imperfect(spin, kLevels[1]);
  spin.duration = 60.0f;
  spin.imuDataFor = 12.0f;
  spin.imuDriftDegrees = 8.0f;
  spin.imuClockDrift = 0.0;
  list.add("drifting/spin-12s-of-60s/drift8", Expectation::kSavedOrRefused, spin, true);
}

// The stream timing claims a rate off by 1-5 % (the data are right), and
// once with stamps half a gait cycle late besides.
void addRateClaims(FamilyList& list) {
  for (const double error : {0.01, -0.01, 0.02, 0.05, -0.05}) {
    sample::SampleCaptureOptions options = baseTake(kWalk);
    options.imuClockDrift = error;
    list.add("rate-claim/walk" + number("%+.0f", error * 100.0) + "%", Expectation::kSaved,
             options, true);
  }
  sample::SampleCaptureOptions late = baseTake(kWalk);
  late.imuClockDrift = -0.03;
  late.imuStampShift = 0.55;
  list.add("rate-claim/walk-3%/stamps+0.55", Expectation::kSavedOrRefused, late, true);
  // An IMU that records 12 s of the take under a wrong rate claim: the claim
  // misplaces its end as well as its rate.
  for (const double error : {0.02, -0.02, 0.05}) {
    sample::SampleCaptureOptions options = baseTake(kWalk);
    options.imuClockDrift = error;
    options.imuRecordsFor = 12.0f;
    list.add("rate-claim/walk-records12s" + number("%+.0f", error * 100.0) + "%",
             Expectation::kSaved, options, true);
  }
  // The same at R1, its data covering 12 s: a walk, a steady turn, and a top
  // spinning through a minute with its heading drifting 8°.
  for (const auto& [name, motion] : {std::pair{"walk", kWalk},
                                     std::pair{"turntable-sway5", sample::kTurntableMotion},
                                     std::pair{"spin-of-60s-drift8", sample::kSpinMotion}}) {
    sample::SampleCaptureOptions options = baseTake(motion);
    imperfect(options, kLevels[1]);
    if (motion == sample::kTurntableMotion) options.motionShape.swayDegrees = 5.0;
    if (motion == sample::kSpinMotion) {
      options.duration = 60.0f;
      options.imuDriftDegrees = 8.0f;
    }
    options.imuDataFor = 12.0f;
    options.imuClockDrift = 0.02;
    list.add(std::string("rate-claim/") + name + "/R1-data12s+2%", Expectation::kSavedOrRefused,
             options, true);
  }
}

// IMU data that cannot be calibrated: each must be refused.
void addFaultyData(FamilyList& list) {
  sample::SampleCaptureOptions stuck = baseTake(kWalk);
  stuck.stuckIMU = true;
  list.add("faulty/stuck", Expectation::kRefused, stuck, true);

  sample::SampleCaptureOptions later = baseTake(kWalk);
  later.otherTakeStart = 40.0f;
  list.add("faulty/other-take-walk", Expectation::kRefused, later, true);

  sample::SampleCaptureOptions otherMotion = baseTake(kWalk);
  otherMotion.otherTakeMotion = 0;
  list.add("faulty/other-take-motion0", Expectation::kRefused, otherMotion, true);

  for (const int motion : {kWalk, 0}) {
    const std::string suffix = motion == 0 ? "-motion0" : "-walk";
    sample::SampleCaptureOptions swapped = baseTake(motion);
    swapped.columnFault = sample::ColumnFault::kSwapped;
    list.add("faulty/swapped-columns" + suffix, Expectation::kRefused, swapped, true);
    sample::SampleCaptureOptions negated = baseTake(motion);
    negated.columnFault = sample::ColumnFault::kNegated;
    list.add("faulty/negated-column" + suffix, Expectation::kRefused, negated, true);
  }

  // Mirrored data a rotation nearly fits: a negated column on a walk whose
  // stamps lie half a cycle late, exchanged columns on a swinging pendulum.
  sample::SampleCaptureOptions negatedLate = baseTake(kWalk);
  negatedLate.columnFault = sample::ColumnFault::kNegated;
  negatedLate.imuStampShift = 0.55;
  list.add("faulty/negated-column-walk/stamps+0.55", Expectation::kRefused, negatedLate, true);
  sample::SampleCaptureOptions swappedSwing = baseTake(sample::kPendulumMotion);
  swappedSwing.motionShape = sample::MotionShape{1.0, 3.0};
  swappedSwing.columnFault = sample::ColumnFault::kSwapped;
  list.add("faulty/swapped-columns-pendulum", Expectation::kRefused, swappedSwing, true);

  sample::SampleCaptureOptions reversed = baseTake(kWalk);
  reversed.reversedIMUData = true;
  list.add("faulty/reversed", Expectation::kRefused, reversed, true);

  // Another take's data at R1 whose main motion repeats and whose sway does
  // not: turning in place three turns later (its sway nearly the negative
  // of the take's, which a mount turned half a turn about the turning axis
  // fits), and an arm swing seven seconds later. With little sway the
  // second axis refuses them; with more, they are saved half a turn off.
  static const struct {
    int motion;
    const char* name;
    float later;
    double sway;
  } kRepeatingTakes[] = {
      {sample::kTurnInPlaceMotion, "faulty/other-take-turn-in-place-15s-later/sway2", 15.0f, 2.0},
      {sample::kTurnInPlaceMotion, "faulty/other-take-turn-in-place-15s-later/sway5", 15.0f, 5.0},
      {sample::kArmSwingMotion, "faulty/other-take-arm-swing-7s-later/sway2", 7.0f, 2.0},
      {sample::kArmSwingMotion, "faulty/other-take-arm-swing-7s-later/sway3", 7.0f, 3.0},
  };
  for (const auto& take : kRepeatingTakes) {
    sample::SampleCaptureOptions options = baseTake(take.motion);
    imperfect(options, kLevels[1]);
    options.motionShape.swayDegrees = take.sway;
    options.imuDriftDegrees = 0.0f;
    options.otherTakeStart = take.later;
    list.add(take.name, Expectation::kRefused, options, true);
  }
}

}  // namespace

const char* expectationName(Expectation expectation) {
  switch (expectation) {
    case Expectation::kSaved:
      return "saved";
    case Expectation::kSavedOrRefused:
      return "either";
    case Expectation::kRefused:
      return "refused";
  }
  return "?";
}

std::vector<Family> allFamilies() {
  FamilyList list;
  addWalking(list);
  addSwings(list);
  addTurns(list);
  addOtherMotions(list);
  addDriftingIMUs(list);
  addRateClaims(list);
  addFaultyData(list);
  return list.take();
}

sample::SampleCaptureOptions runOptions(const Family& family, int seed,
                                        const std::string& directory) {
  sample::SampleCaptureOptions options = family.options;
  options.seed = static_cast<unsigned>(seed);
  options.directory = directory;
  if (family.variesStart) options.motionStart = kStartStep * static_cast<float>(seed - 1);
  return options;
}

std::vector<sample::SampleIMU> estimateOf(const Family& family,
                                          const sample::SampleCaptureOptions& options) {
  std::vector<sample::SampleIMU> estimate = options.imus;
  const float angle = family.estimateBaseDegrees * static_cast<float>(std::numbers::pi / 180.0);
  const BtRotMatrix turn = BtRotationVectorToRotMatrix(
      BtPoint(kEstimateAxis[0] * angle, kEstimateAxis[1] * angle, kEstimateAxis[2] * angle));
  for (sample::SampleIMU& imu : estimate) {
    imu.calibration.basePose.rotation = turn * imu.calibration.basePose.rotation;
  }
  return estimate;
}

std::vector<sample::SampleIMU> truthOf(const sample::SampleCaptureOptions& options) {
  std::vector<sample::SampleIMU> truth = options.imus;
  for (sample::SampleIMU& imu : truth) {
    imu.calibration.timeOffset -= static_cast<float>(options.imuStampShift);
  }
  return truth;
}

}  // namespace survey
