#include "formats/capture/bh_raw_data.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "formats/capture/bh_stream_get_area.h"
#include "toolkit/core/bt_comp_stream.h"
#include "toolkit/core/bt_double_linked_list.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/bt_text_position.h"
#include "toolkit/core/bt_worker_pool.h"
#include "toolkit/core/error_chain.h"

const char* const kBhRawDataMagic = "Kel Raw Data File Binary";

namespace {

constexpr int kTableStep = 500;         // frame table growth unit
constexpr int kCancelInterval = 50;     // frames between cancel polls
constexpr int kGlobPrealloc = 4096;     // globs sized before any is read
constexpr int kMaxTokenLength = 512;    // longest number token accepted
constexpr int kReadBufferSize = 1 << 18;  // stream buffer of a file read
constexpr float kBinaryUnit = 0.0078125f;  // 1/128 pixel

bool newestIsError() { return globalErrorChain.newestIsError(); }

// ---------------------------------------------------------------------------
// StreamInput: tokens and bytes read straight from an istream's buffer.
//
// The readers parse millions of numbers, so they work on the stream buffer's
// get area in place instead of going through istream extraction one number
// at a time. The stream position is handed back exactly (only what was
// consumed is consumed) when the object goes away, together with the state
// an extraction would have left: failbit after a failed read, eofbit when
// the input ended. Numbers follow the extraction grammar: optional sign,
// digits, for floats an optional fraction and exponent; the longest such
// prefix is taken, ints must fit 32 bits and floats must be finite.
// ---------------------------------------------------------------------------

inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Whether c extends a float token whose text so far is token[0..length).
bool extendsFloat(const char* token, int length, char c) {
  if (isDigit(c)) return true;
  bool hasDigit = false, hasDot = false, hasExponent = false;
  for (int i = 0; i < length; ++i) {
    const char t = token[i];
    if (isDigit(t) && !hasExponent) hasDigit = true;
    if (t == '.') hasDot = true;
    if (t == 'e' || t == 'E') hasExponent = true;
  }
  if (c == '+' || c == '-') {
    return length == 0 || token[length - 1] == 'e' || token[length - 1] == 'E';
  }
  if (c == '.') return !hasDot && !hasExponent;
  if (c == 'e' || c == 'E') return hasDigit && !hasExponent;
  return false;
}

bool extendsInt(int length, char c) {
  return isDigit(c) || (length == 0 && (c == '+' || c == '-'));
}

// Exact powers of ten in single precision.
constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                            1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Negative powers of ten in double precision. For a mantissa m below 2^24
// and k <= 10, m / 10^k lies at least 2^-48 (relatively) away from every
// midpoint between two floats, while m * 10^-k in double is within 2^-52 of
// it; rounding that product to float is therefore the correctly rounded
// quotient, at the cost of a multiplication instead of a division.
constexpr double kInversePow10[] = {1e0,  1e-1, 1e-2, 1e-3, 1e-4, 1e-5,
                                    1e-6, 1e-7, 1e-8, 1e-9, 1e-10};

constexpr std::uint32_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The run of ASCII digits at p, found and converted without a branch per
// digit (the length of a number decides no jump): at most 8 digits, and the
// 8 bytes from p must be readable. Returns the run's length (0 to 8).
[[gnu::always_inline]] inline int digitRun(const char* p, std::uint32_t& value) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  // High bit of every byte that is below '0' or above '9'; exact for the
  // lowest such byte, which is all that is used.
  const std::uint64_t nonDigit =
      ((v + 0x4646464646464646ull) | (v - 0x3030303030303030ull)) & 0x8080808080808080ull;
  const int length = nonDigit == 0 ? 8 : std::countr_zero(nonDigit) / 8;
  if (length == 0) {
    value = 0;
    return 0;
  }
  // The digits moved to the top bytes behind zeros, then combined pairwise:
  // 8 digits -> 4 two-digit -> 2 four-digit -> 1 eight-digit number.
  std::uint64_t digits = (v - 0x3030303030303030ull) << (8 * (8 - length));
  digits = digits * 10 + (digits >> 8);
  constexpr std::uint64_t kMask = 0x000000FF000000FFull;
  constexpr std::uint64_t kMul1 = 100 + (1000000ull << 32);
  constexpr std::uint64_t kMul2 = 1 + (10000ull << 32);
  digits = ((digits & kMask) * kMul1 + ((digits >> 16) & kMask) * kMul2) >> 32;
  value = static_cast<std::uint32_t>(digits);
  return length;
}

// Room the unchecked digit runs of one number need in the get area, and of
// a glob line (three numbers with up to 16 blanks before each).
constexpr std::ptrdiff_t kFastTokenRoom = 40;
constexpr std::ptrdiff_t kFastGlobRoom = 128;
constexpr std::ptrdiff_t kFastBlankRun = 16;

// Skips at most kFastBlankRun whitespace characters at p; false when the run
// is longer.
[[gnu::always_inline]] inline bool skipShortSpace(const char*& p) {
  const char* const start = p;
  while (isSpace(*p)) {
    if (++p - start > kFastBlankRun) return false;
  }
  return true;
}

// A plain decimal of up to 9 digits without exponent at p (after blanks),
// converted as convertFloat does; false, with p anywhere, for any other
// token. The bytes up to p + kFastTokenRoom must be readable.
[[gnu::always_inline]] inline bool fastFloat(const char*& p, float& value) {
  if (!skipShortSpace(p)) return false;
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  std::uint32_t mantissa = 0;
  const int whole = digitRun(p, mantissa);
  p += whole;
  int decimals = 0;
  if (*p == '.') {
    std::uint32_t fraction = 0;
    decimals = digitRun(p + 1, fraction);
    mantissa = mantissa * kPow10Int[decimals & 7] + fraction;
    p += 1 + decimals;
  }
  const int length = whole + decimals;
  if (whole == 8 || decimals == 8 || length == 0 || length > 9 || *p == 'e' || *p == 'E' ||
      mantissa > (1u << 24)) {
    return false;
  }
  const auto magnitude =
      static_cast<float>(static_cast<double>(mantissa) * kInversePow10[decimals]);
  value = negative ? -magnitude : magnitude;
  return true;
}

