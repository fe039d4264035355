/*
 * Works out where a project's files and directories are expected when the caller needs a name. In
 * most functions an entry of the project itself wins; otherwise a path is built from the capture,
 * project or problem name below the data directory, or taken from the problem specification. The
 * small builders at the top and under "Building blocks" pass null through, so a missing name ends
 * as a null result instead of a broken path. Problem-based lookups go through lookUpSpec, which
 * may load the specification and leave messages on the shared globalErrorChain. Most directory
 * functions take the directory of the matching file function's answer.
 */
#include "formats/project/bh_default_paths.h"

#include <fstream>

#include "formats/project/bh_problem_spec.h"
#include "formats/project/bh_project_reader.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_input_file.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr const char* kProbdefMessage =
    "Unable to determine a reasonable default probdef file name.";
constexpr const char* kLimitsMessage = "Unable to determine a reasonable default limits file name.";
constexpr const char* kScaledefMessage =
    "Unable to determine a reasonable default scaledef file name.";
// Used where a problem specification exists but cannot be read; a missing problem name gets
// kScaledefMessage instead. The other kinds pass one message for both cases.
constexpr const char* kScaleDefUnreadableMessage =
    "Unable to determine a reasonable default scale def file name.";
constexpr const char* kUnscaledMessage =
    "Unable to determine a reasonable default unscaled file name.";
constexpr const char* kSearchParamsMessage =
    "Unable to determine a reasonable default search params file name.";
constexpr const char* kGfxModelMessage =
    "Unable to determine a reasonable default graphics model file name.";
constexpr const char* kEstimateMessage =
    "Unable to determine a reasonable default 3d estimate file name.";
constexpr const char* kPredictionMessage =
    "Unable to determine a reasonable default sysvar prediction file name.";

// Only null counts as missing. An empty string is set, so an empty project entry still takes
// precedence over the defaults.
bool isSet(const BtStr& text) { return !text.isNull(); }

// A null path gives null, so a failed file lookup can be handed straight in. The result can also
// be null for a path that is set, which captureDir and the fallback functions below test for.
BtStr dirOf(const BtStr& path) { return isSet(path) ? BtDirName(path.c_str()) : BtStr(); }

BtStr withoutSuffix(const BtStr& text, const char* suffix) {
  const BtStr tail(suffix);
  // The strict comparison keeps a text that consists of the suffix alone: "walk.prj" becomes
  // "walk", but ".prj" stays ".prj" and does not turn into an empty name.
  if (text.length() > tail.length() && text.endsWith(tail)) {
    return text.withoutRight(tail.length());
  }
  return text;
}

// a + b + c ... as text; null when any part is null.
BtStr joined(std::initializer_list<BtStr> parts) {
  BtStr result("");
  for (const BtStr& part : parts) {
    // One missing part voids the whole path; otherwise a null name would give something like
    // "/data/subject//.lmt". Empty parts are accepted.
    if (part.isNull()) return BtStr();
    result += part;
  }
  return result;
}

// Lets callers try candidates in turn: a path without a file behind it becomes null, and isSet
// then tells whether to go on to the next one.
BtStr existingOrNull(const BtStr& path) {
  return isSet(path) && fileExists(path.c_str()) ? path : BtStr();
}

BtStr resolved(const BtStr& path) {
  return isSet(path) ? BtResolveCompressedName(path.c_str()) : BtStr();
}

// root + "/probspec/" + problem + "/" + problem + extension.
BtStr probspecFile(const BtStr& root, const BtStr& problem, const char* extension) {
  // With root "/data", problem "walk" and ".lmt" this is "/data/probspec/walk/walk.lmt". Nothing
  // checks that the file exists, and a null problem gives null.
  return joined({root, "/probspec/", problem, "/", problem, extension});
}

// The outcome of looking for and loading the problem specification.
struct SpecLookup {
  // kNoProblem: the project yields no problem name. kNotFound: there is a name, but no path to a
  // specification. kUnreadable: there is a path, but loading it failed. Callers usually treat
  // kNotFound as normal and use a fallback path, while kUnreadable is reported.
  enum Outcome { kNoProblem, kNotFound, kUnreadable, kLoaded } outcome;
  // Null for kNoProblem and kNotFound; spec holds usable data only for kLoaded.
  BtStr path;
  BhProblemSpec spec;
};

// Does the search and the load in one step. The load writes its messages to globalErrorChain, so a
// caller that must stay silent has to restore or clear the chain afterwards, as
// quietProblemDefinitionFile and limitsFileAt do.
SpecLookup lookUpSpec(const BhProject& project, const BtStr& root) {
  SpecLookup lookup{SpecLookup::kNoProblem, BtStr(), BhProblemSpec()};
  const BtStr problem = problemBaseName(project);
  if (problem.isNull()) return lookup;
  lookup.path = problemSpecPath(project.PROBLEM_SPEC, root, problem);
  if (lookup.path.isNull()) {
    lookup.outcome = SpecLookup::kNotFound;
    return lookup;
  }
  const bool loaded = loadProblemSpec(lookup.spec, lookup.path, &globalErrorChain);
  // A load that returns true still counts as unreadable if the newest entry on the chain is an
  // error.
  lookup.outcome =
      loaded && !globalErrorChain.newestIsError() ? SpecLookup::kLoaded : SpecLookup::kUnreadable;
  return lookup;
}

// Pushed after the loader's own messages, so the chain runs from the detailed cause to the
// specification's path and then to the kind of file that was wanted.
void pushUnreadableSpec(const BtStr& path, const char* kindMessage) {
  pushGlobalErrorf("Unable to read problem specification \"%s\".",
                   path.isNull() ? "" : path.c_str());
  pushGlobalError(kindMessage);
}

