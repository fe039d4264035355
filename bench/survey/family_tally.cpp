/*
 * Turns the outcome of each nadlet run into a RunRecord and sums a family's records into printed
 * rows. judgeRun first sorts out runs that broke or saved nothing, then compares the saved IMUs
 * with truthOf the options, and last reads the moved-start warnings, which need the saved starts
 * found before. FamilyTally::add folds the records in, and printTable and printSummary read the
 * tallies. All of it leans on the numeric order of Verdict, by which std::max picks the worse one
 * and the counts are indexed.
 */
#include "bench/survey/family_tally.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "toolkit/core/error_chain.h"

namespace survey {

namespace {

// The text with each number (digits, with a point, a sign or an exponent)
// replaced by '#'.
std::string numbersMasked(const std::string& text) {
  std::string masked;
  std::size_t i = 0;
  while (i < text.size()) {
    // A sign belongs to the number only at the start of the text or after a space or '(': "-3.5
    // mm" gives "# mm", while "imu-2" keeps its hyphen and gives "imu-#".
    const bool sign = (text[i] == '-' || text[i] == '+') && i + 1 < text.size() &&
                      std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
                      (i == 0 || text[i - 1] == ' ' || text[i - 1] == '(');
    if (!sign && !std::isdigit(static_cast<unsigned char>(text[i]))) {
      masked += text[i++];
      continue;
    }
    ++i;
    // A point is taken only with a digit after it, so the full stop in "after 20." stays in the
    // text.
    while (i < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[i])) ||
            (text[i] == '.' && i + 1 < text.size() &&
             std::isdigit(static_cast<unsigned char>(text[i + 1]))) ||
            (text[i] == 'e' && i + 1 < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '-')))) {
      ++i;
    }
    masked += '#';
  }
  return masked;
}

std::string savedFileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

// The "(broken)" mark sets the text apart from nadlet's own ERROR messages, which share the list.
// saved stays false, so add keeps the record out of the worst deviation.
RunRecord RunRecord::broken(const std::string& why) {
  RunRecord record;
  record.verdict = Verdict::kBroken;
  record.messages.push_back("(broken) " + why);
  return record;
}

namespace {

// The TIME_OFFSET of the named IMU as right stamps give it: the one it is
// made with.
double madeWithTimeOffset(const sample::SampleCaptureOptions& options, const std::string& name) {
  for (const sample::SampleIMU& imu : options.imus) {
    if (imu.name == name) return imu.calibration.timeOffset;
  }
  return 0.0;
}

// The verdict on the run's save (or refusal), without its warnings.
RunRecord judgeSaved(const Family& family, const sample::SampleCaptureOptions& options,
                     const RunOutcome& outcome, const std::string& output) {
  // The order matters: a killed run also has exited false, and would be reported as ended by a
  // signal if timedOut were tested later.
  if (!outcome.started) return RunRecord::broken("nadlet could not be started");
  if (outcome.timedOut) return RunRecord::broken("nadlet did not end in time and was killed");
  if (!outcome.exited) return RunRecord::broken("nadlet was ended by a signal");
  if (outcome.exitStatus != 0) {
    return RunRecord::broken("nadlet ended with exit status " + std::to_string(outcome.exitStatus));
  }
  std::error_code error;
  // With exit status 0, the file's existence alone tells a save from a refusal, so a file left at
  // output by an earlier run would be judged as this run's save.
  if (!std::filesystem::exists(output, error)) {
    RunRecord record;
    record.verdict = Verdict::kRefused;
    record.messages = errorMessages(outcome.errorText);
    if (record.messages.empty()) record.messages.push_back("(nothing saved, and no ERROR line)");
    return record;
  }
  BhIMUCalibData found;
  ErrorChain chain;
  if (!found.read(BtStr(output.c_str()), &chain)) {
    return RunRecord::broken("the saved " + savedFileName(output) + " does not read back");
  }

  RunRecord record;
  record.saved = true;
  record.verdict = Verdict::kWithin;
  for (const sample::SampleIMU& truth : truthOf(options)) {
    const BhIMUCalibData::IMU* match = nullptr;
    for (const BhIMUCalibData::IMU& imu : found.imus()) {
      if (match == nullptr && std::string(imu.name.c_str()) == truth.name) match = &imu;
    }
    if (match == nullptr) {
      record.verdict = Verdict::kWrong;
      record.messages.push_back("(saved) IMU " + truth.name + " is missing from the saved file");
      continue;
    }
    // Taken relative to the TIME_OFFSET the IMU was made with, to be comparable with a warning's
    // start. Made with 0.5 s and stamps shifted by 2 s, a right save has -1.5 s, which gives a
    // start of -2 s.
    record.savedStarts.emplace_back(truth.name,
                                    static_cast<double>(match->calibration.timeOffset) -
                                        madeWithTimeOffset(options, truth.name));
    const Deviation d = deviationOf(match->calibration, truth.calibration, imuSeconds(options));
    record.deviation.rotationDegrees = std::max(record.deviation.rotationDegrees, d.rotationDegrees);
    record.deviation.distance = std::max(record.deviation.distance, d.distance);
    record.deviation.timeMilliseconds =
        std::max(record.deviation.timeMilliseconds, d.timeMilliseconds);
    // Judged IMU by IMU from d, not from the merged record.deviation, whose withinTolerance is not
    // filled in. One wrong IMU keeps the run at kWrong whatever the others give.
    record.verdict = std::max(record.verdict, verdictOf(d));
  }
  // Overrides even a save that lies close to the truth; its deviation still enters the family's
  // worst.
  if (family.expectation == Expectation::kRefused) record.verdict = Verdict::kWrong;
  return record;
}

}  // namespace

