/*
 * Reads and writes a text format of IMU samples, one line per frame, with an optional header in
 * front. The reader puts a line-counting buffer between the source and its parsing, so header and
 * frame lines pass through the same count and messages can name the file line. Each frame line is
 * fetched whole, cut into words at blanks, and every word is checked before the caller's frame is
 * filled. The writer formats frames to its current stream and leaves write errors to be reported
 * by close. Both classes must be opened or attached first; without a current stream, reading
 * returns false and writing does nothing.
 */
#include "formats/capture/bh_imu_data.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <streambuf>
#include <string>

#include "formats/capture/bh_stream_get_area.h"
#include "toolkit/core/bt_atomic_file.h"
#include "toolkit/core/bt_data_file_header.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_input_file.h"
#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/core/bt_text_position.h"
#include "toolkit/core/bt_timecode.h"

namespace {

// The first letter alone decides whether a header is looked for, see readIMUDataHeader.
const char kIMUDataMagic[] = "Quarn IMU Data File";
constexpr float kIMUDataVersion = 1.0f;
const char kNoTimecodeWord[] = "--:--:--:--";
constexpr int kMeasurementCount = 9;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A read-only view of another stream buffer that counts the line ends its
// reader has consumed. It reads the source in blocks and counts lazily, so
// the count costs one pass over the text.
class LineCountingBuf : public std::streambuf {
 public:
  explicit LineCountingBuf(std::streambuf* source) : source_(source) {}

  // Line ends before the current read position.
  long linesConsumed() {
    // gptr() is the read position inside the block; only the stretch since the last count is
    // scanned.
    countUpTo(gptr());
    return lines_;
  }

 protected:
  int_type underflow() override {
    // The rest of the old block must be counted before sgetn overwrites it, or its line feeds
    // would be lost.
    countUpTo(egptr());
    const std::streamsize n = source_ != nullptr ? source_->sgetn(block_, sizeof block_) : 0;
    // At the end the old block stays set up and fully counted, so asking again adds nothing.
    if (n <= 0) return traits_type::eof();
    setg(block_, block_, block_ + n);
    counted_ = block_;
    return traits_type::to_int_type(block_[0]);
  }

 private:
  void countUpTo(const char* position) {
    // Both pointers are null until the first block is loaded; the count is then still 0.
    if (position == nullptr || counted_ == nullptr) return;
    if (position >= counted_) {
      lines_ += std::count(static_cast<const char*>(counted_), position, '\n');
    } else {  // a character was put back
      lines_ -= std::count(position, static_cast<const char*>(counted_), '\n');
    }
    counted_ = position;
  }

  std::streambuf* source_;
  char block_[4096];
  // Characters before this point of block_ are already in lines_. It moves back to the block's
  // start with each refill.
  const char* counted_ = nullptr;
  long lines_ = 0;
};

// The parts of one frame line, as text cut at blanks.
class LineCursor {
 public:
  explicit LineCursor(const std::string& line) : line_(line) {}

  // Also moves past the blanks, so a word() that follows a false answer is never empty.
  bool atEnd() {
    while (pos_ < line_.size() && isBlank(line_[pos_])) ++pos_;
    return pos_ >= line_.size();
  }
  // The next word (blanks skipped first); empty at the end.
  std::string word() {
    atEnd();
    const std::size_t start = pos_;
    while (pos_ < line_.size() && !isBlank(line_[pos_])) ++pos_;
    return line_.substr(start, pos_ - start);
  }

 private:
  // A reference, not a copy: the line must outlive the cursor and stay unchanged while it is in
  // use.
  const std::string& line_;
  std::size_t pos_ = 0;
};

// A word checked through its C string must hold no NUL, which would end it
// early.
bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// A word quoted by a message: cut as messageExcerpt cuts it, a NUL shown as
// "\0".
BtStr quotedWord(const std::string& text) {
  // The limit counts characters of the text, not of the output: a NUL takes one place but is shown
  // as two characters.
  const std::size_t limit = static_cast<std::size_t>(kBtQuoteLength);
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    if (text[i] == '\0') {
      shown += "\\0";
    } else {
      shown += text[i];
    }
  }
  if (text.size() > limit) shown += "...";
  return BtStr(shown.c_str());
}

