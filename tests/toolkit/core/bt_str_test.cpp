/*
 * Checks a reference-counted string class and the char-array helpers beside it, mostly by
 * comparing results with literals. A BtStr refers to a shared rep and an offset into it, so copies
 * and tails can use one block, and a change in place has to detach first when another handle holds
 * the rep. Many tests therefore keep a second handle and look at rep(), offset() and block
 * addresses as well as the text. The null string is a state apart from "", and it also marks the
 * end in takeLine(), nextToken() and readLine(). Larger groups of inputs sit in local tables whose
 * loops name the failing entry with SCOPED_TRACE.
 */
#include "toolkit/core/bt_str.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/core/bt_growth.h"

namespace bt_str_test {

namespace {

// ---------------------------------------------------------------------------
// Null, empty, sharing and the offset rule

TEST(BtStrTest, NullAndEmptyAreDistinct) {
  const BtStr null;
  const BtStr empty("");
  const BtStr fromNullPointer(static_cast<const char*>(nullptr));
  EXPECT_TRUE(null.isNull());
  EXPECT_TRUE(fromNullPointer.isNull());
  EXPECT_FALSE(empty.isNull());
  EXPECT_EQ(empty.length(), 0);
  // size() counts the terminating NUL as well, so an empty string has length 0 and size 1, while
  // the null string is told apart by isNull().
  EXPECT_EQ(empty.size(), 1);
  EXPECT_FALSE(null == empty);
  EXPECT_TRUE(null != empty);
  EXPECT_TRUE(null == BtStr());
  // A null char pointer stands for the null string in comparisons: it equals a null BtStr and
  // differs from "", whichever kind of operand holds the null.
  EXPECT_TRUE(null == static_cast<const char*>(nullptr));
  EXPECT_FALSE(empty == static_cast<const char*>(nullptr));
  EXPECT_TRUE(empty == "");
  EXPECT_FALSE(null == "");
  EXPECT_TRUE("" == empty);
  EXPECT_TRUE("" != null);
}

TEST(BtStrTest, CopiesShareTheRep) {
  BtStr a("hello");
  const BtStr b(a);
  BtStr c;
  c = a;
  EXPECT_EQ(a.rep(), b.rep());
  EXPECT_EQ(a.rep(), c.rep());
  // Three handles, a, b and c, hold one rep. Setting c to null gives back its reference, so the
  // count falls to 2.
  EXPECT_EQ(a.rep()->refCount(), 3u);
  c.setNull();
  EXPECT_EQ(a.rep()->refCount(), 2u);
  BtStr& alias = a;
  // Both sides are the same object here. A count still at 2 afterwards shows that the assignment
  // neither took an extra reference nor lost one.
  a = alias;  // self-assignment changes nothing
  EXPECT_EQ(a.rep()->refCount(), 2u);
  EXPECT_EQ(a, "hello");
}

TEST(BtStrTest, PrefixRemovalOnSharedRepMovesOnlyTheOffset) {
  BtStr a("abcdefghijk");
  const BtStr b(a);
  // c_str() is the rep's data plus the handle's own offset. With b on the same rep the bytes may
  // not move, so dropping three characters can only advance a's pointer by 3, and b still reads
  // from the start.
  const char* before = a.c_str();
  a.remove(0, 3);
  EXPECT_EQ(a.rep(), b.rep());
  EXPECT_EQ(a.c_str(), before + 3);
  EXPECT_EQ(a, "defghijk");
  EXPECT_EQ(b, "abcdefghijk");
}

TEST(BtStrTest, PrefixRemovalOnUnsharedRepMovesTextAtHalfTheBlock) {
  // 11 characters, size 12: (size - 1) / 2 = 5.
  BtStr small("abcdefghijk");
  // Four characters are fewer than the half of 5, so the text stays where it is and the offset
  // takes over. The rep's size remains 12 because it still counts the four dead characters.
  const char* start = small.c_str();
  small.remove(0, 4);
  EXPECT_EQ(small.c_str(), start + 4);
  EXPECT_EQ(small.offset(), 4u);
  EXPECT_EQ(small.rep()->size(), 12u);
  EXPECT_EQ(small, "efghijk");

  BtStr moved("abcdefghijk");
  // Five characters reach the half, so the remaining text moves to the front of the block: the
  // offset returns to 0 and the size becomes 12 - 5 = 7, six characters and the NUL at index 6.
  moved.remove(0, 5);
  EXPECT_EQ(moved.offset(), 0u);
  EXPECT_EQ(moved.rep()->size(), 7u);
  EXPECT_EQ(moved, "fghijk");
  EXPECT_EQ(moved.rep()->data()[6], '\0');
}

TEST(BtStrTest, RemovalAfterAnOffsetMoveKeepsTheDeadPrefix) {
  BtStr s("abcdefghijklmnopqrst");  // size 21, half 10
  s.remove(0, 4);                   // offset 4
  s.remove(2, 3);                   // inner removal moves the tail
  // The inner removal takes g, h and i out of "efghijklmnopqrst" and leaves the four dead
  // characters alone. The rep's size counts them too: 4 + 13 + 1 = 18, which is the old 21 less
  // the three removed.
  EXPECT_EQ(s.offset(), 4u);
  EXPECT_EQ(s, "efjklmnopqrst");
  EXPECT_EQ(s.rep()->size(), 18u);
}

TEST(BtStrTest, AssigningOwnTailMovesOnlyTheOffset) {
  BtStr s("abcdef");
  const BtStr other(s);
  const BtStr::Rep* rep = s.rep();
  // The argument points into the string's own block, so the new value is already there as a tail.
  // Moving the offset to 3 is enough even with the rep shared, since no byte changes under other.
  s = s.c_str() + 3;
  EXPECT_EQ(s.rep(), rep);
  EXPECT_EQ(s.offset(), 3u);
  EXPECT_EQ(s, "def");
  EXPECT_EQ(other, "abcdef");

  // Any other text gets a new rep.
  s = "xyz";
  // other still holds the old rep, so its address cannot have been reused for the new one and the
  // inequality really proves a different rep.
  EXPECT_NE(s.rep(), rep);
}

TEST(BtStrTest, ChangesInPlaceDetachASharedRep) {
  BtStr a("hello");
  const BtStr b(a);
  a.setChar(0, 'j');
  EXPECT_EQ(a, "jello");
  EXPECT_EQ(b, "hello");
  // setChar() writes a byte, so a must first get a rep of its own. That leaves b as the sole owner
  // of the old one, with a count of 1.
  EXPECT_NE(a.rep(), b.rep());
  EXPECT_EQ(b.rep()->refCount(), 1u);

  BtStr c(b);
  c += " world";
  EXPECT_EQ(c, "hello world");
  EXPECT_EQ(b, "hello");

  BtStr d(b);
  // Unlike the removal of a prefix, this one has to shift the tail "lo" to the left, which b would
  // see if the rep stayed shared.
  d.remove(1, 2);  // inner removal detaches
  EXPECT_EQ(d, "hlo");
  EXPECT_EQ(b, "hello");
}

TEST(BtStrTest, BlockGrowsOnlyWhenItsMultipleOf4CapacityChanges) {
  BtStr s("abc");  // size 4, capacity 4
  s += "d";        // size 5, capacity 8
  // The address is taken after the step from capacity 4 to 8. Sizes 5 to 8 all round up to 8, so
  // neither the append to size 8 nor the removal back to size 7 may move the block.
  const char* block = s.rep()->data();
  s += "efg";      // size 8: same capacity, same block
  EXPECT_EQ(s.rep()->data(), block);
  EXPECT_EQ(s.rep()->size(), 8u);
  s.remove(6, 1);  // size 7: same capacity
  EXPECT_EQ(s.rep()->data(), block);
  EXPECT_EQ(s, "abcdef");
}

// Beyond 32 bytes the capacity grows geometrically: a text built a character
// at a time moves its block O(log n) times, and never within one capacity.
TEST(BtStrTest, LongTextGrowsItsBlockGeometrically) {
  BtStr s("");
  std::string expected;
  int moves = 0;
  for (int i = 0; i < 100000; ++i) {
    const char* block = s.rep()->data();
    // The capacity follows from the rep's size alone, so it can be computed before and after an
    // append and compared without asking the rep for it.
    const std::uint64_t capacity = btGrowthRoom(s.rep()->size(), 4);
    const char c = static_cast<char>('a' + i % 26);
    s += std::string(1, c).c_str();
    expected += c;
    // With the capacity unchanged the address must be the same. When it changes, the block may
    // still happen to stay in place, so a move is counted only when the address differs.
    if (btGrowthRoom(s.rep()->size(), 4) == capacity) {
      ASSERT_EQ(s.rep()->data(), block) << i;
    } else if (s.rep()->data() != block) {
      ++moves;
    }
  }
  EXPECT_EQ(s, expected.c_str());
  // Steps of 4 bytes reach 32 after 8 changes, and from there to 100001 bytes the size doubles
  // fewer than 12 times. The bound of 68 leaves room for several steps per doubling, whereas
  // growth by 4 bytes throughout would change the capacity about 25000 times.
  EXPECT_LE(moves, 8 + 4 * 15);
}

TEST(BtStrTest, RightSharesAndNonPositiveGivesEmpty) {
  const BtStr s("abcdef");
  // A tail ends at the same NUL as the whole text, so right() and withoutLeft() can hand out the
  // same rep with a larger offset and copy nothing.
  const BtStr tail = s.right(2);
  EXPECT_EQ(tail, "ef");
  EXPECT_EQ(tail.rep(), s.rep());
  EXPECT_EQ(s.withoutLeft(4).rep(), s.rep());
  // A count of zero or less gives the empty string, not the null one, so a caller can tell
  // "nothing asked for" from "no string".
  for (int n : {0, -3}) {
    const BtStr r = s.right(n);
    EXPECT_FALSE(r.isNull());
    EXPECT_EQ(r.length(), 0);
  }
}

TEST(BtStrTest, MoveLeavesTheSourceNull) {
  BtStr a("x");
  BtStr b(std::move(a));
  // This is stronger than the valid but unspecified state usual for moved-from objects: callers
  // may rely on the source being null.
  EXPECT_TRUE(a.isNull());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b, "x");
}

// ---------------------------------------------------------------------------
// Access and new strings

TEST(BtStrTest, ConstructionFromPrefixAndDup) {
  const BtStr s("abcdef", 3);
  EXPECT_EQ(s, "abc");
  // A null source gives the null string whatever the count says, so the pointer is tested before
  // any character is read.
  EXPECT_TRUE(BtStr(nullptr, 4).isNull());
  // dup() returns a separate block that belongs to the caller and is released with free(), not
  // delete[].
  char* copy = s.dup();
  EXPECT_STREQ(copy, "abc");
  std::free(copy);
  EXPECT_TRUE(s.isValidIndex(0));
  EXPECT_TRUE(s.isValidIndex(2));
  // Valid indices run from 0 to length - 1. Index 3 holds the terminator of "abc" and is refused,
  // although the byte exists.
  EXPECT_FALSE(s.isValidIndex(3));
  EXPECT_FALSE(s.isValidIndex(-1));
  EXPECT_EQ(s[1], 'b');
}

TEST(BtStrTest, NewStringsFromAString) {
  const BtStr s("abcdef");
  struct Case {
    const char* what;
    BtStr result;
    const char* expected;
  };
  // The forms differ once a count leaves the text: left() and substr() fill up with blanks, so
  // substr(4, 4) gives "ef" and two blanks, while mid() stops at the end and gives "ef". A count
  // of 0 separates them too: mid(2, 0) is empty, but substr(2, 0) is the whole string from its
  // start, not from position 2.
  const Case cases[] = {
      {"left cut", s.left(3), "abc"},
      {"left padded", s.left(8), "abcdef  "},
      {"left 0", s.left(0), ""},
      {"right", s.right(3), "def"},
      {"right whole", s.right(6), "abcdef"},
      {"withoutLeft", s.withoutLeft(2), "cdef"},
      {"withoutLeft all", s.withoutLeft(6), ""},
      {"withoutRight", s.withoutRight(2), "abcd"},
      {"substr", s.substr(2, 3), "cde"},
      {"substr padded", s.substr(4, 4), "ef  "},
      {"substr 0 is whole", s.substr(2, 0), "abcdef"},
      {"mid", s.mid(1, 2), "bc"},
      {"mid past end", s.mid(4, 10), "ef"},
      {"mid 0", s.mid(2, 0), ""},
      {"mid at end", s.mid(6, 3), ""},
      {"removed", s.removed(1, 3), "aef"},
      {"firstToken", BtStr("  ab, cd").firstToken(" ,"), "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Null is ruled out first because the entries expecting "" must give an empty string, such as
    // mid(6, 3) at the very end.
    ASSERT_FALSE(c.result.isNull());
    EXPECT_EQ(c.result, c.expected);
  }
  EXPECT_EQ(s, "abcdef");
  // firstToken() skips leading delimiters. When nothing else is left there is no token, and the
  // null string says so; an empty string would look like a token.
  EXPECT_TRUE(BtStr(" ,, ").firstToken(" ,").isNull());
  EXPECT_TRUE(BtStr().firstToken(" ").isNull());
}

TEST(BtStrTest, ConcatenationTreatsNullOperandsAsEmpty) {
  const BtStr ab("ab");
  const BtStr null;
  EXPECT_EQ(ab + "cd", "abcd");
  EXPECT_EQ(ab + BtStr("cd"), "abcd");
  EXPECT_EQ("xy" + ab, "xyab");
  EXPECT_TRUE((null + "cd").isNull());  // a null left operand stays null
  EXPECT_EQ(ab + static_cast<const char*>(nullptr), "ab");
  EXPECT_EQ(ab + null, "ab");
  // The type of the right operand decides for a null left one: with a char pointer the result
  // stays null, with a BtStr the null side counts as empty. That is why even null + null gives ""
  // here.
  EXPECT_EQ(null + ab, "ab");
  EXPECT_EQ(static_cast<const char*>(nullptr) + ab, "ab");
  const BtStr both = null + null;
  EXPECT_FALSE(both.isNull());
  EXPECT_EQ(both, "");
  EXPECT_EQ(ab, "ab");
}

// ---------------------------------------------------------------------------
// Comparison

TEST(BtStrTest, OrderingIsByteOrder) {
  const BtStr a("abc");
  const BtStr b("abd");
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a <= b);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(b >= a);
  EXPECT_TRUE(a <= "abc");
  EXPECT_TRUE(a >= "abc");
  EXPECT_TRUE(a < "b");
  EXPECT_TRUE("b" > a);
  EXPECT_TRUE("abb" < a);
  EXPECT_TRUE("abc" <= a);
  EXPECT_TRUE("abc" >= a);
  EXPECT_TRUE(BtStr("\xe9") > "z");  // bytes compare unsigned
  EXPECT_LT(a.compare("abd"), 0);
  // The count limits the comparison to "ab", so the differing third character is not reached.
  // comparePrefix() takes its count from the argument instead: "abcd" needs a fourth character,
  // where "abc" has its NUL, so it differs, and "" compares nothing.
  EXPECT_EQ(a.compare("abX", 2), 0);
  EXPECT_EQ(a.comparePrefix("ab"), 0);
  EXPECT_NE(a.comparePrefix("abcd"), 0);
  EXPECT_EQ(a.comparePrefix(""), 0);
}

TEST(BtStrTest, CaseInsensitiveComparison) {
  struct Case {
    const char* text;
    const char* other;
    int n;  // 0: compareNoCase(other) over the larger length
    int expected;
  };
  // The results are exactly -1, 0 or 1, and a shorter text that matches so far comes first. A
  // negative count compares nothing and gives 0. The last entry guards the case folding: '['
  // (0x5B) and '{' (0x7B) lie 0x20 apart just as letters do, but they are no letters and must stay
  // different.
  const Case cases[] = {
      {"Hello", "hELLO", 0, 0},     {"Hello", "Help", 0, -1},  {"Help", "hello", 0, 1},
      {"abc", "ABCD", 0, -1},       {"abcd", "ABC", 0, 1},     {"", "", 0, 0},
      {"", "a", 0, -1},             {"a", "", 0, 1},           {"abcX", "ABCy", 3, 0},
      {"abc", "abd", -1, 0},        {"ab", "abc", 2, 0},       {"ab", "abc", 3, -1},
      {"abc", "ab", 3, 1},          {"", "x", 5, -1},          {"a[", "A{", 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " vs " + c.other + " n=" + std::to_string(c.n));
    const BtStr s(c.text);
    EXPECT_EQ(c.n == 0 ? s.compareNoCase(c.other) : s.compareNoCase(c.other, c.n), c.expected);
  }
  EXPECT_EQ(BtStr("ABCdef").comparePrefixNoCase("abc"), 0);
  EXPECT_NE(BtStr("ABCdef").comparePrefixNoCase("abd"), 0);
  EXPECT_LT(BtStr("apple").collate("banana"), 0);
}

TEST(BtStrTest, EndsWith) {
  const BtStr s("file.raw");
  EXPECT_TRUE(s.endsWith(".raw"));
  EXPECT_TRUE(s.endsWith(""));
  EXPECT_TRUE(s.endsWith("file.raw"));
  // The suffix has nine characters and the text eight. The lengths have to be compared before the
  // start of the suffix is computed, or the comparison would begin before the text.
  EXPECT_FALSE(s.endsWith("xfile.raw"));
  EXPECT_FALSE(s.endsWith(".rav"));
}

// ---------------------------------------------------------------------------
// Search

TEST(BtStrTest, Search) {
  // The positions are a 0, '/' 1, b 2, '/' 3, c 4, '/' 5 and '/' 6. The results below refer to
  // these.
  const BtStr s("a/b/c//");
  unsigned pos = 99;
  EXPECT_TRUE(s.find("b/", &pos));
  EXPECT_EQ(pos, 2u);
  EXPECT_FALSE(s.find("x", &pos));
  EXPECT_TRUE(s.find('/', &pos));
  EXPECT_EQ(pos, 1u);
  EXPECT_TRUE(s.find('c'));
  // The terminator is not part of the text, so a search for NUL fails instead of giving the
  // length.
  EXPECT_FALSE(s.find('\0', &pos));
  EXPECT_TRUE(s.findLast('/', &pos));
  EXPECT_EQ(pos, 6u);
  // Occurrences are counted from 1: the third slash is at 5, and there are four, so asking for a
  // fifth fails.
  EXPECT_TRUE(s.findNth('/', 3, &pos));
  EXPECT_EQ(pos, 5u);
  EXPECT_FALSE(s.findNth('/', 5, &pos));
  EXPECT_EQ(s.lastIndexOf('b'), 2);
  // A missing character gives the largest int, not -1, so a caller testing for a negative result
  // would take it for a position.
  EXPECT_EQ(s.lastIndexOf('z'), 2147483647);
  EXPECT_EQ(s.count('/'), 4);
  EXPECT_EQ(s.countTrailingSlashes(), 2);
  EXPECT_EQ(BtStr("abc").countTrailingSlashes(), 0);
  EXPECT_TRUE(BtStr("cam12").firstDigit(&pos));
  EXPECT_EQ(pos, 3u);
  EXPECT_FALSE(BtStr("cam").firstDigit(&pos));
}

// ---------------------------------------------------------------------------
// Changes in place

TEST(BtStrTest, InsertRemoveAndErase) {
  BtStr s("abcdef");
  s.insert(2, "XY");
  EXPECT_EQ(s, "abXYcdef");
  // Just the first two characters of "123" go in, as the last argument limits the source.
  s.insert(0, "123", 2);
  EXPECT_EQ(s, "12abXYcdef");
  s.remove("XY");
  EXPECT_EQ(s, "12abcdef");
  s.remove("none");
  EXPECT_EQ(s, "12abcdef");
  // The returned iterator keeps the index of the erased character, which now names the one that
  // followed it. A loop that erases must go on from there without advancing.
  BtStr::Iterator it = s.erase(BtStr::Iterator{&s, 1});
  EXPECT_EQ(s, "1abcdef");
  EXPECT_EQ(it.index, 1);
  // The range is half open: indices 2 and 3, b and c, go, and index 4 stays.
  it = s.erase(BtStr::Iterator{&s, 2}, BtStr::Iterator{&s, 4});
  EXPECT_EQ(s, "1adef");
  // Index 5 equals the length, so this inserts at the end, and the iterator returned stands on the
  // new character.
  it = s.insert(BtStr::Iterator{&s, 5}, '!');
  EXPECT_EQ(s, "1adef!");
  EXPECT_EQ(it.index, 5);
  s.appendChars(2, '-').prependChars(3, '>');
  EXPECT_EQ(s, ">>>1adef!--");
  // Counts of zero or less add nothing and still return the string, so the calls can be chained
  // without a check.
  s.appendChars(0, 'x').prependChars(-1, 'x');
  EXPECT_EQ(s, ">>>1adef!--");
}

TEST(BtStrTest, InsertAndReplaceWithOwnTextAsArgument) {
  BtStr s("abcdefgh");
  s.insert(1, s.c_str() + 4);  // the source is copied before the block grows
  EXPECT_EQ(s, "aefghbcdefgh");

  BtStr r("0123456789");
  r.replace(0, 1, r.c_str() + 2);  // grows: the source moves with the block
  EXPECT_EQ(r, "23456789123456789");

  BtStr q("0123456789");
  // Here the text shrinks: six characters give way to two and the tail "89" moves from index 8 to
  // 4. The argument points at that same tail, so its characters must count as they were at the
  // call.
  q.replace(2, 6, q.c_str() + 8);
  EXPECT_EQ(q, "01" "89" "89");

  BtStr all("abab");
  // Both matches get "ab" as it stood at the call: a becomes ab, b stays, and again, which gives
  // "abbabb". Reading the argument afresh after the first replacement could pick up text already
  // changed.
  all.replaceAll("a", all.c_str() + 2);  // to = "ab" from the string itself
  EXPECT_EQ(all, "abbabb");

  BtStr padded("xy");
  padded.appendPadded(padded.c_str(), 4);
  EXPECT_EQ(padded, "xyxy  ");
}

TEST(BtStrTest, Replace) {
  struct Case {
    const char* text;
    int pos;
    int n;
    const char* with;
    const char* expected;
  };
  const Case cases[] = {
      {"abcdef", 1, 2, "XY", "aXYdef"},   {"abcdef", 1, 2, "", "adef"},
      {"abcdef", 1, 1, "WXYZ", "aWXYZcdef"}, {"abcdef", 0, 6, "z", "z"},
      {"abcdef", 6, 0, "gh", "abcdefgh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    BtStr s(c.text);
    // The second handle makes the rep shared, so each replace() has to detach before it writes.
    // The last check of the loop shows that the old text survived.
    const BtStr shared(s);
    s.replace(c.pos, c.n, c.with);
    EXPECT_EQ(s, c.expected);
    EXPECT_EQ(shared, c.text);
  }
  BtStr s("one two one");
  // With a text instead of a position, just the first match is replaced: the second "one" stays.
  s.replace("one", "1");
  EXPECT_EQ(s, "1 two one");
  s.replace("zzz", "1");
  EXPECT_EQ(s, "1 two one");
}

TEST(BtStrTest, ReplaceAll) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  };
  // The search resumes behind the text just inserted. With "abc" becoming "abcabc", a search that
  // looked at the replacement again would find a new match each time and not end.
  const Case cases[] = {
      {"a.b.c", ".", "/", "a/b/c"},          // same length: in place
      {"aaa", "a", "aa", "aaaaaa"},          // a replacement holding from is not replaced again
      {"x--y--z", "--", "", "xyz"},
      {"abc", "", "Q", "abc"},               // empty from changes nothing
      {"abcabc", "abc", "abcabc", "abcabcabcabc"},
      {"no match", "zz", "y", "no match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BtStr s(c.text);
    s.replaceAll(c.from, c.to);
    EXPECT_EQ(s, c.expected);
  }
}

TEST(BtStrTest, SetLengthPadsOrCuts) {
  BtStr s("abc");
  const BtStr shared(s);
  // Growing fills with blanks, not NULs, so length() and the C string agree on 5. Both this call
  // and the cut to 2 must leave the other handle at "abc".
  s.setLength(5);
  EXPECT_EQ(s, "abc  ");
  s.setLength(2);
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(shared, "abc");

  BtStr u("abcdef");
  // Nothing else holds u's rep at this point, so it can be cut without detaching.
  u.resizeUnshared(3);
  EXPECT_EQ(u, "abc");
  EXPECT_EQ(u.length(), 3);
}

TEST(BtStrTest, AppendPadded) {
  BtStr s("[");
  // The width is exact for a given text: "abc" is filled up to 5 and "abcdef" cut to 3. A null
  // text adds nothing at all, not four blanks.
  s.appendPadded("abc", 5).appendPadded("abcdef", 3).appendPadded(nullptr, 4);
  s += "]";
  EXPECT_EQ(s, "[abc  abc]");
}

TEST(BtStrTest, AppendToNullStringStartsFromEmpty) {
  BtStr s;
  // += turns a null string into text, whereas null + "cd" above stays null. Appending a null
  // string to a null one leaves it null, so it does not become "" by accident.
  s += "ab";
  EXPECT_EQ(s, "ab");
  BtStr t;
  t += BtStr();
  EXPECT_TRUE(t.isNull());
  t += BtStr("x");
  EXPECT_EQ(t, "x");
}

TEST(BtStrTest, Trimming) {
  struct Case {
    const char* text;
    const char* left;
    // With the flag set, blanks and tabs go but the line end stops the trimming, and the '\r' of a
    // "\r\n" already counts as line end: " \r\nx" becomes "\r\nx".
    const char* leftStopAtNewline;
    const char* right;
    const char* noWhitespace;
  };
  const Case cases[] = {
      {"  a b  ", "a b  ", "a b  ", "  a b", "ab"},
      {" \t\n x\n", "x\n", "\n x\n", " \t\n x", "x"},
      {" \r\nx", "x", "\r\nx", " \r\nx", "x"},
      {"   ", "", "", "", ""},
      {"", "", "", "", ""},
      {"abc", "abc", "abc", "abc", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The trims change the string in place, so each form starts from a fresh copy of the text.
    EXPECT_EQ(BtStr(c.text).trimLeft(), c.left);
    EXPECT_EQ(BtStr(c.text).trimLeft(true), c.leftStopAtNewline);
    EXPECT_EQ(BtStr(c.text).trimRight(), c.right);
    EXPECT_EQ(BtStr(c.text).removeWhitespace(), c.noWhitespace);
  }
}

TEST(BtStrTest, CaseChange) {
  BtStr s("Mixed Case 123_z");
  const BtStr shared(s);
  s.toUpper();
  EXPECT_EQ(s, "MIXED CASE 123_Z");
  s.toLower();
  EXPECT_EQ(s, "mixed case 123_z");
  EXPECT_EQ(shared, "Mixed Case 123_z");
}

TEST(BtStrTest, FormatCutsAt1023Characters) {
  for (int n : {1022, 1023, 1024, 1500}) {
    SCOPED_TRACE(n);
    const std::string text(static_cast<std::size_t>(n), 'x');
    BtStr s;
    s.format("%s", text.c_str());
    EXPECT_EQ(s.length(), std::min(n, 1023));
    BtStr t("ab");
    t.appendFormat("%s", text.c_str());
    // The limit applies to the formatted piece, not to the whole string: with n = 1500 the result
    // has 2 + 1023 = 1025 characters.
    EXPECT_EQ(t.length(), 2 + std::min(n, 1023));
  }
  BtStr s;
  s.format("%d-%s", 7, "x");
  EXPECT_EQ(s, "7-x");
  s.appendFormat("/%03d", 5);
  EXPECT_EQ(s, "7-x/005");
}

TEST(BtStrTest, TakeLine) {
  BtStr s("ab\n\ncd\n");
  // A '\n' separates lines, so the one at the end still leaves an empty last line. The string
  // becomes null only when a line without '\n' has been taken, which is what ends the loop and
  // keeps "" in the middle from stopping it.
  std::vector<std::string> lines;
  while (!s.isNull()) lines.push_back(s.takeLine().c_str());
  EXPECT_EQ(lines, (std::vector<std::string>{"ab", "", "cd", ""}));
  EXPECT_TRUE(BtStr().takeLine().isNull());
  BtStr single("xyz");
  EXPECT_EQ(single.takeLine(), "xyz");
  EXPECT_TRUE(single.isNull());
}

TEST(BtStrTest, NextToken) {
  BtStr s("  ab, cd");
  EXPECT_EQ(s.nextToken(" ,"), "ab");
  // Leading delimiters are skipped, but just one is consumed behind the token: the comma goes and
  // the blank stays. The next call skips that blank, takes "cd", reaches the end and leaves null.
  EXPECT_EQ(s, " cd");
  EXPECT_EQ(s.nextToken(" ,"), "cd");
  EXPECT_TRUE(s.isNull());

  BtStr onlyDelims(" , ");
  EXPECT_TRUE(onlyDelims.nextToken(" ,").isNull());
  EXPECT_TRUE(onlyDelims.isNull());
}

TEST(BtStrTest, RemoveCommonIndent) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The indent removed is the smallest one found on lines with text; empty lines do not lower it,
  // as "  x\n\n  y" shows. In the first entry the indents are 4 and 6, so 4 goes and b keeps two
  // blanks.
  const Case cases[] = {
      {"\n    a\n      b\n", "a\n  b\n"},
      {"  x\n\n  y", "x\n\ny"},
      {"\t\tx\n\ty", "\tx\ny"},
      {"  x\n\ty", "  x\n\ty"},  // blanks and tabs do not mix
      {"x\n  y", "x\n  y"},
      {"\n\n", ""},  // leading empty lines disappear
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BtStr s(c.text);
    EXPECT_EQ(s.removeCommonIndent(), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Conversions

TEST(BtStrTest, ToBool) {
  struct Case {
    const char* text;
    bool ok;
    bool value;
  };
  // The whole text must match one of the words, in either case. Near misses such as " 1", "01" and
  // "yess" are refused, not trimmed or cut.
  const Case cases[] = {
      {"1", true, true},      {"0", true, false},     {"yes", true, true},
      {"On", true, true},     {"true", true, true},   {"TRUE", true, true},
      {"no", true, false},    {"Off", true, false},   {"FaLsE", true, false},
      {" 1", false, false},   {"01", false, false},   {"yess", false, false},
      {"maybe", false, false}, {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from the opposite of the expected value makes a conversion that returns true
    // without storing anything fail the test.
    bool value = !c.value;
    EXPECT_EQ(BtStr(c.text).toBool(&value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  bool value = true;
  EXPECT_FALSE(BtStr().toBool(&value));
}

TEST(BtStrTest, ToIntAndToLong) {
  struct Case {
    const char* text;
    bool ok;
    long value;
  };
  // A refused text still stores what was read: 12 for "12abc" and 0 for "". Beyond int the low 32
  // bits remain, so 4294967297, which is 2^32 + 1, stores 1.
  const Case cases[] = {
      {"42", true, 42},           {"-17", true, -17},        {"+5", true, 5},
      {"12abc", false, 12},       {"", false, 0},            {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483648L},
      {"2147483648", false, -2147483648L},  // beyond 32 bits: refused, value narrowed
      {"4294967297", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int value = -99;
    EXPECT_EQ(BtStr(c.text).toInt(&value), c.ok);
    EXPECT_EQ(value, static_cast<int>(c.value));  // stored even on false
  }
  long wide = 0;
  // The same text fits a 64-bit long, which this test presupposes; twenty nines exceed that as
  // well and are refused.
  EXPECT_TRUE(BtStr("4294967297").toLong(&wide));
  EXPECT_EQ(wide, 4294967297L);
  EXPECT_FALSE(BtStr("99999999999999999999").toLong(&wide));
}

TEST(BtStrTest, ToHex) {
  unsigned value = 0;
  EXPECT_TRUE(BtStr("ff").toHex(&value));
  EXPECT_EQ(value, 0xffu);
  EXPECT_TRUE(BtStr("0x00A0B0C0").toHex(&value));
  EXPECT_EQ(value, 0xa0b0c0u);
  EXPECT_TRUE(BtStr("FFFFFFFF").toHex(&value));
  EXPECT_EQ(value, 0xffffffffu);
  // Nine hex digits with a leading 1 need 33 bits. Leading zeros do not count, so the limit
  // concerns the value and not the number of digits.
  EXPECT_FALSE(BtStr("100000000").toHex(&value));
  EXPECT_FALSE(BtStr("fg").toHex(&value));
  EXPECT_FALSE(BtStr("").toHex(&value));
}

TEST(BtStrTest, ToDoubleAndToFloat) {
  struct Case {
    const char* text;
    bool allowInfNan;
    bool ok;
  };
  // Infinity and NaN are words a caller must ask for; without the flag they are refused like other
  // text. A leading blank is accepted, but anything behind the number makes the conversion fail.
  const Case cases[] = {
      {"1.5", false, true},  {"-2e3", false, true}, {"inf", false, false}, {"inf", true, true},
      {"nan", false, false}, {"nan", true, true},   {"1.5x", false, false}, {"", false, false},
      {" 2", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double d = 0;
    EXPECT_EQ(BtStr(c.text).toDouble(&d, c.allowInfNan), c.ok);
    float f = 0;
    EXPECT_EQ(BtStr(c.text).toFloat(&f, c.allowInfNan), c.ok);
  }
  double d = 0;
  EXPECT_FALSE(BtStr("1.5x").toDouble(&d));
  EXPECT_EQ(d, 1.5);  // stored even on false
  float f = 0;
  EXPECT_TRUE(BtStr("0.25").toFloat(&f));
  // 0.25 has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(f, 0.25f);
  EXPECT_FALSE(BtStr("1e300").toFloat(&f));  // finite double, no float
  EXPECT_TRUE(BtStr("1e300").toDouble(&d));
}

// ---------------------------------------------------------------------------
// Streams

TEST(BtStrTest, PrintNullSetsBadbitAndWritesNothing) {
  std::ostringstream os;
  os << BtStr("ab");
  EXPECT_TRUE(os.good());
  os << BtStr();
  // badbit stays set until it is cleared, so the stream has to be tested before and after the null
  // string to tie the state to it.
  EXPECT_TRUE(os.bad());
  EXPECT_EQ(os.str(), "ab");
}

struct ReadLineCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;  // "<null>" marks the null string
  // Runs parallel to lines, one entry per readLine() call, and tells whether the call met a line
  // end. It separates "cd" at the end of the input from "cd" followed by '\n'.
  std::vector<bool> lineEnds;
};

std::vector<ReadLineCase> readLineCases() {
  const std::string c255(255, 'x');
  const std::string c300(300, 'y');
  const std::string c510(510, 'z');
  // A '\r' is dropped directly before '\n' or before the end of the input and kept elsewhere. A
  // reader working in chunks cannot judge a '\r' that comes last in one until it has the next
  // character, so these lengths place it on both sides of such borders.
  return {
      {"crlf then unterminated", "ab\r\ncd", {"ab", "cd", "<null>"}, {true, false, false}},
      {"empty lines", "\n\nx\n", {"", "", "x", "<null>"}, {true, true, true, false}},
      {"empty input", "", {"<null>"}, {false}},
      {"inner cr stays", "a\rb\n", {"a\rb", "<null>"}, {true, false}},
      {"cr last of a full pass stays", std::string(254, 'r') + "\rb\n",
       {std::string(254, 'r') + "\rb", "<null>"}, {true, false}},
      {"cr first after a full pass stays", c255 + "\rb\n", {c255 + "\rb", "<null>"},
       {true, false}},
      {"cr after a full pass at the end is dropped", c255 + "\r", {c255, "<null>"},
       {false, false}},
      {"cr before the end of input is dropped", "ab\r", {"ab", "<null>"}, {false, false}},
      {"300 characters in two passes", c300 + "\nq", {c300, "q", "<null>"}, {true, false, false}},
      {"255 then lf", c255 + "\nq\n", {c255, "q", "<null>"}, {true, true, false}},
      {"255 then crlf", c255 + "\r\nq\n", {c255, "q", "<null>"}, {true, true, false}},
      {"510 then crlf", c510 + "\r\n", {c510, "<null>"}, {true, false}},
      {"254 then crlf", std::string(254, 'w') + "\r\n", {std::string(254, 'w'), "<null>"},
       {true, false}},
      {"255 at end", c255, {c255, "<null>"}, {false, false}},
      {"256 in two passes", std::string(256, 'v') + "\n", {std::string(256, 'v'), "<null>"},
       {true, false}},
  };
}

TEST(BtStrTest, ReadLine) {
  for (const ReadLineCase& c : readLineCases()) {
    SCOPED_TRACE(c.name);
    std::istringstream is(c.input);
    BtStr line("previous");
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      SCOPED_TRACE(i);
      // The flag starts opposite to the expected value, so a call that does not set it is noticed.
      bool lineEnd = !c.lineEnds[i];
      line.readLine(is, &lineEnd);
      if (c.lines[i] == "<null>") {
        ASSERT_TRUE(line.isNull());
        EXPECT_TRUE(is.fail());
      } else {
        // An unterminated last line leaves the stream good, so the caller can simply read on. It
        // is the next call, finding no character, that gives null and sets failbit.
        ASSERT_FALSE(line.isNull());
        EXPECT_EQ(std::string(line.c_str()), c.lines[i]);
        EXPECT_TRUE(is.good());  // a partial last line clears the state
      }
      EXPECT_EQ(lineEnd, c.lineEnds[i]);
    }
  }
}

// readLineWithin with a bound of 5: the line end and a '\r' before it do not
// count; a longer line answers false with its first five characters, and the
// stream stands after the sixth.
struct BoundedLineCase {
  const char* name;
  std::string input;
  bool within;
  std::string line;  // "<null>" marks the null string
  bool lineEnd;
  int next;  // the next character of the stream
};

TEST(BtStrTest, ReadLineWithinABound) {
  const int kEof = std::char_traits<char>::eof();
  // The sixth character is read to learn that the line is too long, and it is lost: after
  // "abcdef\ng" the stream stands at '\n'. A '\r' not followed by a line end takes one of the five
  // places, so "ab\rcde" is cut after d.
  const std::vector<BoundedLineCase> cases = {
      {"at the bound", "abcde\nf", true, "abcde", true, 'f'},
      {"at the bound with crlf", "abcde\r\nf", true, "abcde", true, 'f'},
      {"at the bound at the end", "abcde", true, "abcde", false, kEof},
      {"at the bound, cr at the end", "abcde\r", true, "abcde", false, kEof},
      {"one beyond", "abcdef\ng", false, "abcde", false, '\n'},
      {"one beyond at the end", "abcdef", false, "abcde", false, kEof},
      {"far beyond", std::string(1000, 'x') + "\n", false, "xxxxx", false, 'x'},
      {"cr inside counts", "ab\rcde\n", false, "ab\rcd", false, '\n'},
      {"empty input", "", true, "<null>", false, kEof},
  };
  for (const BoundedLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream is(c.input);
    BtStr line("previous");
    bool lineEnd = !c.lineEnd;
    EXPECT_EQ(line.readLineWithin(is, 5, &lineEnd), c.within);
    EXPECT_EQ(line.isNull() ? std::string("<null>") : std::string(line.c_str()), c.line);
    EXPECT_EQ(lineEnd, c.lineEnd);
    // peek() gives end of file on a stream whose state is not good, whatever is left in it.
    // Clearing first makes it show the real position.
    is.clear();
    EXPECT_EQ(is.peek(), c.next);
  }
}

// Lines far longer than any pass are read whole.
TEST(BtStrTest, ReadLineTakesAVeryLongLineWhole) {
  const std::string text = std::string(3 * 1024 * 1024 + 7, 'q');
  // The text behind "\r\n" shows that exactly the line end was consumed and nothing after it.
  std::istringstream is(text + "\r\nnext");
  BtStr line;
  line.readLine(is);
  ASSERT_EQ(line.length(), static_cast<int>(text.size()));
  EXPECT_EQ(std::string(line.c_str()), text);
  line.readLine(is);
  EXPECT_EQ(line, "next");
}

// Lines whose lengths fall on either side of the passes a line is read in
// (128, 256, 512, ... characters) come back whole, with the next line after.
TEST(BtStrTest, ReadLineAcrossItsPasses) {
  // The values surround the sums of the first passes, 128 and 128 + 256 = 384, and a larger power
  // of two. The last one equals the bound used below, which must still count as within.
  for (const int length : {0, 1, 127, 128, 129, 383, 384, 385, 65535, 65536, 65537, 200000}) {
    SCOPED_TRACE(length);
    const std::string text(static_cast<std::size_t>(length), 'k');
    for (const char* end : {"\n", "\r\n"}) {
      std::istringstream is(text + end + "next");
      BtStr line;
      EXPECT_TRUE(line.readLineWithin(is, 200000));
      EXPECT_EQ(std::string(line.c_str()), text);
      line.readLine(is);
      EXPECT_EQ(line, "next");
    }
    std::istringstream beyond(text + "\n");
    BtStr cut;
    // A bound of 128 includes 128 itself; from 129 on the answer is false and the string holds the
    // first 128 characters. substr() leaves shorter texts whole, so one check serves both.
    EXPECT_EQ(cut.readLineWithin(beyond, 128), length <= 128);
    EXPECT_EQ(std::string(cut.c_str()), text.substr(0, 128));
  }
}

TEST(BtStrTest, ReadUntil) {
  std::istringstream is("abcdef;gh");
  BtStr s;
  // As with istream::get(), the count includes the terminator, so 4 takes three characters. The
  // delimiter ends the reading but stays in the stream, and the caller has to skip it.
  s.readUntil(is, 4, ';');
  EXPECT_EQ(s, "abc");
  s.readUntil(is, 100, ';');
  EXPECT_EQ(s, "def");
  EXPECT_EQ(is.peek(), ';');
}

TEST(BtStrTest, ExtractWords) {
  const std::string longWord(600, 'w');
  std::istringstream is("  one\ttwo\n " + longWord + "  last  ");
  std::vector<std::string> words;
  BtStr word;
  while (is >> word) words.push_back(word.c_str());
  EXPECT_EQ(words, (std::vector<std::string>{"one", "two", longWord, "last"}));
  EXPECT_EQ(word, "");  // the read at the end emptied it, then found no word

  std::istringstream atEnd("word");
  BtStr w;
  // The word ends with the input, which sets eofbit but not failbit, so this extraction succeeds.
  // The next one finds no word and fails.
  EXPECT_TRUE(static_cast<bool>(atEnd >> w));
  EXPECT_EQ(w, "word");
  EXPECT_FALSE(static_cast<bool>(atEnd >> w));
}

// ---------------------------------------------------------------------------
// Helpers on char arrays

TEST(BtStrTest, CopyAndCatHonourTheSize) {
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  BtStrCpy(buf, 4, "abcdef");
  EXPECT_STREQ(buf, "abc");
  // The byte behind the given size keeps its mark, which shows that the copy wrote three
  // characters and a NUL and nothing beyond.
  EXPECT_EQ(buf[4], '#');
  BtStrCpy(buf, 8, "ab");
  // The size is that of the whole array, not of the room left: 7 characters fit in 8 bytes, so
  // five of the new ones are appended. Once it is full, a further append changes nothing.
  BtStrCat(buf, 8, "cdefghij");
  EXPECT_STREQ(buf, "abcdefg");
  BtStrCat(buf, 8, "x");
  EXPECT_STREQ(buf, "abcdefg");
  BtStrNCpy(buf, 8, "uvwxyz", 3);
  EXPECT_STREQ(buf, "uvw");
  // Both limits hold and the smaller one wins: size 3 leaves room for two characters, although ten
  // are allowed.
  BtStrNCpy(buf, 3, "uvwxyz", 10);
  EXPECT_STREQ(buf, "uv");
  // As with snprintf(), the result is the length the full text would have had, so a value of 5 or
  // more tells the caller that it was cut.
  EXPECT_EQ(BtSNPrintf(buf, 5, "%d", 1234567), 7);
  EXPECT_STREQ(buf, "1234");
}

TEST(BtStrTest, CharArrayHelpers) {
  char text[] = "  a b \t";
  EXPECT_STREQ(BtStrTrim(text), "a b");
  char left[] = " \nx ";
  EXPECT_STREQ(BtStrTrimLeft(left), "x ");
  char right[] = " x \n";
  EXPECT_STREQ(BtStrTrimRight(right), " x");
  char blanks[] = "   ";
  EXPECT_STREQ(BtStrTrim(blanks), "");

  char path[] = "a/b/c";
  EXPECT_EQ(BtStrRChr(path, '/'), path + 3);
  EXPECT_EQ(BtStrRChr(path, 'z'), nullptr);
  char empty[] = "";
  EXPECT_EQ(BtStrRChr(empty, 'a'), nullptr);

  // The function takes over the first block and returns the one that replaces it, so just the
  // result is freed.
  char* joined = BtStrAppendRealloc(BtStrDup("ab"), "cd");
  EXPECT_STREQ(joined, "abcd");
  std::free(joined);

  // The sign is the reverse of BtStr::compareNoCase(), where the shorter or smaller text gives -1.
  // Exchanging one for the other in a sort would turn the order round.
  EXPECT_EQ(BtStrCaseCmp("abc", "ABC"), 0);
  EXPECT_GT(BtStrCaseCmp("abc", "abd"), 0);  // opposite sign to strcmp
  EXPECT_LT(BtStrCaseCmp("abd", "ABC"), 0);
  EXPECT_GT(BtStrCaseCmp("ab", "abc"), 0);
  EXPECT_EQ(BtStrNCaseCmp("abcX", "ABCy", 3), 0);
  EXPECT_EQ(BtStrNCaseCmp("x", "y", 0), 0);
}

TEST(BtStrTest, CheckTerminatedAbortsOnEmbeddedNul) {
  BtStr("fine").checkTerminated();
  BtStr().checkTerminated();
  // The NUL leaves "a" as C text while the string still counts three characters. The abort happens
  // in a child process, so the test itself goes on.
  EXPECT_DEATH(
      {
        BtStr s("abc");
        s.setChar(1, '\0');
        s.checkTerminated();
      },
      "");
}

}  // namespace

}  // namespace bt_str_test
