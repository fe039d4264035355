/*
 * Exercises a doubly linked list of untyped pointers in which a removed node stays linked, marked
 * deleted, for as long as a cursor stands on it. The tests fill lists with the addresses of four
 * static ints, move cursors over them and compare two views. live() walks with a read cursor and
 * sees what a caller sees, while linked() follows the raw next pointers and also finds deleted
 * nodes, so a difference between the two tells whether a node was merely marked or really
 * unlinked. The death tests at the end run their statements in a child process, because reading
 * the data of a deleted node aborts.
 */
#include "toolkit/core/bt_double_linked_list.h"

#include <csignal>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bt_double_linked_list_test {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Elements are addresses of these; the list never owns them.
int a = 0, b = 0, c = 0, d = 0;

// Appends in the order given, so the position of an item in the braces is also its live index
// until something is removed.
void fill(BtDoubleLinkedList& list, std::initializer_list<int*> items) {
  for (int* item : items) list.append(item);
}

// The live elements as a walk with a read cursor sees them.
std::vector<void*> live(const BtDoubleLinkedList& list) {
  std::vector<void*> items;
  for (BtDLListReadCursor cursor(list); !cursor.atEnd(); cursor.next()) items.push_back(cursor.data());
  return items;
}

// Every linked node, live or deleted, checked for consistent links both ways.
std::vector<const BtDLListNode*> linked(const BtDoubleLinkedList& list) {
  std::vector<const BtDLListNode*> nodes;
  const BtDLListNode* prev = nullptr;
  // The raw links are followed because a cursor would hide deleted nodes. prev trails one node
  // behind and starts as null, so the head must have no predecessor.
  for (const BtDLListNode* n = list.head(); n != nullptr; n = n->next) {
    EXPECT_EQ(n->prev, prev);
    nodes.push_back(n);
    prev = n;
  }
  // prev is now the last node reached, or null for an empty list, so this check ties tail() to the
  // forward chain in both cases.
  EXPECT_EQ(list.tail(), prev);
  return nodes;
}

// Captures what a call writes to std::cout.
class CoutCapture {
 public:
  // rdbuf() installs the new buffer and returns the former one, which is kept for the destructor.
  CoutCapture() : old_(std::cout.rdbuf(stream_.rdbuf())) {}
  // The buffer is put back before stream_ is destroyed; otherwise std::cout would keep writing to
  // a buffer that no longer exists.
  ~CoutCapture() { std::cout.rdbuf(old_); }
  std::string text() const { return stream_.str(); }

 private:
  // Must stay declared before old_: members are initialised in this order, and the initialiser of
  // old_ already uses the buffer of stream_.
  std::ostringstream stream_;
  std::streambuf* old_;
};

TEST(BtDoubleLinkedListTest, AppendAndPrepend) {
  BtDoubleLinkedList list;
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.head(), nullptr);
  EXPECT_EQ(list.lastNode(), nullptr);

  // The first append makes b both head and tail, so the next two calls extend one end each: b,
  // then a b, then a b c.
  list.append(&b);
  list.prepend(&a);
  list.append(&c);
  EXPECT_EQ(list.count(), 3);
  EXPECT_THAT(live(list), ElementsAre(&a, &b, &c));
  EXPECT_EQ(linked(list).size(), 3u);
  EXPECT_EQ(list.lastNode()->data, &c);
}

// Indices count live nodes. With b deleted but held, index 1 steps over it to c, and index 2 finds
// nothing although three nodes are linked.
TEST(BtDoubleLinkedListTest, IndexingSkipsDeletedNodes) {
  BtDoubleLinkedList list;
  fill(list, {&a, &b, &c});
  BtDLListCursor holder(list);
  holder.next();  // on b
  list.removeNode(holder.node());

  EXPECT_EQ(list[0], &a);
  EXPECT_EQ(list[1], &c);
  EXPECT_EQ(list.nodeAt(1)->data, &c);
  EXPECT_EQ(list.nodeAt(2), nullptr);

  // Leaving b lets it go, and the holder then keeps c linked after its removal. lastNode()
  // therefore has to step back from the tail to reach a.
  holder.toLast();
  list.removeNode(holder.node());  // c deleted, still the tail
  EXPECT_EQ(list.lastNode()->data, &a);
}

