// The sample capture kept in the repository and the comparison that judges
// a calibration found from it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "formats/capture/bh_imu_calib.h"
#include "samples/generator/sample_capture.h"
#include "tests/support/test_support.h"

namespace repository_sample_test {

namespace {

using ::testing::HasSubstr;

// These tests guard the stored sample capture in two ways. One has the generator write the sample
// into a scratch directory, then compares the file names and bytes with the stored copy. The
// others write calibration files that differ from the known one by chosen amounts, and check both
// the verdict of compareWithKnown and the report it puts in the stream. Both groups read the
// stored files under kSampleDir.
const std::string kSampleDir = std::string(NADLET_SOURCE_DIR) + "/samples/capture";

// Bare names without the directory, so listings of two directories compare equal. Subdirectories
// are not entered, and a directory that does not exist throws.
std::set<std::string> fileNames(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A change to the generator that is not followed by writing the sample
// again fails here: every file is compared byte for byte (the raw data in
// its compressed form).
TEST(RepositorySampleTest, IsExactlyWhatTheGeneratorWrites) {
  const nadlet_test::ScratchDir scratch(::testing::TempDir() + "repository_sample_");
  ASSERT_TRUE(scratch.valid());
  const std::string generated = scratch.file("capture");
  ASSERT_TRUE(sample::writeRepositorySample(generated));

  const std::set<std::string> names = fileNames(generated);
  // A leftover file in the stored sample fails here; the fixed list below also catches a file
  // gained or lost on both sides.
  EXPECT_EQ(fileNames(kSampleDir), names);
  EXPECT_EQ(names, (std::set<std::string>{"known.nadlet", "take.bdf", "take.cal", "take.gid",
                                          "take.imu", "take.pdf", "take.prj", "take.psf",
                                          "take.raw.gz", "take.str"}));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string bytes = nadlet_test::readFile(generated + "/" + name);
    // Without this, an empty generated file would match an empty stored one.
    EXPECT_FALSE(bytes.empty());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both files' contents on a
    // mismatch.
    EXPECT_TRUE(bytes == nadlet_test::readFile(kSampleDir + "/" + name))
        << "samples/capture/" << name
        << " differs from the generator's output: run make_sample_capture samples/capture";
  }
  // The project refers to its files by bare name, so its bytes do not depend on the directory it
  // was written to.
  EXPECT_EQ(nadlet_test::readFile(generated + "/take.prj"),
            "Kel Project File\nv3.00\nPROBLEM_DEF: take.pdf\nBODY_DEF: take.bdf\n"
            "RAW_DATA: take.raw.gz\nGLOB_IDS: take.gid\nCALIBRATION: take.cal\n");
}

class CompareWithKnownTest : public ::testing::Test {
 protected:
  // A calibration file of A and B, each as known but for the changes made by
  // the caller on the copies given.
  std::string writeFound(const std::string& name, const BhIMUCalibData::Calibration& a,
                         const BhIMUCalibData::Calibration* b) {
    BhIMUCalibData data;
    data.addIMU(a, "A");
    if (b != nullptr) data.addIMU(*b, "B");
    const std::string path = dir_.file(name);
    // An ASSERT cannot be used in a function that returns a value, so a failed write is recorded
    // and the path is still returned.
    EXPECT_TRUE(data.write(path.c_str(), nullptr));
    return path;
  }

  nadlet_test::ScratchDir dir_{::testing::TempDir() + "compare_with_known_"};
  const std::string known_ = kSampleDir + "/known.nadlet";
};

TEST_F(CompareWithKnownTest, AcceptsTheKnownCalibrationAndSmallDifferences) {
  BhIMUCalibData::Calibration a = sample::knownCalibration(0);
  BhIMUCalibData::Calibration b = sample::knownCalibration(2);
  a.frameRate += 0.09f;
  b.basePose.translation.x += 0.04f;
  b.timeOffset -= 0.0009f;
  // The known file compared with itself covers zero difference; the near file shifts one field of
  // A and two of B.
  for (const std::string& found : {known_, writeFound("near.nadlet", a, &b)}) {
    SCOPED_TRACE(found);
    std::ostringstream out;
    EXPECT_TRUE(sample::compareWithKnown(known_, found, out));
    EXPECT_THAT(out.str(), HasSubstr("A: within the tolerances (base rotation "));
    EXPECT_THAT(out.str(), HasSubstr("\nB: within the tolerances ("));
  }
}

TEST_F(CompareWithKnownTest, RefusesAFieldBeyondItsToleranceOrAMissingIMU) {
  const BhIMUCalibData::Calibration a = sample::knownCalibration(0);
  BhIMUCalibData::Calibration b = sample::knownCalibration(2);
  // Twice the 0.001 scale: the test above accepts a shift of 0.0009, this one must be refused. A
  // stays unchanged, so one IMU beyond its tolerance is enough to fail the whole comparison, while
  // A is still reported as within.
  b.timeOffset += 0.002f;
  std::ostringstream late;
  EXPECT_FALSE(sample::compareWithKnown(known_, writeFound("late.nadlet", a, &b), late));
  EXPECT_THAT(late.str(), HasSubstr("A: within the tolerances ("));
  EXPECT_THAT(late.str(), HasSubstr("\nB: beyond the tolerances ("));
  EXPECT_THAT(late.str(), HasSubstr(", time offset 0.002).\n"));

  const std::string onlyA = writeFound("only_a.nadlet", a, nullptr);
  std::ostringstream missing;
  EXPECT_FALSE(sample::compareWithKnown(known_, onlyA, missing));
  EXPECT_THAT(missing.str(), HasSubstr("\nB: missing from " + onlyA + ".\n"));

  std::ostringstream unreadable;
  // No file of this name was written, so the comparison must return false and give the reason in
  // the stream.
  EXPECT_FALSE(sample::compareWithKnown(known_, dir_.file("none.nadlet"), unreadable));
  EXPECT_THAT(unreadable.str(), HasSubstr("Unable to open " + dir_.file("none.nadlet") + "."));
}

}  // namespace

}  // namespace repository_sample_test
