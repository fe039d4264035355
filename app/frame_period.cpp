#include "app/frame_period.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <set>
#include <vector>

namespace {

constexpr int kCandidatePeriods = 20;
constexpr int kRefits = 5;
// A step between two stamps counts its periods cleanly when its time
// difference lies within this share of a period of a whole number of them.
constexpr double kWholeStepTolerance = 1.0 / 3.0;
// Jittered stamps: the period is first searched over this many samples, in
// at most this many steps.
constexpr int kPhaseSamples = 512;
constexpr int kMostPhaseCandidates = 16384;

// Ascending order with NaN after every number, so that sorting stays a strict
// weak order whatever the time stamps hold.
bool lessWithNaNLast(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// d_k = t_{k+1} - t_k, narrowed to float.
BtDArray<float> timeDifferences(const BtDArray<double>& times) {
  BtDArray<float> differences;
  const int m = times.count() - 1;
  if (m <= 0) return differences;
  differences.setSize(m);
  for (int k = 0; k < m; ++k) differences[k] = static_cast<float>(times[k + 1] - times[k]);
  return differences;
}

// floor(fraction * m + 0.5), computed in double.
int roundedPosition(double fraction, int m) {
  return static_cast<int>(std::floor(fraction * m + 0.5));
}

// The score of one candidate period: how well index * period + offset follows
// the time stamps, plus a penalty for every frame the indices skip.
struct CandidateScore {
  float rms = 0.0f;
  float gapPenalty = 0.0f;
  float score() const { return rms + gapPenalty; }
};

CandidateScore scoreCandidate(const BtDArray<double>& times, const BtDArray<int>& indices,
                              float period) {
  const int n = times.count();
  const float count = static_cast<float>(n);

  float offsetSum = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float placed = static_cast<float>(indices[i]) * period;
    offsetSum += static_cast<float>(times[i] - static_cast<double>(placed));
  }
  const float offset = offsetSum / count;

  float squares = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float predicted = static_cast<float>(indices[i]) * period + offset;
    const float residual = static_cast<float>(static_cast<double>(predicted) - times[i]);
    squares += residual * residual;
  }

  float gaps = 0.0f;
  for (int k = 0; k + 1 < n; ++k) {
    const float gap = static_cast<float>(indices[k + 1] - indices[k] - 1);
    gaps += gap * gap;
  }

  CandidateScore result;
  result.rms = std::sqrt(squares / count);
  result.gapPenalty = gaps / count;
  return result;
}

void writePeriodLine(std::ostream& progress, const char* label, float period) {
  progress << label << period << ": rate=" << 1.0f / period << "\n";
}

bool isUsablePeriod(float period) { return std::isfinite(period) && period > 0.0f; }

// floor(x + 0.5) within the int range; absent for a value that is not a
// number.
std::optional<std::int64_t> roundedIndex(double x) {
  if (std::isnan(x)) return std::nullopt;
  const double rounded = std::floor(x + 0.5);
  return static_cast<std::int64_t>(std::clamp(rounded, static_cast<double>(INT_MIN),
                                              static_cast<double>(INT_MAX)));
}

// Whether every step of the indices counts the periods of its time
// difference to within kWholeStepTolerance: the stamps then step cleanly and
// counting the periods step by step gives every sample its index.
bool stepsAreWhole(const BtDArray<float>& differences, const BtDArray<int>& indices,
                   float period) {
  for (int k = 0; k < differences.count(); ++k) {
    const double periods = static_cast<double>(differences[k] / period);
    const double counted = static_cast<double>(indices[k + 1]) - indices[k];
    if (!(std::fabs(periods - counted) < kWholeStepTolerance)) return false;
  }
  return true;
}

// The search for the period, as written to progress: the scored candidates,
// the best period, the refits from it and the estimate they give.
struct PeriodSearch {
  struct Candidate {
    float period = 0.0f;
    CandidateScore score;
  };
  BtDArray<Candidate> candidates;
  float best = 0.0f;
  BtDArray<float> refits;
  FramePeriodEstimate estimate;
};

