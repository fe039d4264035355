#pragma once

// Growable arrays.
//
// Layout: a `BtArray<T>` is a virtual table (destructor, deleting destructor),
// a pointer to the element storage and an int count. The storage is one
// contiguous malloc/realloc block with no header; it is null exactly when the
// array is empty. Its slots are a function of the count alone,
// btGrowthRoom(count, 1) (bt_growth.h): exactly `count` up to 8 elements,
// beyond that at most a quarter more. A change of count reallocates only when
// that room changes, so n calls of `append` perform O(log n) reallocations
// and appending costs amortised constant time, whatever the allocator.
//
// Element contract: the storage moves with realloc, which relocates elements
// byte by byte. An element type kept in a `BtArray`/`BtDArray` must therefore
// be relocatable by a byte copy: numbers, pointers, plain records, `BtStr`
// and nested arrays are; `std::string`, `std::map`, `std::set`, `std::list`
// (and records holding one) are NOT, because they point into themselves.
// Elements are constructed, assigned and destroyed in place by the typed
// members below, never by the allocator. Built-in array element types such
// as `float[3]` are supported and must be trivially copyable.
//
// Values passed by reference to `append`, `insert`, `setSize` and `initSize`
// may be elements of the same array: they are read where they live after the
// storage has moved.
//
// Allocation failure is fatal: the report below, which gives the count asked
// for, goes to the standard error stream, the pipes and temporary files registered with the signal handlers
// are removed (BtRemoveRegisteredPaths) and the process aborts; nothing is
// returned, nothing is thrown.
//
//   (empty line)
//   Unable to allocate memory!
//   Attempted to allocate <count> elements, total size: <bytes>.
//   <n> threads were running; NADLET_THREADS=1 runs on one, which needs
//   less memory.                 (one line, only while pool workers run)
//   (empty line)
//
// Indices are not checked in release builds (debug builds assert).

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>

#include "toolkit/core/bt_growth.h"

namespace bt_array_detail {

// Writes the out-of-memory report for `count` elements of `bytes` bytes in
// total to stderr and aborts.
[[noreturn]] void reportAllocationFailure(int count, std::uint64_t bytes);

// The slots of storage that holds `count` elements (count > 0).
constexpr std::uint64_t slotsFor(int count) {
  return btGrowthRoom(static_cast<std::uint64_t>(count), 1);
}

// malloc (old == nullptr) or realloc of storage for slotsFor(count) elements
// of `elementSize` bytes. Never returns null: a failure, or a count below 1,
// ends in reportAllocationFailure for `count` elements.
void* reallocateStorage(void* old, int count, std::size_t elementSize);

// Typed in-place operations on one element. Built-in arrays (float[3]) are
// handled as trivially copyable blocks compared scalar by scalar.
template <class T>
struct Element {
  static constexpr bool kIsArray = std::is_array_v<T>;
  static_assert(!kIsArray || std::is_trivially_copyable_v<T>,
                "array element types must be trivially copyable");

  static void defaultConstruct(T* slot) {
    if constexpr (kIsArray) {
      std::memset(static_cast<void*>(slot), 0, sizeof(T));
    } else {
      ::new (static_cast<void*>(slot)) T();  // zero-fills plain records
    }
  }

  static void copyConstruct(T* slot, const T& value) {
    if constexpr (kIsArray) {
      std::memmove(static_cast<void*>(slot), static_cast<const void*>(&value), sizeof(T));
    } else {
      ::new (static_cast<void*>(slot)) T(value);
    }
  }

  static void assign(T& target, const T& value) {
    if constexpr (kIsArray) {
      std::memmove(static_cast<void*>(&target), static_cast<const void*>(&value), sizeof(T));
    } else {
      target = value;
    }
  }

