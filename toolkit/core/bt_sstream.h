// String streams of the toolkit.
//
// BtSStreamBuf is a stream buffer over one block of characters:
//   - writing (BtOSStream): a malloc'd block of 1024 bytes that doubles
//     (grows by its size, at least 1024 bytes) whenever the put area is full;
//     the text is read from the start of the block up to the put position;
//   - reading (BtISStream): the get area is the caller's NUL-terminated text
//     (without its NUL), read in place: nothing is copied, so the text must
//     outlive the stream. Reading stops at its end (underflow answers end of
//     file).
//   Fields: buffer (null when reading a caller's text), capacity (bytes in
//   the block), abortOnFailure (set by every constructor: a failed allocation
//   writes a message to the standard error stream and aborts).
//
// BtOFStream is the output file stream of the toolkit; it adds nothing to
// std::ofstream (its destructor closes the file). Writers must flush, close
// and test the stream state themselves before reporting success.
#ifndef NADLET_TOOLKIT_CORE_BT_SSTREAM_H
#define NADLET_TOOLKIT_CORE_BT_SSTREAM_H

#include <fstream>
#include <istream>
#include <ostream>
#include <streambuf>

#include "toolkit/core/bt_str.h"

class BtSStreamBuf : public std::basic_streambuf<char> {
 public:
  static constexpr int kGrowStep = 1024;

  BtSStreamBuf();                          // output: a 1024-byte block
  explicit BtSStreamBuf(const char* text); // input over the caller's text
  ~BtSStreamBuf() override;                // frees the block
  BtSStreamBuf(const BtSStreamBuf&) = delete;
  BtSStreamBuf& operator=(const BtSStreamBuf&) = delete;

  // Doubles capacity (at least 1024 more, at most INT_MAX) and reallocates;
  // on success stores c at the old end unless c is end of file and continues
  // the put area after it. False when the reallocation failed.
  bool growAndPut(int_type c);
  // Reallocates the block to capacity bytes; on failure aborts with a message
  // when abortOnFailure, else answers false.
  bool resizeBuffer();
  // Replaces the written text by a copy of text (output only).
  void setText(const char* text);
  // Writes "Buffer is '", the put area's text so far and "'\n" to stderr.
  void dump() const;
  // The written text, NUL-terminated (grows the block when it is full).
  const char* text();
  // Number of characters written (from the start of the block).
  int textLength() const;
  int capacity() const { return capacity_; }

 protected:
  int sync() override;              // 0
  int_type underflow() override;    // end of file
  int_type overflow(int_type c) override;

 private:
  // A reallocation that failed: aborts with a message when abortOnFailure,
  // else answers false.
  bool resizeFailed() const;

  char* buffer_ = nullptr;
  int capacity_ = 0;
  bool abortOnFailure_ = true;
};

// Holds the buffer of a string stream; constructed before the stream part.
class BtSStreamBase : public virtual std::basic_ios<char> {
 public:
  ~BtSStreamBase() override = default;
  BtSStreamBuf* rdbuf() { return &buf_; }

 protected:
  BtSStreamBase() = default;
  explicit BtSStreamBase(const char* text) : buf_(text) {}

  BtSStreamBuf buf_;
};

// Output string stream: collects formatted text for a BtStr.
class BtOSStream : public BtSStreamBase, public std::ostream {
 public:
  BtOSStream();
  ~BtOSStream() override = default;

  BtSStreamBuf* rdbuf() { return &buf_; }
  const char* text() { return buf_.text(); }  // valid until the next write
  BtStr str() { return BtStr(buf_.text()); }
  int textLength() const { return buf_.textLength(); }
  void setText(const char* text) { buf_.setText(text); }
};

// Input string stream over a caller's text, read in place.
class BtISStream : public BtSStreamBase, public std::istream {
 public:
  explicit BtISStream(const char* text);
  ~BtISStream() override = default;

  BtSStreamBuf* rdbuf() { return &buf_; }
};

// Output file stream (opened for writing with truncation by default).
class BtOFStream : public std::basic_ofstream<char> {
 public:
  using std::basic_ofstream<char>::basic_ofstream;
  ~BtOFStream() override = default;
};

// Writes v with "%.*g" and precision 16.
void BtWriteDouble(std::ostream& os, double v);

#endif  // NADLET_TOOLKIT_CORE_BT_SSTREAM_H
