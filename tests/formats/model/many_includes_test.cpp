// Definitions that include many files: the merged result, written out, is
// compared byte for byte with a reference written by the merge that rebuilt
// the whole definition at every include.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "formats/model/bh_body_def.h"
#include "formats/model/bh_problem_def.h"
#include "formats/model/bh_problem_def_file.h"
#include "model_test_support.h"

namespace many_includes_test {

namespace {

using model_test::ChainTest;
using model_test::messages;

constexpr int kIncludes = 150;

const std::string kProblemHeader = "Kel Problem Definition File\nv1.00\n";
const std::string kModelHeader = "Kel Model File\nv1.00\n";

std::string field(const std::string& name) { return name + std::string(20 - name.size(), ' '); }

std::string problemInclude(const std::string& path, const std::string& suffix,
                           const std::string& extra) {
  return "INCLUDE {\n  FILE_NAME: " + path + "\n  BODY_NAME_SUFFIX: " + suffix + "\n" + extra +
         "}\n";
}

std::string modelInclude(const std::string& path, const std::string& suffix) {
  return "INCLUDE {\n  FILE_NAME: " + path + "\n  BODY_NAME_SUFFIX: " + suffix + "\n}\n";
}

// One body driven by one variable and a linear combination, with a marker of
// every kind.
const std::string kUnitDefinition =
    kProblemHeader +
    "  1    # of variables -- var num, description\n"
    "    1    swing\n"
    "  1    # of bodies, body names, parent names, graphics #, type\n"
    " " + field("seg") + field("ReferenceSystemZero") + "       1   0\n"
    "    1   2   3   6   5   4\n   1\n  -2\n 0.5\n    1   2\n   0\n   0\n   0\n   0\n"
    "  2    # real markers, marker#, pred type #, weight, body name\n"
    "    7   0   1.000    " + field("seg") + "\n"
    "    9   1   0.500    " + field("ReferenceSystemZero") + "\n"
    "  1    # fix markers, ID, weight, body name\n"
    "   11   1.000  " + field("seg") + "\n"
    "  1    # double markers, ID, double ID, weight, body name\n"
    "   12   7   1.000    " + field("seg") + "\n"
    "  1    # artificial pairs, pt1#, pt2#, weight, body1 name, body2 name\n"
    "   13  14   1.000    " + field("seg") + "    " + field("ReferenceSystemZero") + "\n";

// One body of its own, then (in the includer) many includes of three kinds:
// the unit definition after the variables merged so far, the unit definition
// sharing the includer's variable numbers, and a file that itself includes the
// unit definition twice, with a fixed variable offset.
std::string includerDefinition(const std::string& unit, const std::string& pair) {
  std::string text =
      kProblemHeader +
      "  2    # of variables -- var num, description\n    1    root tx\n    2    root ty\n"
      "  1    # of bodies, body names, parent names, graphics #, type\n"
      " " + field("root") + field("ReferenceSystemZero") + "       1   0\n"
      "    1   2   3   6   5   4\n   1\n   2\n   0\n   0\n   0\n   0\n"
      "  1    # real markers, marker#, pred type #, weight, body name\n"
      "    1   0   1.000    " + field("root") + "\n"
      "  0    # fix markers, ID, weight, body name\n"
      "  0    # double markers, ID, double ID, weight, body name\n"
      "  0    # artificial pairs, pt1#, pt2#, weight, body1 name, body2 name\n";
  for (int i = 0; i < kIncludes; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 3) {
      case 0:
        text += problemInclude(unit, "_u" + n, "  BODY_ID_OFFSET: " + std::to_string(10 * i) + "\n");
        break;
      case 1:
        text += problemInclude(unit, "_v" + n, "  SYS_VAR_ID_OFFSET: 0\n");
        break;
      default:
        text += problemInclude(pair, "_p" + n, "  SYS_VAR_ID_OFFSET: " + n + "\n");
        break;
    }
  }
  return text;
}

std::string pairDefinition(const std::string& unit) {
  return kProblemHeader +
         "  0    # of variables -- var num, description\n"
         "  0    # of bodies, body names, parent names, graphics #, type\n"
         "  0    # real markers, marker#, pred type #, weight, body name\n"
         "  0    # fix markers, ID, weight, body name\n"
         "  0    # double markers, ID, double ID, weight, body name\n"
         "  0    # artificial pairs, pt1#, pt2#, weight, body1 name, body2 name\n" +
         problemInclude(unit, "_a", "  BODY_ID_OFFSET: 100\n") +
         problemInclude(unit, "_b", "  SYS_VAR_ID_OFFSET: 5\n");
}

// The body "seg" and a marker of every kind (one camera line per real
// marker); the markers alone; a file including the markers twice.
const std::string kUnitModel = kModelHeader +
                               "1    ; # of cameras\n1    ; # of bodies\n"
                               " seg\n  1 0 0\n  0 1 0\n  0 0 1\n  1.5 -2 3\n"
                               "1\n  1 0.5 0.25 -1\n  cam\n1\n  2 4 5 6\n1\n  3 -7 8 9\n"
                               "1\n  4 0 0 1\n  5 0 0 -1\n";
const std::string kMarkersModel = kModelHeader +
                                  "0    ; # of cameras\n0    ; # of bodies\n"
                                  "2\n  5 1 2 3\n  6 4 5 6\n1\n  1 7 8 9\n0\n1\n  2 0 1 0\n  3 1 0 0\n";

std::string includerModel(const std::string& unit, const std::string& pair) {
  std::string text = kModelHeader +
                     "2    ; # of cameras\n1    ; # of bodies\n"
                     " root\n  1 0 0\n  0 1 0\n  0 0 1\n  0 0 100\n"
                     "1\n  1 1 1 1\n  cam\n  cam\n0\n0\n0\n";
  for (int i = 0; i < kIncludes; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 3) {
      case 0:
        text += modelInclude(unit, "_u" + n);
        break;
      case 1:
        text += modelInclude(unit, "_v" + n);
        break;
      default:
        text += modelInclude(pair, "_p" + n);
        break;
    }
  }
  return text;
}

