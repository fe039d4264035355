/*
 * Checks a chain of error and warning messages from pushing to printing: new messages go in front,
 * the newest one decides the label and the answer, and older ones follow indented below it. Most
 * tests fill a local ErrorChain and compare what messages() or printed() returns with literal
 * text. The global chain, the abort flag and the cancel hook are shared by the whole process, so
 * the fixture resets them around each test. The wrapping tests call BtStr::wrap directly, and the
 * last test drives the cancel check through a callback.
 */
#include "toolkit/core/error_chain.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace error_chain_test {

namespace {

// Every test starts and ends with an empty global chain and no hooks set.
class ErrorChainTest : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  // Runs before and after each test. The run afterwards matters for CheckCanceled, which leaves
  // cancelCallbackData pointing at a local variable that is gone once the test body returns.
  static void reset() {
    globalErrorChain.clear();
    abortOnError = false;
    cancelCallback = nullptr;
    cancelCallbackData = nullptr;
  }

  // Messages newest first, each as "E:" or "W:" and its text.
  static std::vector<std::string> messages(const ErrorChain& chain) {
    std::vector<std::string> out;
    for (const ErrorChainNode* node = chain.head(); node != nullptr; node = node->next()) {
      out.push_back(std::string(node->isWarning() ? "W:" : "E:") + node->text().c_str());
    }
    return out;
  }

  // Hands on the answer of printErrors through result when that is not null. The chain is taken by
  // non-const reference because printing empties it, so a second call on the same chain has
  // nothing left to print.
  static std::string printed(ErrorChain& chain, bool* result = nullptr) {
    std::ostringstream os;
    const bool answer = printErrors(&chain, os);
    if (result != nullptr) *result = answer;
    return os.str();
  }
};

// 91 characters without a blank, so it cannot fit in 70 columns and has no place to break:
// wrapping has to leave it whole.
const std::string kLongPath =
    "/capture/sessions/2024/january/subject_a/calibration/takes/long_directory_name/take0001.raw";

// ---------------------------------------------------------------------------
// Pushing and inspecting

TEST_F(ErrorChainTest, PushesGoInFrontAndShareTheText) {
  ErrorChain chain;
  EXPECT_FALSE(chain.hasMessages());
  EXPECT_FALSE(chain.isWarning());
  EXPECT_FALSE(chain.newestIsError());
  const BtStr text("oldest");
  pushError(&chain, text);
  // Comparing rep() instead of the characters tells a shared text from an equal copy.
  EXPECT_EQ(chain.head()->text().rep(), text.rep());
  pushWarning(&chain, "middle");
  chain.pushError("newer");
  chain.pushWarning("newest");
  EXPECT_EQ(messages(chain),
            (std::vector<std::string>{"W:newest", "E:newer", "W:middle", "E:oldest"}));
  // Only the newest message counts: the chain answers as a warning although two errors lie below
  // it. Changing the kind of the head node in place therefore changes the chain's answer too.
  EXPECT_TRUE(chain.isWarning());
  EXPECT_FALSE(chain.head()->isError());
  EXPECT_TRUE(chain.head()->hasNext());
  chain.head()->setError();
  EXPECT_TRUE(chain.newestIsError());
  chain.head()->setWarning();
  EXPECT_TRUE(chain.isWarning());
  chain.clear();
  EXPECT_FALSE(chain.hasMessages());
}

TEST_F(ErrorChainTest, NullChainMeansTheGlobalChain) {
  pushError(nullptr, "e");
  pushWarningf(nullptr, "w%d", 1);
  EXPECT_EQ(messages(globalErrorChain), (std::vector<std::string>{"W:w1", "E:e"}));
}

TEST_F(ErrorChainTest, GlobalPushes) {
  pushGlobalError("first");
  pushGlobalWarning("second");
  pushGlobalErrorf("third %s", "x");
  pushGlobalWarningf("fourth %d", 4);
  EXPECT_EQ(messages(globalErrorChain),
            (std::vector<std::string>{"W:fourth 4", "E:third x", "W:second", "E:first"}));
}

