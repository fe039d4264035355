/*
 * Splits tag/value text into entries and converts the front of a value text into typed results.
 * readTag takes whole lines from the stream until one opens an entry, then either joins a single
 * value or hands the stream to the block rules. Those rules live once, in the scanBody template:
 * readBlockBody runs it from the stream into a chunk buffer, findBlockEnd over memory with a sink
 * that stores nothing, so both agree on where a block closes. The scanners share one pattern: trim
 * the front, convert into a local, then store the result and cut the consumed characters from the
 * value. That cut lets calls follow each other on the same value text, and failures go to an error
 * chain.
 */
#include "toolkit/core/bt_tag_reader.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "toolkit/core/bt_color.h"
#include "toolkit/core/bt_text_position.h"
#include "toolkit/core/bt_timecode.h"

namespace {

// Sources return characters as unsigned char values 0 to 255, so -1 cannot be mistaken for a byte,
// 0xFF included.
constexpr int kEnd = -1;  // end of input

bool isBlank(int c) { return c == ' ' || c == '\t'; }

// --- Character sources for the block-body rules --------------------------------

// Reads a block body from a stream one character at a time, so that nothing
// past the closing line is taken from the stream. NUL bytes are skipped.
class BtTagBodyReader {
 public:
  // The stream buffer is used directly, past the stream's own formatting and state handling. A
  // stream without a buffer reads as being at its end.
  explicit BtTagBodyReader(std::istream& in) : in_(in), buf_(in.rdbuf()) {}

  int next() {
    for (;;) {
      const int c = buf_ != nullptr ? buf_->sbumpc() : kTraitsEof;
      if (c == kTraitsEof) return atEnd();
      if (c != 0) return static_cast<unsigned char>(c);
    }
  }
  // NUL bytes in front are really consumed here, so the character returned is the one the
  // following next() gives.
  int peek() {
    for (;;) {
      const int c = buf_ != nullptr ? buf_->sgetc() : kTraitsEof;
      if (c == kTraitsEof) return atEnd();
      if (c != 0) return static_cast<unsigned char>(c);
      buf_->sbumpc();
    }
  }
  // Offsets are not tracked for a stream. scanBody fills its outcome from this, but readBlockBody
  // does not use the positions.
  std::size_t position() const { return 0; }

 private:
  static constexpr int kTraitsEof = std::char_traits<char>::eof();
  // Reading through the stream buffer does not touch the stream's state, so the end of input has
  // to be recorded by hand.
  int atEnd() {
    in_.setstate(std::ios::eofbit);
    return kEnd;
  }

  std::istream& in_;
  std::streambuf* buf_;
};

// A block body already in memory, up to its terminating NUL.
class MemoryBodySource {
 public:
  explicit MemoryBodySource(const char* text) : begin_(text), p_(text) {}
  // The end is not stepped over, so further calls keep returning kEnd and position() stays on the
  // terminating NUL.
  int next() { return *p_ == '\0' ? kEnd : static_cast<unsigned char>(*p_++); }
  int peek() const { return *p_ == '\0' ? kEnd : static_cast<unsigned char>(*p_); }
  std::size_t position() const { return static_cast<std::size_t>(p_ - begin_); }
  const char* at(std::size_t position) const { return begin_ + position; }

 private:
  // The text is not copied: it must outlive this object and the pointers that at() hands out.
  const char* begin_;
  const char* p_;
};

// --- Sinks for the body text ----------------------------------------------------

// Collects a body in a chain of 1024-byte blocks, so that a long body never
// needs one large block while it is read.
class BtChunkBuffer {
 public:
  static constexpr std::size_t kBlockSize = 1024;

  BtChunkBuffer() = default;
  ~BtChunkBuffer() { release(); }
  BtChunkBuffer(const BtChunkBuffer&) = delete;
  BtChunkBuffer& operator=(const BtChunkBuffer&) = delete;

