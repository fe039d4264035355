// Video timecode: hours, minutes, seconds and frames at a frame rate.
//
// Data layout
//   BtTimecode         five ints: hour, minute, second, frame, rate (frames
//                      per second; 0 = no rate). Default-constructed zero.
//                      Parts are numbered 1 hour, 2 minute, 3 second, 4 frame.
//   BtPackedTimecode   one u32 = (((hour*60 + minute)*60 + second)*157 + frame)
//                      *158 + rate. So frame <= 156 and rate <= 157; every
//                      valid value is below 2^31, and with equal rates the
//                      integer order is the time order. Frame records and
//                      files keep this form.
//   BtTimecodeFrame    packed timecode, then int frame number (8 bytes).
//   BtFractionalTimecode  packed timecode, then float fraction of a frame
//                      (8 bytes, normally in [0, 1)).
//   BtFrameTimecodeMap the linear map from a sample index to a fractional
//                      timecode: timecodeRate, sampleRate, start, startIndex.
//   BtFrameRateKind    an int naming one of ten standard rates:
//                        0 "23.976"  1 "24"   2 "25"      3 "29.97"
//                        4 "29.97df" 5 "30"   6 "47.952"  7 "48"
//                        8 "59.94"   9 "60"
//                      (NTSC rates are n*1000/1001 as float; only kind 4 is
//                      drop frame). 10 is a programming error (the look-ups
//                      abort); 11 means none.
//
// Contract
//   - Drop frame is 30-frame NTSC drop frame: frame numbers 0 and 1 of every
//     minute except each tenth minute are skipped.
//   - Frame counts wrap into one day (24 hours; a drop-frame day has 2592
//     fewer counts).
//   - A rate of 0 or below has no frames to count: conversions with it give 0
//     frames, 0 seconds and the zero timecode; adding frames to a packed
//     timecode without a rate leaves it unchanged. Nothing divides by zero.
//   - The text form is "hh:mm:ss:ff" (';' before the frames for drop frame),
//     optionally followed by a fraction ".dddd" and a rate "/r". Parsing
//     reports its failures on globalErrorChain, only when asked to.
//   - Timecode part 0 and frame-rate kind 10 abort the process (programming
//     errors); the part messages say "Invalid timecode part.".
#ifndef NADLET_TOOLKIT_CORE_BT_TIMECODE_H
#define NADLET_TOOLKIT_CORE_BT_TIMECODE_H

#include <cstdint>

#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_str.h"

using BtPackedTimecode = std::uint32_t;

// Largest frame number that fits a packed timecode, and the largest rate.
constexpr int kBtTimecodeMaxFrame = 156;
constexpr int kBtTimecodeMaxRate = 157;

struct BtTimecode {
  enum Part { kHour = 1, kMinute = 2, kSecond = 3, kFrame = 4 };

  int hour = 0;
  int minute = 0;
  int second = 0;
  int frame = 0;
  int rate = 0;

  // Part 1..4 to field index 0..3 and back; any other argument aborts.
  static int partIndex(int part);
  static int partAt(int index);
  // hour 23, minute 59, second 59, frame rate - 1 (156 without a rate); a
  // part above 4 gives 0; part 0 (or below) writes "Invalid timecode part.\n"
  // to stderr and aborts.
  static int partMaximum(int part, int rate);
  // "hour", "minute", "second", "frame"; part 0 as partMaximum; above 4 null.
  static const char* partName(int part);

  // The field of a part (1..4).
  int& partValue(int part);
  int partValue(int part) const;

  void pack(BtPackedTimecode& out) const;

  // Frames since midnight: rate * seconds + frame, less the dropped frame
  // numbers with dropFrame. 0 when rate <= 0.
  int toFrameCount(int rate, bool dropFrame) const;
  // The timecode of a frame count, wrapped into one day; the rate field is
  // set to rate. rate <= 0 gives the zero timecode.
  void fromFrameCount(int count, int rate, bool dropFrame);
  // Seconds since midnight, frames as a fraction of a second; 0 when
  // rate <= 0.
  double toSeconds(int rate) const;
  // fromFrameCount(floor(seconds * rate), rate, no drop frame).
  void fromSeconds(int rate, double seconds);