TEST_F(ErrorChainTest, FormattedPushesCutAt1023Characters) {
  // Lengths on both sides of the limit: 1022 and 1023 are kept whole, 1024 loses one character and
  // 3000 keeps its first 1023.
  for (int n : {1022, 1023, 1024, 3000}) {
    SCOPED_TRACE(n);
    const std::string text(static_cast<std::size_t>(n), 'm');
    const std::size_t kept = static_cast<std::size_t>(std::min(n, 1023));
    ErrorChain chain;
    pushErrorf(&chain, "%s", text.c_str());
    pushFormattedError(&chain, "%s", text.c_str());
    pushWarningf(&chain, "%s", text.c_str());
    pushFormattedWarning(&chain, "%s", text.c_str());
    pushGlobalErrorf("%s", text.c_str());
    pushGlobalWarningf("%s", text.c_str());
    for (const ErrorChainNode* node = chain.head(); node != nullptr; node = node->next()) {
      EXPECT_EQ(std::string(node->text().c_str()), text.substr(0, kept));
    }
    for (const ErrorChainNode* node = globalErrorChain.head(); node != nullptr;
         node = node->next()) {
      EXPECT_EQ(static_cast<std::size_t>(node->text().length()), kept);
    }
    EXPECT_EQ(messages(chain).size(), 4u);
    // The global chain outlives this pass of the loop. Texts of 1022 characters left from the
    // first pass would fail the length check of the second, which expects 1023.
    globalErrorChain.clear();
  }
}

TEST_F(ErrorChainTest, AppendAndPrependToNewest) {
  ErrorChain chain;
  pushError(&chain, "older");
  pushError(&chain, "middle");
  // Both calls touch the newest message only and join with a line end, so "middle" grows to three
  // lines while "older" stays as it was.
  appendToNewestf(&chain, "after %d", 1);
  prependToNewestf(&chain, "before %d", 2);
  EXPECT_EQ(messages(chain), (std::vector<std::string>{"E:before 2\nmiddle\nafter 1", "E:older"}));
  chain.head()->appendLine("x");
  chain.head()->prependLine("y");
  EXPECT_EQ(std::string(chain.head()->text().c_str()), "y\nbefore 2\nmiddle\nafter 1\nx");

  // On an empty chain the line becomes a new error instead of a crash.
  ErrorChain empty;
  appendToNewestf(&empty, "alone");
  // The chain now holds the error made by the call before, so this line joins it and one message
  // results, not two.
  prependToNewestf(&empty, "on top");
  EXPECT_EQ(messages(empty), (std::vector<std::string>{"E:on top\nalone"}));
}

TEST_F(ErrorChainTest, CopyAndAssignmentAreDeep) {
  ErrorChain original;
  pushError(&original, "oldest");
  pushWarning(&original, "newest");

  ErrorChain copy(original);
  EXPECT_EQ(messages(copy), messages(original));
  // Equal messages in different nodes: the copy owns its own list.
  EXPECT_NE(copy.head(), original.head());

  ErrorChain assigned;
  pushError(&assigned, "to be replaced");
  assigned = original;
  EXPECT_EQ(messages(assigned), messages(original));
  // Assigning through a reference to the same object is a self-assignment. An operator that
  // cleared its nodes before copying would leave the chain empty here.
  const ErrorChain& alias = assigned;
  assigned = alias;
  EXPECT_EQ(messages(assigned), (std::vector<std::string>{"W:newest", "E:oldest"}));

  // Clearing the source and editing one copy must not show in the other, even where nodes share a
  // text.
  original.clear();
  appendToNewestf(&copy, "more");
  EXPECT_EQ(messages(copy), (std::vector<std::string>{"W:newest\nmore", "E:oldest"}));
  EXPECT_EQ(messages(assigned), (std::vector<std::string>{"W:newest", "E:oldest"}));
}

