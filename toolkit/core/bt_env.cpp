/*
 * Turns environment variables into directory names and keeps the results in a BtAppDirs record. A
 * root directory leads to the base directory, the base leads to the default workspace, and the
 * data sub-directories are appended to whichever data directory is current. Each stage is filled
 * on first request and then reused, so setters and the sibling-mode switch must run before the
 * first path that depends on them. Setters without a record argument change the process-wide
 * instance. Some helpers read the process environment directly, so a substituted BtAbstractEnv
 * does not affect them.
 */
#include "toolkit/core/bt_env.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "toolkit/core/bt_app_finder.h"
#include "toolkit/core/bt_file.h"

namespace {

// A directory variable's value through env; set-but-empty counts as unset.
BtStr dirVariable(const char* name, BtAbstractEnv& env) {
  // Folding empty into null here lets callers test isNull() alone before trying the next variable
  // or default.
  BtStr value = getEnvOrNull(name, env);
  if (!value.isNull() && value.length() == 0) value.setNull();
  return value;
}

// Set in the process environment with a non-empty value.
bool isDirVariableSet(const char* name) {
  // Goes straight to the process, bypassing BtAbstractEnv, so it can disagree with a lookup made
  // through a record's env.
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The length test must come before the index, since an empty text has no last character.
bool endsWithSlash(const BtStr& text) {
  return !text.isNull() && text.length() > 0 && text[text.length() - 1] == '/';
}

// text with a '/' appended when it lacks one; null stays null.
BtStr withTrailingSlash(const BtStr& text) {
  if (text.isNull() || endsWithSlash(text)) return text;
  return text + "/";
}

// text without one trailing '/'.
BtStr withoutTrailingSlash(const BtStr& text) {
  return endsWithSlash(text) ? text.withoutRight(1) : text;
}

// The parent must already end in '/', because nothing is inserted before name: "/d/" and "anim"
// give "/d/anim/".
BtStr subDirectory(const BtStr& parent, const char* name) {
  return parent + name + "/";
}

[[noreturn]] void exitUndefinedVariable(const char* name) {
  std::cerr << "Environment variable '" << name << "' not defined.\n";
  std::exit(1);
}

// A function-local static is built on first call, so constructors of other globals can set or read
// the name before main.
BtStr& productNameStorage() {
  static BtStr name("Undefined");
  return name;
}

BtStr& storedPathStorage() {
  static BtStr path;
  return path;
}

// Returns the directory without adding a final '/'; cachedPluginsDir appends it before storing the
// result.
BtStr pluginsDirOf(BtAppDirs& dirs) {
  const BtStr fromEnv = dirVariable("QUARN_PLUGINS", *dirs.env);
  if (!fromEnv.isNull()) return fromEnv;
  return BtJoinPath(BtJoinPath(appBaseDir(dirs), "lib"), "plugins");
}

// Separate statements fix the order of the three reads; as nested constructor arguments their
// evaluation order would be unspecified. Must not call BtAppDirs::instance(), whose static is
// still being initialised while this runs.
BtAppDirs makeProcessAppDirs() {
  BtSystemEnv& env = BtSystemEnv::shared();
  const BtStr kelDataDir = getEnvOrNull("KEL_DATA_DIR", env);
  const BtStr quarnDataDir = getEnvOrNull("QUARN_DATA_DIR", env);
  const BtStr plugins = getEnvOrNull("QUARN_PLUGINS", env);
  return BtAppDirs(env, quarnDataDir, kelDataDir, plugins);
}

// The start-up values are read before main even when no other global asks
// for the directories earlier.
[[maybe_unused]] const bool appDirsReadBeforeMain = (BtAppDirs::instance(), true);

}  // namespace

// --- Environment interface ------------------------------------------------------

char* BtSystemEnv::getenv(const char* name) {
  // The copy keeps the caller's value independent of later setenv calls, which may invalidate the
  // pointer std::getenv returned.
  const char* value = name ? std::getenv(name) : nullptr;
  return value ? BtStrDup(value) : nullptr;
}

void BtSystemEnv::setenv(const char* name, const char* value) {
  // The :: prefix is needed to reach the C function, since the plain name would find this member.
  // The final 1 requests overwriting.
  if (name && value) ::setenv(name, value, 1);
}

void BtSystemEnv::unsetenv(const char* name) {
  if (name) ::unsetenv(name);
}

BtSystemEnv& BtSystemEnv::shared() {
  static BtSystemEnv env;
  return env;
}

// The two answered names can trigger the lazy filling of dirs_, including the default workspace
// and its export. The record's own env must not be this object, or resolving the root would ask
// for QUARN_DIR here again without end.
char* VirtualEnv::getenv(const char* name) {
  if (name && std::strcmp(name, "QUARN_DATA_DIR") == 0) {
    return withoutTrailingSlash(appDataDir(*dirs_)).dup();
  }
  if (name && std::strcmp(name, "QUARN_DIR") == 0) {
    return withoutTrailingSlash(appBaseDir(*dirs_)).dup();
  }
  return dirs_->env->getenv(name);
}

void VirtualEnv::setenv(const char*, const char*) {}
void VirtualEnv::unsetenv(const char*) {}

// --- Plain environment access ----------------------------------------------------

BtStr getEnvOrNull(const char* name, BtAbstractEnv& env) {
  // The buffer belongs to this function and is released once result has been built; free accepts
  // the null of an unset variable.
  char* value = env.getenv(name);
  BtStr result(value);
  std::free(value);
  return result;
}

char* getEnvOrExit(const char* name, BtAbstractEnv& env) {
  char* value = env.getenv(name);
  if (value == nullptr) exitUndefinedVariable(name);
  return value;
}

// Wraps getEnvOrExit so that the caller has no buffer to free; for an unset variable control never
// comes back here.
BtStr getEnvStrOrExit(const char* name, BtAbstractEnv& env) {
  char* value = getEnvOrExit(name, env);
  BtStr result(value);
  std::free(value);
  return result;
}

char* getEnvCopy(const char* name) {
  const char* value = name ? std::getenv(name) : nullptr;
  return value ? BtStrDup(value) : nullptr;
}

char* getEnvCopyOrExit(const char* name) {
  char* value = getEnvCopy(name);
  if (value == nullptr) exitUndefinedVariable(name);
  return value;
}

// A variable holding an empty value counts as set here, unlike in isDirVariableSet.
bool isEnvSet(const char* name) { return name && std::getenv(name) != nullptr; }

// Returns the C function's status, 0 on success; a null name or value gives -1 without touching
// the environment.
int setEnv(const char* name, const char* value) {
  return name && value ? ::setenv(name, value, 1) : -1;
}

int unsetEnv(const char* name) { return name ? ::unsetenv(name) : -1; }

// --- Application directories ----------------------------------------------------

BtAppDirs::BtAppDirs(BtAbstractEnv& environment, const BtStr& quarnData,
                     const BtStr& kelData, const BtStr& plugins)
    : quarnDataDir(quarnData),
      kelDataDir(kelData),
      pluginsDir(plugins),
      env(&environment) {
  // Start-up values follow the same empty-is-unset rule as dirVariable, which the null tests in
  // currentDataDir and appDataDir rely on. Only the address of environment is stored, so it must
  // outlive the record.
  for (BtStr* value : {&quarnDataDir, &kelDataDir, &pluginsDir}) {
    if (!value->isNull() && value->length() == 0) value->setNull();
  }
}

BtAppDirs& BtAppDirs::instance() {
  static BtAppDirs dirs = makeProcessAppDirs();
  return dirs;
}

// Returns a reference so that setters write into the field that is current. With both fields null
// that is kelDataDir.
BtStr& BtAppDirs::currentDataDir() {
  return quarnDataDir.isNull() ? kelDataDir : quarnDataDir;
}

// Variables are read again on each call and only the default is cached, so a variable set later
// still wins over defaultRoot. The default is built only when no variable answers, with
// HOME=/home/u giving /home/u/Documents/quarn.
BtStr appRootDir(BtAppDirs& dirs) {
  BtStr root = dirVariable("QUARN_DIR", *dirs.env);
  if (root.isNull() && dirs.siblingMode) root = dirVariable("VT_DIR", *dirs.env);
  if (root.isNull()) root = dirVariable("KEL_DIR", *dirs.env);
  if (!root.isNull()) return root;
  if (dirs.defaultRoot.isNull()) {
    dirs.defaultRoot = BtJoinPath(BtJoinPath(homeDir(*dirs.env), "Documents"), "quarn");
  }
  return dirs.defaultRoot;
}

// Asks the process and the shared instance's mode, not a given record, and ignores the Documents
// default.
bool appRootDirIsSet() {
  return (isSiblingMode() && isDirVariableSet("VT_DIR")) ||
         isDirVariableSet("QUARN_DIR") || isDirVariableSet("KEL_DIR");
}

BtStr appBaseDir(BtAppDirs& dirs) {
  // Once filled, the field shields callers from later changes to the root variables or sibling
  // mode. A null root stays null through withTrailingSlash, so the check below can still see it.
  if (dirs.baseDir.isNull()) dirs.baseDir = withTrailingSlash(appRootDir(dirs));
  if (dirs.baseDir.isNull()) {
    std::cerr << "\nApplication base directory not set.\n\n";
    std::exit(1);
  }
  return dirs.baseDir;
}

// A null dir empties the field, and the next appBaseDir works it out again. A workspace or plug-in
// directory already derived from the old base is kept.
void setAppBaseDir(const BtStr& dir) {
  BtAppDirs::instance().baseDir = withTrailingSlash(dir);
}

void setAppBaseDir(const char* dir) { setAppBaseDir(BtStr(dir)); }

// The call either fills the field or ends the process, so returning at all implies true.
bool appBaseDirKnown() {
  appBaseDir();
  return !BtAppDirs::instance().baseDir.isNull();
}

// The pointer comes from the stored field, not from the temporary that appBaseDir returns, which
// would be gone by the end of the statement. It must not be kept across a change of baseDir.
const char* appBaseDirText() {
  appBaseDir();
  return BtAppDirs::instance().baseDir.c_str();
}

// With base "/q/" and no data directory, workspaceDir becomes "/q/workspace/default", that text is
// exported three times, and "/q/workspace/default/" is returned.
BtStr appDataDir(BtAppDirs& dirs) {
  if (dirs.quarnDataDir.isNull() && dirs.kelDataDir.isNull()) {
    if (dirs.workspaceDir.isNull()) {
      dirs.workspaceDir =
          BtJoinPath(BtJoinPath(appBaseDir(dirs), "workspace"), "default");
    }
    // The workspace is installed as kelDataDir, so later calls skip this block. After
    // clearAppDataDir empties it, the block runs again but reuses workspaceDir.
    dirs.kelDataDir = dirs.workspaceDir;
    // References to any of the three names in data files expand to it.
    const char* workspace = dirs.workspaceDir.c_str();
    dirs.env->setenv("KEL_DATA_DIR", workspace);
    dirs.env->setenv("QUARN_DATA_DIR", workspace);
    dirs.env->setenv("VT_DATA_DIR", workspace);
  }
  BtStr& current = dirs.currentDataDir();
  // current refers to the record's field, so the '/' is stored and not added again next time.
  // workspaceDir is a separate string and keeps its form without it.
  if (!endsWithSlash(current)) current += "/";
  return current;
}

void setAppDataDir(const BtStr& dir) {
  // Handled first because withTrailingSlash would turn an empty text into "/", making the file
  // system root the data directory.
  if (dir.isNull() || dir.length() == 0) {
    clearAppDataDir();
    return;
  }
  // Changes the record only; the data-directory variables in the environment keep their values.
  BtAppDirs::instance().currentDataDir() = withTrailingSlash(dir);
}

// Clears one field: with quarnDataDir "/a/" and kelDataDir "/b/", the next appDataDir answers
// "/b/". The default workspace returns only when both are null.
void clearAppDataDir() { BtAppDirs::instance().currentDataDir().setNull(); }

// Also true once appDataDir has installed the default workspace, so ask before that call to learn
// whether a directory was given.
bool isDataDirSet() {
  const BtAppDirs& dirs = BtAppDirs::instance();
  return !dirs.quarnDataDir.isNull() || !dirs.kelDataDir.isNull();
}

// appDataDir is reached only when the variable is unset, so an override avoids creating and
// exporting the default workspace. "/v" in the variable gives "/v/"; otherwise data directory
// "/d/" with "volume" gives "/d/volume/".
BtStr appDirFromEnv(BtAppDirs& dirs, const char* variable, const char* subdir) {
  BtStr dir = dirVariable(variable, *dirs.env);
  if (dir.isNull()) dir = appDataDir(dirs) + subdir;
  return withTrailingSlash(dir);
}

// env serves only the variable lookup; the fallback base comes from the process-wide record.
BtStr appPluginsDir(BtAbstractEnv& env) {
  const BtStr fromEnv = dirVariable("QUARN_PLUGINS", env);
  if (!fromEnv.isNull()) return fromEnv;
  return BtJoinPath(BtJoinPath(appBaseDir(), "lib"), "plugins");
}

BtStr cachedPluginsDir(BtAppDirs& dirs) {
  if (dirs.pluginsDir.isNull()) dirs.pluginsDir = withTrailingSlash(pluginsDirOf(dirs));
  return dirs.pluginsDir;
}

void setPluginsDir(const BtStr& dir) {
  BtAppDirs::instance().pluginsDir = withTrailingSlash(dir);
}

// The next cachedPluginsDir looks up QUARN_PLUGINS again and then falls back to the base
// directory.
void clearPluginsDir() { BtAppDirs::instance().pluginsDir.setNull(); }

BtStr homeDir(BtAbstractEnv& env) {
  // Probing first is what makes an unset HOME yield "/", since getEnvStrOrExit would end the
  // process.
  char* probe = env.getenv("HOME");
  if (probe == nullptr) return BtStr("/");
  std::free(probe);
  return withTrailingSlash(getEnvStrOrExit("HOME", env));
}

BtStr homeDir(BtAppDirs& dirs) { return homeDir(*dirs.env); }

bool isSiblingMode() { return BtAppDirs::instance().siblingMode; }

// Switch before the first appBaseDir call if VT_DIR is to count, because a base directory already
// stored is not recomputed.
void enableSiblingMode() {
  BtAppDirs::instance().siblingMode = true;
  setProductName("Vantor");
}

void setProductName(const BtStr& name) { productNameStorage() = name; }
BtStr productName() { return productNameStorage(); }
void setAppStoredPath(const BtStr& path) { storedPathStorage() = path; }
BtStr appStoredPath() { return storedPathStorage(); }

BtStr appTclDir() {
  BtStr dir = BtJoinPath(BtJoinPath(appBaseDir(), "lib"), "tcl");
  // Unlike the plain name-building functions, this one checks the disk, so its answer can change
  // when the directory appears or vanishes.
  if (!BtIsDirectory(dir.c_str(), true)) dir = exeScriptDir(BtExecutablePath());
  return withTrailingSlash(dir);
}

BtStr appTclLibDir() { return withTrailingSlash(BtJoinPath(appBaseDir(), "tcllib")); }

void setEnvDirVar(const char* name, const BtStr& dir, BtAbstractEnv& env) {
  // A null dir is written as an empty value rather than removing the variable; dirVariable later
  // reads that as unset.
  const BtStr value = dir.isNull() ? BtStr("") : withoutTrailingSlash(dir);
  env.setenv(name, value.c_str());
}

void setHeliotDir(const BtStr& dir, BtAbstractEnv& env) {
  setEnvDirVar("QUARN_HELIOT_DIR", dir, env);
  setEnvDirVar("KEL_HELIOT_DIR", dir, env);
}

// Afterwards both variables agree whichever one supplied the value: KEL_HELIOT_DIR="/h/" alone
// leaves "/h" in both. The temporary directory is consulted only when neither is set.
void initHeliotDir(BtAbstractEnv& env) {
  BtStr dir = dirVariable("QUARN_HELIOT_DIR", env);
  if (dir.isNull()) dir = dirVariable("KEL_HELIOT_DIR", env);
  if (dir.isNull()) dir = BtJoinPath(BtTempDir(), "heliot");
  setHeliotDir(dir, env);
}

// --- Sub-directories --------------------------------------------------------------

BtStr appBinDir(BtAppDirs& dirs) { return subDirectory(appBaseDir(dirs), "bin"); }
// Like its siblings below, this may be the call that installs and exports the default workspace,
// through appDataDir.
BtStr appAnimDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "anim"); }
BtStr appDotWorkspaceDir(BtAppDirs& dirs) {
  return subDirectory(appDataDir(dirs), ".workspace");
}
BtStr appCaptureDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "capture"); }
BtStr appProbSpecDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "probspec"); }
BtStr appSubjectDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "subject"); }
BtStr appCalibDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "calib"); }
BtStr appModelDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "model"); }
BtStr appDofDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "dof"); }
BtStr appScalingDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "scaling"); }
BtStr appHtrDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "htr"); }
BtStr appBvhDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "bvh"); }
BtStr appMotionDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "motion"); }
BtStr appViewpointDir(BtAppDirs& dirs) {
  return subDirectory(appDataDir(dirs), "viewpoint");
}
BtStr appFlipbookDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "flipbook"); }
BtStr appAudioDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "audio"); }
BtStr appCameraDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "camera"); }
BtStr appThresholdsDir(BtAppDirs& dirs) {
  return subDirectory(appDataDir(dirs), "thresholds");
}
BtStr appMasksDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "masks"); }
BtStr appCharmapDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "charmap"); }
BtStr appSliderProjectDir(BtAppDirs& dirs) {
  return subDirectory(appDataDir(dirs), "sliderproject");
}
BtStr appCspDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "csp"); }
BtStr appFfdDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "ffd"); }
BtStr appCdfDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "cdf"); }
BtStr appMarkerDir(BtAppDirs& dirs) { return subDirectory(appDataDir(dirs), "marker"); }
BtStr appDirHistoryFile(BtAppDirs& dirs) { return appDotWorkspaceDir(dirs) + "dir_history"; }
BtStr appVolumeDir(BtAppDirs& dirs) { return appDirFromEnv(dirs, "Q_VOLUME_DIR", "volume"); }
BtStr appConfigDir(BtAppDirs& dirs) { return appDirFromEnv(dirs, "Q_CONFIG_DIR", "default"); }

