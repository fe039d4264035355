/*
 * Checks how an application's directories are derived from environment variables, from plain
 * variable access up to a record that caches what it has found. Tests of a single record hand it a
 * MapEnv, an environment held in memory, and look there for exported variables. The process-wide
 * record takes some values at start-up, so its tests go through expectChild(), which starts this
 * test binary again with a chosen environment. The disabled AppDirs test runs in that child and
 * reports its answers as key and value pairs. The order of its calls matters, because asking for a
 * directory can fill the cache and export variables.
 */
#include "toolkit/core/bt_env.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/toolkit/core/bt_env_test_support.h"
#include "toolkit/core/bt_app_finder.h"
#include "toolkit/core/bt_file.h"

namespace bt_env_test {

namespace {

using files_env_test::childArg;
using files_env_test::childPut;
using files_env_test::inChild;
using files_env_test::MapEnv;
using files_env_test::runChild;
using files_env_test::ScopedEnvVar;
using files_env_test::ScratchDir;
using files_env_test::show;

// Takes ownership of the string and releases it with free(), so it fits only malloc-style results.
// Null becomes "<null>", the same text show() gives for a null BtStr, and free() accepts null.
std::string take(char* malloced) {
  std::string text = malloced ? malloced : "<null>";
  std::free(malloced);
  return text;
}

// The three optional values play the part of those captured at start-up, null meaning unset. The
// record works on env itself, as later changes and exports go through env.values, so env must
// outlive it.
BtAppDirs dirsOver(MapEnv& env, const char* quarnData = nullptr,
                   const char* kelData = nullptr, const char* plugins = nullptr) {
  return BtAppDirs(env, BtStr(quarnData), BtStr(kelData), BtStr(plugins));
}

// ---------------------------------------------------------------------------
// Plain environment access

TEST(BtEnvTest, SystemEnvAndPlainAccess) {
  BtSystemEnv env;
  {
    const ScopedEnvVar var("NADLET_ENV_TEST_X", "value");
    // Unlike std::getenv, this getenv() hands out a copy that the caller must free, hence take().
    EXPECT_EQ(take(env.getenv("NADLET_ENV_TEST_X")), "value");
    EXPECT_EQ(show(getEnvOrNull("NADLET_ENV_TEST_X")), "value");
    EXPECT_EQ(show(getEnvStrOrExit("NADLET_ENV_TEST_X")), "value");
    EXPECT_EQ(take(getEnvCopy("NADLET_ENV_TEST_X")), "value");
    EXPECT_EQ(take(getEnvCopyOrExit("NADLET_ENV_TEST_X")), "value");
    EXPECT_TRUE(isEnvSet("NADLET_ENV_TEST_X"));

    env.setenv("NADLET_ENV_TEST_X", "other");  // overwrites
    EXPECT_STREQ(std::getenv("NADLET_ENV_TEST_X"), "other");
    env.unsetenv("NADLET_ENV_TEST_X");
    EXPECT_FALSE(isEnvSet("NADLET_ENV_TEST_X"));

    // These two report success as 0, like their POSIX namesakes, while the members of BtSystemEnv
    // are called without a result.
    EXPECT_EQ(setEnv("NADLET_ENV_TEST_X", "again"), 0);
    EXPECT_STREQ(std::getenv("NADLET_ENV_TEST_X"), "again");
    EXPECT_EQ(unsetEnv("NADLET_ENV_TEST_X"), 0);
    EXPECT_EQ(std::getenv("NADLET_ENV_TEST_X"), nullptr);
  }
  // The variable is gone by now, and the lookups say so in their own types: a null pointer here
  // and from getEnvCopy(), a null BtStr from getEnvOrNull().
  EXPECT_EQ(env.getenv("NADLET_ENV_TEST_X"), nullptr);
  EXPECT_TRUE(getEnvOrNull("NADLET_ENV_TEST_X").isNull());
  EXPECT_EQ(getEnvCopy("NADLET_ENV_TEST_X"), nullptr);

  // At this level an empty variable is still a set one, giving a non-null empty string. The
  // directory lookups further down treat empty as unset, so the two rules must not be mixed.
  const ScopedEnvVar empty("NADLET_ENV_TEST_EMPTY", "");
  EXPECT_TRUE(isEnvSet("NADLET_ENV_TEST_EMPTY"));
  EXPECT_EQ(show(getEnvOrNull("NADLET_ENV_TEST_EMPTY")), "");

  MapEnv map{{"A", "1"}};
  EXPECT_EQ(show(getEnvOrNull("A", map)), "1");
  EXPECT_TRUE(getEnvOrNull("B", map).isNull());
  EXPECT_EQ(take(getEnvOrExit("A", map)), "1");
}

TEST(BtEnvDeathTest, UnsetVariableEndsTheProcess) {
  MapEnv map;
  // A null value makes sure the variable is absent from the real environment, which the second and
  // third calls read. The first call reads the empty map.
  const ScopedEnvVar unset("NADLET_ENV_TEST_MISSING", nullptr);
  // The pattern is anchored at both ends, so the process may write nothing else to the standard
  // error before it exits with code 1.
  EXPECT_EXIT(getEnvOrExit("MISSING", map), testing::ExitedWithCode(1),
              "^Environment variable 'MISSING' not defined.\n$");
  EXPECT_EXIT(getEnvStrOrExit("NADLET_ENV_TEST_MISSING"), testing::ExitedWithCode(1),
              "^Environment variable 'NADLET_ENV_TEST_MISSING' not defined.\n$");
  EXPECT_EXIT(getEnvCopyOrExit("NADLET_ENV_TEST_MISSING"), testing::ExitedWithCode(1),
              "^Environment variable 'NADLET_ENV_TEST_MISSING' not defined.\n$");
}

// ---------------------------------------------------------------------------
// Directories of a record over a test environment

TEST(BtAppDirsTest, RootAndBase) {
  struct Case {
    std::map<std::string, std::string> env;
    bool sibling;
    const char* root;
    const char* base;
  };
  // QUARN_DIR wins over KEL_DIR, which wins over HOME. VT_DIR counts only in sibling mode, where
  // it goes before KEL_DIR. The root keeps its variable's spelling, as "/k/" shows, while the base
  // ends in one slash. A HOME of "/" or none at all gives "/Documents/quarn" without a doubled
  // slash.
  const Case cases[] = {
      {{{"QUARN_DIR", "/q"}, {"KEL_DIR", "/k"}, {"HOME", "/h"}}, false, "/q", "/q/"},
      {{{"KEL_DIR", "/k/"}, {"HOME", "/h"}}, false, "/k/", "/k/"},
      {{{"VT_DIR", "/vt"}, {"KEL_DIR", "/k"}}, false, "/k", "/k/"},
      {{{"VT_DIR", "/vt"}, {"KEL_DIR", "/k"}}, true, "/vt", "/vt/"},
      {{{"QUARN_DIR", ""}, {"KEL_DIR", "/k"}}, false, "/k", "/k/"},  // empty = unset
      {{{"HOME", "/h"}}, false, "/h/Documents/quarn", "/h/Documents/quarn/"},
      {{{"HOME", "/h/"}}, false, "/h/Documents/quarn", "/h/Documents/quarn/"},
      {{{"HOME", "/"}}, false, "/Documents/quarn", "/Documents/quarn/"},
      {{}, false, "/Documents/quarn", "/Documents/quarn/"},
  };
  for (const Case& c : cases) {
    MapEnv env;
    env.values = c.env;
    BtAppDirs dirs = dirsOver(env);
    // Set before the first lookup, because that lookup fills the directories for good.
    dirs.siblingMode = c.sibling;
    EXPECT_EQ(show(appRootDir(dirs)), c.root) << c.root;
    EXPECT_EQ(show(appBaseDir(dirs)), c.base) << c.root;
    // Filled once: later changes of the environment do not move it.
    env.values["QUARN_DIR"] = "/changed";
    EXPECT_EQ(show(appBaseDir(dirs)), c.base) << c.root;
  }
}

TEST(BtAppDirsTest, DataDirectoryFallsBackToTheWorkspaceAndExportsIt) {
  MapEnv env{{"HOME", "/h"}};
  BtAppDirs dirs = dirsOver(env);
  // This call has to come first, since the following checks look at its side effects. With no
  // start-up value it settles on the workspace below the root, stores it in the record and exports
  // it under three names. The exported values lack the final slash that the returned directory
  // has.
  EXPECT_EQ(show(appDataDir(dirs)), "/h/Documents/quarn/workspace/default/");
  EXPECT_EQ(env.values["KEL_DATA_DIR"], "/h/Documents/quarn/workspace/default");
  EXPECT_EQ(env.values["QUARN_DATA_DIR"], "/h/Documents/quarn/workspace/default");
  EXPECT_EQ(env.values["VT_DATA_DIR"], "/h/Documents/quarn/workspace/default");
  EXPECT_EQ(show(dirs.workspaceDir), "/h/Documents/quarn/workspace/default");
  EXPECT_EQ(show(dirs.kelDataDir), "/h/Documents/quarn/workspace/default/");
  EXPECT_EQ(show(appCalibDir(dirs)), "/h/Documents/quarn/workspace/default/calib/");
}

TEST(BtAppDirsTest, DataDirectoryFromStartUpValues) {
  struct Case {
    const char* quarn;
    const char* kel;
    const char* data;
  };
  // The first value wins over the second, and a final slash is added only where it is missing, so
  // "/d" and "/d/" both give "/d/".
  const Case cases[] = {
      {"/d", nullptr, "/d/"},
      {"/d/", "/k", "/d/"},
      {nullptr, "/k/", "/k/"},
      {"", "/k", "/k/"},  // set but empty counts as unset
  };
  for (const Case& c : cases) {
    MapEnv env{{"HOME", "/h"}};
    BtAppDirs dirs = dirsOver(env, c.quarn, c.kel);
    EXPECT_EQ(show(appDataDir(dirs)), c.data);
    // The map still holds just HOME. Its size is checked because looking up a missing name with
    // operator[] would insert it.
    EXPECT_EQ(env.values.size(), 1u) << "nothing exported";
    EXPECT_EQ(show(appCalibDir(dirs)), std::string(c.data) + "calib/");
  }
}

TEST(BtAppDirsTest, SubDirectories) {
  MapEnv env{{"QUARN_DIR", "/base"}};
  // The base and the data directory get different prefixes, so each expected path shows which of
  // the two a getter builds on: bin hangs below the base, the others below the data directory.
  BtAppDirs dirs = dirsOver(env, "/d");
  struct Case {
    // The parameter type selects the overload that takes a record; several of these getters also
    // exist without arguments for the process-wide one.
    BtStr (*get)(BtAppDirs&);
    const char* expected;
  };
  const Case cases[] = {
      {appBinDir, "/base/bin/"},
      {appAnimDir, "/d/anim/"},
      {appDotWorkspaceDir, "/d/.workspace/"},
      {appCaptureDir, "/d/capture/"},
      {appProbSpecDir, "/d/probspec/"},
      {appSubjectDir, "/d/subject/"},
      {appCalibDir, "/d/calib/"},
      {appModelDir, "/d/model/"},
      {appDofDir, "/d/dof/"},
      {appScalingDir, "/d/scaling/"},
      {appHtrDir, "/d/htr/"},
      {appBvhDir, "/d/bvh/"},
      {appMotionDir, "/d/motion/"},
      {appViewpointDir, "/d/viewpoint/"},
      {appFlipbookDir, "/d/flipbook/"},
      {appAudioDir, "/d/audio/"},
      {appCameraDir, "/d/camera/"},
      {appThresholdsDir, "/d/thresholds/"},
      {appMasksDir, "/d/masks/"},
      {appCharmapDir, "/d/charmap/"},
      {appSliderProjectDir, "/d/sliderproject/"},
      {appCspDir, "/d/csp/"},
      {appFfdDir, "/d/ffd/"},
      {appCdfDir, "/d/cdf/"},
      {appMarkerDir, "/d/marker/"},
      {appDirHistoryFile, "/d/.workspace/dir_history"},
      {appVolumeDir, "/d/volume/"},
      {appConfigDir, "/d/default/"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(c.get(dirs)), c.expected);

  // These two variables are read at each call, so setting them after the table has already used
  // both getters still takes effect. An empty value brings back the subdirectory.
  env.values["Q_VOLUME_DIR"] = "/v";
  env.values["Q_CONFIG_DIR"] = "/c/";
  EXPECT_EQ(show(appVolumeDir(dirs)), "/v/");
  EXPECT_EQ(show(appConfigDir(dirs)), "/c/");
  env.values["Q_VOLUME_DIR"] = "";
  EXPECT_EQ(show(appVolumeDir(dirs)), "/d/volume/");
  // OTHER is not set, so the result is the named subdirectory of the data directory.
  EXPECT_EQ(show(appDirFromEnv(dirs, "OTHER", "sub")), "/d/sub/");
}

TEST(BtAppDirsTest, PluginsAndHome) {
  MapEnv env{{"QUARN_DIR", "/base"}};
  BtAppDirs fromStartUp = dirsOver(env, nullptr, nullptr, "/p");
  // A value from start-up is returned as it came, without a final slash. A computed directory, or
  // one read from the variable later, gets the slash.
  EXPECT_EQ(show(cachedPluginsDir(fromStartUp)), "/p");  // kept unchanged

  BtAppDirs computed = dirsOver(env);
  EXPECT_EQ(show(cachedPluginsDir(computed)), "/base/lib/plugins/");
  env.values["QUARN_PLUGINS"] = "/later";
  EXPECT_EQ(show(cachedPluginsDir(computed)), "/base/lib/plugins/");  // cached

  // A new record has nothing cached yet and therefore sees the variable that the previous record
  // ignored.
  BtAppDirs fromEnv = dirsOver(env);
  EXPECT_EQ(show(cachedPluginsDir(fromEnv)), "/later/");
  // Asked directly, without a record, the variable's value comes back with no slash added.
  EXPECT_EQ(show(appPluginsDir(env)), "/later");

  const std::pair<const char*, const char*> homes[] = {
      {"/h", "/h/"}, {"/h/", "/h/"}, {"/", "/"}, {"", "/"}, {nullptr, "/"}};
  for (const auto& [home, expected] : homes) {
    MapEnv homeEnv;
    // A null row leaves HOME out of the map instead of storing an empty text. Both cases must give
    // "/".
    if (home) homeEnv.values["HOME"] = home;
    EXPECT_EQ(show(homeDir(homeEnv)), expected);
    BtAppDirs dirs = dirsOver(homeEnv);
    EXPECT_EQ(show(homeDir(dirs)), expected);
  }
}

TEST(BtAppDirsTest, VirtualEnvironment) {
  MapEnv env{{"QUARN_DIR", "/base"}, {"HOME", "/h"}};
  BtAppDirs dirs = dirsOver(env, "/d");
  VirtualEnv virtualEnv(&dirs);
  EXPECT_EQ(take(virtualEnv.getenv("QUARN_DIR")), "/base");
  // The variable is not in the map, so the answer comes from the record. It has no final slash,
  // "/d" where appDataDir() gives "/d/", so that a path such as "$QUARN_DATA_DIR/tcl" expands
  // without a doubled one.
  EXPECT_EQ(take(virtualEnv.getenv("QUARN_DATA_DIR")), "/d");
  EXPECT_EQ(take(virtualEnv.getenv("HOME")), "/h");
  EXPECT_EQ(take(virtualEnv.getenv("UNSET")), "<null>");
  // Writes through the virtual environment are dropped: both entries keep their values in the map
  // beneath.
  virtualEnv.setenv("HOME", "/x");
  virtualEnv.unsetenv("QUARN_DIR");
  EXPECT_EQ(env.values["HOME"], "/h");
  EXPECT_EQ(env.values["QUARN_DIR"], "/base");

  // Paths of the application's own directories expand through it.
  EXPECT_EQ(show(BtStr("$QUARN_DATA_DIR/tcl:$QUARN_DIR/lib/tcl").withEnvPathExpanded(virtualEnv)),
            "/d/tcl:/base/lib/tcl");
}

TEST(BtAppDirsTest, EnvironmentDirectoryVariables) {
  MapEnv env;
  // One trailing slash is cut off before the value is stored, and an empty value is stored as it
  // is.
  setEnvDirVar("X", "/a/", env);
  EXPECT_EQ(env.values["X"], "/a");
  setEnvDirVar("X", "/a//", env);
  EXPECT_EQ(env.values["X"], "/a/");  // one '/' only
  setEnvDirVar("X", "", env);
  EXPECT_EQ(env.values["X"], "");

  setHeliotDir("/hd/", env);
  EXPECT_EQ(env.values["QUARN_HELIOT_DIR"], "/hd");
  EXPECT_EQ(env.values["KEL_HELIOT_DIR"], "/hd");

  struct Case {
    std::map<std::string, std::string> env;
    const char* expected;
  };
  // QUARN_HELIOT_DIR goes before KEL_HELIOT_DIR, an empty value counts as unset, and a fixed
  // default is used when neither remains.
  const Case cases[] = {
      {{}, "/var/tmp/heliot"},
      {{{"KEL_HELIOT_DIR", "/k/"}}, "/k"},
      {{{"QUARN_HELIOT_DIR", "/q"}, {"KEL_HELIOT_DIR", "/k"}}, "/q"},
      {{{"QUARN_HELIOT_DIR", ""}, {"KEL_HELIOT_DIR", "/k"}}, "/k"},
  };
  for (const Case& c : cases) {
    MapEnv heliot;
    heliot.values = c.env;
    // The winner is written back to both variables with its slash cut off, so "/k/" under one name
    // becomes "/k" under both.
    initHeliotDir(heliot);
    EXPECT_EQ(heliot.values["QUARN_HELIOT_DIR"], c.expected);
    EXPECT_EQ(heliot.values["KEL_HELIOT_DIR"], c.expected);
  }
}

TEST(BtAppDirsTest, VariableNames) {
  EXPECT_EQ(show(kelDirVariableName()), "KEL_DIR");
  EXPECT_EQ(show(vtDirVariableName()), "VT_DIR");
  EXPECT_EQ(show(quarnDirVariableName()), "QUARN_DIR");
  EXPECT_EQ(show(kelDataDirVariableName()), "KEL_DATA_DIR");
  EXPECT_EQ(show(quarnDataDirVariableName()), "QUARN_DATA_DIR");
  EXPECT_EQ(show(vtDataDirVariableName()), "VT_DATA_DIR");
  EXPECT_EQ(show(pluginsVariableName()), "QUARN_PLUGINS");

  struct Case {
    const char* quarnData;
    const char* kelData;
    const char* expected;
  };
  // The answer is the name of the variable that holds a non-empty value, with QUARN_DATA_DIR asked
  // first and also named when neither does.
  const Case cases[] = {
      {"/q", "/k", "QUARN_DATA_DIR"},
      {nullptr, "/k", "KEL_DATA_DIR"},
      {"", "/k", "KEL_DATA_DIR"},
      {nullptr, nullptr, "QUARN_DATA_DIR"},
  };
  for (const Case& c : cases) {
    // dataDirVariableName() takes no environment argument and reads the real one. The guards set
    // both variables for a single row, and a null value unsets one.
    const ScopedEnvVar quarn("QUARN_DATA_DIR", c.quarnData);
    const ScopedEnvVar kel("KEL_DATA_DIR", c.kelData);
    EXPECT_EQ(show(dataDirVariableName()), c.expected);
  }
  {
    const ScopedEnvVar kel("KEL_DIR", "/k");
    EXPECT_EQ(show(rootDirVariableName()), "KEL_DIR");
  }
  {
    const ScopedEnvVar kel("KEL_DIR", nullptr);
    EXPECT_EQ(show(rootDirVariableName()), "QUARN_DIR");
  }
  EXPECT_EQ(show(materialLibVariableName()), "WF_MTL_LIB");
}

// ---------------------------------------------------------------------------
// The process-wide record, in children with a controlled environment

TEST(DISABLED_FilesEnvChild, AppDirs) {
  // A normal run leaves this test out because of its DISABLED_ prefix. runChild() asks for
  // disabled tests as well, and this check skips a run that was not started by it.
  if (!inChild()) GTEST_SKIP();
  // Changes made after start-up, as "NAME=value;NAME=value".
  std::string actions = childArg("CHILD_SETENV");
  // For "A=1;B=2" the first round finds the ';' at 3, sets A to 1 and keeps "B=2". The second
  // finds none, takes the whole rest and empties the text, which ends the loop. Callers give each
  // entry an '='.
  while (!actions.empty()) {
    const std::string::size_type end = actions.find(';');
    const std::string action = actions.substr(0, end);
    const std::string::size_type eq = action.find('=');
    ::setenv(action.substr(0, eq).c_str(), action.substr(eq + 1).c_str(), 1);
    actions = end == std::string::npos ? "" : actions.substr(end + 1);
  }
  // Has to come before the first question about a directory or a variable name, as the mode
  // changes those answers.
  if (childArg("CHILD_SIBLING") == "1") enableSiblingMode();

  // Reads the real environment at the time of the call, so it shows what the record has exported
  // by then.
  const auto exported = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "<unset>");
  };
  // Asked before any directory is computed. appDataDir() exports variables, and those could change
  // what the questions about set variables and their names answer.
  childPut("isDataDirSet", isDataDirSet() ? "1" : "0");
  childPut("rootIsSet", appRootDirIsSet() ? "1" : "0");
  childPut("rootVar", show(rootDirVariableName()));
  childPut("dataVarBefore", show(dataDirVariableName()));
  childPut("root", show(appRootDir()));
  childPut("base", show(appBaseDir()));
  childPut("baseText", appBaseDirText());
  childPut("baseKnown", appBaseDirKnown() ? "1" : "0");
  // This call triggers the export, so the three exported values are read after it.
  childPut("data", show(appDataDir()));
  childPut("export.KEL_DATA_DIR", exported("KEL_DATA_DIR"));
  childPut("export.QUARN_DATA_DIR", exported("QUARN_DATA_DIR"));
  childPut("export.VT_DATA_DIR", exported("VT_DATA_DIR"));
  childPut("dataVarAfter", show(dataDirVariableName()));
  childPut("calib", show(appCalibDir()));
  childPut("capture", show(appCaptureDir()));
  childPut("volume", show(appVolumeDir()));
  childPut("config", show(appConfigDir()));
  childPut("bin", show(appBinDir()));
  childPut("plugins", show(cachedPluginsDir()));
  childPut("home", show(homeDir()));
  childPut("tcl", show(appTclDir()));
  childPut("tclLib", show(appTclLibDir()));
  VirtualEnv virtualEnv(&BtAppDirs::instance());
  childPut("virtual.QUARN_DIR", take(virtualEnv.getenv("QUARN_DIR")));
  childPut("virtual.QUARN_DATA_DIR", take(virtualEnv.getenv("QUARN_DATA_DIR")));
  childPut("virtual.HOME", take(virtualEnv.getenv("HOME")));
  childPut("product", show(productName()));
  childPut("material", show(materialLibVariableName()));
  childPut("storedPath", show(appStoredPath()));

