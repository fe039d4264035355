// Reading definitions that include one small file many times.
//
// A problem definition includes a one-body problem definition n times, each
// time with its own body-name suffix (about 90 bytes of INCLUDE block per
// include), and a body definition includes a one-body model file n times in
// the same way. Each is read with its includes resolved; the time per include
// should not grow with n.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "formats/model/bh_body_def.h"
#include "formats/model/bh_problem_def.h"
#include "toolkit/core/error_chain.h"

namespace {

// Pads a name with spaces to the 20-character column used in the problem definition text: "seg"
// gets 17 spaces, "ReferenceSystemZero" (19 characters) gets one. The name must have at most 20
// characters, because the subtraction is unsigned and a longer name would wrap to a huge count.
std::string field(const std::string& name) { return name + std::string(20 - name.size(), ' '); }

// The temporary stream is closed at the end of the statement, so the text has left its buffer
// before a reader opens the path. Binary mode keeps each "\n" as one byte.
void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Owns a temporary directory holding two one-body unit files and two top files that include them,
// from construction until destruction. Copying is deleted because the first copy destroyed would
// remove the directory under the other.
class IncludeFanOut {
 public:
  explicit IncludeFanOut(int includes) {
    // The process id and the include count in the name keep concurrent runs and differently sized
    // fixtures in separate directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("bench_model_includes_" + std::to_string(::getpid()) + "_" + std::to_string(includes));
    std::filesystem::create_directories(dir_);
    const std::string unitPdf = (dir_ / "unit.pdf").string();
    const std::string unitBdf = (dir_ / "unit.bdf").string();
    writeText(unitPdf,
              "Kel Problem Definition File\nv1.00\n"
              "  1    # of variables -- var num, description\n    1    swing\n"
              "  1    # of bodies, body names, parent names, graphics #, type\n"
              " " + field("seg") + field("ReferenceSystemZero") + "       1   0\n"
              "    1   2   3   6   5   4\n   1\n   0\n   0\n   0\n   0\n   0\n"
              "  1    # real markers, marker#, pred type #, weight, body name\n"
              "    1   0   1.000    " + field("seg") + "\n"
              "  0    # fix markers, ID, weight, body name\n"
              "  0    # double markers, ID, double ID, weight, body name\n"
              "  0    # artificial pairs, pt1#, pt2#, weight, body1 name, body2 name\n");
    writeText(unitBdf,
              "Kel Model File\nv1.00\n0    ; # of cameras\n1    ; # of bodies\n"
              " seg\n  1 0 0\n  0 1 0\n  0 0 1\n  0 0 0\n1\n  1 0 0 0\n0\n0\n0\n");
    // Every count in the top files is zero, so whatever bodies a read yields come from the
    // includes alone.
    std::string pdf =
        "Kel Problem Definition File\nv1.00\n"
        "  0    # of variables -- var num, description\n"
        "  0    # of bodies, body names, parent names, graphics #, type\n"
        "  0    # real markers, marker#, pred type #, weight, body name\n"
        "  0    # fix markers, ID, weight, body name\n"
        "  0    # double markers, ID, double ID, weight, body name\n"
        "  0    # artificial pairs, pt1#, pt2#, weight, body1 name, body2 name\n";
    std::string bdf = "Kel Model File\nv1.00\n0    ; # of cameras\n0    ; # of bodies\n0\n0\n0\n0\n";
    for (int i = 0; i < includes; ++i) {
      // Both top files use the same suffix for include i ("_0", "_1" and so on), so their blocks
      // correspond one to one.
      const std::string suffix = "_" + std::to_string(i);
      pdf += "INCLUDE {\n  FILE_NAME: " + unitPdf + "\n  BODY_NAME_SUFFIX: " + suffix + "\n}\n";
      bdf += "INCLUDE {\n  FILE_NAME: " + unitBdf + "\n  BODY_NAME_SUFFIX: " + suffix + "\n}\n";
    }
    writeText(dir_ / "top.pdf", pdf);
    writeText(dir_ / "top.bdf", bdf);
  }
  ~IncludeFanOut() { std::filesystem::remove_all(dir_); }
  IncludeFanOut(const IncludeFanOut&) = delete;
  IncludeFanOut& operator=(const IncludeFanOut&) = delete;

  std::string path(const char* name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

// Reads report through the global chain, so a message left there ends the program before a failed
// read can pass as a timing. The abort runs no destructors, so the fixture directory stays on
// disk.
void failOnMessages() {
  if (!globalErrorChain.hasMessages()) return;
  printGlobalErrors();
  std::abort();
}

void BM_ProblemDefinitionIncludes(benchmark::State& state) {
  const IncludeFanOut files(static_cast<int>(state.range(0)));
  const std::string top = files.path("top.pdf");
  for (auto _ : state) {
    // A fresh definition per iteration starts empty; its destruction is timed too.
    BhProblemDef def;
    def.read(top.c_str(), true);
    benchmark::DoNotOptimize(def.bodies().count());
  }
  failOnMessages();
  // Items are includes, so a steady items-per-second figure from 200 to 9999 means the cost per
  // include is flat.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProblemDefinitionIncludes)
    ->Arg(200)->Arg(2000)->Arg(9999)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BodyDefinitionIncludes(benchmark::State& state) {
  const IncludeFanOut files(static_cast<int>(state.range(0)));
  // Read once outside the timed loop and checked before it, since each body definition read is
  // given this problem.
  BhProblemDef problem;
  problem.read(files.path("top.pdf").c_str(), true);
  failOnMessages();
  const std::string top = files.path("top.bdf");
  for (auto _ : state) {
    BhBodyDef def;
    def.read(top.c_str(), &problem, true);
    benchmark::DoNotOptimize(def.bodies().count());
  }
  failOnMessages();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BodyDefinitionIncludes)
    ->Arg(200)->Arg(2000)->Arg(9999)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
