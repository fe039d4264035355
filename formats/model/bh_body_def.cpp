/*
 * Reads, merges and writes the text form of a body definition: bodies with their base matrices,
 * several kinds of markers, and INCLUDE blocks. A read takes the source into memory, checks the
 * header and runs one reader over the sections, which are known by their order alone. The problem
 * definition decides which lines follow a body's matrix, so reading and writing need matching
 * ones. Included files are read the same way, recursively, then merged with marker numbers shifted
 * to keep each kind in its own block. Errors go to globalErrorChain, and several callers judge
 * success by new entries there instead of by return values.
 */
#include "formats/model/bh_body_def.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/core/bt_atomic_file.h"
#include "toolkit/core/bt_data_file_header.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_input_file.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/core/bt_text_position.h"
#include "toolkit/core/error_chain.h"

// Written as the first line and compared as a prefix by readHeader, so further text on that line
// is accepted.
const BtStr bodyDefinitionFileMagic("Kel Model File");

namespace {

// What one line after every real marker holds per camera; its content is
// never read.
const char* const kCameraLine = "       1         30      15.0";

// Strict comparison: a difference equal to the tolerance does not pass, nor does NaN.
bool within(float a, float b, float tolerance) { return std::fabs(a - b) < tolerance; }

}  // namespace

// --- Records -----------------------------------------------------------------------------

bool BhBDBody::operator==(const BhBDBody& other) const {
  // The matrix has a tolerance, but the type one length and direction must match exactly. A
  // direction of 0.1234567 written with six decimals therefore comes back as a different body,
  // while the matrix still matches.
  if (name != other.name) return false;
  for (int i = 0; i < 16; ++i) {
    if (!within(baseMatrix[i], other.baseMatrix[i], 0.0005f)) return false;
  }
  return typeOneLength == other.typeOneLength && typeOneDirection[0] == other.typeOneDirection[0] &&
         typeOneDirection[1] == other.typeOneDirection[1] &&
         typeOneDirection[2] == other.typeOneDirection[2];
}

// --- Lifetime ------------------------------------------------------------------------------

BhBodyDef& BhBodyDef::operator=(const BhBodyDef& other) {
  if (this != &other) assignFrom(other);
  return *this;
}

// The camera count, the problem definition and strict_ keep their values; a caller that needs them
// reset must do so itself.
void BhBodyDef::clear() {
  bodies_.deleteAll();
  realMarkers_.deleteAll();
  secondMarkers_.deleteAll();
  fixedMarkers_.deleteAll();
  doubleMarkers_.deleteAll();
  artificialMarkers_.deleteAll();
  includes_.clear();
}

void BhBodyDef::assignFrom(const BhBodyDef& other) {
  // Without this test, clear() would empty the source before it is copied.
  if (this == &other) return;
  // Needed for the includes in particular, which are appended to the list rather than replacing
  // it.
  clear();
  problemDef_ = other.problemDef_;
  cameras_ = other.cameras_;
  bodies_.assignCopies(other.bodies_);
  realMarkers_.assignCopies(other.realMarkers_);
  secondMarkers_.assignCopies(other.secondMarkers_);
  fixedMarkers_.assignCopies(other.fixedMarkers_);
  doubleMarkers_.assignCopies(other.doubleMarkers_);
  artificialMarkers_.assignCopies(other.artificialMarkers_);
  includes_.appendCopies(other.includes_);
}

// --- Lookups -------------------------------------------------------------------------------

const BhBDMarker* BhBodyDef::findMarker(int number) const {
  // The order settles duplicates: a real marker wins over a fixed, double or artificial one with
  // the same number. The second markers are not searched.
  for (const BhOwnedArray<BhBDMarker>* markers :
       {&realMarkers_, &fixedMarkers_, &doubleMarkers_, &artificialMarkers_}) {
    for (const BhBDMarker* marker : *markers) {
      if (marker != nullptr && marker->number == number) return marker;
    }
  }
  return nullptr;
}

const BhBDBody* BhBodyDef::findBody(const BtStr& name) const {
  for (const BhBDBody* body : bodies_) {
    // Slots can be null, because readBodies sizes the array first and may stop before filling it.
    if (body != nullptr && body->name == name) return body;
  }
  return nullptr;
}

// --- Reader ----------------------------------------------------------------------------------

namespace {

// readStream returns false for both early ends; the difference is whether the data read so far
// survives.
enum class ReadEnd {
  kComplete,
  kFailed,   // the definition is to be cleared
  kStopped,  // what was read stays (missing body, zero length, cancel)
};

// Reads the sections between the header and the INCLUDE blocks into a
// cleared definition.
class BodyDefReader {
 public:
  // The stream and the definition are held by reference and the problem definition by pointer, so
  // all three must outlive the reader.
  BodyDefReader(std::istream& is, BhBodyDef& def, const BhProblemDef* problemDef,
                const BtStr& suffix)
      : is_(is), def_(def), problemDef_(problemDef), suffix_(suffix) {}

