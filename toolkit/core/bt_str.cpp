/*
 * Implements a string whose copies share one reference-counted block, each with its own offset
 * into it, plus helpers for plain char arrays. Copying, taking a right part and often cutting the
 * front only touch the count and the offset. Editing methods call detach() first, which gives a
 * shared string its own block, and most of them come down to insert(), remove() or replace(). A
 * null string has no block and differs from an empty one, which the line and token readers use to
 * signal the end. Pointers into a string may go stale with any edit, so the code fetches them
 * again after each step that can move the block.
 */
#include "toolkit/core/bt_str.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_growth.h"
#include "toolkit/core/bt_process.h"
#include "toolkit/core/bt_worker_pool.h"

namespace {

// Includes the NUL, so a formatted text is cut after 1023 characters.
constexpr int kFormatBufferSize = 1024;
// A line is read in passes that start small and double up to the largest,
// so that a short line costs no more than its length.
constexpr std::size_t kLineFirstPass = 128;
constexpr std::size_t kLinePassChunk = 64 * 1024;
// The longest text a BtStr holds: its length is an int.
constexpr int kLongestText = 2147483647 - 1;
constexpr int kWordBufferSize = 255;

// Blocks are sized to the next multiple of 4 below 32 bytes and grow
// geometrically beyond (bt_growth.h).
std::uint64_t capacityFor(std::uint64_t size) { return btGrowthRoom(size, 4); }

// The advice goes into a stack array because the heap has just refused a request. As this never
// returns, callers of reallocBlock() need no null check.
[[noreturn]] void outOfMemory(std::uint64_t bytes) {
  char advice[128];
  btThreadMemoryAdvice(advice, sizeof advice);
  std::fprintf(stderr, "\nUnable to allocate memory!\nAttempted to allocate %llu bytes.\n%s\n",
               static_cast<unsigned long long>(bytes), advice);
  // No pipe or temporary file of a save may outlive the process.
  BtRemoveRegisteredPaths();
  std::abort();
}

char* reallocBlock(char* old, std::uint64_t bytes) {
  void* block = std::realloc(old, bytes);
  if (block == nullptr) outOfMemory(bytes);
  return static_cast<char*>(block);
}

// The cast matters: the <cctype> functions are undefined for negative values, which a plain char
// above 127 can have.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isLower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }
bool isUpper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }

// Upper-case fold of the case-insensitive comparisons: lower-case letters
// minus 32.
char foldUpper(char c) { return isLower(c) ? static_cast<char>(c - 32) : c; }

// Compares addresses as integers, since ordering pointers into unrelated blocks has no defined
// result. The address just past the block counts as outside.
bool pointsInto(const char* p, const char* block, std::uint64_t bytes) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  return block != nullptr && address >= start && address < start + bytes;
}

}  // namespace

// ---------------------------------------------------------------------------
// BtStr::Rep

BtStr::Rep::Rep(const char* text) : Rep(text, std::strlen(text)) {}

// size_ counts the NUL: "abc" gives n = 3 and size_ = 4. Exactly n characters are read, so text
// needs no terminator of its own.
BtStr::Rep::Rep(const char* text, std::uint64_t n) : size_(n + 1) {
  data_ = reallocBlock(nullptr, capacityFor(size_));
  std::memcpy(data_, text, n);
  data_[n] = '\0';
}

BtStr::Rep::~Rep() { std::free(data_); }

void BtStr::Rep::resize(std::uint64_t newSize) {
  // Sizes that share a capacity change only the count. No NUL is written on this path, so the
  // caller must place it.
  if (capacityFor(newSize) == capacityFor(size_)) {
    size_ = newSize;
    return;
  }
  // Zero is handled before the code below, where newSize - 1 would wrap around.
  if (newSize == 0) {
    clear();
    return;
  }
  // The old text ends at size_ - 1; a smaller block keeps its first
  // newSize - 1 characters.
  const std::uint64_t oldLength = size_ == 0 ? 0 : size_ - 1;
  data_ = reallocBlock(data_, capacityFor(newSize));
  // The NUL goes to the nearer of the two ends. Going from size 7 to 4 puts it at index 3 and cuts
  // the text; going from 7 to 40 puts it at index 6, where the old text ended.
  data_[std::min(newSize - 1, oldLength)] = '\0';
  size_ = newSize;
}

// When n exceeds the old length, the characters in between are left unset for the caller to fill.
void BtStr::Rep::setLength(std::uint64_t n) {
  resize(n + 1);
  data_[n] = '\0';
}

void BtStr::Rep::extend(std::uint64_t n) {
  grow(n);
  data_[size_ - 1] = '\0';
}

void BtStr::Rep::clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

// ---------------------------------------------------------------------------
// Construction, assignment, access

BtStr::BtStr(const char* text) {
  // A null pointer leaves the string null, while "" allocates a block and makes it empty.
  if (text != nullptr) adopt(new Rep(text));
}

BtStr::BtStr(const char* text, int n) {
  // Never reads past the character string's NUL, even for a too large n.
  if (text != nullptr) adopt(new Rep(text, strnlen(text, static_cast<std::size_t>(std::max(n, 0)))));
}

BtStr::BtStr(const BtStr& other) : rep_(other.rep_), offset_(other.offset_) {
  if (rep_ != nullptr) rep_->addRef();
}

// Takes over the source's reference, so the count stays as it is and the source becomes null.
BtStr::BtStr(BtStr&& other) noexcept : rep_(other.rep_), offset_(other.offset_) {
  other.rep_ = nullptr;
  other.offset_ = 0;
}

