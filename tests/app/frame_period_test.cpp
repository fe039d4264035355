#include "app/frame_period.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace frame_period_test {

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

BtDArray<double> timesOf(const std::vector<double>& values) {
  BtDArray<double> times;
  for (double v : values) times.append(v);
  return times;
}

BtDArray<float> floatsOf(const std::vector<float>& values) {
  BtDArray<float> array;
  for (float v : values) array.append(v);
  return array;
}

BtDArray<int> intsOf(const std::vector<int>& values) {
  BtDArray<int> array;
  for (int v : values) array.append(v);
  return array;
}

std::vector<int> toVector(const BtDArray<int>& array) {
  return std::vector<int>(array.begin(), array.end());
}

// Stamps of a 100 Hz IMU as a capture host writes them: sample k (from 0)
// stamped at 100 + k / 100 s, moved by up to `jitter` seconds either way
// (uniform, from a fixed seed); a sample lost with the probability `lost`
// (never the first) has no stamp. indices: the samples' true indices.
struct HostStamps {
  BtDArray<double> times;
  std::vector<int> indices;
};

HostStamps hostStamps(int samples, double jitter, double lost, unsigned seed) {
  std::mt19937 random(seed);
  const auto uniform = [&] { return random() / 4294967296.0; };
  HostStamps stamps;
  for (int k = 0; k < samples; ++k) {
    const double move = (2.0 * uniform() - 1.0) * jitter;
    if (k > 0 && uniform() < lost) continue;
    stamps.times.append(100.0 + k * 0.01 + move);
    stamps.indices.push_back(k);
  }
  return stamps;
}

int countLines(const std::string& text, const std::string& prefix) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += line.rfind(prefix, 0) == 0;
  return count;
}

FrameTimeRange rangeOf(int firstFrame, double firstTime, int lastFrame, double lastTime) {
  return FrameTimeRange{BhFrameTime{firstFrame, firstTime}, BhFrameTime{lastFrame, lastTime}};
}

// --- Rates -------------------------------------------------------------------------

TEST(FrameRate, RateIsFramesOverTime) {
  EXPECT_EQ(rateFromTimeRange(rangeOf(0, 0.0, 100, 1.0)), 100.0f);
  EXPECT_EQ(rateFromTimeRange(rangeOf(10, 2.0, 70, 4.0)), 30.0f);
  // Frame numbers that differ by more than an i32 holds.
  EXPECT_EQ(rateFromTimeRange(rangeOf(INT_MIN, 0.0, INT_MAX, 1.0)), 4294967295.0f);
}

TEST(FrameRate, NoRateWithoutAForwardTimeRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(rateFromTimeRange(rangeOf(0, 3.0, 100, 3.0)));
  EXPECT_FALSE(rateFromTimeRange(rangeOf(0, 4.0, 100, 3.0)));
  EXPECT_FALSE(rateFromTimeRange(rangeOf(0, nan, 100, 3.0)));
  EXPECT_FALSE(rateFromTimeRange(rangeOf(0, 0.0, 100, nan)));
}

// --- Line fit and indices ------------------------------------------------------------

TEST(FramePeriodFit, FitsTheLineThroughIndexAndTime) {
  const FramePeriodFit fit = fitFramePeriod(timesOf({2.0, 2.5, 3.5, 4.0}), intsOf({0, 1, 3, 4}));
  EXPECT_FLOAT_EQ(fit.period, 0.5f);
  EXPECT_NEAR(fit.start, 2.0, 1e-6);
}

TEST(FramePeriodFit, DegenerateInputGivesZero) {
  for (const auto& [times, indices] :
       std::vector<std::pair<std::vector<double>, std::vector<int>>>{
           {{}, {}}, {{1.0, 2.0, 3.0}, {4, 4, 4}}, {{5.0}, {0}}}) {
    const FramePeriodFit fit = fitFramePeriod(timesOf(times), intsOf(indices));
    EXPECT_EQ(fit.start, 0.0);
    EXPECT_EQ(fit.period, 0.0f);
  }
}