// The common rule of the problem-based files: the entry; without a problem
// the kind's error; the problem spec's field; else the fallback.
struct SpecRule {
  // Pointers to members let one function serve every kind: entry selects the project's own
  // setting, field the matching file in the problem specification.
  BtStr BhProject::*entry;
  BtFileStamp BhProblemSpec::*field;
  const char* problemMessage;
  const char* unreadableMessage;
};

// fallback(root, problem) builds the path when there is no specification or it leaves the field
// unset; fromSpec(named) may adjust a path the specification does name. A null result from the two
// error cases comes with messages on globalErrorChain.
template <class Fallback, class FromSpec>
BtStr specRuleFile(const BhProject& project, BtAppDirs& dirs, const SpecRule& rule,
                   Fallback fallback, FromSpec fromSpec) {
  // Tested before the specification is touched, so a project with its own entry neither reads that
  // file nor raises errors about it.
  if (isSet(project.*rule.entry)) return project.*rule.entry;
  const BtStr root = dataDirNoSlash(dirs);
  SpecLookup lookup = lookUpSpec(project, root);
  switch (lookup.outcome) {
    case SpecLookup::kNoProblem:
      pushGlobalError(rule.problemMessage);
      return BtStr();
    case SpecLookup::kNotFound:
      // The problem name cannot be null here, since lookUpSpec would have answered kNoProblem.
      return fallback(root, problemBaseName(project));
    case SpecLookup::kUnreadable:
      pushUnreadableSpec(lookup.path, rule.unreadableMessage);
      return BtStr();
    case SpecLookup::kLoaded:
      break;
  }
  // A reference into lookup, which lives until the function returns; the result itself is a
  // separate BtStr.
  const BtStr& named = (lookup.spec.*rule.field).path;
  return isSet(named) ? fromSpec(named) : fallback(root, problemBaseName(project));
}

// The plain form for kinds whose fallback is the probspec file with the given extension and whose
// path from the specification is used as written.
BtStr specRuleFile(const BhProject& project, BtAppDirs& dirs, const SpecRule& rule,
                   const char* extension) {
  return specRuleFile(
      project, dirs, rule,
      [extension](const BtStr& root, const BtStr& problem) {
        return probspecFile(root, problem, extension);
      },
      [](const BtStr& named) { return named; });
}

// The first existing limits candidate (capture, then subject); null when
// neither exists. second receives the subject candidate.
BtStr existingLimitsCandidate(const BhProject& project, const BtStr& root, BtStr* second) {
  const BtStr name = captureName(project);
  *second = joined({root, "/subject/", name, "/", name, ".lmt"});
  // The capture's own file wins over the subject's. The subject candidate has been stored in
  // second by now, whether or not it exists, because defaultLimitsDir needs its directory even
  // when neither file is there.
  const BtStr first = existingOrNull(captureFile(project, ".lmt"));
  if (isSet(first)) return first;
  return existingOrNull(*second);
}

}  // namespace

// --- Building blocks --------------------------------------------------------------------------

BtStr dataDirNoSlash(BtAppDirs& dirs) {
  BtStr root = appDataDir(dirs);
  // Callers append parts that begin with a slash, so "/data/" must become "/data" to avoid a
  // doubled one. Just one slash is removed.
  if (root.length() > 0 && root[root.length() - 1] == '/') root = root.withoutRight(1);
  return root;
}

// Answers the data directory itself from the shared BtAppDirs instance; no capture subfolder is
// added.
BtStr captureRootDir() { return dataDirNoSlash(BtAppDirs::instance()); }

// For "/p/s1.walk.prj" this is "s1.walk": only the final ".prj" goes, and inner dots stay for
// captureName and captureSubName to split on. A file with another extension keeps it.
BtStr projectBaseName(const BhProject& project) {
  if (project.fileName.isNull()) return BtStr();
  const BtStr last = BtBaseName(project.fileName.c_str());
  return last.isNull() ? last : withoutSuffix(last, ".prj");
}

BtStr projectDir(const BhProject& project) { return dirOf(project.fileName); }

// The folder of the raw data if that entry is set, else a folder named after the project beside
// the project file: "/p/walk.prj" gives "/p/walk".
BtStr captureDir(const BhProject& project) {
  if (isSet(project.RAW_DATA)) {
    const BtStr directory = dirOf(project.RAW_DATA);
    // A raw data entry without a directory part means the working directory. Returning null here
    // would make captureFile fail for such a project.
    return directory.isNull() ? BtStr(".") : directory;
  }
  return joined({projectDir(project), "/", projectBaseName(project)});
}

// The part of the project name before its first dot: "s1.walk.2" gives "s1", and a name without a
// dot is used whole. A name that starts with a dot has no capture part and gives null.
BtStr captureName(const BhProject& project) {
  const BtStr base = projectBaseName(project);
  if (base.isNull()) return base;
  unsigned dot = 0;
  if (!base.find('.', &dot)) return base;
  return dot == 0 ? BtStr() : base.left(static_cast<int>(dot));
}

// The counterpart of captureName: everything after the first dot, so "s1.walk.2" gives "walk.2".
// Null if there is no dot or the name starts with one.
BtStr captureSubName(const BhProject& project) {
  const BtStr base = projectBaseName(project);
  unsigned dot = 0;
  if (base.isNull() || !base.find('.', &dot) || dot == 0) return BtStr();
  return withoutSuffix(base.withoutLeft(static_cast<int>(dot) + 1), ".prj");
}

