/*
 * Turns the text form of a problem definition into a BhProblemDef and back. Reading runs from path
 * to stream to a ProblemDefReader, which takes six counted sections after the header and then the
 * INCLUDE blocks up to the end of input. System variables have to be read before bodies, because
 * mapping entries are checked against the number of variables already stored. Failures go to
 * globalErrorChain, with callers adding wider context around the inner message. Writing first
 * checks that descriptions and body names would survive a later read, then emits the sections in
 * the order the reader expects.
 */
#include "formats/model/bh_problem_def_file.h"

#include <iomanip>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_set>

#include "toolkit/core/bt_atomic_file.h"
#include "toolkit/core/bt_comp_stream.h"
#include "toolkit/core/bt_data_file_header.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/core/bt_text_position.h"
#include "toolkit/core/error_chain.h"

const BtStr problemDefinitionFileMagic("Kel Problem Definition File");

namespace {

// Reader and writer share this width. The name field has no separator of its own when unquoted, so
// a different value here would split the fields of existing files at the wrong column.
constexpr int kNameFieldWidth = 20;

// Works on a copy, so the caller's text keeps its blanks. A null string stays null and is not
// turned into an empty one.
BtStr trimmed(const BtStr& text) {
  BtStr copy = text;
  if (!copy.isNull()) {
    copy.trimLeft();
    copy.trimRight();
  }
  return copy;
}

// Skips blanks and tabs, but not a line end.
void skipBlanks(std::istream& is) {
  while (is.peek() == ' ' || is.peek() == '\t') is.get();
}

}  // namespace

// --- Header and name fields ------------------------------------------------------------

bool readProblemDefinitionHeader(std::istream& is) {
  return readDataFileHeader(is, problemDefinitionFileMagic, &globalErrorChain,
                            kProblemDefinitionVersion);
}

void writeProblemDefinitionHeader(std::ostream& os) {
  writeDataFileHeader(os, problemDefinitionFileMagic.c_str(), kProblemDefinitionVersion);
}

// The header is consumed by the test. readStream reads the header itself, so a caller that goes on
// to it must first put the stream back at its start.
bool isProblemDefinitionStream(std::istream& is) {
  readProblemDefinitionHeader(is);
  return !globalErrorChain.newestIsError();
}

// Null is the failure result, and the reader methods test for it and add which name was missing. A
// field of twenty blanks is not null: it comes back as blanks, and the callers trim it and decide
// whether an empty name is acceptable.
BtStr readProblemDefinitionNameField(std::istream& is) {
  const int first = is.get();
  if (first == std::char_traits<char>::eof()) return BtStr();
  std::string text;
  // An unquoted field is counted by column, not by word. For "hip" the first character is already
  // taken and the loop takes 19 more, two letters and 17 blanks, which leaves the stream exactly
  // at the next field.
  if (first != '"') {
    text += static_cast<char>(first);
    // When the first character is itself a line end the loop is not entered, so the field cannot
    // run on into the following line.
    for (int n = 1; n < kNameFieldWidth && first != '\n'; ++n) {
      const int c = is.get();
      // get() at the end of input sets failbit along with eofbit. Dropping failbit alone lets a
      // last name without its padding count as read, while the stream still reports that the input
      // has ended.
      if (c == std::char_traits<char>::eof()) {
        // A field cut short by the end of input is still a field.
        is.clear(is.rdstate() & ~std::ios_base::failbit);
        break;
      }
      text += static_cast<char>(c);
      if (c == '\n') break;
    }
    return BtStr(text.c_str());
  }
  // A quoted name has no escape sequence: the next quote ends it. Blanks inside are kept, and the
  // twenty-character width plays no part.
  for (;;) {
    const int c = is.get();
    if (c == std::char_traits<char>::eof() || c == '\n') {
      pushGlobalError("Name has an opening quote but no closing quote.");
      return BtStr();
    }
    if (c == '"') break;
    // Tested after the closing quote and before appending, so a name of exactly kBtMaxLineLength
    // characters is accepted if its quote follows at once, and one more character is refused.
    if (text.size() == static_cast<std::size_t>(kBtMaxLineLength)) {
      reportLongLine(is, &globalErrorChain);
      return BtStr();
    }
    text += static_cast<char>(c);
  }
  // The blank belongs to the quoted form and is consumed here, so that the next field begins at
  // the same relative position as after an unquoted one. End of input right after the quote fails
  // this test too.
  if (is.get() != ' ') {
    pushGlobalError(BtStr("No space after closing quote around body name ") +
                    messageExcerpt(text.c_str()) + ".\n");
    return BtStr();
  }
  return BtStr(text.c_str());
}

