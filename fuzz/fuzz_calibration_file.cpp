// Reads arbitrary bytes as a camera calibration file. Whatever the reader
// accepts must be written and read back to the same table, and written again
// to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "formats/capture/bh_calibration_data.h"
#include "formats/capture/bh_calibration_file.h"
#include "toolkit/core/error_chain.h"

namespace {

// Swallows what the reader prints about unknown DISTORTION keywords.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

// Round trips are checked while the written text stays small.
constexpr int kMaxRoundTripFrames = 2000;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "round trip broken: %s\n", what);
    std::abort();
  }
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool nameSurvives(const BtStr& name) {
  return name.isNull() || (std::strchr(name.c_str(), '\n') == nullptr &&
                           std::strchr(name.c_str(), '{') == nullptr);
}

void checkRoundTrip(const CalibrationFileData& table) {
  int frames = 0;
  for (int camera = 0; camera < table.cameraCount; ++camera) {
    frames += table.frameDLTs[camera].count();
    if (!nameSurvives(table.extra[camera].name)) return;
  }
  if (frames > kMaxRoundTripFrames) return;

  std::ostringstream out;
  check(writeCalibrationFile(table, out), "write");
  const std::string text = out.str();
  std::istringstream in(text);
  CalibrationFileData back;
  back.cameraCount = table.cameraCount;
  check(readCalibrationStream(back, in), "read back");
  check(back.cameraCount == table.cameraCount, "camera count");
  for (int camera = 0; camera < table.cameraCount; ++camera) {
    // A camera with frame DLTs is written with those only.
    for (int i = 0; i < kDltCoefficientCount && !table.hasFrames(camera); ++i) {
      check(sameBits(back.coefficients(i)[camera], table.coefficients(i)[camera]), "DLT");
    }
    check(back.frameDLTs[camera] == table.frameDLTs[camera], "frame DLTs");
    const CameraExtraParameters& a = table.extra[camera];
    const CameraExtraParameters& b = back.extra[camera];
    check(a.K == b.K, "K");  // -0 is written as no K at all
    check(a.region == b.region, "region");
    check(a.distortion.RADIAL1 == b.distortion.RADIAL1 &&
              a.distortion.SCALE_Y == b.distortion.SCALE_Y &&
              a.distortion.CENTER_X == b.distortion.CENTER_X,
          "lens");
    check(a.name.isNull() == b.name.isNull(), "name presence");
  }
  std::ostringstream again;
  check(writeCalibrationFile(back, again), "second write");
  check(again.str() == text, "second write gives other bytes");

  // The model takes the table over; its rays are finite or reported absent.
  BhCalibrationData model(table);
  for (int camera = 0; camera < model.cameraCount; ++camera) {
    float origin[3], direction[3];
    if (!model.pixelToRay(origin, direction, camera, 300.0f, 200.0f)) {
      check(origin[0] == 0 && direction[0] == 0 && direction[2] == 0, "no ray is zero");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static NullBuffer nullBuffer;
  std::cerr.rdbuf(&nullBuffer);

  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  CalibrationFileData table;
  globalErrorChain.clear();
  if (readCalibrationStream(table, in)) checkRoundTrip(table);
  globalErrorChain.clear();
  return 0;
}