// A frame number: a whole decimal integer from 0 to UINT32_MAX.
bool parseFrameNumber(const std::string& text, std::uint32_t& out) {
  if (holdsNul(text)) return false;
  // The common word, [-]digits with at most 10 digits, directly.
  const char* p = text.c_str();
  const bool negative = *p == '-';
  if (negative) ++p;
  long long plain = 0;
  int digits = 0;
  // Stops after an eleventh digit, so plain stays below 10^11 and cannot overflow; a word that
  // long goes to the general scan below.
  for (; *p >= '0' && *p <= '9' && digits <= 10; ++p, ++digits) plain = plain * 10 + (*p - '0');
  if (*p == '\0' && digits >= 1 && digits <= 10) {
    // "-0" passes as 0 and "-5" is refused; 4294967295 passes and 4294967296 is refused.
    if ((negative && plain != 0) ||
        plain > static_cast<long long>(std::numeric_limits<std::uint32_t>::max())) {
      return false;
    }
    out = static_cast<std::uint32_t>(plain);
    return true;
  }
  BtStr value(text.c_str());
  long number = 0;
  // The scan's own messages are dropped with this local chain, because readFrame reports the word
  // with its line number.
  ErrorChain discarded;
  if (text.empty() || isBlank(text[0]) || !scanLong(value, &number, &discarded)) return false;
  // Text left over after the number makes the whole word invalid.
  if (value.length() != 0) return false;
  if (number < 0 || number > static_cast<long>(std::numeric_limits<std::uint32_t>::max())) {
    return false;
  }
  out = static_cast<std::uint32_t>(number);
  return true;
}

// On failure parts may be partly filled, so readFrame passes a local array and copies it only once
// the whole line is valid.
bool parseTimecode(const std::string& text, std::uint32_t parts[4]) {
  if (holdsNul(text)) return false;
  if (text == kNoTimecodeWord) {
    std::fill(parts, parts + 4, BhIMUFrame::kNoTimecodePart);
    return true;
  }
  BtTimecode timecode;
  if (!BtTimecode::fromString(text.c_str(), timecode, false)) return false;
  const int values[4] = {timecode.hour, timecode.minute, timecode.second, timecode.frame};
  for (int i = 0; i < 4; ++i) {
    // Checked before the cast, which would turn a negative part into a huge unsigned one.
    if (values[i] < 0) return false;
    parts[i] = static_cast<std::uint32_t>(values[i]);
  }
  return true;
}

// Exact powers of ten in double precision.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactDigits = 15;  // 10^15 < 2^53: every such mantissa is a double

// A plain decimal word ([-]digits[.digits], at least one digit, at most 15
// of them) as the double strtod gives for it: mantissa and power of ten are
// both exact doubles, so their quotient is the correctly rounded value.
// False for any other word, which strtod then reads.
bool parsePlainDecimal(const std::string& text, double& out) {
  const char* p = text.c_str();
  const bool negative = *p == '-';
  if (negative) ++p;
  std::uint64_t mantissa = 0;
  int digits = 0;
  int decimals = 0;
  // A very long word may wrap the unsigned mantissa; this is harmless because the digit count then
  // refuses it.
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) mantissa = mantissa * 10 + (*p - '0');
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9'; ++p, ++digits, ++decimals) {
      mantissa = mantissa * 10 + (*p - '0');
    }
  }
  // This test also keeps decimals at 15 or less, inside the table of powers. "5." passes with one
  // digit, "." fails with none.
  if (*p != '\0' || digits == 0 || digits > kMaxExactDigits) return false;
  // "-12.50" gives mantissa 1250 and 2 decimals: 1250 / 100 = 12.5, then negated. Negating last
  // keeps the sign of "-0".
  const double magnitude = static_cast<double>(mantissa) / kPow10[decimals];
  out = negative ? -magnitude : magnitude;
  return true;
}

// A whole word as a finite number within the float range.
bool parseMeasurement(const std::string& text, float& out) {
  if (holdsNul(text)) return false;
  double plain = 0.0;
  if (parsePlainDecimal(text, plain)) {
    // No range check is needed: at most 15 digits stay below 10^15, far inside the float range.
    out = static_cast<float>(plain);
    return true;
  }
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // refuse a good word.
  errno = 0;
  const double value = std::strtod(begin, &end);
  // strtod also reads "inf" and "nan", which isfinite refuses; "1e39" is a finite double but lies
  // above FLT_MAX.
  if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(value) ||
      std::fabs(value) > static_cast<double>(FLT_MAX)) {
    return false;
  }
  out = static_cast<float>(value);
  return true;
}