// Tries PROBLEM_SPEC, then PROBLEM_DEF, then PROBLEM_TYPE. The first path that is set decides: if
// its last component is too short, the answer is null and the later entries are not consulted.
BtStr problemBaseName(const BhProject& project) {
  for (const BtStr* path : {&project.PROBLEM_SPEC, &project.PROBLEM_DEF}) {
    if (path->isNull()) continue;
    const BtStr last = BtBaseName(path->c_str());
    if (last.isNull() || last.length() < 4) return BtStr();
    // Cuts four characters without looking at them, which fits a dot and a three-letter extension:
    // "walk.psp" and "walk.pdf" both give "walk".
    return last.withoutRight(4);
  }
  return project.PROBLEM_TYPE;
}

BtStr subjectDir(BtAppDirs& dirs) { return dataDirNoSlash(dirs) + "/subject"; }

// Combines the capture folder with the project's name, not the raw file's: for project "walk" and
// RAW_DATA "/r/x.raw", the extension ".lmt" gives "/r/walk.lmt".
BtStr captureFile(const BhProject& project, const char* extension) {
  return joined({captureDir(project), "/", projectBaseName(project), extension});
}

// Unlike captureFile, this takes the name from the raw data file too, so the result follows that
// file and not the project. Without RAW_DATA it looks in the folder named after the project,
// beside the project file.
BtStr besideRawData(const BhProject& project, const char* extension) {
  BtStr directory;
  BtStr name;
  if (isSet(project.RAW_DATA)) {
    BtSplitPath(project.RAW_DATA.c_str(), &directory, &name, nullptr);
    if (name.isNull()) return BtStr();
    const BtStr file = name + extension;
    return directory.isNull() ? file : BtJoinPath(directory, file);
  }
  if (project.fileName.isNull()) return BtStr();
  BtSplitPath(project.fileName.c_str(), &directory, &name, nullptr);
  if (directory.isNull() || name.isNull()) return BtStr();
  return BtJoinPath(BtJoinPath(directory, name), name + extension);
}

// Looks for relative in directory and then in each parent, and the nearest hit wins. From
// "/data/v2" with "/probspec/walk.psp" it tries "/data/v2/probspec/walk.psp", then
// "/data/probspec/walk.psp". The parts are simply concatenated, so relative must begin with a
// slash.
BtStr findUpward(const BtStr& directory, const BtStr& relative) {
  BtStr current = directory;
  while (isSet(current) && isSet(relative)) {
    const BtStr candidate = current + relative;
    if (fileExists(candidate.c_str())) return candidate;
    const BtStr parent = BtDirName(current.c_str());
    // Ends the loop at the top, where the parent is no longer shorter than the directory itself;
    // without this test it could repeat forever.
    if (parent.isNull() || parent.length() >= current.length()) break;
    current = parent;
  }
  return BtStr();
}

// An explicit entry is returned without a check that it exists, so a wrong one shows up later as
// kUnreadable, not kNotFound. The search looks directly in "probspec", not in a folder per problem
// as probspecFile does.
BtStr problemSpecPath(const BtStr& problemSpec, const BtStr& root, const BtStr& problem) {
  if (isSet(problemSpec)) return problemSpec;
  if (problem.isNull()) return BtStr();
  return findUpward(root, "/probspec/" + problem + ".psp");
}

// Joins baseDir and fileName; with the style "match_capture", the folders between the capture root
// and the capture's own folder are inserted. With capture root "/cap/" and RAW_DATA
// "/cap/day1/walk/walk.raw", the file lands in "day1" below baseDir.
BtStr scalingPath(const BhProject& project, const BtStr& baseDir, const BtStr& fileName,
                  BtAbstractEnv& env, std::ostream& errorStream, BtAppDirs& dirs) {
  const BtStr style = getEnvOrNull("QUARN_SCALING_PATH_STYLE", env);
  if (style == "match_capture") {
    BtStr relative("");
    const BtStr twoUp = dirOf(dirOf(project.RAW_DATA));
    const BtStr captures = appCaptureDir(dirs);
    // Raw data outside the capture root, or no RAW_DATA at all, leaves relative empty, and the
    // result is the same as for the flat style.
    if (isSet(twoUp) && twoUp.comparePrefix(captures.c_str()) == 0) {
      relative = twoUp.withoutLeft(captures.length());
    }
    const BtStr directory = relative.length() > 0 ? BtJoinPath(baseDir, relative) : baseDir;
    return BtJoinPath(directory, fileName);
  }
  // An unknown style is only reported on errorStream; the flat path is still returned. An unset
  // variable means flat without a message.
  if (isSet(style) && style != "flat") {
    errorStream << "Unknown value for QUARN_SCALING_PATH_STYLE: " << style << "\n";
  }
  return BtJoinPath(baseDir, fileName);
}

// --- Problem definition ------------------------------------------------------------------------

BtStr problemDefinitionFile(const BhProject& project, BtAppDirs& dirs) {
  // With neither entry there is no problem definition to look for: null is returned without an
  // error, even if PROBLEM_SPEC is set.
  if (project.PROBLEM_DEF.isNull() && project.PROBLEM_TYPE.isNull()) return BtStr();
  return defaultProblemDefinitionFile(project, dirs);
}

