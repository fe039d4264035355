/*
 * Collects errors and warnings on a linked chain and prints them as one indented report. The free
 * push functions pick the given chain or globalErrorChain and end in ErrorChain::push, which links
 * a new node in front of the head. Printing walks the chain from the newest node, wraps each text
 * with BtStr::wrap and indents its continuation lines; printErrors then empties the chain.
 * checkCanceled polls an optional callback and reports through the same global chain.
 */
#include "toolkit/core/error_chain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "toolkit/core/bt_sstream.h"

// constinit makes the build fail if this ever needs run-time initialisation, so static
// constructors elsewhere can push messages whatever the initialisation order.
constinit ErrorChain globalErrorChain;
bool abortOnError = false;
CancelCallback cancelCallback = nullptr;
void* cancelCallbackData = nullptr;

namespace {

// Each indent is a line end plus as many blanks as its prefix has characters, so a changed prefix
// needs its indent changed too.
constexpr const char* kErrorPrefix = "ERROR: ";
constexpr const char* kWarningPrefix = "WARNING: ";
constexpr const char* kErrorIndent = "\n       ";      // 7 blanks
constexpr const char* kWarningIndent = "\n         ";  // 9 blanks

BtStr formatMessage(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));
BtStr formatMessage(const char* fmt, va_list args) {
  BtStr text;
  BtStrVFormat(text, fmt, args);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// ErrorChainNode

ErrorChainNode::ErrorChainNode(bool isWarning, const BtStr& text,
                               std::unique_ptr<ErrorChainNode> next)
    : isWarning_(isWarning), text_(text), next_(std::move(next)) {}

// Move assignment takes the link out of the next node before deleting that node, so the deleted
// node has a null next_ and its own loop ends at once.
ErrorChainNode::~ErrorChainNode() {
  // Unlink one older node at a time so that a long chain does not recurse.
  while (next_ != nullptr) next_ = std::move(next_->next_);
}

void ErrorChainNode::appendLine(const BtStr& line) {
  text_ = text_ + "\n" + line;
}

void ErrorChainNode::prependLine(const BtStr& line) {
  text_ = line + "\n" + text_;
}

// ---------------------------------------------------------------------------
// ErrorChain

ErrorChain::ErrorChain(const ErrorChain& other) { *this = other; }

ErrorChain& ErrorChain::operator=(const ErrorChain& other) {
  if (this == &other) return *this;
  clear();
  // Copy oldest-last: append each copied node at the tail.
  std::unique_ptr<ErrorChainNode>* tail = &head_;
  for (const ErrorChainNode* node = other.head(); node != nullptr; node = node->next()) {
    *tail = std::make_unique<ErrorChainNode>(node->isWarning(), node->text(), nullptr);
    // tail is the address of the empty link at the end: first head_, then next_ of the node just
    // made. Pushing the copies in this order would reverse the chain.
    tail = &(*tail)->next_;
  }
  return *this;
}

// The node's constructor moves the old chain into next_ before the assignment makes the new node
// the head.
void ErrorChain::push(bool isWarning, const BtStr& text) {
  head_ = std::make_unique<ErrorChainNode>(isWarning, text, std::move(head_));
}

// The message is linked before the abort, so it is on the chain when the process stops. Copying a
// chain does not pass here and cannot abort.
void ErrorChain::pushError(const BtStr& text) {
  push(false, text);
  if (abortOnError) std::abort();
}

void ErrorChain::pushWarning(const BtStr& text) { push(true, text); }

void ErrorChain::clear() { head_.reset(); }

// ---------------------------------------------------------------------------
// Pushing

ErrorChain* chainOrGlobal(ErrorChain* chain) {
  return chain != nullptr ? chain : &globalErrorChain;
}

void pushError(ErrorChain* chain, const BtStr& text) { chainOrGlobal(chain)->pushError(text); }

void pushWarning(ErrorChain* chain, const BtStr& text) { chainOrGlobal(chain)->pushWarning(text); }

void pushErrorv(ErrorChain* chain, const char* fmt, va_list args) {
  pushError(chain, formatMessage(fmt, args));
}

void pushErrorf(ErrorChain* chain, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  pushErrorv(chain, fmt, args);
  va_end(args);
}

void pushFormattedError(ErrorChain* chain, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  pushErrorv(chain, fmt, args);
  va_end(args);
}

void pushWarningf(ErrorChain* chain, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  pushWarning(chain, formatMessage(fmt, args));
  va_end(args);
}

void pushFormattedWarning(ErrorChain* chain, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  pushWarning(chain, formatMessage(fmt, args));
  va_end(args);
}

void pushGlobalError(const BtStr& text) { globalErrorChain.pushError(text); }

void pushGlobalWarning(const BtStr& text) { globalErrorChain.pushWarning(text); }

void pushGlobalErrorf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  pushErrorv(&globalErrorChain, fmt, args);
  va_end(args);
}

void pushGlobalWarningf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  pushWarning(&globalErrorChain, formatMessage(fmt, args));
  va_end(args);
}

namespace {

// Joins line to the newest message with join; an empty chain gets line as a
// new error.
void addToNewest(ErrorChain* chain, const BtStr& line,
                 void (ErrorChainNode::*join)(const BtStr&)) {
  ErrorChain* target = chainOrGlobal(chain);
  // Joining changes the text but not the kind, so a line added to a warning stays a warning. The
  // fallback push obeys abortOnError.
  if (target->head() == nullptr) {
    target->pushError(line);
  } else {
    (target->head()->*join)(line);
  }
}

}  // namespace