  // The methods must be called in file order: counts, bodies, then the marker sections. Nothing in
  // the stream marks where a section begins.
  ReadEnd readCounts(int* bodyCount);
  ReadEnd readBodies(int bodyCount);
  // entriesPerRecord: 2 for artificial pairs. cameraLines follow every
  // record and are skipped.
  ReadEnd readMarkers(BhOwnedArray<BhBDMarker>& markers, const char* countMessage,
                      const char* numberMessage, const char* positionMessage, int entriesPerRecord,
                      int cameraLines);

 private:
  // Bytes left in the input (0 at its end); -1 when the stream cannot tell.
  long long bytesLeft();
  ReadEnd readBody(int index);
  bool readFloats(float* values, int n);

  std::istream& is_;
  BhBodyDef& def_;
  const BhProblemDef* problemDef_;
  BtStr suffix_;
};

long long BodyDefReader::bytesLeft() {
  // At the end tellg fails and could not tell; nothing is left either way.
  if (!is_.good()) return 0;
  // Measures by seeking to the end and back, so the read position is unchanged for the next
  // section.
  const std::istream::pos_type here = is_.tellg();
  if (here == std::istream::pos_type(-1)) return -1;
  is_.seekg(0, std::ios_base::end);
  const std::istream::pos_type end = is_.tellg();
  // Comes before the test of end, so the position is restored even when the size cannot be told.
  is_.seekg(here);
  if (end == std::istream::pos_type(-1)) return -1;
  return static_cast<long long>(end - here);
}

bool BodyDefReader::readFloats(float* values, int n) {
  for (int i = 0; i < n; ++i) {
    if (!bhReadFloat(is_, &values[i])) return false;
  }
  return true;
}

ReadEnd BodyDefReader::readCounts(int* bodyCount) {
  int cameras = 0;
  const bool camerasRead = bhReadInt(is_, &cameras);
  if (camerasRead) {
    bhSkipRest(is_);
    // Stored before the body count is read; it later tells how many lines to skip after each real
    // marker.
    def_.setCameraCount(cameras);
  }
  // A missing camera count and a missing body count give the same message.
  if (!camerasRead || !bhReadInt(is_, bodyCount)) {
    pushGlobalError("Unable to read number of bodies.");
    return ReadEnd::kFailed;
  }
  bhSkipRest(is_);
  // The count sizes the body array: a negative one, or one beyond the bytes
  // left (every body takes several), is unreadable.
  const long long left = bytesLeft();
  // The check must come before readBodies resizes: a stated count of 1000000 with 40 bytes left is
  // refused here instead of allocating that many slots. If the stream cannot tell its size, only
  // the sign is checked.
  if (*bodyCount < 0 || (left >= 0 && *bodyCount > left)) {
    pushGlobalError("Unable to read number of bodies.");
    return ReadEnd::kFailed;
  }
  return ReadEnd::kComplete;
}

// When a body fails or stops the read, the slots from that one on stay null; code that walks the
// bodies must allow for that.
ReadEnd BodyDefReader::readBodies(int bodyCount) {
  BhOwnedArray<BhBDBody>& bodies = def_.bodies();
  bodies.resize(bodyCount);  // null slots, filled as bodies are read
  BhSectionCancel cancel;
  for (int i = 0; i < bodyCount; ++i) {
    const ReadEnd end = readBody(i);
    if (end != ReadEnd::kComplete) return end;
    if (cancel.afterRecord()) {
      // A cancel comes after body i was stored, so the cut keeps it and drops the null slots
      // behind it.
      bodies.truncate(i + 1);
      return ReadEnd::kStopped;
    }
  }
  return ReadEnd::kComplete;
}

ReadEnd BodyDefReader::readBody(int index) {
  BtStr name;
  if (!name.readLineWithin(is_, kBtMaxLineLength)) {
    reportLongLine(is_, &globalErrorChain);
    return ReadEnd::kFailed;
  }
  if (name.isNull()) {
    pushGlobalErrorf("Unable to read body name of body #%d.", index + 1);
    return ReadEnd::kFailed;
  }
  // writeBody puts a blank before the name; trimming takes it off again.
  name.trimLeft();
  name.trimRight();

  // Three rotation rows followed by the translation.
  float rows[4][3];
  for (int row = 0; row < 4; ++row) {
    if (!readFloats(rows[row], 3)) {
      pushGlobalErrorf("Unable to read transformation row %d for '%s'.", row + 1,
                       messageExcerpt(name).c_str());
      return ReadEnd::kFailed;
    }
    bhSkipRest(is_);
  }
  // Owned locally until the end, so each early return frees the half-read body.
  auto body = std::make_unique<BhBDBody>();
  body->name = name;
  // File row 0 goes to elements 0, 4 and 8, row 1 to 1, 5 and 9. writeBody prints the elements in
  // the same arrangement.
  for (int k = 0; k < 3; ++k) {  // row k is column k of the rotation
    body->baseMatrix[k] = rows[k][0];
    body->baseMatrix[k + 4] = rows[k][1];
    body->baseMatrix[k + 8] = rows[k][2];
  }
  for (int k = 0; k < 3; ++k) body->baseMatrix[12 + k] = rows[3][k];

  // The suffix serves the lookup only: "arm" with suffix "_L" is looked up as "arm_L" but stored
  // as "arm". The merge in resolveIncludes adds the suffix to the stored name.
  const BtStr lookupName = name + suffix_;
  const BhPDDBodyMap* pdBody = problemDef_ != nullptr ? problemDef_->findBody(lookupName) : nullptr;
  // The type decides whether more lines follow the matrix, so without it the start of the next
  // body is unknown and reading cannot go on. With no problem definition this happens at the first
  // body.
  if (pdBody == nullptr) {
    pushGlobalError(BtStr("The base matrix for body '") + messageExcerpt(lookupName) +
                    "' is given, but there is no such body in the problem definition.");
    return ReadEnd::kStopped;
  }
  // A type one body has a length line and then a direction line; a type two body has the direction
  // line alone.
  if (pdBody->type & BhPDDBodyMap::kTypeOneFlag) {
    if (!bhReadFloat(is_, &body->typeOneLength)) {
      pushGlobalErrorf("Unable to read vector length for '%s'.",
                       messageExcerpt(pdBody->name).c_str());
      return ReadEnd::kFailed;
    }
    // Bodies before this one are kept, but this one is never stored and its slot stays null.
    if (body->typeOneLength == 0.0f) {
      pushGlobalError(BtStr("Body '") + messageExcerpt(name) + "' has a zero type one vector length.");
      return ReadEnd::kStopped;
    }
    bhSkipRest(is_);
  }
  if (pdBody->type & (BhPDDBodyMap::kTypeOneFlag | BhPDDBodyMap::kTypeTwoFlag)) {
    if (!readFloats(body->typeOneDirection, 3)) {
      pushGlobalErrorf("Unable to read vector direction for '%s'.",
                       messageExcerpt(pdBody->name).c_str());
      return ReadEnd::kFailed;
    }
    bhSkipRest(is_);
  }
  // Hands ownership to the slot, which is still null from the resize in readBodies.
  def_.bodies()[index] = body.release();
  return ReadEnd::kComplete;
}

ReadEnd BodyDefReader::readMarkers(BhOwnedArray<BhBDMarker>& markers, const char* countMessage,
                                   const char* numberMessage, const char* positionMessage,
                                   int entriesPerRecord, int cameraLines) {
  int count = 0;
  // A negative count is reported like an unreadable one.
  if (!bhReadInt(is_, &count) || count < 0) {
    pushGlobalError(countMessage);
    return ReadEnd::kFailed;
  }
  bhSkipRest(is_);
  // Markers are appended as they are read: the count sizes nothing.
  const long long entries = static_cast<long long>(count) * entriesPerRecord;
  BhSectionCancel cancel;
  for (long long k = 0; k < entries; ++k) {
    auto marker = std::make_unique<BhBDMarker>();
    if (!bhReadInt(is_, &marker->number)) {
      pushGlobalError(numberMessage);
      return ReadEnd::kFailed;
    }
    float position[3];
    if (!readFloats(position, 3)) {
      pushGlobalError(positionMessage);
      return ReadEnd::kFailed;
    }
    marker->x = position[0];
    marker->y = position[1];
    marker->z = position[2];
    bhSkipRest(is_);
    // Testing the stream ends the loop at the end of the input, so a huge camera count cannot keep
    // it spinning there.
    for (int c = 0; c < cameraLines && is_.good(); ++c) bhSkipLine(is_);
    // The marker is appended before the cancel is polled, so a cancelled read keeps it.
    markers.appendOwned(std::move(marker));
    if (cancel.afterRecord()) return ReadEnd::kStopped;
  }
  return ReadEnd::kComplete;
}

// Appends the rest of source to *text; false, after reportLongLine's message,
// at the first line of more than kBtMaxLineLength characters (a '\r' before
// the line feed not counted), whose rest is not read.
bool readBoundedText(std::istream& source, std::string* text, ErrorChain* chain) {
  // Reads from the buffer directly, so reaching the end does not set the source's own state flags.
  // A stream without a buffer counts as empty text.
  std::streambuf* const buffer = source.rdbuf();
  if (buffer == nullptr) return true;
  std::streamsize room = kBtMaxLineLength;
  for (int c = buffer->sbumpc(); c != std::char_traits<char>::eof(); c = buffer->sbumpc()) {
    if (c == '\n') {
      room = kBtMaxLineLength;
    } else if (--room < 0 && !(c == '\r' && buffer->sgetc() == '\n')) {
      reportLongLine(source, chain);
      return false;
    }
    text->push_back(static_cast<char>(c));
  }
  return true;
}

// An included definition with the suffix of its record.
struct IncludedBodyDef {
  BhBodyDef def;
  BtStr suffix;
};

}  // namespace