// The length alone picks the form. A name of 3 characters gets 17 blanks, one of 20 gets none and
// touches whatever follows, and one of 21 is quoted. A null name counts as length 0 and becomes 20
// blanks.
void writeProblemDefinitionNameField(std::ostream& os, const BtStr& name) {
  const int length = name.isNull() ? 0 : name.length();
  if (length > kNameFieldWidth) {
    os << '"' << name << "\" ";
    return;
  }
  if (length > 0) os << name;
  for (int i = length; i < kNameFieldWidth; ++i) os << ' ';
}

// --- Mapping entries -----------------------------------------------------------------

bool readMappingTerm(std::istream& is, int highest, BhVarMapping::Term* term) {
  int sysVar = 0;
  if (!bhReadInt(is, &sysVar)) {
    pushGlobalError("Unable to read system variable id for coefficient.");
    return false;
  }
  // Variable ids count from 1, so with no system variables the highest is 0 and no term can pass.
  if (sysVar < 1 || sysVar > highest) {
    BtStr message =
        BtStr("Invalid system variable (") + bhIntText(sysVar) + ") in linear combination term.";
    // The upper bound is added to the message only when it was the bound that was broken; for an
    // id of 0 or below it would explain nothing.
    if (sysVar > highest) message += BtStr("  The highest variable is ") + bhIntText(highest) + ".";
    pushGlobalError(message);
    return false;
  }
  float coefficient = 0.0f;
  if (!bhReadFloat(is, &coefficient)) {
    pushGlobalError("Unable to read coefficient.");
    return false;
  }
  // Stored only after both numbers have been read and checked, so a failed call leaves the
  // caller's term as it was.
  term->sysVar = sysVar;
  term->coefficient = coefficient;
  return true;
}

// The id decides how much follows. Zero or a positive id is the whole entry, -1 brings a constant,
// and lower ids bring a constant and terms. The entry "-2", "0.500000", "1   2.000000" gives id
// -2, constant 0.5 and one term with coefficient 2 on variable 1. Numbers are parsed as float and
// then cast to T.
template <class T>
bool BhBasicVarMapping<T>::read(std::istream& is, int highest) {
  int readId = 0;
  if (!bhReadInt(is, &readId)) {
    pushGlobalError("Unable to read system variable id for mapping.");
    return false;
  }
  // There is no lower bound to test: 0 means no variable, and negative ids select the forms with a
  // constant.
  if (readId > highest) {
    pushGlobalError(BtStr("Invalid system variable (") + bhIntText(readId) +
                    ") specified for transformation.  The highest system variable is " +
                    bhIntText(highest) + ".");
    return false;
  }
  // The old constant and terms are dropped before the rest is read, so a mapping that is read
  // again keeps nothing from before. A failure further down leaves it partly filled, and the
  // caller has to discard it, as readBody does.
  id = readId;
  constant = T();
  terms.clear();
  if (readId < 0) {
    float readConstant = 0.0f;
    if (!bhReadFloat(is, &readConstant)) {
      pushGlobalError("Unable to constant for mapping.");
      return false;
    }
    constant = static_cast<T>(readConstant);
  }
  // Nothing is reserved for the announced number of terms. A count larger than the data simply
  // ends at the first term that cannot be read.
  const long long termCount = announcedTermCount(readId);
  for (long long k = 1; k <= termCount; ++k) {
    BhVarMapping::Term term;
    if (!readMappingTerm(is, highest, &term)) {
      pushGlobalError(BtStr("Unable to read linear combination term ") + bhIntText(k) + ".");
      return false;
    }
    appendTerm(term.sysVar, static_cast<T>(term.coefficient));
  }
  bhSkipLine(is);
  return true;
}

// Mirrors read: it stops after the id when that is 0 or more, after the constant for -1, and
// otherwise goes on to the terms. Precision and fixed notation come from the caller, and so does
// the line end after the entry, which is not written here.
template <class T>
void BhBasicVarMapping<T>::write(std::ostream& os) const {
  os << ' ' << std::setw(3) << id;
  if (id >= 0) return;
  os << "\n " << std::setw(3) << constant;
  if (id > -2) return;
  terms.forEach(
      [&os](const Term& term) { os << "\n    " << term.sysVar << "   " << term.coefficient; });
}

// The member templates are defined in this source file, so other translation units can link only
// against what is instantiated here. Another element type would need its own pair of lines.
template bool BhBasicVarMapping<float>::read(std::istream& is, int highest);
template void BhBasicVarMapping<float>::write(std::ostream& os) const;

// --- Reader --------------------------------------------------------------------------

namespace {

// Cancellation is kept apart from failure because it is no error in the input. readStream gives up
// on both, but the code here pushes no message of its own for a canceled section.
enum class SectionResult { kComplete, kFailed, kCanceled };

// Reads the sections of one problem definition into a cleared definition.
class ProblemDefReader {
 public:
  // Only references are kept, so the stream and the definition must outlive the reader.
  ProblemDefReader(std::istream& is, BhProblemDef& def) : is_(is), def_(def) {}

