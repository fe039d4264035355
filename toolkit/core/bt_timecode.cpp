/*
 * Converts timecodes between hour/minute/second/frame fields, frame counts, seconds, text and one
 * packed integer, and maps sample frames onto timecodes. Frame arithmetic runs through a 64-bit
 * count of frames since midnight: frameCount64 makes it, and setFromFrameCount wraps it into one
 * day and spreads it over the fields again. Functions on packed values unpack, work on the fields
 * and pack the result. Text is read by BtTimecode::parse alone, which the other string readers
 * wrap. The start estimate projects observed timecodes back to frame 1 and keeps the candidate
 * whose BtFrameTimecodeMap disagrees with the fewest observations. A rate of 0 means that the rate
 * is not known.
 */
#include "toolkit/core/bt_timecode.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "toolkit/core/error_chain.h"

namespace {

constexpr int kSecondsPerDay = 86400;
// Frame numbers a 30-frame drop-frame day skips: two per minute except every
// tenth minute.
constexpr int kDroppedPerDay = 2 * (1440 - 144);

// One row of the table below; the row's index is its BtFrameRateKind value.
struct FrameRateKindInfo {
  const char* name;
  float rate;
  bool dropFrame;
};

// Row order matters: kinds index the table directly, kBtFrameRateKindDropFrame must land on the
// "29.97df" row, and the searches by rate rely on rates that never decrease from row to row.
const FrameRateKindInfo kFrameRateKinds[kBtFrameRateKindCount] = {
    {"23.976", static_cast<float>(24000.0 / 1001.0), false},
    {"24", 24.0f, false},
    {"25", 25.0f, false},
    {"29.97", static_cast<float>(30000.0 / 1001.0), false},
    {"29.97df", static_cast<float>(30000.0 / 1001.0), true},
    {"30", 30.0f, false},
    {"47.952", static_cast<float>(48000.0 / 1001.0), false},
    {"48", 48.0f, false},
    {"59.94", static_cast<float>(60000.0 / 1001.0), false},
    {"60", 60.0f, false},
};

[[noreturn]] void invalidTimecodePart() {
  std::fputs("Invalid timecode part.\n", stderr);
  std::abort();
}

// Number of frame counts in one day at rate (rate > 0).
std::int64_t dayLength(int rate, bool dropFrame) {
  // At 30 drop-frame this is 2592000 - 2592 = 2589408. The subtracted number belongs to 30-frame
  // counting, so dropFrame makes sense only with rate 30.
  return static_cast<std::int64_t>(rate) * kSecondsPerDay -
         (dropFrame ? kDroppedPerDay : 0);
}

// Mathematical modulo: the result lies in [0, m).
std::int64_t wrapInto(std::int64_t value, std::int64_t m) {
  const std::int64_t r = value % m;
  return r < 0 ? r + m : r;
}

// The timecode of a frame count of any size (wrapped into one day).
void setFromFrameCount(BtTimecode& tc, std::int64_t count, int rate,
                       bool dropFrame) {
  // Without a usable rate there is nothing to divide by, so the result is a default timecode, not
  // the old fields.
  if (rate <= 0) {
    tc = BtTimecode();
    return;
  }
  // Wrapping first makes negative counts run back from midnight: -1 at rate 24 becomes 2073599,
  // which is 23:59:59:23.
  std::int64_t n = wrapInto(count, dayLength(rate, dropFrame));
  // Ten drop-frame minutes hold 17982 counts, a minute that skips holds 1798. Count 1799 gains
  // nothing and gives 00:00:59;29; count 1800 gains 2 * (1798 / 1798) = 2 and gives 00:01:00;02;
  // count 17982 gains 18 and gives 00:10:00;00.
  if (dropFrame) {
    // Re-insert the skipped frame numbers (division truncates toward zero,
    // so the last term is 0 in the first 1800 counts of each ten minutes).
    n = n + 18 * (n / 17982) + 2 * ((n % 17982 - 2) / 1798);
  }
  const std::int64_t seconds = n / rate;
  tc.rate = rate;
  tc.frame = static_cast<int>(n % rate);
  tc.hour = static_cast<int>(seconds / 3600 % 24);
  tc.minute = static_cast<int>(seconds % 3600 / 60);
  tc.second = static_cast<int>(seconds % 60);
}

// Frames since midnight of tc at rate, in 64 bits (no overflow for any
// field values).
std::int64_t frameCount64(const BtTimecode& tc, int rate, bool dropFrame) {
  if (rate <= 0) return 0;
  const std::int64_t seconds =
      (static_cast<std::int64_t>(tc.hour) * 60 + tc.minute) * 60 + tc.second;
  std::int64_t n = rate * seconds + tc.frame;
  // The inverse of the step in setFromFrameCount: two numbers off per minute begun, except each
  // tenth. 00:01:00;02 is 1802 - 2 * (1 - 0) = 1800, and 00:10:00;00 is 18000 - 2 * (10 - 1) =
  // 17982.
  if (dropFrame) n -= 2 * (n / 1800 - n / 18000);
  return n;
}

// Moves a packed timecode by a signed number of frames, wrapping at midnight and keeping its rate.
// With a packed rate of 0 the length of a second is unknown, so the value comes back unchanged.
// Counting is non-drop here: at rate 30, one frame after 00:00:59:29 is 00:01:00:00.
BtPackedTimecode addFrames64(const BtPackedTimecode& packed,
                             std::int64_t frames) {
  BtTimecode tc;
  BtUnpackTimecode(packed, tc);
  if (tc.rate <= 0) return packed;
  const std::int64_t day = dayLength(tc.rate, false);
  // Reduce first so that the sum cannot overflow.
  const std::int64_t count = frameCount64(tc, tc.rate, false) + frames % day;
  setFromFrameCount(tc, count, tc.rate, false);
  BtPackedTimecode out;
  tc.pack(out);
  return out;
}

// A rate for a packed timecode from a float rate: round(x), or 0 when that
// is not a valid packed rate.
int packedRateOf(float rate) {
  // Rounding turns 23.976 into 24 and 29.97 into 30, the number of frame numbers in a second. The
  // negated test below also sends NaN to 0.
  const double r = std::floor(static_cast<double>(rate) + 0.5);
  if (!(r >= 0.0 && r <= kBtTimecodeMaxRate)) return 0;
  return static_cast<int>(r);
}

// Text converts completely to a finite double (also finite as a float).
bool parseWholeFloat(const char* text, float* out) {
  if (*text == '\0') return false;
  char* end = nullptr;
  // strtod also accepts words such as "inf" and "nan", hence the finiteness test; the second test,
  // after narrowing, refuses a value such as 1e39 that fits a double but not a float.
  const double value = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(value)) return false;
  const float narrowed = static_cast<float>(value);
  if (!std::isfinite(narrowed)) return false;
  *out = narrowed;
  return true;
}