// --- Variable names ---------------------------------------------------------------

BtStr kelDirVariableName() { return BtStr("KEL_DIR"); }
BtStr vtDirVariableName() { return BtStr("VT_DIR"); }
BtStr quarnDirVariableName() { return BtStr("QUARN_DIR"); }
BtStr kelDataDirVariableName() { return BtStr("KEL_DATA_DIR"); }
BtStr quarnDataDirVariableName() { return BtStr("QUARN_DATA_DIR"); }
BtStr vtDataDirVariableName() { return BtStr("VT_DATA_DIR"); }
BtStr pluginsVariableName() { return BtStr("QUARN_PLUGINS"); }

BtStr rootDirVariableName() {
  if (isSiblingMode()) return vtDirVariableName();
  if (isDirVariableSet("KEL_DIR")) return kelDirVariableName();
  return quarnDirVariableName();
}

// Tests the process environment as it is now, not the start-up fields. Once appDataDir has
// exported the default workspace through the process environment, QUARN_DATA_DIR is set and its
// name is chosen outside sibling mode.
BtStr dataDirVariableName() {
  if (isSiblingMode()) return vtDataDirVariableName();
  if (isDirVariableSet("QUARN_DATA_DIR")) return quarnDataDirVariableName();
  if (isDirVariableSet("KEL_DATA_DIR")) return kelDataDirVariableName();
  return quarnDataDirVariableName();
}

BtStr materialLibVariableName() {
  return BtStr(isSiblingMode() ? "VT_MTL_LIB" : "WF_MTL_LIB");
}