// Follows the same order as specRuleFile, but differs on an unreadable specification, where the
// global errors are also printed at once.
BtStr defaultProblemDefinitionFile(const BhProject& project, BtAppDirs& dirs) {
  if (isSet(project.PROBLEM_DEF)) return project.PROBLEM_DEF;
  const BtStr root = dataDirNoSlash(dirs);
  SpecLookup lookup = lookUpSpec(project, root);
  const BtStr problem = problemBaseName(project);
  switch (lookup.outcome) {
    case SpecLookup::kNoProblem:
      pushGlobalError(kProbdefMessage);
      return BtStr();
    case SpecLookup::kNotFound:
      return probspecFile(root, problem, ".pdf");
    case SpecLookup::kUnreadable:
      // The caller only sees the missing path: the reasons are shown now.
      pushUnreadableSpec(lookup.path, kProbdefMessage);
      printGlobalErrors();
      return BtStr();
    case SpecLookup::kLoaded:
      break;
  }
  return isSet(lookup.spec.PROBDEF.path) ? lookup.spec.PROBDEF.path
                                         : probspecFile(root, problem, ".pdf");
}

// Gives the same path as problemDefinitionFile where one can be found, but leaves globalErrorChain
// as it was and prints nothing from it; failures show only as null.
BtStr quietProblemDefinitionFile(const BhProject& project, BtAppDirs& dirs) {
  if (project.PROBLEM_DEF.isNull() && project.PROBLEM_TYPE.isNull()) return BtStr();
  if (isSet(project.PROBLEM_DEF)) return project.PROBLEM_DEF;
  const BtStr root = dataDirNoSlash(dirs);
  // A copy of the whole chain is put back after the lookup. Clearing the chain instead would also
  // lose messages that were there before.
  const ErrorChain before = globalErrorChain;
  const SpecLookup lookup = lookUpSpec(project, root);
  globalErrorChain = before;
  const BtStr problem = problemBaseName(project);
  switch (lookup.outcome) {
    case SpecLookup::kNoProblem:
    case SpecLookup::kUnreadable:
      return BtStr();
    case SpecLookup::kNotFound:
      return probspecFile(root, problem, ".pdf");
    case SpecLookup::kLoaded:
      break;
  }
  return isSet(lookup.spec.PROBDEF.path) ? lookup.spec.PROBDEF.path
                                         : probspecFile(root, problem, ".pdf");
}

BtStr problemSpecificationFile(const BhProject& project, BtAppDirs& dirs) {
  // A project that names its definition directly has no specification here, even if PROBLEM_SPEC
  // is set. PROBLEM_TYPE must be set as well, although the name may then come from PROBLEM_SPEC.
  if (isSet(project.PROBLEM_DEF) || project.PROBLEM_TYPE.isNull()) return BtStr();
  const BtStr problem = problemBaseName(project);
  if (problem.isNull()) return BtStr();
  return problemSpecPath(project.PROBLEM_SPEC, dataDirNoSlash(dirs), problem);
}

// Builds the path for one given location without reading the specification, testing for the file
// or reporting errors. An unknown kind gives null.
BtStr problemDefinitionFileAt(const BhProject& project, int kind, BtAppDirs& dirs) {
  if (isSet(project.PROBLEM_DEF)) return project.PROBLEM_DEF;
  const BtStr root = dataDirNoSlash(dirs);
  switch (kind) {
    case kProblemSpecLocation:
      return probspecFile(root, problemBaseName(project), ".pdf");
    case kSubjectLocation: {
      const BtStr name = captureName(project);
      return joined({root, "/subject/", name, "/", name, ".pdf"});
    }
    case kCaptureLocation: {
      BtStr base = projectBaseName(project);
      // A project that has not been given a file name can still be placed by its raw data:
      // "/r/x.raw" leads to "/r/x.pdf".
      if (base.isNull() && isSet(project.RAW_DATA)) {
        base = withoutSuffix(BtBaseName(project.RAW_DATA.c_str()), ".raw");
      }
      return joined({captureDir(project), "/", base, ".pdf"});
    }
    default:
      return BtStr();
  }
}

// --- Files
// ----------------------------------------------------------------------------------------

BtStr defaultCalibrationDir(const BhProject& project, BtAppDirs& dirs) {
  if (isSet(project.CALIBRATION)) return dirOf(project.CALIBRATION);
  return dataDirNoSlash(dirs) + "/calib/";
}

// Shares the CALIBRATION entry with defaultCalibrationDir, but returns it whole, where that
// function returns its directory.
BtStr defaultVolumePath(const BhProject& project, BtAppDirs& dirs) {
  if (isSet(project.CALIBRATION)) return project.CALIBRATION;
  return dataDirNoSlash(dirs) + "/volume/";
}

BtStr defaultMeasuredFile(const BhProject& project, BtAppDirs& dirs) {
  if (isSet(project.MEASURED)) return project.MEASURED;
  const BtStr name = captureName(project);
  if (name.isNull()) return BtStr();
  const BtStr root = dataDirNoSlash(dirs);
  // The file in the subject's own folder is used only if it exists; otherwise the answer is the
  // one directly under "subject", for example "/data/subject/s1.mea", whether it exists or not.
  const BtStr inFolder = existingOrNull(joined({root, "/subject/", name, "/", name, ".mea"}));
  return isSet(inFolder) ? inFolder : joined({root, "/subject/", name, ".mea"});
}

BtStr defaultThreeDDataFile(const BhProject& project) {
  if (isSet(project.THREEDDATA)) return project.THREEDDATA;
  return captureFile(project, ".3d");
}

BtStr defaultMarkerSetFile(const BhProject& project, BtAppDirs& dirs) {
  const BtStr base = projectBaseName(project);
  if (base.isNull()) return base;
  return BtJoinPathExt(appMarkerDir(dirs), base, "mkr");
}

// The entry and the derived name both go through BtResolveCompressedName, so the returned name may
// differ from the one in the project.
BtStr defaultRawDataFile(const BhProject& project) {
  if (isSet(project.RAW_DATA)) return resolved(project.RAW_DATA);
  return resolved(captureFile(project, ".raw"));
}

