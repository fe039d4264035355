/*
 * Reads, checks, edits and writes a problem specification: a two-line header, then tag/value
 * entries for file paths, a match kind and user values. One table ties tags to the fields they
 * fill, and lookup, clearing, comparing, stamping and writing run over it. Loading goes from file
 * checks through the header to the entry loop, and stops at the first failure with a message on
 * the chosen error chain. The entry loop uses null paths to detect repeats, so the paths must be
 * cleared before it runs. Saving runs the other way and judges success only after the stream is
 * closed.
 */
#include "formats/project/bh_problem_spec.h"

#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

#include "toolkit/core/bt_comp_stream.h"
#include "toolkit/core/bt_data_file_header.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/core/bt_tag_writer.h"
#include "toolkit/core/bt_text_position.h"

namespace {

// One path entry of the file: its tag, the field it fills, the name its
// messages use, and whether the file may be a compressed variant of its name.
struct PathEntry {
  const char* tag;
  // A pointer to member, so one constant table serves whichever BhProblemSpec it is applied to
  // with .* or ->*.
  BtFileStamp BhProblemSpec::*field;
  // Differs from the tag only for the UNSCALEDMODELS alias, whose repeat is reported under the
  // name of the field it shares.
  const char* fieldName;
  bool allowCompressed;
};

// In the order in which the writer writes them; UNSCALEDMODELS is only read.
constexpr PathEntry kPathEntries[] = {
    {"MODEL", &BhProblemSpec::MODEL, "MODEL", true},
    {"PROBDEF", &BhProblemSpec::PROBDEF, "PROBDEF", false},
    {"UNSCALEDBODYDEF", &BhProblemSpec::UNSCALEDBODYDEF, "UNSCALEDBODYDEF", false},
    {"SCALEDEF", &BhProblemSpec::SCALEDEF, "SCALEDEF", false},
    {"LIMITS", &BhProblemSpec::LIMITS, "LIMITS", false},
    {"SEARCHPARAMETERS", &BhProblemSpec::SEARCHPARAMETERS, "SEARCHPARAMETERS", false},
};
// Kept out of kPathEntries because it shares a field with UNSCALEDBODYDEF: inside the table, the
// writer would emit the same path twice, and the reader would refuse the second one as a repeat.
constexpr PathEntry kUnscaledModelsEntry = {"UNSCALEDMODELS", &BhProblemSpec::UNSCALEDBODYDEF,
                                            "UNSCALEDBODYDEF", false};
constexpr char kMatchTag[] = "Match";

// The first line may hold at most this many characters.
constexpr int kMaxMagicLineLength = 79;

// The keyword minus its colon equals the tag: the text tag + ": " + value
// begins with the keyword exactly when that holds.
const PathEntry* findPathEntry(const BtStr& tag) {
  for (const PathEntry& entry : kPathEntries) {
    if (tag == entry.tag) return &entry;
  }
  if (tag == kUnscaledModelsEntry.tag) return &kUnscaledModelsEntry;
  return nullptr;
}

// Covers the alias too, since findPathEntry knows it. A user value stored under one of these names
// would be read back as a path or a match kind.
bool isKeywordName(const BtStr& key) {
  return findPathEntry(key) != nullptr || key == kMatchTag;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

const char* textOf(const BtStr& path) { return path.isNull() ? "" : path.c_str(); }

// Sets the field from a path entry's value: references expanded, the time of
// the file when it exists, else 0.
void assignPath(BtFileStamp& stamp, const BtStr& value, bool allowCompressed) {
  stamp.path = value.withEnvPathExpanded();
  // Zeroed before the existence test, so a missing file leaves 0 and not the time of an earlier
  // path.
  stamp.stamp = 0;
  if (stamp.exists(allowCompressed)) stamp.update(allowCompressed);
}

// The kind named at the front of a Match value, or -1.
int matchKindOf(const BtStr& value) {
  // Only the front of the value is compared, so "BodyID extra" is accepted as BodyID. Neither word
  // begins with the other, so the order of the two tests does not matter.
  if (value.comparePrefix(kProblemSpecBodyIdWord) == 0) return BhProblemSpec::kMatchBodyId;
  if (value.comparePrefix(kProblemSpecBodyNameWord) == 0) return BhProblemSpec::kMatchBodyName;
  return -1;
}

void writePathEntry(BtTagWriter& writer, const char* tag, const BtFileStamp& stamp) {
  // Only null means unset; an empty but non-null path still goes to the writer.
  if (stamp.path.isNull()) return;
  writer.writeTag(BtStr(tag), stamp.path.pathToStore(dataDirVariableName()));
}

}  // namespace

// --- BhProblemSpec -----------------------------------------------------------------

BhProblemSpec::BhProblemSpec(const BhProblemSpec& other)
    : MODEL(other.MODEL),
      PROBDEF(other.PROBDEF),
      UNSCALEDBODYDEF(other.UNSCALEDBODYDEF),
      SCALEDEF(other.SCALEDEF),
      LIMITS(other.LIMITS),
      SEARCHPARAMETERS(other.SEARCHPARAMETERS),
      matchKind_(other.matchKind_) {}

bool BhProblemSpec::hasNoFiles() const {
  for (const PathEntry& entry : kPathEntries) {
    if (!(this->*entry.field).path.isNull()) return false;
  }
  return true;
}

bool BhProblemSpec::setMatchKind(int kind) {
  if (kind != kMatchBodyId && kind != kMatchBodyName) return false;
  matchKind_ = kind;
  return true;
}

// Null can only mean that the key is absent: setUserValue refuses null values and the parser turns
// them into "" before storing.
BtStr BhProblemSpec::userValue(const BtStr& key) const {
  if (key.isNull()) return BtStr();
  const auto found = userValues_.find(key);
  return found == userValues_.end() ? BtStr() : found->second;
}

bool BhProblemSpec::setUserValue(const BtStr& key, const BtStr& value) {
  if (key.isNull() || value.isNull() || isKeywordName(key)) return false;
  const char* text = key.c_str();
  // The reader ends a tag at the first ':', so a key "a:b" would come back as key "a" with a value
  // starting with "b".
  if (std::strpbrk(text, ":\n\r") != nullptr || text[0] == '#') return false;
  // Keys are trimmed when read, so " a" would come back as "a". The length test keeps the last
  // index from becoming -1 for an empty key.
  if (key.length() > 0 && (isBlank(text[0]) || isBlank(text[key.length() - 1]))) return false;
  userValues_[key] = value;
  return true;
}

void BhProblemSpec::removeUserValue(const BtStr& key) {
  if (!key.isNull()) userValues_.erase(key);
}

void BhProblemSpec::refreshStamps() {
  for (const PathEntry& entry : kPathEntries) {
    BtFileStamp& stamp = this->*entry.field;
    // Unlike assignPath, this neither tests for existence nor resets the time to 0 first; the
    // outcome for a missing file is left to update.
    if (!stamp.path.isNull()) stamp.update(entry.allowCompressed);
  }
}

// Nulling the paths also resets the parser's repeat detection, which treats a non-null path as
// already given.
void BhProblemSpec::clearFiles() {
  for (const PathEntry& entry : kPathEntries) {
    BtFileStamp& stamp = this->*entry.field;
    stamp.path.setNull();
    stamp.stamp = 0;
  }
}

bool BhProblemSpec::operator==(const BhProblemSpec& other) const {
  for (const PathEntry& entry : kPathEntries) {
    const BtFileStamp& mine = this->*entry.field;
    const BtFileStamp& theirs = other.*entry.field;
    if (mine.path != theirs.path || mine.stamp != theirs.stamp) return false;
  }
  return matchKind_ == other.matchKind_ && userValues_ == other.userValues_;
}

// Skips the key checks because the key came from the reader; a repeated key overwrites the earlier
// value.
void BhProblemSpec::storeUserValue(const BtStr& key, const BtStr& value) {
  userValues_[key] = value;
}

// --- Reading -------------------------------------------------------------------------

bool checkProblemSpecMagic(std::istream& in, ErrorChain* chain) {
  ErrorChain* const target = chainOrGlobal(chain);
  char line[kMaxMagicLineLength + 1];
  // The buffer holds 79 characters and the terminator. A longer line sets failbit and is reported
  // as unreadable, as is empty input; a last line without a line end still passes.
  in.getline(line, sizeof line);
  if (in.fail()) {
    pushError(target, BtStr("Unable to read from file."));
    return false;
  }
  // Compares only the length of the magic, so text after it on the line, such as a '\r', is
  // accepted.
  if (std::strncmp(line, kProblemSpecMagic, std::strlen(kProblemSpecMagic)) != 0) {
    pushError(target, BtStr("Invalid datafile type."));
    return false;
  }
  return true;
}

bool checkProblemSpecVersion(std::istream& in, float* version, ErrorChain* chain) {
  ErrorChain* const target = chainOrGlobal(chain);
  char identifier = '\0';
  // Formatted input skips white space, so blank lines before the 'v' do no harm.
  if (!(in >> identifier)) {
    pushError(target, BtStr("Unable to read version identifier."));
    return false;
  }
  if (identifier != 'v') {
    pushError(target, BtStr("Version identifier not found."));
    return false;
  }
  float fileVersion = 0.0f;
  if (!(in >> fileVersion)) {
    pushError(target, BtStr("Unable to read datafile version number."));
    return false;
  }
  // The whole rest of the line, so that nothing of it is taken for an entry.
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  // When the input ends right after "v1.00", the number has already set eofbit and ignore then
  // adds failbit. Dropping failbit lets a header without entries pass, while eofbit and badbit
  // stay visible.
  in.clear(in.rdstate() & ~std::ios::failbit);
  // Only 1.0 itself: a later minor version may hold entries this reader
  // would take for user values.
  if (fileVersion != kProblemSpecVersion) {
    // For "v1.10" the message gives 1.10 as the file's version and 1.00 as the supported one.
    pushErrorf(target, "Unsupported datafile version %.2f.  Application supports version %.2f.",
               static_cast<double>(fileVersion), static_cast<double>(kProblemSpecVersion));
    return false;
  }
  if (version != nullptr) *version = fileVersion;
  return true;
}

bool checkProblemSpecHeader(std::istream& in, float* version, ErrorChain* chain) {
  // The order matters: the magic check consumes the first line, which leaves the stream at the
  // version. A failed magic skips the version check, so only one of them reports.
  return checkProblemSpecMagic(in, chain) && checkProblemSpecVersion(in, version, chain);
}

// Adds to what spec holds: a path already set counts as a repeat, earlier user values stay unless
// overwritten, and the kind stays when no Match entry is found.
bool parseProblemSpec(BhProblemSpec& spec, std::istream& in, ErrorChain* chain) {
  ErrorChain* const target = chainOrGlobal(chain);
  bool matchSeen = false;
  for (;;) {
    BtStr tag;
    BtStr value;
    bool isSingleValue = false;
    if (!readTag(in, tag, value, &isSingleValue, target)) return false;
    // A successful read with a null tag marks the end of the input, not an error.
    if (tag.isNull()) break;
    if (!isSingleValue) {
      pushError(target, BtStr("Multi-line user values are not supported."));
      return false;
    }
    // An entry without a value becomes "", so the code below never handles a null value.
    if (value.isNull()) value = "";

    if (const PathEntry* entry = findPathEntry(tag)) {
      BtFileStamp& stamp = spec.*(entry->field);
      // Both spellings fill the same field, so UNSCALEDBODYDEF followed by UNSCALEDMODELS is
      // refused here as a second UNSCALEDBODYDEF.
      if (!stamp.path.isNull()) {
        pushErrorf(target, "There can only be one %s.", entry->fieldName);
        return false;
      }
      assignPath(stamp, value, entry->allowCompressed);
    } else if (tag == kMatchTag) {
      // A separate flag is needed because the kind has no unset state: its default 0 is also what
      // BodyID stores.
      if (matchSeen) {
        pushError(target, BtStr("Match: identifier found twice."));
        return false;
      }
      const int kind = matchKindOf(value);
      if (kind < 0) {
        pushError(target, BtStr("Invalid identifier after Match: encountered."));
        return false;
      }
      matchSeen = true;
      // The result can be ignored, as matchKindOf yields only the two kinds that setMatchKind
      // accepts once -1 is ruled out.
      spec.setMatchKind(kind);
    } else {
      spec.storeUserValue(tag, value);
    }
  }

  // Entries may come in any order, so PROBDEF and Match can be checked against each other only
  // after the last one.
  if (!spec.PROBDEF.path.isNull() && !matchSeen) {
    pushError(target,
              BtStr("There MUST ba a Match: identifier if there is a problem definition."));
    return false;
  }
  if (matchSeen && spec.PROBDEF.path.isNull()) {
    pushError(target, BtStr("There MUST be a problem definition in order for there to be a "
                            "Match: identifier."));
    return false;
  }
  return true;
}

bool readProblemSpec(BhProblemSpec& spec, std::istream& in, ErrorChain* chain) {
  // Done before the header check, so a bad header leaves the six paths null and not those of an
  // earlier read.
  spec.clearFiles();
  if (!checkProblemSpecHeader(in, nullptr, chain)) {
    pushError(chainOrGlobal(chain), BtStr("File is not a valid problem specification file."));
    return false;
  }
  return parseProblemSpec(spec, in, chain);
}

bool loadProblemSpec(BhProblemSpec& spec, const BtStr& path, ErrorChain* chain) {
  ErrorChain* const target = chainOrGlobal(chain);
  const char* name = textOf(path);
  if (!BtCheckReadableCompressed(name, target)) return false;
  // Messages of the open go to the global chain whatever chain was passed; the caller's chain
  // receives the line pushed below.
  BtCompIFStream in(name, &globalErrorChain);
  if (!in.good()) {
    pushErrorf(target, "Unable to open '%s'.", name);
    return false;
  }
  {
    // Refers to the stream and the name, so the inner block ends its life before the stream is
    // closed.
    const BtTextPosition position(in, name);
    if (!readProblemSpec(spec, in, chain)) return false;
  }
  // A failing decompressor ends the data early, which the entries cannot
  // show; closing the stream tells.
  in.clear();
  // Reading to the end leaves state flags set; they were cleared just above so that the test after
  // this call reflects the close alone.
  in.close();
  if (in.fail()) {
    pushErrorf(target, "Unable to read '%s'.", name);
    return false;
  }
  return true;
}

// --- Writing -------------------------------------------------------------------------

void writeProblemSpecEntries(const BhProblemSpec& spec, std::ostream& out) {
  BtTagWriter writer(out);
  // The alias is not in the table, so a path read as UNSCALEDMODELS is written back as
  // UNSCALEDBODYDEF.
  for (const PathEntry& entry : kPathEntries) writePathEntry(writer, entry.tag, spec.*entry.field);
  // Follows the parser's rule that Match and PROBDEF occur together; writing one without the other
  // would give a file that parseProblemSpec refuses.
  if (!spec.PROBDEF.path.isNull()) {
    const char* word = spec.matchKind() == BhProblemSpec::kMatchBodyName ? kProblemSpecBodyNameWord
                                                                          : kProblemSpecBodyIdWord;
    writer.writeTag(BtStr(kMatchTag), word);
  }
  for (const auto& [key, value] : spec.userValues()) {
    if (value.isNull() || value.length() == 0) continue;
    writer.writeTag(key, value);
  }
}

void writeProblemSpec(const BhProblemSpec& spec, std::ostream& out) {
  writeDataFileHeader(out, kProblemSpecMagic, kProblemSpecVersion);
  writeProblemSpecEntries(spec, out);
}

bool saveProblemSpec(const BhProblemSpec& spec, const BtStr& path, ErrorChain* chain) {
  ErrorChain* const target = chainOrGlobal(chain);
  const char* name = textOf(path);
  if (!BtCheckWritable(name, target)) return false;
  BtCompOFStream out(name, target, std::ios::out | std::ios::trunc);
  if (!out.is_open() || !out.good()) {
    pushErrorf(target, "Unable to open '%s'.", name);
    return false;
  }
  writeProblemSpec(spec, out);
  out.flush();
  // A failed write replaces nothing: the previous file stays as it was.
  out.close();
  // Tested after the close because buffered or compressed data may reach the file only then, so a
  // good state before it proves little.
  if (out.fail()) {
    pushErrorf(target, "Unable to write '%s'.", name);
    return false;
  }
  return true;
}
