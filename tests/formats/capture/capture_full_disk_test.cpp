// Every writer of the capture formats on a full disk and on a target that
// is no regular file: the previous file stays byte for byte and the writer
// reports the failure with its own message.

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/capture/bh_calibration_data.h"
#include "formats/capture/bh_calibration_file.h"
#include "formats/capture/bh_glob_id.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/capture/bh_imu_data.h"
#include "formats/capture/bh_raw_data.h"
#include "tests/support/test_support.h"
#include "toolkit/core/error_chain.h"

namespace {

using nadlet_test::readFile;
using nadlet_test::writeFile;
using Messages = std::vector<std::string>;

const std::string kPrevious = "the previous file, which must survive\n";

std::string fixture(const std::string& name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/capture/" + name;
}

using nadlet_test::failedSaveOutcome;
using nadlet_test::saveOutcome;

// One writer: saves its data to the path and tells the outcome; the
// messages it gives when the writing fails (each "%s" is the path).
struct Writer {
  const char* name;
  std::function<std::string(const std::string&)> save;
  Messages writeFailure;
  Messages refusal;  // for a target that is no regular file, after BtAtomicFile's
};

std::vector<Writer> captureWriters() {
  auto imuCalibration = [] {
    BhIMUCalibData data;
    data.read(fixture("imu_calib_two_imus.imucal").c_str(), nullptr);
    return data;
  };
  return {
      {"IMU calibration set",
       [=](const std::string& path) {
         ErrorChain chain;
         return saveOutcome(imuCalibration().write(path.c_str(), &chain), chain);
       },
       {"Unable to write %s."},
       {"Unable to create %s."}},
      {"single IMU calibration",
       [=](const std::string& path) {
         const bool saved = saveSingleIMUCalibration(
             *imuCalibration().findIMU(BtStr("hips"), nullptr), path.c_str());
         return saveOutcome(saved, globalErrorChain);
       },
       {"Unable to write %s."},
       {"Unable to open %s"}},
      {"camera calibration table",
       [](const std::string& path) {
         CalibrationFileData table;
         std::ifstream in(fixture("calib_four_cameras.cal"));
         readCalibrationFile(table, in);
         return saveOutcome(saveCalibrationFile(table, path.c_str()), globalErrorChain);
       },
       {"Unable to write calibration data.", "Unable to write calibration file '%s'."},
       {"Cannot write calibration data file '%s'."}},
      {"camera calibration model",
       [](const std::string& path) {
         BhCalibrationData model;
         model.read(fixture("calib_four_cameras.cal").c_str());
         return saveOutcome(model.write(path.c_str()), globalErrorChain);
       },
       {"Unable to write calibration data.", "Unable to write calibration file '%s'."},
       {"Cannot create calibration file '%s'."}},
      {"raw data",
       [](const std::string& path) {
         BhRawData data;
         data.read(fixture("raw_text_two_frames.raw").c_str());
         data.writeFile(path.c_str());
         return saveOutcome(!globalErrorChain.newestIsError(), globalErrorChain);
       },
       {"Unable to write raw data file \"%s\"."},
       {"Unable to open \"%s\"."}},
      {"glob ids",
       [](const std::string& path) {
         BhGlobIdSet set;
         readGlobIdFile(set, fixture("gid_mixed.gid").c_str());
         writeGlobIdFile(set, path.c_str());
         clearGlobIds(set);
         return saveOutcome(!globalErrorChain.newestIsError(), globalErrorChain);
       },
       {"Unable to save \"%s\"."},
       {"Unable to create \"%s\"."}},
      {"IMU data",
       [](const std::string& path) {
         BhIMUDataWriter writer;
         if (!writer.open(path.c_str(), true, &globalErrorChain)) {
           return saveOutcome(false, globalErrorChain);
         }
         for (std::uint32_t f = 1; f <= 20; ++f) {
           BhIMUFrame frame;
           frame.frame = f;
           frame.orientation[0] = static_cast<float>(f) * 0.5f;
           writer.writeFrame(frame, BtStr("hips"));
         }
         return saveOutcome(writer.close(), globalErrorChain);
       },
       {"Unable to write %s."},
       {"Couldn't open %s."}},
  };
}

class CaptureFullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    globalErrorChain.clear();
  }
  void TearDown() override { globalErrorChain.clear(); }

  nadlet_test::ScratchDir dir_{"/tmp/capture_full_disk_test."};
};

// A file-size limit of 0, and one of half the complete file, make every
// write fail part way.
TEST_F(CaptureFullDiskTest, AFailedWriteLeavesThePreviousFileByteForByte) {
  const std::string target = dir_.file("target");
  for (const Writer& writer : captureWriters()) {
    SCOPED_TRACE(writer.name);
    ASSERT_EQ(writer.save(target), "true");
    const std::size_t complete = readFile(target).size();
    ASSERT_GT(complete, 2u);
    globalErrorChain.clear();
    for (const rlim_t limit : {rlim_t{0}, static_cast<rlim_t>(complete / 2)}) {
      SCOPED_TRACE(limit);
      writeFile(target, kPrevious);
      const std::optional<std::string> result =
          nadlet_test::runWithFileSizeLimit(limit, [&] { return writer.save(target); });
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, failedSaveOutcome(writer.writeFailure, target));
      EXPECT_EQ(readFile(target), kPrevious);
      EXPECT_EQ(nadlet_test::directoryEntries(dir_.path()), Messages{"target"});
    }
  }
}

TEST_F(CaptureFullDiskTest, ADeviceOrFifoTargetIsRefusedAndKept) {
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const Writer& writer : captureWriters()) {
    SCOPED_TRACE(writer.name);
    for (const std::string& target : {fifo, std::string("/dev/null")}) {
      SCOPED_TRACE(target);
      globalErrorChain.clear();
      Messages messages = {"File \"%s\" is not a regular file."};
      messages.insert(messages.end(), writer.refusal.begin(), writer.refusal.end());
      EXPECT_EQ(writer.save(target), failedSaveOutcome(messages, target));
    }
  }
  struct stat info;
  ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(::lstat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(nadlet_test::directoryEntries(dir_.path()), Messages{"fifo"});
}

}  // namespace