BtStr defaultGlobIdsFile(const BhProject& project) {
  if (isSet(project.GLOB_IDS)) return resolved(project.GLOB_IDS);
  return resolved(captureFile(project, ".gid"));
}

// Built with besideRawData so that the mask keeps the raw file's name even when the project is
// called something else.
BtStr defaultRawDataMaskFile(const BhProject& project) {
  if (isSet(project.RAW_DATA_MASK)) return project.RAW_DATA_MASK;
  return besideRawData(project, ".rdmask");
}

BtStr defaultImagesDir(const BhProject& project, BtAppDirs& dirs) {
  if (projectBaseName(project).isNull()) return dataDirNoSlash(dirs) + "/capture/images";
  return joined({captureDir(project), "/images"});
}

BtStr defaultPatternFile(const BhProject& project, BtAppDirs& dirs) {
  // The pattern file is named after the body definition and sits in the subject model directory.
  // Without a usable name from BODY_DEF it is looked for beside the raw data.
  if (isSet(project.BODY_DEF)) {
    BtStr name;
    BtSplitPath(project.BODY_DEF.c_str(), nullptr, &name, nullptr);
    if (isSet(name) && name.length() > 0) {
      return joined({defaultSubjectModelDir(project, dirs), "/", name, ".ppf"});
    }
  }
  return besideRawData(project, ".ppf");
}

BtStr defaultMotionFile(const BhProject& project) {
  if (isSet(project.MOTION)) return resolved(project.MOTION);
  return resolved(captureFile(project, ".bmo"));
}

BtStr defaultRefineMotionFile(const BhProject& project) {
  return resolved(captureFile(project, ".refine.bmo"));
}

BtStr defaultGfxScalingFile(const BhProject& project, BtAppDirs& dirs, BtAbstractEnv& env,
                            std::ostream& errorStream) {
  if (isSet(project.GFX_SCALING)) return project.GFX_SCALING;
  const BtStr name = captureName(project);
  if (name.isNull()) return name;
  return scalingPath(project, appScalingDir(dirs), name + ".scl", env, errorStream, dirs);
}

BtStr defaultGfxScalingFile(const BhProject& project) {
  return defaultGfxScalingFile(project, BtAppDirs::instance(), BtSystemEnv::shared(), std::cerr);
}

// Works from the problem name alone and does not read the problem specification, so an unreadable
// one has no effect here.
BtStr defaultEstPositionFile(const BhProject& project, BtAppDirs& dirs) {
  if (isSet(project.EST_POSITION)) return project.EST_POSITION;
  const BtStr problem = problemBaseName(project);
  if (problem.isNull()) {
    pushGlobalError(kEstimateMessage);
    return problem;
  }
  return probspecFile(dataDirNoSlash(dirs), problem, ".3d");
}

// Existing files of the capture and the subject come before the problem specification, so limits
// made for one capture override those shared by the problem. The specification is read only when
// neither exists.
BtStr defaultLimitsFile(const BhProject& project, BtAppDirs& dirs) {
  if (isSet(project.LIMITS)) return project.LIMITS;
  BtStr second;
  const BtStr existing = existingLimitsCandidate(project, dataDirNoSlash(dirs), &second);
  if (isSet(existing)) return existing;
  return specRuleFile(project, dirs,
                      {&BhProject::LIMITS, &BhProblemSpec::LIMITS, kLimitsMessage, kLimitsMessage},
                      ".lmt");
}

// Answers for one location and ignores the project's LIMITS entry. Every kind other than capture
// and subject is handled through the problem specification.
BtStr limitsFileAt(const BhProject& project, int kind, BtAppDirs& dirs) {
  const BtStr root = dataDirNoSlash(dirs);
  if (kind == kCaptureLocation) return captureFile(project, ".lmt");
  if (kind == kSubjectLocation) {
    const BtStr name = captureName(project);
    return joined({root, "/subject/", name, "/", name, ".lmt"});
  }
  SpecLookup lookup = lookUpSpec(project, root);
  if (lookup.outcome == SpecLookup::kNoProblem || lookup.outcome == SpecLookup::kNotFound) {
    return BtStr();
  }
  if (lookup.outcome == SpecLookup::kUnreadable) {
    // Empties the whole chain, including messages from before this call. The lookup then continues
    // as if the specification named no limits file.
    globalErrorChain.clear();  // the unreadable problem spec is dropped
  } else if (isSet(lookup.spec.LIMITS.path)) {
    return lookup.spec.LIMITS.path;
  }
  // Last resort: a limits file in the folder of PROBLEM_DEF. For "/d/walk.pdf" without a
  // PROBLEM_SPEC that is "/d/walk.lmt".
  if (project.PROBLEM_DEF.isNull()) return BtStr();
  return BtJoinPath(dirOf(project.PROBLEM_DEF), problemBaseName(project) + ".lmt");
}

BtStr defaultScaleDefFile(const BhProject& project, BtAppDirs& dirs) {
  if (isSet(project.SCALE_DEF)) return project.SCALE_DEF;
  // The subject candidate uses the full project name, so "s1.walk" looks for
  // "subject/s1.walk/s1.walk.sdf", not for a folder called "s1".
  const BtStr base = projectBaseName(project);
  const BtStr inSubject =
      existingOrNull(joined({dataDirNoSlash(dirs), "/subject/", base, "/", base, ".sdf"}));
  if (isSet(inSubject)) return inSubject;
  return specRuleFile(
      project, dirs,
      {&BhProject::SCALE_DEF, &BhProblemSpec::SCALEDEF, kScaledefMessage,
       kScaleDefUnreadableMessage},
      [](const BtStr& root, const BtStr& problem) { return probspecFile(root, problem, ".sdf"); },
      [](const BtStr& named) {
        // Only the directory and name of the specification's file are kept; the extension becomes
        // sdf. scaleDefFileAt returns the same field as written.
        BtStr directory;
        BtStr name;
        BtSplitPath(named.c_str(), &directory, &name, nullptr);
        if (name.isNull()) name = "";
        return directory.isNull() ? name + ".sdf" : BtJoinPathExt(directory, name, "sdf");
      });
}

