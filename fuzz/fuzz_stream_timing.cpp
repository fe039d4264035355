// Feeds arbitrary text to the stream timing reader: open, then every record.
// Checks that the reader only hands out records of typed streams that its
// table holds, and that a failed open leaves the table empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "formats/capture/bh_stream_timing.h"

// The reader reports some input on std::cerr; keep the fuzzer's log readable.
static const bool kQuietCerr = [] {
  std::cerr.rdbuf(nullptr);
  return true;
}();

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  globalErrorChain.clear();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  BhStreamTimingReader reader;
  if (!reader.open(in, &globalErrorChain)) {
    if (!reader.descriptors().isEmpty()) std::abort();
    globalErrorChain.clear();
    return 0;
  }
  if (reader.descriptors().count() > BhStreamTimingReader::kMaxStreamId) std::abort();
  BhStreamTimingRecord record;
  // Every record consumes at least one character, so this ends.
  while (reader.next(in, &record, &globalErrorChain)) {
    if (!reader.isValidStreamId(record.streamId)) std::abort();
    if (reader.streamType(record) == 0) std::abort();
    if (reader.streamName(record).isNull()) std::abort();
  }
  // After the last record: either the end of the data or a reported error.
  if (reader.error().isNull() == globalErrorChain.newestIsError()) std::abort();
  globalErrorChain.clear();
  return 0;
}