  // Must succeed before put, length or copyTo, which all rely on current_. Calling it again drops
  // the collected text and starts over.
  bool init() {
    release();
    first_ = newBlock();
    if (first_ == nullptr) return false;
    enter(first_);
    return true;
  }
  // To be called only when the current block is full: length and copyTo count every block before
  // current_ as holding kBlockSize bytes. On failure the chain stays as it was.
  bool addBlock() {
    Block* block = newBlock();
    if (block == nullptr) return false;
    current_->next = block;
    enter(block);
    return true;
  }
  bool put(int c) {
    // A new block is made when a character needs it, not when the last one fills up, so a body of
    // exactly 1024 bytes stays in one block.
    if (cursor_ == blockEnd_ && !addBlock()) return false;
    *cursor_++ = static_cast<char>(c);
    return true;
  }
  // Full blocks plus the used part of the current one: 2500 bytes are 1024 + 1024 + 452.
  std::size_t length() const {
    std::size_t full = 0;
    for (const Block* b = first_; b != current_; b = b->next) full += kBlockSize;
    return full + static_cast<std::size_t>(cursor_ - current_->bytes);
  }
  // dest needs room for length() bytes. No terminating NUL is written; the caller adds it.
  void copyTo(char* dest) const {
    for (const Block* b = first_; b != current_; b = b->next) {
      std::memcpy(dest, b->bytes, kBlockSize);
      dest += kBlockSize;
    }
    std::memcpy(dest, current_->bytes,
                static_cast<std::size_t>(cursor_ - current_->bytes));
  }
  // Leaves the buffer as freshly constructed, so the destructor finds nothing to free after an
  // explicit call. init is needed before the next use.
  void release() {
    while (first_ != nullptr) {
      Block* next = first_->next;
      std::free(first_);
      first_ = next;
    }
    current_ = nullptr;
    cursor_ = blockEnd_ = nullptr;
  }

 private:
  struct Block {
    char bytes[kBlockSize];
    Block* next;
  };
  static Block* newBlock() {
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block)));
    // malloc leaves the block uninitialised. next must be null because release follows it to find
    // the end of the chain.
    if (block != nullptr) block->next = nullptr;
    return block;
  }
  void enter(Block* block) {
    current_ = block;
    cursor_ = block->bytes;
    blockEnd_ = block->bytes + kBlockSize;
  }

  Block* first_ = nullptr;
  Block* current_ = nullptr;
  char* cursor_ = nullptr;
  char* blockEnd_ = nullptr;
};

// Discards the body: findBlockEnd only needs its end.
struct NullSink {
  // Never fails, so a scan with this sink cannot end in kNoMemory.
  bool put(int) { return true; }
};

// --- The block-body rules ----------------------------------------------------------

enum class BodyStatus { kClosed, kEndOfInput, kTrailingCharacter, kNoMemory, kLongLine };

// The result of one scanBody run. closingBrace has its meaning for kClosed; other outcomes put the
// stopping position or 0 there, and findBlockEnd does not read it then.
struct BodyOutcome {
  BodyStatus status;
  int badCharacter;            // for kTrailingCharacter
  std::size_t closingBrace;    // position of the closing '}' (memory source)
};

// Consumes the rest of a line (up to and including its line end).
template <class Source>
void skipToLineEnd(Source& src) {
  for (;;) {
    const int c = src.next();
    if (c == kEnd || c == '\n') return;
    if (c == '\r' && (src.peek() == '\n' || src.peek() == kEnd)) {
      if (src.peek() == '\n') src.next();
      return;
    }
  }
}

// c ends a line: '\n', or a '\r' before '\n' (consumed too) or before the
// end of input.
template <class Source>
bool takeLineEnd(Source& src, int c) {
  // c has already been taken from the source. A '\r' in the middle of a line is not a line end and
  // is left to the caller as an ordinary character.
  if (c == '\n') return true;
  if (c != '\r') return false;
  const int after = src.peek();
  if (after == '\n') {
    src.next();
    return true;
  }
  return after == kEnd;
}