  // From here on the record is changed on purpose, so readings of its original state belong above
  // this line.
  setAppDataDir("/new");
  childPut("dataAfterSet", show(appDataDir()));
  // Clearing does not bring a start-up value back. A child started with QUARN_DATA_DIR=/d reports
  // the workspace directory after this call.
  clearAppDataDir();
  childPut("dataAfterClear", show(appDataDir()));
  // A directory set by hand gets a final slash, "/plug/", unlike a plugin directory taken from the
  // start-up environment.
  setPluginsDir("/plug");
  childPut("pluginsAfterSet", show(cachedPluginsDir()));
  clearPluginsDir();
  childPut("pluginsAfterClear", show(cachedPluginsDir()));
  setAppBaseDir("/b");
  childPut("baseAfterSet", show(appBaseDir()));
  setProductName("P");
  setAppStoredPath("/stored");
  childPut("productAfterSet", show(productName()));
  childPut("storedPathAfterSet", show(appStoredPath()));
}

using Expected = std::map<std::string, std::string>;

// The list given is the child's environment apart from what runChild() adds, so nothing else leaks
// in from the caller. Only the expected keys are compared, and further reported values are
// ignored.
void expectChild(const std::vector<std::string>& environment, const Expected& expected) {
  const files_env_test::ChildResult child =
      runChild("DISABLED_FilesEnvChild.AppDirs", environment);
  // A fatal assertion leaves only this helper, not the test that called it, so a second
  // expectChild() in the same test still runs.
  ASSERT_EQ(child.exitStatus, 0) << child.stderrText << child.stdoutText;
  for (const auto& [key, value] : expected) {
    // find() keeps a key that was never reported apart from one reported with an empty value.
    const auto it = child.values.find(key);
    ASSERT_NE(it, child.values.end()) << key;
    EXPECT_EQ(it->second, value) << key;
  }
}

// Computes in the parent what the child should report. This works because both run the same
// executable and so get the same script directory.
std::string exeRelativeScriptDir() {
  return show(exeScriptDir(BtExecutablePath())) + "/";
}

TEST(BtAppDirsProcessTest, DefaultsFromHomeOnly) {
  const std::string workspace = "/h/Documents/quarn/workspace/default";
  // With HOME alone every directory falls back to its default below "/h/Documents/quarn", except
  // the Tcl scripts, which are looked for relative to the executable.
  expectChild({"HOME=/h"},
              {{"isDataDirSet", "0"},
               {"rootIsSet", "0"},
               {"rootVar", "QUARN_DIR"},
               {"dataVarBefore", "QUARN_DATA_DIR"},
               {"root", "/h/Documents/quarn"},
               {"base", "/h/Documents/quarn/"},
               {"baseText", "/h/Documents/quarn/"},
               {"baseKnown", "1"},
               {"data", workspace + "/"},
               {"export.KEL_DATA_DIR", workspace},
               {"export.QUARN_DATA_DIR", workspace},
               {"export.VT_DATA_DIR", workspace},
               {"dataVarAfter", "QUARN_DATA_DIR"},
               {"calib", workspace + "/calib/"},
               {"capture", workspace + "/capture/"},
               {"volume", workspace + "/volume/"},
               {"config", workspace + "/default/"},
               {"bin", "/h/Documents/quarn/bin/"},
               {"plugins", "/h/Documents/quarn/lib/plugins/"},
               {"home", "/h/"},
               {"tcl", exeRelativeScriptDir()},
               {"tclLib", "/h/Documents/quarn/tcllib/"},
               {"virtual.QUARN_DIR", "/h/Documents/quarn"},
               {"virtual.QUARN_DATA_DIR", workspace},
               {"virtual.HOME", "/h"},
               {"product", "Undefined"},
               {"material", "WF_MTL_LIB"},
               {"storedPath", "<null>"},
               {"dataAfterSet", "/new/"},
               {"dataAfterClear", workspace + "/"},
               {"pluginsAfterSet", "/plug/"},
               {"pluginsAfterClear", "/h/Documents/quarn/lib/plugins/"},
               {"baseAfterSet", "/b/"},
               {"productAfterSet", "P"},
               {"storedPathAfterSet", "/stored"}});
}

TEST(BtAppDirsProcessTest, DataDirectoryFromStartUp) {
  // A data directory known at start-up is used without exporting it, so the other two variables
  // stay unset in the child.
  expectChild({"HOME=/h", "QUARN_DATA_DIR=/d"},
              {{"isDataDirSet", "1"},
               {"data", "/d/"},
               {"calib", "/d/calib/"},
               {"export.KEL_DATA_DIR", "<unset>"},
               {"export.QUARN_DATA_DIR", "/d"},
               {"export.VT_DATA_DIR", "<unset>"},
               {"dataVarBefore", "QUARN_DATA_DIR"},
               {"virtual.QUARN_DATA_DIR", "/d"},
               {"dataAfterSet", "/new/"},
               {"dataAfterClear", "/h/Documents/quarn/workspace/default/"}});
  expectChild({"HOME=/h", "KEL_DATA_DIR=/k/"},
              {{"data", "/k/"}, {"dataVarBefore", "KEL_DATA_DIR"}});
  // Set but empty counts as unset.
  expectChild({"HOME=/h", "QUARN_DATA_DIR=", "KEL_DATA_DIR=/k"},
              {{"isDataDirSet", "1"}, {"data", "/k/"}, {"dataVarBefore", "KEL_DATA_DIR"}});
  // The only variable is empty, so no data directory counts as set and the workspace is used.
  expectChild({"HOME=/h", "QUARN_DATA_DIR="},
              {{"isDataDirSet", "0"}, {"data", "/h/Documents/quarn/workspace/default/"}});
}

TEST(BtAppDirsProcessTest, DataDirectorySetAfterStartUpIsIgnored) {
  // The entry is split at its first '=', so CHILD_SETENV holds "QUARN_DATA_DIR=/late". The child
  // applies it in the test body, after the start-up values were captured, and so "/late" never
  // becomes the data directory.
  expectChild({"HOME=/h", "CHILD_SETENV=QUARN_DATA_DIR=/late"},
              {{"isDataDirSet", "0"},
               {"dataVarBefore", "QUARN_DATA_DIR"},
               {"data", "/h/Documents/quarn/workspace/default/"}});
}

TEST(BtAppDirsProcessTest, RootVariables) {
  // The root follows QUARN_DIR, while the variable name reported is KEL_DIR, because
  // rootDirVariableName() goes by whether KEL_DIR is set.
  expectChild({"HOME=/h", "QUARN_DIR=/q", "KEL_DIR=/k"},
              {{"root", "/q"},
               {"base", "/q/"},
               {"rootVar", "KEL_DIR"},
               {"rootIsSet", "1"},
               {"virtual.QUARN_DIR", "/q"},
               {"data", "/q/workspace/default/"}});
  // Without HOME the home directory becomes "/", but the virtual environment passes the missing
  // variable on as null.
  expectChild({}, {{"home", "/"}, {"root", "/Documents/quarn"}, {"virtual.HOME", "<null>"}});
  expectChild({"HOME=/"}, {{"home", "/"}, {"root", "/Documents/quarn"}});
}

TEST(BtAppDirsProcessTest, OverridingVariables) {
  // The plugin directory comes from start-up and keeps its spelling, while the other two values
  // are brought to end in one slash.
  expectChild({"HOME=/h", "Q_VOLUME_DIR=/v", "Q_CONFIG_DIR=/c/", "QUARN_PLUGINS=/p"},
              {{"volume", "/v/"}, {"config", "/c/"}, {"plugins", "/p"}});
}

TEST(BtAppDirsProcessTest, SiblingMode) {
  // Sibling mode changes the names as well as the paths: VT_DIR goes before KEL_DIR, and the
  // product and material variable names switch with it.
  expectChild({"HOME=/h", "VT_DIR=/vt", "KEL_DIR=/k", "CHILD_SIBLING=1"},
              {{"root", "/vt"},
               {"rootIsSet", "1"},
               {"rootVar", "VT_DIR"},
               {"dataVarBefore", "VT_DATA_DIR"},
               {"product", "Vantor"},
               {"material", "VT_MTL_LIB"}});
}

TEST(BtAppDirsProcessTest, ScriptDirectoryUnderTheBase) {
  // Must live until the child has finished, as its destructor deletes the tree the child looks at.
  const ScratchDir dir;
  // The script directory below the base is preferred once it exists, so it is created before the
  // child starts.
  ASSERT_TRUE(BtMakeDirectoryPath((dir.path() + "/lib/tcl").c_str(), nullptr));
  expectChild({"HOME=/h", "QUARN_DIR=" + dir.path()},
              {{"tcl", dir.path() + "/lib/tcl/"}, {"tclLib", dir.path() + "/tcllib/"}});
}

}  // namespace

}  // namespace bt_env_test