// The candidates scored with each step's periods counted, the best of them,
// and the refits from it: indices counted for the period, the line fitted
// to them gives the next start and period.
PeriodSearch countedSearch(const BtDArray<double>& times, const BtDArray<float>& differences,
                           float lowPeriod, float highPeriod) {
  PeriodSearch search;
  float bestScore = FLT_MAX;
  for (int j = 0; j < kCandidatePeriods; ++j) {
    const float candidate = (static_cast<float>(j) / static_cast<float>(kCandidatePeriods - 1)) *
                                (highPeriod - lowPeriod) +
                            lowPeriod;
    if (candidate <= 0.0f) continue;
    const CandidateScore score =
        scoreCandidate(times, frameIndicesForPeriod(differences, candidate), candidate);
    search.candidates.append(PeriodSearch::Candidate{candidate, score});
    if (score.score() < bestScore) {
      bestScore = score.score();
      search.best = candidate;
    }
  }
  float period = search.best;
  for (int r = 0; r < kRefits; ++r) {
    const FramePeriodFit fit = fitFramePeriod(times, frameIndicesForPeriod(differences, period));
    search.estimate.start = fit.start;
    period = fit.period;
    search.refits.append(period);
  }
  search.estimate.period = period;
  search.estimate.indices = frameIndicesForPeriod(differences, period);
  return search;
}

void writeSearch(std::ostream& progress, const PeriodSearch& search) {
  for (const PeriodSearch::Candidate& c : search.candidates) {
    progress << "period " << c.period << ": RMS=" << c.score.rms << ", GP=" << c.score.gapPenalty
             << ", score=" << c.score.score() << "\n";
  }
  progress << "best_period: " << search.best << "\n";
  for (const float period : search.refits) progress << "New period: " << period << "\n";
}

// A sample's index when it is left out of the line: its place is another's.
constexpr int kLeftOut = kLeftOutIndex;
// A sample whose nearest place another holds goes a place on only when that
// lies within this share of a period of its stamp; a stamp no more than
// half a period off lies within it even on a line that is slightly off,
// while a second sample on a place lies a whole period from the next.
constexpr double kFarthestPush = 0.75;
// At most one sample in this many is left out of a line (below).
constexpr int kMostLeftOut = 50;

