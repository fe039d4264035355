#pragma once

// A doubly linked list of untyped pointers, visited and edited through cursors.
//
// The list never owns what its pointers point to; it owns only its nodes.
// `head` and `tail` are the first and last linked nodes, live or deleted;
// `count` is the number of live nodes.
//
// Cursors and deferred removal: a cursor holds one node and has raised that
// node's `cursorCount` by one. Removing an element whose node some cursor
// holds only marks the node deleted (and lowers the list's count at once);
// every walk (cursor moves, operator[], nodeAt, lastNode, index, +=, <<)
// steps over deleted nodes as if they were not there. The last cursor to
// leave a deleted node frees it through its `removeNode`:
//   - `BtDLListCursor` (on a modifiable list) unlinks and frees it;
//   - `BtDLListReadCursor` (on a const list) never changes the list's head or
//     tail, so a deleted head or tail node stays linked until the list dies.
//
// Contract: cursors must not outlive their list (the list's destructor frees
// every node, including held ones). Positions out of range are caller errors
// (asserted in debug builds). One thread only.
//
// Diagnostics go to the standard output:
//   operator[] past the end: "BtDoubleLinkedList::operator [] (int) : element <i> not found!"
//   data() of a deleted node: "Bt_DLListCursor::data(): retrieving data from deleted node."
//   (then the process aborts).

#include <cstdint>
#include <ostream>

struct BtDLListNode {
  void* data = nullptr;             // the element (not owned)
  std::uint8_t deleted = 0;         // removed while a cursor held the node
  std::uint32_t cursorCount = 0;    // cursors holding the node
  BtDLListNode* next = nullptr;     // towards the tail
  BtDLListNode* prev = nullptr;     // towards the head
};

class BtDLListCursor;

class BtDoubleLinkedList {
 public:
  BtDoubleLinkedList() = default;
  // Frees every node, live or deleted; never the data.
  ~BtDoubleLinkedList();

  BtDoubleLinkedList(const BtDoubleLinkedList&) = delete;
  BtDoubleLinkedList& operator=(const BtDoubleLinkedList&) = delete;

  void append(void* data);
  void prepend(void* data);

  // Appends the data of every live node of other, in order. Appending a list
  // to itself appends each of its nodes once.
  BtDoubleLinkedList& operator+=(const BtDoubleLinkedList& other);
  void appendAll(const BtDoubleLinkedList& other) { *this += other; }

  // Data of the i-th live node (from 0). Past the end (or below 0) prints
  // "BtDoubleLinkedList::operator [] (int) : element <i> not found!\n" to the
  // standard output and returns null.
  void* operator[](int i) const;

  // The i-th live node, null past the end.
  BtDLListNode* nodeAt(unsigned i) const;
  // The last live node, null when there is none.
  BtDLListNode* lastNode() const;

  // Removes a node's element, returns its data and lowers the count. A node
  // no cursor holds is unlinked and freed at once; a held one is only marked
  // deleted. A node already deleted is left alone and null is returned.
  void* removeNode(BtDLListNode* node);

  // Removes the i-th live element (0 <= i < count) and returns its data; null
  // for an index out of range.
  void* removeAt(int i);

  // Exchanges the data of the nodes two cursors hold, when they hold different
  // nodes. A deleted node aborts as Bt_DLListCursor::data does.
  void swap(BtDLListCursor& a, BtDLListCursor& b);

  int count() const { return count_; }
  bool isEmpty() const { return count_ == 0; }
  BtDLListNode* head() const { return head_; }
  BtDLListNode* tail() const { return tail_; }

 private:
  friend class Bt_DLListCursor;
  friend class BtDLListCursor;
  friend class BtDLListReadCursor;

