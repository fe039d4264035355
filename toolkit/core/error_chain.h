// The message chain: errors and warnings, newest first.
//
// A function that fails pushes a message on an ErrorChain and returns false;
// each caller that gives up in turn may push a more general message on top, so
// the newest message is the most general one. Callers judge a step by whether
// the newest message is an error (`chain.newestIsError()`, or
// `head() && head()->isError()`); a warning pushed last hides older errors.
//
// Data layout
//   ErrorChain holds one pointer, the newest node (null when empty).
//   ErrorChainNode holds the kind (warning or error), the text (a BtStr that
//   may hold line ends) and the next older node; each node owns the nodes
//   behind it. Destruction runs iteratively, so chain length is not bounded by
//   the stack.
//
// Printed form (printErrors, wrap mode 0), byte for byte:
//   two line ends; the prefix "ERROR: " or "WARNING: ", chosen by the newest
//   message's kind for the whole chain; the newest text, then a line end; each
//   older text, newest to oldest, after 7 (error) or 9 (warning) blanks, then a
//   line end; one more line end. Every text is first wrapped at 70 columns
//   (tab stops every 8) and each of its line ends is followed by the same 7 or
//   9 blanks. An empty chain prints nothing. Printing clears the chain.
//
// Formatted pushes go through a 1024-byte buffer: longer output is cut at 1023
// characters. A null chain pointer given to the free functions means
// globalErrorChain.
#ifndef NADLET_TOOLKIT_CORE_ERROR_CHAIN_H
#define NADLET_TOOLKIT_CORE_ERROR_CHAIN_H

#include <cstdarg>
#include <iosfwd>
#include <memory>

#include "toolkit/core/bt_str.h"

class ErrorChainNode {
 public:
  ErrorChainNode(bool isWarning, const BtStr& text,
                 std::unique_ptr<ErrorChainNode> next);
  ~ErrorChainNode();  // destroys every older node
  ErrorChainNode(const ErrorChainNode&) = delete;
  ErrorChainNode& operator=(const ErrorChainNode&) = delete;

  bool isError() const { return !isWarning_; }
  bool isWarning() const { return isWarning_; }
  void setWarning() { isWarning_ = true; }
  void setError() { isWarning_ = false; }

  const BtStr& text() const { return text_; }
  BtStr& text() { return text_; }
  const ErrorChainNode* next() const { return next_.get(); }
  ErrorChainNode* next() { return next_.get(); }
  bool hasNext() const { return next_ != nullptr; }

  void appendLine(const BtStr& line);   // text + "\n" + line
  void prependLine(const BtStr& line);  // line + "\n" + text

 private:
  friend class ErrorChain;

  bool isWarning_;
  BtStr text_;
  std::unique_ptr<ErrorChainNode> next_;
};

class ErrorChain {
 public:
  constexpr ErrorChain() = default;
  ErrorChain(const ErrorChain& other);  // deep copy, same order
  ErrorChain& operator=(const ErrorChain& other);  // deep copy
  ~ErrorChain() = default;

  const ErrorChainNode* head() const { return head_.get(); }
  ErrorChainNode* head() { return head_.get(); }
  bool hasMessages() const { return head_ != nullptr; }
  bool isWarning() const { return head_ && head_->isWarning(); }
  bool newestIsError() const { return head_ && head_->isError(); }

  // Pushes in front of the head; the text is shared, not copied. pushError
  // aborts the process afterwards when abortOnError is set.
  void pushError(const BtStr& text);
  void pushWarning(const BtStr& text);
  void clear();

 private:
  void push(bool isWarning, const BtStr& text);

  std::unique_ptr<ErrorChainNode> head_;
};

// The process-wide chain, empty at start (constant-initialised).
extern ErrorChain globalErrorChain;

// Hooks for an embedding application; the program never sets them.
extern bool abortOnError;  // abort() right after every error push
using CancelCallback = bool (*)(void* userData);
extern CancelCallback cancelCallback;
extern void* cancelCallbackData;

// --- Pushing -----------------------------------------------------------------
// The chain given, or the process-wide one for null.
ErrorChain* chainOrGlobal(ErrorChain* chain);
void pushError(ErrorChain* chain, const BtStr& text);
void pushWarning(ErrorChain* chain, const BtStr& text);
void pushErrorf(ErrorChain* chain, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void pushErrorv(ErrorChain* chain, const char* fmt, va_list args)
    __attribute__((format(printf, 2, 0)));
void pushFormattedError(ErrorChain* chain, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void pushWarningf(ErrorChain* chain, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void pushFormattedWarning(ErrorChain* chain, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void pushGlobalError(const BtStr& text);
void pushGlobalWarning(const BtStr& text);
void pushGlobalErrorf(const char* fmt, ...)
    __attribute__((format(printf, 1, 2)));
void pushGlobalWarningf(const char* fmt, ...)
    __attribute__((format(printf, 1, 2)));
// Appends "\n" and the formatted line to the newest message (or prepends the
// line and "\n"). On an empty chain the line is pushed as a new error.
void appendToNewestf(ErrorChain* chain, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void prependToNewestf(ErrorChain* chain, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// --- Printing ----------------------------------------------------------------
// wrapMode 0 wraps every text at 70 columns; wrapMode 1 leaves texts as they
// are.
constexpr int kWrapMessages = 0;
constexpr int kKeepMessageLines = 1;
constexpr int kMessageWrapWidth = 70;
constexpr int kMessageTabWidth = 8;

// Empty chain: prints nothing, returns false. Otherwise prints (wrap mode 0),
// clears the chain and returns true when the newest message was an error.
bool printErrors(ErrorChain* chain, std::ostream& os);
bool printErrorsToCerr(ErrorChain* chain);
bool printGlobalErrors();
// When the newest global message is an error, pushes one more formatted
// error first; then printGlobalErrors.
bool printGlobalErrorsAfterErrorf(const char* fmt, ...)
    __attribute__((format(printf, 1, 2)));
// Prints without clearing, prefix chosen by the newest message's kind.
void printMessagesByKind(std::ostream& os, const ErrorChainNode* newest,
                         int wrapMode);
void printMessages(std::ostream& os, const ErrorChainNode* newest,
                   const char* prefix, int wrapMode);
// out = exactly what printMessagesByKind(os, newest, 0) would write.
void errorsToString(BtStr& out, const ErrorChainNode* newest);

// When cancelCallback is set and answers true: pushes the error "Canceled."
// on globalErrorChain and returns true. Otherwise false, without effect.
bool checkCanceled();

#endif  // NADLET_TOOLKIT_CORE_ERROR_CHAIN_H