// Copies the rest of an ordinary body line, starting with its first
// non-blank character c, and any lines joined to it by a final '\'. Returns
// whether the line opens a nested level, or sets noMemory, or longLine when
// a line (blanks before c included in `taken`) grows beyond
// kBtMaxLineLength characters.
template <class Source, class Sink>
bool copyLine(Source& src, Sink& sink, int c, int taken, bool& noMemory, bool& longLine) {
  // Once cleared, this stays false until the function returns, so no further joined line can open
  // a level either.
  bool braceCounts = true;   // false on joined lines
  // This is the return value. In "B { # x" the '{' sets it, the blank keeps it and the '#' starts
  // a comment, so the line opens a level; in "a { b" the 'b' clears it.
  bool openPending = false;  // a '{' followed so far only by blanks
  bool inComment = false;    // a '#' after an opening '{': the rest is comment
  int length = taken;        // characters of the current line so far
  for (;; c = src.next()) {
    // No line end is stored here. scanBody's next read meets the end again and reports the
    // unclosed block.
    if (c == kEnd) break;
    if (takeLineEnd(src, c)) {
      if (!sink.put('\n')) noMemory = true;
      break;
    }
    // The line end itself is not counted, as it was handled above.
    if (++length > kBtMaxLineLength) {
      longLine = true;
      return false;
    }
    // Inside the comment after an opening '{' a final '\' joins nothing, so the line still ends
    // there and still opens its level.
    if (c == '\\' && !inComment) {
      const int after = src.peek();
      if (after == '\n' || after == '\r') {
        // A line end right after the '\' joins the next line; a lone '\r'
        // is an ordinary character.
        src.next();
        // after has been consumed by now, so for '\r' this looks at the character behind it:
        // "\r\n" joins, a lone '\r' does not.
        const bool joins = takeLineEnd(src, after);
        // The '\' is stored in both cases, joined or not, so a later scan of the stored body sees
        // the same joins.
        if (!sink.put('\\')) {
          noMemory = true;
          return false;
        }
        if (!joins) {
          openPending = false;
          // The '\' is already in the sink, so the lone '\r' takes its place as current character
          // and is counted and stored by the code below.
          c = after;
          if (++length > kBtMaxLineLength) {
            longLine = true;
            return false;
          }
        } else {
          if (!sink.put('\n')) {
            noMemory = true;
            return false;
          }
          // A joined line is copied here and never reaches scanBody's line-start checks. After "x
          // \" a next line "}" is plain text and closes nothing.
          braceCounts = false;
          openPending = false;
          // The length limit holds for each physical line, not for the joined one.
          length = 0;
          continue;
        }
      }
    }
    if (braceCounts && !inComment) {
      if (c == '{') {
        openPending = true;
      } else if (c == '#' && openPending) {
        inComment = true;
      } else if (!isBlank(c)) {
        openPending = false;
      }
    }
    if (!sink.put(c)) {
      noMemory = true;
      return false;
    }
  }
  return openPending;
}

// Consumes the rest of a line (up to and including its line end); false
// when it holds more than room characters, which are then consumed.
template <class Source>
bool skipToLineEndWithin(Source& src, int room) {
  // The line end does not use up room: with room 2, "ab" and its line end pass, while "abc" fails
  // at the 'c'.
  for (;;) {
    const int c = src.next();
    if (c == kEnd || c == '\n') return true;
    if (c == '\r' && (src.peek() == '\n' || src.peek() == kEnd)) {
      if (src.peek() == '\n') src.next();
      return true;
    }
    if (--room < 0) return false;
  }
}

// Reads body lines from src (depth 1 at the start) into sink up to the
// matching closing line, which is consumed whole.
template <class Source, class Sink>
BodyOutcome scanBody(Source& src, Sink& sink) {
  // The opening line was consumed by the caller. For the lines "B {", "}", "}" depth goes 1, 2, 1,
  // 0 and the sink receives "B {\n}\n".
  int depth = 1;
  for (;;) {
    int c = src.next();
    int blanks = 0;
    // Leading blanks are dropped from the body but still counted, so that indentation is part of
    // the line length checked here and in copyLine.
    while (isBlank(c)) {
      if (++blanks > kBtMaxLineLength) return {BodyStatus::kLongLine, 0, src.position()};
      c = src.next();
    }
    if (c == kEnd) return {BodyStatus::kEndOfInput, 0, src.position()};
    if (takeLineEnd(src, c)) {
      // Empty and comment lines still leave a '\n', so the body keeps one line end for each source
      // line.
      if (!sink.put('\n')) return {BodyStatus::kNoMemory, 0, 0};
      continue;
    }
    if (c == '#') {
      if (!skipToLineEndWithin(src, kBtMaxLineLength - blanks - 1)) {
        return {BodyStatus::kLongLine, 0, src.position()};
      }
      if (!sink.put('\n')) return {BodyStatus::kNoMemory, 0, 0};
      continue;
    }
    if (c == '}') {
      // next() has already moved past the '}', hence the minus one. The stream source reports 0,
      // and the test keeps that from wrapping around.
      const std::size_t brace = src.position() - (src.position() > 0 ? 1 : 0);
      int length = blanks + 1;
      for (;;) {
        const int d = src.next();
        if (isBlank(d)) {
          if (++length > kBtMaxLineLength) return {BodyStatus::kLongLine, 0, src.position()};
          continue;
        }
        if (d == '#') {
          if (!skipToLineEndWithin(src, kBtMaxLineLength - length - 1)) {
            return {BodyStatus::kLongLine, 0, src.position()};
          }
          break;
        }
        // The order matters: blanks and a comment were handled above, so whatever is neither the
        // end of input nor a line end is a trailing character and an error. A last line without
        // '\n' closes the block too.
        if (d == kEnd || takeLineEnd(src, d)) break;
        return {BodyStatus::kTrailingCharacter, d, src.position()};
      }
      // The brace that brings depth to 0 is not stored. An inner one is written back bare, without
      // its indentation or trailing comment.
      if (--depth == 0) return {BodyStatus::kClosed, 0, brace};
      if (!sink.put('}') || !sink.put('\n')) return {BodyStatus::kNoMemory, 0, 0};
      continue;
    }
    bool noMemory = false;
    bool longLine = false;
    const bool opens = copyLine(src, sink, c, blanks, noMemory, longLine);
    // Checked before opens is used, because copyLine's return value means nothing after a failure.
    if (noMemory) return {BodyStatus::kNoMemory, 0, 0};
    if (longLine) return {BodyStatus::kLongLine, 0, src.position()};
    if (opens) ++depth;
  }
}

