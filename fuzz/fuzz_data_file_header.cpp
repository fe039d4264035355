// Feeds arbitrary bytes to the data-file header reader and then to the line
// and word readers of BtStr, which every text reader builds on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "toolkit/core/bt_data_file_header.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::istringstream header(input);
  ErrorChain chain;
  const bool accepted = readDataFileHeader(header, "Kel Camera Calibration File", &chain, 1.0f);
  // Accepted exactly when no message was pushed.
  if (accepted == chain.hasMessages()) std::abort();

  std::istringstream lines(input);
  BtStr line;
  std::size_t consumed = 0;
  for (;;) {
    bool lineEnd = false;
    line.readLine(lines, &lineEnd);
    if (line.isNull()) break;
    consumed += static_cast<std::size_t>(line.length()) + (lineEnd ? 1 : 0);
    if (consumed > size) std::abort();
  }

  std::istringstream words(input);
  BtStr word;
  std::size_t wordCount = 0;
  while (words >> word) {
    if (++wordCount > size) std::abort();  // every word consumes input
  }
  return 0;
}
