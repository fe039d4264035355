// Every writer of the capture formats on a full disk and on a target that
// is no regular file: the previous file stays byte for byte and the writer
// reports the failure with its own message, under the system's reason.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/capture/bh_calibration_data.h"
#include "formats/capture/bh_calibration_file.h"
#include "formats/capture/bh_glob_id.h"
#include "formats/capture/bh_imu_calib.h"
#include "formats/capture/bh_imu_data.h"
#include "formats/capture/bh_raw_data.h"
#include "tests/support/full_disk_test_support.h"
#include "tests/support/test_support.h"
#include "toolkit/core/error_chain.h"

namespace capture_full_disk_test {

namespace {

// Names a file in the capture test data; the writers below only read from these and save to the
// path they are handed.
std::string fixture(const std::string& name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/capture/" + name;
}

using nadlet_test::saveOutcome;

// Each entry pairs a name and a save function with two message lists: the first for a write that
// runs out of room, the second for a target that cannot be opened. The cause stands before the
// message that wraps it.
std::vector<nadlet_test::FullDiskWriter> captureWriters() {
  // Captured by value in the save functions, because they run after this function has returned.
  // Each call reads the file again, so no save sees data left by an earlier one.
  auto imuCalibration = [] {
    BhIMUCalibData data;
    data.read(fixture("imu_calib_two_imus.imucal").c_str(), nullptr);
    return data;
  };
  return {
      {"IMU calibration set",
       [=](const std::string& path) {
         // This writer takes a chain of its own, so its messages are collected here and not on the
         // global chain.
         ErrorChain chain;
         return saveOutcome(imuCalibration().write(path.c_str(), &chain), chain);
       },
       {"File too large", "Unable to write %s."},
       {"Unable to create %s."}},
      {"single IMU calibration",
       [=](const std::string& path) {
         // The temporary calibration lives until the end of this statement, so the IMU found in it
         // has to be saved within the same expression. The fixture must hold "hips", since the
         // result is dereferenced unchecked.
         const bool saved = saveSingleIMUCalibration(
             *imuCalibration().findIMU(BtStr("hips"), nullptr), path.c_str());
         return saveOutcome(saved, globalErrorChain);
       },
       {"File too large", "Unable to write %s."},
       {"Unable to open %s"}},
      {"camera calibration table",
       [](const std::string& path) {
         CalibrationFileData table;
         std::ifstream in(fixture("calib_four_cameras.cal"));
         readCalibrationFile(table, in);
         return saveOutcome(saveCalibrationFile(table, path.c_str()), globalErrorChain);
       },
       {"Unable to write calibration data.", "File too large",
        "Unable to write calibration file '%s'."},
       {"Cannot write calibration data file '%s'."}},
      {"camera calibration model",
       [](const std::string& path) {
         BhCalibrationData model;
         model.read(fixture("calib_four_cameras.cal").c_str());
         return saveOutcome(model.write(path.c_str()), globalErrorChain);
       },
       {"Unable to write calibration data.", "File too large",
        "Unable to write calibration file '%s'."},
       {"Cannot create calibration file '%s'."}},
      {"raw data",
       [](const std::string& path) {
         BhRawData data;
         data.read(fixture("raw_text_two_frames.raw").c_str());
         // The outcome is taken from the newest entry of the global chain, so an error left there
         // by an earlier step would count as a failed write.
         data.writeFile(path.c_str());
         return saveOutcome(!globalErrorChain.newestIsError(), globalErrorChain);
       },
       {"File too large", "Unable to write raw data file \"%s\"."},
       {"Unable to open \"%s\"."}},
      {"glob ids",
       [](const std::string& path) {
         BhGlobIdSet set;
         readGlobIdFile(set, fixture("gid_mixed.gid").c_str());
         writeGlobIdFile(set, path.c_str());
         clearGlobIds(set);
         return saveOutcome(!globalErrorChain.newestIsError(), globalErrorChain);
       },
       {"File too large", "Unable to save \"%s\"."},
       {"Unable to create \"%s\"."}},
      {"IMU data",
       [](const std::string& path) {
         BhIMUDataWriter writer;
         // A target that cannot be opened ends the attempt here, before a frame is written.
         if (!writer.open(path.c_str(), true, &globalErrorChain)) {
           return saveOutcome(false, globalErrorChain);
         }
         for (std::uint32_t f = 1; f <= 20; ++f) {
           BhIMUFrame frame;
           frame.frame = f;
           frame.orientation[0] = static_cast<float>(f) * 0.5f;
           writer.writeFrame(frame, BtStr("hips"));
         }
         // The results of the single frame writes are not looked at, so a full disk has to show up
         // in what close returns.
         return saveOutcome(writer.close(), globalErrorChain);
       },
       {"File too large", "Unable to write %s."},
       {"Couldn't open %s."}},
  };
}

class CaptureFullDiskTest : public nadlet_test::FullDiskTest {
 protected:
  CaptureFullDiskTest() : FullDiskTest("/tmp/capture_full_disk_test.") {}
};

TEST_F(CaptureFullDiskTest, AFailedWriteLeavesThePreviousFileByteForByte) {
  expectFailedWritesKeepThePreviousFile(captureWriters());
}

TEST_F(CaptureFullDiskTest, ADeviceOrFifoTargetIsRefusedAndKept) {
  expectNonRegularTargetsRefusedAndKept(captureWriters());
}

}  // namespace

}  // namespace capture_full_disk_test