// kEnd means that no character was left; an empty line is a kLine with empty text.
enum class LineRead { kLine, kEnd, kTooLong };

// One line without its line end (and without a '\r' before it). The
// characters the buffer holds are taken a run at a time up to the line feed.
LineRead readRawLine(std::streambuf& in, std::string& line) {
  using Traits = std::char_traits<char>;
  constexpr auto kLimit = static_cast<std::size_t>(BhIMUDataReader::kMaxLineLength);
  line.clear();
  // sgetc loads a block when the get area is empty and consumes nothing, so the loop starts with
  // characters to look at.
  if (Traits::eq_int_type(in.sgetc(), Traits::eof())) return LineRead::kEnd;
  bool tooLong = false;
  for (;;) {
    const char* const next = GetAreaAccess::next(&in);
    const auto held = static_cast<std::size_t>(GetAreaAccess::end(&in) - next);
    const auto* feed = static_cast<const char*>(std::memchr(next, '\n', held));
    const std::size_t run = feed != nullptr ? static_cast<std::size_t>(feed - next) : held;
    // line never grows past kLimit, so this subtraction cannot wrap. A '\r' before the line feed
    // counts towards the limit, as it is removed only afterwards.
    const std::size_t kept = std::min(run, kLimit - line.size());
    line.append(next, kept);
    tooLong = tooLong || kept < run;
    // The whole run is consumed even when only part of it was kept, so after a line that is too
    // long the next read starts at the following line.
    GetAreaAccess::advance(&in, static_cast<int>(feed != nullptr ? run + 1 : run));
    // With the line feed found, no further block is fetched. Without it, sgetc loads the next
    // block and the line goes on there; at the end of the input, the text so far is the last line.
    if (feed != nullptr || Traits::eq_int_type(in.sgetc(), Traits::eof())) break;
  }
  if (tooLong) return LineRead::kTooLong;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return LineRead::kLine;
}

void writeTimecodePart(std::ostream& out, std::uint32_t part) {
  if (part == BhIMUFrame::kNoTimecodePart) {
    out << "--";
    return;
  }
  char digits[16];
  // Two digits are a minimum: 7 prints as "07" and 100 as "100".
  std::snprintf(digits, sizeof digits, "%02u", part);
  out << digits;
}

void writeVector(std::ostream& out, const float v[3]) {
  // setw holds for one output only, so it is repeated. A number wider than 6 is written in full,
  // and the blank still separates it from the next.
  out << std::setw(6) << v[0] << " " << std::setw(6) << v[1] << " " << std::setw(6) << v[2];
}

}  // namespace

// Floats are compared exactly: 0 equals -0, and a NaN makes a frame unequal even to itself.
bool BhIMUFrame::operator==(const BhIMUFrame& other) const {
  return frame == other.frame && std::equal(timecode, timecode + 4, other.timecode) &&
         std::equal(orientation, orientation + 3, other.orientation) &&
         std::equal(position, position + 3, other.position) && std::equal(mag, mag + 3, other.mag);
}

// --- Header ------------------------------------------------------------------------

bool readIMUDataHeader(std::istream*& current, std::istream& in, ErrorChain* chain) {
  chain = chainOrGlobal(chain);
  // Set before anything is read, so current refers to the stream even when the header fails.
  current = &in;
  // An empty stream also returns true here. The end state that peek may leave does not disturb
  // readFrame, which reads the buffer directly.
  if (in.peek() != kIMUDataMagic[0]) return true;
  if (!readDataFileHeader(in, BtStr(kIMUDataMagic), chain, kIMUDataVersion) ||
      chain->newestIsError()) {
    return false;
  }
  for (;;) {
    if (in.peek() == '-') {
      // Drops the rest of the dash line with its line feed, so the next read starts at the first
      // line after the header.
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      return true;
    }
    BtStr tag;
    BtStr value;
    if (!readTag(in, tag, value, nullptr, chain)) return false;
    // A null tag ends the header without a dash line, and this counts as success.
    if (tag.isNull()) return true;
  }
}

void writeIMUDataHeader(std::ostream& out) {
  writeDataFileHeader(out, kIMUDataMagic, kIMUDataVersion);
  out << "---\n";
}