TEST_F(ErrorChainTest, LongChainIsDestroyedWithoutDeepRecursion) {
  ErrorChain chain;
  const BtStr text("message");
  // Were each node to destroy its successor recursively, half a million nodes would need as many
  // nested calls and could exhaust the stack. Both the destructor of the copy and clear() go
  // through a chain of this length.
  for (int i = 0; i < 500000; ++i) chain.pushError(text);
  {
    const ErrorChain copy(chain);
    EXPECT_TRUE(copy.hasMessages());
  }
  chain.clear();
  EXPECT_FALSE(chain.hasMessages());
}

TEST_F(ErrorChainTest, AbortOnErrorAbortsAfterErrorsOnly) {
  abortOnError = true;
  ErrorChain chain;
  pushWarning(&chain, "warnings never abort");
  pushWarningf(&chain, "nor %s", "formatted ones");
  globalErrorChain.pushWarning("nor global ones");
  EXPECT_EQ(messages(chain).size(), 2u);
  // EXPECT_DEATH runs its statement in a child process, so this process survives and its chains do
  // not change. The empty pattern accepts whatever the child writes to stderr.
  EXPECT_DEATH(pushError(&chain, "stop"), "");
  EXPECT_DEATH(pushErrorf(&chain, "stop %d", 1), "");
  EXPECT_DEATH(pushGlobalError("stop"), "");
  EXPECT_DEATH(chain.pushError("stop"), "");
}

// ---------------------------------------------------------------------------
// Printing

