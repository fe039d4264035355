// The function curve file: one curve as tag/value text, with its name, its
// keys and their tangents, and free-form extra properties.
//
// File format (every line ends with "\n"; I is the body's indent, two blanks
// per level, empty at level 0):
//   Quarn FCurve File                  data-file header, version 1
//   v1.00
//   I NAME: <name>                     only for a non-null name; a name of
//                                      several lines continues with '\'
//   I KEY {                            one block per key, in list order
//   I   TIME: <time>
//   I   VALUE: <value>
//   I   TANGENTS {
//   I     TYPE: fixed                  unified key: the type lines of the in
//   I     VALUE: <slope>               side, four blanks deeper than I
//   I   }
//   I }
//   I KEY {
//   ...
//   I   TANGENTS {                     other key: an IN and an OUT block,
//   I     IN {                         each holding the type lines of its
//   I       TYPE: flat                 side six blanks deeper than I
//   I     }
//   I     OUT {
//   I       TYPE: linear
//   I     }
//   I   }
//   I }
//   I <property lines and blocks>      the properties, one line per leaf and
//                                      a block per node with children
// Type lines: 1 "TYPE: spline", 2 "TYPE: fixed" then "VALUE: <slope>",
// 3 "TYPE: flat", 4 "TYPE: linear"; any other type writes no line.
// Numbers use the stream's current floating-point format; save writes nine
// significant digits, so that a saved curve loads back bit for bit.
//
// Reading: entries in any order; unknown tags inside KEY and TANGENTS are
// skipped; outside them every entry other than NAME and KEY becomes a
// property named exactly like its tag (a repeated single-valued tag replaces
// the earlier value, an empty value removes it; blocks are appended; a block
// may nest at most 64 levels of blocks). A key
// starts as time 0, value 0, unified spline with zero slopes; TIME and VALUE
// are required. The TYPE words are compared exactly. Reading stops at the
// first failure and then leaves the record entirely as it was; on success
// the name and keys are replaced and the properties added to those held.
//
// Messages, all on globalErrorChain, newest last in each failure:
//   "Unable to write header."  "Unable to write fcurve data."
//   "Unable to create \"<path>\"."  "Unable to save \"<path>\"."
//   "Unable to open \"<path>\"."  "Unable to read \"<path>\"."
//   "No TIME specified."  "No VALUE specified."
//   "Unable to read value for <tag>."  "Unable to read <tag> section."
//   "Unable to read KEY section."
//   "Expecting tag name before ':' character."
//   "Expecting tag name before '{' character."
//   "Unexpected value of <value> for <tag>."
//   "Property <tag> is nested more than 64 levels deep."  (then "Unable to
//                                      read value for <tag>.")
// Callers judge a step by whether the newest message is an error; the
// bool results say the same.
#ifndef NADLET_TOOLKIT_NUMERICS_BT_FCURVE_FILE_H
#define NADLET_TOOLKIT_NUMERICS_BT_FCURVE_FILE_H

#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include "toolkit/core/bt_str.h"
#include "toolkit/core/bt_tag_writer.h"
#include "toolkit/core/error_chain.h"

class BtFCurveFile {
 public:
  static constexpr const char* kFileId = "Quarn FCurve File";
  static constexpr float kVersion = 1.0f;

  // One key as the file holds it. Tangent types: 1 spline, 2 fixed, 3 flat,
  // 4 linear; a unified key uses inType and inValue for both sides.
  struct Key {
    float time = 0;
    float value = 0;
    bool unified = true;
    int inType = 1;
    int outType = 1;
    float inValue = 0;   // slope of a fixed in side
    float outValue = 0;  // slope of a fixed out side
  };

  // Null name, no keys, no properties.
  BtFCurveFile();
  BtFCurveFile(const BtFCurveFile& other);  // deep copy
  BtFCurveFile& operator=(const BtFCurveFile& other);
  ~BtFCurveFile();

  const BtStr& name() const;
  void setName(const BtStr& name);

  std::vector<Key>& keys();
  const std::vector<Key>& keys() const;
  void setKeys(const std::vector<Key>& keys);
  void clearKeys();

  // The properties as a tree whose children are the file's extra entries.
  const BtTagTree& properties() const;
  // BtTagTree::set on the properties: an empty value removes the node.
  void setProperty(const BtStr& path, const BtStr& value);
  // The node at path (created when missing) takes node's content: a null
  // value gives it a null value and copies of node's children; otherwise a
  // differing value replaces its value and drops its children, and an empty
  // one removes it; an equal value changes nothing.
  void setPropertyNode(const BtStr& path, const BtTagTree& node);
  // The node at path when it has a value or children, else null.
  const BtTagTree* property(const BtStr& path) const;

  // Same number of keys and, key by key, equal time, value, unified flag and
  // types, equal in (out) slope where the in (out) type is fixed, and equal
  // properties. The name is not compared.
  bool operator==(const BtFCurveFile& other) const;
  bool operator!=(const BtFCurveFile& other) const { return !(*this == other); }

  // --- Writing ----------------------------------------------------------------
  void writeHeader(std::ostream& out) const;
  // NAME, keys and properties with an indent of 2 x level blanks (level taken
  // modulo 65536). Stops after the name or any key once the stream failed.
  void writeBody(std::ostream& out, int level) const;
  // Header and body; false (with a message) when the stream failed.
  bool write(std::ostream& out) const;
  // Creates or truncates path and writes the file; false (with messages)
  // when the path is unwritable or any write, including the final flush,
  // fails.
  bool save(const char* path) const;

  // --- Reading ----------------------------------------------------------------
  // The data-file header; true when chain (null: globalErrorChain) is then
  // empty or its newest message is not an error.
  bool readHeader(std::istream& in, ErrorChain* chain) const;
  // True when path opens and begins with this format's header; false without
  // a message when it does not open.
  bool isFCurveFile(const BtStr& path, ErrorChain* chain) const;
  // The entries after the header (see above).
  bool readBody(std::istream& in);
  // readHeader on globalErrorChain, then readBody.
  bool read(std::istream& in);
  bool load(const char* path);

 private:
  struct Record;
  std::unique_ptr<Record> record_;
};

// Reads the body of a key's TANGENTS block (level 3), of its IN block
// (level 1) or of its OUT block (level 2) into key. At level 3 TYPE and
// VALUE set both sides (the unified flag keeps its value) and IN and OUT
// blocks are read; at the other levels they set that side and clear the
// unified flag. Other tags are skipped. Errors on globalErrorChain; false
// after the first.
bool readFCurveFileTangents(std::istream& in, BtFCurveFile::Key& key, int level);

#endif  // NADLET_TOOLKIT_NUMERICS_BT_FCURVE_FILE_H
