// BhScanner: a whole tag/value text read as a tree of named entries that a
// reader walks by tag, in any order.
//
// Data layout
//   BhScanner::Value, one node (one entry of the text):
//     children       std::map from tag (strcmp order) to every occurrence of
//                    that tag, in file order (an array is never empty); the
//                    node owns the children
//     text           the raw value of a single-valued entry, or the unparsed
//                    body of a section (made null once the section is parsed)
//     source         the stream a section is parsed from: the caller's stream
//                    for the root, a string stream over text for any other
//                    section (owned; dropped after the parse)
//     isSingleValue  the entry was "TAG: value"
//     used           the entry was entered
//     parsed         the children have been read (or the parse failed)
//     parseFailed    the parse stopped at a syntax error
//   BhScanner: the root node (the whole input, a section), the path stack
//   (root at index 0, the current entry on top; it owns nothing) and the value
//   buffer that fetchValue fills and the value scanners consume in place.
//
// Contract
//   - Sections are parsed lazily, the first time something looks inside them
//     (currentSection, find, has, count, enter, enterAt, requireSection):
//     a section never looked into is never parsed, so a syntax error inside
//     it is never reported. Single-valued entries have no children.
//   - A parse error (readTag's message, on globalErrorChain) fails the
//     section for good: every later look into it fails too, so a truncated
//     text is never taken for a shorter one.
//   - Entries are named in messages by dotted paths: the tags from the
//     outermost section inward joined by '.' (the root has the empty path).
//   - Typical field read: enter(tag, chain), fetchValue(chain), scanners on
//     value(), checkValueEnd(chain), leave(). Typical section read: enter(tag),
//     requireSection(), the fields (has/count/enterAt for optional and
//     repeated tags), reportUnknownValues(), leave().
//
// Messages (the chain argument defaults to globalErrorChain):
//   "No value specified for <path>."            error, enter
//   "Multiple values specified for <path>."     error, enter
//   "Invalid value specified for <path>."       error, fetchValue on a
//                                               section; requireSection on a
//                                               section that failed to parse
//   "<path> specifies a single value, but should be a section."
//                                               error, requireSection
//   "Unknown value: <path>."                    warning, reportUnknownValues
//   "Extra characters after value for <path>."  warning, checkValueEnd
#ifndef NADLET_TOOLKIT_CORE_BH_SCANNER_H
#define NADLET_TOOLKIT_CORE_BH_SCANNER_H

#include <istream>
#include <map>
#include <memory>

#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

class BhScanner {
 public:
  class Value {
   public:
    Value() = default;
    ~Value();  // the owned stream, the text and every child node
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    // Reads the children of a section once (readTag messages on
    // globalErrorChain). True when the children are there; false when this
    // or an earlier parse failed.
    bool parse();
    // Deletes every child node.
    void eraseChildren();

    std::map<BtStr, BtDArray<Value*>> children;
    BtStr text;
    std::istream* source = nullptr;
    std::unique_ptr<BtISStream> ownedSource;
    bool isSingleValue = false;
    bool used = false;
    bool parsed = false;
    bool parseFailed = false;
  };

  // The root reads from in (not owned) when first looked into.
  explicit BhScanner(std::istream& in);
  ~BhScanner() = default;
  BhScanner(const BhScanner&) = delete;
  BhScanner& operator=(const BhScanner&) = delete;

  // --- Navigation (on the current entry, the top of the path stack) ----------
  // The current entry, parsed on first use; null when its parse failed (or
  // after leaving the root).
  Value* currentSection();
  // Every child with that tag, or null (none, or the parse failed).
  BtDArray<Value*>* find(const BtStr& tag);
  bool has(const BtStr& tag);
  int count(const BtStr& tag);
  // Enters the only child with that tag (marked used). Fails without
  // entering when there is none or several.
  bool enter(const BtStr& tag, ErrorChain* chain = &globalErrorChain);
  // Enters the i-th (0-based) child with that tag (marked used); false, with
  // no message, when there is no such child.
  bool enterAt(const BtStr& tag, int i);
  // Back to the parent. At the root the whole stack is released: only
  // destruction should follow (every look then fails).
  void leave();

  // --- Values -----------------------------------------------------------------
  // The current entry's single value into the value buffer.
  bool fetchValue(ErrorChain* chain = &globalErrorChain);
  // The value buffer, for the value scanners (null before fetchValue).
  BtStr& value() { return value_; }
  // Warns when anything but blanks and '#' comment lines is left in the value
  // buffer.
  void checkValueEnd(ErrorChain* chain = &globalErrorChain);
  // True when the current entry is a section that parses.
  bool requireSection(ErrorChain* chain = &globalErrorChain);
  // Warns about every tag of the current entry (in tag order) whose first
  // occurrence was never entered. Does not parse: an entry not looked into
  // has nothing to report. False only when the entry's parse failed.
  bool reportUnknownValues(ErrorChain* chain = &globalErrorChain);

  // --- Paths -------------------------------------------------------------------
  // The tags of the stack entries above the root joined by "."; empty at the
  // root.
  BtStr path() const;
  // path() + "." + tag, or the tag alone at the root.
  BtStr childPath(const BtStr& tag) const;
  // The tag under which parent holds that very node; null when it does not.
  static BtStr childTag(const Value& parent, const Value* child);

 private:
  Value* top() const;

  Value root_;
  BtDArray<Value*> stack_;
  BtStr value_;
};

#endif  // NADLET_TOOLKIT_CORE_BH_SCANNER_H