// Pushes the message of a failed body read.
void reportBodyFailure(const BodyOutcome& outcome, const BtStr& tag, const std::istream* in,
                       ErrorChain* chain) {
  const BtStr tagText = messageExcerpt(tag);
  switch (outcome.status) {
    case BodyStatus::kEndOfInput:
      pushError(chain, BtStr("Hit end of file without reading '}' for tag ") + tagText);
      break;
    case BodyStatus::kTrailingCharacter:
      // The tag is passed as an argument and never as part of the format, so a '%' in the input is
      // printed as it stands.
      pushErrorf(chain, "Invalid character ('%c') trailing '%c' for '%s'.",
                 outcome.badCharacter, '}', tagText.c_str());
      break;
    case BodyStatus::kNoMemory:
      pushError(chain, BtStr("Insufficient memory."));
      break;
    case BodyStatus::kLongLine:
      // A scan over memory passes no stream, so it gets a message of its own in place of
      // reportLongLine's.
      if (in != nullptr) {
        reportLongLine(*in, chain);
      } else {
        pushErrorf(chain, "A line is longer than %d characters.", kBtMaxLineLength);
      }
      break;
    case BodyStatus::kClosed:
      break;
  }
}

// --- readTag steps -----------------------------------------------------------------

BtStr trimmed(const char* text, std::size_t n) {
  BtStr s(text, static_cast<int>(n));
  s.trimLeft(false);
  s.trimRight();
  return s;
}

// The value of a single-valued entry: afterColon, continued on the following
// lines while it ends with '\'. False at a continuation line longer than
// kBtMaxLineLength, after reporting it.
bool gatherValue(std::istream& in, const char* afterColon, BtStr& value, ErrorChain* chain) {
  std::string text(afterColon);
  // Tested again after each appended line, so a value can run over many lines: "x\" followed by
  // "y" gives "x", a line break and "y". An empty line ends the continuation, since the text then
  // ends with '\n'.
  while (!text.empty() && text.back() == '\\') {
    text.back() = '\n';
    BtStr next;
    if (!next.readLineWithin(in, kBtMaxLineLength)) {
      reportLongLine(in, chain);
      return false;
    }
    // The input ended right after a '\'. What was gathered so far is the value, and the '\n' put
    // in its place is trimmed off below.
    if (next.isNull()) break;
    text += next.c_str();
  }
  value = BtStr(text.c_str());
  value.trimLeft(false);
  value.trimRight();
  return true;
}

// The opening line must already have been read, so that the stream stands at the first body line.
// value is assigned in the last step, so a failure leaves it unchanged.
bool readBlockBody(std::istream& in, const BtStr& tag, BtStr& value,
                   ErrorChain* chain) {
  BtChunkBuffer buffer;
  if (!buffer.init()) {
    pushError(chain, BtStr("Insufficient memory."));
    return false;
  }
  BtTagBodyReader reader(in);
  BodyOutcome outcome = scanBody(reader, buffer);
  const std::size_t length = buffer.length();
  // The length is passed to BtStr as an int below, so a larger body has to be refused before the
  // cast.
  if (outcome.status == BodyStatus::kClosed &&
      length > static_cast<std::size_t>(INT_MAX - 1)) {
    outcome.status = BodyStatus::kNoMemory;  // beyond what a BtStr holds
  }
  if (outcome.status != BodyStatus::kClosed) {
    reportBodyFailure(outcome, tag, &in, chain);
    return false;
  }
  // malloc is used so that a body too large for one block becomes a reported error and not an
  // exception. The unique_ptr frees the copy on each return path.
  const std::unique_ptr<char, decltype(&std::free)> text(
      static_cast<char*>(std::malloc(length + 1)), &std::free);
  if (!text) {
    pushError(chain, BtStr("Insufficient memory."));
    return false;
  }
  buffer.copyTo(text.get());
  text.get()[length] = '\0';
  // The chunks are freed before the BtStr is made, so that three copies of a long body do not
  // exist at once.
  buffer.release();
  value = BtStr(text.get(), static_cast<int>(length));
  return true;
}

