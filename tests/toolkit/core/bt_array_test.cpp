/*
 * Exercises BtDArray and its base BtArray: construction, copying, resizing, inserting, comparing
 * and the end of the process when memory runs out. The fixture tests fill arrays with Owned, whose
 * static live count is reset before a test and must be back at zero after it, so a lost or doubled
 * destruction fails even where the values look right. ownedArray builds the input from plain ints
 * and valuesOf turns a result back into ints for comparison. The death tests at the end run their
 * statement in a child process and match its standard error and its signal.
 */
#include "toolkit/core/bt_array.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bt_array_test {

namespace {

// A byte-relocatable element that owns heap memory, like a string handle:
// copies duplicate the buffer, destruction frees it. Reading an element after
// its storage moved, or destroying one twice, shows up under the sanitizers;
// `live` counts constructed-but-not-destroyed elements.
class Owned {
 public:
  static int live;

  Owned() : Owned(-1) {}  // the type's own default value
  // The other two constructors delegate here, so an element gets its buffer and adds to live
  // exactly once.
  explicit Owned(int value) : value_(static_cast<int*>(std::malloc(sizeof(int)))) {
    *value_ = value;
    ++live;
  }
  Owned(const Owned& other) : Owned(*other.value_) {}
  // Writes into the buffer the target already owns, so live stays as it is and self-assignment is
  // harmless. The target must have been constructed: over mere zero bytes value_ would be null and
  // this would write through it.
  Owned& operator=(const Owned& other) {
    *value_ = *other.value_;
    return *this;
  }
  ~Owned() {
    std::free(value_);
    --live;
  }

  int value() const { return *value_; }
  bool operator==(const Owned& other) const { return *value_ == *other.value_; }

 private:
  int* value_;
};
int Owned::live = 0;

struct Plain {
  int a;
  double b;
  bool operator==(const Plain&) const = default;
};

// The temporary made for an append dies at the end of that statement, so live ends up higher by
// values.size() only.
BtDArray<Owned> ownedArray(const std::vector<int>& values) {
  BtDArray<Owned> array;
  for (int v : values) array.append(Owned(v));
  return array;
}

// Takes the base class, so it also checks access through BtArray. The result holds ints, which
// leaves live untouched.
std::vector<int> valuesOf(const BtArray<Owned>& array) {
  std::vector<int> values;
  for (int i = 0; i < array.count(); ++i) values.push_back(array[i].value());
  return values;
}

class BtArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { Owned::live = 0; }
  // Runs after the locals of the test body are gone. A positive count means elements were never
  // destroyed, a negative one that some were destroyed more often than constructed.
  void TearDown() override { EXPECT_EQ(Owned::live, 0) << "elements leaked or destroyed twice"; }
};

TEST_F(BtArrayTest, DefaultAndCopyOfEmptyHaveNoStorage) {
  BtDArray<Owned> empty;
  EXPECT_EQ(empty.count(), 0);
  EXPECT_EQ(empty.data(), nullptr);

  const BtDArray<Owned> copy(empty);
  EXPECT_EQ(copy.count(), 0);
  EXPECT_EQ(copy.data(), nullptr);
}

TEST_F(BtArrayTest, CopyConstructsIndependentElements) {
  BtDArray<Owned> source = ownedArray({1, 2, 3});
  BtDArray<Owned> copy(source);
  source[0] = Owned(9);
  EXPECT_THAT(valuesOf(copy), ::testing::ElementsAre(1, 2, 3));
  // Three elements in each array; the temporary Owned(9) is already destroyed here.
  EXPECT_EQ(Owned::live, 6);
}

