// Feeds arbitrary text to the IMU data reader. Every frame it accepts is
// written again at nine significant digits and must read back equal, with the
// same name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/capture/bh_imu_data.h"

namespace {

struct NamedFrame {
  BtStr name;
  BhIMUFrame frame;
};

}  // namespace

// The reader reports some input on std::cerr; keep the fuzzer's log readable.
static const bool kQuietCerr = [] {
  std::cerr.rdbuf(nullptr);
  return true;
}();

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  globalErrorChain.clear();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  BhIMUDataReader reader;
  std::vector<NamedFrame> frames;
  if (reader.attach(in, &globalErrorChain)) {
    NamedFrame next;
    // Every call consumes at least one line, so this ends.
    while (reader.readFrame(next.frame, next.name)) frames.push_back(next);
    if (reader.failed() != globalErrorChain.newestIsError()) std::abort();
  }
  globalErrorChain.clear();

  std::ostringstream out;
  out.precision(9);
  BhIMUDataWriter writer;
  writer.attach(out, true);
  for (const NamedFrame& f : frames) writer.writeFrame(f.frame, f.name);
  if (!writer.close()) std::abort();

  std::istringstream again(out.str());
  BhIMUDataReader check;
  if (!check.attach(again, &globalErrorChain)) std::abort();
  for (const NamedFrame& f : frames) {
    NamedFrame back;
    if (!check.readFrame(back.frame, back.name)) std::abort();
    if (!(back.frame == f.frame) || back.name != f.name) std::abort();
  }
  NamedFrame extra;
  if (check.readFrame(extra.frame, extra.name) || check.failed()) std::abort();

  // The frames read back write the same bytes again.
  std::istringstream third(out.str());
  BhIMUDataReader reread;
  if (!reread.attach(third, &globalErrorChain)) std::abort();
  std::ostringstream second;
  second.precision(9);
  BhIMUDataWriter rewriter;
  rewriter.attach(second, true);
  NamedFrame next;
  while (reread.readFrame(next.frame, next.name)) rewriter.writeFrame(next.frame, next.name);
  if (!rewriter.close() || second.str() != out.str()) std::abort();
  globalErrorChain.clear();
  return 0;
}