bool BhBodyDef::readHeader(std::istream& is) {
  char line[80];
  // Takes at most 79 characters and leaves the line feed; bhSkipLine then drops the rest of the
  // line.
  is.get(line, sizeof line, '\n');
  if (is.fail()) {
    // get() also fails when it stores no character. At the end of the input the eof flag is set
    // too, while an empty line sets the fail flag alone and goes on to fail the magic test.
    if (is.eof() || is.bad()) {
      pushGlobalError("Unable to read Header Identification.");
      return false;
    }
    is.clear();  // an empty first line
    line[0] = '\0';
  }
  bhSkipLine(is);
  if (std::strncmp(line, bodyDefinitionFileMagic.c_str(),
                   static_cast<std::size_t>(bodyDefinitionFileMagic.length())) != 0) {
    pushGlobalError("Invalid datafile header id.");
    return false;
  }
  is >> std::ws;
  // Drops the one character before the number, such as the 'v' of "v1.00", without checking which
  // it is.
  const bool letterRead = is.get() != std::char_traits<char>::eof();
  double version = 0.0;
  if (!letterRead || !(is >> version)) {
    pushGlobalError("Unable to read version number.");
    return false;
  }
  bhSkipRest(is);
  // Only the whole parts must agree, so 2.1 would match 2.9 but not 3.0.
  if (std::trunc(version) != std::trunc(static_cast<double>(kBodyDefinitionVersion))) {
    pushGlobalErrorf("Unsupported datafile version %.2f. Application uses version %.2f.", version,
                     static_cast<double>(kBodyDefinitionVersion));
    return false;
  }
  return true;
}