// --- Scanner helpers -----------------------------------------------------------------

// Removes leading whitespace; false for a null or (then) empty value.
bool trimFront(BtStr& value) {
  // Most scanners start with this. Its trimming stays in effect even when the conversion then
  // fails.
  if (value.isNull()) return false;
  value.trimLeft(false);
  return value.length() > 0;
}

void removeFront(BtStr& value, std::size_t n) {
  value.remove(0, static_cast<int>(n));
}

// strtol at the front of value; false when nothing converted or the value
// is beyond the range of long. consumed = characters used.
bool parseLongFront(const BtStr& value, long* out, std::size_t* consumed) {
  // Text after the number is not an error: "12abc" gives 12 with consumed 2, leaving "abc" to the
  // next scanner.
  const char* text = value.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would make a good number
  // fail.
  errno = 0;
  *out = std::strtol(text, &end, 10);
  *consumed = static_cast<std::size_t>(end - text);
  return end != text && errno != ERANGE;
}

bool parseULongFront(const BtStr& value, unsigned long* out,
                     std::size_t* consumed) {
  const char* text = value.c_str();
  // Looking at the first character is enough because callers trim first; strtoul would skip
  // whitespace before the sign by itself. With base 0 below, "010" reads as 8 and "0x10" as 16.
  if (text[0] == '-') return false;  // strtoul would wrap it
  char* end = nullptr;
  errno = 0;
  *out = std::strtoul(text, &end, 0);
  *consumed = static_cast<std::size_t>(end - text);
  return end != text && errno != ERANGE;
}

// The shared body of scanDouble, scanFloat and scanVec3.
bool scanFloating(BtStr& value, double* out, bool report, bool asFloat,
                  ErrorChain* chain) {
  if (!trimFront(value)) {
    if (report) pushError(chain, BtStr("No value given."));
    return false;
  }
  const char* text = value.c_str();
  char* end = nullptr;
  // The result is stored before it is checked, which is why scanDouble sets *out even for a
  // refused number.
  const double number = std::strtod(text, &end);
  *out = number;
  // Overflow needs no errno check because strtod returns an infinity for it. With asFloat, 1e39 is
  // refused as well: it is finite as a double but not as a float.
  const bool finite =
      std::isfinite(number) &&
      (!asFloat || std::isfinite(static_cast<float>(number)));
  if (end == text || !finite) {
    if (report) pushError(chain, BtStr("Invalid floating point value."));
    return false;
  }
  removeFront(value, static_cast<std::size_t>(end - text));
  return true;
}

// The whole text converts to a finite double.
bool isWholeNumber(const char* text) {
  // Fractions count too: "-2.5e3" passes, while "-5x" fails because strtod stops before the end,
  // and "-inf" because it is not finite.
  if (*text == '\0') return false;
  char* end = nullptr;
  const double number = std::strtod(text, &end);
  return *end == '\0' && std::isfinite(number);
}

}  // namespace

// --- readTag -----------------------------------------------------------------------------

