#include "formats/capture/bh_stream_timing.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <streambuf>
#include <string>

#include "formats/capture/bh_stream_get_area.h"

#include "toolkit/core/bt_data_file_header.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/core/bt_text_position.h"

namespace BhStreamTimingDataNamespace {

namespace {

const BtStr& textOrEmpty(const BtStr& s) {
  static const BtStr kEmpty("");
  return s.isNull() ? kEmpty : s;
}

}  // namespace

bool StreamDescriptor::operator==(const StreamDescriptor& other) const {
  return type == other.type && textOrEmpty(name) == textOrEmpty(other.name);
}

StreamDescriptor defaultCamerasDescriptor() { return StreamDescriptor{kCamerasStream, BtStr("")}; }

StreamDescriptor defaultImuDescriptor() { return StreamDescriptor{kImuStream, BtStr("")}; }

StreamDescriptors makeDefaultStreamDescriptors() {
  StreamDescriptors table;
  appendStreamDescriptor(table, defaultCamerasDescriptor());
  appendStreamDescriptor(table, defaultImuDescriptor());
  return table;
}

bool isDefaultStreamDescriptors(const StreamDescriptors& table) {
  if (table.count() > 2) return false;
  const StreamDescriptor defaults[2] = {defaultCamerasDescriptor(), defaultImuDescriptor()};
  for (int i = 0; i < table.count(); ++i) {
    if (table[i] != defaults[i]) return false;
  }
  return true;
}

int appendStreamDescriptor(StreamDescriptors& table, const StreamDescriptor& descriptor) {
  table.append(descriptor);
  return table.count();
}

int appendStreamDescriptor(StreamDescriptors& table, std::uint32_t type, const BtStr& name) {
  return appendStreamDescriptor(table, StreamDescriptor{type, name});
}

}  // namespace BhStreamTimingDataNamespace