// False does not always mean empty: after kStopped, or after an error in the INCLUDE blocks, the
// sections already read remain. A bad header, an overlong line or kFailed leaves no bodies or
// markers.
bool BhBodyDef::readStream(std::istream& source, const BhProblemDef* def, const BtStr& suffix) {
  clear();
  // The rest of the input is taken into memory, so that counts can be checked
  // against the bytes that are left whatever stream it came from.
  // Messages about its lines name the file and line the source stands at.
  const BtTextPosition* const sourcePosition = BtTextPosition::of(source);
  // Taken before the text is read, because reading moves the source's position on.
  const long firstLine = sourcePosition != nullptr ? sourcePosition->line() : 1;
  std::string text;
  if (!readBoundedText(source, &text, &globalErrorChain)) return false;
  std::istringstream is(std::move(text));
  std::optional<BtTextPosition> position;
  if (sourcePosition != nullptr) {
    position.emplace(is, sourcePosition->fileName().c_str(), firstLine);
  }
  if (!readHeader(is)) {
    pushGlobalError(BtStr("Not a valid ") + bodyDefinitionFileMagic + ".");
    return false;
  }

  BodyDefReader reader(is, *this, def, suffix.isNull() ? BtStr("") : suffix);
  int bodyCount = 0;
  ReadEnd end = reader.readCounts(&bodyCount);
  // Each section runs only if the one before it completed; otherwise the next count would be read
  // from the wrong place.
  if (end == ReadEnd::kComplete) end = reader.readBodies(bodyCount);
  if (end == ReadEnd::kComplete) {
    // Each real marker is followed by one line per camera, hence the camera count from readCounts.
    end = reader.readMarkers(realMarkers_, "Unable to read number of real points.",
                             "Unable to read real marker number.", "Unable to read real position.",
                             1, cameras_);
  }
  if (end == ReadEnd::kComplete) {
    end = reader.readMarkers(fixedMarkers_, "Unable to read number of fixed markers.",
                             "Unable to read fixed marker number.",
                             "Unable to read fixed marker position.", 1, 0);
  }
  if (end == ReadEnd::kComplete) {
    end = reader.readMarkers(doubleMarkers_, "Unable to read number of double markers.",
                             "Unable to read double marker number.",
                             "Unable to read double marker position.", 1, 0);
  }
  if (end == ReadEnd::kComplete) {
    // The count in the file is of pairs, so each one stands for two entries; write() halves the
    // number again.
    end = reader.readMarkers(artificialMarkers_, "Unable to read number of artificial markers.",
                             "Unable to read artificial marker number.",
                             "Unable to read artificial marker position.", 2, 0);
  }
  if (end == ReadEnd::kFailed) clear();
  if (end != ReadEnd::kComplete) return false;
  return readIncludes(is);
}

