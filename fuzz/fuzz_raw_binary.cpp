// Reads arbitrary bytes as the binary form of a raw camera data file. A
// failed read must leave the set empty; what the reader accepts must write
// back to a file that reads to the same set and writes the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "formats/capture/bh_raw_data.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr int kMaxRoundTripTable = 100000;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "raw binary: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  globalErrorChain.clear();
  // The stream form: its first byte picks the reader, as for a file.
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  BhRawData first;
  first.readStream(in);
  if (globalErrorChain.newestIsError()) {
    check(first.frames.count() == 0 && first.frameCount == 0, "failed read left data");
    globalErrorChain.clear();
    return 0;
  }
  globalErrorChain.clear();
  if (first.mode != kBhRawBinary) return 0;  // the text target covers that form
  // Round trips are checked while the frame table stays small: a single
  // frame numbered in the millions makes a table of millions of slots.
  if (first.frames.count() > kMaxRoundTripTable) {
    globalErrorChain.clear();
    return 0;
  }

  std::ostringstream written;
  first.writeBinary(written);
  check(!globalErrorChain.newestIsError(), "write failed");
  const std::string bytes = written.str();
  std::istringstream back(bytes);
  BhRawData second;
  second.readBinary(back);
  check(!globalErrorChain.newestIsError(), "written bytes do not read back");
  check(second == first, "read back differs");
  check(second.cameraCount == first.cameraCount, "camera count differs");

  std::ostringstream again;
  second.writeBinary(again);
  check(again.str() == bytes, "written bytes differ");
  globalErrorChain.clear();
  return 0;
}