TEST(FramePeriodIndices, IdentityIndices) {
  EXPECT_THAT(toVector(identityFrameIndices(4)), ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(toVector(identityFrameIndices(0)), IsEmpty());
  EXPECT_THAT(toVector(identityFrameIndices(-3)), IsEmpty());
}

TEST(FramePeriodIndices, StepsRoundHalfUpAndAreAtLeastOne) {
  EXPECT_THAT(toVector(frameIndicesForPeriod(floatsOf({1.0f, 2.4f, 2.5f, 0.2f, -1.0f}), 1.0f)),
              ElementsAre(0, 1, 3, 6, 7, 8));
  EXPECT_THAT(toVector(frameIndicesForPeriod(floatsOf({}), 1.0f)), ElementsAre(0));
}

TEST(FramePeriodIndices, UnrepresentableStepsCountAsOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A zero period, a NaN difference and a step beyond the int range.
  EXPECT_THAT(toVector(frameIndicesForPeriod(floatsOf({1.0f, 3.0f}), 0.0f)), ElementsAre(0, 1, 2));
  EXPECT_THAT(toVector(frameIndicesForPeriod(floatsOf({nan, 2.0f}), 1.0f)), ElementsAre(0, 1, 3));
  EXPECT_THAT(toVector(frameIndicesForPeriod(floatsOf({3.0f, 1e30f, 1.0f}), 1.0f)),
              ElementsAre(0, 3, 4, 5));
  // Steps that reach the top of the int range never overflow it.
  EXPECT_THAT(toVector(frameIndicesForPeriod(floatsOf({2e9f, 2e9f, 1.0f}), 1.0f)),
              ElementsAre(0, 2000000000, 2000000001, 2000000002));
}

// --- The estimator -------------------------------------------------------------------

TEST(FramePeriodEstimator, FindsTheDroppedSample) {
  std::ostringstream progress;
  const FramePeriodEstimate estimate =
      estimateFramePeriod(timesOf({0.0, 1.0, 2.0, 4.0, 5.0}), progress);
  EXPECT_THAT(toVector(estimate.indices), ElementsAre(0, 1, 2, 4, 5));
  EXPECT_FLOAT_EQ(estimate.period, 1.0f);
  EXPECT_NEAR(estimate.start, 0.0, 1e-6);
  EXPECT_EQ(progress.str(),
            "n_samples:5\n"
            "low: 0\n"
            "mid: 2\n"
            "high: 3\n"
            "min_diff: 1\n"
            "low_period: 1: rate=1\n"
            "mid_period: 1: rate=1\n"
            "high_period: 2: rate=0.5\n"
            "max_diff: 2\n"
            "period 1: RMS=0, GP=0.2, score=0.2\n"
            "period 1.05263: RMS=0.0976169, GP=0.2, score=0.297617\n"
            "period 1.10526: RMS=0.195234, GP=0.2, score=0.395234\n"
            "period 1.15789: RMS=0.292851, GP=0.2, score=0.492851\n"
            "period 1.21053: RMS=0.390468, GP=0.2, score=0.590468\n"
            "period 1.26316: RMS=0.488085, GP=0.2, score=0.688085\n"
            "period 1.31579: RMS=0.585702, GP=0.2, score=0.785702\n"
            "period 1.36842: RMS=0.263368, GP=0, score=0.263368\n"
            "period 1.42105: RMS=0.298844, GP=0, score=0.298844\n"
            "period 1.47368: RMS=0.34689, GP=0, score=0.34689\n"
            "period 1.52632: RMS=0.403036, GP=0, score=0.403036\n"
            "period 1.57895: RMS=0.464353, GP=0, score=0.464353\n"
            "period 1.63158: RMS=0.529046, GP=0, score=0.529046\n"
            "period 1.68421: RMS=0.596016, GP=0, score=0.596016\n"
            "period 1.73684: RMS=0.664577, GP=0, score=0.664577\n"
            "period 1.78947: RMS=0.734281, GP=0, score=0.734281\n"
            "period 1.84211: RMS=0.804833, GP=0, score=0.804833\n"
            "period 1.89474: RMS=0.876027, GP=0, score=0.876027\n"
            "period 1.94737: RMS=0.947719, GP=0, score=0.947719\n"
            "period 2: RMS=1.0198, GP=0, score=1.0198\n"
            "best_period: 1\n"
            "New period: 1\n"
            "New period: 1\n"
            "New period: 1\n"
            "New period: 1\n"
            "New period: 1\n");
}

TEST(FramePeriodEstimator, JitteredSamplesWithAGapRefitToTheTruePeriod) {
  std::ostringstream progress;
  const FramePeriodEstimate estimate = estimateFramePeriod(
      timesOf({0.0, 0.01, 0.021, 0.03, 0.05, 0.06, 0.0705, 0.08}), progress);
  EXPECT_THAT(toVector(estimate.indices), ElementsAre(0, 1, 2, 3, 5, 6, 7, 8));
  EXPECT_NEAR(estimate.period, 0.01f, 1e-4);
  EXPECT_THAT(progress.str(), ::testing::HasSubstr("best_period: 0.0133684\n"
                                                   "New period: 0.0118988\n"
                                                   "New period: 0.00999167\n"));
}

// Stamps that jitter by up to 0.3 or 0.4 of a period, some samples lost:
// counting each step's periods would take a late stamp and an early one for
// a lost sample and keep the false gap in every later index. Each sample
// takes its nearest place on the fitted line instead: every index is the
// true one and the period that of the samples.
TEST(FramePeriodEstimator, JitteredStampsTakeTheirNearestPlaceOnTheLine) {
  struct Case {
    const char* what;
    int samples;
    double jitter;
    double lost;
  };
  for (const Case& c : {Case{"0.3 of a period", 2000, 0.003, 0.0},
                        Case{"0.4 of a period", 2000, 0.004, 0.0},
                        Case{"0.3 of a period, 5 % lost", 2000, 0.003, 0.05},
                        Case{"0.4 of a period, 5 % lost, few samples", 300, 0.004, 0.05}}) {
    SCOPED_TRACE(c.what);
    const HostStamps stamps = hostStamps(c.samples, c.jitter, c.lost, 7);
    std::ostringstream progress;
    const FramePeriodEstimate estimate = estimateFramePeriod(stamps.times, progress);
    EXPECT_THAT(toVector(estimate.indices), ElementsAreArray(stamps.indices));
    EXPECT_TRUE(estimate.placedOnLine);
    EXPECT_NEAR(estimate.period, 0.01f, 2e-6f);
    EXPECT_NEAR(estimate.start, 100.0, 0.5 * c.jitter);
    // The candidates as counted, then the period of the line and its refits.
    const std::string text = progress.str();
    EXPECT_EQ(countLines(text, "period "), 20);
    EXPECT_EQ(countLines(text, "best_period: "), 1);
    EXPECT_EQ(countLines(text, "New period: "), 5);
  }
}

// Stamps that step cleanly (here within 0.15 of a period of each step's
// whole periods) keep the indices of counting step by step.
TEST(FramePeriodEstimator, StampsThatStepCleanlyAreCountedStepByStep) {
  const HostStamps stamps = hostStamps(500, 0.0007, 0.05, 3);
  std::ostringstream progress;
  const FramePeriodEstimate estimate = estimateFramePeriod(stamps.times, progress);
  EXPECT_THAT(toVector(estimate.indices), ElementsAreArray(stamps.indices));
  EXPECT_FALSE(estimate.placedOnLine);
  EXPECT_THAT(progress.str(), ::testing::HasSubstr("best_period: "));
}

// One stamp off by 0.7 of a period among regular ones: counted step by step,
// every later index would move by one; on the line only its own place is in
// question, and of it and its neighbour the nearer one keeps the place.
TEST(FramePeriodEstimator, AStampFarOffMovesNoOtherIndex) {
  for (const double off : {0.7, -0.7}) {
    SCOPED_TRACE(off);
    std::vector<double> values;
    for (int k = 0; k < 40; ++k) values.push_back(5.0 + 0.5 * k + (k == 12 ? 0.5 * off : 0.0));
    std::ostringstream progress;
    const FramePeriodEstimate estimate = estimateFramePeriod(timesOf(values), progress);
    EXPECT_THAT(toVector(estimate.indices), ElementsAreArray(toVector(identityFrameIndices(40))));
    EXPECT_TRUE(estimate.placedOnLine);
    EXPECT_NEAR(estimate.period, 0.5f, 1e-3f);
    EXPECT_EQ(progress.str(), "");
  }
}

TEST(FramePeriodEstimator, RegularSamplesWriteNothing) {
  std::ostringstream progress;
  const FramePeriodEstimate estimate =
      estimateFramePeriod(timesOf({3.0, 3.5, 4.0, 4.5, 5.0}), progress);
  EXPECT_THAT(toVector(estimate.indices), ElementsAre(0, 1, 2, 3, 4));
  EXPECT_EQ(estimate.period, 0.5f);
  EXPECT_EQ(estimate.start, 3.0);
  EXPECT_EQ(progress.str(), "");
}

// A lost sample among exactly regular stamps leaves the low and high periods
// equal: the indices still keep its gap.
TEST(FramePeriodEstimator, RegularSamplesKeepTheGapOfALostSample) {
  std::vector<double> values;
  std::vector<int> expected;
  for (int k = 0; k < 22; ++k) {
    if (k == 7) continue;
    values.push_back(10.0 + 0.5 * k);
    expected.push_back(k);
  }
  std::ostringstream progress;
  const FramePeriodEstimate estimate = estimateFramePeriod(timesOf(values), progress);
  EXPECT_THAT(toVector(estimate.indices), ElementsAreArray(expected));
  EXPECT_EQ(estimate.period, 0.5f);
  EXPECT_EQ(estimate.start, 10.0);
  EXPECT_EQ(progress.str(), "");
}

TEST(FramePeriodEstimator, FewSamples) {
  std::ostringstream progress;
  const FramePeriodEstimate none = estimateFramePeriod(timesOf({}), progress);
  EXPECT_EQ(none.start, 0.0);
  EXPECT_EQ(none.period, 0.0f);
  EXPECT_THAT(toVector(none.indices), IsEmpty());

  const FramePeriodEstimate one = estimateFramePeriod(timesOf({7.25}), progress);
  EXPECT_EQ(one.start, 7.25);
  EXPECT_EQ(one.period, 0.0f);
  EXPECT_THAT(toVector(one.indices), ElementsAre(0));

  const FramePeriodEstimate two = estimateFramePeriod(timesOf({7.0, 9.5}), progress);
  EXPECT_EQ(two.start, 7.0);
  EXPECT_FLOAT_EQ(two.period, 2.5f);
  EXPECT_THAT(toVector(two.indices), ElementsAre(0, 1));
  EXPECT_EQ(progress.str(), "");
}

TEST(FramePeriodEstimator, NoPositiveCandidateLeavesBestPeriodZero) {
  std::ostringstream progress;
  const FramePeriodEstimate estimate = estimateFramePeriod(timesOf({0.0, -1.0, -3.0, -4.0}), progress);
  EXPECT_THAT(toVector(estimate.indices), ElementsAre(0, 1, 2, 3));
  EXPECT_FLOAT_EQ(estimate.period, -1.4f);
  EXPECT_THAT(progress.str(), ::testing::HasSubstr("max_diff: -1\nbest_period: 0\nNew period: -1.4\n"));
  EXPECT_THAT(progress.str(), ::testing::Not(::testing::HasSubstr("period -")));
}

TEST(FramePeriodEstimator, NonFiniteTimesGiveIncreasingIndices) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::ostringstream progress;
  const FramePeriodEstimate estimate =
      estimateFramePeriod(timesOf({0.0, nan, 2.0, 3.0, inf, 5.0, 6.0, nan, 8.0}), progress);
  ASSERT_EQ(estimate.indices.count(), 9);
  EXPECT_EQ(estimate.indices[0], 0);
  for (int i = 1; i < 9; ++i) EXPECT_GT(estimate.indices[i], estimate.indices[i - 1]) << i;
}

