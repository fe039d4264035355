/*
 * Turns a tag/value stream into a tree one level at a time and keeps a cursor in it. A lookup goes
 * from find through currentSection to parse on the node at the top of the stack, so reading
 * happens as a side effect of asking. enter and enterAt push a node and leave pops it, so each
 * successful entry needs a matching leave. The dotted paths in messages are worked out from the
 * same stack.
 */
#include "toolkit/core/bh_scanner.h"

#include <utility>

#include "toolkit/core/bt_tag_reader.h"
#include "toolkit/core/bt_text_position.h"

// --- BhScanner::Value -------------------------------------------------------------

BhScanner::Value::~Value() { eraseChildren(); }

// Deleting a child runs its destructor, which calls this again, so the whole subtree goes.
// Pointers to those nodes, on the path stack or elsewhere, dangle afterwards.
void BhScanner::Value::eraseChildren() {
  for (auto& [tag, occurrences] : children) {
    for (int i = 0; i < occurrences.count(); ++i) delete occurrences[i];
  }
  children.clear();
}

bool BhScanner::Value::parse() {
  if (parsed) return !parseFailed;
  // Set before reading, so that a failed parse is remembered and the stream is not read a second
  // time.
  parsed = true;
  if (isSingleValue) return true;  // a single value has no children
  // Only the root arrives here with a source, set by the constructor. Other sections read their
  // own text, and a null text reads as empty.
  if (source == nullptr) {
    ownedSource = std::make_unique<BtISStream>(text.isNull() ? "" : text.c_str());
    source = ownedSource.get();
  }
  bool ok = true;
  for (;;) {
    BtStr tag;
    BtStr entryValue;
    bool single = false;
    if (!readTag(*source, tag, entryValue, &single, &globalErrorChain)) {
      ok = false;
      break;
    }
    if (tag.isNull()) break;  // end of input
    auto child = std::make_unique<Value>();
    child->text = entryValue;
    child->isSingleValue = single;
    // The array takes the pointer before the unique_ptr lets go, so a throwing append does not
    // leak the node.
    children[tag].append(child.get());
    child.release();  // owned by children now
  }
  // The stream reads text in place: drop it before the text.
  source = nullptr;
  ownedSource.reset();
  text.setNull();
  if (!ok) {
    parseFailed = true;
    // Entries read before the error are dropped too: three good entries followed by a broken
    // fourth leave no children at all.
    eraseChildren();
  }
  return ok;
}

// --- BhScanner: navigation ----------------------------------------------------------

BhScanner::BhScanner(std::istream& in) {
  root_.source = &in;
  stack_.append(&root_);
}

BhScanner::Value* BhScanner::top() const {
  return stack_.count() > 0 ? stack_[stack_.count() - 1] : nullptr;
}

BhScanner::Value* BhScanner::currentSection() {
  Value* current = top();
  if (current == nullptr || !current->parse()) return nullptr;
  return current;
}

BtDArray<BhScanner::Value*>* BhScanner::find(const BtStr& tag) {
  Value* current = currentSection();
  if (current == nullptr || tag.isNull()) return nullptr;
  // The map's find is used because operator[] would insert an empty array for an absent tag, and
  // reportUnknownValues reads element 0 of every array.
  const auto it = current->children.find(tag);
  return it == current->children.end() ? nullptr : &it->second;
}

bool BhScanner::has(const BtStr& tag) { return find(tag) != nullptr; }

int BhScanner::count(const BtStr& tag) {
  const BtDArray<Value*>* occurrences = find(tag);
  return occurrences == nullptr ? 0 : occurrences->count();
}

bool BhScanner::enter(const BtStr& tag, ErrorChain* chain) {
  BtDArray<Value*>* occurrences = find(tag);
  const int n = occurrences == nullptr ? 0 : occurrences->count();
  if (n == 0) {
    // Also reached when the current section failed to parse, because find answers null for that as
    // well.
    pushError(chain, "No value specified for " + childPath(tag) + ".");
    return false;
  }
  if (n > 1) {
    pushError(chain, "Multiple values specified for " + childPath(tag) + ".");
    return false;
  }
  Value* child = (*occurrences)[0];
  child->used = true;
  stack_.append(child);
  return true;
}

bool BhScanner::enterAt(const BtStr& tag, int i) {
  BtDArray<Value*>* occurrences = find(tag);
  if (occurrences == nullptr || i < 0 || i >= occurrences->count()) return false;
  Value* child = (*occurrences)[i];
  child->used = true;
  stack_.append(child);
  return true;
}

void BhScanner::leave() {
  if (stack_.count() > 0) stack_.resize(stack_.count() - 1);
}

// --- BhScanner: values ----------------------------------------------------------------

bool BhScanner::fetchValue(ErrorChain* chain) {
  const Value* current = top();
  if (current == nullptr || !current->isSingleValue) {
    pushError(chain, "Invalid value specified for " + path() + ".");
    return false;
  }
  // The text is still there even if something looked inside the entry first, since parse() returns
  // for single values before it nulls text.
  value_ = current->text;
  return true;
}

void BhScanner::checkValueEnd(ErrorChain* chain) {
  if (value_.isNull()) return;
  skipBlanksAndComments(value_, true, false);
  if (value_.length() > 0) {
    pushWarning(chain, "Extra characters after value for " + path() + ".");
  }
}

bool BhScanner::requireSection(ErrorChain* chain) {
  Value* current = top();
  if (current == nullptr) return false;
  if (current->isSingleValue) {
    pushError(chain, path() + " specifies a single value, but should be a section.");
    return false;
  }
  if (!current->parse()) {
    pushError(chain, "Invalid value specified for " + path() + ".");
    return false;
  }
  return true;
}

bool BhScanner::reportUnknownValues(ErrorChain* chain) {
  const Value* current = top();
  if (current == nullptr || current->parseFailed) return false;
  for (const auto& [tag, occurrences] : current->children) {
    // Only the first occurrence counts: after enterAt(tag, 1) alone, the tag is still reported.
    // One warning covers all occurrences of a tag.
    if (!occurrences[0]->used) {
      pushWarning(chain, "Unknown value: " + childPath(messageExcerpt(tag)) + ".");
    }
  }
  return true;
}

// --- BhScanner: paths -----------------------------------------------------------------

BtStr BhScanner::path() const {
  BtStr joined("");
  // The stack holds nodes, not tags, so each tag is looked up in the parent one level below. Root,
  // a "view" node and its "size" child give "view.size".
  for (int i = 1; i < stack_.count(); ++i) {
    const BtStr tag = childTag(*stack_[i - 1], stack_[i]);
    if (i > 1) joined += ".";
    joined += tag;  // a null tag appends nothing
  }
  return joined;
}

BtStr BhScanner::childPath(const BtStr& tag) const {
  if (stack_.count() <= 1) return BtStr("") + tag;
  return path() + "." + tag;
}

BtStr BhScanner::childTag(const Value& parent, const Value* child) {
  for (const auto& [tag, occurrences] : parent.children) {
    for (int i = 0; i < occurrences.count(); ++i) {
      // Compares addresses, so repeated tags or equal texts cannot be confused.
      if (occurrences[i] == child) return tag;
    }
  }
  return BtStr();
}