TEST_F(BtArrayTest, AssignmentLeavesTheSourceCount) {
  struct Case {
    std::vector<int> target;
    std::vector<int> source;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, {7, 8, 9}},  // longer target shrinks
      {{1, 2, 3}, {5, 6, 7, 8, 9}},  // shorter target is rebuilt
      {{1, 2, 3}, {7, 8, 9}},        // equal counts assign element-wise
      {{}, {4, 5}},
      {{1, 2}, {}},
  };
  for (const Case& c : cases) {
    BtDArray<Owned> target = ownedArray(c.target);
    const BtDArray<Owned> source = ownedArray(c.source);
    target = source;
    EXPECT_EQ(valuesOf(target), c.source);
    // Target and source now hold equally many elements. In the first case five elements become
    // three, so 2 * 3 = 6 are live; the two dropped ones must have been destroyed.
    EXPECT_EQ(Owned::live, 2 * static_cast<int>(c.source.size()));
    if (c.source.empty()) {
      EXPECT_EQ(target.data(), nullptr);
    }
  }
}

TEST_F(BtArrayTest, SelfAssignmentKeepsElements) {
  BtDArray<Owned> array = ownedArray({1, 2});
  const BtDArray<Owned>& alias = array;
  // An assignment that destroyed the target's elements before reading the source would lose both,
  // as they are the same object.
  array = alias;
  EXPECT_THAT(valuesOf(array), ::testing::ElementsAre(1, 2));
}

TEST_F(BtArrayTest, ResizeDestroysWhatFallsOffAndFreesAtZero) {
  BtDArray<Owned> array;
  array.resize(0);
  EXPECT_EQ(array.data(), nullptr);

  array = ownedArray({1, 2, 3, 4});
  array.resize(2);
  EXPECT_THAT(valuesOf(array), ::testing::ElementsAre(1, 2));
  EXPECT_EQ(Owned::live, 2);

  array.resize(0);
  EXPECT_EQ(array.count(), 0);
  EXPECT_EQ(array.data(), nullptr);
  EXPECT_EQ(Owned::live, 0);
}

TEST_F(BtArrayTest, ResizeUpLeavesZeroBytesForTheCaller) {
  BtDArray<int*> pointers;
  int x = 0;
  pointers.append(&x);
  // resize constructs nothing, it only provides zero bytes, which read as null pointers here.
  // Owned would not do for this test: its destructor would lower live for elements that never
  // raised it.
  pointers.resize(3);
  ASSERT_EQ(pointers.count(), 3);
  EXPECT_EQ(pointers[0], &x);
  EXPECT_EQ(pointers[1], nullptr);
  EXPECT_EQ(pointers[2], nullptr);
}

TEST_F(BtArrayTest, SetSizeToTheSameCountChangesNothing) {
  BtDArray<Owned> array = ownedArray({4, 5});
  const Owned* storage = array.data();
  array.setSize(2);
  // The count already fits, so the fill value must not show up anywhere, nor may the storage move.
  array.setSize(2, Owned(0));
  EXPECT_EQ(array.data(), storage);
  EXPECT_THAT(valuesOf(array), ::testing::ElementsAre(4, 5));
}

TEST_F(BtArrayTest, SetSizeDefaultConstructsNewElements) {
  BtDArray<Owned> owned = ownedArray({4});
  // Owned's default of -1 tells a constructed element from one that is merely zeroed.
  owned.setSize(3);
  EXPECT_THAT(valuesOf(owned), ::testing::ElementsAre(4, -1, -1));
  owned.setSize(1);
  EXPECT_THAT(valuesOf(owned), ::testing::ElementsAre(4));
  EXPECT_EQ(Owned::live, 1);

  BtDArray<Plain> plain;
  plain.append(Plain{3, 1.5});
  plain.setSize(3);
  EXPECT_EQ(plain[1], (Plain{0, 0.0}));
  EXPECT_EQ(plain[2], (Plain{0, 0.0}));

  // Built-in arrays cannot be assigned as a whole, so they check that new elements are set up
  // without relying on assignment.
  BtDArray<float[3]> vectors;
  vectors.setSize(2);
  for (const auto& v : vectors) EXPECT_THAT(v, ::testing::ElementsAre(0.f, 0.f, 0.f));
}

