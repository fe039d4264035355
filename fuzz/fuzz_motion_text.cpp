// Reads arbitrary bytes as a text motion file (whole and decimated) and as a
// prediction file. A failed read must leave the motion without frames; what
// the reader accepts must write back to text that reads to the same motion
// and writes again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "formats/model/ba_motion_file.h"
#include "formats/model/ba_motion_text.h"
#include "motion_fuzz_support.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr const char* kTarget = "motion text";

// Runs on its own stream and motion, so nothing it reads reaches the later passes. The verdict is
// the return value alone. The shared error chain is cleared on both sides, so messages left here
// cannot be taken for errors of the next read.
void checkPrediction(const std::string& input) {
  globalErrorChain.clear();
  std::istringstream in(input);
  BaMotion prediction;
  const bool ok = readPredictionStream(prediction, in);
  if (!ok) {
    motion_fuzz::check(prediction.isEmpty(), kTarget, "failed prediction left frames");
  } else {
    motion_fuzz::check(prediction.frameCount() == 1, kTarget, "prediction is not one frame");
    // Must follow the frame count check, because frameAt(0) needs a frame to exist.
    motion_fuzz::check(prediction.variableCount() == prediction.frameAt(0).valueCount(), kTarget,
                       "prediction value count differs");
  }
  globalErrorChain.clear();
}

// Checks only the state of the motion after a read with a nonzero last argument. The round trip
// uses the separate read with 0.0f.
void checkDecimated(const std::string& input) {
  globalErrorChain.clear();
  std::istringstream in(input);
  BaMotion motion;
  if (!readMotionStream(motion, in, 0.5f)) {
    motion_fuzz::check(motion.isEmpty(), kTarget, "failed decimated read left frames");
  } else {
    motion_fuzz::checkReadMotion(motion, kTarget);
  }
  globalErrorChain.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  checkPrediction(input);
  checkDecimated(input);

  globalErrorChain.clear();
  std::istringstream in(input);
  BaMotion first;
  // A read that returns true but leaves an error as the newest message counts as failed too, and
  // must also leave no frames. This relies on the chain being cleared just before.
  if (!readMotionStream(first, in, 0.0f) || globalErrorChain.newestIsError()) {
    motion_fuzz::check(first.isEmpty(), kTarget, "failed read left frames");
    globalErrorChain.clear();
    return 0;
  }
  globalErrorChain.clear();
  if (first.fileType() != kBaTextFile) return 0;  // the binary target covers that form
  motion_fuzz::checkReadMotion(first, kTarget);
  // Tags the text cannot carry are removed before the first write, since the comparison below is
  // against this same motion and would otherwise report them as lost.
  motion_fuzz::dropUnwritableMotionTags(first);
  motion_fuzz::dropUnwritableTextFrameTags(first);

  std::ostringstream written;
  motion_fuzz::check(writeSysVarFileHeader(written, kBaTextFile, &globalErrorChain) &&
                         writeMotionText(first, written, &globalErrorChain),
                     kTarget, "write failed");
  // Stricter than the test after reading: here a message of any kind fails, not just an error.
  motion_fuzz::check(!globalErrorChain.hasMessages(), kTarget, "write left messages");
  std::istringstream back(written.str());
  BaMotion second;
  motion_fuzz::check(readMotionStream(second, back, 0.0f), kTarget, "written text does not read");
  motion_fuzz::check(motion_fuzz::sameMotion(first, second, false), kTarget, "read back differs");
  std::ostringstream again;
  motion_fuzz::check(writeSysVarFileHeader(again, kBaTextFile, &globalErrorChain) &&
                         writeMotionText(second, again, &globalErrorChain),
                     kTarget, "second write failed");
  // The second motion is written without dropping tags again, so whatever was read back must be
  // writable as it stands.
  motion_fuzz::check(again.str() == written.str(), kTarget, "second write gives other bytes");
  globalErrorChain.clear();
  return 0;
}