namespace {

using BhStreamTimingDataNamespace::StreamDescriptor;
using BhStreamTimingDataNamespace::StreamDescriptors;

const char kStreamFileMagic[] = "Quarn Stream File";
constexpr float kStreamFileVersion = 1.0f;
const char kInvalidLine[] = "Invalid line.";

std::uint32_t streamTypeFromWord(const BtStr& word) {
  if (word == "cameras") return BhStreamTimingDataNamespace::kCamerasStream;
  if (word == "imu") return BhStreamTimingDataNamespace::kImuStream;
  return BhStreamTimingDataNamespace::kOtherStream;
}

bool holdsWhitespace(const BtStr& text) {
  for (int i = 0; i < text.length(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return true;
  }
  return false;
}

void skipBlanks(std::istream& in) {
  for (int c = in.peek(); c == ' ' || c == '\t'; c = in.peek()) in.get();
}

void skipRestOfLine(std::istream& in) {
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

// An unbuffered view of another stream buffer that ends its data where a
// line grows longer than kBtMaxLineLength characters, so that no number on
// a timing line is gathered without end. It holds no characters itself: the
// source stands exactly where the view's reader stopped.
class LineBoundedBuf : public std::streambuf {
 public:
  explicit LineBoundedBuf(std::streambuf* source) : source_(source) {}

  bool lineTooLong() const { return tooLong_; }

 protected:
  int_type underflow() override {
    if (source_ == nullptr || tooLong_) return traits_type::eof();
    const int_type c = source_->sgetc();
    if (!traits_type::eq_int_type(c, traits_type::eof()) && c != '\n' &&
        lineLength_ >= kBtMaxLineLength) {
      tooLong_ = true;
      return traits_type::eof();
    }
    return c;
  }

  int_type uflow() override {
    const int_type c = underflow();
    if (traits_type::eq_int_type(c, traits_type::eof())) return c;
    source_->sbumpc();
    lineLength_ = c == '\n' ? 0 : lineLength_ + 1;
    return c;
  }

  int_type pbackfail(int_type c) override {
    if (source_ == nullptr) return traits_type::eof();
    const int_type back = source_->sungetc();
    if (!traits_type::eq_int_type(back, traits_type::eof()) && lineLength_ > 0) --lineLength_;
    static_cast<void>(c);
    return back;
  }

 private:
  std::streambuf* source_;
  int lineLength_ = 0;
  bool tooLong_ = false;
};

// --- Timing lines read in place ------------------------------------------------------
//
// Nearly every line of a long file is "<time> <id> <frame>" in plain digits.
// Such a line, when the stream's buffer holds it whole together with the
// first character of the next line, is read from the buffer directly: the
// values are those the stream extraction gives for the same characters, and
// the line is consumed as the careful reading consumes it. Any other line,
// and one followed by a comment line, is left to the careful reading.

constexpr int kQuickTimeLength = 40;   // characters of the time at most
constexpr int kQuickIntegerDigits = 9;  // digits of the id and the frame at most

inline bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isLineBlank(char c) { return c == ' ' || c == '\t'; }

// At most kQuickIntegerDigits digits at p into value, p moved past them;
// false for none or for more.
bool quickInteger(const char*& p, const char* end, std::int32_t& value) {
  const char* const first = p;
  value = 0;
  while (p < end && isDecimalDigit(*p) && p - first < kQuickIntegerDigits) {
    value = value * 10 + (*p++ - '0');
  }
  return p > first && p < end && !isDecimalDigit(*p);
}

// Digits, then optionally '.' and digits, at p into value, p moved past
// them; false for another shape or a longer text.
bool quickTime(const char*& p, const char* end, double& value) {
  const char* const first = p;
  while (p < end && isDecimalDigit(*p)) ++p;
  if (p == first) return false;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && isDecimalDigit(*p)) ++p;
  }
  if (p == end || p - first > kQuickTimeLength) return false;
  char text[kQuickTimeLength + 1];
  std::memcpy(text, first, static_cast<std::size_t>(p - first));
  text[p - first] = '\0';
  value = std::strtod(text, nullptr);
  return true;
}

// The record of the plain timing line at the buffer's next character and
// the number of characters it and its line feed take; 0 when the line is
// not of that shape or not held whole.
int quickTimingLine(std::streambuf* buffer, BhStreamTimingRecord& record) {
  if (buffer == nullptr) return 0;
  const char* const start = GetAreaAccess::next(buffer);
  const char* const end = GetAreaAccess::end(buffer);
  if (start == nullptr || start >= end) return 0;
  const char* p = start;
  while (p < end && isLineBlank(*p)) ++p;
  double time = 0.0;
  std::int32_t id = 0;
  std::int32_t frame = 0;
  if (!quickTime(p, end, time) || !isLineBlank(*p)) return 0;
  while (p < end && isLineBlank(*p)) ++p;
  if (!quickInteger(p, end, id) || !isLineBlank(*p)) return 0;
  while (p < end && isLineBlank(*p)) ++p;
  if (!quickInteger(p, end, frame)) return 0;
  const auto* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  if (feed == nullptr || feed - start >= kBtMaxLineLength || feed + 1 >= end || feed[1] == '#') {
    return 0;
  }
  record = BhStreamTimingRecord{time, id, frame};
  return static_cast<int>(feed + 1 - start);
}

// The message that names where a rejected timing line is, when the stream
// reads through a BtTextPosition; else null.
BtStr rejectedLinePlace(const std::istream& in) {
  const BtTextPosition* position = BtTextPosition::of(in);
  if (position == nullptr || position->line() <= 0) return BtStr();
  return BtStr("Line ") + std::to_string(position->line()).c_str() + " of '" +
         position->fileName() + "' is not a timing line.";
}

// The number of line feeds in text.
long lineFeeds(const BtStr& text) {
  long count = 0;
  for (int i = 0; i < text.length(); ++i) count += text[i] == '\n' ? 1 : 0;
  return count;
}

// The line on which the entry just read began: the stream stands at the
// start of the line after it (after a block, after its closing line, its
// body's lines between); 0 when not known.
long entryLine(const BtTextPosition* place, const BtStr& value, bool isSingleValue) {
  if (place == nullptr || place->line() <= 0) return 0;
  const long line = place->line() - 1 - (isSingleValue ? 0 : 1 + lineFeeds(value));
  return line > 0 ? line : 0;
}

// "Line <n> of '<file>' " when the line is known, else the text instead.
BtStr linePrefix(const BtTextPosition* place, long line, const char* instead) {
  if (place == nullptr || line <= 0) return BtStr(instead);
  return BtStr("Line ") + std::to_string(line).c_str() + " of '" + place->fileName() + "' ";
}

}  // namespace

bool BhStreamTimingReader::open(std::istream& in, ErrorChain* chain) {
  current_ = BhStreamTimingRecord{};
  error_.setNull();
  errorPlace_.setNull();
  if (!readHeader(in, chain)) return false;
  readNextRecord(in);
  return true;
}