BtStr scaleDefFileAt(const BhProject& project, int kind, BtAppDirs& dirs) {
  if (isSet(project.SCALE_DEF)) return project.SCALE_DEF;
  const BtStr root = dataDirNoSlash(dirs);
  switch (kind) {
    case kProblemSpecLocation: {
      SpecLookup lookup = lookUpSpec(project, root);
      // Lies directly under "probspec", for example "/data/probspec/walk.sdf", while
      // defaultScaleDefFile falls back to "probspec/walk/walk.sdf".
      const BtStr flat = joined({root, "/probspec/", problemBaseName(project), ".sdf"});
      switch (lookup.outcome) {
        case SpecLookup::kNoProblem:
          pushGlobalError(kScaledefMessage);
          return BtStr();
        case SpecLookup::kNotFound:
          return flat;
        case SpecLookup::kUnreadable:
          pushUnreadableSpec(lookup.path, kScaleDefUnreadableMessage);
          return BtStr();
        case SpecLookup::kLoaded:
          return isSet(lookup.spec.SCALEDEF.path) ? lookup.spec.SCALEDEF.path : flat;
      }
      return BtStr();
    }
    case kSubjectLocation: {
      BtStr name;
      if (isSet(project.fileName)) BtSplitPath(project.fileName.c_str(), nullptr, &name, nullptr);
      if (name.isNull()) return name;
      unsigned dot = 0;
      // Cuts at the first dot, so that all projects of subject "s1", such as "s1.walk" and
      // "s1.run", share one scale definition.
      if (name.find('.', &dot)) name = name.left(static_cast<int>(dot));
      return scalingPath(project, subjectDir(dirs), name + "/" + name + ".sdf",
                         BtSystemEnv::shared(), std::cerr, dirs);
    }
    case kCaptureLocation: {
      const BtStr capture = captureDir(project);
      const BtStr base = projectBaseName(project);
      // Leaves the switch and so ends in the common error below, as an unknown kind does. The
      // missing name in the subject case returns null without a message.
      if (capture.isNull() || base.isNull()) break;
      return BtJoinPath(capture, base + ".sdf");
    }
    default:
      break;
  }
  pushGlobalError(kScaledefMessage);
  return BtStr();
}

BtStr defaultUnscaledBodyDefFile(const BhProject& project, BtAppDirs& dirs) {
  return specRuleFile(project, dirs,
                      {&BhProject::UNSCALED_BODY_DEF, &BhProblemSpec::UNSCALEDBODYDEF,
                       kUnscaledMessage, kUnscaledMessage},
                      ".bdf");
}

BtStr defaultSearchParamsFile(const BhProject& project, BtAppDirs& dirs) {
  return specRuleFile(project, dirs,
                      {&BhProject::SEARCH_PARAMS, &BhProblemSpec::SEARCHPARAMETERS,
                       kSearchParamsMessage, kSearchParamsMessage},
                      ".sch");
}

// Only the capture location has a path of its own; any other kind takes the default rule with the
// problem specification.
BtStr searchParamsFileAt(const BhProject& project, int kind, BtAppDirs& dirs) {
  if (isSet(project.SEARCH_PARAMS)) return project.SEARCH_PARAMS;
  if (kind == kCaptureLocation) return captureFile(project, ".sch");
  return defaultSearchParamsFile(project, dirs);
}

// There is no default for the subject location, which gives null like an unknown kind;
// defaultBodyDefDirAt therefore handles that kind itself.
BtStr defaultBodyDefFileAt(const BhProject& project, int kind, BtAppDirs& dirs) {
  if (isSet(project.BODY_DEF)) return project.BODY_DEF;
  if (kind == kProblemSpecLocation) {
    return probspecFile(dataDirNoSlash(dirs), problemBaseName(project), ".bdf");
  }
  if (kind == kCaptureLocation) {
    return joined({captureDir(project), "/", captureName(project), ".bdf"});
  }
  return BtStr();
}

// Does not return the BODY_DEF entry but builds a name that fits the location: the problem, the
// capture or the full project name. The entries still matter through bodyDefDirAt, which may take
// the directory from PROBLEM_DEF or BODY_DEF.
BtStr bodyDefFileUnder(const BhProject& project, int kind, BtAppDirs& dirs) {
  const BtStr name = kind == kProblemSpecLocation ? problemBaseName(project)
                     : kind == kSubjectLocation   ? captureName(project)
                                                  : projectBaseName(project);
  if (name.isNull()) return name;
  const BtStr directory = bodyDefDirAt(project, kind, dirs, BtSystemEnv::shared(), std::cerr);
  return BtJoinPath(directory, name + ".bdf");
}

BtStr defaultSysVarPredictionFile(const BhProject& project, BtAppDirs& dirs) {
  if (problemBaseName(project).isNull()) {
    pushGlobalError(kPredictionMessage);
    return BtStr();
  }
  const BtStr root = dataDirNoSlash(dirs);
  const BtStr base = projectBaseName(project);
  const BtStr inSubject = resolved(joined({root, "/subject/", base, "/", base, ".bmo"}));
  // The existence test uses the resolved name, so it applies to the very path that is returned.
  if (isSet(existingOrNull(inSubject))) return inSubject;
  return resolved(joined({root, "/probspec/", base, "/", base, ".bmo"}));
}