TEST(BtDoubleLinkedListTest, IndexPastTheEndPrintsAndAnswersNull) {
  BtDoubleLinkedList list;
  fill(list, {&a, &b});
  // Index 2 is the first one past a list of two, 5 lies further out and -1 lies before the start.
  const struct {
    int index;
    const char* message;
  } cases[] = {
      {5, "BtDoubleLinkedList::operator [] (int) : element 5 not found!\n"},
      {2, "BtDoubleLinkedList::operator [] (int) : element 2 not found!\n"},
      {-1, "BtDoubleLinkedList::operator [] (int) : element -1 not found!\n"},
  };
  for (const auto& c : cases) {
    // A new capture for each row starts with empty text, and std::cout is restored before the next
    // row begins.
    CoutCapture out;
    EXPECT_EQ(list[c.index], nullptr);
    EXPECT_EQ(out.text(), c.message);
  }
}

TEST(BtDoubleLinkedListTest, RemovingAnUnheldNodeUnlinksIt) {
  // The rows remove the head, a middle node and the tail, which need different links repaired.
  const struct {
    int index;
    std::vector<void*> remaining;
  } cases[] = {
      {0, {&b, &c}},
      {1, {&a, &c}},
      {2, {&a, &b}},
  };
  for (const auto& row : cases) {
    BtDoubleLinkedList list;
    fill(list, {&a, &b, &c});
    // No cursor stands on the node, so it is unlinked within this call and its address must not be
    // used afterwards. Only the data pointer comes back.
    void* removed = list.removeNode(list.nodeAt(row.index));
    EXPECT_EQ(removed, (std::vector<void*>{&a, &b, &c}[row.index]));
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(live(list), row.remaining);
    EXPECT_EQ(linked(list).size(), 2u);  // also checks head and tail
  }

  // A sole node is head and tail at once, so both ends have to become null.
  BtDoubleLinkedList single;
  single.append(&a);
  EXPECT_EQ(single.removeNode(single.head()), &a);
  EXPECT_EQ(single.head(), nullptr);
  EXPECT_EQ(single.tail(), nullptr);
}

TEST(BtDoubleLinkedListTest, RemovingAHeldNodeDefersTheFreeToTheCursor) {
  BtDoubleLinkedList list;
  fill(list, {&a, &b, &c});
  // Declared after the list, so it is destroyed first. A cursor's destructor releases the node it
  // stands on, which needs a list that still exists.
  BtDLListCursor cursor(list);
  cursor.next();
  // The address is kept so that the deleted flag can be read after the removal. It is valid only
  // while the cursor stands on b; once cursor.next() has run, nodeB dangles.
  BtDLListNode* const nodeB = cursor.node();

  EXPECT_EQ(list.removeNode(nodeB), &b);
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(list[1], &c);
  EXPECT_TRUE(nodeB->deleted);
  EXPECT_EQ(linked(list).size(), 3u);  // still linked while held

  // Removing it again changes nothing.
  EXPECT_EQ(list.removeNode(nodeB), nullptr);
  EXPECT_EQ(list.count(), 2);

  cursor.next();
  EXPECT_EQ(cursor.data(), &c);
  EXPECT_EQ(linked(list).size(), 2u);  // freed as the cursor left it
  EXPECT_THAT(live(list), ElementsAre(&a, &c));
}