BtStr::~BtStr() { drop(); }

BtStr& BtStr::operator=(const BtStr& other) {
  if (this == &other) return *this;
  if (other.rep_ != nullptr) other.rep_->addRef();
  drop();
  rep_ = other.rep_;
  offset_ = other.offset_;
  return *this;
}

BtStr& BtStr::operator=(BtStr&& other) noexcept {
  if (this == &other) return *this;
  drop();
  rep_ = other.rep_;
  offset_ = other.offset_;
  other.rep_ = nullptr;
  other.offset_ = 0;
  return *this;
}

BtStr& BtStr::operator=(const char* text) {
  if (text == nullptr) {
    setNull();
  } else {
    assignText(text);
  }
  return *this;
}

void BtStr::setNull() { drop(); }

// The holder whose release brings the count to 0 deletes the block. The string is null afterwards.
void BtStr::drop() {
  if (rep_ != nullptr) {
    rep_->release();
    if (rep_->refCount() == 0) delete rep_;
  }
  rep_ = nullptr;
  offset_ = 0;
}

// Makes rep the block of this string, with the text starting at its first character. The old block
// may be deleted here, so anything needed from it must have been copied into rep already.
void BtStr::adopt(Rep* rep) {
  rep->addRef();
  drop();
  rep_ = rep;
  offset_ = 0;
}

void BtStr::assignText(const char* text) {
  // A tail of our own block that ends at its NUL: only the offset moves.
  if (rep_ != nullptr && pointsInto(text, rep_->data(), rep_->size())) {
    const auto position = static_cast<std::uint64_t>(text - rep_->data());
    // Rejects a text that stops at a NUL inside the block. With "abcdef" (size 7) and text at
    // position 2, strlen is 4 and 7 - 1 - 2 is 4, so the offset becomes 2.
    if (std::strlen(text) == rep_->size() - 1 - position) {
      offset_ = position;
      return;
    }
  }
  // The new Rep copies text before adopt() drops the old block, so text may still point into that
  // block.
  adopt(new Rep(text));
}

// Must run before characters are changed, or other strings sharing the block would change too.
// Only the visible part is copied and the offset returns to 0; positions stay valid, but pointers
// from an earlier c_str() do not. A sole owner keeps its block and offset.
void BtStr::detach() {
  if (rep_ != nullptr && rep_->refCount() > 1) adopt(new Rep(c_str(), static_cast<std::uint64_t>(length())));
}

// The copy comes from realloc, so the caller must release it with free().
char* BtStr::dup() const {
  const auto n = static_cast<std::size_t>(length());
  char* copy = reallocBlock(nullptr, n + 1);
  std::memcpy(copy, c_str(), n + 1);
  return copy;
}

// Checks that the counted length and the first NUL agree; a NUL inside the text makes it abort.
void BtStr::checkTerminated() const {
  if (rep_ != nullptr && std::strlen(c_str()) != static_cast<std::size_t>(length())) std::abort();
}

// ---------------------------------------------------------------------------
// Comparison

bool BtStr::operator==(const BtStr& other) const {
  // Null equals only null, so a null string and "" compare as different.
  if (isNull() || other.isNull()) return isNull() && other.isNull();
  return std::strcmp(c_str(), other.c_str()) == 0;
}

bool BtStr::operator==(const char* text) const {
  if (isNull() || text == nullptr) return isNull() && text == nullptr;
  return std::strcmp(c_str(), text) == 0;
}

bool BtStr::operator<(const BtStr& other) const { return compare(other.c_str()) < 0; }
bool BtStr::operator<=(const BtStr& other) const { return compare(other.c_str()) <= 0; }
bool BtStr::operator>(const BtStr& other) const { return compare(other.c_str()) > 0; }
bool BtStr::operator>=(const BtStr& other) const { return compare(other.c_str()) >= 0; }
bool BtStr::operator<(const char* text) const { return compare(text) < 0; }
bool BtStr::operator<=(const char* text) const { return compare(text) <= 0; }
bool BtStr::operator>(const char* text) const { return compare(text) > 0; }
bool BtStr::operator>=(const char* text) const { return compare(text) >= 0; }

bool operator==(const char* text, const BtStr& s) { return s == text; }
bool operator!=(const char* text, const BtStr& s) { return s != text; }
// The operands trade places, so the relation is mirrored: "a" < s is asked as s > "a".
bool operator<(const char* text, const BtStr& s) { return s > text; }
bool operator<=(const char* text, const BtStr& s) { return s >= text; }
bool operator>(const char* text, const BtStr& s) { return s < text; }
bool operator>=(const char* text, const BtStr& s) { return s <= text; }

int BtStr::compare(const char* text) const { return std::strcmp(c_str(), text); }

int BtStr::compare(const char* text, int n) const {
  if (n <= 0) return 0;
  return std::strncmp(c_str(), text, static_cast<std::size_t>(n));
}

// Only the prefix's length is compared: "abcdef" against "abc" gives 0, and an empty prefix
// matches any text.
int BtStr::comparePrefix(const char* prefix) const {
  return std::strncmp(c_str(), prefix, std::strlen(prefix));
}

int BtStr::compareNoCase(const char* text) const {
  const int otherLength = static_cast<int>(std::strlen(text));
  // Using the longer length lets the end of the shorter text decide: "ab" against "ABC" reaches
  // index 2, finds its own NUL and answers -1.
  return compareNoCase(text, std::max(length(), otherLength));
}