  SectionResult readSysVars();
  SectionResult readBodies();
  SectionResult readRealMarkers();
  SectionResult readFixMarkers();
  SectionResult readDoubleMarkers();
  SectionResult readArtificialMarkers();
  bool readIncludes();

 private:
  // Reads a count line; false after pushing message.
  bool readCount(const char* message, int* count);
  // Reads a marker count; a negative one pushes negativeMessage. *count 0
  // reads nothing.
  bool readMarkerCount(const char* message, const char* negativeMessage, int* count);
  // Calls readRecord count times (each appends one element), running the
  // cancel check after the 4th, 7th, ... record.
  template <class ReadRecord>
  SectionResult readRecords(int count, ReadRecord readRecord);

  bool readSysVar();
  bool readBody();
  bool readBodyOrder(const BtStr& nameField, BhPDDBodyMap* body);
  bool readRealMarker();
  bool readFixMarker();
  bool readDoubleMarker();
  bool readArtificialMarker();
  bool readIncludeBlock(const BtStr& block, BhProblemDef::Include* include);

  std::istream& is_;
  BhProblemDef& def_;
  // Trimmed names of the bodies accepted so far, used to refuse a name given twice. readBodies
  // empties it before it starts, and the comparison is exact, including case.
  std::unordered_set<std::string> bodyNames_;
};

bool ProblemDefReader::readCount(const char* message, int* count) {
  if (!bhReadInt(is_, count)) {
    pushGlobalError(message);
    return false;
  }
  // Drops the rest of the count line, where the writer puts its "# of ..." remark.
  bhSkipRest(is_);
  return true;
}

bool ProblemDefReader::readMarkerCount(const char* message, const char* negativeMessage,
                                       int* count) {
  if (!readCount(message, count)) return false;
  if (*count < 0) {
    pushGlobalError(negativeMessage);
    return false;
  }
  return true;
}

template <class ReadRecord>
SectionResult ProblemDefReader::readRecords(int count, ReadRecord readRecord) {
  BhSectionCancel cancel;
  for (int i = 0; i < count; ++i) {
    if (!readRecord()) return SectionResult::kFailed;
    // Asked after the record has been appended, so a canceled section holds whole records and no
    // partial one.
    if (cancel.afterRecord()) return SectionResult::kCanceled;
  }
  return SectionResult::kComplete;
}

// System variables -------------------------------------------------------------------

SectionResult ProblemDefReader::readSysVars() {
  int count = 0;
  if (!readCount("Unable to read number of system variables.", &count)) {
    return SectionResult::kFailed;
  }
  if (count < 0) {  // as unreadable as a missing count
    pushGlobalError("Unable to read number of system variables.");
    return SectionResult::kFailed;
  }
  return readRecords(count, [this] { return readSysVar(); });
}

bool ProblemDefReader::readSysVar() {
  int id = 0;
  if (!bhReadInt(is_, &id)) {
    pushGlobalError("Unable to read system variable id.");
    return false;
  }
  // The description is the rest of the line after the blanks that separate
  // it from the id: at most 79 characters.
  skipBlanks(is_);
  // The array holds 79 characters and the terminator. getline sets failbit when the line is
  // longer, so a description of 80 characters is a read failure and is not silently cut. An empty
  // description passes, because its line end is still extracted; input that ends right after the
  // id does not.
  char description[80];
  is_.getline(description, sizeof description);
  if (is_.fail()) {
    pushGlobalError("Unable to read system variable description.");
    return false;
  }
  auto var = std::make_unique<BhPDDSysVar>();
  var->id = id;
  var->description = trimmed(BtStr(description));
  def_.sysVars().appendOwned(std::move(var));
  return true;
}

// Bodies -------------------------------------------------------------------------------

SectionResult ProblemDefReader::readBodies() {
  int count = 0;
  if (!readCount("Unable to read number of bodies.", &count)) return SectionResult::kFailed;
  if (count < 0) {  // as unreadable as a missing count
    pushGlobalError("Unable to read number of bodies.");
    return SectionResult::kFailed;
  }
  bodyNames_.clear();
  return readRecords(count, [this] { return readBody(); });
}

bool ProblemDefReader::readBodyOrder(const BtStr& nameField, BhPDDBodyMap* body) {
  for (int k = 0; k < BhPDDBodyMap::kTransformationCount; ++k) {
    int value = 0;
    // An unreadable number is turned into 0, which lies outside the valid range, so the test below
    // reports both cases with one message.
    if (!bhReadInt(is_, &value)) value = 0;
    if (value < 1 || value > BhPDDBodyMap::kTransformationCount) {
      pushGlobalError(BtStr("Invalid transformation ") + bhIntText(value) +
                      " specified in transformation order.");
      pushGlobalError(BtStr("Unable to read transformation order for body ") +
                      messageExcerpt(nameField) + ".");
      return false;
    }
    body->order[k] = value;
  }
  bhSkipRest(is_);
  return true;
}

bool ProblemDefReader::readBody() {
  // Drops the single blank the writer puts before the name field. Skipping more would eat into a
  // field that is counted by column, and an empty name made of blanks would swallow part of the
  // parent field.
  is_.get();
  const BtStr nameField = readProblemDefinitionNameField(is_);
  if (nameField.isNull()) {
    pushGlobalError("Unable to read body name.");
    return false;
  }
  const BtStr parentField = readProblemDefinitionNameField(is_);
  if (parentField.isNull()) {
    pushGlobalError("Unable to read parent name.");
    return false;
  }
  // The body belongs to this pointer until the very end. Each early return destroys it, so the
  // definition receives only bodies that were read in full and passed the name checks.
  auto body = std::make_unique<BhPDDBodyMap>();
  if (!bhReadInt(is_, &body->id) || !bhReadInt(is_, &body->type)) {
    pushGlobalError(BtStr("Unable to read body id and type number for body ") +
                    messageExcerpt(nameField) + "\n.");
    return false;
  }
  bhSkipRest(is_);
  if (!readBodyOrder(nameField, body.get())) return false;

  // This is the number of system variables read, not the largest id among them. After two variable
  // lines a mapping may refer to 1 or 2, whatever ids those lines carry.
  const int highest = def_.sysVars().count();
  for (int k = 0; k < BhPDDBodyMap::kTransformationCount; ++k) {
    if (!body->mappings[k].read(is_, highest)) {
      pushGlobalError(BtStr("Unable to read transformation ") + bhIntText(k + 1) + " for body " +
                      messageExcerpt(nameField) + ".");
      return false;
    }
  }
  // The flags are separate bits. With flag values 1 and 2, a type of 3 has both extra lines, first
  // the type-one and then the type-two variable, in the order writeBodies emits them.
  if (body->type & BhPDDBodyMap::kTypeOneFlag) {
    if (!bhReadInt(is_, &body->typeOneVar)) {
      pushGlobalError("Unable to read type one variable");
      return false;
    }
    bhSkipRest(is_);
  }
  if (body->type & BhPDDBodyMap::kTypeTwoFlag) {
    if (!bhReadInt(is_, &body->typeTwoVar)) {
      pushGlobalError("Unable to read type two variable");
      return false;
    }
    bhSkipRest(is_);
  }

  // The names are judged after the whole body has been read, and the messages about a blank name
  // can therefore give the id.
  body->name = trimmed(nameField);
  if (body->name.length() == 0) {
    pushGlobalErrorf("Body with ID %d has no name.", body->id);
    return false;
  }
  // insert() reports false when the trimmed name is already present, which makes the lookup and
  // the registration a single step.
  if (!bodyNames_.insert(body->name.c_str()).second) {
    pushGlobalErrorf("Multiple bodies are named \"%s\".", messageExcerpt(body->name).c_str());
    return false;
  }
  // The parent has to be named, but it is not looked up among the bodies here, so the order of
  // bodies in the input does not matter to this check.
  body->parent = trimmed(parentField);
  if (body->parent.length() == 0) {
    pushGlobalErrorf("Body with ID %d has no parent name.", body->id);
    return false;
  }
  def_.bodies().appendOwned(std::move(body));
  return true;
}

// Markers -----------------------------------------------------------------------------

SectionResult ProblemDefReader::readRealMarkers() {
  int count = 0;
  if (!readMarkerCount("Unable to read number of Real markers.",
                       "The number of Real markers must be specified by a positive integer.",
                       &count)) {
    return SectionResult::kFailed;
  }
  return readRecords(count, [this] { return readRealMarker(); });
}

bool ProblemDefReader::readRealMarker() {
  auto marker = std::make_unique<BhPDDRealMarker>();
  if (!bhReadInt(is_, &marker->id) || !bhReadInt(is_, &marker->predictionType) ||
      !bhReadFloat(is_, &marker->weight)) {
    pushGlobalError("Unable to read Real marker ID, prediction type and weight.");
    return false;
  }
  // Skips the four blanks between weight and name. The count must match writeMarkers: with one
  // blank too few skipped, the field would start with a blank and lose its last column.
  is_.ignore(4);
  const BtStr body = readProblemDefinitionNameField(is_);
  if (body.isNull()) {
    pushGlobalError("Unable to read Real marker body name.");
    return false;
  }
  marker->bodyName = trimmed(body);
  def_.realMarkers().appendOwned(std::move(marker));
  return true;
}

SectionResult ProblemDefReader::readFixMarkers() {
  int count = 0;
  if (!readMarkerCount("Unable to read number of Fix markers.",
                       "The number of Fix markers must be specified by a positive integer.",
                       &count)) {
    return SectionResult::kFailed;
  }
  return readRecords(count, [this] { return readFixMarker(); });
}

bool ProblemDefReader::readFixMarker() {
  auto marker = std::make_unique<BhPDDFixMarker>();
  if (!bhReadInt(is_, &marker->id) || !bhReadFloat(is_, &marker->weight)) {
    pushGlobalError("Unable to read Fix marker ID and weight.");
    return false;
  }
  // Fix markers have two blanks before the name, where the other marker kinds have four.
  is_.ignore(2);
  const BtStr body = readProblemDefinitionNameField(is_);
  if (body.isNull()) {
    pushGlobalError("Unable to read Fix marker body name.");
    return false;
  }
  bhSkipRest(is_);
  marker->bodyName = trimmed(body);
  def_.fixMarkers().appendOwned(std::move(marker));
  return true;
}

SectionResult ProblemDefReader::readDoubleMarkers() {
  int count = 0;
  if (!readMarkerCount("Unable to read number of Double markers.",
                       "The number of Double markers must be specified by a positive integer.",
                       &count)) {
    return SectionResult::kFailed;
  }
  return readRecords(count, [this] { return readDoubleMarker(); });
}

bool ProblemDefReader::readDoubleMarker() {
  auto marker = std::make_unique<BhPDDDoubleMarker>();
  if (!bhReadInt(is_, &marker->id) || !bhReadInt(is_, &marker->doubleId) ||
      !bhReadFloat(is_, &marker->weight)) {
    pushGlobalError("Unable to read Double marker ID, double ID and weight.");
    return false;
  }
  // The gap is four blanks, as writeMarkers leaves it after the weight.
  is_.ignore(4);
  const BtStr body = readProblemDefinitionNameField(is_);
  if (body.isNull()) {
    pushGlobalError("Unable to read Double marker body name.");
    return false;
  }
  bhSkipRest(is_);
  marker->bodyName = trimmed(body);
  def_.doubleMarkers().appendOwned(std::move(marker));
  return true;
}

SectionResult ProblemDefReader::readArtificialMarkers() {
  int count = 0;
  if (!readMarkerCount("Unable to read number of artificial markers.",
                       "The number of Artificial markers must be specified by a positive integer.",
                       &count)) {
    return SectionResult::kFailed;
  }
  return readRecords(count, [this] { return readArtificialMarker(); });
}

// The line carries two name fields, each preceded by four blanks. A quoted first name consumes its
// own closing blank inside readProblemDefinitionNameField, so the gap before the second is the
// same for both forms.
bool ProblemDefReader::readArtificialMarker() {
  auto marker = std::make_unique<BhPDDArtificialMarker>();
  if (!bhReadInt(is_, &marker->id) || !bhReadInt(is_, &marker->secondId) ||
      !bhReadFloat(is_, &marker->weight)) {
    pushGlobalError("Unable to read Artificial marker IDs and weight.");
    return false;
  }
  is_.ignore(4);
  const BtStr first = readProblemDefinitionNameField(is_);
  if (first.isNull()) {
    pushGlobalError("Unable to read Artificial marker body name.");
    return false;
  }
  is_.ignore(4);
  const BtStr second = readProblemDefinitionNameField(is_);
  if (second.isNull()) {
    pushGlobalError("Unable to read Artificial marker other body name.");
    return false;
  }
  marker->bodyName = trimmed(first);
  marker->secondBodyName = trimmed(second);
  def_.artificialMarkers().appendOwned(std::move(marker));
  return true;
}

// Includes ------------------------------------------------------------------------------

bool ProblemDefReader::readIncludes() {
  // Blocks are collected aside and replace the definition's list only after the input has been
  // read to its end. A failure in a later block leaves the list the definition had before.
  BhOwnedList<BhProblemDef::Include> records;
  for (;;) {
    BtStr tag;
    BtStr value;
    if (!readTag(is_, tag, value, nullptr, &globalErrorChain)) return false;
    // A null tag from a successful read marks the end of the input and is the normal way out of
    // the loop.
    if (tag.isNull()) break;
    if (tag.compareNoCase("INCLUDE") != 0) {
      pushGlobalError(BtStr("Unexpected key word \"") + messageExcerpt(tag) + "\".");
      return false;
    }
    auto include = std::make_unique<BhProblemDef::Include>();
    if (!readIncludeBlock(value, include.get())) {
      pushGlobalError(BtStr("Unable to read ") + tag + " section.");
      return false;
    }
    records.append(std::move(include));
  }
  def_.includes().clear();
  def_.includes().takeAll(records);
  return true;
}

bool ProblemDefReader::readIncludeBlock(const BtStr& block, BhProblemDef::Include* include) {
  return bhReadIncludeBlock(
      block, &include->fileName, &include->bodyNameSuffix,
      [include](const BtStr& tag, BtStr& value) {
        // Handles the two offsets, while the file name and the suffix go through the pointers
        // passed above. This flag picks both the message and the field that receives the number;
        // any other tag is handed back as unknown.
        const bool bodyOffset = tag.compareNoCase("BODY_ID_OFFSET") == 0;
        if (!bodyOffset && tag.compareNoCase("SYS_VAR_ID_OFFSET") != 0) return BhIncludeTag::kUnknown;
        int offset = 0;
        if (!scanInt(value, &offset, &globalErrorChain)) {
          pushGlobalError(bodyOffset ? "Invalid value for BODY_ID_OFFSET."
                                     : "Invalid value for SYS_VAR_ID_OFFSET.");
          return BhIncludeTag::kFailed;
        }
        (bodyOffset ? include->bodyIdOffset : include->sysVarIdOffset) = offset;
        return BhIncludeTag::kTaken;
      });
}

// --- Writer sections -----------------------------------------------------------------

template <class T>
int nonNullCount(const BtArray<T*>& elements) {
  // The count line has to equal the number of records the section loop writes, because the reader
  // takes exactly that many. A list of three slots with one null gives 2.
  int count = 0;
  for (const T* element : elements) count += element != nullptr ? 1 : 0;
  return count;
}

// Count lines; null slots (only ever transient) are neither counted nor
// written.
void writeCountLine(std::ostream& os, int count, const char* comment) {
  os << "  " << count << comment << '\n';
}

void writeSysVars(std::ostream& os, const BhProblemDef& def) {
  BhStreamFormatSaver saver(os);
  // These settings stay on a stream until changed, which is why each section has its own saver.
  // setw holds for the next value alone and is therefore repeated for each number.
  os << std::dec << std::right;
  writeCountLine(os, nonNullCount(def.sysVars()), "    # of variables -- var num, description");
  for (const BhPDDSysVar* var : def.sysVars()) {
    if (var == nullptr) continue;
    os << "  " << std::setw(3) << var->id << "    ";
    if (!var->description.isNull()) os << var->description;
    os << '\n';
  }
}

void writeBodies(std::ostream& os, const BhProblemDef& def) {
  BhStreamFormatSaver saver(os);
  // The six decimals set here also govern the constants and coefficients that the mapping entries
  // write.
  os << std::dec << std::right << std::fixed << std::setprecision(6);
  writeCountLine(os, nonNullCount(def.bodies()),
                 "    # of bodies, body names, parent names, graphics #, type");
  for (const BhPDDBodyMap* body : def.bodies()) {
    if (body == nullptr) continue;
    // The one blank that readBody drops before it reads the name field.
    os << ' ';
    writeProblemDefinitionNameField(os, body->name);
    writeProblemDefinitionNameField(os, body->parent);
    // At least one blank before the type, however wide the id and the type.
    os << std::setw(8) << body->id << ' ' << std::setw(3) << body->type << '\n';
    os << "    ";
    for (int i = 0; i < body->order.count(); ++i) os << (i > 0 ? "   " : "") << body->order[i];
    os << '\n';
    for (const BhVarMapping& mapping : body->mappings) {
      mapping.write(os);
      os << '\n';
    }
    // The same tests in the same order as in readBody. The type is the sole sign that these lines
    // exist, so writing one without its flag would shift everything after it.
    if (body->type & BhPDDBodyMap::kTypeOneFlag) {
      os << ' ' << std::setw(3) << body->typeOneVar << '\n';
    }
    if (body->type & BhPDDBodyMap::kTypeTwoFlag) {
      os << ' ' << std::setw(3) << body->typeTwoVar << '\n';
    }
  }
}

// Numbers of the marker sections: integers in decimal, weights fixed with 3
// decimals, right-justified.
void prepareMarkerSection(std::ostream& os) {
  os << std::dec << std::right << std::fixed << std::setprecision(3);
}

// The four blocks follow the order in which readStream calls the marker sections. The blanks
// before the name fields are part of the format: the reader skips them by number, so changing a
// literal here means changing the matching ignore() call.
void writeMarkers(std::ostream& os, const BhProblemDef& def) {
  {
    BhStreamFormatSaver saver(os);
    prepareMarkerSection(os);
    writeCountLine(os, nonNullCount(def.realMarkers()),
                   "    # real markers, marker#, pred type #, weight, body name");
    for (const BhPDDRealMarker* m : def.realMarkers()) {
      if (m == nullptr) continue;
      os << "  " << std::setw(3) << m->id << "   " << m->predictionType << ' ' << std::setw(7)
         << m->weight << "    ";
      writeProblemDefinitionNameField(os, m->bodyName);
      os << '\n';
    }
  }
  {
    BhStreamFormatSaver saver(os);
    prepareMarkerSection(os);
    writeCountLine(os, nonNullCount(def.fixMarkers()), "    # fix markers, ID, weight, body name");
    for (const BhPDDFixMarker* m : def.fixMarkers()) {
      if (m == nullptr) continue;
      // The closing two blanks correspond to ignore(2) in readFixMarker.
      os << "  " << std::setw(3) << m->id << ' ' << std::setw(7) << m->weight << "  ";
      writeProblemDefinitionNameField(os, m->bodyName);
      os << '\n';
    }
  }
  {
    BhStreamFormatSaver saver(os);
    prepareMarkerSection(os);
    writeCountLine(os, nonNullCount(def.doubleMarkers()),
                   "    # double markers, ID, double ID, weight, body name");
    for (const BhPDDDoubleMarker* m : def.doubleMarkers()) {
      if (m == nullptr) continue;
      os << "  " << std::setw(3) << m->id << ' ' << std::setw(3) << m->doubleId << ' '
         << std::setw(7) << m->weight << "    ";
      writeProblemDefinitionNameField(os, m->bodyName);
      os << '\n';
    }
  }
  {
    BhStreamFormatSaver saver(os);
    prepareMarkerSection(os);
    writeCountLine(os, nonNullCount(def.artificialMarkers()),
                   "    # artificial pairs, pt1#, pt2#, weight, body1 name, body2 name");
    for (const BhPDDArtificialMarker* m : def.artificialMarkers()) {
      if (m == nullptr) continue;
      os << "  " << std::setw(3) << m->id << ' ' << std::setw(3) << m->secondId << ' '
         << std::setw(7) << m->weight << "    ";
      writeProblemDefinitionNameField(os, m->bodyName);
      // Needed even after a name that fills its field, because readArtificialMarker skips four
      // characters before the second name without looking at them.
      os << "    ";
      writeProblemDefinitionNameField(os, m->secondBodyName);
      os << '\n';
    }
  }
}

void writeIncludes(std::ostream& os, const BhProblemDef& def) {
  BhStreamFormatSaver saver(os);
  os << std::dec;
  def.includes().forEach([&os](const BhProblemDef::Include& include) {
    // A null file name is replaced by an empty one before the path conversion, and its FILE_NAME
    // line is still written.
    const BtStr path = (include.fileName.isNull() ? BtStr("") : include.fileName)
                           .pathToStore(dataDirVariableName());
    os << "INCLUDE {\n";
    os << "  FILE_NAME: " << path << '\n';
    if (!include.bodyNameSuffix.isNull()) {
      os << "  BODY_NAME_SUFFIX: " << include.bodyNameSuffix << '\n';
    }
    os << "  BODY_ID_OFFSET: " << include.bodyIdOffset << '\n';
    // An offset of -1 counts as unset and gets no line, whereas 0 is written like any other
    // number. The body id offset has no such special value.
    if (include.sysVarIdOffset != -1) {
      os << "  SYS_VAR_ID_OFFSET: " << include.sysVarIdOffset << '\n';
    }
    os << "}\n";
  });
}

// The reader takes at most this many characters of a description.
constexpr int kMaxDescriptionLength = 79;

// A description the reader could not take back (a merge appends suffixes,
// editing sets any text) is refused before anything is written.
bool descriptionsFit(const BhProblemDef& def) {
  for (const BhPDDSysVar* var : def.sysVars()) {
    if (var == nullptr || var->description.isNull()) continue;
    // The length is measured untrimmed, since the text is written as it stands. Blanks at the end
    // count too: 79 characters pass and 80 are refused.
    if (var->description.length() > kMaxDescriptionLength) {
      pushGlobalErrorf(
          "The description of system variable %d is longer than %d characters: \"%s\".", var->id,
          kMaxDescriptionLength, messageExcerpt(var->description).c_str());
      return false;
    }
  }
  return true;
}

// The reader trims the blanks around a body name and refuses a name it has
// already read: bodies whose trimmed names are equal (a merge can append one
// suffix to two bodies, or a blank to a name) are refused before anything is
// written.
bool bodyNamesReadBackApart(const BhProblemDef& def) {
  std::unordered_set<std::string> names;
  for (const BhPDDBodyMap* body : def.bodies()) {
    if (body == nullptr) continue;
    // Compared in the form the reader will see, so "arm" and "arm " clash here although they
    // differ in memory.
    const BtStr name = trimmed(body->name);
    const char* text = name.isNull() ? "" : name.c_str();
    if (!names.insert(text).second) {
      pushGlobalErrorf("Multiple bodies would read back as \"%s\".", messageExcerpt(text).c_str());
      return false;
    }
  }
  return true;
}

// Whether the reader can take back everything the writer would write.
bool readsBack(const BhProblemDef& def) {
  // Stops at the first check that fails, so one refusal leaves one message.
  return descriptionsFit(def) && bodyNamesReadBackApart(def);
}

}  // namespace