  BtDLListNode* firstLive() const;
  static BtDLListNode* newNode(void* data);
  // Links a new node between prev and next (either may be null = list end).
  void linkNew(void* data, BtDLListNode* prev, BtDLListNode* next);
  // Unlinks the node (head and tail fixed) and frees it.
  void unlinkAndFree(BtDLListNode* node);
  // Unlinks and frees a node that is neither head nor tail.
  static void unlinkInnerAndFree(BtDLListNode* node);

  BtDLListNode* head_ = nullptr;
  BtDLListNode* tail_ = nullptr;
  int count_ = 0;
};

// "[", a line end, then three blanks, the data pointer and a line end per live
// node, then "]". An empty list writes "[", a line end, "Empty", a line end, "]".
std::ostream& operator<<(std::ostream& os, const BtDoubleLinkedList& list);

// Common walking behaviour of both cursor kinds. A cursor either holds a node
// (live, or deleted after a remove) or stands at the end position (node null,
// atEnd true).
class Bt_DLListCursor {
 public:
  virtual ~Bt_DLListCursor() = default;  // the concrete cursors release

  Bt_DLListCursor(const Bt_DLListCursor&) = delete;
  Bt_DLListCursor& operator=(const Bt_DLListCursor&) = delete;

  virtual const BtDoubleLinkedList* list() const = 0;

  // Data of the held node. A deleted node is fatal: the diagnostic goes to the
  // standard output, then abort().
  void* data() const;

  // Moves to the next live node (from the end position: the first one); at the
  // end of the list, node null and atEnd true.
  void next();
  // The previous live node of the held one (from the end position: the last
  // live node), without moving.
  BtDLListNode* prevNode() const;
  // Moves to prevNode(); there must be one.
  void prev();
  void toFirst();
  void toLast();
  // Moves to the i-th live node; i equal to the count gives the end position.
  void toIndex(int i);
  // Position of the held live node among the live nodes (the count at the end
  // position).
  int index() const;

  bool atEnd() const { return atEnd_; }
  BtDLListNode* node() const { return node_; }

 protected:
  Bt_DLListCursor() = default;

  // Frees a deleted node that no cursor holds any longer.
  virtual void removeNode(BtDLListNode* node) = 0;

  // Raises the node's cursor count (null: nothing).
  static void holdNode(BtDLListNode* node);
  // Lets go of the held node (end position afterwards); a deleted node that
  // nobody holds any longer is freed.
  void releaseNode();
  void freeNode(BtDLListNode* node) { removeNode(node); }
  // Holds target (null: the end position), then lets go of the old node.
  void moveTo(BtDLListNode* target);

 private:
  void dropHold(BtDLListNode* node);

  BtDLListNode* node_ = nullptr;
  bool atEnd_ = true;
};

// Cursor on a modifiable list: can insert and remove.
class BtDLListCursor : public Bt_DLListCursor {
 public:
  explicit BtDLListCursor(BtDoubleLinkedList& list);
  ~BtDLListCursor() override;

  const BtDoubleLinkedList* list() const override { return list_; }
  BtDoubleLinkedList* list() { return list_; }

  // Returns the held node's data, marks it deleted and lowers the count; the
  // cursor keeps holding it until it moves. On a node already deleted nothing
  // changes and null is returned.
  void* remove();
  // New node before the held one (at the end position: at the tail); the
  // cursor does not move.
  void insertBefore(void* data);
  // New node after the held one (at the end position: at the head).
  void insertAfter(void* data);
  void setData(void* data);

 protected:
  void removeNode(BtDLListNode* node) override;

 private:
  BtDoubleLinkedList* list_;
};

// Cursor on a const list: walks and reads only.
class BtDLListReadCursor : public Bt_DLListCursor {
 public:
  explicit BtDLListReadCursor(const BtDoubleLinkedList& list);
  ~BtDLListReadCursor() override;

  const BtDoubleLinkedList* list() const override { return list_; }

 protected:
  // Unlinks and frees, except that the list's head or tail stays linked.
  void removeNode(BtDLListNode* node) override;

 private:
  const BtDoubleLinkedList* list_;
};
