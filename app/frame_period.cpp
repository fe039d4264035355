#include "app/frame_period.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

namespace {

constexpr int kCandidatePeriods = 20;
constexpr int kRefits = 5;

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

  if (lowPeriod == highPeriod) {
    // Regular stamps: the common period, with a lost sample's gap kept in
    // the indices (without a gap they are 0..n-1).
    estimate.start = times[0];
    estimate.period = lowPeriod;
    estimate.indices = frameIndicesForPeriod(differences, lowPeriod);
    return estimate;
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

  float bestScore = FLT_MAX;
  float bestPeriod = 0.0f;
  for (int j = 0; j < kCandidatePeriods; ++j) {
    const float candidate = (static_cast<float>(j) / static_cast<float>(kCandidatePeriods - 1)) *
                                (highPeriod - lowPeriod) +
                            lowPeriod;
    if (candidate <= 0.0f) continue;
    const BtDArray<int> indices = frameIndicesForPeriod(differences, candidate);
    const CandidateScore score = scoreCandidate(times, indices, candidate);
    progress << "period " << candidate << ": RMS=" << score.rms << ", GP=" << score.gapPenalty
             << ", score=" << score.score() << "\n";
    if (score.score() < bestScore) {
      bestScore = score.score();
      bestPeriod = candidate;
    }
  }
  progress << "best_period: " << bestPeriod << "\n";

  float period = bestPeriod;
  for (int refit = 0; refit < kRefits; ++refit) {
    const FramePeriodFit fit = fitFramePeriod(times, frameIndicesForPeriod(differences, period));
    estimate.start = fit.start;
    period = fit.period;
    progress << "New period: " << period << "\n";
  }
  estimate.period = period;
  estimate.indices = frameIndicesForPeriod(differences, period);
  return estimate;
}

std::map<int, int> renumberFramesByPeriod(BtDArray<BhFrameTime>& samples, std::ostream& progress) {
  const int n = samples.count();
  BtDArray<double> times;
  times.setSize(n);
  for (int k = 0; k < n; ++k) times[k] = samples[k].time;

  const FramePeriodEstimate estimate = estimateFramePeriod(times, progress);
  std::map<int, int> renumbering;
  // Stamps come in frame order, so each number goes after the last one.
  for (int k = 0; k < n; ++k) {
    renumbering.insert_or_assign(renumbering.end(), samples[k].frame, estimate.indices[k]);
  }
  for (int k = 0; k < n; ++k) samples[k].frame = estimate.indices[k];
  return renumbering;
}