// Converts a complete float token. Decimal mantissas of up to 24 bits with
// an exponent of at most 10 in magnitude are converted with one exact
// division or multiplication, which rounds correctly; the rest goes to
// strtof. False when the token is no number or overflows.
bool convertFloat(const char* begin, const char* end, float& value) {
  const char* p = begin;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  std::uint64_t mantissa = 0;
  int digits = 0;       // significant digits taken into the mantissa
  int scale = 0;        // power of ten to apply to the mantissa
  bool anyDigit = false;
  bool exact = true;    // every significant digit fits the mantissa
  for (; p < end && isDigit(*p); ++p) {
    anyDigit = true;
    if (digits < 19) {
      mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
      if (mantissa != 0) ++digits;
    } else {
      exact = false;
    }
  }
  if (p < end && *p == '.') {
    for (++p; p < end && isDigit(*p); ++p) {
      anyDigit = true;
      if (digits < 19) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        if (mantissa != 0) ++digits;
        --scale;
      } else {
        exact = false;
      }
    }
  }
  if (!anyDigit) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negativeExponent = false;
    if (p < end && (*p == '+' || *p == '-')) negativeExponent = *p++ == '-';
    if (p == end) return false;
    int exponent = 0;
    for (; p < end; ++p) {
      if (!isDigit(*p)) return false;
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
    }
    scale += negativeExponent ? -exponent : exponent;
  }
  if (p != end) return false;
  if (exact && mantissa == 0) {
    value = negative ? -0.0f : 0.0f;
    return true;
  }
  if (exact && mantissa <= (1u << 24) && scale >= -10 && scale <= 10) {
    const float m = static_cast<float>(mantissa);
    const float magnitude = scale < 0 ? m / kPow10[-scale] : m * kPow10[scale];
    value = negative ? -magnitude : magnitude;
    return true;
  }
  const std::string text(begin, end);
  char* stop = nullptr;
  errno = 0;
  const float converted = std::strtof(text.c_str(), &stop);
  if (stop != text.c_str() + text.size()) return false;
  if (std::isinf(converted)) return false;
  value = converted;
  return true;
}

// Converts a complete int token; false when it is no number or does not fit.
bool convertInt(const char* begin, const char* end, int& value) {
  const char* p = begin;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == end) return false;
  std::int64_t magnitude = 0;
  for (; p < end; ++p) {
    if (!isDigit(*p)) return false;
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > 2147483648LL) return false;
  }
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > 2147483647LL) return false;
  value = static_cast<int>(signedValue);
  return true;
}

// One glob line "pixels x y" of the usual shape at p (blanks first) into
// glob, p moved past it; false, with p anywhere and glob unchanged, for any
// other line. The bytes up to p + kFastGlobRoom must be readable.
[[gnu::always_inline]] inline bool quickGlob(const char*& p, BhRDGlob& glob) {
  if (!skipShortSpace(p)) return false;
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  std::uint32_t pixels = 0;
  const int length = digitRun(p, pixels);
  if (length == 0 || length == 8) return false;
  p += length;
  float x;
  float y;
  if (!fastFloat(p, x) || !fastFloat(p, y)) return false;
  glob.pixels = negative ? -static_cast<int>(pixels) : static_cast<int>(pixels);
  glob.x = x;
  glob.y = y;
  return true;
}

class StreamInput {
 public:
  explicit StreamInput(std::istream& is) : is_(is), sb_(is.rdbuf()) {
    if (!is.good() || sb_ == nullptr) {
      // Every read fails, as an extraction from a stream that is not good;
      // a caller that reads nothing leaves the stream as it is.
      sb_ = nullptr;
      blocked_ = true;
      return;
    }
    load();
  }

  ~StreamInput() {
    if (sb_ != nullptr) commit();
    std::ios_base::iostate state = std::ios_base::goodbit;
    if (failed_) state |= std::ios_base::failbit;
    if (eof_) state |= std::ios_base::eofbit;
    if (state != std::ios_base::goodbit) is_.setstate(state);
  }

  StreamInput(const StreamInput&) = delete;
  StreamInput& operator=(const StreamInput&) = delete;

  bool failed() const { return failed_; }
  bool hitEnd() const { return eof_; }
  bool fail() {
    failed_ = true;
    return false;
  }

  bool readInt(int& value) {
    if (failed_ || blocked_ || !skipSpace()) return fail();
    const char* p = cur_;
    const bool negative = *p == '-';
    if (negative || *p == '+') ++p;
    std::uint32_t magnitude = 0;
    if (end_ - cur_ >= kFastTokenRoom) {
      const int length = digitRun(p, magnitude);
      if (length == 8) return readIntSlow(value);  // may go on: the careful way
      if (length == 0) {
        cur_ = p;
        return fail();
      }
      cur_ = p + length;
      value = negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
      return true;
    }
    // Near the end of the get area: digit by digit.
    const char* const digits = p;
    while (p < end_ && isDigit(*p) && p - digits < 9) {
      magnitude = magnitude * 10 + static_cast<std::uint32_t>(*p - '0');
      ++p;
    }
    if (p == end_ || isDigit(*p)) return readIntSlow(value);
    if (p == digits) {
      cur_ = p;
      return fail();
    }
    cur_ = p;
    value = negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
    return true;
  }

  bool readFloat(float& value) {
    if (failed_ || blocked_ || !skipSpace()) return fail();
    if (end_ - cur_ >= kFastTokenRoom) {
      const char* p = cur_;
      if (fastFloat(p, value)) {
        cur_ = p;
        return true;
      }
    }
    return readFloatGeneral(value);
  }

  // One glob line "pixels x y" of the usual shape straight from the get
  // area. False, with nothing consumed, when the line needs the careful
  // token-by-token reading (near the end of the get area, long blank runs,
  // long or unusual numbers, errors).
  bool readGlobFast(BhRDGlob& glob) {
    if (failed_ || blocked_ || end_ - cur_ < kFastGlobRoom) return false;
    const char* p = cur_;
    if (!quickGlob(p, glob)) return false;
    cur_ = p;
    return true;
  }

  // The rest of the current line without its line end ('\n' consumed, a
  // '\r' before it dropped). At the end of the input the text read so far
  // (possibly empty) is the line.
  bool readRestOfLine(std::string& text) {
    text.clear();
    if (failed_ || blocked_) return fail();
    for (;;) {
      if (cur_ == end_ && !refill()) break;
      const char* const newline =
          static_cast<const char*>(std::memchr(cur_, '\n', static_cast<std::size_t>(end_ - cur_)));
      if (newline != nullptr) {
        text.append(cur_, newline);
        cur_ = newline + 1;
        break;
      }
      text.append(cur_, end_);
      cur_ = end_;
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return true;
  }

  // n bytes into out; false (failed) when the input ends first.
  bool readBytes(void* out, std::size_t n) {
    if (failed_ || blocked_) return fail();
    char* target = static_cast<char*>(out);
    while (n > 0) {
      if (cur_ == end_ && !refill()) return fail();
      const std::size_t chunk = std::min(n, static_cast<std::size_t>(end_ - cur_));
      std::memcpy(target, cur_, chunk);
      cur_ += chunk;
      target += chunk;
      n -= chunk;
    }
    return true;
  }

  // Bytes waiting in the get area (none after a failure).
  std::size_t available() const {
    return failed_ || blocked_ ? 0 : static_cast<std::size_t>(end_ - cur_);
  }

  // Consumes n bytes of the get area (n <= available()) and points to them.
  const unsigned char* take(std::size_t n) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(cur_);
    cur_ += n;
    return bytes;
  }

 private:
  void load() {
    cur_ = GetAreaAccess::next(sb_);
    end_ = GetAreaAccess::end(sb_);
  }

  // Hands the consumed characters back to the stream buffer.
  void commit() {
    if (sideActive_) {
      if (cur_ != end_) sb_->sputbackc(*cur_);
      sideActive_ = false;
    } else {
      const char* const next = GetAreaAccess::next(sb_);
      if (cur_ != next) GetAreaAccess::advance(sb_, static_cast<int>(cur_ - next));
    }
    load();
  }

