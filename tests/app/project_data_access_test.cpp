/*
 * Checks how project entries become file paths, how the body to calibrate and the master IMU are
 * picked from a problem setup, and how an IMU's calibration is looked up. A test writes setup text
 * into an in-memory storage, makes a ProblemSetupCache over the fixture's ProjectDataAccess and
 * passes that cache to the lookup functions, which read the setup through it. Failures show as
 * null or empty results plus messages on the global error chain, compared as text, so the chain is
 * cleared between cases. The last test takes the same path through SystemStorage and real files.
 */
#include "app/project_data_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>
#include "tests/support/test_support.h"

namespace project_data_access_test {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string fixture(const std::string& name) {
  return std::string(NADLET_TEST_DATA_DIR) + "/app/" + name;
}

using nadlet_test::messages;

// Writes a null string as "<null>", so that expectations can tell it from an empty one. The
// storage uses the same text as its map key, so a null path would be looked up as "<null>".
std::string text(const BtStr& s) { return s.isNull() ? "<null>" : s.c_str(); }

// An environment of given variables.
class MapEnv final : public BtAbstractEnv {
 public:
  explicit MapEnv(std::map<std::string, std::string> vars = {}) : vars_(std::move(vars)) {}
  // Hands out a duplicate, not a pointer into the map, so a later setenv or unsetenv cannot change
  // text already returned. An unknown name gives null, as with the system's getenv.
  char* getenv(const char* name) override {
    const auto it = vars_.find(name);
    return it == vars_.end() ? nullptr : BtStrDup(it->second.c_str());
  }
  void setenv(const char* name, const char* value) override { vars_[name] = value; }
  void unsetenv(const char* name) override { vars_.erase(name); }

 private:
  std::map<std::string, std::string> vars_;
};

// Files held in memory; a path it does not hold fails with a message on the
// chain given.
class MemoryStorage final : public Storage {
 public:
  // Counts the call before looking for the file, so failed reads count too; the read-once test
  // relies on this. The text is parsed with an empty environment, apart from the fixture's
  // variables, and the parser's notes are dropped.
  void readProblemSetup(BhProblemSetup& setup, const BtStr& path, ErrorChain& chain) override {
    ++setupReads;
    const auto it = files.find(text(path));
    if (it == files.end()) {
      chain.pushError(BtStr("No file ") + path + ".");
      return;
    }
    std::istringstream in(it->second);
    std::ostringstream notes;
    MapEnv env;
    setup.readStream(in, env, notes);
  }
  // A missing file and one that does not parse end in the same "Unreadable" message. For a missing
  // file the condition stops before data.read, so data stays untouched and nothing from the parser
  // joins the chain.
  void readIMUCalibration(BhIMUCalibData& data, const BtStr& path, ErrorChain& chain) override {
    ++calibrationReads;
    const auto it = files.find(text(path));
    std::istringstream in(it == files.end() ? std::string() : it->second);
    if (it == files.end() || !data.read(in)) chain.pushError(BtStr("Unreadable ") + path + ".");
  }

  // Keyed by the exact path asked for: the setup under its expanded path, a calibration under the
  // name written in the setup, such as "hips.cal".
  std::map<std::string, std::string> files;
  int setupReads = 0;
  int calibrationReads = 0;
};

// The path that follows from the fixture's RAW_DATA "cap/take.raw" and home "/home/u": the home
// directory goes in front and .raw becomes .psf. Changing either one without this constant would
// leave the setup unfound.
const char* const kSetupPath = "/home/u/cap/take.psf";

// Puts the two header lines before the given blocks, so that a failure comes from the subjects and
// not from the header.
std::string setupText(const std::string& subjects) {
  return "Kel Problem Setup File\nv1.00\n" + subjects;
}

// A null body or calibration leaves its line out, which is how a test makes an IMU without one.
// `fixed` writes both flags together; an IMU with a single flag has to be spelled out by hand.
std::string imuBlock(bool enabled, const char* body, const char* id, const char* calibration,
                     bool fixed = false) {
  std::string block = "  IMU {\n    ENABLED: " + std::string(enabled ? "1" : "0") + "\n";
  if (body != nullptr) block += "    BODY_NAME: " + std::string(body) + "\n";
  block += "    ID: " + std::string(id) + "\n";
  if (calibration != nullptr) block += "    CALIBRATION: " + std::string(calibration) + "\n";
  if (fixed) block += "    FIXED_WORLD_POS: 1\n    FIXED_WORLD_ORIENT: 1\n";
  return block + "  }\n";
}

// A null id leaves out SUBJECT_ID, for the case where the body's name gets no suffix.
std::string subject(bool enabled, const char* id, const std::string& imus) {
  std::string block = "SUBJECT {\n  ENABLED: " + std::string(enabled ? "1" : "0") + "\n";
  if (id != nullptr) block += "  SUBJECT_ID: " + std::string(id) + "\n";
  return block + imus + "}\n";
}

class ProjectDataAccessTest : public ::testing::Test {
 protected:
  // Tests change the project, the storage and their entries after this point and expect access to
  // see it, so access works on these very objects. They are declared before it, and so are built
  // first and destroyed last.
  ProjectDataAccessTest() : access(storage, project, env, "/home/u") {
    project.RAW_DATA = "cap/take.raw";
  }
  // The chain is shared by the whole process. Messages left by an earlier test would break the
  // exact comparisons here, and this test's own must not reach the next.
  void SetUp() override { globalErrorChain.clear(); }
  void TearDown() override { globalErrorChain.clear(); }