TEST(BtDoubleLinkedListTest, TheLastOfTwoCursorsFreesTheNode) {
  BtDoubleLinkedList list;
  fill(list, {&a, &b});
  BtDLListCursor first(list);
  BtDLListCursor second(list);
  // Both cursors start on the head, so its count is 2. A deleted node can go only when that count
  // has dropped to 0.
  EXPECT_EQ(first.node()->cursorCount, 2u);

  EXPECT_EQ(first.remove(), &a);
  EXPECT_EQ(list.count(), 1);
  EXPECT_EQ(second.remove(), nullptr);  // already removed
  EXPECT_EQ(list.count(), 1);

  // Leaving a lowers its count from 2 to 1, so both nodes stay linked. second.toFirst() then
  // lowers it to 0, which unlinks a and makes b the head.
  first.next();
  EXPECT_EQ(first.data(), &b);
  EXPECT_EQ(linked(list).size(), 2u);
  second.toFirst();
  EXPECT_EQ(second.data(), &b);
  EXPECT_EQ(linked(list).size(), 1u);
  EXPECT_EQ(list.head()->data, &b);
}

TEST(BtDoubleLinkedListTest, DestroyingACursorReleasesItsNode) {
  BtDoubleLinkedList list;
  fill(list, {&a, &b});
  {
    // The inner scope ends the cursor while it still stands on the deleted a, so the destructor
    // has to do what stepping away does elsewhere.
    BtDLListCursor cursor(list);
    cursor.remove();
  }
  EXPECT_EQ(linked(list).size(), 1u);
  EXPECT_EQ(list.head()->data, &b);
}

TEST(BtDoubleLinkedListTest, RemoveAt) {
  BtDoubleLinkedList list;
  fill(list, {&a, &b});
  EXPECT_EQ(list.removeAt(0), &a);
  EXPECT_THAT(live(list), ElementsAre(&b));
  EXPECT_EQ(linked(list).size(), 1u);
  // b has moved down to index 0 after the first removal, hence the same index again.
  EXPECT_EQ(list.removeAt(0), &b);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.head(), nullptr);
}

TEST(BtDoubleLinkedListTest, ReadCursorLeavesADeletedHeadOrTailLinked) {
  BtDoubleLinkedList list;
  fill(list, {&a, &b, &c});
  {
    BtDLListReadCursor atTail(list);
    atTail.toLast();
    BtDLListReadCursor inMiddle(list);
    inMiddle.toIndex(1);
    // Neither removal can free its node, as a read cursor stands on each. Removing the tail first
    // leaves index 1 pointing at b.
    list.removeNode(list.tail());
    list.removeNode(list.nodeAt(1));
    atTail.next();
    EXPECT_TRUE(atTail.atEnd());
    // The node behind the deleted b is the deleted c, which is stepped over, so this cursor
    // reaches the end too.
    inMiddle.next();
    EXPECT_TRUE(inMiddle.atEnd());
  }
  // The middle node is freed; the tail stays, marked deleted, skipped by walks.
  const std::vector<const BtDLListNode*> nodes = linked(list);
  // Asserted rather than expected, because nodes[1] would read past the end of a shorter vector.
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_TRUE(nodes[1]->deleted);
  EXPECT_EQ(nodes[1]->cursorCount, 0u);
  EXPECT_EQ(list.count(), 1);
  EXPECT_EQ(list.lastNode()->data, &a);
  EXPECT_THAT(live(list), ElementsAre(&a));

  // The chain becomes a, the deleted c, d. Appending behind a deleted tail must leave d reachable
  // from a.
  list.append(&d);
  EXPECT_THAT(live(list), ElementsAre(&a, &d));
  // Destroying the list frees the deleted node (the leak checker watches).
}