bool BhStreamTimingReader::readHeader(std::istream& in, ErrorChain* chain) {
  chain = chainOrGlobal(chain);
  descriptors_.clear();
  skipped_.clear();
  if (in.peek() != kStreamFileMagic[0]) {
    descriptors_ = BhStreamTimingDataNamespace::makeDefaultStreamDescriptors();
    return true;
  }
  readDataFileHeader(in, BtStr(kStreamFileMagic), chain, kStreamFileVersion);
  if (chain->newestIsError()) return false;

  const BtTextPosition* place = BtTextPosition::of(in);
  StreamDescriptors table;
  for (;;) {
    if (in.peek() == '-') {
      // The rest of the line goes; its line end stays for the timing lines.
      for (int c = in.peek(); c != std::char_traits<char>::eof() && c != '\n'; c = in.peek()) {
        in.get();
      }
      break;
    }
    BtStr tag;
    BtStr value;
    bool isSingleValue = false;
    if (!readTag(in, tag, value, &isSingleValue, chain)) {
      return !chain->newestIsError();
    }
    if (tag.isNull()) break;
    if (tag != "STREAM") {
      std::cerr << "Unknown tag " << messageExcerpt(tag) << "\n";
      skipped_.append(linePrefix(place, entryLine(place, value, isSingleValue),
                                 "The stream table ") +
                      "holds the unknown tag '" + messageExcerpt(tag) + "'.");
      continue;
    }
    if (!readStreamBlock(value, place, table, chain) || chain->newestIsError()) return false;
  }
  descriptors_ = table;
  return !chain->newestIsError();
}

// One STREAM body. False when the block failed (its message is on chain,
// and above it the block's place, or that of the first unknown tag in it).
// place: the position of the file's stream, standing after the block.
bool BhStreamTimingReader::readStreamBlock(const BtStr& body, const BtTextPosition* place,
                                           StreamDescriptors& table, ErrorChain* chain) {
  const BtStr text = body.isNull() ? BtStr("") : body;
  const long blockLine = entryLine(place, text, false);
  BtISStream in(text.c_str());
  // The body's lines are numbered as the file's.
  std::optional<BtTextPosition> bodyPlace;
  if (blockLine > 0) bodyPlace.emplace(in, place->fileName().c_str(), blockLine + 1);
  const BtTextPosition* inner = bodyPlace ? &*bodyPlace : nullptr;
  BtStr unknownTag;  // the first one, with its place
  const auto failed = [&](const BtStr& message) {
    if (!message.isNull()) pushError(chain, message);
    if (!unknownTag.isNull()) {
      pushError(chain, unknownTag);
    } else if (blockLine > 0) {
      pushError(chain, BtStr("The STREAM block at line ") + std::to_string(blockLine).c_str() +
                           " of '" + place->fileName() + "' is not valid.");
    }
    return false;
  };
  bool hasId = false;
  bool hasType = false;
  long id = 0;
  BtStr typeWord;
  long typeLine = 0;
  StreamDescriptor descriptor{BhStreamTimingDataNamespace::kOtherStream, BtStr("")};
  for (;;) {
    BtStr tag;
    BtStr value;
    bool isSingleValue = true;
    if (!readTag(in, tag, value, &isSingleValue, chain)) return failed(BtStr());
    if (tag.isNull()) break;
    if (tag == "ID") {
      // Read as a long, so that a value beyond 32 bits is refused below
      // rather than cut to a small id.
      if (!scanLong(value, &id, chain)) return failed(BtStr());
      hasId = true;
    } else if (tag == "TYPE") {
      descriptor.type = streamTypeFromWord(value);
      typeWord = value.isNull() ? BtStr("") : value;
      typeLine = entryLine(inner, value, isSingleValue);
      hasType = true;
    } else if (tag == "NAME") {
      if (holdsWhitespace(value)) return failed("A stream name cannot contain spaces.");
      descriptor.name = value;
    } else {
      std::cerr << "Unknown tag: " << messageExcerpt(tag) << "\n";
      const BtStr note = linePrefix(inner, entryLine(inner, value, isSingleValue),
                                    "The stream table ") +
                         "holds the unknown tag '" + messageExcerpt(tag) + "' in a STREAM block.";
      skipped_.append(note);
      if (unknownTag.isNull()) unknownTag = note;
    }
  }
  if (!hasId) return failed("No ID was gven for the stream.");
  if (!hasType) return failed("No type was given for the stream.");
  if (id < 1) return failed("Invalid stream ID");
  if (id > kMaxStreamId) {
    BtStr message;
    message.format("Stream ID %ld is too large; the largest stream ID is %d.", id, kMaxStreamId);
    return failed(message);
  }
  if (descriptor.type == BhStreamTimingDataNamespace::kOtherStream) {
    const std::string number = std::to_string(id);
    const BtStr start = inner != nullptr && typeLine > 0
                            ? linePrefix(inner, typeLine, "") + "gives stream " + number.c_str() +
                                  " the type '"
                            : BtStr("Stream ") + number.c_str() + " has the type '";
    skipped_.append(start + messageExcerpt(typeWord) +
                    "', which is neither 'cameras' nor 'imu': its records are skipped.");
  }
  const int index = static_cast<int>(id) - 1;
  if (table.count() <= index) {
    table.setSize(index + 1,
                  StreamDescriptor{BhStreamTimingDataNamespace::kOtherStream, BtStr("")});
  }
  table[index] = descriptor;
  return true;
}

