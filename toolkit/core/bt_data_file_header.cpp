#include "toolkit/core/bt_data_file_header.h"

#include <cmath>
#include <istream>
#include <ostream>

#include "toolkit/core/bt_text_position.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr int kHeaderLineBufferSize = 80;

void refuseId(ErrorChain* chain, const char* reason, const BtStr& id) {
  pushError(chain, reason);
  pushError(chain, BtStr("File is not a ") + id);
}

// Skips the rest of a line of which `taken` characters were read, up to and
// including its line feed; false, after reportLongLine's message, when the
// line holds more than kBtMaxLineLength characters (a '\r' before the line
// feed not counted). The end of the input sets eofbit, as ignore does.
bool skipRestOfLine(std::istream& is, std::streamsize taken, ErrorChain* chain) {
  std::streambuf* const buffer = is.rdbuf();
  std::streamsize room = kBtMaxLineLength - taken;
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      is.setstate(std::ios::eofbit);
      return true;
    }
    if (c == '\n') return true;
    if (--room < 0 && !(c == '\r' && buffer->sgetc() == '\n')) {
      reportLongLine(is, chain);
      return false;
    }
  }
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
  if (!skipRestOfLine(is, is.gcount(), chain)) return false;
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
  if (!skipRestOfLine(is, 0, chain)) return false;

  const double readerVersion = static_cast<double>(appVersion);
  if (std::floor(fileVersion) != std::floor(readerVersion)) {
    pushErrorf(chain, "Unsupported datafile version %.2f. Application uses version %.2f.",
               fileVersion, readerVersion);
    return false;
  }
  return true;
}