  static bool equal(const T& a, const T& b) {
    if constexpr (kIsArray) {
      using Scalar = std::remove_all_extents_t<T>;
      constexpr std::size_t kScalars = sizeof(T) / sizeof(Scalar);
      const Scalar* pa = reinterpret_cast<const Scalar*>(&a);
      const Scalar* pb = reinterpret_cast<const Scalar*>(&b);
      for (std::size_t i = 0; i < kScalars; ++i) {
        if (!(pa[i] == pb[i])) return false;
      }
      return true;
    } else {
      return a == b;
    }
  }

  static void destroy(T* first, T* last) {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (; first != last; ++first) std::destroy_at(first);
    }
  }
};

}  // namespace bt_array_detail

template <class T>
class BtArray {
 public:
  using value_type = T;

  // Empty array: storage null, count 0.
  BtArray() = default;

  // As many elements as `other`, each copy-constructed from its counterpart.
  BtArray(const BtArray& other) {
    if (other.count_ > 0) {
      allocate(other.count_);
      for (int i = 0; i < count_; ++i) Element::copyConstruct(data_ + i, other.data_[i]);
    }
  }

  // Takes over the other's storage; the other is left empty.
  BtArray(BtArray&& other) noexcept : data_(other.data_), count_(other.count_) {
    other.data_ = nullptr;
    other.count_ = 0;
  }

  // Destroys every element and frees the storage.
  virtual ~BtArray() { clear(); }

  // Equal counts: element-wise assignment. This array longer: shrinks to the
  // other's count, then assigns. This array shorter: empties, grows to the
  // other's count and copy-constructs every element.
  BtArray& operator=(const BtArray& other) {
    if (this == &other) return *this;
    if (count_ > other.count_) resize(other.count_);
    if (count_ == other.count_) {
      for (int i = 0; i < count_; ++i) Element::assign(data_[i], other.data_[i]);
      return *this;
    }
    resize(0);
    resize(other.count_);
    for (int i = 0; i < count_; ++i) Element::copyConstruct(data_ + i, other.data_[i]);
    return *this;
  }

  BtArray& operator=(BtArray&& other) noexcept {
    if (this != &other) {
      clear();
      data_ = other.data_;
      count_ = other.count_;
      other.data_ = nullptr;
      other.count_ = 0;
    }
    return *this;
  }

  // Equal counts and equal elements index by index (the element's own ==).
  // Two empty arrays are equal.
  bool operator==(const BtArray& other) const {
    if (count_ != other.count_) return false;
    for (int i = 0; i < count_; ++i) {
      if (!Element::equal(data_[i], other.data_[i])) return false;
    }
    return true;
  }

