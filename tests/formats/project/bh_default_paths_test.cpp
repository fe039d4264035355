/*
 * Checks how default file and directory paths are derived from a project's entries, a data
 * directory and the problem specifications found on disk. A test fills in a BhProject, calls path
 * functions directly or through a table of lambdas, and compares the results as text or against
 * null, with "<root>" in expected text expanded to the fixture's own data directory. takeMessages
 * empties the global chain as it reads it, so an expected list covers just what was reported since
 * the previous call. Files are made where a result has to depend on something that exists.
 */
#include "formats/project/bh_default_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

#include <functional>
#include <sstream>

#include "formats/project/bh_project.h"
#include "project_test_support.h"

namespace bh_default_paths_test {

namespace {

using project_test::dataPath;
using project_test::MapEnv;
using project_test::takeMessages;
using project_test::TempDir;
using project_test::text;
using Messages = std::vector<std::string>;

const char* const kValidSpecHeader = "Kel Problem Specification File\nv1.00\n";

// A data directory of its own under a temporary directory: the application
// directories and the environment are the test's, not the process's.
class DefaultPathsTest : public project_test::ProjectTest {
 protected:
  // The data directory is "data" below temp: a file made as "data/probspec/walk.psp" lies inside
  // it, one made as "probspec/walk.psp" lies in its parent, where the upward search for
  // specifications still finds it.
  DefaultPathsTest() : dirs(env, BtStr((temp.path() + "/data").c_str()), BtStr(), BtStr()) {}

  // The path with "<root>" standing for the data directory.
  std::string expand(const std::string& pattern) const {
    std::string result = pattern;
    const std::string root = temp.path() + "/data";
    // The search restarts at the front after each replacement and ends because the root itself
    // doesn't contain the marker. With a root of /tmp/x/data, "<root>/subject" becomes
    // "/tmp/x/data/subject"; "<null>" has no marker and passes through unchanged. The 6 below is
    // the length of "<root>".
    for (std::size_t at = result.find("<root>"); at != std::string::npos;
         at = result.find("<root>")) {
      result.replace(at, 6, root);
    }
    return result;
  }