  // Makes at least one character available; false at the end of the input.
  bool refill() {
    commit();
    const int c = sb_->sgetc();
    if (c == std::char_traits<char>::eof()) {
      eof_ = true;
      return false;
    }
    load();
    if (cur_ == end_) {
      // A buffer without a get area hands out one character at a time.
      sb_->sbumpc();
      side_ = static_cast<char>(c);
      cur_ = &side_;
      end_ = &side_ + 1;
      sideActive_ = true;
    }
    return true;
  }

  bool skipSpace() {
    for (;;) {
      while (cur_ < end_ && isSpace(*cur_)) ++cur_;
      if (cur_ < end_) return true;
      if (!refill()) return false;
    }
  }

  // One character at a time, for tokens that cross the end of the get area.
  int peek() {
    if (cur_ == end_ && !refill()) return std::char_traits<char>::eof();
    return static_cast<unsigned char>(*cur_);
  }

  template <class Extends>
  int collectToken(char* token, Extends extends) {
    int length = 0;
    for (;;) {
      const int c = peek();
      if (c == std::char_traits<char>::eof()) break;
      if (!extends(token, length, static_cast<char>(c))) break;
      if (length == kMaxTokenLength) return -1;
      token[length++] = static_cast<char>(c);
      ++cur_;
    }
    return length;
  }

  bool readIntSlow(int& value) {
    char token[kMaxTokenLength];
    const int length = collectToken(
        token, [](const char*, int n, char c) { return extendsInt(n, c); });
    if (length <= 0 || !convertInt(token, token + length, value)) return fail();
    return true;
  }

  // Any float token: scanned in the get area when it ends there, else one
  // character at a time.
  bool readFloatGeneral(float& value) {
    const char* p = cur_;
    if (*p == '+' || *p == '-') ++p;
    const char* const mantissa = p;
    while (p < end_ && isDigit(*p)) ++p;
    bool hasDigit = p != mantissa;
    if (p < end_ && *p == '.') {
      const char* const fraction = ++p;
      while (p < end_ && isDigit(*p)) ++p;
      hasDigit = hasDigit || p != fraction;
    }
    if (p < end_ && hasDigit && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end_ && (*p == '+' || *p == '-')) ++p;
      while (p < end_ && isDigit(*p)) ++p;
    }
    if (p == end_ || p - cur_ > kMaxTokenLength) return readFloatSlow(value);
    const char* const begin = cur_;
    cur_ = p;
    if (!convertFloat(begin, p, value)) return fail();
    return true;
  }

  bool readFloatSlow(float& value) {
    char token[kMaxTokenLength];
    const int length = collectToken(token, extendsFloat);
    if (length <= 0 || !convertFloat(token, token + length, value)) return fail();
    return true;
  }

  std::istream& is_;
  std::streambuf* sb_;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  char side_ = 0;
  bool sideActive_ = false;
  bool blocked_ = false;  // the stream was not good to begin with
  bool failed_ = false;
  bool eof_ = false;
};

// --- Little-endian fields ------------------------------------------------------

