#pragma once

// Building blocks shared by the problem definition and body definition code:
// owning containers, the per-section cancel check, wrapping id arithmetic,
// stream helpers of the line-oriented readers and writers, the reader of an
// INCLUDE block, and the guard against include files that include
// themselves.
//
// Owning containers
//   BhOwnedArray<T> is a BtDArray<T*> whose non-null slots it owns: its
//   destructor deletes them and copying makes deep copies (a null slot stays
//   null). Each array holds one concrete type, so an element is copied as T.
//   It is a BtDArray<T*> for every reader; the base's resize/clear do not
//   delete, so owners change the array only through the members below.
//   BhOwnedList<T> is a BtDoubleLinkedList whose every node holds one owned T
//   (never null). Both are relocatable by a byte copy (no live cursors are
//   kept), so records holding them may live in a BtDArray.

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <utility>

#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_double_linked_list.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

template <class T>
class BhOwnedArray : public BtDArray<T*> {
 public:
  BhOwnedArray() = default;
  BhOwnedArray(const BhOwnedArray& other) : BtDArray<T*>() { copyFrom(other); }
  BhOwnedArray& operator=(const BhOwnedArray& other) {
    if (this != &other) assignCopies(other);
    return *this;
  }
  // Moving hands the elements over; the source becomes empty.
  BhOwnedArray(BhOwnedArray&& other) noexcept : BtDArray<T*>(std::move(other)) {}
  BhOwnedArray& operator=(BhOwnedArray&& other) noexcept {
    if (this != &other) {
      deleteAll();
      BtDArray<T*>::operator=(std::move(other));
    }
    return *this;
  }
  ~BhOwnedArray() override { deleteAll(); }

  // Deletes every element; the array becomes empty.
  void deleteAll() {
    for (T* element : *this) destroy(element);
    this->clear();
  }

  // Deletes every element, then holds copies of the given elements.
  void assignCopies(const BtArray<T*>& elements) {
    if (static_cast<const void*>(&elements) == static_cast<const void*>(this)) return;
    deleteAll();
    copyFrom(elements);
  }

  void appendOwned(std::unique_ptr<T> element) { this->append(element.release()); }
  void appendCopy(const T& element) { appendOwned(std::make_unique<T>(element)); }
  void insertOwned(int pos, std::unique_ptr<T> element) { this->insert(pos, 1, element.release()); }

  // Deletes the element at i and closes the gap.
  void removeAt(int i) {
    destroy((*this)[i]);
    (*this)[i] = nullptr;
    compact();
  }

  // Deletes the element at i and leaves a null slot.
  void deleteAt(int i) {
    destroy((*this)[i]);
    (*this)[i] = nullptr;
  }

  // Deletes the elements from n on; the array keeps its first n slots.
  void truncate(int n) {
    if (n < 0) n = 0;
    for (int i = n; i < this->count(); ++i) destroy((*this)[i]);
    this->resize(n < this->count() ? n : this->count());
  }

  // Moves the non-null slots to the front in order and drops the rest.
  void compact() {
    int kept = 0;
    for (int i = 0; i < this->count(); ++i) {
      if ((*this)[i] != nullptr) (*this)[kept++] = (*this)[i];
    }
    this->resize(kept);
  }

  // Deletes every element for which drop(element) holds (null slots are left
  // alone), then compacts.
  template <class Predicate>
  void removeIf(Predicate drop) {
    for (int i = 0; i < this->count(); ++i) {
      if ((*this)[i] != nullptr && drop(*(*this)[i])) deleteAt(i);
    }
    compact();
  }

 private:
  static void destroy(T* element) { std::unique_ptr<T> owner(element); }

  void copyFrom(const BtArray<T*>& elements) {
    for (const T* element : elements) {
      this->append(element != nullptr ? std::make_unique<T>(*element).release() : nullptr);
    }
  }
};

// Element-wise comparison of two pointer arrays: same count, and at each
// index either both null or both set with equal elements (T::operator==).
template <class T>
bool bhSameElements(const BtArray<T*>& a, const BtArray<T*>& b) {
  if (a.count() != b.count()) return false;
  for (int i = 0; i < a.count(); ++i) {
    if (a[i] == nullptr || b[i] == nullptr) {
      if (a[i] != b[i]) return false;
    } else if (!(*a[i] == *b[i])) {
      return false;
    }
  }
  return true;
}

template <class T>
class BhOwnedList {
 public:
  BhOwnedList() = default;
  BhOwnedList(const BhOwnedList& other) { appendCopies(other); }
  BhOwnedList& operator=(const BhOwnedList& other) {
    if (this != &other) {
      clear();
      appendCopies(other);
    }
    return *this;
  }
  BhOwnedList(BhOwnedList&& other) noexcept { takeAll(other); }
  BhOwnedList& operator=(BhOwnedList&& other) noexcept {
    if (this != &other) {
      clear();
      takeAll(other);
    }
    return *this;
  }
  ~BhOwnedList() { clear(); }