int BtStr::compareNoCase(const char* text, int n) const {
  if (n < 1) return 0;
  const char* mine = c_str();
  if (*mine == '\0') return *text != '\0' ? -1 : 0;
  if (*text == '\0') return 1;
  for (int i = 0; i < n; ++i) {
    if (mine[i] == '\0') return text[i] != '\0' ? -1 : 0;
    if (text[i] == '\0') return 1;
    // Compared as signed values, so bytes above 127 sort before ASCII, whereas strcmp() puts them
    // after it.
    const auto a = static_cast<signed char>(foldUpper(mine[i]));
    const auto b = static_cast<signed char>(foldUpper(text[i]));
    if (a > b) return 1;
    if (a < b) return -1;
  }
  return 0;
}

int BtStr::comparePrefixNoCase(const char* prefix) const {
  return compareNoCase(prefix, static_cast<int>(std::strlen(prefix)));
}

// The first call may switch the whole process to the POSIX locale, in which strcoll() orders like
// strcmp().
int BtStr::collate(const char* text) const {
  BtNormalizeLang();
  return std::strcoll(c_str(), text);
}

bool BtStr::endsWith(const BtStr& suffix) const {
  if (suffix.length() > length()) return false;
  // right() shares the block, so no characters are copied for the test.
  return right(suffix.length()) == suffix;
}

// ---------------------------------------------------------------------------
// Search

bool BtStr::find(const char* needle, unsigned* pos) const {
  // The position counts from c_str(), not from the start of the block. An empty needle is found at
  // 0, and *pos is left alone when nothing is found.
  const char* found = std::strstr(c_str(), needle);
  if (found == nullptr) return false;
  if (pos != nullptr) *pos = static_cast<unsigned>(found - c_str());
  return true;
}

bool BtStr::find(char c, unsigned* pos) const {
  // The search covers length() characters, so the terminating NUL is not found.
  const void* found = std::memchr(c_str(), c, static_cast<std::size_t>(length()));
  if (found == nullptr) return false;
  if (pos != nullptr) *pos = static_cast<unsigned>(static_cast<const char*>(found) - c_str());
  return true;
}

bool BtStr::findLast(char c, unsigned* pos) const {
  const char* text = c_str();
  for (int i = length() - 1; i >= 0; --i) {
    if (text[i] == c) {
      if (pos != nullptr) *pos = static_cast<unsigned>(i);
      return true;
    }
  }
  return false;
}

bool BtStr::findNth(char c, int n, unsigned* pos) const {
  const char* text = c_str();
  const int len = length();
  int seen = 0;
  for (int i = 0; i < len; ++i) {
    // n counts from 1, and seen rises only on a match: the second '/' of "a/b/c" is at 3. With n =
    // 0 nothing is found.
    if (text[i] == c && ++seen == n) {
      if (pos != nullptr) *pos = static_cast<unsigned>(i);
      return true;
    }
  }
  return false;
}

int BtStr::lastIndexOf(char c) const {
  unsigned pos = 0;
  return findLast(c, &pos) ? static_cast<int>(pos) : kNotFound;
}

int BtStr::count(char c) const {
  const char* text = c_str();
  const int len = length();
  int n = 0;
  for (int i = 0; i < len; ++i) n += text[i] == c ? 1 : 0;
  return n;
}

bool BtStr::firstDigit(unsigned* pos) const {
  const char* text = c_str();
  for (int i = 0; text[i] != '\0'; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      if (pos != nullptr) *pos = static_cast<unsigned>(i);
      return true;
    }
  }
  return false;
}