TEST(BtDoubleLinkedListTest, CursorWalk) {
  BtDoubleLinkedList empty;
  BtDLListCursor onEmpty(empty);
  EXPECT_TRUE(onEmpty.atEnd());
  EXPECT_EQ(onEmpty.node(), nullptr);
  onEmpty.toLast();
  EXPECT_TRUE(onEmpty.atEnd());

  BtDoubleLinkedList list;
  fill(list, {&a, &b, &c});
  BtDLListCursor cursor(list);
  std::vector<void*> seen;
  std::vector<int> indices;
  for (; !cursor.atEnd(); cursor.next()) {
    seen.push_back(cursor.data());
    indices.push_back(cursor.index());
  }
  EXPECT_THAT(seen, ElementsAre(&a, &b, &c));
  EXPECT_THAT(indices, ElementsAre(0, 1, 2));
  EXPECT_EQ(cursor.node(), nullptr);
  // At the end position the index equals the number of live nodes, here one more than the last
  // index 2.
  EXPECT_EQ(cursor.index(), 3);

  EXPECT_EQ(cursor.prevNode()->data, &c);  // from the end: the last live node
  EXPECT_TRUE(cursor.atEnd());
  // The end position joins the two ends like a ring: prev() goes from it to the last node, and
  // next() goes from it to the first.
  cursor.prev();
  EXPECT_FALSE(cursor.atEnd());
  EXPECT_EQ(cursor.data(), &c);
  cursor.prev();
  EXPECT_EQ(cursor.data(), &b);
  EXPECT_EQ(cursor.prevNode()->data, &a);

  cursor.toIndex(3);
  EXPECT_TRUE(cursor.atEnd());
  cursor.next();  // from the end position to the first node
  EXPECT_EQ(cursor.data(), &a);
  EXPECT_EQ(cursor.prevNode(), nullptr);
  cursor.toLast();
  EXPECT_EQ(cursor.data(), &c);
  cursor.toIndex(1);
  EXPECT_EQ(cursor.data(), &b);
  cursor.toFirst();
  EXPECT_EQ(cursor.data(), &a);
}

// Two neighbouring deleted nodes are kept linked by one cursor each, giving the chain a, (b), (c),
// d with live indices 0 for a and 1 for d.
TEST(BtDoubleLinkedListTest, CursorsStepOverNodesOthersRemoved) {
  BtDoubleLinkedList list;
  fill(list, {&a, &b, &c, &d});
  BtDLListCursor remover(list);
  remover.toIndex(1);
  remover.remove();  // b, still held
  BtDLListCursor other(list);
  other.toIndex(1);  // live index 1 is now c
  list.removeNode(other.node());  // c, still held

  BtDLListReadCursor walker(list);
  EXPECT_EQ(walker.data(), &a);
  walker.next();
  EXPECT_EQ(walker.data(), &d);
  EXPECT_EQ(walker.index(), 1);
  EXPECT_EQ(walker.prevNode()->data, &a);
  walker.prev();
  EXPECT_EQ(walker.data(), &a);

  remover.next();  // from the deleted b, over the deleted c, to d
  EXPECT_EQ(remover.data(), &d);
  // remover was the only cursor on b, so leaving it freed b and four linked nodes became three.
  EXPECT_EQ(linked(list).size(), 3u);  // c is still held by the other cursor
}

TEST(BtDoubleLinkedListTest, InsertAroundTheCursor) {
  struct Case {
    const char* name;
    int position;  // 3 = the end position
    bool after;
    std::vector<void*> expected;
  };
  const Case cases[] = {
      {"before the head", 0, false, {&d, &a, &b, &c}},
      {"after the head", 0, true, {&a, &d, &b, &c}},
      {"before the tail", 2, false, {&a, &b, &d, &c}},
      {"after the tail", 2, true, {&a, &b, &c, &d}},
      {"before the end position", 3, false, {&a, &b, &c, &d}},
      {"after the end position", 3, true, {&d, &a, &b, &c}},
  };
  for (const Case& k : cases) {
    BtDoubleLinkedList list;
    fill(list, {&a, &b, &c});
    BtDLListCursor cursor(list);
    cursor.toIndex(k.position);
    // Null at the end position, so the comparison below also proves that the cursor is still there
    // after the insertion.
    BtDLListNode* const held = cursor.node();
    if (k.after) {
      cursor.insertAfter(&d);
    } else {
      cursor.insertBefore(&d);
    }
    EXPECT_EQ(live(list), k.expected) << k.name;
    EXPECT_EQ(list.count(), 4) << k.name;
    EXPECT_EQ(linked(list).size(), 4u) << k.name;
    EXPECT_EQ(cursor.node(), held) << k.name;  // the cursor does not move
  }

  // An empty list has only the end position. Inserting after it puts a at the front, inserting
  // before it puts b at the back, which gives a b.
  BtDoubleLinkedList empty;
  BtDLListCursor cursor(empty);
  cursor.insertAfter(&a);
  cursor.insertBefore(&b);
  EXPECT_THAT(live(empty), ElementsAre(&a, &b));
  EXPECT_TRUE(cursor.atEnd());
}