// --- Renumbering ---------------------------------------------------------------------

TEST(FrameRenumbering, RenumbersSamplesByTheirTimes) {
  BtDArray<BhFrameTime> samples;
  for (const BhFrameTime& s : std::vector<BhFrameTime>{{10, 0.0}, {11, 1.0}, {11, 2.0}, {14, 4.0}, {12, 5.0}}) {
    samples.append(s);
  }
  std::ostringstream progress;
  const std::map<int, int> renumbering = renumberFramesByPeriod(samples, progress);
  // Frame 11 occurs twice: the later sample's index stays.
  EXPECT_EQ(renumbering, (std::map<int, int>{{10, 0}, {11, 2}, {12, 5}, {14, 4}}));
  std::vector<BhFrameTime> renumbered(samples.begin(), samples.end());
  EXPECT_THAT(renumbered, ElementsAreArray(std::vector<BhFrameTime>{
                              {0, 0.0}, {1, 1.0}, {2, 2.0}, {4, 4.0}, {5, 5.0}}));
  EXPECT_THAT(progress.str(), ::testing::HasSubstr("best_period: 1\n"));
}

// The same samples with a record written twice (same frame and time, next
// to it or later in the file) or two records swapped renumber as the
// samples in order: the samples are taken in time order and a repeat changes
// nothing.
TEST(FrameRenumbering, RepeatedAndSwappedRecordsChangeNothing) {
  const std::vector<BhFrameTime> inOrder{{10, 0.0}, {11, 1.0}, {12, 2.0}, {14, 4.0}, {15, 5.0},
                                         {16, 6.0}, {17, 7.1}, {18, 8.0}};
  const auto renumbered = [](const std::vector<BhFrameTime>& records, std::string* lines) {
    BtDArray<BhFrameTime> samples;
    for (const BhFrameTime& s : records) samples.append(s);
    std::ostringstream progress;
    const std::map<int, int> map = renumberFramesByPeriod(samples, progress);
    *lines = progress.str();
    return std::pair(map, std::vector<BhFrameTime>(samples.begin(), samples.end()));
  };
  std::string expectedLines;
  const auto expected = renumbered(inOrder, &expectedLines);
  EXPECT_EQ(expected.first, (std::map<int, int>{{10, 0}, {11, 1}, {12, 2}, {14, 4}, {15, 5},
                                                {16, 6}, {17, 7}, {18, 8}}));
  const std::vector<std::vector<BhFrameTime>> edits = {
      {{10, 0.0}, {11, 1.0}, {11, 1.0}, {12, 2.0}, {14, 4.0}, {15, 5.0}, {16, 6.0}, {17, 7.1},
       {18, 8.0}},
      {{10, 0.0}, {11, 1.0}, {12, 2.0}, {14, 4.0}, {15, 5.0}, {12, 2.0}, {16, 6.0}, {17, 7.1},
       {18, 8.0}, {18, 8.0}},
      {{10, 0.0}, {12, 2.0}, {11, 1.0}, {14, 4.0}, {15, 5.0}, {17, 7.1}, {16, 6.0}, {18, 8.0}},
      {{10, 0.0}, {12, 2.0}, {11, 1.0}, {11, 1.0}, {14, 4.0}, {15, 5.0}, {16, 6.0}, {18, 8.0},
       {17, 7.1}},
  };
  for (const std::vector<BhFrameTime>& edited : edits) {
    std::string lines;
    EXPECT_EQ(renumbered(edited, &lines), expected);
    EXPECT_EQ(lines, expectedLines);
  }
}