// The samples' nearest places on the line start + index × period, each at
// least one more than the one before, the first 0 (its time, the start
// moved to it, in start). Where a sample's nearest place is not beyond the
// one before it (a stamp off by more than half a period), of the two
// placings that part them, the earlier sample one place back (when that is
// free) or this one a place on, the one whose farther stamp is nearer is
// taken: so one stamp's error moves no sample but itself. A sample that
// would lie more than kFarthestPush from its own stamp (a stamp far off that
// falls on another sample's place, a second stamp of one sample, several
// samples stamped at once) does not push every later sample a place on:
// of it and the sample holding its place, the nearer keeps the place and
// the other is left out (kLeftOut).
BtDArray<int> placesOnLine(const BtDArray<double>& times, double& start, double period,
                           bool leaveOut) {
  const int n = times.count();
  const auto placeOf = [&](int k) { return (times[k] - start) / period; };
  std::vector<std::int64_t> places(n);
  std::vector<bool> leftOut(n, false);
  // The sample placed last, and the one before it.
  int last = -1;
  int beforeLast = -1;
  for (int k = 0; k < n; ++k) {
    const std::int64_t place = roundedIndex(placeOf(k)).value_or(0);
    places[k] = place;
    if (last < 0 || place > places[last]) {
      beforeLast = last;
      last = k;
      continue;
    }
    const std::int64_t taken = places[last];
    const bool backFree = beforeLast < 0 || places[beforeLast] < taken - 1;
    if (place == taken && backFree) {
      const double earlier = placeOf(last);
      const double later = placeOf(k);
      const double back = std::max(std::fabs(earlier - static_cast<double>(taken - 1)),
                                   std::fabs(later - static_cast<double>(taken)));
      const double on = std::max(std::fabs(earlier - static_cast<double>(taken)),
                                 std::fabs(later - static_cast<double>(taken + 1)));
      if (back < on) {
        places[last] = taken - 1;
        places[k] = taken;
        beforeLast = last;
        last = k;
        continue;
      }
    }
    if (leaveOut && !(std::fabs(placeOf(k) - static_cast<double>(taken + 1)) <= kFarthestPush)) {
      // Of it and the sample holding the place, the nearer keeps it (of two
      // as near, this later one: of samples stamped at once the last owns
      // the stamp); the other is left out.
      if (std::fabs(placeOf(k) - static_cast<double>(taken)) <=
          std::fabs(placeOf(last) - static_cast<double>(taken))) {
        leftOut[last] = true;
        places[k] = taken;
        last = k;
      } else {
        leftOut[k] = true;
      }
      continue;
    }
    places[k] = taken + 1;
    beforeLast = last;
    last = k;
  }
  // The first sample placed is index 0 (the first sample, unless a later one
  // of its place took it).
  const auto firstPlaced = std::find(leftOut.begin(), leftOut.end(), false);
  const std::int64_t first =
      firstPlaced != leftOut.end() ? places[static_cast<std::size_t>(firstPlaced - leftOut.begin())]
                                   : 0;
  start += static_cast<double>(first) * period;
  BtDArray<int> indices;
  indices.setSize(n);
  for (int k = 0; k < n; ++k) {
    indices[k] = leftOut[k] ? kLeftOut
                            : static_cast<int>(std::min<std::int64_t>(places[k] - first, INT_MAX));
  }
  return indices;
}

// The places above, unless more than one sample in kMostLeftOut would be
// left out: so many samples on taken places mean a line of the wrong period
// (too long), and each then goes a place on, which lets the refits move the
// line towards the stamps' own.
BtDArray<int> indicesOnLine(const BtDArray<double>& times, double& start, double period) {
  double placedStart = start;
  BtDArray<int> indices = placesOnLine(times, placedStart, period, true);
  const int leftOut = static_cast<int>(std::count(indices.begin(), indices.end(), kLeftOut));
  if (static_cast<std::int64_t>(leftOut) * kMostLeftOut > times.count()) {
    return placesOnLine(times, start, period, false);
  }
  start = placedStart;
  return indices;
}

// The line fitted to the samples placed on it (those not left out).
FramePeriodFit fitPlaced(const BtDArray<double>& times, const BtDArray<int>& indices) {
  BtDArray<double> placedTimes;
  BtDArray<int> placed;
  for (int k = 0; k < indices.count(); ++k) {
    if (indices[k] == kLeftOut) continue;
    placedTimes.append(times[k]);
    placed.append(indices[k]);
  }
  return fitFramePeriod(placedTimes, placed);
}

// How well the first `count` stamps lie on a line of the period: the length
// of the mean of their phases as unit vectors (1: all in phase), with the
// phase of that mean in cycles, and the gap penalty of their nearest places
// on the line through that phase (the mean square of each step less one,
// so that a period that misses or doubles up samples is not taken for the
// one whose phases agree by chance).
struct PhaseAgreement {
  double length = 0.0;
  double phase = 0.0;
  double gapPenalty = 0.0;
  double score() const { return length - gapPenalty; }
};

PhaseAgreement phaseAgreement(const BtDArray<double>& times, int count, double period) {
  double c = 0.0;
  double s = 0.0;
  for (int k = 0; k < count; ++k) {
    const double angle = 2.0 * std::numbers::pi * ((times[k] - times[0]) / period);
    c += std::cos(angle);
    s += std::sin(angle);
  }
  PhaseAgreement agreement;
  agreement.length = std::hypot(c, s) / count;
  agreement.phase = std::atan2(s, c) / (2.0 * std::numbers::pi);
  double gaps = 0.0;
  double previous = 0.0;
  for (int k = 0; k < count; ++k) {
    const double place = std::floor((times[k] - times[0]) / period - agreement.phase + 0.5);
    if (k > 0) gaps += (place - previous - 1.0) * (place - previous - 1.0);
    previous = place;
  }
  agreement.gapPenalty = gaps / count;
  return agreement;
}