bool BhBodyDef::readIncludes(std::istream& is) {
  // Collected separately and moved in at the end, so an error in a later block leaves includes_
  // empty rather than half filled.
  BhOwnedList<Include> fresh;
  for (;;) {
    BtStr tag;
    BtStr value;
    if (!readTag(is, tag, value, nullptr, &globalErrorChain)) return false;
    // A null tag without an error is the normal end of the input.
    if (tag.isNull()) break;
    if (tag.compareNoCase("INCLUDE") != 0) {
      pushGlobalError(BtStr("Unexpected key word \"") + messageExcerpt(tag) + "\".");
      return false;
    }
    auto include = std::make_unique<Include>();
    // The callback recognizes no tags, so this format adds none of its own to the block.
    if (!bhReadIncludeBlock(value, &include->fileName, &include->bodyNameSuffix,
                            [](const BtStr&, BtStr&) { return BhIncludeTag::kUnknown; })) {
      pushGlobalError(BtStr("Unable to read ") + tag + " section.");
      return false;
    }
    fresh.append(std::move(include));
  }
  includes_ = std::move(fresh);
  return true;
}

bool BhBodyDef::readWithSuffix(const BtStr& path, const BhProblemDef* def, const BtStr& suffix,
                               bool withIncludes) {
  const char* name = path.isNull() ? "" : path.c_str();
  // Lives until the method returns, so it also spans the nested reads that resolveIncludes starts.
  std::optional<BhIncludeScope> scope;
  if (withIncludes) {
    scope.emplace(name);
    if (!scope->check("Body definition", name)) return false;
  }
  if (!BtCheckReadable(name, &globalErrorChain)) return false;
  BtIFStream in(name, &globalErrorChain);
  if (!in.is_open()) {
    pushGlobalErrorf("Unable to open model file '%s'.", name);
    return false;
  }
  // Must exist before readStream, which looks it up to give messages the file name and line.
  const BtTextPosition position(in, name);
  BhChainMark mark;
  const bool complete = readStream(in, def, suffix);
  // Depends on new errors in the chain, not on complete, so the file is named only when there is a
  // message to explain.
  if (mark.newError()) pushGlobalErrorf("Unable to read '%s'.", name);
  // After an incomplete read includes_ is empty, so resolveIncludes returns true at once and the
  // result rests on complete.
  const bool resolved = !withIncludes || resolveIncludes(def);
  return complete && resolved;
}

bool BhBodyDef::read(const BtStr& path, const BhProblemDef* def, bool withIncludes) {
  return readWithSuffix(path, def, BtStr(""), withIncludes);
}

bool BhBodyDef::readBound(const BtStr& path, bool withIncludes) {
  return read(path, problemDef_, withIncludes);
}

// Success here means that no new error was pushed; the results of readStream and resolveIncludes
// are deliberately not used. A read that stops without an error therefore still goes on to the
// includes and the count check.
bool BhBodyDef::readStreamChecked(std::istream& is, const BhProblemDef* def, bool withIncludes) {
  BhChainMark mark;
  readStream(is, def, BtStr(""));
  if (mark.newError()) return false;
  if (withIncludes) {
    resolveIncludes(def);
    if (mark.newError()) return false;
  }
  // Comes after the includes are merged, so their bodies count too; null slots are counted as
  // well.
  checkBodyCount(bodies_.count(), def);
  return !mark.newError();
}

bool BhBodyDef::readStreamBound(std::istream& is, bool withIncludes) {
  readStreamChecked(is, problemDef_, withIncludes);
  return globalErrorChain.newestIsError();
}

// Reads the header alone and leaves the bodies and markers of this definition untouched.
bool BhBodyDef::probeFile(const BtStr& path) {
  const char* name = path.isNull() ? "" : path.c_str();
  if (!BtCheckReadable(name, &globalErrorChain)) return false;
  BtIFStream in(name, &globalErrorChain);
  if (!in.is_open()) {
    pushGlobalErrorf("Unable to open model file '%s'.", name);
    return false;
  }
  BhChainMark mark;
  const bool valid = readHeader(in);
  if (mark.newError()) {
    pushGlobalErrorf("Error reading '%s'.", name);
    return false;
  }
  return valid;
}

void BhBodyDef::checkBodyCount(int count, const BhProblemDef* def) const {
  // Without a problem definition, no bodies are expected, so a definition with bodies is reported.
  const int expected = def != nullptr ? def->bodies().count() : 0;
  if (count == expected) return;
  const char* mismatch =
      "The number of bodies in this body def (%d) does not match the number of bodies in the "
      "given problem def (%d).";
  const char* general = "The body def does not match the previously loaded problem def.";
  // In strict mode the mismatch is an error, which makes readStreamChecked return false; otherwise
  // it is a warning.
  if (strict_) {
    pushGlobalErrorf(mismatch, count, expected);
    pushGlobalError(general);
  } else {
    pushGlobalWarningf(mismatch, count, expected);
    pushGlobalWarning(general);
  }
}

