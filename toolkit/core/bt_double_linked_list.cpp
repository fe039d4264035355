/*
 * Keeps a doubly linked list of untyped pointers whose nodes can be removed while cursors stand on
 * them. Each cursor counts itself in its node's cursorCount. Removing a held node only marks it
 * deleted and lowers count_; the node stays linked, so its cursors can still step to the
 * neighbours, while walks and indexes skip it. Cursor moves go through moveTo, whose dropHold
 * hands a deleted node on to be freed once its last cursor has left. The list owns its nodes but
 * not the data they point to.
 */
#include "toolkit/core/bt_double_linked_list.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "toolkit/core/bt_array.h"

namespace {

// The first live node from n on, towards the tail.
BtDLListNode* liveFrom(BtDLListNode* n) {
  while (n != nullptr && n->deleted) n = n->next;
  return n;
}

// The first live node from n on, towards the head.
BtDLListNode* liveBackFrom(BtDLListNode* n) {
  while (n != nullptr && n->deleted) n = n->prev;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// BtDoubleLinkedList

BtDoubleLinkedList::~BtDoubleLinkedList() {
  // Nodes still marked deleted are linked too and are freed here. Cursors that hold a node must be
  // gone by now, since leaving it writes to its cursorCount.
  BtDLListNode* n = head_;
  while (n != nullptr) {
    BtDLListNode* const next = n->next;
    delete n;
    n = next;
  }
}

void BtDoubleLinkedList::append(void* data) { linkNew(data, tail_, nullptr); }

void BtDoubleLinkedList::prepend(void* data) { linkNew(data, nullptr, head_); }

BtDoubleLinkedList& BtDoubleLinkedList::operator+=(const BtDoubleLinkedList& other) {
  // Taking the count first makes appending a list to itself end after the
  // nodes it had.
  const int toAppend = other.count_;
  BtDLListReadCursor cursor(other);
  for (int i = 0; i < toAppend && !cursor.atEnd(); ++i) {
    append(cursor.data());
    cursor.next();
  }
  return *this;
}

void* BtDoubleLinkedList::operator[](int i) const {
  BtDLListNode* const node = i >= 0 ? nodeAt(static_cast<unsigned>(i)) : nullptr;
  if (node == nullptr) {
    std::cout << "BtDoubleLinkedList::operator [] (int) : element " << i << " not found!\n";
    return nullptr;
  }
  return node->data;
}

BtDLListNode* BtDoubleLinkedList::nodeAt(unsigned i) const {
  BtDLListNode* n = firstLive();
  // Only live nodes use up an index: with A, a deleted B and C, index 1 is C. An index past the
  // last live node gives null.
  for (; n != nullptr && i > 0; --i) n = liveFrom(n->next);
  return n;
}

BtDLListNode* BtDoubleLinkedList::lastNode() const { return liveBackFrom(tail_); }

void* BtDoubleLinkedList::removeNode(BtDLListNode* node) {
  // Refusing a node already marked keeps count_ from being lowered twice for it.
  if (node == nullptr || node->deleted) return nullptr;
  void* const data = node->data;
  --count_;
  if (node->cursorCount == 0) {
    unlinkAndFree(node);
  } else {
    node->deleted = 1;  // the last cursor to leave frees it
  }
  return data;
}

void* BtDoubleLinkedList::removeAt(int i) {
  assert(i >= 0 && i < count_);
  if (i < 0 || i >= count_) return nullptr;
  BtDLListCursor cursor(*this);
  cursor.toIndex(i);
  // The cursor holds the node, so remove() only marks it; the cursor's destructor then lets it go,
  // after the data pointer has been taken as the result.
  return cursor.remove();
}

void BtDoubleLinkedList::swap(BtDLListCursor& a, BtDLListCursor& b) {
  // Only the data pointers are exchanged. The nodes keep their places, so other cursors on them
  // see the new data.
  if (a.node() == b.node()) return;
  void* const dataA = a.data();
  void* const dataB = b.data();
  a.setData(dataB);
  b.setData(dataA);
}

BtDLListNode* BtDoubleLinkedList::firstLive() const { return liveFrom(head_); }

BtDLListNode* BtDoubleLinkedList::newNode(void* data) {
  BtDLListNode* const node = new (std::nothrow) BtDLListNode;
  if (node == nullptr) bt_array_detail::reportAllocationFailure(1, sizeof(BtDLListNode));
  node->data = data;
  return node;
}

// A null prev makes the node the head and a null next makes it the tail; on an empty list both
// hold. prev and next must be direct neighbours, deleted nodes included, which is why append
// passes tail_ and not lastNode().
void BtDoubleLinkedList::linkNew(void* data, BtDLListNode* prev, BtDLListNode* next) {
  BtDLListNode* const node = newNode(data);
  node->prev = prev;
  node->next = next;
  if (prev != nullptr) {
    prev->next = node;
  } else {
    head_ = node;
  }
  if (next != nullptr) {
    next->prev = node;
  } else {
    tail_ = node;
  }
  ++count_;
}

// count_ is not touched here: it was already lowered when the node was removed or marked.
void BtDoubleLinkedList::unlinkAndFree(BtDLListNode* node) {
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    head_ = node->next;
  }
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  } else {
    tail_ = node->prev;
  }
  delete node;
}

