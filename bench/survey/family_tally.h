#pragma once

// The verdict on each run of a family, and the family's tally of them: the
// counts per verdict, the worst saved deviation and the refusals' messages.

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "bench/survey/families.h"
#include "bench/survey/judge.h"
#include "bench/survey/nadlet_run.h"

namespace survey {

struct RunRecord {
  Verdict verdict = Verdict::kBroken;
  bool saved = false;
  Deviation deviation;  // of a save: the worst of its IMUs, field by field
  // A refusal's ERROR messages, or what broke the run.
  std::vector<std::string> messages;

  static RunRecord broken(const std::string& why);
};

// The verdict on a finished run of the family at the options: nadlet's
// outcome and the calibration it saved at output, if any.
RunRecord judgeRun(const Family& family, const sample::SampleCaptureOptions& options,
                   const RunOutcome& outcome, const std::string& output);

class FamilyTally {
 public:
  explicit FamilyTally(const Family& family);

  void add(const RunRecord& record);

  const std::string& name() const { return name_; }
  Expectation expectation() const { return expectation_; }
  int count(Verdict verdict) const { return counts_[static_cast<int>(verdict)]; }
  // A wrong save, a broken run, or a refusal where the data must be saved.
  bool fails() const;

  // One row: the counts, the worst save, and a failing family marked.
  void printRow(std::ostream& out) const;
  // The refusals' messages, alike ones (the same but for numbers) counted
  // once with their first text.
  void printMessages(std::ostream& out) const;

 private:
  struct Message {
    std::string pattern;  // the text with each number as '#'
    std::string example;
    int count = 0;
  };

  std::string name_;
  Expectation expectation_;
  std::array<int, kVerdictCount> counts_{};
  bool anySaved_ = false;
  Deviation worst_;
  std::vector<Message> messages_;
};

// The table of every family (only the failing ones with summaryOnly).
void printTable(const std::vector<FamilyTally>& tallies, bool summaryOnly, std::ostream& out);

// One summary line; true when a family fails.
bool printSummary(const std::vector<FamilyTally>& tallies, int seeds, double seconds,
                  const std::string& nadlet, std::ostream& out);

}  // namespace survey
