/*
 * Opens input files through a checked descriptor and turns exceptions from std::filebuf reads into
 * an end-of-data result. The stream's open and close delegate to the buffer and translate its null
 * results into failbit. The read overrides report a caught failure to the attached stream through
 * readFailed.
 */
#include "toolkit/core/bt_input_file.h"

#include <unistd.h>

#include <cstdio>

#include "toolkit/core/bt_file.h"

// --- BtInputFileBuf -------------------------------------------------------------

BtInputFileBuf* BtInputFileBuf::openRegular(const char* path, std::ios_base::openmode mode,
                                            ErrorChain* chain) {
  // Tested before the disk is touched, so a file already open here stays open and readable.
  if (path == nullptr || is_open()) return nullptr;
  const int fd = BtOpenRegularFile(path, chain);
  if (fd < 0) return nullptr;
  // The checked file itself is opened through its descriptor, so a name
  // replaced in the meantime (by a FIFO, say) cannot make the open wait.
  char self[64];
  // Descriptor 5 gives "/proc/self/fd/5". Opening that name yields a second descriptor, so fd is
  // closed below whichever open succeeds.
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  mode |= std::ios_base::in;
  BtInputFileBuf* result = std::filebuf::open(self, mode) != nullptr ? this : nullptr;
  if (result == nullptr) {
    // No /proc: the name once more.
    result = std::filebuf::open(path, mode) != nullptr ? this : nullptr;
  }
  ::close(fd);
  return result;
}

void BtInputFileBuf::readFailed() {
  if (stream_ != nullptr) stream_->setstate(std::ios_base::badbit);
}

BtInputFileBuf::int_type BtInputFileBuf::underflow() {
  try {
    return std::filebuf::underflow();
  } catch (const std::ios_base::failure&) {
    readFailed();
    return traits_type::eof();
  }
}

BtInputFileBuf::int_type BtInputFileBuf::pbackfail(int_type c) {
  try {
    return std::filebuf::pbackfail(c);
  } catch (const std::ios_base::failure&) {
    readFailed();
    return traits_type::eof();
  }
}

// Large reads may bypass underflow, so they need their own catch.
std::streamsize BtInputFileBuf::xsgetn(char_type* data, std::streamsize size) {
  try {
    return std::filebuf::xsgetn(data, size);
  } catch (const std::ios_base::failure&) {
    readFailed();
    return 0;
  }
}

// --- BtIFStream -----------------------------------------------------------------

BtIFStream::BtIFStream() : std::istream(nullptr) {
  // The base starts with a null buffer because buf_ is not constructed yet; init attaches it and
  // resets the badbit that null caused.
  init(&buf_);
  buf_.setStream(this);
}

BtIFStream::BtIFStream(const char* path, ErrorChain* chain, std::ios_base::openmode mode)
    : BtIFStream() {
  open(path, chain, mode);
}

void BtIFStream::open(const char* path, ErrorChain* chain, std::ios_base::openmode mode) {
  if (buf_.openRegular(path, mode, chain) == nullptr) {
    setstate(std::ios_base::failbit);
  } else {
    // Drops eofbit or failbit left by an earlier file, so the stream can be reused.
    clear();
  }
}

void BtIFStream::close() {
  if (buf_.close() == nullptr) setstate(std::ios_base::failbit);
}