// --- BhProblemDef members ---------------------------------------------------------------

bool BhProblemDef::read(const BtStr& path, bool withIncludes) {
  // A null path is treated as an empty name, so the calls and messages below have a real string to
  // work with.
  const char* name = path.isNull() ? "" : path.c_str();
  // Taken before any work, so that errors already on the chain are not mistaken for errors of this
  // read.
  BhChainMark mark;
  // Filled only when includes are to be resolved. It is declared at function level because it has
  // to stay in place while readStream resolves them, and because the byte counter below is built
  // from it.
  std::optional<BhIncludeScope> scope;
  if (withIncludes) {
    // The guard looks at the file the stream will open: a missing plain name
    // is read through its compressed sibling.
    const BtStr opened = BtCompressionKind(name, nullptr) ? BtStr(name)
                                                          : BtResolveCompressedName(name);
    scope.emplace(opened.c_str(), BtCompressionKind(opened.c_str(), nullptr));
    if (!scope->check("Problem definition", name)) return false;
  }
  BtCompIFStream in(name, &globalErrorChain);
  // The stream gets the chain and can report its own reason for a failed opening. The general
  // message below is for a stream that failed without giving one.
  if (mark.newError()) return false;
  if (in.fail() || in.bad()) {
    pushGlobalErrorf("Unable to open '%s'.", name);
    return false;
  }
  std::optional<BhIncludedBytes> counted;
  if (scope) counted.emplace(in, *scope, "Problem definition", name);
  const BtTextPosition position(in, name);
  if (readStream(in, withIncludes)) return true;
  // readStream can also return false without a new error, as when a section was canceled; the
  // file-level message is then left out.
  if (mark.newError()) pushGlobalErrorf("Unable to read '%s'.", name);
  return false;
}