// The line the stamps lie on when each jitters by a large part of a period:
// the period within [low, high] on whose line the stamps lie best (their
// phases agree most, less the gap penalty), and the start where their mean
// phase lies. The period is searched over the first kPhaseSamples samples
// first, in steps that move the phase of the last by an eighth of a cycle,
// then ever closer over four times as many samples each round, within the
// width of the agreement's peak of the round before. Unlike steps counted
// one by one, no stamp's error carries into another sample's place.
FramePeriodFit lineOfPhases(const BtDArray<double>& times, double low, double high) {
  const int n = times.count();
  int count = std::min(n, kPhaseSamples);
  double best = low;
  while (true) {
    const double span = times[count - 1] - times[0];
    if (!(span > 0.0)) break;
    double bestScore = -DBL_MAX;
    const double smallest = (high - low) / static_cast<double>(kMostPhaseCandidates);
    double period = low;
    for (int j = 0; j <= kMostPhaseCandidates && period <= high; ++j) {
      const double score = phaseAgreement(times, count, period).score();
      if (score > bestScore) {
        bestScore = score;
        best = period;
      }
      period += std::max(period * period / (8.0 * span), smallest);
    }
    if (count == n) break;
    const double width = best * best / span;
    low = std::max(best - width, 0.5 * best);
    high = best + width;
    count = static_cast<int>(std::min<std::int64_t>(n, 4 * static_cast<std::int64_t>(count)));
  }
  FramePeriodFit line;
  line.period = static_cast<float>(best);
  line.start = times[0] + best * phaseAgreement(times, n, best).phase;
  return line;
}

// Jittered stamps: the line of their phases, then kRefits fits of the line
// to each sample's nearest place on it. The search keeps the candidates
// scored before; its best period is the phases'.
void placeOnLine(PeriodSearch& search, const BtDArray<double>& times, float low, float high) {
  const FramePeriodFit phases = lineOfPhases(times, low, high);
  search.best = phases.period;
  search.refits.clear();
  double start = phases.start;
  float period = phases.period;
  for (int r = 0; r < kRefits && isUsablePeriod(period); ++r) {
    const FramePeriodFit fit = fitPlaced(times, indicesOnLine(times, start, period));
    start = fit.start;
    period = fit.period;
    search.refits.append(period);
  }
  FramePeriodEstimate& estimate = search.estimate;
  if (!isUsablePeriod(period)) return;
  estimate.indices = indicesOnLine(times, start, period);
  estimate.start = start;
  estimate.period = period;
  estimate.placedOnLine = true;
}

// Ascending time, a time that is not a number last, so that sorting stays a
// strict weak order.
bool earlierSample(const BhFrameTime& a, const BhFrameTime& b) {
  if (std::isnan(a.time)) return false;
  if (std::isnan(b.time)) return true;
  return a.time < b.time;
}

// Of samples in time order, one at either end that lies farther from its
// neighbour than all the samples between the two ends span (a stamp seconds
// or days off) is left out: numbered from it, every other sample would move
// with it. Four samples at least, so that the others span a time.
void leaveOutStrayEnds(std::vector<BhFrameTime>& kept) {
  const std::size_t n = kept.size();
  if (n < 4) return;
  const double inner = kept[n - 2].time - kept[1].time;
  const bool strayLast = kept[n - 1].time - kept[n - 2].time > inner;
  if (kept[1].time - kept[0].time > inner) kept.erase(kept.begin());
  if (strayLast) kept.pop_back();
}