  // One frame later (wrapping into the next second, minute, hour, day);
  // returns the new value of the last field changed.
  int increment(int rate);
  // One frame earlier; the mirror of increment.
  int decrement(int rate);
  // Brings frame, second, minute and hour into range by carrying one unit
  // from each field that exceeds its maximum into the next (once per field);
  // the carry out of the hour is dropped. rate must be above 0.
  void carry(int rate);

  bool isPartValid(int part) const;  // 0 <= value <= partMaximum(part, rate)
  bool isValid() const;              // all four parts valid

  // "%02d:%02d:%02d%c%02d" with ';' before the frame for drop frame; when
  // fraction is not exactly -1, its "%.4f" text from the '.' on; when withRate
  // and rate > 0, "/" and the rate. Example: 01:02:03;04.5000/30.
  BtStr format(bool dropFrame, bool withRate, float fraction) const;
  BtStr toString(bool withRate) const;  // no drop frame, no fraction

  // Parses "h:m:s:f" with an optional ';' before the frame (drop frame), an
  // optional ".fraction" after it and an optional "/rate" at the end. out is
  // written part by part (also when a later part fails); its rate field is
  // set only on success. fraction is -1 when none was given. Failures go to
  // globalErrorChain when report is set; every failure returns false.
  static bool parse(const char* text, BtTimecode& out, float& fraction,
                    bool& dropFrame, bool report);
  // parse, discarding fraction and drop-frame mark.
  static bool fromString(const char* text, BtTimecode& out, bool report);
};

// --- Packed timecodes ---------------------------------------------------------
BtPackedTimecode BtPackTimecode(int hour, int minute, int second, int frame,
                                int rate);
void BtUnpackTimecode(const BtPackedTimecode& packed, BtTimecode& out);
int BtPackedTimecodeRate(const BtPackedTimecode& packed);
void BtSetPackedTimecodeRate(BtPackedTimecode& packed, int rate);

// frames later (or earlier when negative) at the timecode's own rate,
// wrapped into one day; unchanged when the timecode has no rate.
BtPackedTimecode BtPackedTimecodeAddFrames(const BtPackedTimecode& packed,
                                           int frames);
// Seconds from b to a (a - b) at the given rate, brought into
// [-43200, 43200] by one day.
double BtPackedTimecodeSecondsBetween(const BtPackedTimecode& a,
                                      const BtPackedTimecode& b, int rate);
// The same, each timecode at its own rate.
double BtPackedTimecodeSecondsBetween(const BtPackedTimecode& a,
                                      const BtPackedTimecode& b);
// -1, 0 or 1 comparing hour, minute, second, frame; rates ignored.
int BtComparePackedTimecodes(const BtPackedTimecode& a,
                             const BtPackedTimecode& b);

BtStr BtFormatPackedTimecode(const BtPackedTimecode& packed, bool dropFrame,
                             bool withRate, float fraction);
BtStr BtPackedTimecodeToString(const BtPackedTimecode& packed, bool withRate);
// BtTimecode::parse into a zero timecode; out is written only on success.
bool BtParsePackedTimecode(const char* text, BtPackedTimecode& out,
                           float& fraction, bool& dropFrame, bool report);
bool BtPackedTimecodeFromString(const char* text, BtPackedTimecode& out,
                                bool report);

// --- Records ------------------------------------------------------------------
struct BtTimecodeFrame {
  BtPackedTimecode timecode = 0;
  int frame = 0;
};

struct BtFractionalTimecode {
  BtPackedTimecode timecode = 0;
  float fraction = 0.0f;