bool BhProblemDef::readStream(std::istream& is, bool withIncludes) {
  BhChainMark mark;
  // The old content is gone from here on, even if the header turns out to be unreadable.
  clear();
  if (!readProblemDefinitionHeader(is) || mark.newError()) return false;

  ProblemDefReader reader(is, *this);
  using Section = SectionResult (ProblemDefReader::*)();
  // The order of this table is the order of the sections in the input. Nothing in the text names a
  // section, so a swapped pair would read one section's lines as another's.
  const Section sections[] = {
      &ProblemDefReader::readSysVars,       &ProblemDefReader::readBodies,
      &ProblemDefReader::readRealMarkers,   &ProblemDefReader::readFixMarkers,
      &ProblemDefReader::readDoubleMarkers, &ProblemDefReader::readArtificialMarkers,
  };
  for (const Section section : sections) {
    // The chain is checked besides the result, so a section that completes but has pushed an error
    // still ends the read.
    if ((reader.*section)() != SectionResult::kComplete || mark.newError()) return false;
  }
  if (!readIncludes(is) || mark.newError()) return false;
  // Includes are resolved after the whole stream has been parsed, so the definition's own
  // variables, bodies and markers are already in place.
  if (withIncludes && !resolveIncludes()) return false;
  return true;
}