  // Replaces the stored text, but a cache that has already read a setup keeps the old one. Make a
  // new ProblemSetupCache after calling this.
  void useSetup(const std::string& subjects) { storage.files[kSetupPath] = setupText(subjects); }

  MemoryStorage storage;
  BhProject project;
  MapEnv env{{{"DATA", "/srv/data/"}}};
  ProjectDataAccess access;
  ErrorChain& chain = globalErrorChain;
};

// --- Paths ----------------------------------------------------------------------------------

TEST_F(ProjectDataAccessTest, EntryPathsAreExpandedAndDefaultsFollowTheRawData) {
  // DATA ends in a slash and the entry adds another, yet the expected path has one: "/srv/data/"
  // and "/take.imu" join to "/srv/data/take.imu".
  project.setProperty("IMU", "$DATA/take.imu");
  EXPECT_EQ(text(access.imuDataPath(chain)), "/srv/data/take.imu");
  EXPECT_EQ(text(access.streamPath(chain)), "/home/u/cap/take.str");
  EXPECT_EQ(text(access.problemSetupPath(chain)), kSetupPath);
  // An entry that is not set takes the raw data's path with the extension passed in, here "xyz".
  EXPECT_EQ(text(access.dataPath("NOT_SET", "xyz", chain)), "/home/u/cap/take.xyz");

  // An absolute path gets no home directory in front, and just the last extension is swapped:
  // "shot.v2.raw" gives "shot.v2.str".
  project.RAW_DATA = "/abs/dir/shot.v2.raw";
  EXPECT_EQ(text(access.streamPath(chain)), "/abs/dir/shot.v2.str");
  EXPECT_THAT(messages(chain), IsEmpty());
}

TEST_F(ProjectDataAccessTest, NoRawDataNoDefaultPath) {
  project.RAW_DATA.setNull();
  project.setProperty("STREAM", "/given/take.str");
  EXPECT_EQ(text(access.streamPath(chain)), "/given/take.str");
  EXPECT_EQ(text(access.imuDataPath(chain)), "<null>");
  // One message, from the IMU path: the stream path was given outright and needed no raw data.
  EXPECT_THAT(messages(chain), ElementsAre("E: No raw data in project."));
  // Loading stops when no setup path can be formed, before the storage is asked; hence the count
  // of zero.
  EXPECT_FALSE(access.loadProblemSetup(chain));
  EXPECT_EQ(storage.setupReads, 0);
}

// --- Choosing the body ------------------------------------------------------------------------

TEST_F(ProjectDataAccessTest, TheBodyOfTheEnabledIMUsOfTheOneSubject) {
  // A disabled IMU on another body does not count, nor does a disabled
  // subject, nor an enabled subject whose IMUs are all disabled.
  useSetup(subject(true, "A",
                   imuBlock(true, "Hips", "hips", nullptr) + imuBlock(true, "Hips", "belt", nullptr) +
                       imuBlock(false, "Chest", "chest", nullptr)) +
           subject(false, "B", imuBlock(true, "Head", "head", nullptr)) +
           subject(true, "C", imuBlock(false, "Head", "head", nullptr)));
  ProblemSetupCache cache(access);
  // The result is the body's name, an underscore and the subject's id: "Hips" and "A" give
  // "Hips_A". Two enabled IMUs on the same body count as one body.
  EXPECT_EQ(text(chooseCalibrationSubject(cache, chain)), "Hips_A");
  ASSERT_NE(cache.chosenSubject(), nullptr);
  EXPECT_EQ(text(cache.chosenSubject()->SUBJECT_ID), "A");
  EXPECT_EQ(enabledSubjectsWithIMUs(*cache.get(chain)).count(), 1);
  EXPECT_THAT(messages(chain), IsEmpty());
}

TEST_F(ProjectDataAccessTest, SubjectIdSuffix) {
  useSetup(subject(true, nullptr, imuBlock(true, "Hips", "hips", nullptr)));
  ProblemSetupCache plain(access);
  EXPECT_EQ(text(chooseCalibrationSubject(plain, chain)), "Hips");

  useSetup(subject(true, "B", imuBlock(true, "Hips", "hips", nullptr)));
  ProblemSetupCache withId(access);
  EXPECT_EQ(text(chooseCalibrationSubject(withId, chain)), "Hips_B");
  EXPECT_THAT(messages(chain), IsEmpty());
}

TEST_F(ProjectDataAccessTest, SubjectChoiceFailures) {
  struct Case {
    std::string subjects;
    const char* message;
  };
  // The order of the checks shows in the last case: an IMU without a body beside one on Hips
  // counts as a second body, so the message is about multiple bodies. Where no enabled IMU has a
  // body, the missing body is reported instead. The one-line IMU form names no body either.
  const std::vector<Case> cases = {
      {subject(true, "A", imuBlock(false, "Hips", "hips", nullptr)) +
           subject(false, "B", imuBlock(true, "Hips", "hips", nullptr)),
       "E: No enabled subject has enabled IMUs."},
      {subject(true, "A", imuBlock(true, "Hips", "hips", nullptr)) +
           subject(true, "B", imuBlock(true, "Hips", "hips", nullptr)),
       "E: Multiple enabled subjects have IMUs."},
      {subject(true, "A", imuBlock(true, "Hips", "hips", nullptr) +
                              imuBlock(true, "Chest", "chest", nullptr)),
       "E: Enabled IMUs are on multiple bodies."},
      {subject(true, "A", imuBlock(true, nullptr, "hips", nullptr)),
       "E: The IMU has no associated body."},
      {subject(true, "A", "  IMU: 1 host {} none 1 0 hips\n"), "E: The IMU has no associated body."},
      {subject(true, "A", imuBlock(true, nullptr, "hips", nullptr) +
                              imuBlock(true, "Hips", "belt", nullptr)),
       "E: Enabled IMUs are on multiple bodies."},
  };
  for (const Case& c : cases) {
    // Each case needs an empty chain and a new cache; otherwise it would see the previous case's
    // messages or setup.
    chain.clear();
    useSetup(c.subjects);
    ProblemSetupCache cache(access);
    EXPECT_EQ(text(chooseCalibrationSubject(cache, chain)), "<null>") << c.subjects;
    EXPECT_THAT(messages(chain), ElementsAre(c.message)) << c.subjects;
    // A failed choice leaves no subject behind that later calls could mistake for a chosen one.
    EXPECT_EQ(cache.chosenSubject(), nullptr);
  }
}

// --- Master IMU -----------------------------------------------------------------------------------

// A disabled IMU with both flags is passed over: only an enabled IMU's
// calibration can be looked up.
TEST_F(ProjectDataAccessTest, TheMasterIsTheFirstEnabledIMUWithBothFixedFlags) {
  // "hips" lacks the flags and "chest" is disabled, so "belt" is the first to qualify; "knee"
  // qualifies too but comes later, which shows that setup order decides.
  useSetup(subject(true, "A",
                   imuBlock(true, "Hips", "hips", nullptr) +
                       imuBlock(false, "Chest", "chest", nullptr, true) +
                       imuBlock(true, "Hips", "belt", nullptr, true) +
                       imuBlock(true, "Hips", "knee", nullptr, true)));
  ProblemSetupCache cache(access);
  // The subject is chosen on the way.
  EXPECT_EQ(text(findMasterIMU(cache, chain)), "belt");
  EXPECT_NE(cache.chosenSubject(), nullptr);
  EXPECT_THAT(messages(chain), IsEmpty());

  // "half" has its position fixed but not its orientation, which is not enough to be the master.
  useSetup(subject(true, "A", imuBlock(true, "Hips", "hips", nullptr) +
                                  "  IMU {\n    ENABLED: 1\n    BODY_NAME: Hips\n    ID: half\n"
                                  "    FIXED_WORLD_POS: 1\n  }\n"));
  ProblemSetupCache none(access);
  EXPECT_EQ(text(findMasterIMU(none, chain)), "<null>");
  EXPECT_THAT(messages(chain), ElementsAre("E: No IMU found with fixed world position and orientation."));

  chain.clear();
  useSetup(subject(true, "A", imuBlock(true, "Hips", "hips", nullptr)) +
           subject(true, "B", imuBlock(true, "Hips", "hips", nullptr)));
  ProblemSetupCache failing(access);
  EXPECT_EQ(text(findMasterIMU(failing, chain)), "<null>");
  // When choosing the subject fails, its message stands alone: the search for a master adds none
  // of its own.
  EXPECT_THAT(messages(chain), ElementsAre("E: Multiple enabled subjects have IMUs."));
}

// --- Loading once -------------------------------------------------------------------------------

TEST_F(ProjectDataAccessTest, TheSetupIsReadOnceAndAFailedReadIsRetried) {
  ProblemSetupCache cache(access);
  EXPECT_EQ(cache.get(chain), nullptr);
  EXPECT_THAT(messages(chain), ElementsAre("E: No file /home/u/cap/take.psf."));
  chain.clear();
  EXPECT_EQ(text(chooseCalibrationSubject(cache, chain)), "<null>");
  EXPECT_THAT(messages(chain), ElementsAre("E: No file /home/u/cap/take.psf."));
  // Both calls failed and each went to the storage, so a failure is not remembered. The successful
  // read below is the third, and the calls after it add none.
  EXPECT_EQ(storage.setupReads, 2);

  chain.clear();
  useSetup(subject(true, "A", imuBlock(true, "Hips", "hips", "hips.cal", true)));
  storage.files["hips.cal"] = "Quarn IMU Calibration File\nv1.00\nBASE_POSE {\n  TRANSLATION: 1 2 3\n"
                              "  ROTATION: 0 0 0\n}\nFRAME_RATE: 120\n";
  EXPECT_EQ(text(chooseCalibrationSubject(cache, chain)), "Hips_A");
  EXPECT_EQ(text(findMasterIMU(cache, chain)), "hips");
  EXPECT_TRUE(findProblemSetupIMUCalibration(cache, "hips", chain));
  EXPECT_NE(cache.get(chain), nullptr);
  EXPECT_EQ(storage.setupReads, 3);
  EXPECT_THAT(messages(chain), IsEmpty());

  // A setup that fails to read leaves the cache empty.
  useSetup("SUBJECT: not a section\n");
  ProblemSetupCache broken(access);
  EXPECT_EQ(broken.get(chain), nullptr);
  // Checks just that the newest message is an error, without tying the test to the parser's
  // wording.
  EXPECT_TRUE(chain.newestIsError());
}

// --- Calibrations named by the setup -----------------------------------------------------------

TEST_F(ProjectDataAccessTest, CalibrationOfAnEnabledIMU) {
  // Each IMU stands for one outcome: "hips" and "chest" are found, "hand" names no file, "knee"
  // names a file that lacks it, "off" is disabled and "bad" has a file that does not parse.
  useSetup(subject(true, "A",
                   imuBlock(true, "Hips", "hips", "one.cal") + imuBlock(true, "Hips", "hand", nullptr) +
                       imuBlock(true, "Hips", "chest", "two.cal") +
                       imuBlock(true, "Hips", "knee", "two.cal") +
                       imuBlock(false, "Hips", "off", "one.cal") +
                       imuBlock(true, "Hips", "bad", "bad.cal")));
  storage.files["one.cal"] = "Quarn IMU Calibration File\nv1.00\nBASE_POSE {\n  TRANSLATION: 1 2 3\n"
                             "  ROTATION: 0 0 0\n}\nFRAME_RATE: 120\n";
  // Holds two named IMUs, so a name must match: "chest" is found with rate 100, while "knee" fails
  // although its file reads well.
  storage.files["two.cal"] = "Quarn IMU Calibration File\nv1.00\nIMU {\n  NAME: chest\n"
                             "  BASE_POSE {\n    TRANSLATION: 4 5 6\n    ROTATION: 0 0 0\n  }\n"
                             "  FRAME_RATE: 100\n}\nIMU {\n  NAME: spare\n  BASE_POSE {\n"
                             "    TRANSLATION: 0 0 0\n    ROTATION: 0 0 0\n  }\n  FRAME_RATE: 60\n}\n";
  storage.files["bad.cal"] = "not a calibration\n";
  ProblemSetupCache cache(access);

  // A file of one unnamed IMU answers every name.
  const std::optional<BhIMUCalibData::Calibration> hips =
      findProblemSetupIMUCalibration(cache, "hips", chain);
  ASSERT_TRUE(hips);
  EXPECT_EQ(hips->frameRate, 120.0f);
  EXPECT_EQ(hips->basePose.translation.z, 3.0f);

  const std::optional<BhIMUCalibData::Calibration> chest =
      findProblemSetupIMUCalibration(cache, "chest", chain);
  ASSERT_TRUE(chest);
  EXPECT_EQ(chest->frameRate, 100.0f);
  EXPECT_THAT(messages(chain), IsEmpty());

  struct Case {
    BtStr name;
    std::vector<std::string> messages;
  };
  // Messages are listed newest first: for "bad" the parser's header errors were pushed first and
  // stand last, with the lookup's own summary on top. A null name is reported as "Unnamed IMU",
  // and the disabled "off" as missing, though its file is readable.
  const std::vector<Case> cases = {
      {"nosuch", {"E: Missing IMU nosuch in /home/u/cap/take.psf."}},
      {BtStr(), {"E: Missing IMU Unnamed IMU in /home/u/cap/take.psf."}},
      {"off", {"E: Missing IMU off in /home/u/cap/take.psf."}},
      {"hand", {"E: No calibration for hand."}},
      {"knee", {"E: Invalid IMU calibration file two.cal.", "E: No IMU named knee."}},
      {"bad",
       {"E: Unable to get calibration for bad.", "E: Unreadable bad.cal.",
        "E: File is not a Quarn IMU Calibration File", "E: Invalid datafile header id."}},
  };
  for (const Case& c : cases) {
    chain.clear();
    EXPECT_FALSE(findProblemSetupIMUCalibration(cache, c.name, chain)) << text(c.name);
    EXPECT_EQ(messages(chain), c.messages) << text(c.name);
  }
  // Two successful and five failed lookups share one read of the setup: a failed lookup does not
  // make the cache load it again.
  EXPECT_EQ(storage.setupReads, 1);
}

// --- The file system --------------------------------------------------------------------------

TEST_F(ProjectDataAccessTest, SystemStorageReadsTheFiles) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("project_data_access_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string setupPath = (dir / "take.psf").string();
  {
    // The inner block closes the stream, which writes out its buffer before the setup is read
    // back.
    std::ofstream out(setupPath);
    out << setupText(subject(true, "A",
                             imuBlock(true, "Hips", "hips", fixture("calib_hips_chest.imucal").c_str()) +
                                 imuBlock(true, "Hips", "chest",
                                          fixture("calib_unnamed.imucal").c_str(), true)));
  }
  SystemStorage system;
  BhProject onDisk;
  // With the setup's path given outright, neither RAW_DATA nor the home directory matters, so the
  // project has no raw data and the home is a dummy.
  onDisk.setProperty("PROBLEM_SETUP", setupPath.c_str());
  MapEnv noVars;
  const ProjectDataAccess files(system, onDisk, noVars, "/nowhere");
  ProblemSetupCache cache(files);
  EXPECT_EQ(text(chooseCalibrationSubject(cache, chain)), "Hips_A");
  EXPECT_EQ(text(findMasterIMU(cache, chain)), "chest");

  const std::optional<BhIMUCalibData::Calibration> hips =
      findProblemSetupIMUCalibration(cache, "hips", chain);
  ASSERT_TRUE(hips);
  EXPECT_EQ(hips->frameRate, 120.0f);
  const std::optional<BhIMUCalibData::Calibration> chest =
      findProblemSetupIMUCalibration(cache, "chest", chain);
  ASSERT_TRUE(chest);
  EXPECT_EQ(chest->basePose.translation.x, 1.0f);
  EXPECT_THAT(messages(chain), IsEmpty());

  std::filesystem::remove(setupPath);
  // The first cache already holds the setup, so a new one is needed to reach the disk and meet the
  // missing file.
  ProblemSetupCache missing(files);
  EXPECT_EQ(missing.get(chain), nullptr);
  EXPECT_TRUE(chain.newestIsError());
  std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace project_data_access_test