// Needs a neighbour on both sides. It changes no member of the list, so a cursor over a const list
// can use it.
void BtDoubleLinkedList::unlinkInnerAndFree(BtDLListNode* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  delete node;
}

std::ostream& operator<<(std::ostream& os, const BtDoubleLinkedList& list) {
  os << "[\n";
  if (list.count() == 0) {
    os << "Empty\n";
  } else {
    for (BtDLListReadCursor cursor(list); !cursor.atEnd(); cursor.next()) {
      os << "   " << cursor.data() << '\n';
    }
  }
  return os << "]";
}

// ---------------------------------------------------------------------------
// Bt_DLListCursor

void* Bt_DLListCursor::data() const {
  assert(node_ != nullptr);
  // This check also stops the program in builds where assert is compiled out.
  if (node_->deleted) {
    std::cout << "Bt_DLListCursor::data(): retrieving data from deleted node." << std::endl;
    std::abort();
  }
  return node_->data;
}

void Bt_DLListCursor::next() {
  // From the end position this wraps round to the first live node. A deleted node still has its
  // links, so a cursor can step on from it.
  moveTo(node_ != nullptr ? liveFrom(node_->next) : list()->firstLive());
}

BtDLListNode* Bt_DLListCursor::prevNode() const {
  return node_ != nullptr ? liveBackFrom(node_->prev) : list()->lastNode();
}

void Bt_DLListCursor::prev() {
  BtDLListNode* const target = prevNode();
  assert(target != nullptr);
  moveTo(target);
}

void Bt_DLListCursor::toFirst() { moveTo(list()->firstLive()); }

void Bt_DLListCursor::toLast() { moveTo(list()->lastNode()); }

void Bt_DLListCursor::toIndex(int i) {
  assert(i >= 0 && i <= list()->count());
  // An index equal to count() finds no node and so gives the end position.
  moveTo(i >= 0 ? list()->nodeAt(static_cast<unsigned>(i)) : nullptr);
}

int Bt_DLListCursor::index() const {
  if (node_ == nullptr) return list()->count();
  assert(!node_->deleted);
  int i = 0;
  for (const BtDLListNode* n = list()->head(); n != nullptr && n != node_; n = n->next) {
    if (!n->deleted) ++i;
  }
  return i;
}

void Bt_DLListCursor::holdNode(BtDLListNode* node) {
  if (node != nullptr) ++node->cursorCount;
}

void Bt_DLListCursor::releaseNode() { moveTo(nullptr); }

void Bt_DLListCursor::moveTo(BtDLListNode* target) {
  // The target is held before the old node is let go, so moving onto the same node never takes its
  // count through zero. The cursor's own state is complete before dropHold may free the old node.
  holdNode(target);
  BtDLListNode* const old = node_;
  node_ = target;
  atEnd_ = target == nullptr;
  dropHold(old);
}

void Bt_DLListCursor::dropHold(BtDLListNode* node) {
  if (node == nullptr) return;
  assert(node->cursorCount > 0);
  --node->cursorCount;
  // A live node stays in the list however few cursors hold it.
  if (node->deleted && node->cursorCount == 0) freeNode(node);
}

// ---------------------------------------------------------------------------
// BtDLListCursor

BtDLListCursor::BtDLListCursor(BtDoubleLinkedList& list) : list_(&list) { toFirst(); }

BtDLListCursor::~BtDLListCursor() { releaseNode(); }

void* BtDLListCursor::remove() {
  BtDLListNode* const held = node();
  assert(held != nullptr);
  if (held == nullptr || held->deleted) return nullptr;
  // This cursor is itself a holder, so the node cannot be freed yet. With A, B, C and the cursor
  // on B, data() aborts after the removal, while next() moves to C and, if no other cursor is on
  // B, lets B go.
  held->deleted = 1;  // freed when the last holder leaves
  --list_->count_;
  return held->data;
}

void BtDLListCursor::insertBefore(void* data) {
  BtDLListNode* const held = node();
  if (held == nullptr) {
    // The end position counts as the place after the tail, so this appends; insertAfter there
    // prepends, as if the list were a ring. The cursor itself does not move.
    list_->linkNew(data, list_->tail_, nullptr);
  } else {
    list_->linkNew(data, held->prev, held);
  }
}

void BtDLListCursor::insertAfter(void* data) {
  BtDLListNode* const held = node();
  if (held == nullptr) {
    list_->linkNew(data, nullptr, list_->head_);
  } else {
    list_->linkNew(data, held, held->next);
  }
}

void BtDLListCursor::setData(void* data) {
  assert(node() != nullptr);
  node()->data = data;
}

void BtDLListCursor::removeNode(BtDLListNode* node) { list_->unlinkAndFree(node); }

// ---------------------------------------------------------------------------
// BtDLListReadCursor

BtDLListReadCursor::BtDLListReadCursor(const BtDoubleLinkedList& list) : list_(&list) {
  toFirst();
}

// The hold is given up here, while list_ still exists, because removeNode reads it.
BtDLListReadCursor::~BtDLListReadCursor() { releaseNode(); }

void BtDLListReadCursor::removeNode(BtDLListNode* node) {
  // A read cursor never changes the list's head or tail: such a node stays
  // linked, marked deleted, until the list is destroyed.
  if (node == list_->head_ || node == list_->tail_) return;
  // Being neither head nor tail, the node has both neighbours that this call needs.
  BtDoubleLinkedList::unlinkInnerAndFree(node);
}
