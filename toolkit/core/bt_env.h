// Environment access and the application's directories.
//
// BtAbstractEnv is the one door to environment variables: readers and path
// functions take one instead of reading the process environment, so that the
// same code runs against the process (BtSystemEnv), against a view that
// answers the application's own directories (VirtualEnv), or against a test
// double.
//
// BtAppDirs is the record of the application's directories. The
// process-wide instance (BtAppDirs::instance) reads three start-up values
// through the process environment before main, in this order: KEL_DATA_DIR,
// QUARN_DATA_DIR, QUARN_PLUGINS. Later changes of the process environment do
// not change them; only the setters below do. The instance is built on first
// use (a function-local static), so any other global's constructor may use
// it safely.
//
// Layout of BtAppDirs (fields in this order):
//   quarnDataDir, kelDataDir  data-directory values read at start-up (null
//                             when unset); the current data-directory string
//                             is quarnDataDir when not null, else kelDataDir
//   workspaceDir              the default workspace, null until computed
//   baseDir                   application base directory, null until set or
//                             computed; always ends in '/' once set
//   pluginsDir                QUARN_PLUGINS at start-up, or computed lazily
//   env                       the environment lookups go through
//   siblingMode               false until enableSiblingMode
//   defaultRoot               HOME/Documents/quarn, null until computed
//
// Conventions
//   - Directory strings answered here end in '/' (appRootDir excepted: a root
//     taken from a variable comes back as the variable holds it); values
//     written into environment variables have no trailing '/'.
//   - A directory variable that is set but empty counts as unset (data,
//     root, plug-in, heliot and sub-directory variables alike); getEnvOrNull
//     itself answers the empty value as it is.
//   - Directory functions only compute names; they never check that the
//     directories exist.
//   - Single-threaded: the lazily filled strings and the environment are
//     unguarded.
#ifndef NADLET_TOOLKIT_CORE_BT_ENV_H
#define NADLET_TOOLKIT_CORE_BT_ENV_H

#include "toolkit/core/bt_str.h"

// --- Environment interface ------------------------------------------------------

class BtAbstractEnv {
 public:
  // A malloc'd copy of the value (the caller frees it), or null when unset.
  virtual char* getenv(const char* name) = 0;
  // Sets the variable, overwriting an existing value.
  virtual void setenv(const char* name, const char* value) = 0;
  virtual void unsetenv(const char* name) = 0;
  virtual ~BtAbstractEnv() = default;

 protected:
  BtAbstractEnv() = default;
  BtAbstractEnv(const BtAbstractEnv&) = default;
  BtAbstractEnv& operator=(const BtAbstractEnv&) = default;
};

// The process environment. Stateless; shared() is a process-wide instance
// for defaulted environment arguments.
class BtSystemEnv final : public BtAbstractEnv {
 public:
  char* getenv(const char* name) override;
  void setenv(const char* name, const char* value) override;
  void unsetenv(const char* name) override;

  static BtSystemEnv& shared();
};

class BtAppDirs;

// An environment that answers QUARN_DATA_DIR with appDataDir(dirs) and
// QUARN_DIR with appBaseDir(dirs), each without its trailing '/', and every
// other name from dirs' own environment. setenv and unsetenv do nothing.
class VirtualEnv final : public BtAbstractEnv {
 public:
  explicit VirtualEnv(BtAppDirs* dirs) : dirs_(dirs) {}
  char* getenv(const char* name) override;
  void setenv(const char* name, const char* value) override;
  void unsetenv(const char* name) override;

 private:
  BtAppDirs* dirs_;
};

// --- Plain environment access ----------------------------------------------------------

// env.getenv(name) as a BtStr; null when unset.
BtStr getEnvOrNull(const char* name, BtAbstractEnv& env = BtSystemEnv::shared());
// env.getenv(name); when unset writes "Environment variable '<name>' not
// defined.\n" to stderr and ends the process with exit status 1. The caller
// frees the result.
char* getEnvOrExit(const char* name, BtAbstractEnv& env);
BtStr getEnvStrOrExit(const char* name, BtAbstractEnv& env = BtSystemEnv::shared());
// The process environment's value as a malloc'd copy; null when unset.
char* getEnvCopy(const char* name);
char* getEnvCopyOrExit(const char* name);  // exits as getEnvOrExit
bool isEnvSet(const char* name);
int setEnv(const char* name, const char* value);  // overwrites
int unsetEnv(const char* name);

// --- Application directories -------------------------------------------------------------

class BtAppDirs {
 public:
  // A record over env with the given start-up values (empty counts as
  // unset). The process uses instance(); other records serve tests and
  // embedding code.
  BtAppDirs(BtAbstractEnv& env, const BtStr& quarnDataDir,
            const BtStr& kelDataDir, const BtStr& pluginsDir);

  // The process-wide record over the process environment.
  static BtAppDirs& instance();

  // quarnDataDir when it is not null, else kelDataDir.
  BtStr& currentDataDir();

  BtStr quarnDataDir;
  BtStr kelDataDir;
  BtStr workspaceDir;
  BtStr baseDir;
  BtStr pluginsDir;
  BtAbstractEnv* env;
  bool siblingMode = false;
  BtStr defaultRoot;
};