int BtStr::countTrailingSlashes() const {
  const char* text = c_str();
  int n = 0;
  for (int i = length() - 1; i >= 0 && text[i] == '/'; --i) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// New strings

BtStr BtStr::left(int n) const {
  n = std::max(n, 0);
  BtStr result(c_str(), std::min(n, length()));
  // A short text is padded with blanks: "ab" with n = 5 gives "ab" and three blanks.
  if (n > length()) result.appendChars(n - length(), ' ');
  return result;
}

BtStr BtStr::right(int n) const {
  if (n <= 0) return BtStr("");
  n = std::min(n, length());
  // The result shares the block and only its offset moves: the right 2 of "abcdef" start 4
  // characters further on.
  BtStr result(*this);
  result.offset_ += static_cast<std::uint64_t>(length() - n);
  return result;
}

// An n beyond the length gives an empty string, because right() answers "" for zero or less.
BtStr BtStr::withoutLeft(int n) const { return right(length() - n); }

BtStr BtStr::withoutRight(int n) const { return left(length() - n); }

BtStr BtStr::substr(int pos, int n) const {
  // A count below 1 means the whole string, not an empty one.
  if (n < 1) return *this;
  BtStr result = right(length() - pos);
  // Cuts or pads to exactly n characters: from "abcdef", position 4 and n = 5 give "ef" and three
  // blanks. A cut detaches the result first, so this string keeps its text.
  result.setLength(n);
  return result;
}

BtStr BtStr::mid(int pos, int n) const {
  const int k = std::min(n, length() - pos);
  // Zero must be caught here, since substr() would answer the whole string. Unlike substr(),
  // nothing is padded: "abcdef" with position 4 and n = 5 has k = 2 and gives "ef".
  if (k == 0) return BtStr("");
  return substr(pos, k);
}

BtStr BtStr::removed(int pos, int n) const {
  BtStr result(*this);
  result.remove(pos, n);
  return result;
}

// Skips leading delimiters and copies up to the next one: ",,ab,c" has start 2 and n 2, giving
// "ab". A null result means that no token is left, which nextToken() relies on.
BtStr BtStr::firstToken(const char* delims) const {
  if (isNull()) return BtStr();
  const char* text = c_str();
  const std::size_t start = std::strspn(text, delims);
  if (text[start] == '\0') return BtStr();
  const std::size_t n = std::strcspn(text + start, delims);
  return BtStr(text + start, static_cast<int>(n));
}

BtStr operator+(const BtStr& a, const char* b) {
  // A null left side makes the whole result null here, while the overload for two strings treats
  // null as empty.
  if (a.isNull()) return BtStr();
  BtStr result(a.c_str(), a.length());
  if (b != nullptr) result += b;
  return result;
}

BtStr operator+(const BtStr& a, const BtStr& b) {
  BtStr result(a.isNull() ? "" : a.c_str(), a.isNull() ? 0 : a.length());
  if (!b.isNull()) result.insert(result.length(), b.c_str(), b.length());
  return result;
}

BtStr operator+(const char* a, const BtStr& b) {
  BtStr result(a == nullptr ? "" : a);
  if (!b.isNull()) result.insert(result.length(), b.c_str(), b.length());
  return result;
}

// ---------------------------------------------------------------------------
// Changes in place

BtStr& BtStr::remove(int pos, int n) {
  // Returning early also keeps a null string's rep_ from being used, as when a trim finds nothing
  // to cut. For larger n, pos + n must not exceed length().
  if (n <= 0) return *this;
  const auto count = static_cast<std::uint64_t>(n);
  if (pos == 0) {
    const std::uint64_t newOffset = offset_ + count;
    // Cutting the front moves only the offset when the block is shared, which avoids a copy, or
    // while the hidden part stays under half the text. With 100 characters, cutting 10 compares 50
    // > 10 and hides them; a cut that brings the offset to 50 moves the text instead.
    if (rep_->refCount() > 1 || (rep_->size() - 1) / 2 > newOffset) {
      offset_ = newOffset;
      return *this;
    }
  }
  detach();
  char* text = mutableText();
  const int tail = length() - pos - n;  // characters after the removed run
  // The extra 1 carries the NUL along. The move must come before the resize, which may cut off the
  // end of the block.
  std::memmove(text + pos, text + pos + n, static_cast<std::size_t>(tail) + 1);
  rep_->resize(rep_->size() - count);
  rep_->data()[rep_->size() - 1] = '\0';
  return *this;
}

BtStr::Iterator BtStr::erase(Iterator it) {
  remove(it.index, 1);
  // The same index now names the character that followed the erased one.
  return {this, it.index};
}

BtStr::Iterator BtStr::erase(Iterator first, Iterator last) {
  remove(first.index, last.index - first.index);
  return {this, first.index};
}

BtStr& BtStr::remove(const char* text) {
  unsigned pos = 0;
  // Only the first occurrence is removed.
  if (find(text, &pos)) remove(static_cast<int>(pos), static_cast<int>(std::strlen(text)));
  return *this;
}

BtStr& BtStr::insert(int pos, const char* text, int n) {
  if (n <= 0 || text == nullptr) return *this;
  if (isNull()) *this = "";
  // Text from our own block, as in s += s, is copied first, because growing may move the block and
  // the shift below would overwrite it. The copy has its own block, so the recursion goes one
  // level deep.
  if (pointsInto(text, rep_->data(), capacityFor(rep_->size()))) {
    const BtStr copy(text, n);
    return insert(pos, copy.c_str(), n);
  }
  detach();
  const int tail = length() - pos;  // characters from pos to the end
  rep_->grow(static_cast<std::uint64_t>(n));
  char* at = mutableText() + pos;
  // Opens the gap: inserting "cd" at 2 into "abef" moves "ef" and its NUL from 2 to 4.
  std::memmove(at + n, at, static_cast<std::size_t>(tail) + 1);
  std::memcpy(at, text, static_cast<std::size_t>(n));
  return *this;
}

BtStr& BtStr::insert(int pos, const char* text) {
  if (text == nullptr) return *this;
  return insert(pos, text, static_cast<int>(std::strlen(text)));
}

BtStr::Iterator BtStr::insert(Iterator it, char c) {
  insert(it.index, &c, 1);
  return {this, it.index};
}

BtStr& BtStr::operator+=(const char* text) {
  if (text == nullptr) return *this;
  if (isNull()) *this = "";
  return insert(length(), text);
}

BtStr& BtStr::operator+=(const BtStr& other) {
  if (other.isNull()) return *this;
  if (isNull()) *this = "";
  return insert(length(), other.c_str(), other.length());
}

BtStr& BtStr::appendChars(int n, char c) {
  if (n <= 0) return *this;
  const std::vector<char> run(static_cast<std::size_t>(n), c);
  return insert(length(), run.data(), n);
}

BtStr& BtStr::prependChars(int n, char c) {
  if (n <= 0) return *this;
  const std::vector<char> run(static_cast<std::size_t>(n), c);
  return insert(0, run.data(), n);
}

BtStr& BtStr::appendPadded(const char* text, int width) {
  if (text == nullptr || width <= 0) return *this;
  const int n = static_cast<int>(std::strlen(text));
  insert(length(), text, std::min(n, width));
  // Does nothing when text fills the width: "abcdef" in width 4 adds "abcd", and the count here is
  // -2.
  return appendChars(width - n, ' ');
}

BtStr& BtStr::appendFormat(const char* fmt, ...) {
  char buffer[kFormatBufferSize];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return *this += buffer;
}

BtStr& BtStr::format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  BtStrVFormat(*this, fmt, args);
  va_end(args);
  return *this;
}

