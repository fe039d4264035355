// Default paths of the data files of a capture.
//
// A project entry that is null stands for its default. The functions below
// derive that default from four sources: the project file's name and
// directory, the raw-data path, the data directory of the application
// directories, and the problem specification (".psp") that the project's
// problem names. They only compute names (apart from the existence tests
// named below) and never change the project. A null result means no default
// can be formed. An operation tied to an entry answers the entry itself
// when it is set (for the resolving ones, the entry resolved).
//
// Names used below:
//   root      the data directory without its trailing '/' (dataDirNoSlash)
//   base      projectBaseName: the project file's last component less ".prj"
//   name      captureName: base up to its first '.'
//   capture   captureDir: the directory of RAW_DATA ("." when it has none),
//             else the project's directory + "/" + base
//   problem   problemBaseName: the last component of PROBLEM_SPEC, else of
//             PROBLEM_DEF, less its last 4 characters; else PROBLEM_TYPE
//   spec      problemSpecPath: PROBLEM_SPEC, else the first existing
//             root + "/probspec/" + problem + ".psp" in root or a parent
//   kind      a location: 0 the problem-specification area (root/probspec),
//             1 the subject area (root/subject), 2 the capture directory
//   resolve   BtResolveCompressedName (name, else name.gz, else name.Z)
//
// The problem-based defaults (probdef, limits, scale definition, unscaled
// body definition, search parameters, graphics model) take the file named
// by the problem spec when it names one, else
// root + "/probspec/" + problem + "/" + problem + <extension>. Their errors,
// on globalErrorChain: "Unable to determine a reasonable default <kind> file
// name." without a problem name, and "Unable to read problem specification
// \"<spec>\"." followed by that message for a specification that does not
// load. The problem definition alone then prints the chain to the standard
// error stream and empties it, so that its caller sees a null path and an
// empty chain.
//
// Scaling paths (scalingPath): QUARN_SCALING_PATH_STYLE "match_capture"
// places the file under baseDir + the directory two levels above RAW_DATA
// relative to the application capture directory; "flat", unset or any other
// value directly under baseDir (another value first writes "Unknown value
// for QUARN_SCALING_PATH_STYLE: <value>\n" to the error stream).
#ifndef NADLET_FORMATS_PROJECT_BH_DEFAULT_PATHS_H
#define NADLET_FORMATS_PROJECT_BH_DEFAULT_PATHS_H

#include <iostream>

#include "formats/project/bh_project.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_str.h"

// Location kinds.
enum BhPathLocation : int {
  kProblemSpecLocation = 0,
  kSubjectLocation = 1,
  kCaptureLocation = 2,
};

// --- Building blocks --------------------------------------------------------------------------
BtStr captureRootDir();
BtStr dataDirNoSlash(BtAppDirs& dirs);
BtStr projectBaseName(const BhProject& project);
BtStr projectDir(const BhProject& project);
BtStr captureDir(const BhProject& project);
BtStr captureName(const BhProject& project);
// walk.take1.prj -> take1; null without a '.' after the first character.
BtStr captureSubName(const BhProject& project);
BtStr problemBaseName(const BhProject& project);
// root + "/subject".
BtStr subjectDir(BtAppDirs& dirs = BtAppDirs::instance());
// capture + "/" + base + extension; null when either is null.
BtStr captureFile(const BhProject& project, const char* extension);
// The raw data's directory and name part (up to its last '.') + extension;
// without RAW_DATA the project's directory/name/name + extension.
BtStr besideRawData(const BhProject& project, const char* extension);
// directory + relative when that file exists, else the same in each parent
// directory; null when none has it.
BtStr findUpward(const BtStr& directory, const BtStr& relative);
BtStr problemSpecPath(const BtStr& problemSpec, const BtStr& root, const BtStr& problem);

BtStr scalingPath(const BhProject& project, const BtStr& baseDir, const BtStr& fileName,
                  BtAbstractEnv& env, std::ostream& errorStream,
                  BtAppDirs& dirs = BtAppDirs::instance());