bool BhStreamTimingReader::next(std::istream& in, BhStreamTimingRecord* out, ErrorChain* chain) {
  if (!error_.isNull()) {
    pushError(chainOrGlobal(chain), error_);
    if (!errorPlace_.isNull()) pushError(chainOrGlobal(chain), errorPlace_);
    return false;
  }
  if (current_.streamId == 0) return false;
  *out = current_;
  readNextRecord(in);
  return true;
}

void BhStreamTimingReader::readNextRecord(std::istream& in) {
  for (;;) {
    readLine(in);
    if (!error_.isNull() || current_.streamId == 0) return;
    if (isValidStreamId(current_.streamId) &&
        descriptors_[current_.streamId - 1].type != BhStreamTimingDataNamespace::kOtherStream) {
      return;
    }
  }
}

void BhStreamTimingReader::readLine(std::istream& source) {
  if (source.good()) {
    BhStreamTimingRecord record;
    const int taken = quickTimingLine(source.rdbuf(), record);
    if (taken > 0) {
      GetAreaAccess::advance(source.rdbuf(), taken);
      current_ = record;
      return;
    }
  }
  // Read through a view that ends at a line longer than the bound; the
  // source's state takes the view's end of data.
  LineBoundedBuf bounded(source.rdbuf());
  std::istream in(&bounded);
  readBoundedLine(in);
  if (bounded.lineTooLong()) {
    ErrorChain longLine;
    reportLongLine(source, &longLine);
    error_ = longLine.head()->text();
    errorPlace_.setNull();
    return;
  }
  if (!error_.isNull()) errorPlace_ = rejectedLinePlace(source);
  if (in.eof()) source.setstate(std::ios_base::eofbit);
}

void BhStreamTimingReader::readBoundedLine(std::istream& in) {
  // A read that fails at the end of the input ends the data; any other
  // failure rejects the line (the current record keeps its stream id).
  const auto fail = [&] {
    if (in.eof()) {
      current_.streamId = 0;
    } else {
      error_ = kInvalidLine;
    }
  };
  double time = 0.0;
  std::int32_t id = 0;
  std::int32_t frame = 0;
  if (!(in >> time) || !(in >> id)) {
    fail();
    return;
  }
  skipBlanks(in);
  const int c = in.peek();
  if (c == '\n' || c == '\r') {
    error_ = kInvalidLine;
    return;
  }
  if (!(in >> frame)) {
    fail();
    return;
  }
  current_ = BhStreamTimingRecord{time, id, frame};
  skipRestOfLine(in);
  while (in.peek() == '#') skipRestOfLine(in);
}

std::uint32_t BhStreamTimingReader::streamType(const BhStreamTimingRecord& record) const {
  if (!isValidStreamId(record.streamId)) return BhStreamTimingDataNamespace::kOtherStream;
  return descriptors_[record.streamId - 1].type;
}

const BtStr& BhStreamTimingReader::streamName(const BhStreamTimingRecord& record) const {
  static const BtStr kNoName("");
  if (!isValidStreamId(record.streamId)) return kNoName;
  const BtStr& name = descriptors_[record.streamId - 1].name;
  return name.isNull() ? kNoName : name;
}

BtDArray<BtStr> BhStreamTimingReader::streamNames(std::uint32_t type) const {
  BtDArray<BtStr> names;
  for (const StreamDescriptor& descriptor : descriptors_) {
    if (descriptor.type == type)
      names.append(descriptor.name.isNull() ? BtStr("") : descriptor.name);
  }
  return names;
}

bool BhStreamTimingReader::isValidStreamId(int id) const {
  return id >= 1 && id <= descriptors_.count();
}

std::uint32_t BhStreamTimingReader::currentStreamType() const {
  if (!error_.isNull() || current_.streamId == 0) return BhStreamTimingDataNamespace::kOtherStream;
  return streamType(current_);
}