TEST_F(BtArrayTest, SetSizeFillsWithCopiesOfTheValue) {
  BtDArray<Owned> array = ownedArray({1});
  // The first argument is the new total, not the number to add: 4 - 1 = 3 copies of 7.
  array.setSize(4, Owned(7));
  EXPECT_THAT(valuesOf(array), ::testing::ElementsAre(1, 7, 7, 7));
  array.setSize(2, Owned(8));
  EXPECT_THAT(valuesOf(array), ::testing::ElementsAre(1, 7));
}

TEST_F(BtArrayTest, InitSize) {
  BtDArray<Owned> array;
  array.initSize(3, Owned(6));
  EXPECT_THAT(valuesOf(array), ::testing::ElementsAre(6, 6, 6));

  // On a full array the old elements are replaced, not leaked.
  array.initSize(2, Owned(5));
  EXPECT_THAT(valuesOf(array), ::testing::ElementsAre(5, 5));
  EXPECT_EQ(Owned::live, 2);

  // Zero and negative counts both empty the array here, whereas setSize with a negative count ends
  // the process, as a death test below shows.
  for (int n : {0, -3}) {
    array.initSize(n, Owned(1));
    EXPECT_EQ(array.count(), 0);
    EXPECT_EQ(array.data(), nullptr);
  }
}

TEST_F(BtArrayTest, AppendGrowsByOne) {
  BtDArray<Owned> array;
  for (int i = 0; i < 100; ++i) {
    array.append(Owned(i));
    ASSERT_EQ(array.count(), i + 1);
  }
  for (int i = 0; i < 100; ++i) ASSERT_EQ(array[i].value(), i);
}

// The storage moves only when the room for the count changes. Under the
// address sanitizer, whose allocator moves every block it reallocates, an
// array that reallocated at every append would show here.
TEST_F(BtArrayTest, StorageMovesOnlyWhenItsRoomChanges) {
  BtDArray<int> array;
  int roomChanges = 0;
  for (int i = 1; i <= 100000; ++i) {
    const int* before = array.data();
    array.append(i);
    // Compares the room for the new count with that for the count before the append; where they
    // agree, the address must agree too.
    if (bt_array_detail::slotsFor(i) != bt_array_detail::slotsFor(i - 1)) {
      ++roomChanges;
    } else {
      ASSERT_EQ(array.data(), before) << i;
    }
  }
  // At most 64 moves for 100000 appends. Growth by a fixed step would pass only with a step of
  // more than 1500 elements.
  EXPECT_LE(roomChanges, 8 + 4 * 14);
  for (int i = 0; i < array.count(); ++i) ASSERT_EQ(array[i], i + 1);

  // Shrinking within the room keeps the storage too; past it the storage
  // goes down with the count.
  const int* full = array.data();
  // Relies on 99999 and 100000 having the same room. If slotsFor changes so that a boundary falls
  // between them, this count must change as well.
  array.resize(99999);
  EXPECT_EQ(array.data(), full);
  array.setSize(40);
  EXPECT_EQ(array.count(), 40);
  EXPECT_EQ(array[39], 40);
  // Each insert goes in front, so the last value, -59, ends at index 0 and the 40 kept elements
  // move up to 60..99.
  for (int i = 0; i < 60; ++i) array.insert(0, 1, -i);
  EXPECT_EQ(array.count(), 100);
  EXPECT_EQ(array[0], -59);
  EXPECT_EQ(array[99], 40);
}

