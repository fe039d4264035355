#include "toolkit/core/bt_data_file_header.h"

#include <cmath>
#include <istream>
#include <limits>
#include <ostream>

#include "toolkit/core/error_chain.h"

namespace {

constexpr int kHeaderLineBufferSize = 80;

void refuseId(ErrorChain* chain, const char* reason, const BtStr& id) {
  pushError(chain, reason);
  pushError(chain, BtStr("File is not a ") + id);
}

}  // namespace

void writeDataFileHeader(std::ostream& os, const char* id, float version) {
  if (id == nullptr) {
    os.setstate(std::ios::badbit);
    return;
  }
  const std::streamsize oldPrecision = os.precision();
  const std::ios::fmtflags oldFlags = os.flags();
  os << id << "\n" << "v";
  // Fixed within the float field (a stale scientific flag would otherwise
  // turn fixed into hexadecimal output) and left within the adjust field.
  os.setf(std::ios::fixed, std::ios::floatfield);
  os.setf(std::ios::left, std::ios::adjustfield);
  os.precision(2);
  os << static_cast<double>(version) << "\n";
  os.precision(oldPrecision);
  os.flags(oldFlags);
}

bool readDataFileHeader(std::istream& is, const BtStr& id, ErrorChain* chain, float appVersion) {
  char line[kHeaderLineBufferSize];
  is.get(line, sizeof line, is.widen('\n'));
  if (is.fail() || is.bad()) {
    refuseId(chain, "Unable to read data file header.", id);
    return false;
  }
  // The rest of the first line, however long.
  is.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  if (id.compare(line, id.length()) != 0) {
    refuseId(chain, "Invalid datafile header id.", id);
    return false;
  }

  char versionMark = '\0';
  double fileVersion = 0.0;
  is >> std::ws;
  is.get(versionMark);
  if (!is.fail() && !is.bad()) is >> fileVersion;
  if (is.fail() || is.bad()) {
    pushError(chain, "Unable to read data file version.");
    return false;
  }
  is.ignore(std::numeric_limits<std::streamsize>::max(), '\n');

  const double readerVersion = static_cast<double>(appVersion);
  if (std::floor(fileVersion) != std::floor(readerVersion)) {
    pushErrorf(chain, "Unsupported datafile version %.2f. Application uses version %.2f.",
               fileVersion, readerVersion);
    return false;
  }
  return true;
}