// Jittered stamps placed on their line: each sample's time becomes its place
// on the line, so that the stream's range carries no stamp's jitter.
TEST(FrameRenumbering, JitteredSamplesTakeTheTimeOfTheirPlace) {
  const HostStamps stamps = hostStamps(1000, 0.004, 0.0, 11);
  BtDArray<BhFrameTime> samples;
  for (int k = 0; k < stamps.times.count(); ++k) {
    samples.append(BhFrameTime{5000 + k, stamps.times[k]});
  }
  std::ostringstream progress;
  const std::map<int, int> renumbering = renumberFramesByPeriod(samples, progress);
  ASSERT_EQ(samples.count(), 1000);
  EXPECT_EQ(renumbering.begin()->second, 0);
  EXPECT_EQ(renumbering.rbegin()->second, 999);
  EXPECT_NEAR(samples[0].time, 100.0, 0.0003);
  const double period = (samples[999].time - samples[0].time) / 999.0;
  EXPECT_NEAR(period, 0.01, 1e-7);
  for (int k = 0; k < 1000; ++k) {
    EXPECT_EQ(samples[k].frame, k);
    EXPECT_NEAR(samples[k].time, samples[0].time + k * period, 1e-9) << k;
  }
}

// Among jittered stamps, records that claim a place another sample holds:
// ten samples stamped at once (with the last one's time), a second record of
// a sample 0.4 of a period after its first, and one stamp 3.3 periods late.
// Pushing each such sample a place on would move every later frame by one;
// such a sample is left out instead (a second record of a sample changes
// nothing), and every other sample keeps its true frame.
TEST(FrameRenumbering, ARecordOnAnotherSamplesPlaceMovesNoLaterFrame) {
  struct Case {
    const char* what;
    std::vector<BhFrameTime> moved;  // (sample, new time); a sample past the last: an added record
    std::vector<int> inQuestion;     // samples whose frame may go or move
  };
  const HostStamps stamps = hostStamps(1200, 0.003, 0.0, 5);
  ASSERT_EQ(stamps.times.count(), 1200);
  std::vector<BhFrameTime> burst;
  std::vector<int> burstSamples;
  for (int k = 500; k < 509; ++k) {
    burst.push_back(BhFrameTime{k, stamps.times[509]});
    burstSamples.push_back(k);
  }
  for (const Case& c : {Case{"a burst of one time", burst, burstSamples},
                        Case{"a sample recorded twice", {{1200, stamps.times[600] + 0.004}}, {}},
                        Case{"a stamp 3.3 periods late", {{700, 100.0 + 703.3 * 0.01}},
                             {700, 703, 704}}}) {
    SCOPED_TRACE(c.what);
    BtDArray<BhFrameTime> samples;
    for (int k = 0; k < 1200; ++k) samples.append(BhFrameTime{7000 + k, stamps.times[k]});
    for (const BhFrameTime& m : c.moved) {
      if (m.frame == 1200) {
        samples.append(BhFrameTime{7000 + 600, m.time});
      } else {
        samples[m.frame].time = m.time;
      }
    }
    std::ostringstream progress;
    const std::map<int, int> renumbering = renumberFramesByPeriod(samples, progress);
    int kept = 0;
    for (int k = 0; k < 1200; ++k) {
      const auto found = renumbering.find(7000 + k);
      if (std::find(c.inQuestion.begin(), c.inQuestion.end(), k) != c.inQuestion.end()) {
        kept += found != renumbering.end();
        continue;
      }
      ++kept;
      ASSERT_NE(found, renumbering.end()) << k;
      EXPECT_EQ(found->second, k) << k;
    }
    EXPECT_EQ(samples.count(), kept);
    for (int k = 1; k < samples.count(); ++k) EXPECT_LT(samples[k - 1].frame, samples[k].frame);
  }
}

