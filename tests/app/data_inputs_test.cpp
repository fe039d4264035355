// Every reader the program uses refuses a data path that is no regular file
// (a directory, or a FIFO that no one writes) at once, naming the path: no
// abort from a read inside the stream buffer, no wait for a writer.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/stream_input.h"
#include "formats/capture/bh_calibration_data.h"
#include "formats/capture/bh_calibration_file.h"
#include "formats/capture/bh_glob_id.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/capture/bh_imu_data.h"
#include "formats/capture/bh_raw_data.h"
#include "formats/model/ba_motion.h"
#include "formats/model/ba_motion_file.h"
#include "formats/model/bh_body_def.h"
#include "formats/model/bh_problem_def.h"
#include "formats/project/bh_default_paths.h"
#include "formats/project/bh_problem_setup.h"
#include "formats/project/bh_problem_spec.h"
#include "formats/project/bh_project.h"
#include "tests/support/test_support.h"
#include "toolkit/numerics/bt_fcurve_file.h"

namespace data_inputs_test {

namespace {

using Messages = std::vector<std::string>;

// The chain's messages, oldest first.
Messages messages(const ErrorChain& chain) {
  // The order matters to the test below: each expected list starts with the refusal and ends with
  // what the reader adds to it, and the two lists are compared element by element.
  return nadlet_test::chainTexts(chain, nadlet_test::ChainOrder::kOldestFirst,
                                 nadlet_test::plainText);
}

// One row of the table: a call that makes a reader open a path, and the messages that call must
// leave. The call returns nothing, so a reader's own result is dropped and only its messages are
// judged.
struct Reader {
  const char* name;
  // Reads path; the messages go to the chain given or the global one.
  std::function<void(const std::string& path, ErrorChain& chain)> read;
  // The messages after the refusal text r (which names the path p).
  std::function<Messages(const std::string& p, const std::string& r)> expected;
};

// A new reader is covered by adding a row here. Its expected list is the refusal alone if the
// reader passes it on as it is, or the refusal and then the reader's own line if it adds one.
std::vector<Reader> readers() {
  return {
      {"project",
       [](const std::string& p, ErrorChain&) { BhProject().read(BtStr(p.c_str())); },
       [](const std::string& p, const std::string& r) {
         // For a FIFO /tmp/d/input the list is "/tmp/d/input is not a regular file." and then
         // "Unable to open file '/tmp/d/input'.".
         return Messages{r, "Unable to open file '" + p + "'."};
       }},
      {"project probe",
       [](const std::string& p, ErrorChain&) { isProjectFile(p.c_str()); },
       [](const std::string& p, const std::string& r) {
         return Messages{r, "Unable to open file '" + p + "'."};
       }},
      {"problem setup",
       [](const std::string& p, ErrorChain&) { BhProblemSetup().read(BtStr(p.c_str())); },
       [](const std::string&, const std::string& r) { return Messages{r}; }},
      {"problem specification",
       [](const std::string& p, ErrorChain& chain) {
         BhProblemSpec spec;
         // The loader is handed the case's own chain, so its messages are found there and not on
         // the global one.
         loadProblemSpec(spec, BtStr(p.c_str()), &chain);
       },
       [](const std::string&, const std::string& r) { return Messages{r}; }},
      {"problem definition",
       [](const std::string& p, ErrorChain&) { BhProblemDef().read(BtStr(p.c_str()), true); },
       [](const std::string&, const std::string& r) { return Messages{r}; }},
      {"body definition",
       [](const std::string& p, ErrorChain&) {
         BhBodyDef().read(BtStr(p.c_str()), nullptr, true);
       },
       [](const std::string&, const std::string& r) { return Messages{r}; }},
      {"raw data",
       [](const std::string& p, ErrorChain&) { BhRawData().read(p.c_str()); },
       [](const std::string&, const std::string& r) { return Messages{r}; }},
      {"glob ids",
       [](const std::string& p, ErrorChain&) {
         BhGlobIdSet set;
         readGlobIdFile(set, p.c_str());
       },
       [](const std::string&, const std::string& r) { return Messages{r}; }},
      {"calibration file",
       [](const std::string& p, ErrorChain&) {
         CalibrationFileData table;
         loadCalibrationFile(table, p.c_str());
       },
       [](const std::string& p, const std::string& r) {
         return Messages{r, "Cannot open calibration data file '" + p + "'."};
       }},
      {"calibration data",
       [](const std::string& p, ErrorChain&) { BhCalibrationData().read(p.c_str()); },
       [](const std::string& p, const std::string& r) {
         return Messages{r, "Cannot open calibration file '" + p + "'."};
       }},
      {"stream timing",
       [](const std::string& p, ErrorChain& chain) {
         // Takes the progress text, which the test does not look at.
         std::ostringstream progress;
         readStreamTiming(BtStr(p.c_str()), false, chain, progress);
       },
       [](const std::string& p, const std::string& r) {
         // No quotes around the path here, unlike the project and calibration rows; the texts must
         // match to the character.
         return Messages{r, "Could not open " + p + "."};
       }},
      {"IMU data",
       [](const std::string& p, ErrorChain& chain) { BhIMUDataReader().open(p.c_str(), &chain); },
       [](const std::string& p, const std::string& r) {
         return Messages{r, "Couldn't open " + p + "."};
       }},
      {"IMU calibration",
       [](const std::string& p, ErrorChain& chain) {
         BhIMUCalibData().read(BtStr(p.c_str()), &chain);
       },
       [](const std::string& p, const std::string& r) {
         return Messages{r, "Unable to open " + p + "."};
       }},
      {"IMU estimate",
       [](const std::string& p, ErrorChain&) {
         BhIMUCalibData::Calibration calibration;
         // No chain is passed, so the messages are looked for on the global one.
         loadSingleIMUCalibration(calibration, p.c_str());
       },
       [](const std::string& p, const std::string& r) {
         return Messages{r, "Unable to open " + p + "."};
       }},
      {"motion",
       [](const std::string& p, ErrorChain&) {
         BaMotion motion;
         loadMotion(motion, p.c_str(), 0.0f);
       },
       [](const std::string&, const std::string& r) { return Messages{r}; }},
      {"curve file",
       [](const std::string& p, ErrorChain&) { BtFCurveFile().load(p.c_str()); },
       [](const std::string&, const std::string& r) { return Messages{r}; }},
  };
}

// Runs each reader on both inputs. Opening a FIFO for blocking reads waits until a writer comes,
// so a reader that skipped the check would hang here rather than fail an expectation.
TEST(DataInputsTest, ReadersRefuseDirectoriesAndFifosByName) {
  const nadlet_test::ScratchDir dir("/tmp/nadlet-inputs-");
  ASSERT_TRUE(dir.valid());
  const std::string fifo = dir.file("input");
  // Mode 0600 lets the owner read and write, so the refusal has to come from the kind of file, not
  // from its permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The scratch directory is itself the first input; the FIFO inside it is the second.
  const struct {
    std::string path;
    std::string refusal;
  } inputs[] = {
      {dir.path(), dir.path() + " is a directory."},
      {fifo, fifo + " is not a regular file."},
  };
  for (const Reader& reader : readers()) {
    for (const auto& input : inputs) {
      SCOPED_TRACE(std::string(reader.name) + ": " + input.path);
      // The global chain outlives a case, so messages left by the previous reader would otherwise
      // be counted as this one's.
      globalErrorChain.clear();
      ErrorChain chain;
      reader.read(input.path, chain);
      // The global chain is consulted only if the local one is empty. With both empty the list is
      // empty too and the case fails, since every expected list holds at least the refusal.
      const Messages got = chain.hasMessages() ? messages(chain) : messages(globalErrorChain);
      // An expectation, not an assertion, so one failing reader does not keep the rest from being
      // tried.
      EXPECT_EQ(got, reader.expected(input.path, input.refusal));
    }
  }
  // Leaves nothing of the last case to later tests in the same process.
  globalErrorChain.clear();
}

}  // namespace

}  // namespace data_inputs_test
