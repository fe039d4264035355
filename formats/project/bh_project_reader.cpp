/*
 * Turns project text into a filled BhProject, checking the two header lines and then taking one
 * entry at a time. For an entry the table knows, the table row decides whether a single line or a
 * gathered block body goes to setEntry; other entries are stored under properties as text. Helpers
 * report failure through the global error chain, and the entry loop compares the chain with a mark
 * taken at the start of each entry, so the loop must test the mark before it trusts a null row.
 * Both public ways in, by path and by stream, share this loop and differ in what they record about
 * the file.
 */
#include "formats/project/bh_project_reader.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "formats/project/bh_project_values.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_input_file.h"
#include "toolkit/core/bt_text_position.h"
#include "toolkit/core/error_chain.h"

namespace {

constexpr const char* kProjectMagic = "Kel Project File";
constexpr unsigned kProjectMajorVersion = 3;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads unsigned decimal digits at *pos after skipping blanks; false when
// there are none. The value saturates instead of overflowing.
bool readVersionNumber(const BtStr& line, int* pos, unsigned* out) {
  int i = *pos;
  while (i < line.length() && isBlank(line[i])) ++i;
  if (i >= line.length() || !isAsciiDigit(line[i])) return false;
  unsigned value = 0;
  for (; i < line.length() && isAsciiDigit(line[i]); ++i) {
    const unsigned digit = static_cast<unsigned>(line[i] - '0');
    // The limit is tested before multiplying, so the arithmetic cannot wrap. With value 400000000
    // and digit 5 the bound is 399999999, so the result sticks at 4000000000, and further digits
    // keep it there. Such a number then fails the version comparison instead of wrapping round to
    // an accepted one.
    value = value > (4000000000u - digit) / 10 ? 4000000000u : value * 10 + digit;
  }
  *pos = i;
  *out = value;
  return true;
}

// A row may lack one of its two names; a null name matches nothing.
bool matchesNoCase(const BtStr& identifier, const char* name) {
  return name != nullptr && identifier.compareNoCase(name) == 0;
}

// Guide weights are stored on the quadratic scale unless the file says
// otherwise; the project keeps them linear.
void squareGuideWeights(BhProject::SysVarFCurves& curves) {
  for (BhProject::SysVarPropertyFCurve& curve : curves) {
    for (BhProject::FCurveKey<float>& key : curve.keys) {
      if (key.VALUE != 0.0f) key.VALUE *= key.VALUE;
    }
  }
}

// Reads the next line; false after reportLongLine's message for a line
// longer than kBtMaxLineLength.
bool readProjectLine(std::istream& in, BtStr& line) {
  if (line.readLineWithin(in, kBtMaxLineLength)) return true;
  reportLongLine(in, &globalErrorChain);
  return false;
}

}  // namespace

// --- Header -------------------------------------------------------------------------------------

bool checkProjectMagic(BtStr& line) {
  if (!line.isNull()) {
    // Trims a copy, so the caller's line keeps its trailing white space.
    BtStr magic = line;
    magic.trimRight();
    if (magic == kProjectMagic) return true;
  }
  pushGlobalError("Not a project file.");
  return false;
}

bool checkProjectVersion(BtStr& line) {
  unsigned major = 0;
  unsigned minor = 0;
  int pos = 1;
  // The order of the tests matters, because each number moves pos to the character after it. For
  // "v3.0" pos goes from 1 to 2, the '.' is found there, the comma expression steps to 3, and the
  // minor is read as 0. "v3" fails at the length test before line[pos] is touched.
  const bool wellFormed = !line.isNull() && line.length() > 0 && line[0] == 'v' &&
                          readVersionNumber(line, &pos, &major) && pos < line.length() &&
                          line[pos] == '.' && (++pos, readVersionNumber(line, &pos, &minor));
  if (!wellFormed) {
    pushGlobalError("KelProject file is corrupted.");
    return false;
  }
  if (major != kProjectMajorVersion || minor >= 1) {
    pushGlobalError("Incompatible project file.");
    return false;
  }
  return true;
}

bool checkProjectHeader(std::istream& in) {
  BtStr line;
  if (!readProjectLine(in, line) || !checkProjectMagic(line)) return false;
  // Cleared so that nothing of the magic line can reach the version check.
  line.setNull();
  return readProjectLine(in, line) && checkProjectVersion(line);
}

// --- Entries ------------------------------------------------------------------------------------