void BtStrVFormat(BtStr& out, const char* fmt, va_list args) {
  char buffer[kFormatBufferSize];
  // Formatting finishes in the local buffer before out is assigned, so the arguments may point
  // into out's own text.
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  out = buffer;
}

BtStr& BtStr::setLength(int n) {
  n = std::max(n, 0);
  const int len = length();
  if (n > len) return appendChars(n - len, ' ');
  if (n < len) {
    detach();
    // The block's length includes the hidden front: offset 3 and n = 2 set it to 5. offset_ is
    // read after detach(), which may have reset it to 0.
    rep_->setLength(offset_ + static_cast<std::uint64_t>(n));
  }
  return *this;
}

// i must lie within the text. Storing a NUL would leave length() larger than strlen() finds.
BtStr& BtStr::setChar(int i, char c) {
  detach();
  mutableText()[i] = c;
  return *this;
}

// Does not detach, so the string must be non-null and the only holder of its block; others would
// see their text cut. Added characters are unset until the caller writes them.
BtStr& BtStr::resizeUnshared(int n) {
  rep_->setLength(offset_ + static_cast<std::uint64_t>(std::max(n, 0)));
  return *this;
}

BtStr& BtStr::replace(int pos, int n, const char* text) {
  // As in insert(), a text from our own block is copied before anything moves.
  if (pointsInto(text, rep_->data(), capacityFor(rep_->size()))) {
    const BtStr copy(text);
    return replace(pos, n, copy.c_str());
  }
  const int m = static_cast<int>(std::strlen(text));
  detach();
  const int tail = length() - pos - n;  // characters after the replaced run
  if (n >= m) {
    char* at = mutableText() + pos;
    // For a text no longer than the run, the tail moves down before the block shrinks. Replacing 2
    // characters at 1 of "a--b" by "+" moves "b" and its NUL from 3 to 2, giving "a+b".
    std::memmove(at + m, at + n, static_cast<std::size_t>(tail) + 1);
    rep_->resize(rep_->size() - static_cast<std::uint64_t>(n - m));
  } else {
    // For a longer text the block must grow before the tail can move up.
    rep_->grow(static_cast<std::uint64_t>(m - n));
    char* at = mutableText() + pos;
    std::memmove(at + m, at + n, static_cast<std::size_t>(tail) + 1);
  }
  // The address is fetched again because the resize or growth may have moved the block.
  std::memcpy(mutableText() + pos, text, static_cast<std::size_t>(m));
  return *this;
}

BtStr& BtStr::replace(const char* from, const char* to) {
  unsigned pos = 0;
  if (!find(from, &pos)) return *this;
  return replace(static_cast<int>(pos), static_cast<int>(std::strlen(from)), to);
}

BtStr& BtStr::replaceAll(const char* from, const char* to) {
  const std::uint64_t blockBytes = capacityFor(rep_->size());
  if (pointsInto(from, rep_->data(), blockBytes) || pointsInto(to, rep_->data(), blockBytes)) {
    const BtStr fromCopy(from);
    const BtStr toCopy(to);
    return replaceAll(fromCopy.c_str(), toCopy.c_str());
  }
  const int fromLength = static_cast<int>(std::strlen(from));
  const int toLength = static_cast<int>(std::strlen(to));
  if (fromLength == 0) return *this;  // every position would match
  // One detach() before the loop is enough for the direct overwrite of equal lengths below.
  detach();
  int searchFrom = 0;
  for (;;) {
    // Fetched on each round, since replace() may have moved the block.
    const char* text = c_str();
    const char* found = std::strstr(text + searchFrom, from);
    if (found == nullptr) break;
    const int pos = static_cast<int>(found - text);
    if (fromLength == toLength) {
      std::memcpy(mutableText() + pos, to, static_cast<std::size_t>(toLength));
    } else {
      replace(pos, fromLength, to);
    }
    // Continues after the inserted text, so replacing "a" by "aa" does not match its own output
    // and the loop ends.
    searchFrom = pos + toLength;
  }
  return *this;
}

BtStr& BtStr::trimLeft(bool stopAtNewline) {
  const char* text = c_str();
  int k = 0;
  while (text[k] != '\0' && isSpace(text[k])) {
    // Keeps a leading line end when asked: "  \n a" becomes "\n a".
    if (stopAtNewline && (text[k] == '\n' || text[k] == '\r')) break;
    ++k;
  }
  return remove(0, k);
}

BtStr& BtStr::trimRight() {
  const char* text = c_str();
  const int len = length();
  int k = 0;
  while (k < len && isSpace(text[len - 1 - k])) ++k;
  return remove(len - k, k);
}

BtStr& BtStr::removeWhitespace() {
  int i = 0;
  while (i < length()) {
    const char* text = c_str();
    if (!isSpace(text[i])) {
      ++i;
      continue;
    }
    int k = 0;
    while (text[i + k] != '\0' && isSpace(text[i + k])) ++k;
    // i stays where it is, as the next character worth keeping has moved there.
    remove(i, k);
  }
  return *this;
}