// Reads INCLUDE blocks from wherever the stream stands up to its end. Unlike readStream it does
// not clear the definition: the include list is replaced and the other sections stay.
bool BhProblemDef::readIncludes(std::istream& is) {
  ProblemDefReader reader(is, *this);
  return reader.readIncludes();
}

bool BhProblemDef::writeFile(const BtStr& path) const {
  const char* name = path.isNull() ? "" : path.c_str();
  // write() makes the same check, but by then the output would already have been opened. Asking
  // first means that a refused definition does not touch the file system.
  if (!readsBack(*this)) return false;
  if (!BtCheckWritable(name, &globalErrorChain)) return false;
  BtAtomicOFStream out(name, &globalErrorChain);
  if (!out.is_open()) {
    pushGlobalErrorf("Couldn't create file \"%s\".", name);
    return false;
  }
  // A definition that was not written whole leaves the previous file.
  const bool written = write(out);
  // A stream failed here is thrown away by close(), which tells why a
  // write failed.
  if (!written) out.setstate(std::ios_base::failbit);
  // Has to come before the fail() test below, because buffered output may reach the disk only now
  // and an error in that step shows in the stream state afterwards.
  out.close();
  if (!written || out.fail()) {
    pushGlobalErrorf("Unable to write '%s'.", name);
    return false;
  }
  return true;
}

bool BhProblemDef::write(std::ostream& os) const {
  // Refused before the header goes out, so the stream receives nothing from a definition that
  // could not be read back.
  if (!readsBack(*this)) return false;
  writeProblemDefinitionHeader(os);
  writeSections(os);
  return !os.fail();
}

// Emits neither header nor checks; write() supplies both. The order of the calls must stay in step
// with the section table in readStream, with the includes last because they are read up to the end
// of input.
void BhProblemDef::writeSections(std::ostream& os) const {
  writeSysVars(os, *this);
  writeBodies(os, *this);
  writeMarkers(os, *this);
  writeIncludes(os, *this);
}
