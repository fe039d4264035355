// The problem specification (".psp"): the data files that make up one kind of
// problem, how a solution is matched to the model, and free user values.
//
// File format (tag/value text; compressed variants are read through their
// decompressor):
//   Kel Problem Specification File          magic, at most 79 characters on
//   v1.00                                   the line; version exactly 1.0
//   MODEL: <path>
//   PROBDEF: <path>
//   UNSCALEDBODYDEF: <path>                 also read as UNSCALEDMODELS
//   SCALEDEF: <path>
//   LIMITS: <path>
//   SEARCHPARAMETERS: <path>
//   Match: BodyID | BodyName                required exactly when PROBDEF is
//                                           given; text after the word ignored
//   <key>: <value>                          any other single-line entry: a
//                                           user value
// The reader takes the entries in any order; names are case-sensitive. Each
// path entry and Match may appear at most once; a repeated user value
// replaces the earlier one. Block entries are refused.
// Paths as read have their "$NAME" references expanded with the process
// environment (trailing '/' of each value removed); paths as written have a
// leading data directory replaced by "$" and the data-directory variable's
// name (dataDirVariableName) and any other '$' that would expand written as
// 0x7F (BtStr::pathToStore), so that they read back unchanged.
//
// Written form (writeProblemSpec): the header, then "MODEL: path" (left out
// when MODEL is null), then PROBDEF, UNSCALEDBODYDEF, SCALEDEF, LIMITS,
// SEARCHPARAMETERS each when not null, then "Match: BodyID" / "Match:
// BodyName" when PROBDEF is not null, then "key: value" per user value in key
// order, values of length 0 left out. A value holding line ends is written
// with '\' continuations, so that it reads back.
//
// Data model (fields in order):
//   MODEL, PROBDEF, UNSCALEDBODYDEF, SCALEDEF, LIMITS, SEARCHPARAMETERS
//       BtFileStamp each: the path (null while unset) and the modification
//       time the file had when the path was read (0 when it did not exist).
//   match kind   int, kMatchBodyId (0) or kMatchBodyName (1); 0 at first
//   user values  std::map<BtStr, BtStr>, ordered by BtStr::operator<
// User keys are kept as the reader found them (the text before the entry's
// ':', trimmed). Keys set through setUserValue must read back as user
// values: setUserValue refuses keys with ':' or line ends and the keywords.
//
// Messages: every failure pushes an error on the chain given (null means
// globalErrorChain) and the operation answers false; fields set before the
// failure stay set.
//   header      "Unable to read from file."  "Invalid datafile type."
//               "Unable to read version identifier."
//               "Version identifier not found."
//               "Unable to read datafile version number."
//               "Unsupported datafile version %.2f.  Application supports
//                version %.2f."
//               then "File is not a valid problem specification file."
//   entries     "Multi-line user values are not supported."
//               "There can only be one MODEL." (PROBDEF, UNSCALEDBODYDEF,
//               SCALEDEF, LIMITS, SEARCHPARAMETERS alike)
//               "Match: identifier found twice."
//               "Invalid identifier after Match: encountered."
//               "There MUST ba a Match: identifier if there is a problem
//                definition."
//               "There MUST be a problem definition in order for there to be
//                a Match: identifier."
//               and the tag reader's own messages
//   files       the BtCheckReadable / BtCheckWritable messages,
//               "Unable to open '<path>'.", "Unable to read '<path>'." (the
//               data ended in a read error, such as a failing decompressor),
//               "Unable to write '<path>'." (the written file is removed)
#ifndef NADLET_FORMATS_PROJECT_BH_PROBLEM_SPEC_H
#define NADLET_FORMATS_PROJECT_BH_PROBLEM_SPEC_H

#include <iosfwd>
#include <map>

#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

// The magic and the keywords as they stand in the file.
inline constexpr char kProblemSpecMagic[] = "Kel Problem Specification File";
inline constexpr float kProblemSpecVersion = 1.0f;
inline constexpr char kProblemSpecModelKeyword[] = "MODEL:";
inline constexpr char kProblemSpecProbDefKeyword[] = "PROBDEF:";
inline constexpr char kProblemSpecUnscaledModelsKeyword[] = "UNSCALEDMODELS:";
inline constexpr char kProblemSpecUnscaledBodyDefKeyword[] = "UNSCALEDBODYDEF:";
inline constexpr char kProblemSpecScaleDefKeyword[] = "SCALEDEF:";
inline constexpr char kProblemSpecLimitsKeyword[] = "LIMITS:";
inline constexpr char kProblemSpecSearchParametersKeyword[] = "SEARCHPARAMETERS:";
inline constexpr char kProblemSpecMatchKeyword[] = "Match:";
inline constexpr char kProblemSpecBodyIdWord[] = "BodyID";
inline constexpr char kProblemSpecBodyNameWord[] = "BodyName";