// Exact stamps of 2000 samples, one of them 5 s (500 periods) early or late,
// exactly on another sample's time: one of the two keeps that place, the
// other is left out, and no other sample moves (pushed a place on, each
// later sample would have moved by one up to the gap the stamp left).
TEST(FrameRenumbering, AStampOnAnotherSamplesTimeAmongExactOnesMovesNoOtherFrame) {
  for (const int moved : {1300, 1900}) {
    SCOPED_TRACE(moved);
    const int landing = moved == 1300 ? 1800 : 1400;
    BtDArray<BhFrameTime> samples;
    for (int k = 0; k < 2000; ++k) samples.append(BhFrameTime{k, 99.9375 + 0.01 * k});
    samples[moved].time = samples[landing].time;
    std::ostringstream progress;
    const std::map<int, int> renumbering = renumberFramesByPeriod(samples, progress);
    EXPECT_EQ(renumbering.size(), 1999u);
    for (int k = 0; k < 2000; ++k) {
      if (k == moved || k == landing) continue;
      const auto found = renumbering.find(k);
      ASSERT_NE(found, renumbering.end()) << k;
      EXPECT_EQ(found->second, k) << k;
    }
    const int kept = renumbering.count(moved) != 0 ? moved : landing;
    EXPECT_EQ(renumbering.at(kept), landing);
    EXPECT_EQ(progress.str(), "");
  }
}