TEST(BtDoubleLinkedListTest, SetDataAndSwap) {
  BtDoubleLinkedList list;
  fill(list, {&a, &b, &c});
  BtDLListCursor first(list);
  BtDLListCursor last(list);
  last.toLast();
  list.swap(first, last);
  EXPECT_THAT(live(list), ElementsAre(&c, &b, &a));
  list.swap(first, first);
  EXPECT_THAT(live(list), ElementsAre(&c, &b, &a));
  // first still stands on the head after the swap, so setData() replaces c there. This shows that
  // swap() exchanges data and leaves the cursors where they are.
  first.setData(&d);
  EXPECT_THAT(live(list), ElementsAre(&d, &b, &a));
}

TEST(BtDoubleLinkedListTest, AppendingAList) {
  BtDoubleLinkedList source;
  fill(source, {&a, &b, &c});
  BtDLListCursor holder(source);
  holder.next();
  holder.remove();  // b is skipped

  BtDoubleLinkedList target;
  target.append(&d);
  // b is deleted but still linked through holder, so the copy meets it in the chain and has to
  // pass it by.
  target += source;
  EXPECT_THAT(live(target), ElementsAre(&d, &a, &c));
  target.appendAll(source);
  EXPECT_THAT(live(target), ElementsAre(&d, &a, &c, &a, &c));

  // With itself each node is appended once.
  source += source;
  // The list grows while it is being read. The copy must end at what was the last node, so two
  // live elements become four.
  EXPECT_THAT(live(source), ElementsAre(&a, &c, &a, &c));
  EXPECT_EQ(source.count(), 4);
}

TEST(BtDoubleLinkedListTest, StreamOutput) {
  BtDoubleLinkedList list;
  std::ostringstream empty;
  empty << list;
  EXPECT_EQ(empty.str(), "[\nEmpty\n]");

  fill(list, {&a, &b, &c});
  BtDLListCursor holder(list);
  holder.remove();  // a is not written
  std::ostringstream expected;
  // How a stream prints a pointer depends on the library, so the expected text is built with the
  // same void* output.
  expected << "[\n   " << static_cast<void*>(&b) << "\n   " << static_cast<void*>(&c) << "\n]";
  std::ostringstream written;
  written << list;
  EXPECT_EQ(written.str(), expected.str());
}

TEST(BtDoubleLinkedListDeathTest, DataOfADeletedNodeAborts) {
  // The statement runs in a child process, so neither the redirected std::cout nor the abort
  // reaches the other tests.
  EXPECT_EXIT(
      {
        std::cout.rdbuf(std::cerr.rdbuf());  // let the matcher see the standard output
        BtDoubleLinkedList list;
        list.append(&a);
        BtDLListCursor cursor(list);
        cursor.remove();
        cursor.data();
      },
      ::testing::KilledBySignal(SIGABRT),
      "^Bt_DLListCursor::data\\(\\): retrieving data from deleted node\\.\n$");
}

// second stands on the deleted b, so swap() meets a deleted node and ends in the same abort. The
// pattern is open at the front and leaves out the name printed before the message.
TEST(BtDoubleLinkedListDeathTest, SwapWithADeletedNodeAborts) {
  EXPECT_EXIT(
      {
        std::cout.rdbuf(std::cerr.rdbuf());
        BtDoubleLinkedList list;
        fill(list, {&a, &b});
        BtDLListCursor first(list);
        BtDLListCursor second(list);
        second.next();
        second.remove();
        list.swap(first, second);
      },
      ::testing::KilledBySignal(SIGABRT), "retrieving data from deleted node\\.\n");
}

}  // namespace

}  // namespace bt_double_linked_list_test