BtStr& BtStr::toUpper() {
  detach();
  for (char* p = mutableText(); *p != '\0'; ++p) {
    if (isLower(*p)) *p = static_cast<char>(*p - 32);
  }
  return *this;
}

BtStr& BtStr::toLower() {
  detach();
  for (char* p = mutableText(); *p != '\0'; ++p) {
    if (isUpper(*p)) *p = static_cast<char>(*p + 32);
  }
  return *this;
}

BtStr& BtStr::removeCommonIndent() {
  BtDArray<BtStr> lines;
  // This copy shares the block, so takeLine() can step through it by offset while this string
  // keeps the text.
  BtStr rest(*this);
  while (!rest.isNull()) lines.append(rest.takeLine());

  // Each pass strips one kind of whitespace. For lines with a tab and two blanks, and a tab and
  // one blank, the first pass removes the tab and the second one blank; the third finds a line
  // without indent and stops.
  for (;;) {
    // Smallest run of leading whitespace equal to this pass's reference.
    int smallest = -1;
    char reference = '\0';
    for (const BtStr& line : lines) {
      // Empty lines have no indent and must not bring the smallest run to 0.
      if (line.length() == 0) continue;
      const char* text = line.c_str();
      if (reference == '\0' && isSpace(text[0])) reference = text[0];
      int k = 0;
      while (text[k] != '\0' && isSpace(text[k]) && text[k] == reference) ++k;
      if (smallest < 0 || k < smallest) smallest = k;
    }
    // The value is -1 when all lines are empty, and 0 when some line has no indent or starts with
    // other whitespace than the reference.
    if (smallest <= 0) break;
    for (BtStr& line : lines) {
      if (line.length() > 0) line.remove(0, smallest);
    }
  }

  BtStr joined("");
  for (const BtStr& line : lines) {
    if (joined.length() > 0) joined += "\n";
    joined += line;
  }
  *this = joined;
  return *this;
}

// Drops the line feed and leaves the rest. "a\n" gives "a", then an empty line, and only then is
// the string null, so callers loop until isNull().
BtStr BtStr::takeLine() {
  if (isNull()) return BtStr();
  unsigned newline = 0;
  if (!find('\n', &newline)) {
    BtStr line(*this);
    setNull();
    return line;
  }
  BtStr line(c_str(), static_cast<int>(newline));
  remove(0, static_cast<int>(newline) + 1);
  return line;
}

BtStr BtStr::nextToken(const char* delims) {
  const BtStr token = firstToken(delims);
  if (token.isNull()) {
    setNull();
    return token;
  }
  const char* text = c_str();
  const std::size_t start = std::strspn(text, delims);
  const std::size_t end = start + static_cast<std::size_t>(token.length());
  if (text[end] == '\0') {
    setNull();
  } else {
    // Removes the token with one delimiter after it: "a,b" returns "a" and leaves "b". The next
    // call returns "b" and makes the string null.
    remove(0, static_cast<int>(end) + 1);
  }
  return token;
}

// ---------------------------------------------------------------------------
// Conversions

bool BtStr::toDouble(double* value, bool allowInfNan) const {
  const char* text = c_str();
  char* end = nullptr;
  *value = std::strtod(text, &end);
  // The whole text must be used up, so "1.5 " is refused although strtod() skips leading blanks.
  // *value is written even when the answer is false.
  if (*text == '\0' || *end != '\0') return false;
  return allowInfNan || std::isfinite(*value);
}

bool BtStr::toFloat(float* value, bool allowInfNan) const {
  double wide = 0.0;
  bool ok = toDouble(&wide, allowInfNan);
  // Converting a double beyond float range is undefined, so 1e39 is caught here. An infinity is
  // not finite and takes the plain conversion below.
  if (std::isfinite(wide) && std::fabs(wide) > FLT_MAX) {
    // Beyond float range: infinity of the same sign, no valid float.
    *value = std::copysign(HUGE_VALF, static_cast<float>(wide > 0 ? 1 : -1));
    return ok && allowInfNan;
  }
  *value = static_cast<float>(wide);
  return ok;
}

bool BtStr::toLong(long* value) const {
  const char* text = c_str();
  char* end = nullptr;
  // strtol() sets errno only on error, so an old ERANGE would otherwise look like an overflow.
  errno = 0;
  *value = std::strtol(text, &end, 10);
  return *text != '\0' && *end == '\0' && errno != ERANGE;
}

bool BtStr::toInt(int* value) const {
  long wide = 0;
  const bool ok = toLong(&wide);
  *value = static_cast<int>(wide);
  // Needed where long is wider than int: there "3000000000" passes toLong() but exceeds INT_MAX.
  return ok && wide >= INT_MIN && wide <= INT_MAX;
}

bool BtStr::toHex(unsigned* value) const {
  const char* text = c_str();
  char* end = nullptr;
  errno = 0;
  const long wide = std::strtol(text, &end, 16);
  *value = static_cast<unsigned>(wide);
  // Accepts the signed and the unsigned range: with a 64-bit long, "FFFFFFFF" and "-1" both give
  // 4294967295.
  return *text != '\0' && *end == '\0' && errno != ERANGE && wide >= INT_MIN &&
         wide <= static_cast<long>(UINT_MAX);
}