// One stamp far off (1e7 s early or late, 100 s late) falls at an end of the
// take in time order: numbered from it (early) the other samples would lie a
// billion frames on, and its own frame would lie as far (late). It is left
// out, and the other samples keep their frames.
TEST(FrameRenumbering, AStampFarBeyondTheTakeIsLeftOut) {
  for (const double off : {-1e7, 1e7, 100.0}) {
    SCOPED_TRACE(off);
    BtDArray<BhFrameTime> samples;
    for (int k = 0; k < 300; ++k) samples.append(BhFrameTime{1000 + k, 99.9375 + 0.01 * k});
    samples[46].time += off;
    std::ostringstream progress;
    const std::map<int, int> renumbering = renumberFramesByPeriod(samples, progress);
    std::map<int, int> expected;
    for (int k = 0; k < 300; ++k) {
      if (k != 46) expected[1000 + k] = k;
    }
    EXPECT_EQ(renumbering, expected);
    ASSERT_EQ(samples.count(), 299);
    EXPECT_EQ(samples[298].frame, 299);
  }
}

TEST(FrameRenumbering, OneSampleBecomesFrameZeroAndNoneGivesAnEmptyMap) {
  std::ostringstream progress;
  BtDArray<BhFrameTime> one;
  one.append(BhFrameTime{42, 3.5});
  EXPECT_EQ(renumberFramesByPeriod(one, progress), (std::map<int, int>{{42, 0}}));
  EXPECT_EQ(one[0].frame, 0);
  EXPECT_EQ(one[0].time, 3.5);

  BtDArray<BhFrameTime> none;
  EXPECT_TRUE(renumberFramesByPeriod(none, progress).empty());
  EXPECT_EQ(progress.str(), "");
}

}  // namespace

}  // namespace frame_period_test
