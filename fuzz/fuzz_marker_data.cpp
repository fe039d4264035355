// Arbitrary bytes as the raw camera data, the glob ids and the camera
// calibration of a capture (three parts, see fuzz_files_support.h), read
// through a project file that names them, the way the application reads its
// marker frames. Every frame is then walked. Nothing may crash, hang or read
// out of bounds; frames come in increasing order and a visible marker has a
// finite position.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "app/marker_data.h"
#include "fuzz/fuzz_files_support.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr char kTarget[] = "fuzz_marker_data";

void check(bool condition, const char* what) { fuzz_files::check(condition, kTarget, what); }

// Frames walked per input at most, so that one input stays fast.
constexpr int kMaxFrames = 2000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz_files::NullBuffer nullBuffer;
  std::cerr.rdbuf(&nullBuffer);
  const std::vector<std::string> parts = fuzz_files::splitParts(data, size, 3);
  const fuzz_files::ScratchDir& dir = fuzz_files::ScratchDir::instance();
  const std::string raw = dir.write("take.raw", parts[0]);
  const std::string gid = dir.write("take.gid", parts.size() > 1 ? parts[1] : std::string());
  const std::string cal = dir.write("take.cal", parts.size() > 2 ? parts[2] : std::string());
  const std::string project = dir.write("take.prj", "Kel Project File\nv3.00\nRAW_DATA: " + raw +
                                                        "\nGLOB_IDS: " + gid +
                                                        "\nCALIBRATION: " + cal + "\n");

  BtDArray<int> ids;
  for (const int id : {1, 2, 3, 4, 5, 6, 7, 8, 0, -1, 1}) ids.append(id);

  globalErrorChain.clear();
  ErrorChain chain;
  MarkerDataReader reader;
  if (!reader.read(project.c_str(), ids, chain)) {
    globalErrorChain.clear();
    return 0;
  }
  MarkerFrame frame;
  frame.positions.resize(reader.markerCount());
  frame.visible.resize(reader.markerCount());
  unsigned previous = 0;
  bool first = true;
  for (int walked = 0; walked < kMaxFrames && reader.nextFrame(frame, chain); ++walked) {
    const unsigned current = reader.currentFrameNumber();
    check(first || current > previous, "frames out of order");
    first = false;
    previous = current;
    for (int m = 0; m < reader.markerCount(); ++m) {
      if (!frame.visible[m]) continue;
      const Vector& p = frame.positions[m];
      check(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z),
            "visible marker without a finite position");
    }
    globalErrorChain.clear();
  }
  globalErrorChain.clear();
  return 0;
}