bool readTag(std::istream& in, BtStr& tag, BtStr& value, bool* isSingleValue,
             ErrorChain* chain) {
  for (;;) {
    BtStr line;
    if (!line.readLineWithin(in, kBtMaxLineLength)) {
      reportLongLine(in, chain);
      return false;
    }
    // A null line means the end of input, which is success. The caller tells it from an entry by
    // the tag it left null.
    if (line.isNull()) return true;
    line.trimLeft(false);
    if (isSingleValue != nullptr) *isSingleValue = false;
    const char* text = line.c_str();
    if (text[0] == '\0' || text[0] == '#') continue;

    // Tested before '{', so a ':' anywhere in the line makes it a single-valued entry, even one
    // standing behind a '{'.
    if (const char* colon = std::strchr(text, ':')) {
      // Gathered separately, so that a continuation line that is too long leaves both tag and
      // value unchanged.
      BtStr gathered;
      if (!gatherValue(in, colon + 1, gathered, chain)) return false;
      tag = trimmed(text, static_cast<std::size_t>(colon - text));
      value = gathered;
      if (isSingleValue != nullptr) *isSingleValue = true;
      return true;
    }
    if (const char* brace = std::strchr(text, '{')) {
      // Set before the checks below, so that their messages and the caller have the block's tag
      // even when reading it fails.
      tag = trimmed(text, static_cast<std::size_t>(brace - text));
      BtStr rest(brace + 1);
      rest.trimLeft(false);
      rest.trimRight();
      // rest is one line, so a comment takes all of it. Anything still left is text that may not
      // follow the '{'.
      skipBlanksAndComments(rest, true, true);
      if (rest.length() > 0) {
        pushErrorf(chain, "Invalid characters trailing '{' for '%s'.",
                   messageExcerpt(tag).c_str());
        return false;
      }
      return readBlockBody(in, tag, value, chain);
    }
    pushError(chain, BtStr("No ':' or '{' following tag '") + messageExcerpt(line) + "'.");
    return false;
  }
}

BtBlockEnd findBlockEnd(const char* body, const BtStr& tag, ErrorChain* chain) {
  // A null body is scanned as an empty one and fails as unclosed. The returned pointers then point
  // at this literal and are not null.
  if (body == nullptr) body = "";
  MemoryBodySource source(body);
  NullSink sink;
  const BodyOutcome outcome = scanBody(source, sink);
  if (outcome.status != BodyStatus::kClosed) {
    reportBodyFailure(outcome, tag, nullptr, chain);
    const char* here = source.at(source.position());
    return BtBlockEnd{here, here, false};
  }
  // Both pointers lead into the caller's body and share its lifetime. For "A: 1\n}\nX" bodyEnd is
  // at offset 5 and next at offset 7.
  return BtBlockEnd{source.at(outcome.closingBrace),
                    source.at(source.position()), true};
}

// --- Value scanners ------------------------------------------------------------------------

BtStr scanIdentifier(BtStr& value, ErrorChain* chain) {
  if (!trimFront(value)) {
    pushError(chain, BtStr("Expecting identifier."));
    return BtStr();
  }
  const int n = identifierLength(value);
  if (n == 0) {
    pushError(chain, BtStr("Invalid identifier."));
    return BtStr();
  }
  // Must be built before the removal, which changes the text it is taken from.
  BtStr identifier(value.c_str(), n);
  value.remove(0, n);
  return identifier;
}

bool scanLong(BtStr& value, long* out, ErrorChain* chain) {
  long number = 0;
  std::size_t consumed = 0;
  if (!trimFront(value) || !parseLongFront(value, &number, &consumed)) {
    *out = 0;
    pushError(chain, BtStr("Invalid integer value."));
    return false;
  }
  *out = number;
  removeFront(value, consumed);
  return true;
}

bool scanInt(BtStr& value, int* out, ErrorChain* chain) {
  long number = 0;
  std::size_t consumed = 0;
  // The explicit range test matters where long is wider than int; where they are equal,
  // parseLongFront has already refused the value through ERANGE.
  if (!trimFront(value) || !parseLongFront(value, &number, &consumed) ||
      number < INT_MIN || number > INT_MAX) {
    pushError(chain, BtStr("Invalid integer value."));
    return false;
  }
  *out = static_cast<int>(number);
  removeFront(value, consumed);
  return true;
}

bool scanULong(BtStr& value, unsigned long* out, ErrorChain* chain) {
  unsigned long number = 0;
  std::size_t consumed = 0;
  if (!trimFront(value) || !parseULongFront(value, &number, &consumed)) {
    pushError(chain, BtStr("Invalid integer value."));
    return false;
  }
  *out = number;
  removeFront(value, consumed);
  return true;
}

bool scanUInt(BtStr& value, unsigned* out, ErrorChain* chain) {
  unsigned long number = 0;
  std::size_t consumed = 0;
  // As in scanInt, the test against UINT_MAX covers platforms whose unsigned long is wider than
  // unsigned.
  if (!trimFront(value) || !parseULongFront(value, &number, &consumed) ||
      number > UINT_MAX) {
    pushError(chain, BtStr("Invalid integer value."));
    return false;
  }
  *out = static_cast<unsigned>(number);
  removeFront(value, consumed);
  return true;
}