  int count() const { return count_; }
  int size() const { return count_; }
  bool isEmpty() const { return count_ == 0; }

  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }

  T& operator[](int i) {
    assert(i >= 0 && i < count_);
    return data_[i];
  }
  const T& operator[](int i) const {
    assert(i >= 0 && i < count_);
    return data_[i];
  }

  // Changes the count to n keeping the leading elements. Nothing when n
  // equals the count; 0 empties the array; a smaller n destroys the elements
  // from n on. A larger n leaves the new slots unconstructed for the caller to
  // construct (they hold zero bytes, which is a valid null pointer, number or
  // null `BtStr`).
  void resize(int n) {
    if (n == count_) return;
    if (n == 0) {
      clear();
      return;
    }
    if (n < 0) bt_array_detail::reportAllocationFailure(n, byteCount(n));
    const int oldCount = count_;
    if (n < oldCount) Element::destroy(data_ + n, data_ + oldCount);
    reallocate(n);
    if (n > oldCount) {
      std::memset(static_cast<void*>(data_ + oldCount), 0,
                  static_cast<std::size_t>(n - oldCount) * sizeof(T));
    }
  }

  // resize to n; the elements from the old count on are default-constructed
  // (zero-filled for plain records). Nothing when n equals the count.
  void setSize(int n) {
    const int oldCount = count_;
    if (n == oldCount) return;
    resize(n);
    for (int i = oldCount; i < count_; ++i) Element::defaultConstruct(data_ + i);
  }

  // resize to n; the elements from the old count on are copies of value.
  void setSize(int n, const T& value) {
    const int oldCount = count_;
    if (n == oldCount) return;
    const int source = indexOf(value);
    if (source >= n) {
      resize(n);  // the value falls off, but nothing is filled
      return;
    }
    resize(n);
    const T& fill = source >= 0 ? data_[source] : value;
    for (int i = oldCount; i < count_; ++i) Element::copyConstruct(data_ + i, fill);
  }

  // n copies of value (n <= 0: empty array). Meant for an empty array; on a
  // full one the old elements are replaced (and freed, not leaked).
  void initSize(int n, const T& value) {
    if (n <= 0) {
      clear();
      return;
    }
    T* const oldData = data_;
    const int oldCount = count_;
    data_ = nullptr;
    count_ = 0;
    allocate(n);
    for (int i = 0; i < n; ++i) Element::copyConstruct(data_ + i, value);
    Element::destroy(oldData, oldData + oldCount);
    std::free(static_cast<void*>(oldData));
  }

  // One more element at the end, a copy of item.
  void append(const T& item) {
    const int source = indexOf(item);
    reallocate(count_ + 1);
    Element::copyConstruct(data_ + count_ - 1, source >= 0 ? data_[source] : item);
  }

  // n copies of value at pos (0 <= pos <= count); the elements from pos on
  // move up by n.
  void insert(int pos, int n, const T& value) {
    assert(pos >= 0 && pos <= count_);
    if (n <= 0) return;
    int source = indexOf(value);
    const int oldCount = count_;
    reallocate(oldCount + n);
    std::memmove(static_cast<void*>(data_ + pos + n), static_cast<const void*>(data_ + pos),
                 static_cast<std::size_t>(oldCount - pos) * sizeof(T));
    if (source >= pos) source += n;
    const T& fill = source >= 0 ? data_[source] : value;
    for (int i = pos; i < pos + n; ++i) Element::copyConstruct(data_ + i, fill);
  }

  // Destroys every element and frees the storage: storage null, count 0.
  void clear() {
    Element::destroy(data_, data_ + count_);
    std::free(static_cast<void*>(data_));
    data_ = nullptr;
    count_ = 0;
  }

 protected:
  // New storage for n raw elements (in their room); the old storage is not
  // freed, so this is for an empty array only.
  void allocate(int n) {
    assert(data_ == nullptr);
    data_ = static_cast<T*>(bt_array_detail::reallocateStorage(nullptr, n, sizeof(T)));
    count_ = n;
  }

  // Makes the count n (n > 0), moving the storage when the room for n
  // elements differs from the room it has; constructs and destroys nothing.
  void reallocate(int n) {
    if (data_ == nullptr || bt_array_detail::slotsFor(n) != bt_array_detail::slotsFor(count_)) {
      data_ = static_cast<T*>(bt_array_detail::reallocateStorage(data_, n, sizeof(T)));
    }
    count_ = n;
  }

 private:
  using Element = bt_array_detail::Element<T>;

  static std::uint64_t byteCount(int n) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(n) *
                                      static_cast<std::int64_t>(sizeof(T)));
  }

  // Index of the element that value is, or -1 when it lies outside the array.
  int indexOf(const T& value) const {
    const T* p = &value;
    const std::less<const T*> before;
    if (count_ == 0 || before(p, data_) || !before(p, data_ + count_)) return -1;
    return static_cast<int>(p - data_);
  }

  T* data_ = nullptr;
  int count_ = 0;
};

// The array type the program's records use; the same layout and behaviour as
// BtArray.
template <class T>
class BtDArray : public BtArray<T> {
 public:
  BtDArray() = default;
  BtDArray(const BtDArray& other) = default;
  BtDArray(BtDArray&& other) noexcept = default;
  BtDArray(const BtArray<T>& other) : BtArray<T>(other) {}
  ~BtDArray() override = default;

  BtDArray& operator=(const BtDArray& other) = default;
  BtDArray& operator=(BtDArray&& other) noexcept = default;
  BtDArray& operator=(const BtArray<T>& other) {
    BtArray<T>::operator=(other);
    return *this;
  }
};