  int count() const { return list_.count(); }
  bool isEmpty() const { return list_.isEmpty(); }

  void append(std::unique_ptr<T> element) { list_.append(element.release()); }
  void appendCopy(const T& element) { append(std::make_unique<T>(element)); }
  void appendCopies(const BhOwnedList& other) {
    other.forEach([this](const T& element) { appendCopy(element); });
  }

  // Deletes every element.
  void clear() {
    while (BtDLListNode* node = list_.lastNode()) {
      std::unique_ptr<T> owner(static_cast<T*>(list_.removeNode(node)));
    }
  }

  // Moves the other's elements to the end of this list; the other becomes
  // empty.
  void takeAll(BhOwnedList& other) {
    while (!other.isEmpty()) list_.append(other.list_.removeAt(0));
  }

  template <class Visit>
  void forEach(Visit visit) const {
    for (BtDLListNode* node = firstNode(); node != nullptr; node = node->next) {
      if (!node->deleted) visit(*static_cast<const T*>(node->data));
    }
  }
  template <class Visit>
  void forEach(Visit visit) {
    for (BtDLListNode* node = firstNode(); node != nullptr; node = node->next) {
      if (!node->deleted) visit(*static_cast<T*>(node->data));
    }
  }

  // Element-wise comparison with equal(a, b), in order.
  template <class Equal>
  bool equals(const BhOwnedList& other, Equal equal) const {
    if (count() != other.count()) return false;
    const BtDLListNode* a = firstNode();
    const BtDLListNode* b = other.firstNode();
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
      if (!equal(*static_cast<const T*>(a->data), *static_cast<const T*>(b->data))) return false;
    }
    return true;
  }

 private:
  // No cursor ever holds a node of these lists, so no node is marked
  // deleted and walking the links visits exactly the live elements.
  BtDLListNode* firstNode() const { return list_.head(); }

  BtDoubleLinkedList list_;
};