bool scanColor(BtStr& value, unsigned* rgb, ErrorChain* chain) {
  unsigned color = 0;
  int start = 0;
  int end = 0;
  // end is the offset behind the color, counted from the trimmed front, and gives the number of
  // characters removed below.
  if (!trimFront(value) || !BtParseRgbHex(color, start, end, value.c_str())) {
    pushError(chain, BtStr("Invalid color value."));
    return false;
  }
  *rgb = color;
  value.remove(0, end);
  return true;
}

// The whole run of letters and digits is taken before it is judged, so "yes1" fails and is not
// read as "yes" with a rest. "ON,5" gives true and leaves ",5".
bool scanBool(BtStr& value, bool* out, ErrorChain* chain) {
  bool flag = false;
  int n = 0;
  if (trimFront(value)) {
    const char* text = value.c_str();
    while (std::isalnum(static_cast<unsigned char>(text[n]))) ++n;
  }
  if (n == 0 || !BtStr(value.c_str(), n).toBool(&flag)) {
    pushError(chain, BtStr("Invalid boolean value."));
    return false;
  }
  *out = flag;
  value.remove(0, n);
  return true;
}

bool scanDouble(BtStr& value, double* out, bool report, ErrorChain* chain) {
  return scanFloating(value, out, report, false, chain);
}

bool scanFloat(BtStr& value, float* out, ErrorChain* chain) {
  double number = 0.0;
  if (!scanFloating(value, &number, true, true, chain)) return false;
  *out = static_cast<float>(number);
  return true;
}

// Each component is cut from value as it is read and not put back: when Y fails, X is already gone
// from value. xyz is written in a second loop so that it stays untouched then.
bool scanVec3(BtStr& value, float xyz[3], ErrorChain* chain) {
  static const char* const kComponentErrors[3] = {
      "Invalid X component", "Invalid Y component", "Invalid Z component"};
  double components[3];
  for (int i = 0; i < 3; ++i) {
    if (!scanFloating(value, &components[i], true, true, chain)) {
      pushError(chain, BtStr(kComponentErrors[i]));
      return false;
    }
  }
  for (int i = 0; i < 3; ++i) xyz[i] = static_cast<float>(components[i]);
  return true;
}

bool scanVec3List(BtStr& value, BtDoubleLinkedList& out) {
  for (;;) {
    if (!trimFront(value)) return true;
    float xyz[3];
    // The count of numbers must be a multiple of three. "1 2 3 4" appends one triple, then fails
    // with "No value given." and "Invalid Y component".
    if (!scanVec3(value, xyz, &globalErrorChain)) return false;
    auto* triple = static_cast<float*>(std::malloc(sizeof xyz));
    // Running out of memory ends the program here; false is returned for bad input alone.
    if (triple == nullptr) std::abort();
    std::memcpy(triple, xyz, sizeof xyz);
    out.append(triple);
  }
}

// An empty value skips the lookup and counts as no kind. *kind is written in either case, and the
// blank that ended the word stays in value.
bool scanTimecodeRate(BtStr& value, int* kind, ErrorChain* chain) {
  std::size_t n = 0;
  if (trimFront(value)) n = std::strcspn(value.c_str(), " \t\n\r");
  *kind = n == 0 ? kBtFrameRateKindNone
                 : BtFrameRateKindFromName(BtStr(value.c_str(), static_cast<int>(n)));
  if (*kind == kBtFrameRateKindNone) {
    pushError(chain, BtStr("Unsupported timecode rate."));
    return false;
  }
  removeFront(value, n);
  return true;
}

bool scanToken(BtStr& value, const char* delimiters, BtStr& token,
               ErrorChain* chain) {
  if (delimiters == nullptr) delimiters = "";
  const char* text = value.isNull() ? "" : value.c_str();
  // With ',' as delimiter, ",,a,b" has skip 2 and n 1: the token is "a", four characters are
  // removed and "b" remains.
  const std::size_t skip = std::strspn(text, delimiters);
  const std::size_t n = std::strcspn(text + skip, delimiters);
  if (n == 0) {
    pushError(chain, BtStr("Expecting token."));
    token = "";
    value.setNull();
    return false;
  }
  // Taken before value changes, because text points into value.
  const BtStr found(text + skip, static_cast<int>(n));
  if (text[skip + n] == '\0') {
    value.setNull();
  } else {
    removeFront(value, skip + n + 1);
  }
  token = found;
  return true;
}

