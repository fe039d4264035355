// Reads arbitrary bytes as a binary motion file (whole and decimated). A
// failed read must leave the motion without frames; what the reader accepts
// must write back to bytes that read to the same motion, and writing that
// motion again gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "formats/model/ba_motion_binary.h"
#include "formats/model/ba_motion_file.h"
#include "formats/model/ba_motion_text.h"
#include "motion_fuzz_support.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr const char* kTarget = "motion binary";

std::string writeBinary(const BaMotion& motion) {
  std::ostringstream out;
  motion_fuzz::check(writeSysVarFileHeader(out, kBaBinaryFile, &globalErrorChain) &&
                         writeMotionBinary(motion, out, &globalErrorChain),
                     kTarget, "write failed");
  motion_fuzz::check(!globalErrorChain.hasMessages(), kTarget, "write left messages");
  return out.str();
}

BaMotion readBinary(const std::string& bytes) {
  std::istringstream in(bytes);
  BaMotion motion;
  motion_fuzz::check(readMotionStream(motion, in, 0.0f), kTarget, "written bytes do not read");
  motion_fuzz::check(!globalErrorChain.hasMessages(), kTarget, "read back left messages");
  return motion;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Binary input after a valid header line, so that the blocks get the
  // fuzzer's attention; inputs that begin with the magic are taken as they are.
  std::string input(reinterpret_cast<const char*>(data), size);
  if (input.rfind("Kel", 0) != 0) input = std::string(kBaMotionBinaryMagic) + "\nv1.00\n" + input;

  globalErrorChain.clear();
  {
    std::istringstream in(input);
    BaMotion decimated;
    if (!readMotionStream(decimated, in, 0.75f)) {
      motion_fuzz::check(decimated.isEmpty(), kTarget, "failed decimated read left frames");
    } else {
      motion_fuzz::checkReadMotion(decimated, kTarget);
    }
  }

  globalErrorChain.clear();
  std::istringstream in(input);
  BaMotion first;
  if (!readMotionStream(first, in, 0.0f) || globalErrorChain.newestIsError()) {
    motion_fuzz::check(first.isEmpty(), kTarget, "failed read left frames");
    globalErrorChain.clear();
    return 0;
  }
  globalErrorChain.clear();
  if (first.fileType() != kBaBinaryFile) return 0;  // the text target covers that form
  motion_fuzz::checkReadMotion(first, kTarget);
  // A single record of millions of values makes a slow round trip.
  if (static_cast<std::int64_t>(first.variableCount()) * (first.frameCount() + 1) > 1000000) {
    return 0;
  }
  motion_fuzz::dropUnwritableMotionTags(first);

  const std::string bytes = writeBinary(first);
  const BaMotion second = readBinary(bytes);
  motion_fuzz::check(motion_fuzz::sameMotion(first, second, true), kTarget, "read back differs");
  const std::string again = writeBinary(second);
  motion_fuzz::check(again == bytes, kTarget, "second write gives other bytes");
  const BaMotion third = readBinary(again);
  motion_fuzz::check(motion_fuzz::sameMotion(second, third, true), kTarget,
                     "second read back differs");
  motion_fuzz::check(writeBinary(third) == again, kTarget, "written bytes differ");
  globalErrorChain.clear();
  return 0;
}