// Models have a flat folder of their own, so problem "walk" falls back to "/data/model/walk.mdl".
// Only this fallback is resolved for compression; a path from the specification is used as
// written.
BtStr defaultGfxModelFile(const BhProject& project, BtAppDirs& dirs) {
  return specRuleFile(
      project, dirs,
      {&BhProject::GFX_MODEL, &BhProblemSpec::MODEL, kGfxModelMessage, kGfxModelMessage},
      [](const BtStr& root, const BtStr& problem) {
        return resolved(joined({root, "/model/", problem, ".mdl"}));
      },
      [](const BtStr& named) { return named; });
}

// --- Directories
// -----------------------------------------------------------------------------------

BtStr defaultMeasuredDir(const BhProject& project, BtAppDirs& dirs) {
  // For this and the following one-line functions, a null file gives a null directory, and
  // messages the file function pushed stay on globalErrorChain.
  return dirOf(defaultMeasuredFile(project, dirs));
}
BtStr defaultRawDataDir(const BhProject& project) { return dirOf(defaultRawDataFile(project)); }
BtStr defaultGlobIdsDir(const BhProject& project) { return dirOf(defaultGlobIdsFile(project)); }
BtStr defaultMotionDir(const BhProject& project) { return dirOf(defaultMotionFile(project)); }
BtStr defaultGfxScalingDir(const BhProject& project, BtAppDirs& dirs, BtAbstractEnv& env,
                           std::ostream& errorStream) {
  return dirOf(defaultGfxScalingFile(project, dirs, env, errorStream));
}
BtStr limitsDirAt(const BhProject& project, int kind, BtAppDirs& dirs) {
  return dirOf(limitsFileAt(project, kind, dirs));
}
BtStr problemDefinitionDirAt(const BhProject& project, int kind, BtAppDirs& dirs) {
  return dirOf(problemDefinitionFileAt(project, kind, dirs));
}
BtStr scaleDefDirAt(const BhProject& project, int kind, BtAppDirs& dirs) {
  return dirOf(scaleDefFileAt(project, kind, dirs));
}
BtStr defaultSysVarPredictionDir(const BhProject& project, BtAppDirs& dirs) {
  return dirOf(defaultSysVarPredictionFile(project, dirs));
}

// Covers both a missing raw data path and one without a directory part; in the second case
// captureDir can still answer ".".
BtStr rawDataDirOrCapture(const BhProject& project) {
  const BtStr directory = defaultRawDataDir(project);
  return isSet(directory) ? directory : captureDir(project);
}

BtStr globIdsDirOrCapture(const BhProject& project) {
  const BtStr directory = defaultGlobIdsDir(project);
  return isSet(directory) ? directory : captureDir(project);
}

// Always has an answer, but errors from the file lookup stay on the chain, unlike in the functions
// that use directoryOrQuietFallback.
BtStr defaultScaleDefDir(const BhProject& project, BtAppDirs& dirs) {
  const BtStr directory = dirOf(defaultScaleDefFile(project, dirs));
  return isSet(directory) ? directory : dataDirNoSlash(dirs) + "/probspec";
}

namespace {

// The directory of a file whose errors are not wanted: they are cleared and
// the fallback is answered.
BtStr directoryOrQuietFallback(const BtStr& file, const BtStr& fallback) {
  const BtStr directory = dirOf(file);
  if (isSet(directory)) return directory;
  // The file argument was worked out before this call, so its errors are already on the chain and
  // go now. Older messages are dropped with them.
  globalErrorChain.clear();
  return fallback;
}

}  // namespace

BtStr defaultUnscaledBodyDefDir(const BhProject& project, BtAppDirs& dirs) {
  return directoryOrQuietFallback(defaultUnscaledBodyDefFile(project, dirs),
                                  dataDirNoSlash(dirs) + "/probspec/");
}

BtStr defaultSearchParamsDir(const BhProject& project, BtAppDirs& dirs) {
  return directoryOrQuietFallback(defaultSearchParamsFile(project, dirs),
                                  dataDirNoSlash(dirs) + "/probspec/");
}

BtStr defaultGfxModelDir(const BhProject& project, BtAppDirs& dirs) {
  return directoryOrQuietFallback(defaultGfxModelFile(project, dirs),
                                  dataDirNoSlash(dirs) + "/model/");
}

BtStr defaultBodyDefDirAt(const BhProject& project, int kind, BtAppDirs& dirs) {
  // Answers the folder that holds all subjects, whatever BODY_DEF says.
  if (kind == kSubjectLocation) return dataDirNoSlash(dirs) + "/subject/";
  return dirOf(defaultBodyDefFileAt(project, kind, dirs));
}

BtStr defaultProblemSpecDir(const BhProject& project, BtAppDirs& dirs) {
  if (project.PROBLEM_SPEC.isNull()) return dataDirNoSlash(dirs) + "/probspec/";
  return dirOf(project.PROBLEM_SPEC);
}

// The fallback is the capture folder, whereas defaultEstPositionFile falls back to the problem's
// folder under "probspec".
BtStr defaultEstPositionDir(const BhProject& project) {
  return isSet(project.EST_POSITION) ? dirOf(project.EST_POSITION) : captureDir(project);
}

BtStr defaultThreeDDataDir(const BhProject& project) {
  return isSet(project.THREEDDATA) ? dirOf(project.THREEDDATA) : captureDir(project);
}

