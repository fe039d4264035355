// Arbitrary bytes as a camera calibration file, read from a file into the
// camera model; then every camera and frame turns image points into rays.
// The last 8 bytes of the input, taken as two floats, add one more point.
// Nothing may crash or read out of bounds; a ray is finite or reported
// absent as zeros, and a point on a ray projects without faults.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "formats/capture/bh_calibration_data.h"
#include "formats/capture/bh_image_region.h"
#include "fuzz/fuzz_files_support.h"
#include "toolkit/core/error_chain.h"
#include "toolkit/numerics/bt_geometry.h"

namespace {

constexpr char kTarget[] = "fuzz_camera_model";

void check(bool condition, const char* what) { fuzz_files::check(condition, kTarget, what); }

bool finite3(const float v[3]) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

void checkRay(const BhCalibrationData& model, int camera, float x, float y) {
  float origin[3] = {1, 1, 1};
  float direction[3] = {1, 1, 1};
  if (!model.pixelToRay(origin, direction, camera, x, y)) {
    for (int i = 0; i < 3; ++i) check(origin[i] == 0 && direction[i] == 0, "no ray is zero");
    return;
  }
  check(finite3(origin) && finite3(direction), "ray not finite");
  const float point[3] = {origin[0] + direction[0], origin[1] + direction[1],
                          origin[2] + direction[2]};
  float out[3];
  model.projectHomogeneous(point, camera, out);
  float px = 0;
  float py = 0;
  (void)model.projectToImage(point, camera, px, py);
  model.projectToObserved(point, camera, px, py);
  (void)model.isVisible(point, camera);
}

std::vector<float> points(const std::string& input) {
  std::vector<float> xy = {0.0f,    0.0f,   256.0f, 220.0f, 512.0f, 440.0f, 300.5f, 200.25f,
                           -1e30f,  1e30f,  std::numeric_limits<float>::quiet_NaN(), 5.0f,
                           std::numeric_limits<float>::infinity(), 7.0f};
  if (input.size() >= 8) {
    float extra[2];
    std::memcpy(extra, input.data() + input.size() - 8, sizeof extra);
    xy.push_back(extra[0]);
    xy.push_back(extra[1]);
  }
  return xy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_files::NullBuffer nullBuffer;
  std::cerr.rdbuf(&nullBuffer);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz_files::ScratchDir::instance().write("camera.cal", input);

  globalErrorChain.clear();
  BhCalibrationData model;
  const bool read = model.read(path.c_str());
  check(read != globalErrorChain.newestIsError(), "verdict and chain disagree");
  globalErrorChain.clear();
  {
    std::istringstream in(input);
    BhCalibrationData fromStream;
    check(fromStream.read(in) == read, "file and stream readers disagree");
    check(!read || fromStream.cameraCount == model.cameraCount, "camera counts differ");
    globalErrorChain.clear();
  }
  if (!read) return 0;

  const std::vector<float> xy = points(input);
  // A few frames per camera: the first, one past the last, and below 1.
  int maxFrames = 0;
  for (int camera = 0; camera < model.cameraCount; ++camera) {
    maxFrames = std::max(maxFrames, model.frameCount(camera));
  }
  const int frames[] = {1, 0, std::min(maxFrames, 3), maxFrames + 1};
  for (const int frame : frames) {
    model.selectFrame(frame);
    for (int camera = 0; camera < model.cameraCount; ++camera) {
      for (std::size_t i = 0; i + 1 < xy.size(); i += 2) checkRay(model, camera, xy[i], xy[i + 1]);
      BtCoordSystem pose;
      float horizontal = 0;
      float vertical = 0;
      ImageRegion region;
      if (!model.cameraPoseAndFieldOfView(camera, region, pose, horizontal, vertical)) {
        check(horizontal == 0 && vertical == 0, "no pose has zero angles");
      }
    }
  }
  globalErrorChain.clear();
  return 0;
}