RunRecord judgeRun(const Family& family, const sample::SampleCaptureOptions& options,
                   const RunOutcome& outcome, const std::string& output) {
  RunRecord record = judgeSaved(family, options, outcome, output);
  for (const std::string& warning : warningMessages(outcome.errorText)) {
    const std::optional<MovedStart> moved = warnedStart(warning);
    if (!moved) continue;
    RunRecord::WarnedStart warned;
    warned.start = moved->start;
    // The stamps lie late by the shift: the IMU starts that much before them.
    warned.truth = 0.0 - options.imuStampShift;
    // NaN stands for no saved start of that IMU, as after a refusal; printMessages leaves it out
    // of the distance to the saved start.
    warned.saved = NAN;
    for (const auto& [name, start] : record.savedStarts) {
      if (name == moved->imu) warned.saved = start;
    }
    record.warnedStarts.push_back(warned);
  }
  return record;
}

FamilyTally::FamilyTally(const Family& family)
    : name_(family.name), expectation_(family.expectation) {}

void FamilyTally::add(const RunRecord& record) {
  ++counts_[static_cast<int>(record.verdict)];
  // The zero deviation of a run without a save means nothing. anySaved_ lets printRow tell a
  // perfect save from no save at all.
  if (record.saved) {
    anySaved_ = true;
    worst_.rotationDegrees = std::max(worst_.rotationDegrees, record.deviation.rotationDegrees);
    worst_.distance = std::max(worst_.distance, record.deviation.distance);
    worst_.timeMilliseconds = std::max(worst_.timeMilliseconds, record.deviation.timeMilliseconds);
  }
  if (!record.warnedStarts.empty()) ++warnedRuns_;
  warnedStarts_.insert(warnedStarts_.end(), record.warnedStarts.begin(),
                       record.warnedStarts.end());
  for (const std::string& text : record.messages) {
    // "off by 3 ms" and "off by 12 ms" share the pattern "off by # ms", so the first is kept as
    // the example, with a count of 2. The count is of messages, not of runs.
    const std::string pattern = numbersMasked(text);
    auto it = std::find_if(messages_.begin(), messages_.end(),
                           [&pattern](const Message& m) { return m.pattern == pattern; });
    if (it == messages_.end()) {
      messages_.push_back(Message{pattern, text, 1});
    } else {
      ++it->count;
    }
  }
}

// Near and off saves do not fail a family. A save of faulty data already counts as kWrong through
// judgeSaved, so it needs no test here.
bool FamilyTally::fails() const {
  return count(Verdict::kWrong) > 0 || count(Verdict::kBroken) > 0 ||
         (expectation_ == Expectation::kSaved && count(Verdict::kRefused) > 0);
}