// --- Problem definition ------------------------------------------------------------------------
// Null when PROBLEM_DEF and PROBLEM_TYPE are both null (no message).
BtStr problemDefinitionFile(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultProblemDefinitionFile(const BhProject& project,
                                   BtAppDirs& dirs = BtAppDirs::instance());
// The file problemDefinitionFile names, found without a message or a print:
// the problem specification is read on a chain of its own and the global
// chain is left as it was. Null where problemDefinitionFile reports.
BtStr quietProblemDefinitionFile(const BhProject& project,
                                 BtAppDirs& dirs = BtAppDirs::instance());
BtStr problemDefinitionFileAt(const BhProject& project, int kind,
                              BtAppDirs& dirs = BtAppDirs::instance());
// The problem specification problemDefinitionFile reads to find the
// definition (PROBLEM_SPEC, else the problem's .psp found upward from the
// data directory), without reading it. Null when the project names its
// problem definition, names no problem, or no specification is found.
BtStr problemSpecificationFile(const BhProject& project,
                               BtAppDirs& dirs = BtAppDirs::instance());

// --- Files ---------------------------------------------------------------------------------------
BtStr defaultCalibrationDir(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultVolumePath(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultMeasuredFile(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultThreeDDataFile(const BhProject& project);
BtStr defaultMarkerSetFile(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultRawDataFile(const BhProject& project);
BtStr defaultGlobIdsFile(const BhProject& project);
BtStr defaultRawDataMaskFile(const BhProject& project);
BtStr defaultImagesDir(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultPatternFile(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultMotionFile(const BhProject& project);
BtStr defaultRefineMotionFile(const BhProject& project);
BtStr defaultGfxScalingFile(const BhProject& project, BtAppDirs& dirs, BtAbstractEnv& env,
                            std::ostream& errorStream);
BtStr defaultGfxScalingFile(const BhProject& project);
BtStr defaultEstPositionFile(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultLimitsFile(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
BtStr limitsFileAt(const BhProject& project, int kind, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultScaleDefFile(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
BtStr scaleDefFileAt(const BhProject& project, int kind, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultUnscaledBodyDefFile(const BhProject& project,
                                 BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultSearchParamsFile(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
// Kind 2: captureFile(".sch"); any other kind as defaultSearchParamsFile.
BtStr searchParamsFileAt(const BhProject& project, int kind,
                         BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultBodyDefFileAt(const BhProject& project, int kind,
                           BtAppDirs& dirs = BtAppDirs::instance());
BtStr bodyDefFileUnder(const BhProject& project, int kind, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultSysVarPredictionFile(const BhProject& project,
                                  BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultGfxModelFile(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());

// --- Directories ---------------------------------------------------------------------------------
// The directory of the file above; null when the file is null.
BtStr defaultMeasuredDir(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultRawDataDir(const BhProject& project);
BtStr defaultGlobIdsDir(const BhProject& project);
BtStr defaultMotionDir(const BhProject& project);
BtStr defaultGfxScalingDir(const BhProject& project, BtAppDirs& dirs, BtAbstractEnv& env,
                           std::ostream& errorStream);
BtStr limitsDirAt(const BhProject& project, int kind, BtAppDirs& dirs = BtAppDirs::instance());
BtStr problemDefinitionDirAt(const BhProject& project, int kind,
                             BtAppDirs& dirs = BtAppDirs::instance());
BtStr scaleDefDirAt(const BhProject& project, int kind, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultSysVarPredictionDir(const BhProject& project,
                                 BtAppDirs& dirs = BtAppDirs::instance());
// The directory of the file above, else capture.
BtStr rawDataDirOrCapture(const BhProject& project);
BtStr globIdsDirOrCapture(const BhProject& project);
// The directory of the file above, else root + "/probspec".
BtStr defaultScaleDefDir(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
// The directory of the file above, else (after clearing the global chain)
// root + "/probspec/" or root + "/model/".
BtStr defaultUnscaledBodyDefDir(const BhProject& project,
                                BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultSearchParamsDir(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultGfxModelDir(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
// Kind 1: root + "/subject/"; other kinds the directory of
// defaultBodyDefFileAt, or null.
BtStr defaultBodyDefDirAt(const BhProject& project, int kind,
                          BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultProblemSpecDir(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultEstPositionDir(const BhProject& project);
BtStr defaultThreeDDataDir(const BhProject& project);
BtStr bodyDefDirAt(const BhProject& project, int kind, BtAppDirs& dirs, BtAbstractEnv& env,
                   std::ostream& errorStream);
BtStr bodyDefDirAt(const BhProject& project, int kind);
BtStr defaultSubjectModelDir(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultLimitsDir(const BhProject& project, BtAppDirs& dirs = BtAppDirs::instance());
BtStr defaultProblemSpecLimitsDir(const BhProject& project,
                                  BtAppDirs& dirs = BtAppDirs::instance());

// --- Project files -------------------------------------------------------------------------------
// A name beginning with '.' or '/' as it is; otherwise the name with ".prj"
// (unless it ends in it): its absolute path when that file exists in the
// current directory, else the application capture directory + the name.
BtStr projectPathFor(const BtStr& name, BtAppDirs& dirs = BtAppDirs::instance());
// The file opens ("Unable to open file '<path>'." otherwise, after
// BtIFStream's refusal of what is no regular file) and its two
// header lines are those of a project file.
bool isProjectFile(const char* path);
// root + "/capture/tmp/".
BtStr tempCaptureDir(BtAppDirs& dirs = BtAppDirs::instance());
// The project file's modification time is known and later than the time
// recorded when the project was read or saved.
bool isProjectNewerOnDisk(const BhProject& project);

#endif  // NADLET_FORMATS_PROJECT_BH_DEFAULT_PATHS_H