  // Interpolates between a (fraction fa) and b (fraction fb) at t in [0, 1];
  // b is a or the frame after it. f = fa (1 - t) + (a == b ? fb : fb + 1) t;
  // f below 1 gives (a, f), else (b, f - 1). a == b compares whole packed
  // values (rates included).
  static void interpolate(BtPackedTimecode& outTimecode, float& outFraction,
                          const BtPackedTimecode& a, const BtPackedTimecode& b,
                          float fa, float fb, float t);
};

// The packed timecode of frameIndex when startText is the timecode of
// startIndex and timecode advances timecodeRate / sampleRate frames per
// sample; *fractionOut (when given) receives the fraction of a frame. The
// rate of the result is round(timecodeRate). A startText that does not parse
// starts from 00:00:00:00 and clears *parsedOut (when given); a
// non-finite offset counts as 0.
BtPackedTimecode BtTimecodeAtFrame(const char* startText, bool dropFrame,
                                   int startIndex, int frameIndex,
                                   float* fractionOut, float timecodeRate,
                                   float sampleRate,
                                   bool* parsedOut = nullptr);

// --- Linear sample-to-timecode map and start estimation ----------------------
class BtFrameTimecodeMap {
 public:
  BtFrameTimecodeMap(const BtFractionalTimecode& start, int startIndex,
                     float timecodeRate, float sampleRate);

  // The timecode of a sample: rates enter scaled by 1001 as integers so that
  // NTSC rates are exact. Rates that give no usable scale (a sample rate
  // below 0.0005, non-finite or huge rates) give the start timecode with
  // fraction 0.
  BtFractionalTimecode timecodeAt(int frameIndex) const;
  // Number of entries whose timecode (rates ignored) differs from the one
  // the map gives for their frame number.
  int countMismatches(const BtDArray<BtTimecodeFrame>& list) const;

  float timecodeRate;
  float sampleRate;
  BtFractionalTimecode start;
  int startIndex;
};

// One candidate start (timecode of frame number 1) per entry, fractions
// rounded up to hundredths, duplicates collapsed, in ascending order.
BtDArray<BtFractionalTimecode> BtTimecodeStartCandidates(
    const BtDArray<BtTimecodeFrame>& list, float timecodeRate,
    float sampleRate);
// The candidate start whose map disagrees with the fewest entries; ties go to
// the latest candidate. An empty list gives packed 0, fraction 0.
BtFractionalTimecode BtEstimateTimecodeStart(
    const BtDArray<BtTimecodeFrame>& list, float timecodeRate,
    float sampleRate);

// --- Frame-rate kinds -----------------------------------------------------------
using BtFrameRateKind = int;
constexpr BtFrameRateKind kBtFrameRateKindCount = 10;  // kinds 0..9
constexpr BtFrameRateKind kBtFrameRateKindAbort = 10;
constexpr BtFrameRateKind kBtFrameRateKindNone = 11;
constexpr BtFrameRateKind kBtFrameRateKindDropFrame = 4;

// The name of kinds 0..9; 10 aborts; anything else gives the null string.
BtStr BtFrameRateKindName(BtFrameRateKind kind);
// The frames per second of kinds 0..9; 10 aborts; anything else gives 0.
float BtFrameRateKindRate(BtFrameRateKind kind);
// The rate (as BtFrameRateKindRate) and whether the kind is drop frame.
void BtFrameRateKindInfo(float* rate, bool* dropFrame, BtFrameRateKind kind);
// The first kind whose name equals text exactly (case matters); 11 if none.
BtFrameRateKind BtFrameRateKindFromName(const BtStr& text);
// Among the kinds with the given drop-frame mark, in order: the first within
// 0.0001 of rate; otherwise 11 when exactOnly, else the last kind whose rate
// is below rate (11 when there is none).
BtFrameRateKind BtFrameRateKindFromRate(bool dropFrame, bool exactOnly,
                                        float rate);
// rate itself when it matches a kind exactly; else 30000/1001 for drop
// frame; else 60 above 60.0001; else the next standard rate above rate (the
// lowest one when rate is below all of them).
float BtStandardFrameRate(bool dropFrame, float rate);

#endif  // NADLET_TOOLKIT_CORE_BT_TIMECODE_H
