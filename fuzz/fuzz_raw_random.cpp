// Reads arbitrary bytes as a raw camera data file, frame by frame, and holds
// the frame reader to the whole-file reader:
// - indexing succeeds exactly when the whole file reads;
// - then every frame number seeks to the frame the whole-file reader holds
//   (or to nothing where it holds none), skipping every frame in file order
//   succeeds, and the forward search finds the first and last held frames.
// The bytes live in an anonymous memory file opened by its /proc path, so the
// reader opens and seeks a real file without leaving one behind.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "formats/capture/bh_raw_data.h"
#include "formats/capture/bh_raw_data_random.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr int kMaxIndexedTable = 100000;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "raw random: %s\n", what);
    std::abort();
  }
}

// The path of a memory file holding exactly the given bytes.
const char* memoryFile(const std::uint8_t* data, std::size_t size) {
  static int fd = -1;
  static char path[64];
  if (fd < 0) {
    fd = memfd_create("raw_random", 0);
    check(fd >= 0, "memfd_create failed");
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  }
  check(ftruncate(fd, 0) == 0, "ftruncate failed");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    check(n > 0, "pwrite failed");
    done += static_cast<std::size_t>(n);
  }
  return path;
}

bool sameFrame(const BhRDFrame& a, const BhRDFrame& b) { return a.frame == b.frame && a == b; }

void checkSeek(RawDataRandomReader& reader, const BhRawData& whole, int n) {
  BhRDFrame frame;
  const bool found = seekRawDataFrame(reader, n, frame);
  const BhRDFrame* expected = whole.frameAt(n);
  check(found == (expected != nullptr), "seek disagrees on whether a frame exists");
  check(found || frame.cameras.count() == 0, "a failed seek left data");
  if (found) check(sameFrame(frame, *expected), "sought frame differs");
  const bool outOfRange = n < 1 || n > whole.frames.count();
  check(globalErrorChain.newestIsError() == outOfRange, "seek message");
  globalErrorChain.clear();
}

void checkSkipAll(const char* path, const BhRawData& whole) {
  RawDataRandomReader reader(path);
  check(!globalErrorChain.newestIsError(), "reopening failed");
  while (static_cast<std::uint32_t>(reader.framesRead()) < reader.frameCount()) {
    const int number = reader.readFrameHeader();
    check(!globalErrorChain.newestIsError(), "header read failed");
    check(whole.frameAt(number) != nullptr, "header names a frame the set lacks");
    reader.skipFrameData();
    check(!globalErrorChain.newestIsError(), "skip failed where reading succeeded");
  }
  globalErrorChain.clear();
}

void checkSearch(const std::string& bytes, const BhRawData& whole, int n) {
  std::istringstream in(bytes);
  BhRDFrame frame;
  readRawDataFrame(in, n, frame);
  const BhRDFrame* expected = whole.frameAt(n);
  check(globalErrorChain.newestIsError() == (expected == nullptr), "search verdict");
  if (expected != nullptr) check(sameFrame(frame, *expected), "searched frame differs");
  globalErrorChain.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  globalErrorChain.clear();
  const char* path = memoryFile(data, size);

  // The stream form of the whole-file reader (its file form only adds the
  // open, and a large read buffer that would dominate each run).
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream wholeInput(bytes);
  BhRawData whole;
  whole.readStream(wholeInput);
  const bool wholeRead = !globalErrorChain.newestIsError();
  globalErrorChain.clear();
  // A frame numbered in the millions makes tables of millions of slots in
  // both readers; one such table per run is enough.
  if (whole.frames.count() > kMaxIndexedTable) return 0;

  RawDataRandomReader reader(path);
  buildFrameIndex(reader);
  const bool indexed = !globalErrorChain.newestIsError();
  globalErrorChain.clear();
  check(indexed == wholeRead, "index and whole-file reader disagree");
  if (!indexed) return 0;
  check(reader.positions().count() == whole.frames.count(), "index size");

  const int tableSize = whole.frames.count();
  for (int n = tableSize + 1; n >= 0; --n) checkSeek(reader, whole, n);
  checkSkipAll(path, whole);

  const int first = whole.firstFrameNumber();
  checkSearch(bytes, whole, first == 0 ? 1 : first);
  checkSearch(bytes, whole, tableSize);
  checkSearch(bytes, whole, tableSize + 1);
  return 0;
}
