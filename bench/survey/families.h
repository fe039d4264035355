#pragma once

// The survey's families: kinds of capture, each written by the sample
// generator once per seed, with what a calibration of it should end in.
//
// Every family is a 20 s take (unless its name says otherwise) of 120 Hz
// marker frames from 4 cameras, 6 markers about 10 units (centimetres)
// from the body's origin, one IMU "hips_imu" on the hips at 100 Hz made
// with knownCalibration(0), and marker jitter of 0.05 units (0.5 mm)
// unless the family says otherwise. Imperfection levels (jitter, IMU
// orientation noise, heading drift, loose-mount wobble, clock drift):
//   clean  0.5 mm, -, -, -, -
//   R1     1 mm, 1°, 5°, 1°, 3e-4
//   R2     2 mm, 3°, 10°, 2°, 1e-3
//   R3     4 mm, 5°, 20°, 3°, 1e-3

#include <string>
#include <vector>

#include "samples/generator/sample_capture.h"

namespace survey {

// What a run of a family should end in.
enum class Expectation {
  kSaved,           // right data that the calibration must save, and save right
  kSavedOrRefused,  // a refusal is fair (the data may not decide); a wrong save is not
  kRefused,         // faulty data: any save is wrong
};

const char* expectationName(Expectation expectation);

struct Family {
  std::string name;
  Expectation expectation = Expectation::kSaved;
  sample::SampleCaptureOptions options;  // seed and directory set per run
  // Each seed records the motion from a later time of it (seed 1 from its
  // start), for motions that look alike at any time.
  bool variesStart = false;
};

// Every family, in the order the survey prints them.
std::vector<Family> allFamilies();

// The capture options of one run: the family's, with the seed and the
// directory the capture is written into.
sample::SampleCaptureOptions runOptions(const Family& family, int seed,
                                        const std::string& directory);

// The calibration each IMU of the options should come out with: the one it
// is made with, its TIME_OFFSET less the stamps' shift.
std::vector<sample::SampleIMU> truthOf(const sample::SampleCaptureOptions& options);

}  // namespace survey