namespace {

// Appends copies of the markers with their numbers raised by shift.
void appendShifted(BhOwnedArray<BhBDMarker>& target, const BtArray<BhBDMarker*>& markers,
                   int shift) {
  for (const BhBDMarker* marker : markers) {
    // Nulls are copied as nulls because the shifts are based on array counts, which include them.
    if (marker == nullptr) {
      target.append(nullptr);
      continue;
    }
    auto copy = std::make_unique<BhBDMarker>(*marker);
    copy->number = bhAddIds(copy->number, shift);
    target.appendOwned(std::move(copy));
  }
}

void appendSuffixed(BhOwnedArray<BhBDBody>& target, const BtArray<BhBDBody*>& bodies,
                    const BtStr& suffix) {
  for (const BhBDBody* body : bodies) {
    if (body == nullptr) {
      target.append(nullptr);
      continue;
    }
    auto copy = std::make_unique<BhBDBody>(*body);
    // Changes the copy only; the source definition keeps its names.
    if (!suffix.isNull() && suffix.length() > 0) copy->name += suffix;
    target.appendOwned(std::move(copy));
  }
}


// Merges included definitions into a definition one after another, each step
// giving what mergeBodyDefinitions(fresh, running, included, "", suffix)
// gives, in time linear in what is merged: a step raises the numbers of the
// fixed, double and artificial markers merged before it by counts of the
// included definition; these raises are summed per kind and added once by
// finish(). Numbers wrap around as in bhAddIds.
class RunningBodyMerge {
 public:
  // Call add() once per included definition, in order, then finish() once. In between, the numbers
  // of the fixed, double and artificial markers are not final.
  explicit RunningBodyMerge(BhBodyDef& def) : def_(def) {}

  void add(const BhBodyDef& b, const BtStr& suffix) {
    // Taken before the first append, since each append changes the counts of def_.
    const std::uint32_t rA = count(def_.realMarkers());
    const std::uint32_t fA = count(def_.fixedMarkers());
    const std::uint32_t dA = count(def_.doubleMarkers());
    const std::uint32_t aA = count(def_.artificialMarkers());
    const std::uint32_t rB = count(b.realMarkers());
    const std::uint32_t fB = count(b.fixedMarkers());
    const std::uint32_t dB = count(b.doubleMarkers());
    appendSuffixed(def_.bodies(), b.bodies(), suffix);
    appendShifted(def_.realMarkers(), b.realMarkers(), toId(rA));
    pendingFixed_ += rB;
    // finish() raises these new markers along with the old ones, so the total pending raise is
    // subtracted in advance. With 2 real and 1 fixed marker here and 1 of each in b, b's fixed
    // marker 2 becomes 2 + 3 - 1 = 4, and finish() makes it 5. The difference may wrap below zero;
    // adding modulo 2^32 cancels that out.
    appendShifted(def_.fixedMarkers(), b.fixedMarkers(), toId(rA + fA - pendingFixed_));
    // The real and the fixed markers of b both come before the double ones in the merged
    // numbering, so both counts are added.
    pendingDouble_ += rB + fB;
    appendShifted(def_.doubleMarkers(), b.doubleMarkers(), toId(rA + fA + dA - pendingDouble_));
    pendingArtificial_ += rB + fB + dB;
    appendShifted(def_.artificialMarkers(), b.artificialMarkers(),
                  toId(rA + fA + dA + aA - pendingArtificial_));
  }

  // The pending sums are not reset, so a second call would raise the numbers again.
  void finish() {
    raise(def_.fixedMarkers(), pendingFixed_);
    raise(def_.doubleMarkers(), pendingDouble_);
    raise(def_.artificialMarkers(), pendingArtificial_);
  }

 private:
  // Unsigned, so that the sums and differences in add() wrap around instead of overflowing.
  static std::uint32_t count(const BtArray<BhBDMarker*>& markers) {
    return static_cast<std::uint32_t>(markers.count());
  }
  static int toId(std::uint32_t value) { return static_cast<int>(value); }
  static void raise(BtArray<BhBDMarker*>& markers, std::uint32_t shift) {
    for (BhBDMarker* marker : markers) {
      if (marker != nullptr) marker->number = bhAddIds(marker->number, toId(shift));
    }
  }

  BhBodyDef& def_;
  // What is still to be added to every marker now in each array.
  std::uint32_t pendingFixed_ = 0;
  std::uint32_t pendingDouble_ = 0;
  std::uint32_t pendingArtificial_ = 0;
};

}  // namespace

// --- Includes --------------------------------------------------------------------------------