// Accepts 1, 0 and six words in either case. For other text, or a null string, *value stays
// untouched.
bool BtStr::toBool(bool* value) const {
  if (isNull()) return false;
  static const char* const kTrue[] = {"TRUE", "ON", "YES"};
  static const char* const kFalse[] = {"FALSE", "OFF", "NO"};
  if (*this == "1") {
    *value = true;
    return true;
  }
  if (*this == "0") {
    *value = false;
    return true;
  }
  for (const char* word : kTrue) {
    if (BtStrCaseCmp(c_str(), word) == 0) {
      *value = true;
      return true;
    }
  }
  for (const char* word : kFalse) {
    if (BtStrCaseCmp(c_str(), word) == 0) {
      *value = false;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Streams

void BtStr::print(std::ostream& os) const {
  if (isNull()) {
    // The bad state remains until the caller clears it, so later output to this stream is dropped
    // too.
    os.setstate(std::ios::badbit);
    return;
  }
  os << c_str();
}

std::ostream& operator<<(std::ostream& os, const BtStr& s) {
  s.print(os);
  return os;
}

std::istream& operator>>(std::istream& is, BtStr& s) {
  is >> std::ws;
  if (is.fail() || is.bad()) return is;
  s = "";
  char buffer[kWordBufferSize + 1];
  int used = 0;
  bool readAny = false;
  for (;;) {
    const int c = is.get();  // end of file sets failbit as well
    if (c == std::char_traits<char>::eof()) break;
    if (isSpace(static_cast<char>(c))) {
      // The blank that ends the word goes back, so the next read still sees it.
      is.unget();
      break;
    }
    readAny = true;
    buffer[used++] = static_cast<char>(c);
    // A full buffer is moved into s and reused: a word of 600 characters is added as 255, 255 and
    // 90.
    if (used == kWordBufferSize) {
      buffer[used] = '\0';
      s += buffer;
      used = 0;
    }
  }
  if (readAny) {
    // A word that ends at the end of the input has set failbit, though it was read properly. With
    // no character read the failure stays, which ends a loop such as while (is >> s).
    is.clear();
    buffer[used] = '\0';
    s += buffer;
  }
  return is;
}

namespace {

// kEnd means that no input was left, which differs from an empty line; kTooLong means that the
// line passed the limit.
enum class LineRead { kLine, kEnd, kTooLong };

// One line into text, which grows geometrically: passes of istream::get up
// to the line feed, the first kLineFirstPass characters, each next one twice
// the last up to kLinePassChunk, and never more than one character beyond
// maxLength in all. Only '\n' and "\r\n" end a
// line; a '\r' just before the end of the input is dropped too, any other
// '\r' is text.
LineRead readLineText(std::istream& is, std::size_t maxLength, std::string& text,
                      bool* endedWithLineEnd) {
  if (endedWithLineEnd != nullptr) *endedWithLineEnd = false;
  const char newline = is.widen('\n');
  text.clear();
  bool firstPass = true;
  std::size_t chunk = kLineFirstPass;
  for (;;) {
    // The one character beyond the limit leaves space for a '\r': with maxLength 3, "abc\r\n" is
    // read as 4 characters and fits once '\r' is dropped. The difference is at least 1, as a
    // longer text has already returned below.
    const std::size_t room = maxLength + 1 - text.size();
    const std::size_t pass = std::min(room, chunk);
    // A line of 300 characters takes passes of 128 and 256, the second stopping after 172.
    chunk = std::min(2 * chunk, kLinePassChunk);
    const std::size_t used = text.size();
    // The extra byte is for the NUL that get() stores; the resize after the read removes it.
    text.resize(used + pass + 1);
    is.get(&text[used], static_cast<std::streamsize>(pass + 1), newline);
    std::size_t n = static_cast<std::size_t>(is.gcount());
    if (n == 0 && is.eof()) {
      text.resize(used);
      return firstPass ? LineRead::kEnd : LineRead::kLine;
    }
    firstPass = false;
    if (is.fail() || is.bad()) {  // an empty line
      // get() sets failbit when it stores nothing, and peek() below would then fail as well.
      is.clear();
      n = 0;
    }
    text.resize(used + n);
    const int next = is.peek();
    if (next == '\n' || next == std::char_traits<char>::eof()) {
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (text.size() > maxLength) return LineRead::kTooLong;
      if (next == '\n') {
        is.get();
        if (endedWithLineEnd != nullptr) *endedWithLineEnd = true;
      }
      // peek() at the end of the input sets eofbit. Clearing it makes a last line without line
      // feed count as read; the next call then answers kEnd.
      is.clear();
      return LineRead::kLine;
    }
    if (text.size() > maxLength) return LineRead::kTooLong;
  }
}

}  // namespace

BtStr& BtStr::readLine(std::istream& is, bool* endedWithLineEnd) {
  // The answer is dropped: a line beyond the limit is cut. A null string afterwards means the end
  // of the input.
  readLineWithin(is, kLongestText, endedWithLineEnd);
  return *this;
}

bool BtStr::readLineWithin(std::istream& is, int maxLength, bool* endedWithLineEnd) {
  std::string text;
  const LineRead read = readLineText(is, static_cast<std::size_t>(std::max(maxLength, 0)), text,
                                     endedWithLineEnd);
  if (read == LineRead::kEnd) {
    // The end of the input also answers true, so callers tell it from a line by isNull().
    setNull();
    return true;
  }
  if (read == LineRead::kTooLong) text.resize(static_cast<std::size_t>(maxLength));
  // Like any assignment from characters: a NUL in the line ends the text.
  assignText(text.c_str());
  return read == LineRead::kLine;
}

BtStr& BtStr::readUntil(std::istream& is, int maxLen, char delim) {
  // maxLen includes the NUL: 10 reads at most 9 characters. The delimiter stays in the stream.
  std::vector<char> buffer(static_cast<std::size_t>(std::max(maxLen, 1)), '\0');
  is.get(buffer.data(), static_cast<std::streamsize>(buffer.size()), delim);
  buffer[static_cast<std::size_t>(is.gcount())] = '\0';
  assignText(buffer.data());
  return *this;
}

// ---------------------------------------------------------------------------
// Locale

void BtNormalizeLang() {
  // The work is done once per process, so later changes to LANG have no effect here.
  static bool done = false;
  if (done) return;
  done = true;
  const char* lang = std::getenv("LANG");
  if (lang == nullptr) {
    std::fputs("LANG environment variable is not defined!\n", stderr);
    return;
  }
  char buffer[32];
  BtStrCpy(buffer, sizeof buffer, lang);
  if (char* dot = std::strchr(buffer, '.')) *dot = '\0';
  if (buffer[0] == '\0') return;
  // Changes every locale category of the process, among them the decimal point that strtod()
  // expects, and passes the name on to child processes through LANG.
  if (const char* name = std::setlocale(LC_ALL, "POSIX")) setenv("LANG", name, 1);
}

// ---------------------------------------------------------------------------
// Helpers on NUL-terminated char arrays

char* BtStrCpy(char* dst, int size, const char* src) {
  // size is the whole of dst with its NUL: size 4 keeps "abc" of "abcdef". Returning on zero keeps
  // size - 1 from wrapping below.
  if (size <= 0) return dst;
  const std::size_t n = std::min(std::strlen(src), static_cast<std::size_t>(size) - 1);
  std::memmove(dst, src, n);
  dst[n] = '\0';
  return dst;
}

char* BtStrNCpy(char* dst, std::size_t size, const char* src, std::size_t n) {
  if (size == 0) return dst;
  // strnlen() stops at n, so src needs no NUL within its first n characters.
  const std::size_t k = std::min(strnlen(src, n), size - 1);
  std::memmove(dst, src, k);
  dst[k] = '\0';
  return dst;
}

char* BtStrCat(char* dst, int size, const char* src) {
  if (size <= 0) return dst;
  const auto bytes = static_cast<std::size_t>(size);
  const std::size_t used = strnlen(dst, bytes);
  // No NUL within size means there is no end to append at, so dst is only terminated in its last
  // byte. Otherwise src is cut to fit: "abcde" in 8 bytes takes "xy" of "xyz".
  if (used >= bytes) {
    dst[bytes - 1] = '\0';
    return dst;
  }
  BtStrCpy(dst + used, static_cast<int>(bytes - used), src);
  return dst;
}

int BtVSNPrintf(char* buf, std::size_t size, const char* fmt, va_list args) {
  return std::vsnprintf(buf, size, fmt, args);
}

int BtSNPrintf(char* buf, std::size_t size, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The answer is the length of the full text, so a value of size or more means it was cut.
  const int n = std::vsnprintf(buf, size, fmt, args);
  va_end(args);
  return n;
}

// Takes over a, which must be null or come from malloc() or realloc(); only the returned pointer
// is valid afterwards. b must not point into a, whose block may be freed before b is copied.
char* BtStrAppendRealloc(char* a, const char* b) {
  const std::size_t aLength = a == nullptr ? 0 : std::strlen(a);
  const std::size_t bLength = std::strlen(b);
  char* block = reallocBlock(a, aLength + bLength + 1);
  std::memcpy(block + aLength, b, bLength + 1);
  return block;
}

char* BtStrRChr(char* s, char c) {
  // Unlike strrchr(), a search for NUL answers null instead of the end of the text.
  if (c == '\0' || *s == '\0') return nullptr;
  return std::strrchr(s, c);
}

// s must not be null; the caller releases the copy with free().
char* BtStrDup(const char* s) {
  const std::size_t n = std::strlen(s);
  char* copy = reallocBlock(nullptr, n + 1);
  std::memcpy(copy, s, n + 1);
  return copy;
}

char* BtStrTrimLeft(char* s) {
  std::size_t k = 0;
  while (s[k] != '\0' && isSpace(s[k])) ++k;
  // The extra 1 moves the NUL too. The pointer returned is still s, so a heap block can be freed
  // through it.
  if (k > 0) std::memmove(s, s + k, std::strlen(s + k) + 1);
  return s;
}

char* BtStrTrimRight(char* s) {
  std::size_t n = std::strlen(s);
  while (n > 0 && isSpace(s[n - 1])) --n;
  s[n] = '\0';
  return s;
}

// The right end goes first, so the move to the left has fewer characters to shift.
char* BtStrTrim(char* s) { return BtStrTrimLeft(BtStrTrimRight(s)); }

int BtStrNCaseCmp(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    const int ca = std::toupper(static_cast<unsigned char>(a[i]));
    const int cb = std::toupper(static_cast<unsigned char>(b[i]));
    if (ca != cb) return cb > ca ? 1 : -1;
    // Both texts end here, which stops the loop before it reads past them even when n is INT_MAX,
    // as in BtStrCaseCmp().
    if (ca == '\0') return 0;
  }
  return 0;
}

int BtStrCaseCmp(const char* a, const char* b) { return BtStrNCaseCmp(a, b, INT_MAX); }