BhBlockLine classifyBlockLine(const char* line, int length) {
  // Tested on the untrimmed line, so an indented "*END*" is not a marker, while "*END*" followed
  // by other text is.
  if (length >= 5 && std::strncmp(line, "*END*", 5) == 0) return BhBlockLine::kEndMarker;
  int first = 0;
  int last = length;
  while (first < last && std::isspace(static_cast<unsigned char>(line[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(line[last - 1]))) --last;
  // The brace must be the only thing left after trimming: "  }  " closes, but "} # done" is plain
  // text.
  if (last - first == 1 && line[first] == '}') return BhBlockLine::kClosingBrace;
  for (int i = 0; i < length && line[i] != '#'; ++i) {
    if (line[i] == '{') return BhBlockLine::kOpensSection;
  }
  return BhBlockLine::kPlain;
}

bool readEntryBlock(std::istream& in, BtStr& body, const BtStr& name) {
  std::string gathered;  // grows geometrically, unlike appending to a BtStr
  int depth = 0;
  bool joined = false;  // the line before ended in '\': this one continues its value
  for (;;) {
    // A last line without a line feed counts like any other; only the end
    // of the data ends the block early.
    BtStr line;
    if (!readProjectLine(in, line)) return false;
    if (line.isNull()) {
      pushGlobalError("Unexpected end of file encountered while reading value for identifier '" +
                      messageExcerpt(name) + "'.");
      return false;
    }
    // Braces of a value continued over several lines are text, as in the
    // tag/value notation of the body: such lines neither open nor close.
    const bool continues = line.length() > 0 && line[line.length() - 1] == '\\';
    const BhBlockLine kind = classifyBlockLine(line.c_str(), line.length());
    const bool wasJoined = joined;
    // A brace counts only on a line that stands alone. If one line ends in '\' and the next is
    // "}", neither changes the depth, and the "}" is kept as part of the value.
    const bool counts = !wasJoined && !continues;
    joined = continues;
    // A continuation line that begins with "*END*" is value text too and does not end the block.
    if (!wasJoined && kind == BhBlockLine::kEndMarker) break;
    if (counts && kind == BhBlockLine::kClosingBrace) {
      // Leaves before the append below, so the block's own closing brace stays out of the body,
      // while the braces of nested sections are kept for the entry's reader.
      if (depth == 0) break;
      --depth;
    } else if (counts && kind == BhBlockLine::kOpensSection) {
      ++depth;
    }
    gathered.append(line.c_str(), static_cast<std::size_t>(line.length()));
    gathered.push_back('\n');
  }
  body = BtStr(gathered.c_str(), static_cast<int>(gathered.size()));
  return true;
}

// Leaves the separator and the value in line for the next step: "NAME: 5" returns "NAME" and
// leaves ": 5". On failure only the leading white space has been removed.
BtStr parseIdentifier(BtStr& line) {
  line.trimLeft();
  int length = 0;
  if (line.length() > 0 && (isAsciiLetter(line[0]) || line[0] == '_')) {
    length = 1;
    while (length < line.length() &&
           (isAsciiLetter(line[length]) || isAsciiDigit(line[length]) || line[length] == '_')) {
      ++length;
    }
  }
  if (length == 0) {
    pushGlobalError("Invalid identifier.");
    return BtStr();
  }
  const BtStr identifier = line.left(length);
  line.remove(0, length);
  return identifier;
}

const EntryTypeLookupRec_t* findEntryType(const BtStr& identifier, BtStr& rest,
                                          BtDArray<bool>& seen) {
  const BtDArray<EntryTypeLookupRec_t>& table = entryTypeTable();
  if (seen.count() < table.count()) seen.setSize(table.count(), false);
  for (int i = 0; i < table.count(); ++i) {
    const EntryTypeLookupRec_t& row = table[i];
    if (!matchesNoCase(identifier, row.name) && !matchesNoCase(identifier, row.preferredName)) {
      continue;
    }
    // Set before the separator is checked, so an entry with a missing ':' or '{' is also flagged.
    seen[i] = true;
    rest.trimLeft();
    const char opener = row.isBlock ? '{' : ':';
    if (rest.length() == 0 || rest[0] != opener) {
      pushGlobalErrorf(row.isBlock ? "Open curly brace missing after entry '%s'."
                                   : "Colon missing after entry '%s'.",
                       identifier.c_str());
      // Null here means a malformed entry and at the end of the function an unknown one; only the
      // pushed error tells them apart.
      return nullptr;
    }
    rest.remove(0, 1);
    rest.trimLeft();
    return &row;
  }
  return nullptr;
}

// --- BhProject reading ------------------------------------------------------------------------

bool BhProject::recordFileTime(const char* path) {
  const std::int64_t time = path != nullptr ? BtFileModTime(path, false) : 0;
  if (time == 0) {
    pushGlobalErrorf("Unable to stat file '%s'.", path != nullptr ? path : "");
    return false;
  }
  modificationTime = static_cast<std::uint64_t>(time);
  return true;
}

void BhProject::storeUnrecognisedEntry(const BtStr& name, const BtStr& value) {
  // An entry without a value, such as "NAME:" or a block with no body lines, leaves no trace in
  // properties.
  if (name.isNull() || value.isNull() || value.length() == 0) return;
  // Appended as a child named exactly like the entry. Addressing it through
  // a NAME<n> path would read the digits that end a name such as
  // TAKE_20240115 as an index.
  properties.children().emplace_back(name, value);
}

bool BhProject::read(const BtStr& path) { return read(path, BtSystemEnv::shared()); }

bool BhProject::read(const BtStr& path, BtAbstractEnv& env) {
  const char* text = path.isNull() ? "" : path.c_str();
  BtIFStream in(text, &globalErrorChain);
  if (!in.is_open()) {
    pushGlobalErrorf("Unable to open file '%s'.", text);
    return false;
  }
  if (!recordFileTime(text)) return false;
  const BtTextPosition position(in, text);
  // Set before the header is checked, so a read that fails later still leaves the new fileName and
  // modificationTime behind.
  fileName = BtAbsolutePath(text);
  if (!checkProjectHeader(in)) {
    pushGlobalError("Error reading " + path + ".");
    return false;
  }
  BhProjectReaderFlags flags;
  if (!readEntries(in, env, std::cerr, flags)) return false;
  if (flags.temporary) fileName.setNull();
  return true;
}

bool BhProject::readStream(std::istream& in) {
  return readStream(in, BtSystemEnv::shared(), std::cerr);
}

// Leaves fileName and modificationTime alone: the flags are dropped after reading, so a temporary
// mark has no effect on fileName here.
bool BhProject::readStream(std::istream& in, BtAbstractEnv& env, std::ostream& errorStream) {
  if (!checkProjectHeader(in)) return false;
  BhProjectReaderFlags flags;
  return readEntries(in, env, errorStream, flags);
}

bool BhProject::readEntries(std::istream& in, BtAbstractEnv& env, std::ostream& errorStream,
                            BhProjectReaderFlags& flags) {
  flags = BhProjectReaderFlags();
  // Runs only once the header has passed, so a bad header leaves the existing entries as they
  // were. A failure further on leaves the entries applied up to that point.
  for (const EntryTypeLookupRec_t& row : entryTypeTable()) unsetEntry(row.entryType);
  // Must follow the loop, which would otherwise replace this value when it resets the table's
  // entries.
  MAX_POINT_ERROR = 0.4f;

  BtDArray<bool> seen;
  const auto fail = [] {
    pushGlobalError("Unable to parse project entry.");
    return false;
  };
  for (;;) {
    BtStr line;
    // A last line without a line feed is read as well.
    if (!readProjectLine(in, line)) return fail();
    if (line.isNull()) break;
    line.trimLeft();
    line.trimRight();
    if (line.length() == 0 || line[0] == '#') continue;

    // Taken anew for each entry, so errors already on the chain before this line do not stop the
    // reading.
    const BhErrorMark mark;
    const BtStr identifier = parseIdentifier(line);
    if (mark.errorSince()) return fail();
    const EntryTypeLookupRec_t* row = findEntryType(identifier, line, seen);
    if (mark.errorSince()) return fail();

    if (row != nullptr) {
      if (row->isBlock) {
        BtStr body;
        // Passes the row's name, so an end-of-file message shows the table's spelling and not the
        // one in the file.
        if (!readEntryBlock(in, body, row->name)) return fail();
        setEntry(row->entryType, body.c_str(), env, errorStream, &flags);
      } else {
        setEntry(row->entryType, line.c_str(), env, errorStream, &flags);
      }
      if (mark.errorSince()) return fail();
      continue;
    }

    // For an unknown name findEntryType returns without trimming, so "NAME : 5" still has a blank
    // before its ':'.
    line.trimLeft();
    if (line.length() > 0 && line[0] == '{') {
      BtStr body;
      if (!readEntryBlock(in, body, identifier)) return fail();
      storeUnrecognisedEntry(identifier, body);
    } else if (line.length() > 0 && line[0] == ':') {
      line.remove(0, 1);
      line.trimLeft();
      storeUnrecognisedEntry(identifier, line);
    } else {
      pushGlobalError("Missing ':' or '{' after tag.");
      return fail();
    }
  }

  // Waits until all entries are in, because the scale entry may come after the curves it governs.
  // Without a linear scale, a stored 0.5 becomes 0.25.
  if (!flags.linearGuideWeights) squareGuideWeights(GUIDE_WEIGHT_FCURVE);
  changes.setNull();
  return true;
}