bool BhBodyDef::resolveIncludes(const BhProblemDef* def) {
  // Returns before the resets below, so a definition without includes keeps its camera count and
  // second markers.
  if (includes_.isEmpty()) return true;

  // All included files are read before the first merge, so an error in one leaves this
  // definition's bodies and markers as they were.
  std::vector<std::unique_ptr<IncludedBodyDef>> included;
  bool failed = false;
  includes_.forEach([&included, &failed, def](const Include& include) {
    // forEach cannot be left early; after a failure the remaining includes are passed over here.
    if (failed) return;
    auto sub = std::make_unique<IncludedBodyDef>();
    sub->suffix = include.bodyNameSuffix.isNull() ? BtStr("") : include.bodyNameSuffix;
    BhChainMark mark;
    // Nested includes are resolved within this call, so sub->def is already flat when it is
    // merged. The result is ignored: what counts is a new error.
    sub->def.readWithSuffix(include.fileName, def, sub->suffix, true);
    if (mark.newError()) {
      pushGlobalError("Unable to include sub-body def data.");
      failed = true;
      return;
    }
    included.push_back(std::move(sub));
  });
  if (failed) return false;

  // As running = mergeBodyDefinitions(running, included, "", suffix) for
  // each included definition in turn, but in place (RunningBodyMerge). The
  // result of a merge has no second markers, no camera count and no
  // includes.
  RunningBodyMerge merge(*this);
  for (const auto& sub : included) merge.add(sub->def, sub->suffix);
  merge.finish();
  cameras_ = 0;
  secondMarkers_.deleteAll();
  includes_.clear();
  return true;
}


// Numbers run in blocks: real markers of a and b, then fixed, double and artificial ones. If a has
// 2 real, 1 fixed and 1 double marker and b has 1 of each, a's double marker 4 becomes 4 + 2 = 6
// and b's 3 becomes 3 + 4 = 7. This assumes that each input is numbered in such blocks itself.
void mergeBodyDefinitions(BhBodyDef& target, const BhBodyDef& a, const BhBodyDef& b,
                          const BtStr& sa, const BtStr& sb) {
  const int rA = a.realMarkers().count();
  const int fA = a.fixedMarkers().count();
  const int dA = a.doubleMarkers().count();
  const int aA = a.artificialMarkers().count();
  const int rB = b.realMarkers().count();
  const int fB = b.fixedMarkers().count();
  const int dB = b.doubleMarkers().count();

  BhOwnedArray<BhBDBody> bodies;
  appendSuffixed(bodies, a.bodies(), sa);
  appendSuffixed(bodies, b.bodies(), sb);
  BhOwnedArray<BhBDMarker> real;
  appendShifted(real, a.realMarkers(), 0);
  appendShifted(real, b.realMarkers(), rA);
  BhOwnedArray<BhBDMarker> fixed;
  appendShifted(fixed, a.fixedMarkers(), rB);
  appendShifted(fixed, b.fixedMarkers(), rA + fA);
  BhOwnedArray<BhBDMarker> twin;
  appendShifted(twin, a.doubleMarkers(), rB + fB);
  appendShifted(twin, b.doubleMarkers(), rA + fA + dA);
  BhOwnedArray<BhBDMarker> artificial;
  appendShifted(artificial, a.artificialMarkers(), rB + fB + dB);
  appendShifted(artificial, b.artificialMarkers(), rA + fA + dA + aA);

  // Moved in only after everything is built, so target may be a or b itself. Its camera count,
  // second markers and includes are not touched.
  target.bodies() = std::move(bodies);
  target.realMarkers() = std::move(real);
  target.fixedMarkers() = std::move(fixed);
  target.doubleMarkers() = std::move(twin);
  target.artificialMarkers() = std::move(artificial);
}

// --- Writer ----------------------------------------------------------------------------------