TEST_F(ErrorChainTest, PrintedFormIsExact) {
  struct Message {
    bool warning;
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Message> pushes;  // oldest first
    std::string expected;
    // The answer of printErrors: true when the newest message is an error. A warning on top of two
    // errors gives false, as does an empty chain.
    bool result;
  };
  // Continuation lines are indented by the width of the label: 7 for "ERROR: " and 9 for "WARNING:
  // ". The label is printed once, for the newest message, and sets the indent of all older ones
  // whatever their kind.
  const std::string seven(7, ' ');
  const std::string nine(9, ' ');
  const Case cases[] = {
      {"empty chain", {}, "", false},
      {"one error", {{false, "X."}}, "\n\nERROR: X.\n\n", true},
      {"caller over reader",
       {{false, "Reader failed."}, {false, "Caller failed."}},
       "\n\nERROR: Caller failed.\n" + seven + "Reader failed.\n\n",
       true},
      {"warning newest over errors",
       {{false, "E1."}, {false, "E2."}, {true, "W."}},
       "\n\nWARNING: W.\n" + nine + "E2.\n" + nine + "E1.\n\n",
       false},
      {"error newest over warning",
       {{true, "W."}, {false, "E."}},
       "\n\nERROR: E.\n" + seven + "W.\n\n",
       true},
      {"embedded line end under an error",
       {{false, "first\nsecond"}},
       "\n\nERROR: first\n" + seven + "second\n\n",
       true},
      {"embedded line end of an older message under a warning",
       {{false, "a\nb"}, {true, "w"}},
       "\n\nWARNING: w\n" + nine + "a\n" + nine + "b\n\n",
       false},
      {"text ending in a line end", {{false, "x\n"}}, "\n\nERROR: x\n" + seven + "\n\n", true},
      {"long path after a break",
       {{false, "Unable to open \"" + kLongPath + "\"."}},
       "\n\nERROR: Unable to open\n" + seven + "\"" + kLongPath + "\".\n\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorChain chain;
    for (const Message& m : c.pushes) {
      if (m.warning) {
        pushWarning(&chain, m.text.c_str());
      } else {
        pushError(&chain, m.text.c_str());
      }
    }
    // Starts as the opposite of the expected answer, so the check below fails if printed() stores
    // none.
    bool result = !c.result;
    EXPECT_EQ(printed(chain, &result), c.expected);
    EXPECT_EQ(result, c.result);
    EXPECT_FALSE(chain.hasMessages());  // printing clears the chain
  }
}

TEST_F(ErrorChainTest, PrintingWrapsLongMessagesAt70Columns) {
  // Ten words, 100 characters: the first line takes seven words (69 columns).
  std::string text;
  for (int w = 0; w < 10; ++w) {
    if (w > 0) text += ' ';
    text += std::string(w == 9 ? 10 : 9, static_cast<char>('a' + w));
  }
  ASSERT_EQ(text.size(), 100u);
  ErrorChain chain;
  pushError(&chain, text.c_str());
  // The label does not count towards the 70 columns: with its 7 characters the first line is 76
  // wide. An eighth word would bring the text to 79. substr(70) skips the blank at index 69, which
  // the line break replaces.
  EXPECT_EQ(printed(chain), "\n\nERROR: " + text.substr(0, 69) + "\n       " + text.substr(70) +
                                "\n\n");
}

TEST_F(ErrorChainTest, PrintMessagesWithoutWrapping) {
  const std::string text(100, 'a');
  const std::string spaced = std::string(50, 'b') + " " + std::string(50, 'c');
  ErrorChain chain;
  pushError(&chain, spaced.c_str());
  pushError(&chain, (text + "\nz").c_str());
  std::ostringstream os;
  // With kKeepMessageLines the 101 characters of spaced stay on one line; only the line end
  // already in the text breaks it.
  printMessages(os, chain.head(), "ERROR: ", kKeepMessageLines);
  EXPECT_EQ(os.str(), "\n\nERROR: " + text + "\n       z\n       " + spaced + "\n\n");
  EXPECT_TRUE(chain.hasMessages());  // printMessages does not clear

  std::ostringstream byKind;
  // Takes the label from the newest message, an error here. Wrapping now breaks spaced at its
  // blank, but the 100 letters without a blank stay whole.
  printMessagesByKind(byKind, chain.head(), kWrapMessages);
  EXPECT_EQ(byKind.str(), "\n\nERROR: " + text + "\n       z\n       " + std::string(50, 'b') +
                              "\n       " + std::string(50, 'c') + "\n\n");
}

TEST_F(ErrorChainTest, ErrorsToStringMatchesThePrintedForm) {
  ErrorChain chain;
  pushWarning(&chain, "older warning");
  // Forty messages of 40 or 41 characters, each with 7 columns of label or indent and a line end,
  // come to 1950 characters, well past the 1024 checked below.
  for (int i = 0; i < 40; ++i) pushErrorf(&chain, "message %d with some words to wrap around", i);
  std::ostringstream os;
  printMessagesByKind(os, chain.head(), kWrapMessages);
  BtStr text;
  errorsToString(text, chain.head());
  EXPECT_EQ(std::string(text.c_str()), os.str());
  EXPECT_GT(text.length(), 1024);  // the string stream grew on the way

  // Starts with text in it to show that a null head empties the string instead of leaving it
  // alone.
  BtStr none("stale");
  errorsToString(none, nullptr);
  EXPECT_EQ(none, "");
}

TEST_F(ErrorChainTest, PrintGlobalErrorsWritesToStderr) {
  EXPECT_FALSE(printGlobalErrors());
  pushGlobalError("reader");
  testing::internal::CaptureStderr();
  // The formatted error goes on top of the global chain as the newest message, then everything is
  // printed and cleared.
  const bool result = printGlobalErrorsAfterErrorf("Run failed after %d steps.", 3);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(result);
  EXPECT_EQ(out, "\n\nERROR: Run failed after 3 steps.\n       reader\n\n");
  EXPECT_FALSE(globalErrorChain.hasMessages());

  pushGlobalWarning("only a warning");
  testing::internal::CaptureStderr();
  // With a warning as the newest message the formatted error is not added: the warning alone is
  // printed and the answer is false.
  EXPECT_FALSE(printGlobalErrorsAfterErrorf("not pushed"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n\nWARNING: only a warning\n\n");

  ErrorChain chain;
  pushError(&chain, "to cerr");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(printErrorsToCerr(&chain));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n\nERROR: to cerr\n\n");
}

// ---------------------------------------------------------------------------
// Line breaking

TEST_F(ErrorChainTest, WrapBreaksAtBlanksAndKeepsLongWords) {
  const std::string long75(75, 'x');
  const std::string long80(80, 'y');
  const std::string a70(70, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // A word moves to a new line when it would end past column 70, and is never cut. In the tab
  // cases "abc" and the tab reach column 8, so 62 letters end at exactly 70 and fit, while 63
  // would end at 71 and the break takes the place of the tab.
  const Case cases[] = {
      {"short", "short text", "short text"},
      {"empty", "", ""},
      {"single long word", long75, long75},
      {"long word after a short one", "ab " + long80, "ab\n" + long80},
      {"long word after a line end", "abc\n" + long80, "abc\n" + long80},
      {"long word between line ends", "Cannot find\n'" + kLongPath + "'.\nEnd.",
       "Cannot find\n'" + kLongPath + "'.\nEnd."},
      {"two long words", long75 + " " + long80, long75 + "\n" + long80},
      {"blanks at a break vanish", a70 + "   b", a70 + "\nb"},
      {"empty lines stay", "x\n\ny\n", "x\n\ny\n"},
      {"tab to column 8 fits", "abc\t" + std::string(62, 'q'), "abc\t" + std::string(62, 'q')},
      {"tab to column 8 overflows", "abc\t" + std::string(63, 'q'), "abc\n" + std::string(63, 'q')},
      {"exactly 70", std::string(35, 'm') + " " + std::string(34, 'n'),
       std::string(35, 'm') + " " + std::string(34, 'n')},
      {"71 breaks", std::string(35, 'm') + " " + std::string(35, 'n'),
       std::string(35, 'm') + "\n" + std::string(35, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BtStr wrapped = BtStr::wrap(c.text.c_str(), 70, 8);
    EXPECT_EQ(std::string(wrapped.c_str()), c.expected);
  }
}

TEST_F(ErrorChainTest, WrapBreaksLongTextIntoManyLines) {
  std::string text;
  // Each word has 5 characters, so three with their blanks take 17 of the 20 columns and a fourth
  // would need 23. Sixty words thus give 20 lines.
  for (int i = 0; i < 60; ++i) text += (i > 0 ? " word" : "word") + std::to_string(i % 10);
  const BtStr wrapped = BtStr::wrap(text.c_str(), 20, 8);
  std::istringstream lines(wrapped.c_str());
  std::string line;
  int count = 0;
  std::string rejoined;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 20u);
    // Joining the lines with single blanks must restore the text, which shows that each break
    // replaced one blank and lost nothing else.
    rejoined += (count > 0 ? " " : "") + line;
    ++count;
  }
  EXPECT_EQ(count, 60 / 3);
  EXPECT_EQ(rejoined, text);
}

// ---------------------------------------------------------------------------
// Cancel check

TEST_F(ErrorChainTest, CheckCanceled) {
  // Without a callback the check answers false and pushes nothing.
  EXPECT_FALSE(checkCanceled());
  EXPECT_FALSE(globalErrorChain.hasMessages());

  struct Probe {
    bool answer = false;
    int calls = 0;
  } probe;
  // The lambda captures nothing and reaches probe only through the data pointer, which
  // checkCanceled() passes on from cancelCallbackData.
  cancelCallback = [](void* data) {
    auto* p = static_cast<Probe*>(data);
    ++p->calls;
    return p->answer;
  };
  cancelCallbackData = &probe;
  EXPECT_FALSE(checkCanceled());
  EXPECT_FALSE(globalErrorChain.hasMessages());
  probe.answer = true;
  EXPECT_TRUE(checkCanceled());
  // One call for each check since the callback was set. Only the check that was answered true
  // pushed a message.
  EXPECT_EQ(probe.calls, 2);
  EXPECT_EQ(messages(globalErrorChain), (std::vector<std::string>{"E:Canceled."}));
}

}  // namespace

}  // namespace error_chain_test