// --- Reader --------------------------------------------------------------------------

struct BhIMUDataReader::Input {
  // stream receives the address of lines, so lines must stay declared before it.
  explicit Input(std::streambuf* source) : lines(source), stream(&lines) {}

  // Declared first and so destroyed last: lines points into this file's buffer.
  std::unique_ptr<BtIFStream> owned;
  LineCountingBuf lines;
  std::istream stream;
  std::string line;  // the line being read, its room kept from line to line
};

BhIMUDataReader::BhIMUDataReader() = default;

BhIMUDataReader::~BhIMUDataReader() = default;

bool BhIMUDataReader::open(const char* path, ErrorChain* chain) {
  close();
  auto file = std::make_unique<BtIFStream>(path != nullptr ? path : "", chain);
  if (!file->is_open()) {
    BtPushUnsetVariableNotes(path, chain);
    pushError(chain, BtStr("Couldn't open ") + BtStr(path != nullptr ? path : "") + ".");
    return false;
  }
  // Moving the pointer below leaves the file object where it is, so the buffer taken here remains
  // valid.
  input_ = std::make_unique<Input>(file->rdbuf());
  input_->owned = std::move(file);
  return readHeader(chain);
}

// Only the buffer of in is used, not its state flags. The buffer must live until close or the next
// open or attach.
bool BhIMUDataReader::attach(std::istream& in, ErrorChain* chain) {
  close();
  input_ = std::make_unique<Input>(in.rdbuf());
  return readHeader(chain);
}

// Needs input_ in place. The header is read through the counting buffer, so its lines are part of
// later line numbers.
bool BhIMUDataReader::readHeader(ErrorChain* chain) {
  chain_ = chainOrGlobal(chain);
  lineNumber_ = 0;
  failed_ = false;
  return readIMUDataHeader(current_, input_->stream, chain_);
}

void BhIMUDataReader::close() {
  // current_ points into input_, so it is cleared before that is destroyed.
  current_ = nullptr;
  input_.reset();
}

// Returns false so that readFrame can report and leave in one statement. It uses chain_, which
// readHeader has set.
bool BhIMUDataReader::reject(const char* format, ...) {
  va_list args;
  va_start(args, format);
  pushErrorv(chain_, format, args);
  va_end(args);
  failed_ = true;
  return false;
}

// out changes only when the whole line is valid, while name is set before the later fields are
// checked. A rejected line is already consumed, so the next call goes on with the line after it.
bool BhIMUDataReader::readFrame(BhIMUFrame& out, BtStr& name) {
  failed_ = false;
  if (current_ == nullptr || input_ == nullptr) return false;
  std::string& line = input_->line;
  for (;;) {
    // Taken before the line is read: after a header of 3 lines, the first frame line is number 4.
    lineNumber_ = input_->lines.linesConsumed() + 1;
    const LineRead read = readRawLine(input_->lines, line);
    if (read == LineRead::kEnd) return false;
    if (read == LineRead::kTooLong) {
      return reject("Line %ld of the IMU data is too long.", lineNumber_);
    }
    if (!LineCursor(line).atEnd()) break;  // blank lines are skipped
  }
  const long n = lineNumber_;
  LineCursor cursor(line);

  const std::string first = cursor.word();
  const std::size_t colon = first.rfind(':');
  // "hips:" leaves an empty frame text, which parseFrameNumber refuses; ":12" is frame 12 with an
  // empty name.
  const std::string frameText = colon == std::string::npos ? first : first.substr(colon + 1);
  // Refused before the name becomes a C string, which would cut it at the NUL and could make two
  // names equal.
  if (colon != std::string::npos && holdsNul(first.substr(0, colon))) {
    return reject("Invalid value '%s' on line %ld of the IMU data.", quotedWord(first).c_str(), n);
  }
  const std::string nameText = colon == std::string::npos ? std::string() : first.substr(0, colon);
  // A name like the one already held is kept: a take's frames share one text
  // instead of holding a copy each.
  if (name.isNull() || std::strcmp(name.c_str(), nameText.c_str()) != 0) {
    name = BtStr(nameText.c_str());
  }
  std::uint32_t frame = 0;
  if (!parseFrameNumber(frameText, frame)) {
    return reject("Invalid frame number '%s' on line %ld of the IMU data.",
                  quotedWord(frameText).c_str(), n);
  }

  if (cursor.atEnd()) {
    std::cerr << "Failed to read timecode string\n";
    return reject("Missing timecode on line %ld of the IMU data.", n);
  }
  const std::string timecodeText = cursor.word();
  std::uint32_t timecode[4];
  if (!parseTimecode(timecodeText, timecode)) {
    return reject("Invalid timecode '%s' on line %ld of the IMU data.",
                  quotedWord(timecodeText).c_str(), n);
  }

  float values[kMeasurementCount];
  for (int i = 0; i < kMeasurementCount; ++i) {
    if (cursor.atEnd()) {
      // i is the number of values already read: a line with 5 numbers fails at i = 5 and is
      // reported as holding 5.
      return reject("Line %ld of the IMU data holds %d of the 9 values.", n, i);
    }
    const std::string text = cursor.word();
    if (!parseMeasurement(text, values[i])) {
      return reject("Invalid value '%s' on line %ld of the IMU data.",
                    quotedWord(text).c_str(), n);
    }
  }

  // From here on nothing can fail, so the caller never gets a half-filled frame.
  out.frame = frame;
  std::copy(timecode, timecode + 4, out.timecode);
  std::copy(values, values + 3, out.orientation);
  std::copy(values + 3, values + 6, out.position);
  std::copy(values + 6, values + 9, out.mag);
  return true;
}