// Where long is wider than int, a plain cast could turn a huge number into a harmless-looking
// small one.
int clampToInt(long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

// --- BtTimecode: parts --------------------------------------------------------

int BtTimecode::partIndex(int part) {
  // Parts are numbered from 1 and array slots from 0; partAt is the inverse. Both abort on a
  // number outside the four parts, since partValue uses the result as an array index.
  if (part < kHour || part > kFrame) std::abort();
  return part - 1;
}

int BtTimecode::partAt(int index) {
  if (index < 0 || index > 3) std::abort();
  return index + 1;
}

// The largest value a part may have. Frames depend on the rate: 0-23 at rate 24, but up to
// kBtTimecodeMaxFrame when the rate is 0. A part past kFrame gives 0, while one before kHour
// aborts.
int BtTimecode::partMaximum(int part, int rate) {
  switch (part) {
    case kHour:
      return 23;
    case kMinute:
    case kSecond:
      return 59;
    case kFrame:
      return rate == 0 ? kBtTimecodeMaxFrame : rate - 1;
    default:
      if (part < kHour) invalidTimecodePart();
      return 0;
  }
}

// Past the last part the answer is null, so callers that may go beyond kFrame must test for it; a
// part before kHour aborts.
const char* BtTimecode::partName(int part) {
  static const char* const kNames[] = {"hour", "minute", "second", "frame"};
  if (part < kHour) invalidTimecodePart();
  if (part > kFrame) return nullptr;
  return kNames[part - 1];
}

int& BtTimecode::partValue(int part) {
  int* const fields[] = {&hour, &minute, &second, &frame};
  return *fields[partIndex(part)];
}

int BtTimecode::partValue(int part) const {
  const int fields[] = {hour, minute, second, frame};
  return fields[partIndex(part)];
}

void BtTimecode::pack(BtPackedTimecode& out) const {
  out = BtPackTimecode(hour, minute, second, frame, rate);
}

// --- BtTimecode: conversions ----------------------------------------------------

int BtTimecode::toFrameCount(int frameRate, bool dropFrame) const {
  // The count is computed in 64 bits and only then narrowed. Both the rate and the drop-frame
  // choice come from the caller; the timecode's own rate field is not consulted.
  return static_cast<int>(frameCount64(*this, frameRate, dropFrame));
}

void BtTimecode::fromFrameCount(int count, int frameRate, bool dropFrame) {
  setFromFrameCount(*this, count, frameRate, dropFrame);
}

// Hours, minutes and seconds are taken as real time and only the frame is divided by the rate:
// 00:00:01:12 at 24 is 1.5. A rate of 0 or less gives 0.0 for the whole timecode, not just for its
// frame part.
double BtTimecode::toSeconds(int frameRate) const {
  if (frameRate <= 0) return 0.0;
  return (hour * 3600.0 + minute * 60.0 + second) +
         static_cast<double>(frame) / frameRate;
}

void BtTimecode::fromSeconds(int frameRate, double seconds) {
  if (frameRate <= 0) {
    *this = BtTimecode();
    return;
  }
  // Rounding down picks the frame that is showing at that moment: 1.5 s at 24 is count 36, or
  // 00:00:01:12. A negative time counts back from midnight, so -0.5 s at 24 gives 23:59:59:12.
  // Infinite or NaN input is taken as 0, because it could not be converted to an integer.
  double count = std::floor(seconds * frameRate);
  if (!std::isfinite(count)) count = 0.0;
  // Reduce to less than a day so that the count fits an integer.
  count = std::fmod(count, static_cast<double>(dayLength(frameRate, false)));
  setFromFrameCount(*this, static_cast<std::int64_t>(count), frameRate, false);
}

// Steps one frame forward and returns the new value of the highest field that changed: 00:00:59:23
// at 24 becomes 00:01:00:00 and returns 1. The day wraps to hour 0. No drop-frame numbers are
// skipped, and the rate field is neither read nor set.
int BtTimecode::increment(int frameRate) {
  if (frame + 1 < frameRate) return ++frame;
  frame = 0;
  if (second + 1 < 60) return ++second;
  second = 0;
  if (minute + 1 <= 59) return ++minute;
  minute = 0;
  hour = hour + 1 > 23 ? 0 : hour + 1;
  return hour;
}

// The mirror of increment: each field that would go below 0 takes its maximum and borrows from the
// next. 00:00:00:00 at 24 becomes 23:59:59:23 and returns 23.
int BtTimecode::decrement(int frameRate) {
  if (frame - 1 >= 0) return --frame;
  frame = frameRate - 1;
  if (second - 1 >= 0) return --second;
  second = 59;
  if (minute - 1 >= 0) return --minute;
  minute = 59;
  hour = hour - 1 < 0 ? 23 : hour - 1;
  return hour;
}

// Brings fields that ran over their maximum back in range, from frames up to hours, as after
// adding two timecodes field by field. Each field hands on one carry at most, so it must start
// below twice its span, and negative fields are not handled. 00:00:59:30 at 24 becomes
// 00:01:00:06. A carry out of the hours is dropped, which wraps the day.
void BtTimecode::carry(int frameRate) {
  int* const fields[] = {&frame, &second, &minute, &hour};
  const int maxima[] = {frameRate - 1, 59, 59, 23};
  int carried = 0;
  for (int i = 0; i < 4; ++i) {
    int& value = *fields[i];
    value += carried;
    carried = 0;
    if (value > maxima[i]) {
      value -= maxima[i] + 1;
      carried = 1;
    }
  }
}

// Uses the timecode's own rate, so frame 24 is invalid at rate 24 but is held only to
// kBtTimecodeMaxFrame when the rate is 0.
bool BtTimecode::isPartValid(int part) const {
  const int value = partValue(part);
  return value >= 0 && value <= partMaximum(part, rate);
}

bool BtTimecode::isValid() const {
  for (int part = kHour; part <= kFrame; ++part) {
    if (!isPartValid(part)) return false;
  }
  return true;
}

// --- BtTimecode: text -------------------------------------------------------------

BtStr BtTimecode::format(bool dropFrame, bool withRate, float fraction) const {
  BtStr text;
  text.format("%02d:%02d:%02d%c%02d", hour, minute, second,
              dropFrame ? ';' : ':', frame);
  // A fraction of exactly -1 means "none", the value parse reports when the text has no fraction.
  // Otherwise only the text from the point on is appended: 0.25 prints as "0.2500" and adds
  // ".2500".
  if (!(fraction == -1.0f)) {
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.4f", static_cast<double>(fraction));
    // "nan" and "inf" have no '.', and then nothing is appended.
    if (const char* dot = std::strchr(digits, '.')) text += dot;
  }
  if (withRate && rate > 0) text.appendFormat("/%d", rate);
  return text;
}

BtStr BtTimecode::toString(bool withRate) const {
  return format(false, withRate, -1.0f);
}

// Reads "hh:mm:ss:ff", where ';' before the frames marks drop-frame, then an optional ".fraction"
// and an optional "/rate". Null text counts as empty and fails. Fields go into out as they are
// read, so a failed call can leave out partly changed, while out.rate is set only on success. With
// report false, failures push no message.
bool BtTimecode::parse(const char* text, BtTimecode& out, float& fraction,
                       bool& dropFrame, bool report) {
  fraction = -1.0f;
  dropFrame = false;
  if (text == nullptr) text = "";

  // The rate after the first '/'.
  int parsedRate = 0;
  // The rate stands last in the text but is read first, because the limit on the frame field
  // depends on it: "01:02:03:24/24" is refused, while without the rate 24 is held only to
  // kBtTimecodeMaxFrame.
  const char* slash = std::strchr(text, '/');
  if (slash != nullptr) {
    if (slash[1] == '\0') {
      if (report) pushGlobalErrorf("No value given for timecode frame rate.");
      return false;
    }
    int rateValue = 0;
    if (!BtStr(slash + 1).toInt(&rateValue) || rateValue < 1) {
      if (report) {
        pushGlobalErrorf("Invalid value \"%s\" given for timecode frame rate.",
                         slash + 1);
      }
      return false;
    }
    if (rateValue > kBtTimecodeMaxRate) {
      if (report) {
        pushGlobalErrorf("The timecode frame rate cannot be greater than %d.",
                         kBtTimecodeMaxRate);
      }
      return false;
    }
    parsedRate = rateValue;
  }
  const std::string body =
      slash != nullptr ? std::string(text, slash) : std::string(text);

  const char* p = body.c_str();
  for (int part = kHour; part <= kFrame; ++part) {
    const char* name = partName(part);
    if (*p == '\0') {
      if (report) pushGlobalErrorf("No value given for %s.", name);
      return false;
    }
    // strtol would skip leading white space, so "01: 02" must be stopped here.
    if (std::isspace(static_cast<unsigned char>(*p))) {
      if (report) pushGlobalErrorf("Invalid character ' ' in timecode.");
      return false;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(p, &end, 10);
    if (end == p) {
      if (report) {
        // Quotes only the text up to the next colon. An empty field, as in "01::03", leaves
        // nothing to quote and is reported as missing.
        const std::string rest(p, std::strcspn(p, ":"));
        if (rest.empty()) {
          pushGlobalErrorf("No value given for %s.", name);
        } else {
          pushGlobalErrorf("Invalid value (%s) for %s.", rest.c_str(), name);
        }
      }
      return false;
    }
    // Clamping matters only for values that the range test below refuses; an accepted value is
    // stored as it is.
    out.partValue(part) = clampToInt(value);
    p = end;
    const int maximum = partMaximum(part, parsedRate);
    // The range test is made on the long, so that no huge value can pass by
    // wrapping.
    if (value < 0 || value > maximum) {
      if (report) {
        pushGlobalErrorf(
            "Invalid value (%ld) for %s.  Valid range of value is 0-%d.", value,
            name, maximum);
      }
      return false;
    }
    // What follows the frames is dealt with after the loop. Text that ends early, such as "01:02",
    // goes round once more so that the check at the top can name the missing part, here the
    // second.
    if (part == kFrame || *p == '\0') continue;
    if (*p == ':' || (part == kSecond && *p == ';')) {
      if (*p == ';') dropFrame = true;
      ++p;
    } else {
      if (report) {
        pushGlobalErrorf("Expecting separator character '%c' after %s.", *p,
                         name);
      }
      return false;
    }
  }

  if (*p == '.') {
    // p still points at the '.', so the leading zero makes ".25" into "0.25". The whole rest must
    // convert, so ".25x" is refused.
    const std::string number = std::string("0") + p;
    float value = 0.0f;
    if (!parseWholeFloat(number.c_str(), &value)) {
      if (report) {
        pushGlobalErrorf("Invalid value \"%s\" for timecode fraction.", p);
      }
      return false;
    }
    fraction = value;
  } else if (*p != '\0') {
    if (report) {
      pushGlobalErrorf("Unexpected extra characters \"%s\" in timecode.", p);
    }
    return false;
  }
  out.rate = parsedRate;
  return true;
}

// For callers that need only the fields and the rate: a fraction or a ';' is accepted in the text,
// but dropped.
bool BtTimecode::fromString(const char* text, BtTimecode& out, bool report) {
  float fraction = 0.0f;
  bool dropFrame = false;
  return parse(text, out, fraction, dropFrame, report);
}

// --- Packed timecodes ---------------------------------------------------------------

BtPackedTimecode BtPackTimecode(int hour, int minute, int second, int frame,
                                int rate) {
  // Unsigned arithmetic: out-of-range fields wrap instead of overflowing.
  const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
  // A mixed-radix number with the rate as lowest digit (0-157), then the frame (0-156), then
  // seconds, minutes and hours; fields outside these ranges spill into their neighbours.
  // 01:00:00:00 at 24 is 3600 * 157 * 158 + 24 = 89301624. A whole day spans 86400 * 157 * 158 =
  // 2143238400 values, just below 2^31, so valid timecodes stay non-negative as signed ints.
  return (((u(hour) * 60u + u(minute)) * 60u + u(second)) * 157u + u(frame)) *
             158u +
         u(rate);
}

void BtUnpackTimecode(const BtPackedTimecode& packed, BtTimecode& out) {
  const std::uint32_t v = packed;
  out.rate = static_cast<int>(v % 158u);
  // Peels off the digits in reverse order of packing. Without the rate, an hour is 3600 * 157 =
  // 565200 units and a minute is 60 * 157 = 9420.
  const std::uint32_t q = v / 158u;
  out.hour = static_cast<int>(q / 565200u);
  const std::uint32_t r = q - static_cast<std::uint32_t>(out.hour) * 565200u;
  out.minute = static_cast<int>(r / 9420u);
  const std::uint32_t r2 = r - static_cast<std::uint32_t>(out.minute) * 9420u;
  out.second = static_cast<int>(r2 / 157u);
  out.frame = static_cast<int>(r2 - static_cast<std::uint32_t>(out.second) * 157u);
}

int BtPackedTimecodeRate(const BtPackedTimecode& packed) {
  return static_cast<int>(packed % 158u);
}

// Replaces only the rate digit. The frame number stays as it is and is not converted, so the same
// digits may stand for another moment under the new rate.
void BtSetPackedTimecodeRate(BtPackedTimecode& packed, int rate) {
  BtTimecode tc;
  BtUnpackTimecode(packed, tc);
  tc.rate = rate;
  tc.pack(packed);
}

BtPackedTimecode BtPackedTimecodeAddFrames(const BtPackedTimecode& packed,
                                           int frames) {
  return addFrames64(packed, frames);
}

namespace {

// Takes the shorter way round midnight: 23:59:59 minus 00:00:01 is 86398 s, which becomes -2 s. A
// difference of exactly half a day is left alone, with either sign.
double intoHalfDay(double seconds) {
  if (seconds > 43200.0) return seconds - 86400.0;
  if (seconds < -43200.0) return seconds + 86400.0;
  return seconds;
}

}  // namespace

double BtPackedTimecodeSecondsBetween(const BtPackedTimecode& a,
                                      const BtPackedTimecode& b, int rate) {
  BtTimecode ta;
  BtTimecode tb;
  BtUnpackTimecode(a, ta);
  BtUnpackTimecode(b, tb);
  return intoHalfDay(ta.toSeconds(rate) - tb.toSeconds(rate));
}

// Measures each timecode at its own packed rate. One whose rate is 0 counts as 0 seconds whatever
// its fields say, so use the overload with a rate for such values.
double BtPackedTimecodeSecondsBetween(const BtPackedTimecode& a,
                                      const BtPackedTimecode& b) {
  BtTimecode ta;
  BtTimecode tb;
  BtUnpackTimecode(a, ta);
  BtUnpackTimecode(b, tb);
  return intoHalfDay(ta.toSeconds(ta.rate) - tb.toSeconds(tb.rate));
}

// Compares hours first and frames last and ignores the rates, so 00:00:01:10 at 24 and at 30 are
// equal here although their packed values differ. There is no wrap at midnight: 23:59:59:00 is
// greater than 00:00:00:00.
int BtComparePackedTimecodes(const BtPackedTimecode& a,
                             const BtPackedTimecode& b) {
  BtTimecode ta;
  BtTimecode tb;
  BtUnpackTimecode(a, ta);
  BtUnpackTimecode(b, tb);
  for (int part = BtTimecode::kHour; part <= BtTimecode::kFrame; ++part) {
    const int va = ta.partValue(part);
    const int vb = tb.partValue(part);
    if (va < vb) return -1;
    if (va > vb) return 1;
  }
  return 0;
}

BtStr BtFormatPackedTimecode(const BtPackedTimecode& packed, bool dropFrame,
                             bool withRate, float fraction) {
  BtTimecode tc;
  BtUnpackTimecode(packed, tc);
  return tc.format(dropFrame, withRate, fraction);
}

BtStr BtPackedTimecodeToString(const BtPackedTimecode& packed, bool withRate) {
  return BtFormatPackedTimecode(packed, false, withRate, -1.0f);
}

// The packed result is written only on success, but fraction and dropFrame are reset even when the
// text is refused.
bool BtParsePackedTimecode(const char* text, BtPackedTimecode& out,
                           float& fraction, bool& dropFrame, bool report) {
  BtTimecode tc;
  if (!BtTimecode::parse(text, tc, fraction, dropFrame, report)) return false;
  tc.pack(out);
  return true;
}

bool BtPackedTimecodeFromString(const char* text, BtPackedTimecode& out,
                                bool report) {
  float fraction = 0.0f;
  bool dropFrame = false;
  return BtParsePackedTimecode(text, out, fraction, dropFrame, report);
}

// --- Records ------------------------------------------------------------------------

void BtFractionalTimecode::interpolate(BtPackedTimecode& outTimecode,
                                       float& outFraction,
                                       const BtPackedTimecode& a,
                                       const BtPackedTimecode& b, float fa,
                                       float fb, float t) {
  // Different timecodes are taken to be neighbours, with b one frame after a, so b's fraction lies
  // one whole frame further on. With fa = fb = 0.5 and t = 0.75, f is 0.125 + 1.125 = 1.25, which
  // gives b with fraction 0.25.
  const float target = a == b ? fb : fb + 1.0f;
  const float f = fa * (1.0f - t) + target * t;
  if (f < 1.0f) {
    outTimecode = a;
    outFraction = f;
  } else {
    outTimecode = b;
    outFraction = f - 1.0f;
  }
}

BtPackedTimecode BtTimecodeAtFrame(const char* startText, bool dropFrame,
                                   int startIndex, int frameIndex,
                                   float* fractionOut, float timecodeRate,
                                   float sampleRate, bool* parsedOut) {
  // The subtraction is done in 64 bits because two ints far apart could overflow.
  const float samples = static_cast<float>(static_cast<std::int64_t>(frameIndex) -
                                           startIndex);
  // Timecode frames elapsed since the start sample: at rates 24 and 120, seven samples on is 1.4,
  // so one whole frame and a fraction of 0.4. A sample rate of 0 gives infinity or NaN, which is
  // replaced by 0.
  float offset = timecodeRate / sampleRate * samples;
  if (!std::isfinite(offset)) offset = 0.0f;
  // Rounding down keeps the fraction non-negative before the start too: -0.25 splits into -1 and
  // 0.75.
  const float whole = std::floor(offset);

  BtTimecode start;
  float fraction = 0.0f;
  bool startDropFrame = false;
  const bool parsed = startText != nullptr &&
                      BtTimecode::parse(startText, start, fraction,
                                        startDropFrame, false);
  // A failed parse may have filled some fields, so the start is reset to the default. The fraction
  // and the ';' of a good start text are not used: the dropFrame argument decides how frames are
  // counted.
  if (!parsed) start = BtTimecode();
  if (parsedOut != nullptr) *parsedOut = parsed;

  const int rate = packedRateOf(timecodeRate);
  start.rate = rate;
  BtTimecode result;
  // When the rate cannot be packed, result keeps its default fields; the fraction is still
  // computed from the unrounded rates.
  if (rate > 0) {
    // Reduce the offset to less than a day so that it fits an integer.
    const double day = static_cast<double>(dayLength(rate, dropFrame));
    const auto frames =
        static_cast<std::int64_t>(std::fmod(static_cast<double>(whole), day));
    setFromFrameCount(result, frames + frameCount64(start, rate, dropFrame),
                      rate, dropFrame);
  }
  BtPackedTimecode packed;
  result.pack(packed);
  if (fractionOut != nullptr) *fractionOut = offset - whole;
  return packed;
}

// --- Sample-to-timecode map ----------------------------------------------------------

BtFrameTimecodeMap::BtFrameTimecodeMap(const BtFractionalTimecode& startIn,
                                       int startIndexIn, float timecodeRateIn,
                                       float sampleRateIn)
    : timecodeRate(timecodeRateIn),
      sampleRate(sampleRateIn),
      start(startIn),
      startIndex(startIndexIn) {}

// Finds the timecode and fraction at a sample frame in integer ticks, sK of them to one timecode
// frame, so that rounding errors do not grow with the distance from the start. At rates 30 and
// 120, five samples on is 5 * 30030 = 150150 ticks of 120120 each: one frame and 0.25. The start's
// packed rate must be set, or addFrames64 leaves the timecode where it is.
BtFractionalTimecode BtFrameTimecodeMap::timecodeAt(int frameIndex) const {
  // Rates scaled by 1001 (the products in float, the rounding in double).
  const double tcScaled =
      std::floor(static_cast<double>(timecodeRate * 1001.0f) + 0.5);
  const double sampleScaled =
      std::floor(static_cast<double>(sampleRate * 1001.0f) + 0.5);
  // Bounds keep every product below in 64 bits.
  constexpr double kMaxScaled = 1e9;
  // Written as negated ranges so that NaN rates are caught too. Without usable rates each frame
  // index gets the start timecode with fraction 0.
  if (!(sampleScaled >= 1.0 && sampleScaled <= kMaxScaled) ||
      !(std::fabs(tcScaled) <= kMaxScaled)) {
    return BtFractionalTimecode{start.timecode, 0.0f};
  }
  const auto tcK = static_cast<std::int64_t>(tcScaled);
  const auto sK = static_cast<std::int64_t>(sampleScaled);
  const float startPart =
      std::trunc(start.fraction * static_cast<float>(sK));
  // A NaN or enormous fraction fails this comparison and counts as 0 ticks, since converting it to
  // an integer would be undefined.
  const std::int64_t startTicks =
      std::fabs(startPart) <= kMaxScaled * kMaxScaled
          ? static_cast<std::int64_t>(startPart)
          : 0;

  const std::int64_t ticks =
      (static_cast<std::int64_t>(frameIndex) - startIndex) * tcK + startTicks;
  std::int64_t whole = ticks / sK;
  std::int64_t rem = ticks % sK;
  // Integer division truncates toward zero, so frames before the start need one step down to keep
  // the fraction in [0, 1). At rates 30 and 120, one sample before is -30030 ticks: whole 0 and
  // rem -30030 become -1 and 90090, a fraction of 0.75.
  if (rem < 0) {
    whole -= 1;
    rem += sK;
  }
  return BtFractionalTimecode{
      addFrames64(start.timecode, whole),
      static_cast<float>(rem) / static_cast<float>(sK)};
}

int BtFrameTimecodeMap::countMismatches(
    const BtDArray<BtTimecodeFrame>& list) const {
  int mismatches = 0;
  for (int i = 0; i < list.count(); ++i) {
    BtPackedTimecode predicted = timecodeAt(list[i].frame).timecode;
    BtPackedTimecode actual = list[i].timecode;
    // Clearing both rates leaves only the time fields to compare, so entries recorded without a
    // rate can still match. Fractions play no part.
    BtSetPackedTimecodeRate(predicted, 0);
    BtSetPackedTimecodeRate(actual, 0);
    if (predicted != actual) ++mismatches;
  }
  return mismatches;
}

// Takes each observation in turn as exact, with fraction 0 at its own frame, and works out which
// timecode frame 1 would then have. The set drops duplicates, so the result holds distinct starts
// in ascending order, and an empty list gives an empty result.
BtDArray<BtFractionalTimecode> BtTimecodeStartCandidates(
    const BtDArray<BtTimecodeFrame>& list, float timecodeRate,
    float sampleRate) {
  BtDArray<BtFractionalTimecode> result;
  if (list.count() == 0) return result;
  const int rate = packedRateOf(timecodeRate);
  // Ordered by packed value (as a signed int), then fraction.
  std::set<std::pair<std::int32_t, float>> candidates;
  for (int i = 0; i < list.count(); ++i) {
    BtFractionalTimecode start{list[i].timecode, 0.0f};
    BtSetPackedTimecodeRate(start.timecode, rate);
    const BtFrameTimecodeMap map(start, list[i].frame, timecodeRate,
                                 sampleRate);
    const BtFractionalTimecode first = map.timecodeAt(1);
    // Rounding up to hundredths, as 0.333 to 0.34, merges starts that differ by less. A fraction
    // above 0.99 can become 1.0, which timecodeAt carries into the next frame.
    const float fraction = std::ceil(100.0f * first.fraction) / 100.0f;
    candidates.insert({static_cast<std::int32_t>(first.timecode), fraction});
  }
  for (const auto& [packed, fraction] : candidates) {
    result.append(BtFractionalTimecode{static_cast<BtPackedTimecode>(packed),
                                       fraction});
  }
  return result;
}

// Tries every candidate against the whole list, so the work grows with candidates times
// observations. An empty list gives packed value 0 with fraction 0.
BtFractionalTimecode BtEstimateTimecodeStart(
    const BtDArray<BtTimecodeFrame>& list, float timecodeRate,
    float sampleRate) {
  const BtDArray<BtFractionalTimecode> candidates =
      BtTimecodeStartCandidates(list, timecodeRate, sampleRate);
  BtFractionalTimecode best{0, 0.0f};
  int bestMismatches = 0;
  for (int i = 0; i < candidates.count(); ++i) {
    const BtFractionalTimecode& candidate = candidates[i];
    const BtFrameTimecodeMap map(candidate, 1, timecodeRate, sampleRate);
    const int mismatches = map.countMismatches(list);
    const auto later = [](const BtFractionalTimecode& x,
                          const BtFractionalTimecode& y) {
      const auto px = static_cast<std::int32_t>(x.timecode);
      const auto py = static_cast<std::int32_t>(y.timecode);
      return px > py || (px == py && x.fraction > y.fraction);
    };
    // The first candidate must be taken unconditionally, since bestMismatches starts at 0 and
    // nothing could beat it. On a tie the later start wins; later means the larger packed value,
    // so 23:59:59:00 beats 00:00:00:00.
    if (i == 0 || mismatches < bestMismatches ||
        (mismatches == bestMismatches && later(candidate, best))) {
      best = candidate;
      bestMismatches = mismatches;
    }
  }
  return best;
}

// --- Frame-rate kinds -------------------------------------------------------------------

namespace {

// Guards the table lookups: a kind without a row gets an empty name and rate 0, while
// kBtFrameRateKindAbort ends the program before this test.
bool isTableKind(BtFrameRateKind kind) {
  return kind >= 0 && kind < kBtFrameRateKindCount;
}

}  // namespace

BtStr BtFrameRateKindName(BtFrameRateKind kind) {
  if (kind == kBtFrameRateKindAbort) std::abort();
  if (!isTableKind(kind)) return BtStr();
  return BtStr(kFrameRateKinds[kind].name);
}

float BtFrameRateKindRate(BtFrameRateKind kind) {
  if (kind == kBtFrameRateKindAbort) std::abort();
  if (!isTableKind(kind)) return 0.0f;
  return kFrameRateKinds[kind].rate;
}

void BtFrameRateKindInfo(float* rate, bool* dropFrame, BtFrameRateKind kind) {
  const float kindRate = BtFrameRateKindRate(kind);
  if (rate != nullptr) *rate = kindRate;
  if (dropFrame != nullptr) *dropFrame = kind == kBtFrameRateKindDropFrame;
}

BtFrameRateKind BtFrameRateKindFromName(const BtStr& text) {
  if (text.isNull()) return kBtFrameRateKindNone;
  for (int kind = 0; kind < kBtFrameRateKindCount; ++kind) {
    if (std::strcmp(text.c_str(), kFrameRateKinds[kind].name) == 0) return kind;
  }
  return kBtFrameRateKindNone;
}

// Finds the kind within 0.0001 of rate, so a typed 29.97 matches 30000/1001. Failing that, it
// gives the nearest lower kind unless exactOnly is set: 26 gives the kind of 25. Only rows with
// the same drop-frame flag count, and a rate below all of them gives kBtFrameRateKindNone.
BtFrameRateKind BtFrameRateKindFromRate(bool dropFrame, bool exactOnly,
                                        float rate) {
  BtFrameRateKind lastBelow = kBtFrameRateKindNone;
  for (int kind = 0; kind < kBtFrameRateKindCount; ++kind) {
    const FrameRateKindInfo& info = kFrameRateKinds[kind];
    if (info.dropFrame != dropFrame) continue;
    if (std::fabs(info.rate - rate) <= 0.0001f) return kind;
    if (info.rate < rate) lastBelow = kind;
  }
  return exactOnly ? kBtFrameRateKindNone : lastBelow;
}

// Leaves a rate that matches a kind as it is and raises others to the next standard one: 26
// becomes 29.97, and 10 becomes 23.976. Rates above 60 come down to 60, and a drop-frame rate
// without a match becomes the one drop-frame rate.
float BtStandardFrameRate(bool dropFrame, float rate) {
  if (BtFrameRateKindFromRate(dropFrame, true, rate) != kBtFrameRateKindNone) {
    return rate;
  }
  if (dropFrame) return kFrameRateKinds[kBtFrameRateKindDropFrame].rate;
  if (rate - 60.0f > 0.0001f) return 60.0f;
  const BtFrameRateKind below = BtFrameRateKindFromRate(false, false, rate);
  if (below == kBtFrameRateKindNone) return kFrameRateKinds[0].rate;
  // The drop-frame row has to be stepped over: 29.98 lies just above "29.97", whose next row is
  // "29.97df", and must give 30.
  for (int kind = below + 1; kind < kBtFrameRateKindCount; ++kind) {
    if (!kFrameRateKinds[kind].dropFrame) return kFrameRateKinds[kind].rate;
  }
  return 60.0f;
}