// Root: QUARN_DIR; in sibling mode VT_DIR; KEL_DIR; else (computed once)
// homeDir + "Documents/quarn" without a trailing '/'. Lookups through
// dirs.env.
BtStr appRootDir(BtAppDirs& dirs = BtAppDirs::instance());
// VT_DIR (sibling mode only), QUARN_DIR or KEL_DIR is set in the process.
bool appRootDirIsSet();
// baseDir, filled once from appRootDir with '/' appended. When none can be
// had: "\nApplication base directory not set.\n\n" on std::cerr, exit 1.
BtStr appBaseDir(BtAppDirs& dirs = BtAppDirs::instance());
void setAppBaseDir(const BtStr& dir);  // '/' appended when missing
void setAppBaseDir(const char* dir);
bool appBaseDirKnown();      // fills baseDir as appBaseDir does; then true
const char* appBaseDirText();  // the text of appBaseDir

// The data directory, always ending in '/': the current data-directory
// string; when both start-up values are null, the default workspace
// (base + "workspace/default"), which is then also exported through dirs.env
// as KEL_DATA_DIR, QUARN_DATA_DIR and VT_DATA_DIR (without the trailing '/').
BtStr appDataDir(BtAppDirs& dirs = BtAppDirs::instance());
// The current data-directory string = dir with '/' appended (a null or empty
// dir clears it).
void setAppDataDir(const BtStr& dir);
void clearAppDataDir();  // the current data-directory string = null
bool isDataDirSet();     // quarnDataDir or kelDataDir is not null
// The variable's value (through dirs.env) or, when unset, appDataDir + subdir;
// '/' appended when missing.
BtStr appDirFromEnv(BtAppDirs& dirs, const char* variable, const char* subdir);

// QUARN_PLUGINS through env when set (unchanged), else base + "lib/plugins".
BtStr appPluginsDir(BtAbstractEnv& env);
// The pluginsDir field, computed once (with '/' appended) when null.
BtStr cachedPluginsDir(BtAppDirs& dirs = BtAppDirs::instance());
void setPluginsDir(const BtStr& dir);  // '/' appended when missing
void clearPluginsDir();

// HOME with '/' appended when missing; "/" when HOME is unset.
BtStr homeDir(BtAbstractEnv& env);
BtStr homeDir(BtAppDirs& dirs = BtAppDirs::instance());

bool isSiblingMode();
void enableSiblingMode();  // also sets the product name to "Vantor"
void setProductName(const BtStr& name);
BtStr productName();  // "Undefined" until set
void setAppStoredPath(const BtStr& path);
BtStr appStoredPath();  // null until set

// base + "lib/tcl/" when that is a directory, else the lib/tcl directory
// beside the executable's parent directory; ends in '/'.
BtStr appTclDir();
BtStr appTclLibDir();  // base + "tcllib/"

// name = dir without one trailing '/' (an empty dir unchanged), through env.
void setEnvDirVar(const char* name, const BtStr& dir, BtAbstractEnv& env);
// QUARN_HELIOT_DIR, then KEL_HELIOT_DIR = dir (setEnvDirVar).
void setHeliotDir(const BtStr& dir, BtAbstractEnv& env = BtSystemEnv::shared());
// The first set of QUARN_HELIOT_DIR and KEL_HELIOT_DIR, else
// BtTempDir() + "/heliot"; then setHeliotDir with it.
void initHeliotDir(BtAbstractEnv& env = BtSystemEnv::shared());

// --- Sub-directories: the parent's text (ending in '/') + name + '/' ----------------------

BtStr appBinDir(BtAppDirs& dirs = BtAppDirs::instance());  // base + "bin/"
// The rest lie in the data directory.
BtStr appAnimDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appDotWorkspaceDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appCaptureDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appProbSpecDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appSubjectDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appCalibDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appModelDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appDofDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appScalingDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appHtrDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appBvhDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appMotionDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appViewpointDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appFlipbookDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appAudioDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appCameraDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appThresholdsDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appMasksDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appCharmapDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appSliderProjectDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appCspDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appFfdDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appCdfDir(BtAppDirs& dirs = BtAppDirs::instance());
BtStr appMarkerDir(BtAppDirs& dirs = BtAppDirs::instance());
// appDotWorkspaceDir + "dir_history" (a file name).
BtStr appDirHistoryFile(BtAppDirs& dirs = BtAppDirs::instance());
// appDirFromEnv(dirs, "Q_VOLUME_DIR", "volume").
BtStr appVolumeDir(BtAppDirs& dirs = BtAppDirs::instance());
// appDirFromEnv(dirs, "Q_CONFIG_DIR", "default").
BtStr appConfigDir(BtAppDirs& dirs = BtAppDirs::instance());

// --- Variable names (sibling mode is the instance's; "set" means set in the
// process environment and not empty) ------------------------------------------------------

BtStr kelDirVariableName();       // "KEL_DIR"
BtStr vtDirVariableName();        // "VT_DIR"
BtStr quarnDirVariableName();     // "QUARN_DIR"
BtStr kelDataDirVariableName();   // "KEL_DATA_DIR"
BtStr quarnDataDirVariableName(); // "QUARN_DATA_DIR"
BtStr vtDataDirVariableName();    // "VT_DATA_DIR"
BtStr pluginsVariableName();      // "QUARN_PLUGINS"
// "VT_DIR" in sibling mode; else "KEL_DIR" when set; else "QUARN_DIR".
BtStr rootDirVariableName();
// "VT_DATA_DIR" in sibling mode; else "QUARN_DATA_DIR" when set; else
// "KEL_DATA_DIR" when set; else "QUARN_DATA_DIR". Paths inside the data
// directory are stored as "$" + this name + the rest of the path.
BtStr dataDirVariableName();
// "VT_MTL_LIB" in sibling mode, else "WF_MTL_LIB".
BtStr materialLibVariableName();

#endif  // NADLET_TOOLKIT_CORE_BT_ENV_H