class BhProblemSpec {
 public:
  static constexpr int kMatchBodyId = 0;
  static constexpr int kMatchBodyName = 1;
  using UserValues = std::map<BtStr, BtStr>;

  // All six paths null, their times 0, kind 0, no user values.
  BhProblemSpec() = default;
  // A copy of the six paths with their times and the kind; its user values
  // start empty, so a copy of a specification with user values compares
  // unequal to it.
  BhProblemSpec(const BhProblemSpec& other);
  // Assignment and moves take everything, user values included.
  BhProblemSpec& operator=(const BhProblemSpec& other) = default;
  BhProblemSpec(BhProblemSpec&& other) = default;
  BhProblemSpec& operator=(BhProblemSpec&& other) = default;
  ~BhProblemSpec() = default;

  // All six paths null.
  bool hasNoFiles() const;

  int matchKind() const { return matchKind_; }
  // Stores kMatchBodyId or kMatchBodyName; any other value is refused
  // (false, kind unchanged).
  bool setMatchKind(int kind);

  const UserValues& userValues() const { return userValues_; }
  // The value of key, or the null string.
  BtStr userValue(const BtStr& key) const;
  // Sets (or replaces) a user value. Refused (false) for a null key or value,
  // a key holding ':', '\n' or '\r', a key that begins with '#' or with or
  // ends in white space, and a key that names a keyword (MODEL, PROBDEF,
  // UNSCALEDBODYDEF, UNSCALEDMODELS, SCALEDEF, LIMITS, SEARCHPARAMETERS,
  // Match). Values read back trimmed.
  bool setUserValue(const BtStr& key, const BtStr& value);
  void removeUserValue(const BtStr& key);
  void clearUserValues() { userValues_.clear(); }

  // Every non-null path records its file's current modification time; MODEL
  // may be a compressed variant of its name, the others may not.
  void refreshStamps();

  // The six paths null, their times 0 (kind and user values stay).
  void clearFiles();

  // Paths (null equals null), times, kind and user values all equal.
  bool operator==(const BhProblemSpec& other) const;
  bool operator!=(const BhProblemSpec& other) const { return !(*this == other); }

  BtFileStamp MODEL;
  BtFileStamp PROBDEF;
  BtFileStamp UNSCALEDBODYDEF;
  BtFileStamp SCALEDEF;
  BtFileStamp LIMITS;
  BtFileStamp SEARCHPARAMETERS;

 private:
  friend bool parseProblemSpec(BhProblemSpec&, std::istream&, ErrorChain*);
  // Keeps an entry of the file as read, without the checks of setUserValue.
  void storeUserValue(const BtStr& key, const BtStr& value);

  int matchKind_ = kMatchBodyId;
  UserValues userValues_;
};

// Reads the file at path into spec: BtCheckReadable (a missing plain name
// whose ".gz" or ".Z" sibling exists is read through that sibling), open
// (the open's own messages go to globalErrorChain; its failure adds
// "Unable to open '<path>'." on chain), then readProblemSpec. A file that
// cannot be checked or opened leaves spec unchanged. True when nothing failed.
bool loadProblemSpec(BhProblemSpec& spec, const BtStr& path, ErrorChain* chain);

// Clears the six paths (clearFiles), checks the header and parses the
// entries. A bad header adds "File is not a valid problem specification
// file.". True when nothing failed.
bool readProblemSpec(BhProblemSpec& spec, std::istream& in, ErrorChain* chain);

// The two header lines; version (when not null) receives the file's version
// on success. Each answers false exactly when it pushed an error; messages
// already on the chain do not matter.
bool checkProblemSpecHeader(std::istream& in, float* version, ErrorChain* chain);
bool checkProblemSpecMagic(std::istream& in, ErrorChain* chain);
bool checkProblemSpecVersion(std::istream& in, float* version, ErrorChain* chain);

// The entries after the header, until the end of input or the first failure.
// A path entry records the file's modification time when the file exists.
bool parseProblemSpec(BhProblemSpec& spec, std::istream& in, ErrorChain* chain);

// BtCheckWritable, then the file is written (truncating; a name ending in
// ".gz", ".Z" or ".jpeg" through its compressor, so that loadProblemSpec reads
// it back) with writeProblemSpec, flushed and closed. A write that fails
// removes the file and adds "Unable to write '<path>'.". True when the file
// was written whole.
bool saveProblemSpec(const BhProblemSpec& spec, const BtStr& path, ErrorChain* chain);

// Header and entries; entries only. Errors show in the stream's state.
void writeProblemSpec(const BhProblemSpec& spec, std::ostream& out);
void writeProblemSpecEntries(const BhProblemSpec& spec, std::ostream& out);

#endif  // NADLET_FORMATS_PROJECT_BH_PROBLEM_SPEC_H