bool scanUpTo(BtStr& value, char c, BtStr& out) {
  const char* text = value.isNull() ? "" : value.c_str();
  // strchr would find the terminating NUL when asked for '\0', so that case is made to count as
  // absent.
  const char* at = c == '\0' ? nullptr : std::strchr(text, c);
  if (at == nullptr) {
    pushGlobalErrorf("'%c' expected.", c);
    return false;
  }
  const std::size_t n = static_cast<std::size_t>(at - text);
  out = BtStr(text, static_cast<int>(n));
  removeFront(value, n);
  return true;
}

bool expectString(BtStr& value, const char* s, ErrorChain* chain) {
  if (s == nullptr) s = "";
  const std::size_t n = std::strlen(s);
  if (!value.isNull()) value.trimLeft(false);
  // A null value fails even for an empty s, while any other value matches an empty s and loses
  // only its leading whitespace.
  if (value.isNull() || std::strncmp(value.c_str(), s, n) != 0) {
    pushErrorf(chain, "'%s' expected.", s);
    return false;
  }
  removeFront(value, n);
  return true;
}

// Whitespace is skipped before the opening quote but kept inside. For the input "a\"b" c, quotes
// included, out becomes a"b and value keeps the blank and the c. When the closing quote is
// missing, the opening one has already been removed.
bool scanQuoted(BtStr& value, char quote, BtStr& out, ErrorChain* chain) {
  const char quoteText[2] = {quote, '\0'};
  if (!expectString(value, quoteText, chain)) return false;

  const char* text = value.c_str();
  std::size_t close = 0;
  while (text[close] != '\0' && text[close] != quote) {
    // Steps over an escaped character so that an escaped quote does not end the text. The second
    // test keeps a '\' at the very end from carrying the search past the terminating NUL.
    if (text[close] == '\\' && text[close + 1] != '\0') ++close;
    ++close;
  }
  if (text[close] == '\0') {
    pushErrorf(chain, "No closing '%c' found.", quote);
    return false;
  }
  // Undo the escapes: '\' + quote gives the quote, "\\" gives '\'; any other
  // '\' stays as it is.
  std::string unescaped;
  unescaped.reserve(close);
  for (std::size_t i = 0; i < close; ++i) {
    // Reading i + 1 stays before the closing quote, since the search above stepped over the same
    // pairs.
    if (text[i] == '\\' && (text[i + 1] == quote || text[i + 1] == '\\')) ++i;
    unescaped += text[i];
  }
  out = BtStr(unescaped.c_str());
  // Leaves the closing quote at the front, where the final expectString takes it off.
  removeFront(value, close);
  return expectString(value, quoteText, chain);
}

bool scanDoubleQuoted(BtStr& value, BtStr& out, ErrorChain* chain) {
  return scanQuoted(value, '"', out, chain);
}

bool scanSingleQuoted(BtStr& value, BtStr& out) {
  return scanQuoted(value, '\'', out, &globalErrorChain);
}

// --- Line helpers ----------------------------------------------------------------------------

int identifierLength(const BtStr& text) {
  if (text.isNull()) return 0;
  const char* s = text.c_str();
  // The cast is needed because isalpha and isdigit are undefined for negative char values, such as
  // bytes above 127 where char is signed. The terminating NUL is neither letter nor digit, so it
  // ends the loop.
  const auto isStart = [](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
  };
  if (!isStart(s[0])) return 0;
  int n = 1;
  while (isStart(s[n]) || std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

void skipLine(BtStr& text) {
  if (text.isNull()) return;
  unsigned pos = 0;
  if (text.find('\n', &pos)) {
    text.remove(0, static_cast<int>(pos) + 1);
  } else {
    // The text becomes empty but not null, so callers can still tell it from a missing value.
    text = "";
  }
}

void skipBlanksAndComments(BtStr& value, bool skipComments,
                           bool stopAtLineEnd) {
  if (value.isNull()) return;
  value.trimLeft(stopAtLineEnd);
  if (!skipComments) return;
  // One round per comment line: "# a\n# b\nx" becomes "# b\nx" and then "x". With stopAtLineEnd
  // the trimming halts at an empty line, and so does the loop.
  while (value.length() > 0 && value[0] == '#') {
    skipLine(value);
    value.trimLeft(stopAtLineEnd);
  }
}

// Keeps negative numbers usable as values: "-5" and "-1.5e3" are not options, while "-x" and a
// lone "-" are.
bool looksLikeOption(const BtStr& text) {
  return !text.isNull() && text.length() > 0 && text[0] == '-' &&
         !isWholeNumber(text.c_str());
}