// --- Writer --------------------------------------------------------------------------

BhIMUDataWriter::BhIMUDataWriter() = default;

BhIMUDataWriter::~BhIMUDataWriter() {
  // Not closed: an owned file's text is thrown away, the target stays.
  current_ = nullptr;
  // An open that failed or a finished close leaves owned_ null, so there is nothing to discard.
  if (owned_ != nullptr) owned_->discard();
  owned_.reset();
}

bool BhIMUDataWriter::open(const char* path, bool writeHeader, ErrorChain* chain) {
  // Finishes earlier output first, while chain_ and path_ still belong to it; an error there goes
  // to the earlier chain.
  close();
  chain_ = chainOrGlobal(chain);
  // Kept because close names the file in its message.
  path_ = path != nullptr ? path : "";
  auto file = std::make_unique<BtAtomicOFStream>(path_.c_str(), chain_);
  if (!file->is_open()) {
    pushError(chain_, "Couldn't open " + path_ + ".");
    return false;
  }
  owned_ = std::move(file);
  current_ = owned_.get();
  if (writeHeader) writeIMUDataHeader(*current_);
  return true;
}

// Sets no chain: close puts a message only for an owned file, and for a caller's stream just
// returns false. The stream must live until close.
void BhIMUDataWriter::attach(std::ostream& out, bool writeHeader) {
  close();
  current_ = &out;
  if (writeHeader) writeIMUDataHeader(out);
}

// Write errors are not checked here; the stream remembers them and close returns false.
void BhIMUDataWriter::writeFrame(const BhIMUFrame& frame, const BtStr& name) {
  if (current_ == nullptr) return;
  std::ostream& out = *current_;
  if (!name.isNull() && name.length() > 0) {
    out << name << ":" << frame.frame;
  } else {
    // The padding stands only on unnamed lines: frame 7 is written as four blanks and "7".
    out << std::setw(5) << frame.frame;
  }
  out << "  ";
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out << ":";
    writeTimecodePart(out, frame.timecode[i]);
  }
  out << "  ";
  writeVector(out, frame.orientation);
  out << "  ";
  writeVector(out, frame.position);
  out << "  ";
  writeVector(out, frame.mag);
  out << "\n";
}

bool BhIMUDataWriter::close() {
  // Nothing is open, so closing twice is harmless and succeeds.
  if (current_ == nullptr) return true;
  current_->flush();
  // Read before the owned file is closed, so that an earlier write error is kept whatever the
  // closing does.
  bool ok = !current_->fail();
  if (owned_ != nullptr) {
    owned_->close();
    // Closing can fail by itself, so the state is asked again afterwards.
    ok = ok && !owned_->fail();
    if (!ok) pushError(chain_, "Unable to write " + path_ + ".");
    owned_.reset();
  }
  // A caller's stream is only flushed and forgotten; it stays open.
  current_ = nullptr;
  return ok;
}