void FamilyTally::printRow(std::ostream& out) const {
  char line[256];
  std::snprintf(line, sizeof line, "%-34s %-7s %6d %5d %4d %5d %7d %6d", name_.c_str(),
                expectationName(expectation_), count(Verdict::kWithin), count(Verdict::kNear),
                count(Verdict::kOff), count(Verdict::kWrong), count(Verdict::kRefused),
                count(Verdict::kBroken));
  out << line;
  if (anySaved_) {
    std::snprintf(line, sizeof line, "  %8.3f %7.3f %8.2f", worst_.rotationDegrees,
                  worst_.distance, worst_.timeMilliseconds);
    out << line;
  } else {
    // The blanks are as wide as the three numbers with their gaps (8 + 1 + 7 + 1 + 8), so that
    // FAIL stands in the same column.
    out << "  " << std::string(25, ' ');
  }
  if (fails()) out << "  FAIL";
  out << "\n";
}

void FamilyTally::printMessages(std::ostream& out) const {
  for (const Message& message : messages_) {
    out << "      " << message.count << "x " << message.example << "\n";
  }
  // Also guards the dereferences below: minmax_element returns the end iterator for an empty
  // range.
  if (warnedStarts_.empty()) return;
  using WarnedStart = RunRecord::WarnedStart;
  const auto distance = [](const WarnedStart& w) { return std::fabs(w.start - w.truth); };
  const auto closer = [&distance](const WarnedStart& a, const WarnedStart& b) {
    return distance(a) < distance(b);
  };
  const auto [nearest, farthest] =
      std::minmax_element(warnedStarts_.begin(), warnedStarts_.end(), closer);
  double fromSaved = 0.0;
  for (const WarnedStart& w : warnedStarts_) {
    if (!std::isnan(w.saved)) fromSaved = std::max(fromSaved, std::fabs(w.start - w.saved));
  }
  char line[320];
  std::snprintf(line, sizeof line,
                "      moved-start warning in %d run%s: <d> %.3f-%.3f s from the true start "
                "(farthest: %.3f s where the truth is %.3f s), up to %.3f s from the saved "
                "start\n",
                warnedRuns_, warnedRuns_ == 1 ? "" : "s", distance(*nearest),
                distance(*farthest), farthest->start, farthest->truth, fromSaved);
  out << line;
}

void printTable(const std::vector<FamilyTally>& tallies, bool summaryOnly, std::ostream& out) {
  char header[256];
  std::snprintf(header, sizeof header, "%-34s %-7s %6s %5s %4s %5s %7s %6s  %8s %7s %8s\n",
                "family", "expect", "within", "near", "off", "wrong", "refused", "broken",
                "worst:deg", "cm", "ms");
  out << header;
  for (const FamilyTally& tally : tallies) {
    if (summaryOnly && !tally.fails()) continue;
    tally.printRow(out);
    tally.printMessages(out);
  }
}

bool printSummary(const std::vector<FamilyTally>& tallies, int seeds, double seconds,
                  const std::string& nadlet, std::ostream& out) {
  std::array<int, kVerdictCount> totals{};
  int failing = 0;
  for (const FamilyTally& tally : tallies) {
    // The cast needs the enumerators to run from 0 to kVerdictCount - 1 without gaps. The line
    // printed below names totals[0] to totals[5] in that order too, so a change to Verdict must be
    // carried into its format.
    for (int v = 0; v < kVerdictCount; ++v) totals[v] += tally.count(static_cast<Verdict>(v));
    if (tally.fails()) ++failing;
  }
  int runs = 0;
  for (const int total : totals) runs += total;
  char line[512];
  std::snprintf(line, sizeof line,
                "survey: %zu families x %d seeds, %d runs in %.0f s of %s: within %d, near %d, "
                "off %d, wrong %d, refused %d, broken %d; %d families fail.\n",
                tallies.size(), seeds, runs, seconds, nadlet.c_str(), totals[0], totals[1],
                totals[2], totals[3], totals[4], totals[5], failing);
  out << line;
  return failing > 0;
}

}  // namespace survey
