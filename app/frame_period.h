#pragma once

// Frame rates and frame periods of the capture's streams.
//
// `rateFromTimeRange` turns the first and last sample of a stream into a
// frame rate. `estimateFramePeriod` estimates the true sample period of a
// sequence of time stamps that may have dropped samples and jitter, and gives
// every time stamp a frame index consistent with its time;
// `renumberFramesByPeriod` applies it to the samples of one IMU stream, which
// is how badly numbered IMU frames are compensated.
//
// Precision: time stamps are doubles; differences, periods and every score
// are floats, narrowed exactly where the comments below say, so that the
// estimator gives the same numbers on every platform. The line of jittered
// stamps (below) is searched in doubles.
//
// The estimator writes its intermediate values to a progress stream (the
// standard error stream in the program), one value per line, numbers in the
// stream's default format:
//   n_samples:<n>
//   low: <position>          mid: <position>          high: <position>
//   min_diff: <d>
//   low_period: <P>: rate=<1/P>     (and mid_period:, high_period:)
//   max_diff: <d>
//   period <p>: RMS=<rms>, GP=<gap penalty>, score=<rms + gp>   (per candidate)
//   best_period: <p>
//   New period: <p>                                             (per refit)
// Nothing is written when the sequence is regular (low and high periods
// equal) or has fewer than three time stamps. A regular sequence takes the
// low period and its indices for that period, so a lost sample among
// exactly regular stamps still leaves its gap.
//
// Indices. Where the stamps step cleanly (each time difference within a
// third of a period of a whole number of periods at the refitted period),
// each step counts its periods (`frameIndicesForPeriod`) in the candidates'
// scores, the refits and the result. Where they do not (stamps that jitter
// by a large part of a period), a count step by step would carry one
// stamp's error into every later index. The line the stamps lie on is then
// found where their phases agree best: the period between the low period
// (or two thirds of the mid period, when more) and the high period at which
// the stamps' phases (time over period, modulo 1) agree most, less a
// penalty for the frames that line would take as missing or doubled, first
// over the first 512 stamps, then ever more closely over four times as many
// each round; its start at their mean phase. best_period is that period;
// the five refits fit the line to each sample's nearest place on it; the
// result's indices are each sample's nearest place on the last line (start
// + index × period), each at least one more than the one before (of a
// sample and the one before it that share a nearest place, the one nearer
// its own keeps it and the other moves). A sample that would so lie more
// than three quarters of a period from its own place (a stamp far off that
// falls on another sample's place, a second stamp of one sample, several
// samples stamped at once) does not move every later sample a place on: of
// it and the sample holding the place, the nearer keeps it (of two as near,
// the later) and the other is left out, its index kLeftOutIndex; the fits
// leave it out too. When more than one sample in 50 would be left out, the
// line's period is taken for wrong and they move on as before, so that the
// refits can mend it. The candidates' lines stay those counted. Stamps of
// one time (several stamped at once) give a low period of 0 and are
// counted. Nothing is placed on a line without finite times.

#include <iostream>
#include <map>
#include <optional>
#include <ostream>

#include "formats/capture/bh_stream_timing.h"
#include "toolkit/core/bt_array.h"

// The first and last sample of a stream, both present.
struct FrameTimeRange {
  BhFrameTime first;
  BhFrameTime last;
};

// The frame timing estimated for a sequence of time stamps: the time of
// index 0, the period, and one index per time stamp in input order (the first
// 0, each at least one more than the one before). placedOnLine: the indices
// are the stamps' nearest places on the line start + index × period (the
// stamps jitter), not their counted steps; a sample left out of the line
// then has the index kLeftOutIndex, and the others keep the order above.
inline constexpr int kLeftOutIndex = -1;
struct FramePeriodEstimate {
  double start = 0.0;
  float period = 0.0f;
  BtDArray<int> indices;
  bool placedOnLine = false;
};

// The start and period of a straight line fitted to (index, time) pairs.
struct FramePeriodFit {
  double start = 0.0;
  float period = 0.0f;
};

// (last frame - first frame) / (last time - first time); absent when the first
// time is not smaller than the last (also for NaN times).
std::optional<float> rateFromTimeRange(const FrameTimeRange& range);

// Least-squares line time = start + index * period over the pairs (only the
// first min(times, indices) count). No pairs, or all indices equal, give
// start 0 and period 0.
FramePeriodFit fitFramePeriod(const BtDArray<double>& times, const BtDArray<int>& indices);

// 0, 1, ..., n - 1 (empty for n <= 0).
BtDArray<int> identityFrameIndices(int n);

// m differences give m + 1 indices: 0, then each index the previous plus the
// difference divided by the period, rounded half up, and at least 1. A step
// that is not a number (zero period) or would take the index beyond the int
// range counts as 1.
BtDArray<int> frameIndicesForPeriod(const BtDArray<float>& differences, float period);

// The period, start and frame indices of the time stamps (see the top of this
// file for the lines written to progress).
FramePeriodEstimate estimateFramePeriod(const BtDArray<double>& times,
                                        std::ostream& progress = std::cerr);

// Takes the samples in time order (samples of one time in the order given)
// and drops a record that repeats one already read (same frame number and
// time) and, of four samples or more, one at either end that lies farther
// from its neighbour than the samples between the ends span (a stamp far
// off, from which every other sample would be numbered), estimates the period from their times, replaces every sample's
// frame number by its index and returns the map from the old frame number
// to the index (a number that occurs twice keeps the later sample's index).
// When the indices were placed on the line (jittered stamps), each sample's
// time becomes its place on that line: the stamps' jitter leaves the
// stream's times; a sample left out of the line is dropped from samples and
// the map (its IMU frame then has no timing, unless another record of its
// frame number was placed).
std::map<int, int> renumberFramesByPeriod(BtDArray<BhFrameTime>& samples,
                                          std::ostream& progress = std::cerr);
