// Reads arbitrary bytes as a glob id file. A failed read must leave the set
// empty; what the reader accepts must write and read back to the same records
// (the writer leaves out records without an id above 0). The one-frame reader
// and the scan run over the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "formats/capture/bh_glob_id.h"
#include "toolkit/core/error_chain.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "glob id: %s\n", what);
    std::abort();
  }
}

struct OwnedSet {
  BhGlobIdSet set;
  ~OwnedSet() { clearGlobIds(set); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  globalErrorChain.clear();
  {
    std::istringstream in(text);
    BhGidScanSummary summary;
    scanGlobIdStream(in, summary);
  }
  {
    std::istringstream in(text);
    BtDArray<BhGIDFrameCam*> table;
    readGlobIdFrame(in, 1, table);
    clearGidCameraTable(table);
  }
  globalErrorChain.clear();

  std::istringstream in(text);
  OwnedSet read;
  readGlobIds(read.set, in);
  if (globalErrorChain.newestIsError()) {
    check(read.set.count() == 0, "failed read left records");
    globalErrorChain.clear();
    return 0;
  }
  globalErrorChain.clear();
  for (int i = 1; i < read.set.count(); ++i) {
    const BhGIDFrameCam& a = *read.set[i - 1];
    const BhGIDFrameCam& b = *read.set[i];
    const bool ordered = static_cast<std::int32_t>(a.frame) < static_cast<std::int32_t>(b.frame) ||
                         (a.frame == b.frame && a.camera < b.camera);
    check(ordered, "records not sorted and unique");
  }

  OwnedSet kept;
  for (const BhGIDFrameCam* record : read.set) {
    if (record->hasPositiveId()) addGidRecordCopy(kept.set, *record);
  }
  std::ostringstream written;
  writeGlobIds(read.set, written);
  std::istringstream back(written.str());
  OwnedSet again;
  readGlobIds(again.set, back);
  check(!globalErrorChain.newestIsError(), "written text does not read back");
  check(equalGlobIds(again.set, kept.set), "read back differs");
  std::ostringstream second;
  writeGlobIds(again.set, second);
  check(second.str() == written.str(), "second write gives other bytes");
  globalErrorChain.clear();
  return 0;
}
