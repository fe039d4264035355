/*
 * Checks timecode arithmetic, text conversion and sample-to-timecode mapping by comparing results
 * with hand-computed values. Times travel in two forms, a struct with five int fields and a single
 * packed number, and the helpers below build either form and print both in one notation so that
 * one string comparison covers every field. Parse errors go to a global error chain, which the
 * fixture exposes as a list of messages. That chain is shared state, so a test that checks several
 * failures in a row has to clear it between them.
 */
#include "toolkit/core/bt_timecode.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/toolkit/core/text_test_support.h"

namespace bt_timecode_test {

namespace {

using text_test::str;

// A rate of 0 means that no rate is given. It is the default because many calls under test take
// the rate as an argument and leave the field alone.
BtTimecode tc(int hour, int minute, int second, int frame, int rate = 0) {
  BtTimecode t;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.frame = frame;
  t.rate = rate;
  return t;
}

BtPackedTimecode packed(int hour, int minute, int second, int frame, int rate) {
  return BtPackTimecode(hour, minute, second, frame, rate);
}

// Prints the raw numbers without padding or range checks, so an out-of-range field such as frame
// 30 at rate 30 stays visible in a failure. Five ints of at most 11 characters, four separators
// and the terminator need 60 bytes, which fits the buffer.
std::string fields(const BtTimecode& t) {
  char text[80];
  std::snprintf(text, sizeof text, "%d:%d:%d:%d@%d", t.hour, t.minute,
                t.second, t.frame, t.rate);
  return text;
}

// Unpacks first, so a comparison through this overload also depends on BtUnpackTimecode being
// right.
std::string fields(BtPackedTimecode p) {
  BtTimecode t;
  BtUnpackTimecode(p, t);
  return fields(t);
}

// The base class supplies globalMessages(), through which the parse tests see what was reported.
class TimecodeTest : public text_test::GlobalChainTest {};

// --- Packing ---------------------------------------------------------------------

TEST_F(TimecodeTest, PacksTheLargestTimecodeAndUnpacksItBack) {
  // The expected number is 86400 * 157 * 158 - 1: 86400 seconds of a day, 157 frame values (0-156)
  // and 158 rate values (0-157). It still fits a signed 32-bit int, whose limit is 2147483647.
  EXPECT_EQ(BtPackTimecode(23, 59, 59, 156, 157), 2143238399u);
  BtTimecode t;
  BtUnpackTimecode(2143238399u, t);
  EXPECT_EQ(fields(t), "23:59:59:156@157");
  BtPackedTimecode viaMember = 0;
  tc(23, 59, 59, 156, 157).pack(viaMember);
  EXPECT_EQ(viaMember, 2143238399u);
}

// Packed values can be compared as plain integers to order times, as long as the rates are equal.
// The list rises through each field in turn, so a field packed with too little weight would break
// the order.
TEST_F(TimecodeTest, PackUnpackRoundTripsAndKeepsTimeOrder) {
  const std::vector<BtTimecode> ordered = {
      tc(0, 0, 0, 0, 30),  tc(0, 0, 0, 1, 30),  tc(0, 0, 1, 0, 30),
      tc(0, 1, 0, 0, 30),  tc(1, 0, 0, 0, 30),  tc(12, 34, 56, 29, 30),
      tc(23, 59, 59, 29, 30)};
  BtPackedTimecode previous = 0;
  for (size_t i = 0; i < ordered.size(); ++i) {
    BtPackedTimecode p = 0;
    ordered[i].pack(p);
    BtTimecode back;
    BtUnpackTimecode(p, back);
    EXPECT_EQ(fields(back), fields(ordered[i]));
    if (i > 0) {
      EXPECT_LT(previous, p) << fields(ordered[i]);
    }
    previous = p;
  }
}

TEST_F(TimecodeTest, PackedRateIsReadAndReplaced) {
  BtPackedTimecode p = packed(1, 2, 3, 4, 25);
  EXPECT_EQ(BtPackedTimecodeRate(p), 25);
  // Replacing the rate must leave the four time fields alone; the frame number is not converted to
  // the new rate. Rate 0 is accepted and clears it.
  BtSetPackedTimecodeRate(p, 30);
  EXPECT_EQ(fields(p), "1:2:3:4@30");
  BtSetPackedTimecodeRate(p, 0);
  EXPECT_EQ(fields(p), "1:2:3:4@0");
}

// --- Frame counts and seconds ------------------------------------------------------

TEST_F(TimecodeTest, FrameCountsWithAndWithoutDropFrame) {
  // Each row is used in both directions: time to count, then count back to time.
  struct Case {
    BtTimecode time;
    int rate;
    bool dropFrame;
    int count;
  };
  // Drop-frame skips frame numbers, not frames: two numbers at the start of each minute not
  // divisible by ten. So 0:09:59;29 is 17999 - 9 * 2 = 17981, and the day's last frame is 2591999
  // - 1296 * 2 = 2589407.
  const Case cases[] = {
      {tc(0, 0, 0, 0), 30, false, 0},
      {tc(0, 1, 0, 2), 30, false, 1802},
      {tc(1, 0, 0, 0), 25, false, 90000},
      {tc(0, 0, 59, 29), 30, true, 1799},
      {tc(0, 1, 0, 2), 30, true, 1800},  // 00 and 01 of minute 1 are skipped
      {tc(0, 9, 59, 29), 30, true, 17981},
      {tc(0, 10, 0, 0), 30, true, 17982},  // every tenth minute keeps them
      {tc(0, 10, 0, 1), 30, true, 17983},
      {tc(23, 59, 59, 29), 30, true, 2589407},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fields(c.time));
    EXPECT_EQ(c.time.toFrameCount(c.rate, c.dropFrame), c.count);
    BtTimecode back;
    back.fromFrameCount(c.count, c.rate, c.dropFrame);
    // The expected value carries c.rate because fromFrameCount also stores the rate it was given,
    // while the input rows have rate 0.
    EXPECT_EQ(fields(back), fields(tc(c.time.hour, c.time.minute,
                                      c.time.second, c.time.frame, c.rate)));
  }
}

TEST_F(TimecodeTest, DropFrameCountsRoundTripOverAWholeDay) {
  const int day = 2589408;  // 30 * 86400 - 2592 skipped frame numbers
  BtTimecode t;
  // A step of 7 keeps the loop short, and since 7 shares no factor with 30 the samples still fall
  // on varying frame numbers instead of the same few.
  for (int n = 0; n < day; n += 7) {
    t.fromFrameCount(n, 30, true);
    ASSERT_TRUE(t.isValid()) << n;
    // The skipped numbers, frames 0 and 1 of second 0 in a minute not divisible by ten, must never
    // come out of a conversion.
    ASSERT_FALSE(t.minute % 10 != 0 && t.second == 0 && t.frame < 2) << n;
    ASSERT_EQ(t.toFrameCount(30, true), n);
  }
}

TEST_F(TimecodeTest, FrameCountsWrapIntoOneDay) {
  struct Case {
    long long count;
    int rate;
    bool dropFrame;
    const char* expected;
  };
  // 2160000 frames. The rows use multiples of it to check that wrapping takes off as many whole
  // days as needed, in both directions, and not just one.
  const int day25 = 25 * 86400;
  const Case cases[] = {
      {-1, 25, false, "23:59:59:24@25"},
      {day25, 25, false, "0:0:0:0@25"},
      {2LL * day25 - 1, 25, false, "23:59:59:24@25"},
      {-day25, 25, false, "0:0:0:0@25"},
      // Beyond one day either way the count still lands inside the day.
      {5LL * day25 + 3, 25, false, "0:0:0:3@25"},
      {-3LL * day25 - 1, 25, false, "23:59:59:24@25"},
      // A drop-frame day is 2592 counts shorter: -1 is the day's last frame.
      {-1, 30, true, "23:59:59:29@30"},
      {2589408, 30, true, "0:0:0:0@30"},
  };
  for (const Case& c : cases) {
    BtTimecode t;
    // The rows are computed as long long, but each value fits an int, so the cast loses nothing.
    t.fromFrameCount(static_cast<int>(c.count), c.rate, c.dropFrame);
    EXPECT_EQ(fields(t), c.expected) << c.count;
  }
}

TEST_F(TimecodeTest, SecondsUseFractionalFrames) {
  EXPECT_DOUBLE_EQ(tc(0, 0, 1, 15).toSeconds(30), 1.5);
  EXPECT_DOUBLE_EQ(tc(1, 2, 3, 0).toSeconds(25), 3723.0);
  BtTimecode t;
  // 1.5 seconds at 30 fps is 45 frames, which is one second and 15 frames.
  t.fromSeconds(30, 1.5);
  EXPECT_EQ(fields(t), "0:0:1:15@30");
  // One frame at 25 fps lasts 0.04 seconds, so this lands one frame before midnight and wraps to
  // the end of the day.
  t.fromSeconds(25, -0.04);
  EXPECT_EQ(fields(t), "23:59:59:24@25");
  // Only validity is checked here, as no particular time is promised for a value this large.
  t.fromSeconds(25, 1e300);  // huge: still a valid timecode
  EXPECT_TRUE(t.isValid());
}

TEST_F(TimecodeTest, RateZeroGivesZeroFramesAndSecondsInsteadOfDividing) {
  const BtTimecode t = tc(1, 2, 3, 4);
  EXPECT_EQ(t.toFrameCount(0, false), 0);
  EXPECT_EQ(t.toFrameCount(0, true), 0);
  EXPECT_EQ(t.toSeconds(0), 0.0);
  // The fields start at 5 so that the zeros expected below prove that every field, the rate
  // included, was overwritten.
  BtTimecode out = tc(5, 5, 5, 5, 5);
  out.fromFrameCount(1234, 0, false);
  EXPECT_EQ(fields(out), "0:0:0:0@0");
  out = tc(5, 5, 5, 5, 5);
  out.fromSeconds(0, 12.5);
  EXPECT_EQ(fields(out), "0:0:0:0@0");

  const BtPackedTimecode noRate = packed(1, 2, 3, 4, 0);
  // Without a rate there is no day length to wrap at, so the value comes back unchanged. The
  // difference is 0.0 both when the rate is taken from the operands and when 0 is passed
  // explicitly.
  EXPECT_EQ(BtPackedTimecodeAddFrames(noRate, 10), noRate);
  EXPECT_EQ(BtPackedTimecodeSecondsBetween(noRate, packed(0, 0, 0, 0, 0)), 0.0);
  EXPECT_EQ(BtPackedTimecodeSecondsBetween(noRate, packed(0, 0, 0, 0, 0), 0),
            0.0);
}

// --- Stepping ---------------------------------------------------------------------------

TEST_F(TimecodeTest, AddFramesWrapsAroundMidnight) {
  // A step is converted through the packed rate and wraps within one day. In the 25 fps case 59 *
  // 25 + 20 + 30 = 1525 frames, which is 61 seconds exactly.
  EXPECT_EQ(fields(BtPackedTimecodeAddFrames(packed(23, 59, 59, 29, 30), 1)),
            "0:0:0:0@30");
  EXPECT_EQ(fields(BtPackedTimecodeAddFrames(packed(0, 0, 0, 0, 30), -1)),
            "23:59:59:29@30");
  EXPECT_EQ(fields(BtPackedTimecodeAddFrames(packed(0, 0, 59, 20, 25), 30)),
            "0:1:1:0@25");
  // Extreme frame counts do not overflow: they count modulo one day
  // (2160000 frames at 25 fps).
  EXPECT_EQ(fields(BtPackedTimecodeAddFrames(packed(0, 0, 0, 0, 25), INT_MAX)),
            fields(BtPackedTimecodeAddFrames(packed(0, 0, 0, 0, 25),
                                             INT_MAX % 2160000)));
  // The remainder of a negative number is negative in C++, so the right-hand side also steps
  // backwards, by 443648 frames.
  EXPECT_EQ(fields(BtPackedTimecodeAddFrames(packed(23, 59, 59, 24, 25), INT_MIN)),
            fields(BtPackedTimecodeAddFrames(packed(23, 59, 59, 24, 25),
                                             INT_MIN % 2160000)));
}

// The return value is the new value of the highest field that the carry or borrow reached, not the
// name of that field. A result of 1 can therefore mean a second, a minute or an hour, as the rows
// show.
TEST_F(TimecodeTest, IncrementAndDecrementReturnTheLastFieldChanged) {
  struct Case {
    BtTimecode before;
    bool increment;
    const char* after;
    int result;
  };
  // In 1:1:0:0 minus one frame the borrow stops at the minute, which becomes 0, so the result is
  // 0. Stepping back from midnight reaches the hour and gives 23.
  const Case cases[] = {
      {tc(0, 0, 0, 28), true, "0:0:0:29@0", 29},
      {tc(0, 0, 0, 29), true, "0:0:1:0@0", 1},
      {tc(0, 0, 59, 29), true, "0:1:0:0@0", 1},
      {tc(0, 59, 59, 29), true, "1:0:0:0@0", 1},
      {tc(23, 59, 59, 29), true, "0:0:0:0@0", 0},
      {tc(1, 1, 0, 5), false, "1:1:0:4@0", 4},
      {tc(1, 1, 0, 0), false, "1:0:59:29@0", 0},
      {tc(1, 0, 0, 0), false, "0:59:59:29@0", 0},
      {tc(0, 0, 0, 0), false, "23:59:59:29@0", 23},
  };
  for (const Case& c : cases) {
    BtTimecode t = c.before;
    const int result = c.increment ? t.increment(30) : t.decrement(30);
    EXPECT_EQ(fields(t), c.after) << fields(c.before);
    EXPECT_EQ(result, c.result) << fields(c.before);
  }
}

TEST_F(TimecodeTest, CarryMovesOverflowIntoTheNextField) {
  BtTimecode t = tc(0, 0, 59, 35);
  // Frame 35 at 30 fps leaves 5 and carries one second, which turns second 59 into 0 and carries
  // on into the minute. The second case carries through every field and drops the day.
  t.carry(30);
  EXPECT_EQ(fields(t), "0:1:0:5@0");
  t = tc(23, 59, 59, 30);
  t.carry(30);
  EXPECT_EQ(fields(t), "0:0:0:0@0");
}

// --- Parts and validity ----------------------------------------------------------------

TEST_F(TimecodeTest, PartsHaveNamesIndicesAndMaxima) {
  EXPECT_EQ(BtTimecode::partMaximum(BtTimecode::kHour, 30), 23);
  EXPECT_EQ(BtTimecode::partMaximum(BtTimecode::kMinute, 30), 59);
  EXPECT_EQ(BtTimecode::partMaximum(BtTimecode::kSecond, 30), 59);
  EXPECT_EQ(BtTimecode::partMaximum(BtTimecode::kFrame, 30), 29);
  // With rate 0 the frame limit falls back to 156, the largest frame number that can be packed.
  EXPECT_EQ(BtTimecode::partMaximum(BtTimecode::kFrame, 0), 156);
  // A part number above the range gives 0, whereas part 0 aborts, as the death test below checks.
  EXPECT_EQ(BtTimecode::partMaximum(5, 30), 0);
  EXPECT_STREQ(BtTimecode::partName(1), "hour");
  EXPECT_STREQ(BtTimecode::partName(4), "frame");
  // partIndex and partAt must be inverses for all four parts.
  for (int part = 1; part <= 4; ++part) {
    EXPECT_EQ(BtTimecode::partAt(BtTimecode::partIndex(part)), part);
  }
  // isValid judges the frame against the timecode's own rate: frame 30 fails at rate 30, while 156
  // passes at rate 0.
  EXPECT_TRUE(tc(23, 59, 59, 29, 30).isValid());
  EXPECT_FALSE(tc(23, 59, 59, 30, 30).isValid());
  EXPECT_TRUE(tc(0, 0, 0, 156, 0).isValid());
  EXPECT_FALSE(tc(24, 0, 0, 0, 0).isPartValid(BtTimecode::kHour));
  EXPECT_FALSE(tc(0, -1, 0, 0, 0).isPartValid(BtTimecode::kMinute));
}

// Kind 10 lies just past the ten standard rates and aborts, while 11 and negative kinds are
// answered with a null name and rate 0. The empty pattern accepts whatever is printed on the way
// down.
TEST_F(TimecodeTest, PartZeroAndRateKindTenAbort) {
  EXPECT_DEATH(BtTimecode::partMaximum(0, 30), "Invalid timecode part\\.");
  EXPECT_DEATH(BtTimecode::partName(0), "Invalid timecode part\\.");
  EXPECT_DEATH(BtFrameRateKindName(10), "");
  EXPECT_DEATH(BtFrameRateKindRate(10), "");
}

// --- Text form --------------------------------------------------------------------------

TEST_F(TimecodeTest, FormatsWithSeparatorFractionAndRate) {
  const BtTimecode t = tc(1, 2, 3, 4, 30);
  // The first flag puts ';' before the frame, the second appends the rate, and the fraction is
  // written with four decimals.
  EXPECT_EQ(str(t.format(true, true, 0.5f)), "01:02:03;04.5000/30");
  EXPECT_EQ(str(t.format(false, false, 0.25f)), "01:02:03:04.2500");
  // The fraction rounds to 1.0000 at four decimals, and only the digits after the point are
  // written. The frame stays at 4; nothing is carried into it.
  EXPECT_EQ(str(t.format(false, false, 0.99999f)), "01:02:03:04.0000");
  // A negative fraction stands for none at all and is left out, and NaN is treated the same way.
  EXPECT_EQ(str(t.format(false, false, -1.0f)), "01:02:03:04");
  EXPECT_EQ(str(t.format(false, false, std::nanf(""))), "01:02:03:04");
  EXPECT_EQ(str(t.toString(true)), "01:02:03:04/30");
  // Rate 0 is not written even when the rate is asked for, so the text can be parsed again; "/0"
  // would be refused.
  EXPECT_EQ(str(tc(1, 2, 3, 4, 0).toString(true)), "01:02:03:04");
  EXPECT_EQ(str(BtFormatPackedTimecode(packed(10, 0, 0, 12, 25), true, false,
                                       -1.0f)),
            "10:00:00;12");
  EXPECT_EQ(str(BtPackedTimecodeToString(packed(10, 0, 0, 12, 25), true)),
            "10:00:00:12/25");
}

TEST_F(TimecodeTest, ParsesAcceptedForms) {
  struct Case {
    const char* text;
    const char* expected;
    float fraction;
    bool dropFrame;
  };
  // A fraction of -1 reports that the text had none, and the drop-frame flag follows from ';'
  // before the frame. Fields need no leading zeros, and without a rate the frame may go up to 156.
  const Case cases[] = {
      {"10:00:00:00", "10:0:0:0@0", -1.0f, false},
      {"01:02:03;04", "1:2:3:4@0", -1.0f, true},
      {"01:02:03:04.25/30", "1:2:3:4@30", 0.25f, false},
      {"1:2:3:4", "1:2:3:4@0", -1.0f, false},
      {"00:00:00:156", "0:0:0:156@0", -1.0f, false},
      {"23:59:59;29.5/30", "23:59:59:29@30", 0.5f, true},
  };
  for (const Case& c : cases) {
    BtTimecode t;
    // Both outputs start with values the row does not expect, so the checks fail if parse leaves
    // either one untouched.
    float fraction = 7.0f;
    bool dropFrame = !c.dropFrame;
    EXPECT_TRUE(BtTimecode::parse(c.text, t, fraction, dropFrame, true))
        << c.text;
    EXPECT_EQ(fields(t), c.expected) << c.text;
    EXPECT_EQ(fraction, c.fraction) << c.text;
    EXPECT_EQ(dropFrame, c.dropFrame) << c.text;
  }
  EXPECT_TRUE(globalMessages().empty());
}

TEST_F(TimecodeTest, ParseFailuresReportTheirMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The frame range in the message depends on the rate in the text: 0-29 with "/30", 0-156 without
  // one. 4294967296 is 2 to the 32nd, which would become hour 0 if cut to 32 bits. The "%s%n" row
  // makes sure that input is printed as data and is not used as a format string.
  const Case cases[] = {
      {"01;02:03:04", "Expecting separator character ';' after hour."},
      {"00:00;00:00", "Expecting separator character ';' after minute."},
      {"01:02:03x04", "Expecting separator character 'x' after second."},
      {"01:02:03:30/30",
       "Invalid value (30) for frame.  Valid range of value is 0-29."},
      {"00:00:00:157",
       "Invalid value (157) for frame.  Valid range of value is 0-156."},
      {"24:00:00:00",
       "Invalid value (24) for hour.  Valid range of value is 0-23."},
      {"-1:00:00:00",
       "Invalid value (-1) for hour.  Valid range of value is 0-23."},
      {"00:60:00:00",
       "Invalid value (60) for minute.  Valid range of value is 0-59."},
      {"4294967296:00:00:00",
       "Invalid value (4294967296) for hour.  Valid range of value is 0-23."},
      {"1:2:3:4 ", "Unexpected extra characters \" \" in timecode."},
      {"1:2:3:4x", "Unexpected extra characters \"x\" in timecode."},
      {"01:02:03", "No value given for frame."},
      {"01:02", "No value given for second."},
      {"", "No value given for hour."},
      {"01::00:00", "No value given for minute."},
      {"ab:00:00:00", "Invalid value (ab) for hour."},
      {"00:00:00:zz", "Invalid value (zz) for frame."},
      {" 1:2:3:4", "Invalid character ' ' in timecode."},
      {"1:\t2:3:4", "Invalid character ' ' in timecode."},
      {"00:00:00:01.x", "Invalid value \".x\" for timecode fraction."},
      {"00:00:00:01.5e99", "Invalid value \".5e99\" for timecode fraction."},
      {"01:02:03:04/", "No value given for timecode frame rate."},
      {"01:02:03:04/x", "Invalid value \"x\" given for timecode frame rate."},
      {"01:02:03:04/0", "Invalid value \"0\" given for timecode frame rate."},
      {"01:02:03:04/30/2",
       "Invalid value \"30/2\" given for timecode frame rate."},
      {"01:02:03:04/200", "The timecode frame rate cannot be greater than 157."},
      {"%s%n:00:00:00", "Invalid value (%s%n) for hour."},
  };
  for (const Case& c : cases) {
    // Messages pile up in the global chain, so the last row's have to go before this row is
    // compared.
    globalErrorChain.clear();
    BtTimecode t;
    float fraction = 0.0f;
    bool dropFrame = false;
    EXPECT_FALSE(BtTimecode::parse(c.text, t, fraction, dropFrame, true))
        << c.text;
    // Comparing the whole list also proves that a failure reports exactly one message.
    EXPECT_EQ(globalMessages(), std::vector<std::string>{std::string("E: ") +
                                                         c.message})
        << c.text;
    // Without report nothing is pushed.
    globalErrorChain.clear();
    EXPECT_FALSE(BtTimecode::parse(c.text, t, fraction, dropFrame, false));
    EXPECT_TRUE(globalMessages().empty()) << c.text;
  }
}

// Outputs are not rolled back on failure. Frame 30 is stored although "/30" limits it to 29, and
// the rate stays 0, so callers must not use the timecode after a false result.
TEST_F(TimecodeTest, ParseWritesPartsReadBeforeAFailureButNoRate) {
  BtTimecode t;
  float fraction = 0.0f;
  bool dropFrame = false;
  EXPECT_FALSE(BtTimecode::parse("01:02:03:30/30", t, fraction, dropFrame, false));
  EXPECT_EQ(fields(t), "1:2:3:30@0");
}

TEST_F(TimecodeTest, PackedParseWritesOnlyOnSuccess) {
  // An arbitrary marker value; finding it again after the failed parse shows that the packed form,
  // unlike the struct form, is left alone.
  BtPackedTimecode p = 12345;
  float fraction = 0.0f;
  bool dropFrame = false;
  EXPECT_FALSE(BtParsePackedTimecode("01:02:03", p, fraction, dropFrame, false));
  EXPECT_EQ(p, 12345u);
  EXPECT_TRUE(BtParsePackedTimecode("01:02:03;04.5/30", p, fraction, dropFrame,
                                    false));
  EXPECT_EQ(p, packed(1, 2, 3, 4, 30));
  EXPECT_EQ(fraction, 0.5f);
  EXPECT_TRUE(dropFrame);
  EXPECT_TRUE(BtPackedTimecodeFromString("10:00:00:01/25", p, true));
  EXPECT_EQ(p, packed(10, 0, 0, 1, 25));
  BtTimecode t;
  EXPECT_TRUE(BtTimecode::fromString("00:00:01:02", t, true));
  EXPECT_EQ(fields(t), "0:0:1:2@0");
}

// Every standard rate: name, kind and rate agree, and a timecode at that rate
// goes through text and frame counts and back unchanged.
TEST_F(TimecodeTest, RoundTripOverAllTenRates) {
  // The position in this list is the kind number that the lookups below take and return.
  const char* const names[] = {"23.976", "24",     "25",    "29.97", "29.97df",
                               "30",     "47.952", "48",    "59.94", "60"};
  for (int kind = 0; kind < 10; ++kind) {
    SCOPED_TRACE(names[kind]);
    EXPECT_EQ(str(BtFrameRateKindName(kind)), names[kind]);
    EXPECT_EQ(BtFrameRateKindFromName(BtStr(names[kind])), kind);
    float rate = 0.0f;
    bool dropFrame = true;
    BtFrameRateKindInfo(&rate, &dropFrame, kind);
    EXPECT_EQ(rate, BtFrameRateKindRate(kind));
    EXPECT_EQ(dropFrame, kind == 4);
    // The second argument asks for an exact match, so each rate has to find its own kind. Kinds 3
    // and 4 share a rate and are told apart by the drop-frame flag alone.
    EXPECT_EQ(BtFrameRateKindFromRate(dropFrame, true, rate), kind);
    EXPECT_EQ(BtStandardFrameRate(dropFrame, rate), rate);

    // Timecode fields need a whole rate, so 23.976 becomes 24 and 59.94 becomes 60. The frame used
    // next, whole - 1, is the highest valid one.
    const int whole = static_cast<int>(std::floor(rate + 0.5f));
    const BtTimecode original = tc(12, 34, 56, whole - 1, whole);
    BtTimecode parsed;
    float fraction = 0.0f;
    bool parsedDropFrame = !dropFrame;
    ASSERT_TRUE(BtTimecode::parse(original.format(dropFrame, true, 0.75f).c_str(),
                                  parsed, fraction, parsedDropFrame, true));
    EXPECT_EQ(fields(parsed), fields(original));
    // Exact comparison works because 0.75 is written in full with four decimals and has an exact
    // float value.
    EXPECT_EQ(fraction, 0.75f);
    EXPECT_EQ(parsedDropFrame, dropFrame);

    BtTimecode back;
    back.fromFrameCount(original.toFrameCount(whole, dropFrame), whole,
                        dropFrame);
    EXPECT_EQ(fields(back), fields(original));
  }
  EXPECT_FLOAT_EQ(BtFrameRateKindRate(0), 24000.0f / 1001.0f);
  EXPECT_FLOAT_EQ(BtFrameRateKindRate(8), 60000.0f / 1001.0f);
}

TEST_F(TimecodeTest, RateKindLookups) {
  // 11 is the answer for "no such kind". Names are matched with regard to case, so "29.97DF" is
  // not found.
  EXPECT_EQ(BtFrameRateKindFromName(BtStr("29.97DF")), 11);
  EXPECT_EQ(BtFrameRateKindFromName(BtStr("29.97df")), 4);
  EXPECT_EQ(BtFrameRateKindFromName(BtStr("")), 11);
  EXPECT_EQ(BtFrameRateKindFromName(BtStr()), 11);
  EXPECT_TRUE(BtFrameRateKindName(11).isNull());
  EXPECT_TRUE(BtFrameRateKindName(-1).isNull());
  EXPECT_EQ(BtFrameRateKindRate(11), 0.0f);
  EXPECT_EQ(BtFrameRateKindRate(-3), 0.0f);

  // Without the exact flag 26 settles on 25 fps (kind 2), but 20 is too far from any rate and
  // finds nothing. With drop-frame set the answer is kind 4 even for 100.
  EXPECT_EQ(BtFrameRateKindFromRate(false, false, 26.0f), 2);
  EXPECT_EQ(BtFrameRateKindFromRate(false, true, 26.0f), 11);
  EXPECT_EQ(BtFrameRateKindFromRate(false, false, 20.0f), 11);
  EXPECT_EQ(BtFrameRateKindFromRate(true, false, 29.97f), 4);
  EXPECT_EQ(BtFrameRateKindFromRate(true, false, 100.0f), 4);
  EXPECT_EQ(BtFrameRateKindFromRate(false, false, 29.97f), 3);
  EXPECT_EQ(BtFrameRateKindFromRate(false, false, 30.00005f), 5);

  // Unlike the kind lookup, this one goes up to the next standard rate: 26 gives 29.97, not 25.
  // Values beyond either end give the lowest or highest rate, and drop-frame gives 29.97 even for
  // 10.
  EXPECT_EQ(BtStandardFrameRate(false, 26.0f), 30000.0f / 1001.0f);
  EXPECT_EQ(BtStandardFrameRate(false, 30.5f), 48000.0f / 1001.0f);
  EXPECT_EQ(BtStandardFrameRate(false, 59.95f), 60.0f);
  EXPECT_EQ(BtStandardFrameRate(false, 61.0f), 60.0f);
  EXPECT_EQ(BtStandardFrameRate(false, 10.0f), 24000.0f / 1001.0f);
  EXPECT_EQ(BtStandardFrameRate(true, 10.0f), 30000.0f / 1001.0f);
}

// --- Comparison, differences, interpolation ----------------------------------------------

TEST_F(TimecodeTest, ComparisonIgnoresRates) {
  EXPECT_EQ(BtComparePackedTimecodes(packed(1, 0, 0, 0, 25), packed(1, 0, 0, 0, 30)), 0);
  // The earlier time has the largest rate and the later one has none, so a rate that leaked into
  // the comparison would show up here.
  EXPECT_EQ(BtComparePackedTimecodes(packed(1, 0, 0, 0, 157), packed(1, 0, 0, 1, 0)), -1);
  EXPECT_EQ(BtComparePackedTimecodes(packed(2, 0, 0, 0, 0), packed(1, 59, 59, 29, 30)), 1);
}

TEST_F(TimecodeTest, SecondsBetweenStaysWithinHalfADay) {
  EXPECT_DOUBLE_EQ(
      BtPackedTimecodeSecondsBetween(packed(0, 0, 2, 15, 30), packed(0, 0, 1, 0, 30), 30),
      1.5);
  // The plain difference is 1 - 86399 = -86398 seconds; adding a day gives 2, the shorter way
  // around midnight.
  EXPECT_DOUBLE_EQ(
      BtPackedTimecodeSecondsBetween(packed(0, 0, 1, 0, 30), packed(23, 59, 59, 0, 30), 30),
      2.0);
  EXPECT_DOUBLE_EQ(
      BtPackedTimecodeSecondsBetween(packed(23, 59, 59, 0, 30), packed(0, 0, 1, 0, 30), 30),
      -2.0);
  // Each at its own rate.
  EXPECT_DOUBLE_EQ(
      BtPackedTimecodeSecondsBetween(packed(0, 0, 1, 15, 30), packed(0, 0, 0, 5, 25)),
      1.3);
}

TEST_F(TimecodeTest, InterpolationStepsIntoTheNextFrame) {
  const BtPackedTimecode a = packed(1, 0, 0, 0, 30);
  const BtPackedTimecode b = packed(1, 0, 0, 1, 30);
  BtPackedTimecode out = 0;
  float fraction = 0.0f;
  BtFractionalTimecode::interpolate(out, fraction, a, a, 0.2f, 0.6f, 0.5f);
  EXPECT_EQ(out, a);
  EXPECT_FLOAT_EQ(fraction, 0.4f);
  // The second point lies one frame later, so its fraction counts as 1.4. Halfway between 0.8 and
  // 1.4 is 1.1, which is the next frame with 0.1 left over.
  BtFractionalTimecode::interpolate(out, fraction, a, b, 0.8f, 0.4f, 0.5f);
  EXPECT_EQ(out, b);
  EXPECT_FLOAT_EQ(fraction, 0.1f);
  BtFractionalTimecode::interpolate(out, fraction, a, b, 0.2f, 0.4f, 0.25f);
  EXPECT_EQ(out, a);
  EXPECT_FLOAT_EQ(fraction, 0.2f * 0.75f + 1.4f * 0.25f);
}

// --- Sample-to-timecode map and estimation ------------------------------------------------

TEST_F(TimecodeTest, MapGivesWholeFramesAndFractions) {
  // Sample 1 is pinned to 1:00:00:00, and each sample advances 30/60 = 0.5 timecode frames. Sample
  // 0 is at -0.5, which is written as the frame before plus 0.5, so fractions stay non-negative.
  const BtFrameTimecodeMap map({packed(1, 0, 0, 0, 30), 0.0f}, 1, 30.0f, 60.0f);
  struct Case {
    int index;
    const char* timecode;
    float fraction;
  };
  const Case cases[] = {{1, "1:0:0:0@30", 0.0f},
                        {2, "1:0:0:0@30", 0.5f},
                        {3, "1:0:0:1@30", 0.0f},
                        {0, "0:59:59:29@30", 0.5f},
                        {-1, "0:59:59:29@30", 0.0f}};
  for (const Case& c : cases) {
    const BtFractionalTimecode at = map.timecodeAt(c.index);
    EXPECT_EQ(fields(at.timecode), c.timecode) << c.index;
    EXPECT_FLOAT_EQ(at.fraction, c.fraction) << c.index;
  }
  // NTSC rates are exact: one timecode frame per sample for any length.
  const BtFrameTimecodeMap ntsc({packed(0, 0, 0, 0, 30), 0.0f}, 0,
                                30000.0f / 1001.0f, 30000.0f / 1001.0f);
  // 107892 frames at 30 per second are 3596 seconds and 12 frames. Any rounding in the ratio of
  // the two rates would show as a fraction this far out.
  EXPECT_EQ(fields(ntsc.timecodeAt(107892).timecode), "0:59:56:12@30");
  EXPECT_EQ(ntsc.timecodeAt(107892).fraction, 0.0f);
  // A start fraction carries into the result.
  const BtFrameTimecodeMap half({packed(1, 0, 0, 0, 30), 0.5f}, 1, 30.0f, 60.0f);
  // The start fraction 0.5 plus half a frame makes a whole frame, which moves into the timecode.
  EXPECT_EQ(fields(half.timecodeAt(2).timecode), "1:0:0:1@30");
  EXPECT_EQ(half.timecodeAt(2).fraction, 0.0f);
}

TEST_F(TimecodeTest, MapWithoutUsableRatesStaysAtTheStart) {
  const BtFractionalTimecode start{packed(1, 0, 0, 5, 30), 0.25f};
  // Zero, negative, infinite, NaN and absurdly large sample rates all fall back to the start
  // timecode, and the start's fraction of 0.25 is dropped.
  const float rates[] = {0.0f, -1.0f, std::numeric_limits<float>::infinity(),
                         std::nanf(""), 1e30f};
  for (const float rate : rates) {
    const BtFrameTimecodeMap map(start, 1, 30.0f, rate);
    EXPECT_EQ(map.timecodeAt(100).timecode, start.timecode) << rate;
    EXPECT_EQ(map.timecodeAt(100).fraction, 0.0f) << rate;
  }
  const BtFrameTimecodeMap huge(start, 1, 1e30f, 30.0f);
  EXPECT_EQ(huge.timecodeAt(100).timecode, start.timecode);
}

TEST_F(TimecodeTest, EstimatesTheStartThatMostEntriesAgreeOn) {
  BtDArray<BtTimecodeFrame> list;
  list.append({packed(1, 0, 0, 0, 30), 1});
  list.append({packed(1, 0, 0, 1, 30), 2});
  list.append({packed(1, 0, 0, 5, 30), 3});  // the odd one out
  // Each entry is traced back to sample 1. The first two both give 1:00:00:00; the third gives
  // frame 5 - 2 = 3.
  const BtDArray<BtFractionalTimecode> candidates =
      BtTimecodeStartCandidates(list, 30.0f, 30.0f);
  ASSERT_EQ(candidates.count(), 2);  // duplicates collapse
  EXPECT_EQ(fields(candidates[0].timecode), "1:0:0:0@30");
  EXPECT_EQ(fields(candidates[1].timecode), "1:0:0:3@30");

  const BtFrameTimecodeMap best({packed(1, 0, 0, 0, 30), 0.0f}, 1, 30.0f, 30.0f);
  // From this start sample 3 should be frame 2, but the list says 5, so one entry disagrees.
  EXPECT_EQ(best.countMismatches(list), 1);
  const BtFractionalTimecode start = BtEstimateTimecodeStart(list, 30.0f, 30.0f);
  EXPECT_EQ(fields(start.timecode), "1:0:0:0@30");
  EXPECT_EQ(start.fraction, 0.0f);
}

// The candidates are frame 0 and frame 10 - 1 = 9. Each one matches its own entry and misses the
// other, so the order of the list decides.
TEST_F(TimecodeTest, EstimationTiesGoToTheLaterCandidate) {
  BtDArray<BtTimecodeFrame> list;
  list.append({packed(1, 0, 0, 0, 30), 1});
  list.append({packed(1, 0, 0, 10, 30), 2});
  const BtFractionalTimecode start = BtEstimateTimecodeStart(list, 30.0f, 30.0f);
  EXPECT_EQ(fields(start.timecode), "1:0:0:9@30");
}

TEST_F(TimecodeTest, CandidateFractionsRoundUpToHundredths) {
  BtDArray<BtTimecodeFrame> list;
  // The entry has no rate of its own; the candidate gets 30 from the timecode rate passed in. One
  // sample back from frame 30 is 29.667, and the fraction goes up to 0.67.
  list.append({packed(0, 0, 1, 0, 0), 2});
  // 30 timecode frames per 90 samples: frame 1 is a third of a frame early.
  const BtDArray<BtFractionalTimecode> candidates =
      BtTimecodeStartCandidates(list, 30.0f, 90.0f);
  ASSERT_EQ(candidates.count(), 1);
  EXPECT_EQ(fields(candidates[0].timecode), "0:0:0:29@30");
  EXPECT_FLOAT_EQ(candidates[0].fraction, 0.67f);
  // An empty list gives packed value 0 instead of failing.
  EXPECT_EQ(BtEstimateTimecodeStart(BtDArray<BtTimecodeFrame>(), 30.0f, 30.0f)
                .timecode,
            0u);
}

TEST_F(TimecodeTest, TimecodeAtFrameCountsFromAStartText) {
  float fraction = -1.0f;
  bool parsed = false;
  // Sample 4 is three samples after the first, so the offset is 3 * 30/60 = 1.5 frames: one whole
  // frame and 0.5 in the fraction.
  EXPECT_EQ(fields(BtTimecodeAtFrame("01:00:00:00", false, 1, 4, &fraction,
                                     30.0f, 60.0f, &parsed)),
            "1:0:0:1@30");
  EXPECT_FLOAT_EQ(fraction, 0.5f);
  EXPECT_TRUE(parsed);
  // The fraction pointer may be null and the parsed flag left out. 29.97 counts as 30 whole
  // frames, and drop-frame goes from 0:00:59;29 straight to 0:01:00;02.
  EXPECT_EQ(fields(BtTimecodeAtFrame("00:00:59;29", true, 0, 1, nullptr, 29.97f,
                                     29.97f)),
            "0:1:0:2@30");
  // A start that does not parse counts from midnight and says so.
  EXPECT_EQ(fields(BtTimecodeAtFrame("01:00:xx", false, 1, 3, &fraction, 30.0f,
                                     30.0f, &parsed)),
            "0:0:0:2@30");
  EXPECT_FALSE(parsed);
  // A bad start text is signalled through the flag alone; nothing is added to the global chain.
  EXPECT_TRUE(globalMessages().empty());
  // No sample rate: the offset counts as 0.
  EXPECT_EQ(fields(BtTimecodeAtFrame("01:00:00:00", false, 1, 3, &fraction,
                                     30.0f, 0.0f)),
            "1:0:0:0@30");
}

}  // namespace

}  // namespace bt_timecode_test