// The samples in time order (samples of one time in the order given),
// without a record that repeats one already read (same frame number, same
// time) and without a stray end (leaveOutStrayEnds).
void takeInTimeOrder(BtDArray<BhFrameTime>& samples) {
  std::vector<BhFrameTime> ordered(samples.begin(), samples.end());
  std::stable_sort(ordered.begin(), ordered.end(), earlierSample);
  std::vector<BhFrameTime> kept;
  kept.reserve(ordered.size());
  // The frame numbers kept at the time of the last sample kept.
  std::set<int> framesAtTime;
  for (const BhFrameTime& sample : ordered) {
    if (kept.empty() || !(kept.back().time == sample.time)) framesAtTime.clear();
    if (framesAtTime.insert(sample.frame).second) kept.push_back(sample);
  }
  leaveOutStrayEnds(kept);
  samples.setSize(static_cast<int>(kept.size()));
  for (std::size_t k = 0; k < kept.size(); ++k) samples[static_cast<int>(k)] = kept[k];
}

}  // namespace

std::optional<float> rateFromTimeRange(const FrameTimeRange& range) {
  if (!(range.first.time < range.last.time)) return std::nullopt;
  // The frame difference in 64 bits: two i32 frame numbers may differ by more
  // than an i32 holds.
  const std::int64_t frames =
      static_cast<std::int64_t>(range.last.frame) - static_cast<std::int64_t>(range.first.frame);
  return static_cast<float>(static_cast<double>(frames) / (range.last.time - range.first.time));
}

FramePeriodFit fitFramePeriod(const BtDArray<double>& times, const BtDArray<int>& indices) {
  const int n = std::min(times.count(), indices.count());
  if (n == 0) return {};

  std::int64_t indexSum = 0;
  double timeSum = 0.0;
  for (int i = 0; i < n; ++i) {
    indexSum += indices[i];
    timeSum += times[i];
  }
  const float count = static_cast<float>(n);
  const float indexMean = static_cast<float>(indexSum) / count;
  const double timeMean = timeSum / static_cast<double>(count);

  float sxy = 0.0f;
  float sxx = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float dx = static_cast<float>(indices[i]) - indexMean;
    sxy += static_cast<float>(times[i] - timeMean) * dx;
    sxx += dx * dx;
  }
  if (sxx == 0.0f) return {};

  FramePeriodFit fit;
  fit.period = sxy / sxx;
  fit.start = timeMean - static_cast<double>(indexMean * fit.period);
  return fit;
}

BtDArray<int> identityFrameIndices(int n) {
  BtDArray<int> indices;
  if (n <= 0) return indices;
  indices.setSize(n);
  for (int i = 0; i < n; ++i) indices[i] = i;
  return indices;
}

BtDArray<int> frameIndicesForPeriod(const BtDArray<float>& differences, float period) {
  const int m = differences.count();
  BtDArray<int> indices;
  indices.setSize(m + 1);
  int index = 0;
  indices[0] = 0;
  for (int k = 0; k < m; ++k) {
    const double steps = std::floor(static_cast<double>(differences[k] / period) + 0.5);
    const int room = INT_MAX - index;
    int step = 1;
    if (steps >= 1.0 && steps <= static_cast<double>(room)) step = static_cast<int>(steps);
    // At the top of the int range the index can only stay.
    index += std::min(step, room);
    indices[k + 1] = index;
  }
  return indices;
}