TEST_F(BtArrayTest, InsertMovesTheTailUp) {
  struct Case {
    int pos;
    int n;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {0, 2, {9, 9, 1, 2}},
      {2, 1, {1, 2, 9}},
      {1, 1, {1, 9, 2}},
      {1, 0, {1, 2}},
  };
  for (const Case& c : cases) {
    BtDArray<Owned> array = ownedArray({1, 2});
    array.insert(c.pos, c.n, Owned(9));
    EXPECT_EQ(valuesOf(array), c.expected) << "insert(" << c.pos << ", " << c.n << ")";
  }
  // Inserting also has to work when there is no storage yet.
  BtDArray<Owned> empty;
  empty.insert(0, 2, Owned(3));
  EXPECT_THAT(valuesOf(empty), ::testing::ElementsAre(3, 3));
}

// The value may be an element of the array itself: it must be read where it
// lives after the storage moved (the sanitizers catch a read of the old one).
TEST_F(BtArrayTest, ValueFromTheSameArray) {
  using Op = void (*)(BtDArray<Owned>&);
  struct Case {
    const char* name;
    Op op;
    std::vector<int> expected;
  };
  // In "insert before value" the tail moves up by two, so the value 2 goes from index 1 to index 3
  // while it is still needed. In "insert at value" it moves from 1 to 4. For initSize the value
  // must outlive the old elements it belongs to.
  const Case cases[] = {
      {"append first", [](BtDArray<Owned>& a) { a.append(a[0]); }, {1, 2, 3, 1}},
      {"append last", [](BtDArray<Owned>& a) { a.append(a[2]); }, {1, 2, 3, 3}},
      {"insert before value", [](BtDArray<Owned>& a) { a.insert(0, 2, a[1]); }, {2, 2, 1, 2, 3}},
      {"insert after value", [](BtDArray<Owned>& a) { a.insert(2, 1, a[0]); }, {1, 2, 1, 3}},
      {"insert at value", [](BtDArray<Owned>& a) { a.insert(1, 3, a[1]); }, {1, 2, 2, 2, 2, 3}},
      {"setSize grow", [](BtDArray<Owned>& a) { a.setSize(5, a[1]); }, {1, 2, 3, 2, 2}},
      {"setSize shrink", [](BtDArray<Owned>& a) { a.setSize(1, a[2]); }, {1}},
      {"initSize", [](BtDArray<Owned>& a) { a.initSize(4, a[2]); }, {3, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    BtDArray<Owned> array = ownedArray({1, 2, 3});
    c.op(array);
    EXPECT_EQ(valuesOf(array), c.expected) << c.name;
  }

  BtDArray<float[3]> vectors;
  const float v[3] = {1.f, 2.f, 3.f};
  vectors.append(v);
  vectors.append(vectors[0]);
  vectors.insert(0, 1, vectors[1]);
  ASSERT_EQ(vectors.count(), 3);
  for (const auto& e : vectors) EXPECT_THAT(e, ::testing::ElementsAre(1.f, 2.f, 3.f));
}

TEST_F(BtArrayTest, Equality) {
  struct Case {
    std::vector<int> a;
    std::vector<int> b;
    bool equal;
  };
  const Case cases[] = {
      {{}, {}, true},
      {{1, 2}, {1, 2}, true},
      {{1, 2}, {1, 3}, false},
      {{1, 2}, {1, 2, 3}, false},
      {{}, {0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ownedArray(c.a) == ownedArray(c.b), c.equal);
    EXPECT_EQ(ownedArray(c.a) != ownedArray(c.b), !c.equal);
  }

  // Built-in array elements compare as numbers: -0 equals 0.
  BtDArray<float[3]> a;
  BtDArray<float[3]> b;
  const float zero[3] = {0.f, 1.f, 2.f};
  // Differs from zero only in the sign bit, so a bytewise comparison would call the arrays
  // different.
  const float negativeZero[3] = {-0.f, 1.f, 2.f};
  const float other[3] = {0.f, 1.f, 2.5f};
  a.append(zero);
  b.append(negativeZero);
  EXPECT_TRUE(a == b);
  b[0][2] = other[2];
  EXPECT_FALSE(a == b);
}

TEST_F(BtArrayTest, ClearDestroysAndFrees) {
  BtDArray<Owned> array = ownedArray({1, 2, 3});
  array.clear();
  EXPECT_EQ(array.count(), 0);
  EXPECT_EQ(array.data(), nullptr);
  EXPECT_EQ(Owned::live, 0);
  array.append(Owned(4));
  EXPECT_THAT(valuesOf(array), ::testing::ElementsAre(4));
}

TEST_F(BtArrayTest, NestedArraysCopyDeeplyAndSurviveRelocation) {
  BtDArray<BtDArray<Owned>> outer;
  outer.append(ownedArray({1, 2}));
  outer.append(ownedArray({3}));
  for (int i = 0; i < 20; ++i) outer.append(outer[0]);  // moves the storage each time
  // The copied element is itself shifted from index 1 to 2, so {3} now stands at both. The count
  // is 2 + 20 + 1 = 23.
  outer.insert(1, 1, outer[1]);

  BtDArray<BtDArray<Owned>> copy(outer);
  outer[0][0] = Owned(100);
  ASSERT_EQ(copy.count(), 23);
  EXPECT_THAT(valuesOf(copy[0]), ::testing::ElementsAre(1, 2));
  EXPECT_THAT(valuesOf(copy[1]), ::testing::ElementsAre(3));
  EXPECT_THAT(valuesOf(copy[2]), ::testing::ElementsAre(3));
  EXPECT_THAT(valuesOf(copy[22]), ::testing::ElementsAre(1, 2));
  EXPECT_TRUE(copy != outer);
  // Putting the old value back makes the arrays equal again although their storage differs: nested
  // arrays compare by content.
  outer[0][0] = Owned(1);
  EXPECT_TRUE(copy == outer);
}

TEST_F(BtArrayTest, ArrayUsedThroughItsBase) {
  BtArray<Owned>* array = new BtDArray<Owned>(ownedArray({1, 2}));
  EXPECT_EQ(Owned::live, 2);
  delete array;  // the virtual destructor destroys the elements
}

// ---------------------------------------------------------------------------
// Allocation failure: the report on stderr, then abort.

constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    // This test has its own #if because a preprocessor that lacks __has_feature could not parse
    // the call in the #elif line above.
    true;
#else
    false;
#endif
#else
    false;
#endif

TEST(BtArrayDeathTest, ReportFormat) {
  EXPECT_EXIT(bt_array_detail::reportAllocationFailure(1000, 4000), ::testing::KilledBySignal(SIGABRT),
              "\nUnable to allocate memory!\nAttempted to allocate 1000 elements, total size: 4000\\.\n\n");
}

// The byte count is computed unsigned in 64 bits: -5 * 4 wraps to 2^64 - 20, the number in the
// expected text.
TEST(BtArrayDeathTest, NegativeCountIsReportedAsAnAllocationFailure) {
  EXPECT_EXIT(
      {
        BtDArray<int> array;
        array.setSize(-5);
      },
      ::testing::KilledBySignal(SIGABRT),
      "\nUnable to allocate memory!\n"
      "Attempted to allocate -5 elements, total size: 18446744073709551596\\.\n\n");
}

// Lowers the hard limit too, which an unprivileged process cannot raise again, so call it only in
// the child of a death test. A failed ASSERT_EQ returns from this function alone, not from its
// caller.
void limitAddressSpaceToOneGiB() {
  const rlimit limit{1u << 30, 1u << 30};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
}

TEST(BtArrayDeathTest, MallocFailure) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the address sanitizer's allocator reports failures itself";
  }
  EXPECT_EXIT(
      {
        limitAddressSpaceToOneGiB();
        BtDArray<double> array;
        array.append(1.0);
        array.setSize(1 << 28);  // 2 GiB
      },
      ::testing::KilledBySignal(SIGABRT),
      "\nUnable to allocate memory!\n"
      "Attempted to allocate 268435456 elements, total size: 2147483648\\.\n\n");
}

}  // namespace

}  // namespace bt_array_test