class ManyIncludesTest : public ChainTest {
 protected:
  model_test::TempDir dir_;

  std::string file(const std::string& name, const std::string& text) {
    const std::string path = dir_.path(name);
    nadlet_test::writeFile(path, text);
    return path;
  }
  // Included paths are named relative to the working directory, so the
  // written output names no temporary directory.
  void SetUp() override {
    ChainTest::SetUp();
    ASSERT_EQ(::chdir(dir_.path("").c_str()), 0);
    file("unit.pdf", kUnitDefinition);
    file("pair.pdf", pairDefinition("unit.pdf"));
    file("top.pdf", includerDefinition("unit.pdf", "pair.pdf"));
    file("unit.bdf", kUnitModel);
    file("markers.bdf", kMarkersModel);
    file("pair.bdf", kMarkersModel + modelInclude("markers.bdf", "") +
                         modelInclude("markers.bdf", "_x"));
    file("top.bdf", includerModel("unit.bdf", "pair.bdf"));
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(home_.c_str()), 0);
    ChainTest::TearDown();
  }

 private:
  std::string home_ = std::filesystem::current_path().string();
};

TEST_F(ManyIncludesTest, ProblemDefinitionMergesAsBefore) {
  BhProblemDef def;
  ASSERT_TRUE(def.read("top.pdf", true)) << testing::PrintToString(messages());
  std::ostringstream out;
  def.write(out);
  EXPECT_EQ(out.str(), nadlet_test::readFile(model_test::fixture("many_includes.pdf")));
}

TEST_F(ManyIncludesTest, BodyDefinitionMergesAsBefore) {
  BhProblemDef problem;
  ASSERT_TRUE(problem.read("top.pdf", true)) << testing::PrintToString(messages());
  BhBodyDef def;
  def.read("top.bdf", &problem, true);
  ASSERT_TRUE(messages().empty()) << testing::PrintToString(messages());
  std::ostringstream out;
  def.write(out, &problem);
  EXPECT_EQ(out.str(), nadlet_test::readFile(model_test::fixture("many_includes.bdf")));
}

}  // namespace

}  // namespace many_includes_test