FramePeriodEstimate estimateFramePeriod(const BtDArray<double>& times, std::ostream& progress) {
  const int n = times.count();
  FramePeriodEstimate estimate;
  if (n == 0) return estimate;
  if (n == 1) {
    estimate.start = times[0];
    estimate.indices = identityFrameIndices(1);
    return estimate;
  }
  if (n == 2) {
    estimate.indices = identityFrameIndices(2);
    estimate.start = times[0];
    estimate.period = fitFramePeriod(times, estimate.indices).period;
    return estimate;
  }

  const int m = n - 1;
  const BtDArray<float> differences = timeDifferences(times);
  BtDArray<float> sorted = differences;
  std::sort(sorted.begin(), sorted.end(), lessWithNaNLast);

  const int low = roundedPosition(0.1, m);
  const int mid = roundedPosition(0.5, m);
  const int high = std::min(n - 2, roundedPosition(0.9, m));
  const float lowPeriod = sorted[low];
  const float midPeriod = sorted[mid];
  const float highPeriod = sorted[high];

  // Indices by counting each step's periods, unless the steps are not whole
  // and the stamps can be placed on a line (finite times, a positive period
  // range).
  const auto placeable = [&](const FramePeriodEstimate& e) {
    return isUsablePeriod(e.period) && isUsablePeriod(lowPeriod) && highPeriod >= lowPeriod &&
           !stepsAreWhole(differences, e.indices, e.period) &&
           std::all_of(times.begin(), times.end(), [](double t) { return std::isfinite(t); });
  };
  if (lowPeriod == highPeriod) {
    // Regular stamps: the common period, with a lost sample's gap kept in
    // the indices (without a gap they are 0..n-1).
    estimate.start = times[0];
    estimate.period = lowPeriod;
    estimate.indices = frameIndicesForPeriod(differences, lowPeriod);
    if (!placeable(estimate)) return estimate;
    // A few stamps off by a large part of a period among regular ones.
    PeriodSearch placed;
    placed.estimate = estimate;
    placeOnLine(placed, times, lowPeriod, highPeriod);
    return placed.estimate;
  }

  progress << "n_samples:" << n << "\n";
  progress << "low: " << low << "\n";
  progress << "mid: " << mid << "\n";
  progress << "high: " << high << "\n";
  progress << "min_diff: " << sorted[0] << "\n";
  writePeriodLine(progress, "low_period: ", lowPeriod);
  writePeriodLine(progress, "mid_period: ", midPeriod);
  writePeriodLine(progress, "high_period: ", highPeriod);
  progress << "max_diff: " << sorted[m - 1] << "\n";

  // Stamps that step cleanly give each sample its index by counting the
  // periods of every step. Jittered ones do not: a stamp late by a third of
  // a period and the next one early make a step of two, and every later
  // index would keep the false gap. Each sample then takes the index
  // nearest its own place on the line, in the search too.
  PeriodSearch search = countedSearch(times, differences, lowPeriod, highPeriod);
  if (placeable(search.estimate)) {
    // A period under two thirds of the median step would have lost more
    // than half of the samples; excluding it keeps half the period (whose
    // phases agree too) out of the search.
    const float shortest = std::max(lowPeriod, midPeriod * (2.0f / 3.0f));
    placeOnLine(search, times, shortest, std::max(shortest, highPeriod));
  }
  writeSearch(progress, search);
  return search.estimate;
}

std::map<int, int> renumberFramesByPeriod(BtDArray<BhFrameTime>& samples, std::ostream& progress) {
  takeInTimeOrder(samples);
  const int n = samples.count();
  BtDArray<double> times;
  times.setSize(n);
  for (int k = 0; k < n; ++k) times[k] = samples[k].time;

  const FramePeriodEstimate estimate = estimateFramePeriod(times, progress);
  std::map<int, int> renumbering;
  int kept = 0;
  for (int k = 0; k < n; ++k) {
    const int index = estimate.indices[k];
    // A sample left out of the line has no frame: its record is dropped.
    if (index == kLeftOut) continue;
    renumbering.insert_or_assign(samples[k].frame, index);
    BhFrameTime& sample = samples[kept++];
    sample = BhFrameTime{index, samples[k].time};
    // Jittered stamps: the sample's time is its place on the line.
    if (estimate.placedOnLine) {
      sample.time =
          estimate.start + static_cast<double>(index) * static_cast<double>(estimate.period);
    }
  }
  samples.setSize(kept);
  return renumbering;
}