  // Members are built in declaration order, and dirs is constructed from env and temp, so it has
  // to stay last.
  TempDir temp;
  MapEnv env;
  BtAppDirs dirs;
};

// Holding the call as a lambda delays it until the loop runs, so messages can be checked case by
// case and what can name the case that failed.
struct PathCase {
  const char* what;
  std::function<BtStr()> compute;
  std::string expected;  // "<null>" for the null string
};

// With just a file name and a problem type set, and no files made, the results are pure fallbacks.
// The base name drops the last extension, giving walk.take1, which splits at its dot into capture
// name walk and sub-name take1. The capture directory is the project's directory plus the whole
// base name.
TEST_F(DefaultPathsTest, ProjectWithoutRawDataOrSpecification) {
  BhProject project;
  project.fileName = "/shoot/day1/walk.take1.prj";
  project.PROBLEM_TYPE = "walk";
  std::ostringstream errors;
  // The index of the At functions picks a place: for problem definitions 0 is the problem's folder
  // under probspec, 1 its folder under subject, 2 the capture directory, and 7 gives null. Other
  // kinds differ: limits at 0 is null without a specification or PROBLEM_DEF, scale def at 0 sits
  // directly in probspec, and body def at 1 is null while the Under form returns the subject path.
  // At 2, the plain body def form uses the problem's name, walk.bdf, and the Under form the
  // capture's, walk.take1.bdf.
  const PathCase cases[] = {
      {"base name", [&] { return projectBaseName(project); }, "walk.take1"},
      {"capture name", [&] { return captureName(project); }, "walk"},
      {"capture sub-name", [&] { return captureSubName(project); }, "take1"},
      {"project dir", [&] { return projectDir(project); }, "/shoot/day1"},
      {"capture dir", [&] { return captureDir(project); }, "/shoot/day1/walk.take1"},
      {"problem", [&] { return problemBaseName(project); }, "walk"},
      {"root", [&] { return dataDirNoSlash(dirs); }, "<root>"},
      {"subject dir", [&] { return subjectDir(dirs); }, "<root>/subject"},
      {"3d data", [&] { return defaultThreeDDataFile(project); },
       "/shoot/day1/walk.take1/walk.take1.3d"},
      {"raw data", [&] { return defaultRawDataFile(project); },
       "/shoot/day1/walk.take1/walk.take1.raw"},
      {"glob ids", [&] { return defaultGlobIdsFile(project); },
       "/shoot/day1/walk.take1/walk.take1.gid"},
      {"raw data mask", [&] { return defaultRawDataMaskFile(project); },
       "/shoot/day1/walk.take1/walk.take1.rdmask"},
      {"pattern", [&] { return defaultPatternFile(project, dirs); },
       "/shoot/day1/walk.take1/walk.take1.ppf"},
      {"images", [&] { return defaultImagesDir(project, dirs); }, "/shoot/day1/walk.take1/images"},
      {"motion", [&] { return defaultMotionFile(project); },
       "/shoot/day1/walk.take1/walk.take1.bmo"},
      {"refine motion", [&] { return defaultRefineMotionFile(project); },
       "/shoot/day1/walk.take1/walk.take1.refine.bmo"},
      {"marker set", [&] { return defaultMarkerSetFile(project, dirs); },
       "<root>/marker/walk.take1.mkr"},
      {"measured", [&] { return defaultMeasuredFile(project, dirs); }, "<root>/subject/walk.mea"},
      {"calibration dir", [&] { return defaultCalibrationDir(project, dirs); }, "<root>/calib/"},
      {"volume", [&] { return defaultVolumePath(project, dirs); }, "<root>/volume/"},
      {"estimate", [&] { return defaultEstPositionFile(project, dirs); },
       "<root>/probspec/walk/walk.3d"},
      {"probdef", [&] { return problemDefinitionFile(project, dirs); },
       "<root>/probspec/walk/walk.pdf"},
      {"probdef at 0", [&] { return problemDefinitionFileAt(project, 0, dirs); },
       "<root>/probspec/walk/walk.pdf"},
      {"probdef at 1", [&] { return problemDefinitionFileAt(project, 1, dirs); },
       "<root>/subject/walk/walk.pdf"},
      {"probdef at 2", [&] { return problemDefinitionFileAt(project, 2, dirs); },
       "/shoot/day1/walk.take1/walk.take1.pdf"},
      {"probdef at 7", [&] { return problemDefinitionFileAt(project, 7, dirs); }, "<null>"},
      {"limits", [&] { return defaultLimitsFile(project, dirs); }, "<root>/probspec/walk/walk.lmt"},
      {"limits at 0", [&] { return limitsFileAt(project, 0, dirs); }, "<null>"},
      {"limits at 1", [&] { return limitsFileAt(project, 1, dirs); },
       "<root>/subject/walk/walk.lmt"},
      {"limits at 2", [&] { return limitsFileAt(project, 2, dirs); },
       "/shoot/day1/walk.take1/walk.take1.lmt"},
      {"scale def", [&] { return defaultScaleDefFile(project, dirs); },
       "<root>/probspec/walk/walk.sdf"},
      {"scale def at 0", [&] { return scaleDefFileAt(project, 0, dirs); },
       "<root>/probspec/walk.sdf"},
      {"scale def at 1", [&] { return scaleDefFileAt(project, 1, dirs); },
       "<root>/subject/walk/walk.sdf"},
      {"scale def at 2", [&] { return scaleDefFileAt(project, 2, dirs); },
       "/shoot/day1/walk.take1/walk.take1.sdf"},
      {"unscaled", [&] { return defaultUnscaledBodyDefFile(project, dirs); },
       "<root>/probspec/walk/walk.bdf"},
      {"search params", [&] { return defaultSearchParamsFile(project, dirs); },
       "<root>/probspec/walk/walk.sch"},
      {"search params at 2", [&] { return searchParamsFileAt(project, 2, dirs); },
       "/shoot/day1/walk.take1/walk.take1.sch"},
      {"body def at 0", [&] { return defaultBodyDefFileAt(project, 0, dirs); },
       "<root>/probspec/walk/walk.bdf"},
      {"body def at 1", [&] { return defaultBodyDefFileAt(project, 1, dirs); }, "<null>"},
      {"body def at 2", [&] { return defaultBodyDefFileAt(project, 2, dirs); },
       "/shoot/day1/walk.take1/walk.bdf"},
      {"body def under 0", [&] { return bodyDefFileUnder(project, 0, dirs); },
       "<root>/probspec/walk/walk.bdf"},
      {"body def under 1", [&] { return bodyDefFileUnder(project, 1, dirs); },
       "<root>/subject/walk/walk.bdf"},
      {"body def under 2", [&] { return bodyDefFileUnder(project, 2, dirs); },
       "/shoot/day1/walk.take1/walk.take1.bdf"},
      {"prediction", [&] { return defaultSysVarPredictionFile(project, dirs); },
       "<root>/probspec/walk.take1/walk.take1.bmo"},
      {"graphics model", [&] { return defaultGfxModelFile(project, dirs); },
       "<root>/model/walk.mdl"},
      {"graphics scaling", [&] { return defaultGfxScalingFile(project, dirs, env, errors); },
       "<root>/scaling/walk.scl"},
      {"temp capture", [&] { return tempCaptureDir(dirs); }, "<root>/capture/tmp/"},
      {"problem spec dir", [&] { return defaultProblemSpecDir(project, dirs); },
       "<root>/probspec/"},
      {"scale def dir", [&] { return defaultScaleDefDir(project, dirs); }, "<root>/probspec/walk"},
      {"model dir", [&] { return defaultGfxModelDir(project, dirs); }, "<root>/model"},
      {"body def dir at 1", [&] { return defaultBodyDefDirAt(project, 1, dirs); },
       "<root>/subject/"},
      {"body def dir at 0", [&] { return bodyDefDirAt(project, 0, dirs, env, errors); },
       "<root>/probspec/walk"},
      {"3d data dir", [&] { return defaultThreeDDataDir(project); }, "/shoot/day1/walk.take1"},
      {"raw data dir or capture", [&] { return rawDataDirOrCapture(project); },
       "/shoot/day1/walk.take1"},
      {"limits dir", [&] { return defaultLimitsDir(project, dirs); }, "<root>/probspec/"},
      {"spec limits dir", [&] { return defaultProblemSpecLimitsDir(project, dirs); },
       "<root>/probspec/walk/"},
      {"subject model dir", [&] { return defaultSubjectModelDir(project, dirs); },
       "<root>/subject"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(text(c.compute()), expand(c.expected)) << c.what;
    // Draining the chain inside the loop ties a stray message to its case; it also shows that the
    // null results in the table leave no message.
    EXPECT_EQ(takeMessages(), Messages{}) << c.what;
  }
  EXPECT_EQ(errors.str(), "");
}

// RAW_DATA outranks the project's file name: the capture directory becomes /captures/groupA/walk,
// and the default files are placed there instead of below /projects. BODY_DEF likewise decides the
// pattern file, bob.bdf giving bob.ppf beside it.
TEST_F(DefaultPathsTest, ProjectWithRawDataOrWithoutFileName) {
  BhProject project;
  project.fileName = "/projects/take1.prj";
  project.RAW_DATA = "/captures/groupA/walk/take1.raw";
  project.BODY_DEF = (temp.path() + "/models/bob.bdf").c_str();
  temp.make("models/bob.bdf");
  // A project with neither a file name nor a directory in RAW_DATA: the capture directory is then
  // ".", so take.raw leads to "./take.pdf", and images fall back to the data directory's capture
  // folder. The base name, marker set, measured file and limits directory are null.
  BhProject loose;
  loose.RAW_DATA = "take.raw";
  const PathCase cases[] = {
      {"capture dir", [&] { return captureDir(project); }, "/captures/groupA/walk"},
      {"raw data", [&] { return defaultRawDataFile(project); }, "/captures/groupA/walk/take1.raw"},
      {"raw data mask", [&] { return defaultRawDataMaskFile(project); },
       "/captures/groupA/walk/take1.rdmask"},
      {"glob ids", [&] { return defaultGlobIdsFile(project); }, "/captures/groupA/walk/take1.gid"},
      {"pattern beside the body", [&] { return defaultPatternFile(project, dirs); },
       temp.path() + "/models/bob.ppf"},
      {"probdef at 2", [&] { return problemDefinitionFileAt(project, 2, dirs); },
       "/captures/groupA/walk/take1.pdf"},
      {"no problem", [&] { return problemDefinitionFile(project, dirs); }, "<null>"},
      {"loose capture dir", [&] { return captureDir(loose); }, "."},
      {"loose probdef at 2", [&] { return problemDefinitionFileAt(loose, 2, dirs); }, "./take.pdf"},
      {"loose base", [&] { return projectBaseName(loose); }, "<null>"},
      {"loose images", [&] { return defaultImagesDir(loose, dirs); }, "<root>/capture/images"},
      {"loose marker set", [&] { return defaultMarkerSetFile(loose, dirs); }, "<null>"},
      {"loose measured", [&] { return defaultMeasuredFile(loose, dirs); }, "<null>"},
      {"loose limits dir", [&] { return defaultLimitsDir(loose, dirs); }, "<null>"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(text(c.compute()), expand(c.expected)) << c.what;
  }
  EXPECT_EQ(takeMessages(), Messages{});
}

TEST_F(DefaultPathsTest, NamesOfProblemsAndCaptures) {
  BhProject project;
  EXPECT_TRUE(captureName(project).isNull());
  // The base name .hidden begins with its dot, leaving nothing before it for a capture name, and
  // the sub-name is null as well.
  project.fileName = "/p/.hidden.prj";
  EXPECT_TRUE(captureName(project).isNull());
  EXPECT_TRUE(captureSubName(project).isNull());
  project.fileName = "/p/plain.prj";
  EXPECT_EQ(text(captureName(project)), "plain");
  EXPECT_TRUE(captureSubName(project).isNull());
  // A leading dot doesn't start an extension, so .prj stays whole instead of becoming an empty
  // base name.
  project.fileName = "/p/.prj";
  EXPECT_EQ(text(projectBaseName(project)), ".prj");

  project.PROBLEM_TYPE = "type";
  project.PROBLEM_DEF = "/specs/run.pdf";
  EXPECT_EQ(text(problemBaseName(project)), "run");
  // PROBLEM_SPEC comes before both other entries. A specification named a.p yields no problem
  // name, and the lookup doesn't go on to PROBLEM_DEF or PROBLEM_TYPE, which are still set.
  project.PROBLEM_SPEC = "/specs/a.p";
  EXPECT_TRUE(problemBaseName(project).isNull());
  project.PROBLEM_DEF.setNull();
  EXPECT_TRUE(defaultProblemDefinitionFile(project, dirs).isNull());
  EXPECT_EQ(takeMessages(),
            Messages{"E: Unable to determine a reasonable default probdef file name."});
}

TEST_F(DefaultPathsTest, ProblemDefinitionThroughTheSpecification) {
  // The specification is searched in the data directory and its parents.
  temp.make("probspec/walk.psp",
            std::string(kValidSpecHeader) + "PROBDEF: /specs/walk_special.pdf\nMatch: BodyName\n");
  // The data directory holds no walk.psp here, so the one in its parent is found, and its PROBDEF
  // replaces the default <root>/probspec/walk/walk.pdf.
  BhProject project;
  project.PROBLEM_TYPE = "walk";
  EXPECT_EQ(text(problemDefinitionFile(project, dirs)), "/specs/walk_special.pdf");

  // A specification that names no PROBDEF falls back to the problem's folder.
  const std::string run = temp.make("specs/run.psp", std::string(kValidSpecHeader) +
                                                         "MODEL: /models/run.mdl\n"
                                                         "SCALEDEF: /specs/bob.scale\n"
                                                         "LIMITS: /limits/run.lmt\n");
  BhProject named;
  named.PROBLEM_SPEC = run.c_str();
  // PROBLEM_SPEC alone doesn't lead to a definition; the project must also have PROBLEM_DEF or
  // PROBLEM_TYPE.
  EXPECT_TRUE(problemDefinitionFile(named, dirs).isNull()) << "neither PROBLEM_DEF nor TYPE";
  // Here the type just has to be present: the problem's name comes from run.psp, so the path has
  // run and not ignored in it.
  named.PROBLEM_TYPE = "ignored";
  EXPECT_EQ(text(problemDefinitionFile(named, dirs)), expand("<root>/probspec/run/run.pdf"));
  EXPECT_EQ(text(defaultGfxModelFile(named, dirs)), "/models/run.mdl");
  // MODEL and LIMITS are returned as written, but the SCALEDEF name gets the scale definition's
  // extension: bob.scale becomes bob.sdf.
  EXPECT_EQ(text(defaultScaleDefFile(named, dirs)), "/specs/bob.sdf");
  EXPECT_EQ(text(defaultLimitsFile(named, dirs)), "/limits/run.lmt");
  EXPECT_EQ(text(limitsFileAt(named, 0, dirs)), "/limits/run.lmt");
  EXPECT_EQ(text(defaultProblemSpecLimitsDir(named, dirs)), "/limits");
  EXPECT_EQ(text(defaultLimitsDir(named, dirs)), "<null>") << "no capture";
  EXPECT_EQ(text(defaultProblemSpecDir(named, dirs)), temp.path() + "/specs");
  EXPECT_EQ(takeMessages(), Messages{});

  // limitsFileAt without LIMITS in the problem spec: beside PROBLEM_DEF.
  const std::string bare = temp.make("specs/bare.psp", kValidSpecHeader);
  BhProject withDef;
  withDef.PROBLEM_SPEC = bare.c_str();
  withDef.PROBLEM_DEF = "/defs/bare.pdf";
  EXPECT_EQ(text(limitsFileAt(withDef, 0, dirs)), "/defs/bare.lmt");
}

TEST_F(DefaultPathsTest, UnreadableSpecification) {
  const std::string broken = temp.make("specs/broken.psp", "Not a specification\nv1.00\n");
  BhProject project;
  project.PROBLEM_SPEC = broken.c_str();
  project.PROBLEM_TYPE = "broken";

  // The problem definition prints the reasons and leaves an empty chain.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(problemDefinitionFile(project, dirs).isNull());
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(takeMessages(), Messages{});
  EXPECT_NE(printed.find("ERROR: Unable to determine a reasonable default probdef file name."),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Unable to read problem specification"), std::string::npos) << printed;

  const std::string unreadable = "E: Unable to read problem specification \"" + broken + "\".";
  EXPECT_TRUE(defaultLimitsFile(project, dirs).isNull());
  Messages messages = takeMessages();
  // The reasons come before the message that sums them up, so the last two are checked. The size
  // is asserted first because size() - 2 would wrap round on a shorter list.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], unreadable);
  EXPECT_EQ(messages.back(), "E: Unable to determine a reasonable default limits file name.");

  // An unreadable specification is reported as "scale def"; a project without a problem gets
  // "scaledef" from the same function.
  EXPECT_TRUE(scaleDefFileAt(project, 0, dirs).isNull());
  messages = takeMessages();
  EXPECT_EQ(messages.back(), "E: Unable to determine a reasonable default scale def file name.");

  EXPECT_TRUE(defaultScaleDefFile(project, dirs).isNull());
  messages = takeMessages();
  EXPECT_EQ(messages.back(), "E: Unable to determine a reasonable default scale def file name.");

  // Directory companions that swallow the errors.
  EXPECT_EQ(text(defaultUnscaledBodyDefDir(project, dirs)), expand("<root>/probspec/"));
  EXPECT_EQ(text(defaultSearchParamsDir(project, dirs)), expand("<root>/probspec/"));
  EXPECT_EQ(text(defaultGfxModelDir(project, dirs)), expand("<root>/model/"));
  // defaultLimitsFile reported this same specification above; limitsFileAt gives null without a
  // message. The empty chain below covers this call and the three directories.
  EXPECT_TRUE(limitsFileAt(project, 0, dirs).isNull());
  EXPECT_EQ(takeMessages(), Messages{});
}

// The quiet form finds what problemDefinitionFile finds, null where that
// reports, and neither prints nor changes the global chain.
TEST_F(DefaultPathsTest, QuietProblemDefinitionFileFindsTheFileWithoutAWord) {
  temp.make("data/probspec/walk.psp",
            std::string(kValidSpecHeader) + "PROBDEF: /specs/walk_special.pdf\nMatch: BodyName\n");
  const std::string broken = temp.make("specs/broken.psp", "Not a specification\nv1.00\n");
  struct Case {
    const char* what;
    BhProject project;
    std::string expected;
  };
  // Entries are filled by index, so the size has to grow with the table; an entry left out would
  // run with a null what.
  std::vector<Case> cases(6);
  cases[0] = {"the project's", BhProject(), "/defs/take.pdf"};
  cases[0].project.PROBLEM_DEF = "/defs/take.pdf";
  cases[1] = {"the problem specification's", BhProject(), "/specs/walk_special.pdf"};
  cases[1].project.PROBLEM_TYPE = "walk";
  cases[2] = {"no specification", BhProject(), expand("<root>/probspec/run/run.pdf")};
  cases[2].project.PROBLEM_TYPE = "run";
  cases[3] = {"an unreadable specification", BhProject(), "<null>"};
  cases[3].project.PROBLEM_SPEC = broken.c_str();
  cases[3].project.PROBLEM_TYPE = "broken";
  cases[4] = {"no problem", BhProject(), "<null>"};
  cases[4].project.PROBLEM_SPEC = "/specs/a.p";
  cases[4].project.PROBLEM_TYPE = "a";
  cases[5] = {"neither entry", BhProject(), "<null>"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    globalErrorChain.clear();
    // A warning put in first makes both kinds of change visible: a call that cleared the chain
    // would lose it, and one that reported would add to it.
    pushGlobalWarning("earlier");
    testing::internal::CaptureStderr();

    EXPECT_EQ(text(quietProblemDefinitionFile(c.project, dirs)), c.expected);

    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(takeMessages(), Messages{"W: earlier"});
  }
}

// The problem specification is the file problemDefinitionFile reads to find
// the definition, named without reading it: none when the project names its
// definition, names no problem, or no specification is found.
TEST_F(DefaultPathsTest, ProblemSpecificationFileIsTheOneTheDefinitionIsFoundThrough) {
  temp.make("data/probspec/walk.psp",
            std::string(kValidSpecHeader) + "PROBDEF: /specs/walk_special.pdf\nMatch: BodyName\n");
  const std::string broken = temp.make("specs/broken.psp", "Not a specification\nv1.00\n");
  struct Case {
    const char* what;
    BhProject project;
    std::string expected;
  };
  std::vector<Case> cases(7);
  cases[0] = {"found upward", BhProject(), expand("<root>/probspec/walk.psp")};
  cases[0].project.PROBLEM_TYPE = "walk";
  // Reading broken.psp would fail, so getting its path back shows that the file is named without
  // being read.
  cases[1] = {"the project's, unreadable", BhProject(), broken};
  cases[1].project.PROBLEM_SPEC = broken.c_str();
  cases[1].project.PROBLEM_TYPE = "broken";
  // walk.psp exists and would match the type, but PROBLEM_DEF settles the definition, so no
  // specification is involved.
  cases[2] = {"the project's definition", BhProject(), "<null>"};
  cases[2].project.PROBLEM_DEF = "/defs/take.pdf";
  cases[2].project.PROBLEM_TYPE = "walk";
  cases[3] = {"none found", BhProject(), "<null>"};
  cases[3].project.PROBLEM_TYPE = "run";
  cases[4] = {"no problem", BhProject(), "<null>"};
  cases[4].project.PROBLEM_SPEC = "/specs/a.p";
  cases[4].project.PROBLEM_TYPE = "a";
  cases[5] = {"a specification without a problem type", BhProject(), "<null>"};
  cases[5].project.PROBLEM_SPEC = broken.c_str();
  cases[6] = {"neither entry", BhProject(), "<null>"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    globalErrorChain.clear();
    pushGlobalWarning("earlier");
    testing::internal::CaptureStderr();

    EXPECT_EQ(text(problemSpecificationFile(c.project, dirs)), c.expected);

    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(takeMessages(), Messages{"W: earlier"});
  }
}

// With a file name but no problem entry, each function gives null and exactly one message, which
// names its kind of file.
TEST_F(DefaultPathsTest, KindMessagesWithoutAProblem) {
  BhProject project;
  project.fileName = "/p/walk.prj";
  struct Case {
    std::function<BtStr()> compute;
    const char* message;
  };
  const Case cases[] = {
      {[&] { return defaultLimitsFile(project, dirs); }, "limits"},
      {[&] { return defaultScaleDefFile(project, dirs); }, "scaledef"},
      {[&] { return scaleDefFileAt(project, 0, dirs); }, "scaledef"},
      {[&] { return scaleDefFileAt(project, 9, dirs); }, "scaledef"},
      {[&] { return defaultUnscaledBodyDefFile(project, dirs); }, "unscaled"},
      {[&] { return defaultSearchParamsFile(project, dirs); }, "search params"},
      {[&] { return defaultGfxModelFile(project, dirs); }, "graphics model"},
      {[&] { return defaultEstPositionFile(project, dirs); }, "3d estimate"},
      {[&] { return defaultSysVarPredictionFile(project, dirs); }, "sysvar prediction"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.compute().isNull()) << c.message;
    EXPECT_EQ(takeMessages(), Messages{std::string("E: Unable to determine a reasonable default ") +
                                       c.message + " file name."});
  }
}

// For limits, scale definition and prediction, a file that exists in the subject's folder is taken
// before the default name under probspec. The project file lies in shoot, so the capture directory
// is shoot/walk.
TEST_F(DefaultPathsTest, ExistingCandidatesAreTakenFirst) {
  BhProject project;
  project.fileName = (temp.path() + "/shoot/walk.prj").c_str();
  project.PROBLEM_TYPE = "walk";
  const std::string measured = temp.make("data/subject/walk/walk.mea");
  const std::string limits = temp.make("data/subject/walk/walk.lmt");
  const std::string scale = temp.make("data/subject/walk/walk.sdf");
  // Compressed files count as existing candidates: the lookups for the prediction and the glob ids
  // return the names with .gz.
  const std::string prediction = temp.make("data/subject/walk/walk.bmo.gz");
  const std::string glob = temp.make("shoot/walk/walk.gid.gz");
  EXPECT_EQ(text(defaultMeasuredFile(project, dirs)), measured);
  EXPECT_EQ(text(defaultLimitsFile(project, dirs)), limits);
  EXPECT_EQ(text(defaultLimitsDir(project, dirs)), temp.path() + "/data/subject/walk");
  EXPECT_EQ(text(defaultScaleDefFile(project, dirs)), scale);
  EXPECT_EQ(text(defaultSysVarPredictionFile(project, dirs)), prediction);
  EXPECT_EQ(text(defaultGlobIdsFile(project)), glob);
  // Made only now because it outranks the subject's limits file: the capture directory's file is
  // preferred, and the limits checks above would otherwise get this path.
  const std::string capture = temp.make("shoot/walk/walk.lmt");
  EXPECT_EQ(text(defaultLimitsFile(project, dirs)), capture);
  EXPECT_EQ(takeMessages(), Messages{});
}

TEST_F(DefaultPathsTest, ScalingPathStyles) {
  BhProject project;
  project.fileName = "/p/walk.prj";
  // The raw data lies below <root>/capture, in groupA/walk. The match_capture style carries over
  // groupA and drops the last directory, so walk.scl lands in /scaling/groupA; flat and an unset
  // style put it straight in /scaling.
  project.RAW_DATA = expand("<root>/capture/groupA/walk/take1.raw").c_str();
  const BtStr base("/scaling");
  struct Case {
    const char* style;  // null: unset
    const char* expected;
    const char* printed;
  };
  // An unknown style prints one line and then acts like flat.
  const Case cases[] = {
      {nullptr, "/scaling/walk.scl", ""},
      {"flat", "/scaling/walk.scl", ""},
      {"match_capture", "/scaling/groupA/walk.scl", ""},
      {"nested", "/scaling/walk.scl", "Unknown value for QUARN_SCALING_PATH_STYLE: nested\n"},
  };
  for (const Case& c : cases) {
    // A new environment and stream per case keep one case's style and printed text out of the
    // next.
    MapEnv styleEnv;
    if (c.style != nullptr) styleEnv.setenv("QUARN_SCALING_PATH_STYLE", c.style);
    std::ostringstream errors;
    EXPECT_EQ(text(scalingPath(project, base, "walk.scl", styleEnv, errors, dirs)), c.expected)
        << (c.style ? c.style : "unset");
    EXPECT_EQ(errors.str(), c.printed);
  }
  // Raw data outside the capture directory: no relative part.
  MapEnv match;
  match.setenv("QUARN_SCALING_PATH_STYLE", "match_capture");
  project.RAW_DATA = "/elsewhere/groupA/walk/take1.raw";
  std::ostringstream errors;
  EXPECT_EQ(text(scalingPath(project, base, "walk.scl", match, errors, dirs)), "/scaling/walk.scl");
}

TEST_F(DefaultPathsTest, ProjectFiles) {
  EXPECT_TRUE(isProjectFile(dataPath("full.prj").c_str()));
  EXPECT_FALSE(isProjectFile(dataPath("empty.prj").c_str()));
  EXPECT_EQ(takeMessages(), Messages{"E: Not a project file."});
  EXPECT_FALSE(isProjectFile("/nonexistent/x.prj"));
  EXPECT_EQ(takeMessages(), Messages{"E: Unable to open file '/nonexistent/x.prj'."});

  // A path with a directory part, absolute or starting with ./, comes back unchanged, without an
  // added .prj. A bare name goes into the data directory's capture folder and gets .prj unless it
  // already ends in it.
  EXPECT_EQ(text(projectPathFor("/abs/walk", dirs)), "/abs/walk");
  EXPECT_EQ(text(projectPathFor("./walk", dirs)), "./walk");
  EXPECT_EQ(text(projectPathFor("nadlet-test-walk", dirs)),
            expand("<root>/capture/nadlet-test-walk.prj"));
  EXPECT_EQ(text(projectPathFor("nadlet-test-walk.prj", dirs)),
            expand("<root>/capture/nadlet-test-walk.prj"));
  // Without a dot, prj is a name and not an extension, so it becomes prj.prj.
  EXPECT_EQ(text(projectPathFor("prj", dirs)), expand("<root>/capture/prj.prj"));

  // A project file in the current directory is taken from there.
  char previous[4096];
  // The working directory belongs to the process, so it is saved here and restored before the
  // result is compared.
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  temp.make("here/local.prj");
  ASSERT_EQ(::chdir((temp.path() + "/here").c_str()), 0);
  const std::string local = text(projectPathFor("local", dirs));
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(local, temp.path() + "/here/local.prj");
}

// isProjectNewerOnDisk sets the file's time against the modificationTime that read stored in the
// project. A project that was never read doesn't count as newer on disk, nor does one just read.
TEST_F(DefaultPathsTest, ProjectNewerOnDisk) {
  const std::string path = temp.make("walk.prj", "Kel Project File\nv3.00\n");
  BhProject project;
  EXPECT_FALSE(isProjectNewerOnDisk(project));
  ASSERT_TRUE(project.read(path.c_str()));
  EXPECT_FALSE(isProjectNewerOnDisk(project));
  // Moving the file's time 100 seconds ahead avoids waiting for the clock. Access and modification
  // time get the same value, and the project keeps the time it read, so the file is now the newer
  // one.
  const utimbuf later{static_cast<time_t>(project.modificationTime + 100),
                      static_cast<time_t>(project.modificationTime + 100)};
  ASSERT_EQ(::utime(path.c_str(), &later), 0);
  EXPECT_TRUE(isProjectNewerOnDisk(project));
}

}  // namespace

}  // namespace bh_default_paths_test