inline std::uint16_t u16At(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t u32At(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void putU8(std::ostream& os, unsigned v) { os.put(static_cast<char>(v & 0xFF)); }
void putU16(std::ostream& os, unsigned v) {
  const char bytes[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
  os.write(bytes, 2);
}
void putU32(std::ostream& os, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                         static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  os.write(bytes, 4);
}

// A coordinate in 1/128 units: the integer part of 128 c (in single
// precision, widened) + 0.5, clamped to 0..65535.
std::uint16_t toBinaryUnits(float c) {
  const double scaled = static_cast<double>(128.0f * c) + 0.5;
  if (!(scaled > 0.0)) return 0;  // negative or NaN
  if (scaled >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(scaled);
}

// "%-8.4f" of a float into out (room for 64 characters); the length.
int formatCoordinate(char* out, float v) {
  const double d = v;
  if (!(std::fabs(d) < 1e9)) return std::snprintf(out, 64, "%-8.4f", d);
  // 10000 v is exact in double (24 + 14 bits); rounding it to an integer
  // the way printf rounds the exact decimal value (ties to even) gives the
  // same four decimals.
  const double scaled = std::nearbyint(std::fabs(d) * 10000.0);
  auto units = static_cast<std::uint64_t>(scaled);
  char digits[24];
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    digits[n++] = static_cast<char>('0' + units % 10);
    units /= 10;
  }
  digits[n++] = '.';
  do {
    digits[n++] = static_cast<char>('0' + units % 10);
    units /= 10;
  } while (units != 0);
  int length = 0;
  if (std::signbit(d)) out[length++] = '-';
  while (n > 0) out[length++] = digits[--n];
  while (length < 8) out[length++] = ' ';
  return length;
}

// --- Text frames read side by side ----------------------------------------------------
//
// The frames of a long take make up most of its text, and they are read on
// the worker pool where the stream buffer holds them whole: their bounds are
// found by their lines (the frame line, then per camera its glob count and
// one line per glob), then each frame is read on its own as the careful
// reading would read it, and the frames are handed over in file order. Only
// frames of the usual shape are taken this way: a frame number alone on its
// line, glob counts of at most 7 digits, glob lines that the in-place glob
// reading takes and nothing but whitespace up to the next frame. The careful
// reading takes the first frame of any other shape (and reports what is
// wrong with it), and every frame the buffer does not hold whole.

constexpr int kQuickBatchFrames = 2048;  // frames bounded per batch at most
constexpr int kQuickPartsPerThread = 4;
// A batch that stops for a frame of another shape before this many frames
// ends the side-by-side reading of this read: the text is not of the usual
// shape, and bounding its frames again and again would cost more than it
// saves.
constexpr int kQuickFewestFrames = 16;
// Fewer frames than this are read on the calling thread: starting the
// workers would cost more (a short file starts none).
constexpr int kQuickPoolFrames = 64;
constexpr int kQuickMaxCountDigits = 7;
constexpr int kQuickMaxFrameDigits = 8;

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The character after the next line feed at or after p, or null.
const char* afterLine(const char* p, const char* end) {
  if (p == nullptr) return nullptr;
  const auto* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  return feed != nullptr ? feed + 1 : nullptr;
}

// At most maxDigits digits at p into value, p moved past them; false for
// none or for more (a digit follows).
bool shortNumber(const char*& p, const char* end, int maxDigits, int& value) {
  const char* const first = p;
  value = 0;
  while (p < end && isDigit(*p) && p - first < maxDigits) value = value * 10 + (*p++ - '0');
  return p > first && (p == end || !isDigit(*p));
}

// The end of the frame whose text starts at p (whitespace before it
// included), by its lines alone; null when the lines do not have that shape
// within end.
const char* frameEndByLines(const char* p, const char* end, int cameraCount) {
  while (p < end && isSpace(*p)) ++p;
  p = afterLine(p, end);
  for (int k = 0; k < cameraCount && p != nullptr; ++k) {
    while (p < end && isBlank(*p)) ++p;
    int count = 0;
    if (!shortNumber(p, end, kQuickMaxCountDigits, count)) return nullptr;
    p = afterLine(p, end);
    for (int i = 0; i < count && p != nullptr; ++i) p = afterLine(p, end);
  }
  return p;
}

// The frame whose text lies in [p, end), read as readTextHeader and
// readTextCameras read it, when it has the usual shape; null otherwise.
// stop is where that reading stops: after the frame's last token, or after
// the frame line's line feed for a frame without cameras. The bytes up to
// end + kFastGlobRoom must be readable.
std::unique_ptr<BhRDFrame> quickFrame(const char* p, const char* end, int cameraCount,
                                      const char*& stop) {
  while (p < end && isSpace(*p)) ++p;
  int number = 0;
  if (!shortNumber(p, end, kQuickMaxFrameDigits, number)) return nullptr;
  while (p < end && isBlank(*p)) ++p;
  if (p == end || *p++ != '\n') return nullptr;
  auto frame = std::make_unique<BhRDFrame>();
  frame->frame = static_cast<std::uint32_t>(number);
  frame->cameras.setSize(cameraCount);  // null cameras until read
  for (int k = 1; k <= cameraCount; ++k) {
    while (p < end && isSpace(*p)) ++p;
    int count = 0;
    if (!shortNumber(p, end, kQuickMaxCountDigits, count)) return nullptr;
    auto camera = std::make_unique<BhRDCamera>(static_cast<std::uint32_t>(k));
    camera->globs.setSize(count);
    for (BhRDGlob& glob : camera->globs) {
      if (p >= end || !quickGlob(p, glob)) return nullptr;
    }
    frame->cameras[k - 1] = camera.release();
  }
  if (p > end) return nullptr;
  stop = p;
  while (p < end && isSpace(*p)) ++p;
  return p == end ? std::move(frame) : nullptr;
}

class QuickTextFrames {
 public:
  explicit QuickTextFrames(int cameraCount) : cameraCount_(cameraCount) {}

  // A frame read ahead, and the length of its text from where the frame
  // before it stopped (or the stream's next character) to where it stops.
  struct Ahead {
    std::unique_ptr<BhRDFrame> frame;
    int length = 0;
  };

  // The frames of the usual shape that the stream's buffer holds whole, from
  // its next character on and at most limit of them, appended to out in file
  // order. Nothing is consumed: each frame's text is consumed as the frame is
  // handed on (handOn), so that the stream stops after the last frame handed
  // on, as the careful reading stops after the last frame read. Nothing when
  // the stream is not good, has no buffer or the buffer holds no whole frame.
  void take(std::istream& is, int limit, std::vector<Ahead>& out) {
    std::streambuf* const buffer = is.rdbuf();
    if (!active_ || limit <= 0 || !is.good() || buffer == nullptr) return;
    const char* const start = GetAreaAccess::next(buffer);
    const char* const areaEnd = GetAreaAccess::end(buffer);
    if (start == nullptr || areaEnd - start <= kFastGlobRoom) return;
    const char* const usable = areaEnd - kFastGlobRoom;
    std::vector<const char*> bounds{start};
    while (static_cast<int>(bounds.size()) <= std::min(limit, kQuickBatchFrames)) {
      const char* const next = frameEndByLines(bounds.back(), usable, cameraCount_);
      if (next == nullptr) break;
      bounds.push_back(next);
    }
    const int count = static_cast<int>(bounds.size()) - 1;
    if (count == 0) return;
    std::vector<std::unique_ptr<BhRDFrame>> frames(static_cast<std::size_t>(count));
    std::vector<const char*> stops(static_cast<std::size_t>(count), nullptr);
    if (count >= kQuickPoolFrames && !pool_) pool_.emplace(btWorkerThreadCount());
    const bool onPool = count >= kQuickPoolFrames && pool_->threadCount() > 1;
    const int parts = onPool ? std::min(count, kQuickPartsPerThread * pool_->threadCount()) : 1;
    // Each part stops at its first frame of another shape; every frame from
    // the first such one on is left to the careful reading.
    std::vector<int> firstOther(static_cast<std::size_t>(parts), count);
    const auto readPart = [&](int part) {
      const int last = static_cast<int>(static_cast<std::int64_t>(count) * (part + 1) / parts);
      for (int i = static_cast<int>(static_cast<std::int64_t>(count) * part / parts); i < last; ++i) {
        const auto k = static_cast<std::size_t>(i);
        frames[k] = quickFrame(bounds[k], bounds[k + 1], cameraCount_, stops[k]);
        if (frames[k] == nullptr) {
          firstOther[static_cast<std::size_t>(part)] = i;
          return;
        }
      }
    };
    if (onPool) {
      pool_->run(parts, readPart);
    } else {
      readPart(0);
    }
    const int taken = *std::min_element(firstOther.begin(), firstOther.end());
    if (taken < count && taken < kQuickFewestFrames) active_ = false;
    const char* from = start;
    for (int i = 0; i < taken; ++i) {
      const auto k = static_cast<std::size_t>(i);
      out.push_back(Ahead{std::move(frames[k]), static_cast<int>(stops[k] - from)});
      from = stops[k];
    }
  }

  // The frame, its text consumed from the stream that take read it from (no
  // other read of the stream in between).
  static std::unique_ptr<BhRDFrame> handOn(std::istream& is, Ahead& ahead) {
    GetAreaAccess::advance(is.rdbuf(), ahead.length);
    return std::move(ahead.frame);
  }

 private:
  int cameraCount_;
  std::optional<BtWorkerPool> pool_;  // started with the first long batch
  bool active_ = true;
};

void reportLastFrame(int highest) {
  if (highest == 0) {
    pushGlobalErrorf("An error occurred while reading the first frame.");
  } else {
    pushGlobalErrorf("The last successfully read frame was %d.", highest);
  }
}

std::unique_ptr<BhRDCamera> makeCamera(int number) {
  return std::make_unique<BhRDCamera>(static_cast<std::uint32_t>(number));
}

}  // namespace

// --- Globs and cameras ------------------------------------------------------------

void BhRDGlob::writeText(std::ostream& os) const {
  char line[160];
  int length = std::snprintf(line, 32, "%d ", pixels);
  length += formatCoordinate(line + length, x);
  line[length++] = ' ';
  length += formatCoordinate(line + length, y);
  os.write(line, length);
}

void BhRDCamera::setGlobs(const BtDoubleLinkedList& list) {
  globs.clear();
  globs.resize(list.count());
  int i = 0;
  for (BtDLListNode* node = list.nodeAt(0); node != nullptr && i < globs.count();
       node = node->next) {
    if (node->deleted) continue;
    globs[i++] = *static_cast<const BhRDGlob*>(node->data);
  }
}

void BhRDCamera::sortGlobs() { sortGlobsByY(globs, 0, 0, globs.count() - 1); }

void BhRDCamera::writeBinary(std::ostream& os) const {
  putU16(os, static_cast<unsigned>(globs.count()));
  constexpr int kChunk = 1024;
  char bytes[kChunk * 4];
  for (int first = 0; first < globs.count(); first += kChunk) {
    const int n = std::min(kChunk, globs.count() - first);
    for (int i = 0; i < n; ++i) {
      const BhRDGlob& glob = globs[first + i];
      const std::uint16_t x = toBinaryUnits(glob.x);
      const std::uint16_t y = toBinaryUnits(glob.y);
      bytes[4 * i] = static_cast<char>(x & 0xFF);
      bytes[4 * i + 1] = static_cast<char>(x >> 8);
      bytes[4 * i + 2] = static_cast<char>(y & 0xFF);
      bytes[4 * i + 3] = static_cast<char>(y >> 8);
    }
    os.write(bytes, 4 * n);
  }
}

void sortGlobsByY(BtDArray<BhRDGlob>& globs, int order, int lo, int hi) {
  if (hi >= globs.count()) hi = globs.count() - 1;
  // Recursing into the smaller part and looping on the larger keeps the
  // depth logarithmic; the parts are independent, so the result is that of
  // the plain recursion.
  while (hi >= 0 && lo >= 0 && lo < globs.count() && hi > lo) {
    std::swap(globs[lo], globs[(lo + hi) / 2]);
    const float pivot = globs[lo].y;
    int last = lo;
    for (int i = lo + 1; i <= hi; ++i) {
      const bool before = order == 0 ? globs[i].y < pivot : globs[i].y > pivot;
      if (before) std::swap(globs[++last], globs[i]);
    }
    std::swap(globs[lo], globs[last]);
    if (last - lo < hi - last) {
      sortGlobsByY(globs, order, lo, last - 1);
      lo = last + 1;
    } else {
      sortGlobsByY(globs, order, last + 1, hi);
      hi = last - 1;
    }
  }
}

// --- Frames ----------------------------------------------------------------------

BhRDFrame::BhRDFrame(const BhRDFrame& other)
    : frame(other.frame), timecode(other.timecode), noTimecode(other.noTimecode) {
  cameras.setSize(other.cameras.count());
  for (int i = 0; i < other.cameras.count(); ++i) {
    if (other.cameras[i] != nullptr) {
      cameras[i] = std::make_unique<BhRDCamera>(*other.cameras[i]).release();
    }
  }
}

BhRDFrame& BhRDFrame::operator=(const BhRDFrame& other) {
  if (this == &other) return *this;
  frame = other.frame;
  noTimecode = other.noTimecode != 0 ? 1 : 0;
  timecode = other.timecode;
  setCameraCount(other.cameras.count());
  for (int i = 0; i < other.cameras.count(); ++i) {
    const BhRDCamera* source = other.cameras[i];
    if (source == nullptr) {
      std::unique_ptr<BhRDCamera> dropped(cameras[i]);
      cameras[i] = nullptr;
    } else if (cameras[i] != nullptr) {
      *cameras[i] = *source;
    } else {
      cameras[i] = std::make_unique<BhRDCamera>(*source).release();
    }
  }
  return *this;
}

BhRDFrame::~BhRDFrame() { clearCameras(); }

void BhRDFrame::clearCameras() { setCameraCount(0); }

void BhRDFrame::setCameraCount(int n) {
  if (n < 0) n = 0;
  for (int i = n; i < cameras.count(); ++i) {
    std::unique_ptr<BhRDCamera> dropped(cameras[i]);
    cameras[i] = nullptr;
  }
  cameras.setSize(n);  // new positions are null
}

int BhRDFrame::globCount() const {
  int total = 0;
  for (const BhRDCamera* camera : cameras) {
    if (camera != nullptr) total += camera->globs.count();
  }
  return total;
}

bool BhRDFrame::operator==(const BhRDFrame& other) const {
  if (cameras.count() != other.cameras.count()) return false;
  if (noTimecode != other.noTimecode) return false;
  if (noTimecode == 0 && timecode != other.timecode) return false;
  for (int i = 0; i < cameras.count(); ++i) {
    const BhRDCamera* a = cameras[i];
    const BhRDCamera* b = other.cameras[i];
    if ((a == nullptr) != (b == nullptr)) return false;
    if (a != nullptr && !(*a == *b)) return false;
  }
  return true;
}

void BhRDFrame::readTextHeader(std::istream& is) {
  StreamInput in(is);
  int number = 0;
  if (!in.readInt(number)) {
    pushGlobalErrorf("Unable to read frame number.");
    return;
  }
  frame = static_cast<std::uint32_t>(number);
  std::string rest;
  if (!in.readRestOfLine(rest)) {
    pushGlobalErrorf("Unable to read timecode.");
    return;
  }
  BtStr text(rest.c_str());
  text.trimLeft();
  text.trimRight();
  noTimecode = 1;
  timecode = 0;
  if (text.length() == 0) return;
  BtPackedTimecode packed = 0;
  if (BtPackedTimecodeFromString(text.c_str(), packed, false)) {
    timecode = packed;
    noTimecode = 0;
  } else {
    pushGlobalWarningf("Unable to convert \"%s\" to timecode.", messageExcerpt(text).c_str());
  }
}

void BhRDFrame::readTextCameras(std::istream& is, int cameraCount) {
  clearCameras();
  StreamInput in(is);
  const int number = static_cast<int>(frame);
  for (int k = 1; k <= cameraCount; ++k) {
    std::unique_ptr<BhRDCamera> camera = makeCamera(k);
    int count = 0;
    if (!in.readInt(count)) {
      pushGlobalErrorf("Error reading number of globs for camera.");
    } else if (count < 0) {
      pushGlobalErrorf("Frame %d, camera %d: invalid number of globs %d.", number, k, count);
      pushGlobalErrorf("Error reading number of globs for camera.");
      in.fail();
    } else {
      // Storage follows the globs actually read, so a wrong count costs no
      // more memory than the data behind it.
      BtDArray<BhRDGlob>& globs = camera->globs;
      globs.resize(std::min(count, kGlobPrealloc));
      for (int i = 0; i < count; ++i) {
        if (i == globs.count()) globs.resize(std::min(count, 2 * i));
        BhRDGlob& glob = globs[i];
        if (in.readGlobFast(glob)) continue;
        const char* problem = nullptr;
        if (!in.readInt(glob.pixels)) {
          problem = "Unable to read number of pixels.";
        } else if (!in.readFloat(glob.x)) {
          problem = "Error reading value for x.";
        } else if (!in.readFloat(glob.y)) {
          problem = "Error reading value for y.";
        }
        if (problem != nullptr) {
          globs.clear();
          pushGlobalErrorf("%s", problem);
          pushGlobalErrorf("Unable to read data for glob.");
          break;
        }
      }
    }
    if (in.failed()) {
      clearCameras();
      pushGlobalErrorf("Cannot read data for camera.");
      if (k > 1) {
        pushGlobalErrorf("The last successfully read camera was %d.", k - 1);
      } else {
        pushGlobalErrorf("An error occurred reading the first camera.");
      }
      return;
    }
    if (cameras.count() < k) cameras.setSize(std::min(cameraCount, std::max(k, 2 * cameras.count())));
    std::unique_ptr<BhRDCamera> replaced(cameras[k - 1]);
    cameras[k - 1] = camera.release();
  }
  setCameraCount(cameraCount < 0 ? 0 : cameraCount);
}

void BhRDFrame::readBinaryHeader(std::istream& is) {
  StreamInput in(is);
  unsigned char size = 0;
  unsigned char bytes[255];
  if (!in.readBytes(&size, 1) || !in.readBytes(bytes, size)) {
    pushGlobalErrorf("Unable to read frame number.");
    return;
  }
  if (size < 4) {
    pushGlobalErrorf("Invalid frame header size %d.", size);
    return;
  }
  const auto number = static_cast<std::int32_t>(u32At(bytes));
  frame = static_cast<std::uint32_t>(number);
  noTimecode = 1;
  timecode = 0;
  if (size <= 4 || bytes[4] == 0) return;
  const int timecodeSize = bytes[4];
  const bool complete = timecodeSize >= 4 && size >= 9;
  if (!complete || bytes[5] > 23 || bytes[6] > 59 || bytes[7] > 59 ||
      bytes[8] > kBtTimecodeMaxFrame) {
    pushGlobalErrorf("Invalid timecode for frame %d", number);
    return;
  }
  timecode = BtPackTimecode(bytes[5], bytes[6], bytes[7], bytes[8], 0);
  noTimecode = 0;
}

void BhRDFrame::readBinaryCameras(std::istream& is, int cameraCount) {
  clearCameras();
  StreamInput in(is);
  cameras.setSize(cameraCount < 0 ? 0 : cameraCount);
  auto readProblem = [&in]() {
    pushGlobalErrorf(in.hitEnd() ? "Hit end of file." : "Error reading file.");
  };
  for (int k = 1; k <= cameraCount; ++k) {
    std::unique_ptr<BhRDCamera> camera = makeCamera(k);
    unsigned char countBytes[2];
    if (!in.readBytes(countBytes, 2)) {
      readProblem();
      pushGlobalErrorf("File read error.");
    } else {
      const int count = u16At(countBytes);
      BtDArray<BhRDGlob>& globs = camera->globs;
      globs.resize(count);
      int done = 0;
      while (done < count) {
        // Whole globs are converted straight from the stream's buffer; a glob
        // that crosses the buffer's end is read field by field.
        const int whole = static_cast<int>(
            std::min(static_cast<std::size_t>(count - done), in.available() / 4));
        if (whole > 0) {
          const unsigned char* bytes = in.take(4 * static_cast<std::size_t>(whole));
          BhRDGlob* out = &globs[done];
          for (int i = 0; i < whole; ++i) {
            out[i].pixels = 1;
            out[i].x = static_cast<float>(u16At(bytes + 4 * i)) * kBinaryUnit;
            out[i].y = static_cast<float>(u16At(bytes + 4 * i + 2)) * kBinaryUnit;
          }
          done += whole;
          continue;
        }
        unsigned char field[2];
        BhRDGlob& glob = globs[done];
        glob.pixels = 1;
        const char* problem = nullptr;
        if (!in.readBytes(field, 2)) {
          problem = "Cannot read X coordinate.";
        } else {
          glob.x = static_cast<float>(u16At(field)) * kBinaryUnit;
          if (!in.readBytes(field, 2)) {
            problem = "Cannot read Y coordinate.";
          } else {
            glob.y = static_cast<float>(u16At(field)) * kBinaryUnit;
          }
        }
        if (problem != nullptr) {
          readProblem();
          pushGlobalErrorf("%s", problem);
          globs.clear();
          pushGlobalErrorf("Unable to read glob %d", done + 1);
          break;
        }
        ++done;
      }
    }
    if (in.failed()) {
      clearCameras();
      pushGlobalErrorf("Cannot read camera %d", k);
      return;
    }
    std::unique_ptr<BhRDCamera> replaced(cameras[k - 1]);
    cameras[k - 1] = camera.release();
  }
}

void BhRDFrame::writeTextHeader(std::ostream& os) const {
  char number[16];
  const int length = std::snprintf(number, sizeof number, "%d", static_cast<int>(frame));
  os.write(number, length);
  if (hasTimecode()) {
    os.put(' ');
    BtPackedTimecodeToString(timecode, false).print(os);
  }
  os.put('\n');
}

void BhRDFrame::writeTextCameras(std::ostream& os) const {
  char count[16];
  for (int k = 0; k < cameras.count(); ++k) {
    if (k > 0) os.put('\n');
    const BhRDCamera* camera = cameras[k];
    const int globs = camera == nullptr ? 0 : camera->globs.count();
    os.write(count, std::snprintf(count, sizeof count, "%d", globs));
    for (int i = 0; i < globs; ++i) {
      os.put('\n');
      camera->globs[i].writeText(os);
    }
  }
}

void BhRDFrame::writeBinaryHeader(std::ostream& os) const {
  if (!hasTimecode()) {
    putU8(os, 4);
    putU32(os, frame);
    return;
  }
  BtTimecode unpacked;
  BtUnpackTimecode(timecode, unpacked);
  putU8(os, 9);
  putU32(os, frame);
  putU8(os, 4);
  putU8(os, static_cast<unsigned>(unpacked.hour));
  putU8(os, static_cast<unsigned>(unpacked.minute));
  putU8(os, static_cast<unsigned>(unpacked.second));
  putU8(os, static_cast<unsigned>(unpacked.frame));
}

void BhRDFrame::writeBinaryCameras(std::ostream& os) const {
  for (const BhRDCamera* camera : cameras) {
    if (camera == nullptr) {
      putU16(os, 0);
    } else {
      camera->writeBinary(os);
    }
  }
}

BhRDFrame* newRawFrame() { return std::make_unique<BhRDFrame>().release(); }

void deleteRawFrame(BhRDFrame*& frame) {
  std::unique_ptr<BhRDFrame> dropped(frame);
  frame = nullptr;
}

BhRDFrame* copyRawFrame(const BhRDFrame& frame) {
  return std::make_unique<BhRDFrame>(frame).release();
}

// --- The set ---------------------------------------------------------------------

BhRawData::BhRawData(const BhRawData& other) { copyFrom(other); }

BhRawData& BhRawData::operator=(const BhRawData& other) {
  if (this != &other) copyFrom(other);
  return *this;
}

BhRawData::~BhRawData() { clear(); }

void BhRawData::clear() {
  for (BhRDFrame*& frame : frames) deleteRawFrame(frame);
  frames.clear();
  frameCount = 0;
  cameraCount = 0;
}

void BhRawData::copyFrom(const BhRawData& other) {
  if (this == &other) return;
  clear();
  frameCount = other.frameCount;
  cameraCount = other.cameraCount;
  mode = other.mode;
  frames.setSize(other.frames.count());
  for (int i = 0; i < other.frames.count(); ++i) {
    if (other.frames[i] != nullptr) frames[i] = copyRawFrame(*other.frames[i]);
  }
}

int BhRawData::heldFrameCount() const {
  int held = 0;
  for (const BhRDFrame* frame : frames) held += frame != nullptr ? 1 : 0;
  return held;
}

BhRDFrame* BhRawData::frameAt(int number) const {
  if (number < 1 || number > frames.count()) return nullptr;
  return frames[number - 1];
}

int BhRawData::firstFrameNumber() const {
  for (int i = 0; i < frames.count(); ++i) {
    if (frames[i] != nullptr) return i + 1;
  }
  return 0;
}

int BhRawData::previousFrameNumber(int n) const {
  if (n <= 1 || n == firstFrameNumber()) return 0;
  for (int number = std::min(n - 1, frames.count()); number >= 1; --number) {
    if (frames[number - 1] != nullptr) return number;
  }
  return 0;
}

int BhRawData::nextFrameNumber(int n) const {
  const int size = frames.count();
  if (n >= size) return 0;
  for (int number = std::max(n + 1, 1); number <= size; ++number) {
    if (frames[number - 1] != nullptr) return number;
  }
  return 0;
}

void BhRawData::addFrame(const BhRDFrame& frame) {
  const auto number = static_cast<std::int32_t>(frame.frame);
  if (number < 1 || number > kBhRawMaxFrameNumber) {
    pushGlobalErrorf("Invalid frame number.");
    return;
  }
  if (frames.count() < number) frames.setSize(number);
  if (frameCount == 0) cameraCount = frame.cameraCount();
  BhRDFrame*& slot = frames[number - 1];
  if (slot != nullptr) {
    *slot = frame;
    return;
  }
  slot = copyRawFrame(frame);
  ++frameCount;
}

void BhRawData::assignFrame(const BhRDFrame& frame) {
  BhRDFrame* held = frameAt(static_cast<std::int32_t>(frame.frame));
  if (held == nullptr) {
    pushGlobalErrorf("Frame %d does not exist.", static_cast<std::int32_t>(frame.frame));
    return;
  }
  *held = frame;
}

void BhRawData::append(const BhRawData& other) {
  if (other.frameCount == 0) return;
  if (frames.count() != 0 && cameraCount != other.cameraCount) {
    pushGlobalErrorf("Cannot append raw data with differing number of cameras.");
    return;
  }
  if (frameCount == 0) {
    copyFrom(other);
    return;
  }
  // Counts taken first: other may be this set.
  const int offset = frames.count();
  const int otherSize = other.frames.count();
  const int otherFrameCount = other.frameCount;
  frames.setSize(offset + otherSize);
  for (int i = 0; i < otherSize; ++i) {
    const BhRDFrame* source = other.frames[i];
    if (source == nullptr) continue;
    BhRDFrame* copy = copyRawFrame(*source);
    copy->frame = static_cast<std::uint32_t>(offset + i + 1);
    frames[offset + i] = copy;
  }
  frameCount += otherFrameCount;
}

void BhRawData::addCameras(int n) {
  if (n <= 0) return;
  for (BhRDFrame* frame : frames) {
    if (frame == nullptr) continue;
    const int existing = frame->cameras.count();
    frame->cameras.setSize(existing + n);
    for (int i = 0; i < n; ++i) frame->cameras[existing + i] = makeCamera(existing + i + 1).release();
  }
  cameraCount += n;
}

bool BhRawData::operator==(const BhRawData& other) const {
  if (frames.count() != other.frames.count()) return false;
  for (int i = 0; i < frames.count(); ++i) {
    const BhRDFrame* a = frames[i];
    const BhRDFrame* b = other.frames[i];
    if ((a == nullptr) != (b == nullptr)) return false;
    if (a != nullptr && !(*a == *b)) return false;
  }
  return true;
}

// --- Reading ---------------------------------------------------------------------

void BhRawData::read(const char* path) {
  // A large buffer keeps the number of reads from the file small; it is
  // declared first so that it outlives the stream.
  const auto buffer = std::make_unique<char[]>(kReadBufferSize);
  BtCompIFStream stream;
  stream.rdbuf()->pubsetbuf(buffer.get(), kReadBufferSize);
  stream.open(path, &globalErrorChain, std::ios_base::in | std::ios_base::binary);
  if (stream.fail()) return;
  readStream(stream);
  if (newestIsError()) pushGlobalErrorf("Unable to read raw data file \"%s\".", path);
}

void BhRawData::readStream(std::istream& is) {
  if (isBinaryRawStream(is)) {
    mode = kBhRawBinary;
    readBinary(is);
  } else {
    mode = kBhRawText;
    readText(is);
  }
}

void BhRawData::readAs(std::istream& is, int form) {
  if (form == kBhRawBinary) {
    readBinary(is);
  } else {
    readText(is);
  }
}

bool BhRawData::storeReadFrame(BhRDFrame* frame, int& highest, bool reportLast) {
  std::unique_ptr<BhRDFrame> owned(frame);
  const auto number = static_cast<std::int32_t>(frame->frame);
  if (number > kBhRawMaxFrameNumber) {
    pushGlobalErrorf("Frame %d: frame numbers above %d are not supported.", number,
                     kBhRawMaxFrameNumber);
  }
  if (number < 1 || number > kBhRawMaxFrameNumber) {
    pushGlobalErrorf("Invalid frame number.");
    return false;
  }
  if (frames.count() < number) {
    // Whole steps of 500 slots, at least doubling, so that growing costs no
    // reallocation per frame.
    const int steps = (number + kTableStep - 1) / kTableStep;
    frames.setSize(std::max(steps * kTableStep, std::min(2 * frames.count(), kBhRawMaxFrameNumber)));
  }
  if (frames[number - 1] != nullptr) {
    pushGlobalErrorf("Duplicate frame number.");
    if (reportLast) reportLastFrame(highest);
    return false;
  }
  frames[number - 1] = owned.release();
  highest = std::max(highest, number);
  return true;
}

void BhRawData::readText(std::istream& is) {
  clear();
  readRawTextCounts(is, cameraCount, frameCount);
  if (newestIsError()) {
    clear();
    return;
  }
  frames.setSize(kTableStep);
  if (frameCount < 1) {
    frames.clear();
    return;
  }
  int framesRead = 0;
  int highest = 0;
  QuickTextFrames quick(cameraCount);
  std::vector<QuickTextFrames::Ahead> ready;  // read side by side, not yet handed on
  std::size_t nextReady = 0;
  for (;;) {
    if (nextReady == ready.size()) {
      ready.clear();
      nextReady = 0;
      quick.take(is, frameCount - framesRead, ready);
    }
    std::unique_ptr<BhRDFrame> frame;
    if (nextReady < ready.size()) {
      frame = QuickTextFrames::handOn(is, ready[nextReady++]);
    } else {
      frame.reset(newRawFrame());
      frame->readTextHeader(is);
      if (newestIsError()) {
        pushGlobalErrorf("Unable to read frame header.");
        reportLastFrame(highest);
        clear();
        return;
      }
      frame->readTextCameras(is, cameraCount);
      if (is.fail()) {
        pushGlobalErrorf("Unable to read frame data.");
        reportLastFrame(highest);
        clear();
        return;
      }
    }
    if (++framesRead % kCancelInterval == 0 && checkCanceled()) {
      clear();
      return;
    }
    if (!storeReadFrame(frame.release(), highest, true)) {
      clear();
      return;
    }
    if (framesRead == frameCount) {
      frames.resize(highest);
      return;
    }
  }
}

void BhRawData::readBinary(std::istream& is) {
  clear();
  if (!checkRawBinaryHeader(is)) {
    pushGlobalErrorf("File is not a Kel Raw Data File.");
    clear();
    return;
  }
  readRawBinaryCounts(is, cameraCount, frameCount);
  if (newestIsError()) {
    clear();
    return;
  }
  frames.setSize(kTableStep);
  if (frameCount < 1) {
    frames.clear();
    return;
  }
  int framesRead = 0;
  int highest = 0;
  for (;;) {
    std::unique_ptr<BhRDFrame> frame(newRawFrame());
    frame->readBinaryHeader(is);
    if (newestIsError()) {
      pushGlobalErrorf("Unable to read frame header.");
      reportLastFrame(highest);
      clear();
      return;
    }
    frame->readBinaryCameras(is, cameraCount);
    if (is.fail()) {
      pushGlobalErrorf("Unable to read frame data.");
      clear();
      return;
    }
    if (++framesRead % kCancelInterval == 0 && checkCanceled()) {
      clear();
      return;
    }
    if (!storeReadFrame(frame.release(), highest, false)) {
      clear();
      return;
    }
    if (framesRead == frameCount) {
      frames.resize(highest);
      return;
    }
  }
}

// --- Writing ---------------------------------------------------------------------

bool BhRawData::checkWritable(bool binary) const {
  if (binary && cameraCount > kBhRawMaxBinaryCount) {
    pushGlobalErrorf("Cannot write %d cameras in binary raw data; the limit is %d.", cameraCount,
                     kBhRawMaxBinaryCount);
    return false;
  }
  for (const BhRDFrame* frame : frames) {
    if (frame == nullptr) continue;
    const int number = static_cast<int>(frame->frame);
    if (frame->cameraCount() != cameraCount) {
      pushGlobalErrorf("Frame %d has %d cameras, but the raw data has %d.", number,
                       frame->cameraCount(), cameraCount);
      return false;
    }
    if (!binary) continue;
    for (int k = 0; k < frame->cameraCount(); ++k) {
      const BhRDCamera* camera = frame->cameras[k];
      if (camera != nullptr && camera->globs.count() > kBhRawMaxBinaryCount) {
        pushGlobalErrorf(
            "Frame %d, camera %d: cannot write %d globs in binary raw data; the limit is %d.",
            number, k + 1, camera->globs.count(), kBhRawMaxBinaryCount);
        return false;
      }
    }
  }
  return true;
}

void BhRawData::write(std::ostream& os, int form) const {
  if (form == kBhRawText) {
    writeText(os);
  } else if (form == kBhRawBinary) {
    writeBinary(os);
  }
}

void BhRawData::writeText(std::ostream& os) const {
  if (!checkWritable(false)) return;
  writeRawTextCounts(os, cameraCount, heldFrameCount());
  for (const BhRDFrame* frame : frames) {
    if (frame == nullptr) continue;
    frame->writeTextHeader(os);
    frame->writeTextCameras(os);
    os.put('\n');
  }
}

void BhRawData::writeBinary(std::ostream& os) const {
  if (!checkWritable(true)) return;
  writeRawBinaryMagic(os);
  writeRawBinaryCounts(os, cameraCount, heldFrameCount());
  for (const BhRDFrame* frame : frames) {
    if (frame == nullptr) continue;
    frame->writeBinaryHeader(os);
    frame->writeBinaryCameras(os);
  }
}

void BhRawData::writeFile(const char* path) const {
  if (!BtCheckWritable(path, &globalErrorChain)) return;
  BtCompOFStream stream(path, &globalErrorChain,
                        std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
  if (!stream.good()) {
    pushGlobalErrorf("Unable to open \"%s\".", path);
    return;
  }
  write(stream);
  // Only a file written without an error replaces the target.
  if (newestIsError()) {
    stream.discard();
  } else {
    stream.close();
  }
  if (stream.fail() || newestIsError()) {
    pushGlobalErrorf("Unable to write raw data file \"%s\".", path);
  }
}

// --- Header pieces -----------------------------------------------------------------

bool isBinaryRawStream(std::istream& is) {
  const int c = is.peek();
  return c == static_cast<unsigned char>(kBhRawDataMagic[0]);
}

bool isBinaryRawFile(const char* path) {
  if (!BtCheckReadable(path, &globalErrorChain)) return false;
  BtCompIFStream stream(path, &globalErrorChain, std::ios_base::in | std::ios_base::binary);
  if (!stream.good()) {
    pushGlobalErrorf("Unable to open raw data file \"%s\".", path);
    return false;
  }
  return isBinaryRawStream(stream);
}

bool checkRawBinaryHeader(std::istream& is) {
  constexpr int kMagicLineLimit = 30;  // at most 29 characters of the line
  BtStr line;
  line.readUntil(is, kMagicLineLimit, '\n');
  if (line.isNull()) line = "";
  line.trimLeft();
  line.trimRight();
  if (std::strncmp(line.c_str(), kBhRawDataMagic, static_cast<std::size_t>(line.length())) != 0) {
    pushGlobalErrorf("Invalid datafile header id.");
    return false;
  }
  is.ignore(80, '\n');
  is.ignore(1);  // the 'v'
  double version = 0.0;
  if (!(is >> version)) {
    pushGlobalErrorf("Unable to read datafile version number.");
    return false;
  }
  if (std::floor(version) != std::floor(static_cast<double>(kBhRawDataVersion))) {
    pushGlobalErrorf("Unsupported datafile version %.2f.  Application uses version %.2f.", version,
                     static_cast<double>(kBhRawDataVersion));
    is.setstate(std::ios_base::badbit);
    return false;
  }
  is.ignore(1);  // the line end
  return true;
}

bool checkRawTextHeader(std::istream&) { return true; }

bool readRawTextCounts(std::istream& is, std::int32_t& cameraCount, std::int32_t& frameCount) {
  StreamInput in(is);
  int cameras = 0;
  int frames = 0;
  bool ok = false;
  if (!in.readInt(cameras)) {
    pushGlobalErrorf("Unable to read number of cameras.");
  } else if (cameras < 0 || cameras > kBhRawMaxCameraCount) {
    pushGlobalErrorf("Invalid number of cameras %d.", cameras);
    pushGlobalErrorf("Unable to read number of cameras.");
    in.fail();
  } else if (!in.readInt(frames)) {
    pushGlobalErrorf("Unable to read number of frames.");
  } else {
    ok = true;
  }
  cameraCount = cameras;
  frameCount = frames;
  return ok;
}

bool readRawBinaryCounts(std::istream& is, std::int32_t& cameraCount, std::int32_t& frameCount) {
  StreamInput in(is);
  unsigned char size = 0;
  unsigned char header[255];
  if (!in.readBytes(&size, 1)) {
    pushGlobalErrorf("Unable to read header information.");
    return false;
  }
  if (size <= 5) {
    pushGlobalErrorf("Invalid header size.");
    return false;
  }
  if (!in.readBytes(header, size)) {
    pushGlobalErrorf("Unable to read header information.");
    return false;
  }
  cameraCount = u16At(header);
  frameCount = static_cast<std::int32_t>(u32At(header + 2));
  return true;
}

void writeRawTextCounts(std::ostream& os, int cameraCount, int frameCount) {
  char text[32];
  os.write(text, std::snprintf(text, sizeof text, "%d\n%d\n", cameraCount, frameCount));
}

void writeRawBinaryMagic(std::ostream& os) {
  char text[64];
  os.write(text, std::snprintf(text, sizeof text, "%s\nv%.2f\n", kBhRawDataMagic,
                               static_cast<double>(kBhRawDataVersion)));
}

void writeRawBinaryCounts(std::ostream& os, int cameraCount, int frameCount) {
  putU8(os, 6);
  putU16(os, static_cast<unsigned>(cameraCount) & 0xFFFF);
  putU32(os, static_cast<std::uint32_t>(frameCount));
}