// The entry that overrides the default depends on the kind: PROBLEM_DEF for the problem location,
// BODY_DEF for the subject, and none for the capture, where captureDir decides.
BtStr bodyDefDirAt(const BhProject& project, int kind, BtAppDirs& dirs, BtAbstractEnv& env,
                   std::ostream& errorStream) {
  switch (kind) {
    case kProblemSpecLocation:
      if (isSet(project.PROBLEM_DEF)) return dirOf(project.PROBLEM_DEF);
      return joined({dataDirNoSlash(dirs), "/probspec/", problemBaseName(project)});
    case kSubjectLocation:
      if (isSet(project.BODY_DEF)) return dirOf(project.BODY_DEF);
      // The capture name is passed in the place of a file name, so the result is the subject's
      // folder, for example "/data/subject/s1" in the flat style.
      return scalingPath(project, subjectDir(dirs), captureName(project), env, errorStream, dirs);
    case kCaptureLocation:
      return captureDir(project);
    default:
      return BtStr();
  }
}

BtStr bodyDefDirAt(const BhProject& project, int kind) {
  return bodyDefDirAt(project, kind, BtAppDirs::instance(), BtSystemEnv::shared(), std::cerr);
}

BtStr defaultSubjectModelDir(const BhProject& project, BtAppDirs& dirs) {
  const BtStr directory = dirOf(project.BODY_DEF);
  // The folder of BODY_DEF is used only if it is really there; a stale or missing entry leads to
  // the common subject directory.
  if (isSet(directory) && BtIsDirectory(directory.c_str(), true)) return directory;
  return subjectDir(dirs);
}

// Keeps the search order of defaultLimitsFile, but is more lenient: without a problem name it
// answers the subject's folder instead of an error.
BtStr defaultLimitsDir(const BhProject& project, BtAppDirs& dirs) {
  if (isSet(project.LIMITS)) return dirOf(project.LIMITS);
  // Without a capture folder or project name the search stops here, even if a problem
  // specification could have supplied limits.
  if (captureDir(project).isNull() || projectBaseName(project).isNull()) return BtStr();
  const BtStr root = dataDirNoSlash(dirs);
  BtStr second;
  const BtStr existing = existingLimitsCandidate(project, root, &second);
  if (isSet(existing)) return dirOf(existing);
  if (problemBaseName(project).isNull()) return dirOf(second);
  SpecLookup lookup = lookUpSpec(project, root);
  switch (lookup.outcome) {
    // A missing problem name has already returned above, so in practice this is the case of a
    // specification that was not found.
    case SpecLookup::kNoProblem:
    case SpecLookup::kNotFound:
      return root + "/probspec/";
    case SpecLookup::kUnreadable:
      pushUnreadableSpec(lookup.path, kLimitsMessage);
      return BtStr();
    case SpecLookup::kLoaded:
      break;
  }
  return isSet(lookup.spec.LIMITS.path) ? dirOf(lookup.spec.LIMITS.path) : root + "/probspec/";
}

// Looks at the problem's side only: the LIMITS entry and existing capture or subject files are
// ignored. The fallback is the problem's own folder, such as "/data/probspec/walk/".
BtStr defaultProblemSpecLimitsDir(const BhProject& project, BtAppDirs& dirs) {
  const BtStr root = dataDirNoSlash(dirs);
  SpecLookup lookup = lookUpSpec(project, root);
  const BtStr problemDir = joined({root, "/probspec/", problemBaseName(project), "/"});
  switch (lookup.outcome) {
    case SpecLookup::kNoProblem:
      return root + "/probspec/";
    case SpecLookup::kNotFound:
      return problemDir;
    case SpecLookup::kUnreadable:
      pushUnreadableSpec(lookup.path, kLimitsMessage);
      return BtStr();
    case SpecLookup::kLoaded:
      break;
  }
  return isSet(lookup.spec.LIMITS.path) ? dirOf(lookup.spec.LIMITS.path) : problemDir;
}

// --- Project files
// ---------------------------------------------------------------------------------

BtStr projectPathFor(const BtStr& name, BtAppDirs& dirs) {
  if (name.isNull() || name.length() == 0) return name;
  // A name that starts with a dot or slash is taken as a path and returned as it is, without
  // adding ".prj" or testing for the file.
  if (name[0] == '.' || name[0] == '/') return name;
  const BtStr withExtension =
      name.length() > 3 && name.endsWith(BtStr(".prj")) ? name : name + ".prj";
  // A project in the working directory wins over one in the capture directory. The absolute form
  // keeps the result valid if the working directory changes later.
  if (fileExists(withExtension.c_str())) return BtAbsolutePath(withExtension.c_str());
  // Plain concatenation, so appCaptureDir has to end with a slash. The file need not exist, which
  // also allows names for new projects.
  return appCaptureDir(dirs) + withExtension;
}

// Checks only that the file opens and that its header is accepted; the rest is not read here. A
// null path is treated as an empty one and reported as a file that cannot be opened.
bool isProjectFile(const char* path) {
  BtIFStream in(path != nullptr ? path : "", &globalErrorChain);
  if (!in.is_open()) {
    pushGlobalErrorf("Unable to open file '%s'.", path != nullptr ? path : "");
    return false;
  }
  return checkProjectHeader(in);
}

BtStr tempCaptureDir(BtAppDirs& dirs) { return dataDirNoSlash(dirs) + "/capture/tmp/"; }

bool isProjectNewerOnDisk(const BhProject& project) {
  if (project.fileName.isNull()) return false;
  const std::int64_t time = BtFileModTime(project.fileName.c_str(), false);
  // A time of 0 means that none could be obtained, so such a file is not reported as newer. Equal
  // times do not count as newer either.
  return time != 0 && static_cast<std::uint64_t>(time) > project.modificationTime;
}