namespace {

template <class T>
int nonNullCount(const BtArray<T*>& elements) {
  // The writer skips null slots, so the counts it prints must leave them out or the reader would
  // expect more records.
  int count = 0;
  for (const T* element : elements) count += element != nullptr ? 1 : 0;
  return count;
}

// The problem-definition body whose name equals name without regard to
// case; the first match decides.
const BhPDDBodyMap* bodyByNameNoCase(const BhProblemDef* def, const BtStr& name) {
  if (def == nullptr || name.isNull()) return nullptr;
  for (const BhPDDBodyMap* body : def->bodies()) {
    if (body != nullptr && !body->name.isNull() && body->name.compareNoCase(name.c_str()) == 0) {
      return body;
    }
  }
  return nullptr;
}

void writeBody(std::ostream& os, const BhBDBody& body, const BhProblemDef* def) {
  os << ' ' << (body.name.isNull() ? BtStr("") : body.name) << '\n';
  // Fixed notation holds for the whole body, including the type one lines.
  os << std::fixed << std::setprecision(6);
  const BtCoordSystem& m = body.baseMatrix;
  for (int k = 0; k < 3; ++k) {
    os << "  " << m[k] << "    " << m[k + 4] << "    " << m[k + 8] << '\n';
  }
  os << "  " << m[12] << "    " << m[13] << "    " << m[14] << '\n';
  const BhPDDBodyMap* pdBody = bodyByNameNoCase(def, body.name);
  // With no matching body the type is 0 and neither vector line is written. A reader whose problem
  // definition gives this body a type would then look for lines that are absent.
  const int type = pdBody != nullptr ? pdBody->type : 0;
  if (type & BhPDDBodyMap::kTypeOneFlag) os << "  " << body.typeOneLength << '\n';
  if (type & (BhPDDBodyMap::kTypeOneFlag | BhPDDBodyMap::kTypeTwoFlag)) {
    os << "  " << body.typeOneDirection[0] << "  " << body.typeOneDirection[1] << "  "
       << body.typeOneDirection[2] << '\n';
  }
  // Back to general notation for the markers, where a precision of 6 means significant digits:
  // 1234.5678 is written as 1234.57.
  os.unsetf(std::ios_base::floatfield);
}

void writeMarker(std::ostream& os, const BhBDMarker& marker) {
  os << "  " << marker.number << "   " << marker.x << "   " << marker.y << "   " << marker.z
     << '\n';
}

// The count is passed in rather than taken from the array, because null slots are left out and
// artificial markers are counted in pairs.
void writeMarkerSection(std::ostream& os, const BtArray<BhBDMarker*>& markers, int count,
                        const char* comment, int cameraLines) {
  os << count << comment << '\n';
  for (const BhBDMarker* marker : markers) {
    if (marker == nullptr) continue;
    writeMarker(os, *marker);
    // readMarkers skips the same number of lines after each real marker, so the two must stay in
    // step.
    for (int c = 0; c < cameraLines; ++c) os << kCameraLine << '\n';
  }
}

}  // namespace

bool BhBodyDef::write(std::ostream& os, const BhProblemDef* def) const {
  const int artificialEntries = nonNullCount(artificialMarkers_);
  // Checked before anything is written, so a refusal leaves the stream untouched. Halving an odd
  // number would lose a marker from the count.
  if (artificialEntries % 2 != 0) {
    pushGlobalErrorf(
        "The body def holds %d artificial marker points, which do not form pairs; it cannot be "
        "written.",
        artificialEntries);
    return false;
  }
  BhStreamFormatSaver saver(os);
  writeDataFileHeader(os, bodyDefinitionFileMagic.c_str(), kBodyDefinitionVersion);
  // Set explicitly, since the caller's stream or the header may have left another base, precision
  // or notation.
  os << std::dec << std::setprecision(6);
  os.unsetf(std::ios_base::floatfield);
  os << cameras_ << "    ; # of cameras\n";
  os << nonNullCount(bodies_) << "    ; # of bodies\n";
  for (const BhBDBody* body : bodies_) {
    if (body != nullptr) writeBody(os, *body, def);
  }
  writeMarkerSection(os, realMarkers_, nonNullCount(realMarkers_), "    ; # of real points",
                     cameras_);
  writeMarkerSection(os, fixedMarkers_, nonNullCount(fixedMarkers_), "    ; # of fixed points ", 0);
  writeMarkerSection(os, doubleMarkers_, nonNullCount(doubleMarkers_), "    ; # of double points",
                     0);
  writeMarkerSection(os, artificialMarkers_, artificialEntries / 2, "    ; # of artificial pairs",
                     0);
  includes_.forEach([&os](const Include& include) {
    const BtStr path = (include.fileName.isNull() ? BtStr("") : include.fileName)
                           .pathToStore(dataDirVariableName());
    os << "INCLUDE {\n";
    os << "  FILE_NAME: " << path << '\n';
    // A null suffix leaves the line out, whereas an empty one is still written.
    if (!include.bodyNameSuffix.isNull()) {
      os << "  BODY_NAME_SUFFIX: " << include.bodyNameSuffix << '\n';
    }
    os << "}\n";
  });
  return !os.fail();
}

bool BhBodyDef::writeFile(const BtStr& path, const BhProblemDef* def) const {
  const char* name = path.isNull() ? "" : path.c_str();
  if (!BtCheckWritable(name, &globalErrorChain)) return false;
  // The text is built first: a definition that cannot be written leaves no
  // file behind.
  BtOSStream text;
  if (!write(text, def)) return false;
  BtAtomicOFStream out(name, &globalErrorChain);
  if (!out.is_open()) {
    pushGlobalErrorf("Couldn't create file \"%s\".", name);
    return false;
  }
  out.write(text.text(), text.textLength());
  // Closed before the test, so that errors from the final flush are reported too.
  out.close();
  if (out.fail()) {
    pushGlobalErrorf("Unable to write '%s'.", name);
    return false;
  }
  return true;
}