// a + b with two's-complement wrap-around: ids read from files are not
// range-checked, and shifting them must not overflow.
inline int bhAddIds(int a, int b) {
  return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The decimal text of an integer.
BtStr bhIntText(long long value);

// Messages pushed since construction: tells whether the newest message is an
// error pushed after the mark (older messages do not count).
class BhChainMark {
 public:
  BhChainMark() : mark_(globalErrorChain.head()) {}
  bool newError() const {
    const ErrorChainNode* head = globalErrorChain.head();
    return head != mark_ && head != nullptr && head->isError();
  }

 private:
  const ErrorChainNode* mark_;
};

// The cancel check of a record section: runs after the 4th, 7th, 10th, ...
// record. afterRecord answers true when the read was cancelled; the check
// itself has then pushed "Canceled." and afterRecord the warning
// "Read aborted.".
class BhSectionCancel {
 public:
  bool afterRecord();

 private:
  int counter_ = 1;
};

// Saves a stream's flags, precision, width and fill; restores them when
// destroyed.
class BhStreamFormatSaver {
 public:
  explicit BhStreamFormatSaver(std::ostream& os)
      : os_(os),
        flags_(os.flags()),
        precision_(os.precision()),
        width_(os.width()),
        fill_(os.fill()) {}
  ~BhStreamFormatSaver() {
    os_.flags(flags_);
    os_.precision(precision_);
    os_.width(width_);
    os_.fill(fill_);
  }
  BhStreamFormatSaver(const BhStreamFormatSaver&) = delete;
  BhStreamFormatSaver& operator=(const BhStreamFormatSaver&) = delete;

 private:
  std::ostream& os_;
  std::ios_base::fmtflags flags_;
  std::streamsize precision_;
  std::streamsize width_;
  char fill_;
};

// Skips at most maxChars characters up to and including the next '\n'.
void bhSkipRest(std::istream& is, int maxChars = 80);
// Skips the rest of the line, however long.
void bhSkipLine(std::istream& is);

// Reads an int with operator>> (false on failure or overflow).
bool bhReadInt(std::istream& is, int* value);
// Reads a number as a double and narrows it to a float. A number that the
// stream cannot read, or that is beyond the float range, fails (a value that
// reads as infinite could not be written back); *value only on success.
bool bhReadFloat(std::istream& is, float* value);

// What the reader of an include block made of a tag other than FILE_NAME
// and BODY_NAME_SUFFIX.
enum class BhIncludeTag { kTaken, kFailed, kUnknown };

// Reads the tag/value entries of one INCLUDE block (a null block reads as
// empty, a null value as ""): FILE_NAME, with environment references
// expanded, into *fileName and BODY_NAME_SUFFIX into *bodyNameSuffix (tags
// without regard to case). Any other tag goes to other: kFailed means it has
// pushed its message, kUnknown fails with "Unexpected key word \"<tag>\".".
// A block without FILE_NAME fails with "No FILE_NAME specified.". False
// after a message on globalErrorChain.
bool bhReadIncludeBlock(const BtStr& block, BtStr* fileName, BtStr* bodyNameSuffix,
                        const std::function<BhIncludeTag(const BtStr& tag, BtStr& value)>& other);

// Guards include resolution against files that include themselves, directly
// or through others, and against include trees too large to read. A scope
// names the file it reads (identified by device and inode, so links and
// different spellings of one path are the same file) while it is open; a
// scope fails when
//   - that file is already being read by an enclosing scope (a file that
//     cannot be examined is never a cycle: its read fails on its own);
//   - it lies more than kMaxDepth includes below the outermost file;
//   - it is an include read beyond the kMaxReads-th of the outermost read
//     (files included many times over are read each time);
//   - its size would bring the files included in the outermost read beyond
//     kMaxIncludedBytes (a small file could otherwise include a large one
//     thousands of times over and fill the memory with the copies).
// A file read through its decompressor counts the bytes read from it, as
// they are read (BhIncludedBytes), not its size: a compressed file can
// expand a thousandfold.
class BhIncludeScope {
 public:
  static constexpr int kMaxDepth = 64;
  static constexpr int kMaxReads = 10000;
  static constexpr long long kMaxIncludedBytes = 64LL * 1024 * 1024;

  // decompressed: the file is read through its decompressor.
  explicit BhIncludeScope(const char* path, bool decompressed = false);
  ~BhIncludeScope();
  BhIncludeScope(const BhIncludeScope&) = delete;
  BhIncludeScope& operator=(const BhIncludeScope&) = delete;

  // False when the scope failed, after pushing on globalErrorChain one of
  //   what + " '" + path + "' includes itself."
  //   what + " '" + path + "' is nested more than 64 includes deep."
  //   what + " '" + path + "' exceeds the limit of 10000 include reads."
  //   what + " '" + path + "' exceeds the limit of 67108864 bytes of included files."
  // what names the kind of file ("Problem definition"), path the file as the
  // caller names it.
  // A scope below the outermost one that passes is an include read: it is
  // added to the open include logs.
  bool check(const char* what, const char* path) const;
  // Whether the bytes read from the file count towards kMaxIncludedBytes as
  // they are read: an include read through its decompressor.
  bool countsBytesRead() const { return countsBytesRead_; }

 private:
  enum class Problem { kNone, kCycle, kTooDeep, kTooManyReads, kTooManyBytes };

  Problem problem_ = Problem::kNone;
  bool pushed_ = false;
  bool included_ = false;  // below the outermost scope
  bool countsBytesRead_ = false;
};

// The files read as includes while the log is open, whichever reader read
// them: each path once, in the order first read, with the kind of file as
// the reader names it, in lower case ("problem definition", "body
// definition"). Logs may be nested; every open log records.
class BhIncludeLog {
 public:
  struct File {
    BtStr kind;
    BtStr path;
  };

  BhIncludeLog();
  ~BhIncludeLog();
  BhIncludeLog(const BhIncludeLog&) = delete;
  BhIncludeLog& operator=(const BhIncludeLog&) = delete;

  const BtDArray<File>& files() const { return files_; }

 private:
  friend class BhIncludeScope;
  void add(const char* what, const char* path);

  BhIncludeLog* outer_;
  BtDArray<File> files_;
};

// While it lives, the bytes that in delivers count towards the included
// bytes of the outermost read when scope countsBytesRead (else it does
// nothing). The read that would bring them beyond kMaxIncludedBytes pushes
// the scope's message,
//   what + " '" + path + "' exceeds the limit of 67108864 bytes of included files."
// on globalErrorChain and in meets the end of its data instead. Like
// BtTextPosition, it stands between in and its buffer and keeps the stream's
// state; the stream cannot seek through it.
class BhIncludedBytes {
 public:
  BhIncludedBytes(std::istream& in, const BhIncludeScope& scope, const char* what,
                  const char* path);
  ~BhIncludedBytes();
  BhIncludedBytes(const BhIncludedBytes&) = delete;
  BhIncludedBytes& operator=(const BhIncludedBytes&) = delete;

 private:
  class CountingBuffer;

  std::istream& in_;
  std::streambuf* source_ = nullptr;
  std::unique_ptr<CountingBuffer> buffer_;
};