void appendToNewestf(ErrorChain* chain, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const BtStr line = formatMessage(fmt, args);
  va_end(args);
  addToNewest(chain, line, &ErrorChainNode::appendLine);
}

void prependToNewestf(ErrorChain* chain, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const BtStr line = formatMessage(fmt, args);
  va_end(args);
  addToNewest(chain, line, &ErrorChainNode::prependLine);
}

// ---------------------------------------------------------------------------
// Printing

namespace {

// One message as printed: wrapped (wrap mode 0), continuation lines indented
// to line up under the text after the prefix.
BtStr layoutText(const BtStr& text, bool newestIsWarning, int wrapMode) {
  // Wrapping comes before indenting, so the width counts text columns only: 70 columns after a
  // 7-blank indent may print as 77.
  BtStr laidOut = wrapMode == kWrapMessages
                      ? BtStr::wrap(text, kMessageWrapWidth, kMessageTabWidth)
                      : BtStr(text.c_str(), text.length());
  laidOut.replaceAll("\n", newestIsWarning ? kWarningIndent : kErrorIndent);
  return laidOut;
}

}  // namespace

void printMessages(std::ostream& os, const ErrorChainNode* newest, const char* prefix,
                   int wrapMode) {
  if (newest == nullptr) return;
  const bool warning = newest->isWarning();
  os << std::endl << std::endl;
  os << prefix;
  layoutText(newest->text(), warning, wrapMode).print(os);
  os << std::endl;
  // These blanks follow the prefix length, while layoutText picks its continuation indent by kind.
  // Both give 7 for kErrorPrefix and 9 for kWarningPrefix.
  const BtStr indent = BtStr("").appendChars(static_cast<int>(std::strlen(prefix)), ' ');
  for (const ErrorChainNode* node = newest->next(); node != nullptr; node = node->next()) {
    indent.print(os);
    layoutText(node->text(), warning, wrapMode).print(os);
    os << std::endl;
  }
  os << std::endl;
  os.flush();
}

void printMessagesByKind(std::ostream& os, const ErrorChainNode* newest, int wrapMode) {
  if (newest == nullptr) return;
  printMessages(os, newest, newest->isWarning() ? kWarningPrefix : kErrorPrefix, wrapMode);
}

bool printErrors(ErrorChain* chain, std::ostream& os) {
  ErrorChain* target = chainOrGlobal(chain);
  if (!target->hasMessages()) return false;
  // Read before clear() removes the node it depends on. A warning on top of errors still prints
  // and clears them all, but the result is false.
  const bool newestIsError = target->newestIsError();
  printMessagesByKind(os, target->head(), kWrapMessages);
  target->clear();
  return newestIsError;
}

bool printErrorsToCerr(ErrorChain* chain) { return printErrors(chain, std::cerr); }

bool printGlobalErrors() { return printErrors(&globalErrorChain, std::cerr); }

bool printGlobalErrorsAfterErrorf(const char* fmt, ...) {
  if (globalErrorChain.newestIsError()) {
    va_list args;
    va_start(args, fmt);
    pushErrorv(&globalErrorChain, fmt, args);
    va_end(args);
  }
  return printGlobalErrors();
}

void errorsToString(BtStr& out, const ErrorChainNode* newest) {
  BtOSStream os;
  printMessagesByKind(os, newest, kWrapMessages);
  out = os.str();
}

// Line breaking. A line runs from lineStart; breakPos is the last blank, tab
// or line end seen on it. The scan stops at a line end, or past width columns
// once a break position exists on this line; breakPos starts every line at
// lineStart, so a word longer than width stays whole and the loop always
// advances.
BtStr BtStr::wrap(const BtStr& text, int width, int tabWidth) {
  BtStr result("");
  const char* s = text.c_str();
  const int length = text.length();
  tabWidth = std::max(tabWidth, 1);
  int lineStart = 0;
  int i = 0;
  while (i < length) {
    int breakPos = lineStart;
    int col = 0;
    bool stopped = false;
    for (; i < length; ++i) {
      const char c = s[i];
      if (c == ' ' || c == '\t' || c == '\n') breakPos = i;
      // A tab moves to the next stop: with stops every 8, column 3 goes to 8 and column 8 to 16.
      col = c == '\t' ? (col / tabWidth + 1) * tabWidth : col + 1;
      if ((c == '\n' || col > width) && breakPos != lineStart) {
        stopped = true;
        break;
      }
    }
    if (!stopped) break;
    // The scan may have run past the break, so i falls back afterwards. Width 6 on "aaa bbb ccc"
    // stops at i = 6 with breakPos 3, emits "aaa" and resumes at 4.
    result.insert(result.length(), s + lineStart, breakPos - lineStart);
    result += "\n";
    int j = breakPos;
    while (j < length && (s[j] == ' ' || s[j] == '\t')) ++j;
    // Blanks at the break vanish, and at most one line end goes with them, so empty lines survive
    // and blanks that indent the line after a line end stay.
    if (j < length && s[j] == '\n') ++j;
    lineStart = i = j;
  }
  result += s + lineStart;
  return result;
}

// ---------------------------------------------------------------------------
// Cancel check

bool checkCanceled() {
  // Each call pushes its own message for as long as the callback answers true, so polling again
  // after a cancel stacks duplicates.
  if (cancelCallback == nullptr || !cancelCallback(cancelCallbackData)) return false;
  pushGlobalErrorf("Canceled.");
  return true;
}
