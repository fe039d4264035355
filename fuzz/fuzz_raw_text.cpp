// Reads arbitrary bytes as the text form of a raw camera data file. A failed
// read must leave the set empty; what the reader accepts must write and read
// back. The first write normalises the data (four decimals, timecodes without
// rate), so the check is that a second generation reads back unchanged.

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
    std::fprintf(stderr, "raw text: %s\n", what);
    std::abort();
  }
}

// Writes the set as text and reads it back into out.
void roundTrip(const BhRawData& data, BhRawData& out, std::string& text) {
  std::ostringstream written;
  data.writeText(written);
  check(!globalErrorChain.newestIsError(), "write failed");
  text = written.str();
  std::istringstream in(text);
  out.readText(in);
  check(!globalErrorChain.newestIsError(), "written text does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  globalErrorChain.clear();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  BhRawData first;
  first.readText(in);
  if (globalErrorChain.newestIsError()) {
    check(first.frames.count() == 0 && first.frameCount == 0, "failed read left data");
    globalErrorChain.clear();
    return 0;
  }
  globalErrorChain.clear();
  check(first.heldFrameCount() == (first.frameCount < 1 ? 0 : first.frameCount), "frame count");
  // Round trips are checked while the frame table stays small: a single
  // frame numbered in the millions makes a table of millions of slots.
  if (first.frames.count() > kMaxRoundTripTable) {
    globalErrorChain.clear();
    return 0;
  }

  BhRawData second;
  BhRawData third;
  std::string secondText;
  std::string thirdText;
  roundTrip(first, second, secondText);
  roundTrip(second, third, thirdText);
  check(second == third, "second generation differs");
  check(secondText == thirdText, "written text differs");
  globalErrorChain.clear();
  return 0;
}
