/*
 * Checks the text functions built on BtStr: expanding and contracting environment references in
 * paths, and comparing, numbering and splitting names. Most cases pass an environment map, so the
 * results do not depend on the process; a few set a real variable to cover the forms without that
 * argument. Expansion and contraction are tested as a pair, because a stored path has to read back
 * as the path it came from. Where a text has a '$' of its own, 0x7F stands in for it during
 * storage and expansion turns it back.
 */
#include "toolkit/core/bt_str_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/toolkit/core/bt_env_test_support.h"
#include "toolkit/core/bt_env.h"

namespace bt_str_text_test {

namespace {

using files_env_test::MapEnv;
using files_env_test::ScopedEnvVar;
using files_env_test::show;

// ---------------------------------------------------------------------------
// Expansion

struct ExpandCase {
  const char* text;
  // Tells whether slashes at the end of a value are dropped before the rest of the text follows:
  // "/h///" and "/x" give "/h/x" with it and "/h////x" without.
  bool strip;
  const char* expected;
};

TEST(BtStrTextTest, ExpandTable) {
  MapEnv env{{"HOME", "/h"},
             {"SLASHED", "/h///"},
             {"A$B", "/ab"},
             {"B", "/b"},
             {"OUTER", "$INNER/o"},
             {"INNER", "/in/"},
             {"SELF", "$SELF/x"},
             {"PING", "$PONG"},
             {"PONG", "$PING"},
             {"EMPTY", ""},
             {"BRACED", "{}"}};
  // A name runs up to a slash or white space, so it may hold '$' and braces: "$A$B/x" is first
  // looked up as A$B. Values are expanded in turn, so OUTER gives "$INNER/o" and then "/in/o". A
  // reference met again inside its own value is left alone. The last literal is split because
  // "\x7Fb" would be read as one longer hex escape.
  const ExpandCase cases[] = {
      {"$HOME/x", false, "/h/x"},
      {"$SLASHED/x", true, "/h/x"},
      {"$SLASHED/x", false, "/h////x"},
      {"$NOPE/x", true, "$NOPE/x"},
      {"end$", true, "end$"},
      {"$", true, "$"},
      {"$A$B/x", true, "/ab/x"},
      {"$HOME $HOME\t$HOME\f$HOME\n$HOME", false, "/h /h\t/h\f/h\n/h"},
      {"pre$HOME", false, "pre/h"},
      {"$OUTER/f", true, "/in/o/f"},
      {"$OUTER/f", false, "/in//o/f"},
      {"$SELF/y", true, "$SELF/x/y"},     // a cycle stays as written
      {"$PING/y", true, "$PING/y"},
      {"$EMPTY/y", true, "/y"},
      {"${HOME}", true, "${HOME}"},       // braces belong to the name
      {"$BRACED", true, "{}"},
      {"no refs", true, "no refs"},
      {"", true, ""},
      {"a\x7F" "b", true, "a$b"},        // a stray 0x7F becomes '$'
  };
  for (const ExpandCase& c : cases) {
    BtStr text(c.text);
    text.expandEnvVars(c.strip, env);
    EXPECT_EQ(show(text), c.expected) << c.text;
  }

  // "$A$B" with no variable named A$B: the scan goes on after the '$'.
  MapEnv partial{{"B", "/b"}};
  BtStr text("$A$B");
  text.expandEnvPath(partial);
  EXPECT_EQ(show(text), "$A/b");

  BtStr null;
  // Null stays null and does not become "", so an unset path remains recognisable after expansion.
  null.expandEnvPath(env);
  EXPECT_TRUE(null.isNull());
}

// The references a path still holds after expansion because their variable
// is unset: each name once, in the order of the text.
TEST(BtStrTextTest, UnsetReferencesLeftByExpansion) {
  MapEnv env{{"HOME", "/h"}, {"SELF", "$SELF/x"}, {"EMPTY", ""}, {"B", "/b"}};
  struct Case {
    const char* stored;
    std::vector<std::string> unset;
  };
  // A set variable is not reported even if its reference is still in the text, as with SELF. When
  // a name holding '$' is unknown, the scan resumes at the inner '$', so "$A$C" yields two names.
  // A repeated name, such as A in the second entry, is listed once.
  const Case cases[] = {
      {"$QUARN_DATA_DIR/capture/take.psf", {"QUARN_DATA_DIR"}},
      {"$A/x/$B2/$A/y", {"A", "B2"}},
      {"$HOME/x/$NOPE", {"NOPE"}},
      {"$X $Y\t$Z\f$W\n$V", {"X", "Y", "Z", "W", "V"}},
      {"$A$B/x", {"A"}},                       // B expands; A is what is left
      {"$A$C/x", {"A$C", "C"}},                // as expansion reads it: A$C, then C
      {"${NOPE}/x", {"{NOPE}"}},               // braces belong to the name
      {"$SELF/y", {}},                         // a cycle is set, not unset
      {"$EMPTY/y", {}},
      {"$HOME/x", {}},
      {"end$", {}},                            // no name, no variable
      {"$/x", {}},
      {"no refs", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // The path is expanded before it is searched. In the stored text "$A$B/x" the name would read
    // as A$B, but after expansion the text is "$A/b/x" and A is what remains unset.
    const BtStr path = BtStr(c.stored).withEnvPathExpanded(env);
    std::vector<std::string> names;
    for (const BtStr& name : BtUnsetEnvReferences(path, env)) names.push_back(name.c_str());
    EXPECT_EQ(names, c.unset);
  }
  EXPECT_EQ(BtUnsetEnvReferences(BtStr(), env).count(), 0);
}

TEST(BtStrTextTest, ExpandForms) {
  MapEnv env{{"D", "/data/"}};
  const BtStr path("$D/take.raw");
  // The plain form joins value and text as they are, while the path form drops the slash at the
  // end of the value first.
  EXPECT_EQ(show(path.withEnvExpanded(env)), "/data//take.raw");
  EXPECT_EQ(show(path.withEnvPathExpanded(env)), "/data/take.raw");
  EXPECT_EQ(show(path), "$D/take.raw");  // copies leave the original alone

  // inPlace shares its rep with path, so the expansion has to detach it; otherwise path would
  // change as well.
  BtStr inPlace = path;
  inPlace.expandEnv(env);
  EXPECT_EQ(show(inPlace), "/data//take.raw");
  EXPECT_EQ(show(path), "$D/take.raw");  // shared rep detached

  const ScopedEnvVar var("NADLET_TEXT_TEST_DIR", "/proc-env/");
  const BtStr processPath("$NADLET_TEXT_TEST_DIR/x");
  EXPECT_EQ(show(processPath.withEnvExpanded()), "/proc-env//x");
  EXPECT_EQ(show(processPath.withEnvPathExpanded()), "/proc-env/x");
  // expandEnv() and expandEnvPath() change the string they are called on and return it, so each
  // gets its own copy.
  BtStr p1 = processPath;
  EXPECT_EQ(show(p1.expandEnv()), "/proc-env//x");
  BtStr p2 = processPath;
  EXPECT_EQ(show(p2.expandEnvPath()), "/proc-env/x");
}

TEST(BtStrTextTest, ExpansionOfMultiplyingValuesTerminates) {
  // Each level doubles the text; the expansion is bounded, not endless.
  MapEnv env;
  for (int i = 0; i < 30; ++i) {
    BtStr next;
    next.format("$V%d", i + 1);
    BtStr name;
    name.format("V%d", i);
    // Each variable refers twice to the next: V0 is "$V1/$V1", V1 is "$V2/$V2", and so on.
    // Expanded fully this would be 2^30 references to V30.
    env.values[name.c_str()] = std::string(next.c_str()) + "/" + next.c_str();
  }
  BtStr text("$V0");
  text.expandEnvPath(env);
  EXPECT_FALSE(text.isNull());
  // The limit of 4194304 characters is an upper bound for the test, not the exact length at which
  // the expansion stops.
  EXPECT_LT(text.length(), 4 << 20);
}

// ---------------------------------------------------------------------------
// Contraction

struct ContractCase {
  const char* path;
  const char* expected;
  // The result of substituteEnv(): true when a prefix was replaced, false when the path stayed as
  // it was.
  bool done;
};

TEST(BtStrTextTest, ContractTable) {
  MapEnv env{{"HOME", "/home/u/"}, {"ROOT", "/"}, {"EMPTY", ""}};
  // The value "/home/u/" is matched without its last slash, so "/home/u" itself matches too. The
  // match must end where a path component ends, or "/home/u2" would turn into "$HOME2". Slashes
  // behind the prefix shrink to one, or to none at the end.
  const ContractCase home[] = {
      {"/home/u/data/x", "$HOME/data/x", true},
      {"/home/u", "$HOME", true},
      {"/home/u/", "$HOME", true},
      {"/home/u//x", "$HOME/x", true},
      {"/home/u2", "/home/u2", false},      // not at a component boundary
      {"/home/u2/x", "/home/u2/x", false},
      {"/home", "/home", false},
      {"relative/x", "relative/x", false},
      {"", "", false},
  };
  for (const ContractCase& c : home) {
    BtStr path(c.path);
    EXPECT_EQ(path.substituteEnv("HOME", env), c.done) << c.path;
    EXPECT_EQ(show(path), c.expected) << c.path;
  }

  // Without its slash the value "/" is empty, so the path keeps its own leading slash behind
  // $ROOT. A relative path does not start at the root and is left alone.
  const ContractCase root[] = {
      {"/a/b", "$ROOT/a/b", true},
      {"a/b", "a/b", false},
  };
  for (const ContractCase& c : root) {
    BtStr path(c.path);
    EXPECT_EQ(path.substituteEnv("ROOT", env), c.done) << c.path;
    EXPECT_EQ(show(path), c.expected) << c.path;
  }

  // Unset and set-but-empty variables contract nothing.
  for (const char* var : {"NOPE", "EMPTY"}) {
    // An empty value would be a prefix of each path, so it must be refused before any matching,
    // just like an unset variable.
    BtStr path("foo");
    EXPECT_FALSE(path.substituteEnv(var, env)) << var;
    EXPECT_EQ(show(path), "foo");
    BtStr absolute("/x");
    EXPECT_FALSE(absolute.substituteEnv(var, env)) << var;
    EXPECT_EQ(show(absolute), "/x");
  }
}

TEST(BtStrTextTest, ContractAndExpandRoundTrip) {
  MapEnv env{{"QUARN_DATA_DIR", "/work/data/"}};
  for (const char* path : {"/work/data/capture/take1.raw", "/work/data", "/elsewhere/x",
                           "/work/database/x", "rel/x"}) {
    bool done = false;
    const BtStr stored = BtStr(path).withEnvSubstituted("QUARN_DATA_DIR", env, &done);
    // The round trip must hold whether or not something was replaced: "/work/database/x" shares
    // the letters of the value but not the component, and is stored unchanged.
    EXPECT_EQ(show(stored.withEnvPathExpanded(env)), path) << path;
  }
  // done starts as true and the later call has to set it to false, so it is written on failure as
  // well. A null pointer is accepted by callers who do not need it.
  bool done = true;
  EXPECT_EQ(show(BtStr("/work/data/x").withEnvSubstituted("QUARN_DATA_DIR", env, &done)),
            "$QUARN_DATA_DIR/x");
  EXPECT_TRUE(done);
  EXPECT_EQ(show(BtStr("/other").withEnvSubstituted("QUARN_DATA_DIR", env, &done)), "/other");
  EXPECT_FALSE(done);
  EXPECT_EQ(show(BtStr("/work/data/y").withEnvSubstituted("QUARN_DATA_DIR", env, nullptr)),
            "$QUARN_DATA_DIR/y");

  const ScopedEnvVar var("NADLET_TEXT_TEST_DATA", "/pd");
  BtStr processPath("/pd/z");
  EXPECT_TRUE(processPath.substituteEnv("NADLET_TEXT_TEST_DATA"));
  EXPECT_EQ(show(processPath), "$NADLET_TEXT_TEST_DATA/z");
  EXPECT_EQ(show(BtStr("/pd").withEnvSubstituted("NADLET_TEXT_TEST_DATA", &done)),
            "$NADLET_TEXT_TEST_DATA");
  EXPECT_TRUE(done);
}

TEST(BtStrTextTest, PathsToStoreReadBackUnchanged) {
  // Names may be any characters expansion would accept, so the map holds "_" and a control
  // character too. REF has a value that itself contains a reference.
  MapEnv env{{"QUARN_DATA_DIR", "/work/data/"},
             {"HOME", "/home/u"},
             {"_", "/usr/bin/nadlet"},
             {"\x01", "/ctrl"},
             {"REF", "$HOME/x"}};
  struct Case {
    const char* var;
    const char* path;
    const char* stored;
  };
  // A '$' needs hiding only if expansion would replace what follows. In "$$HOME" the first one
  // starts the unknown name "$HOME" and stays, while the second starts HOME and becomes 0x7F. For
  // REF a textual match is not enough: its value expands to "/home/u/x", so contracting
  // "$HOME/x/y" would read back as another path.
  const Case cases[] = {
      {"QUARN_DATA_DIR", "/work/data/capture/t.raw", "$QUARN_DATA_DIR/capture/t.raw"},
      {"QUARN_DATA_DIR", "/work/data", "$QUARN_DATA_DIR"},
      {"QUARN_DATA_DIR", "/elsewhere/x", "/elsewhere/x"},
      // A '$' that expansion would replace is stored as 0x7F.
      {"QUARN_DATA_DIR", "/a/$HOME/b", "/a/\x7FHOME/b"},
      {"QUARN_DATA_DIR", "$$HOME", "$\x7FHOME"},
      {"QUARN_DATA_DIR", "/work/data/$_", "$QUARN_DATA_DIR/\x7F_"},
      {"QUARN_DATA_DIR", "x$\x01", "x\x7F\x01"},
      {"QUARN_DATA_DIR", "x\x7FHOME", "x\x7FHOME"},  // 0x7F counts as '$'
      // References to names env does not know stay as they are.
      {"QUARN_DATA_DIR", "$NOPE/x", "$NOPE/x"},
      {"QUARN_DATA_DIR", "$", "$"},
      {"QUARN_DATA_DIR", "a$/b$ c", "a$/b$ c"},
      // "$REF" would expand to /home/u/x, not to the text it stands for.
      {"REF", "$HOME/x/y", "\x7FHOME/x/y"},
      {"NOPE", "/home/u", "/home/u"},
  };
  for (const Case& c : cases) {
    const BtStr stored = BtStr(c.path).pathToStore(c.var, env);
    EXPECT_EQ(show(stored), c.stored) << show(c.path);
    const BtStr back = stored.withEnvPathExpanded(env);
    // Expansion turns 0x7F into '$', so a path that already held one comes back with '$'. That is
    // the single difference allowed, and storing the result again must give the same stored text.
    const std::string expected = show(BtStr(c.path).replaceAll("\x7F", "$"));
    EXPECT_EQ(show(back), expected) << show(c.path);
    EXPECT_EQ(show(back.pathToStore(c.var, env)), c.stored) << show(c.path);
  }
  EXPECT_TRUE(BtStr().pathToStore("HOME", env).isNull());

  const ScopedEnvVar var("NADLET_TEXT_TEST_DATA", "/pd");
  // Both steps meet in one path: the prefix becomes a real reference, and the '$' that belongs to
  // the path is hidden so that it survives expansion.
  EXPECT_EQ(show(BtStr("/pd/$NADLET_TEXT_TEST_DATA").pathToStore("NADLET_TEXT_TEST_DATA")),
            "$NADLET_TEXT_TEST_DATA/\x7FNADLET_TEXT_TEST_DATA");
}

// ---------------------------------------------------------------------------
// Numbers in names

TEST(BtStrTextTest, ParseLeadingInt) {
  unsigned value = 99;
  unsigned end = 99;
  EXPECT_TRUE(BtStr("123abc").parseLeadingInt(&value, &end));
  EXPECT_EQ(value, 123u);
  // end is the index of the first character behind the digits, so the caller can go on from there;
  // for "7" it equals the length.
  EXPECT_EQ(end, 3u);
  EXPECT_TRUE(BtStr("7").parseLeadingInt(&value, &end));
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(end, 1u);
  EXPECT_FALSE(BtStr("99999999999999999999999").parseLeadingInt(&value, &end));
}

TEST(BtStrTextTest, NaturalCompare) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Numbers are compared by value, and after equal ones the comparison goes on: "a1b2" and "a1b10"
  // agree up to b, and then 2 is below 10. "a01" and "a1" are equal although their text differs,
  // so a result of 0 does not mean identical names. The twenty nines are beyond 64 bits, so the
  // digits cannot simply be turned into an integer.
  const Case cases[] = {
      {"file2", "file10", -1},
      {"x10", "x9", 1},
      {"a1b2", "a1b10", -1},
      {"abc", "abd", -1},
      {"same", "same", 0},
      {"", "", 0},
      {"", "a", -1},
      {"a2", "a2x", -1},
      {"a2x", "a2", 1},
      {"a01", "a1", 0},              // equal values, nothing after
      {"a1x", "b1x", -1},            // text before the number decides
      {"1a", "a1", -1},              // numbers at different positions: bytes
      {"take20240115120000", "take20240115130000", -1},  // beyond 32 bits
      {"take99999999999999999999", "take100000000000000000000", -1},
      {"cam2", "cam10", -1},
  };
  for (const Case& c : cases) {
    const int result = BtNaturalCompare(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since its sign is what counts, not its size.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    // Exchanging the arguments must reverse the sign, which a sort relies on.
    const int reverse = BtNaturalCompare(c.b, c.a);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.b << " vs " << c.a;
  }
  EXPECT_LT(BtNaturalCompare(BtStr(), "a"), 0);
  EXPECT_EQ(BtNaturalCompare(BtStr(), BtStr()), 0);
}

TEST(BtStrTextTest, SplitTrailingNumberAndIncrementName) {
  struct Case {
    const char* name;
    const char* stem;
    int number;
    const char* incremented;
  };
  // A name without digits counts as number 1, so its successor is 2: "cam" becomes "cam2". Just
  // the last run of digits is split off, so "v1.9" gives "v1.10". Leading zeros belong to neither
  // stem nor number, and "cam09" continues as "cam10".
  const Case cases[] = {
      {"cam", "cam", 1, "cam2"},
      {"cam7", "cam", 7, "cam8"},
      {"cam09", "cam", 9, "cam10"},
      {"12", "", 12, "13"},
      {"cam0", "cam", 0, "cam1"},
      {"v1.9", "v1.", 9, "v1.10"},
      {"", "", 1, "2"},
  };
  for (const Case& c : cases) {
    BtStr stem;
    int number = -5;
    BtSplitTrailingNumber(stem, &number, c.name);
    EXPECT_EQ(show(stem), c.stem) << c.name;
    EXPECT_EQ(number, c.number) << c.name;
    EXPECT_EQ(show(BtIncrementName(c.name)), c.incremented) << c.name;
  }
  // Beyond int: still exact.
  EXPECT_EQ(show(BtIncrementName("n2147483647")), "n2147483648");
  // Twenty nines do not fit into 64 bits either; the carry runs through all of them and adds a
  // digit.
  EXPECT_EQ(show(BtIncrementName("n99999999999999999999")), "n100000000000000000000");
}

// ---------------------------------------------------------------------------
// Splitting

TEST(BtStrTextTest, Split) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  };
  // There is one piece more than there are separators, so neighbouring separators and one at the
  // end give empty pieces. Even "" gives one piece, whereas the null string below gives none.
  const Case cases[] = {
      {"a,,b", {"a", "", "b"}},
      {"", {""}},
      {"a,", {"a", ""}},
      {",", {"", ""}},
      {"one", {"one"}},
      {"x,y,z", {"x", "y", "z"}},
  };
  for (const Case& c : cases) {
    const BtDArray<BtStr> pieces = BtSplit(c.text, ',');
    std::vector<std::string> got;
    for (int i = 0; i < pieces.count(); ++i) {
      EXPECT_FALSE(pieces[i].isNull());
      got.push_back(show(pieces[i]));
    }
    EXPECT_EQ(got, c.pieces) << c.text;
  }
  EXPECT_EQ(BtSplit(BtStr(), ',').count(), 0);

  const BtDArray<BtStr> lines = BtSplitLines("l1\nl2\n");
  // The count is asserted before the elements are used, because a shorter result would be indexed
  // beyond its end. The last '\n' opens a third, empty line.
  ASSERT_EQ(lines.count(), 3);
  EXPECT_EQ(show(lines[0]), "l1");
  EXPECT_EQ(show(lines[1]), "l2");
  EXPECT_EQ(show(lines[2]), "");
}

}  // namespace

}  // namespace bt_str_text_test
