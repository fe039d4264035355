/*
 * Gathers formatted output in one growing malloc'd block, or reads a caller's text where it lies.
 * Characters go straight into the put area; once that is full, growAndPut() enlarges the block and
 * starts a new put area after the text so far. pbase() therefore moves with each growth, and
 * lengths are counted from buffer_ instead. text() ends the result at the put position and hands
 * out the block itself, not a copy.
 */
#include "toolkit/core/bt_sstream.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// BtSStreamBuf

BtSStreamBuf::BtSStreamBuf() {
  buffer_ = static_cast<char*>(std::malloc(kGrowStep));
  // A failed malloc goes unreported here: capacity 0 gives an empty put area, so the first
  // character written reaches overflow(), which finds buffer_ null and aborts.
  capacity_ = buffer_ != nullptr ? kGrowStep : 0;
  setp(buffer_, buffer_ + capacity_);
}

BtSStreamBuf::BtSStreamBuf(const char* text) {
  // The get area is the caller's text; it is only ever read.
  char* start = const_cast<char*>(text);
  setg(start, start, start + std::strlen(text));
}

BtSStreamBuf::~BtSStreamBuf() { std::free(buffer_); }

int BtSStreamBuf::sync() { return 0; }

BtSStreamBuf::int_type BtSStreamBuf::underflow() { return traits_type::eof(); }

BtSStreamBuf::int_type BtSStreamBuf::overflow(int_type c) {
  if (buffer_ == nullptr) {
    if (abortOnFailure_) {
      std::fputs("\nUnable to allocate stream buffer, aborting.\n", stderr);
      std::abort();
    }
    return traits_type::eof();
  }
  if (pptr() < epptr()) return 0;
  if (!growAndPut(c)) return traits_type::eof();
  return traits_type::not_eof(c);
}

bool BtSStreamBuf::growAndPut(int_type c) {
  // Doubling keeps a long text's writes amortised constant time. An int
  // capacity cannot grow beyond INT_MAX: that counts as a failed allocation.
  if (capacity_ == INT_MAX) return resizeFailed();
  // Taken before the realloc, since pptr() points into the old block.
  const auto used = static_cast<int>(pptr() - buffer_);
  // The sum is made in long long, so that 1073741824 doubled is cut to INT_MAX instead of
  // overflowing an int.
  capacity_ = static_cast<int>(
      std::min<long long>(INT_MAX, capacity_ + static_cast<long long>(std::max(kGrowStep, capacity_))));
  if (!resizeBuffer()) return false;
  int next = used;
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    buffer_[next++] = traits_type::to_char_type(c);
  }
  setp(buffer_ + next, buffer_ + capacity_);
  return true;
}

bool BtSStreamBuf::resizeBuffer() {
  void* block = std::realloc(buffer_, static_cast<std::size_t>(capacity_));
  if (block == nullptr) return resizeFailed();
  buffer_ = static_cast<char*>(block);
  return true;
}

bool BtSStreamBuf::resizeFailed() const {
  if (abortOnFailure_) {
    std::fputs("\nUnable to increase stream buffer size, aborting.\n", stderr);
    std::abort();
  }
  return false;
}

void BtSStreamBuf::setText(const char* text) {
  if (buffer_ == nullptr) return;
  const auto length = static_cast<int>(std::strlen(text));
  if (length > capacity_) {
    capacity_ = length;
    if (!resizeBuffer()) return;
  }
  std::memmove(buffer_, text, static_cast<std::size_t>(length));
  setp(buffer_ + length, buffer_ + capacity_);
}

void BtSStreamBuf::dump() const {
  std::fputs("Buffer is '", stderr);
  std::fwrite(pbase(), 1, static_cast<std::size_t>(pptr() - pbase()), stderr);
  std::fputs("'\n", stderr);
}

const char* BtSStreamBuf::text() {
  if (buffer_ == nullptr) return "";
  // A full block has no byte for the NUL. Growing with end of file stores no character: 1024
  // characters in 1024 bytes become 1024 in 2048.
  if (pptr() == epptr() && !growAndPut(traits_type::eof())) return "";
  *pptr() = '\0';
  return buffer_;
}

int BtSStreamBuf::textLength() const {
  return buffer_ == nullptr ? 0 : static_cast<int>(pptr() - buffer_);
}

// ---------------------------------------------------------------------------
// Streams

BtOSStream::BtOSStream() : std::ostream(&buf_) {}

BtISStream::BtISStream(const char* text) : BtSStreamBase(text), std::istream(&buf_) {}

// Sixteen digits print 0.1 as 0.1, but can merge neighbouring doubles: 0.1 + 0.2 also prints as
// 0.3.
void BtWriteDouble(std::ostream& os, double v) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%.*g", 16, v);
  os << buffer;
}
