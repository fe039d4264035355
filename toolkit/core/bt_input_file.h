// Input file streams of the toolkit for data files.
//
// BtInputFileBuf is a std::filebuf that
//   - opens only a regular file (BtOpenRegularFile): a directory, FIFO,
//     socket or device is refused with its message, and opening never waits
//     for the writer of a FIFO;
//   - never throws: a failed read (an I/O error) ends the data like the end
//     of the file and sets badbit on the stream attached with setStream.
// Readers that take characters straight from the buffer (sbumpc, sgetn) are
// therefore as safe as those that go through the stream.
//
// BtIFStream is an input stream over its own BtInputFileBuf, opened like
// std::ifstream. A failed open sets failbit; only the refusal of a
// non-regular file is pushed on the chain (null: globalErrorChain), so a
// reader reports a missing or unreadable file in its own words.
#ifndef NADLET_TOOLKIT_CORE_BT_INPUT_FILE_H
#define NADLET_TOOLKIT_CORE_BT_INPUT_FILE_H

#include <fstream>
#include <ios>
#include <istream>

#include "toolkit/core/error_chain.h"

class BtInputFileBuf : public std::filebuf {
 public:
  BtInputFileBuf() = default;
  ~BtInputFileBuf() override = default;
  BtInputFileBuf(const BtInputFileBuf&) = delete;
  BtInputFileBuf& operator=(const BtInputFileBuf&) = delete;

  // Opens path for reading (std::ios_base::in is always added to mode); this
  // or null.
  BtInputFileBuf* openRegular(const char* path, std::ios_base::openmode mode, ErrorChain* chain);
  // The stream whose state a failed read sets to bad (null: none).
  void setStream(std::ios* stream) { stream_ = stream; }

 protected:
  int_type underflow() override;
  int_type pbackfail(int_type c) override;
  std::streamsize xsgetn(char_type* data, std::streamsize size) override;

 private:
  void readFailed();

  std::ios* stream_ = nullptr;
};

class BtIFStream : public std::istream {
 public:
  BtIFStream();
  explicit BtIFStream(const char* path, ErrorChain* chain = &globalErrorChain,
                      std::ios_base::openmode mode = std::ios_base::in);
  ~BtIFStream() override = default;
  BtIFStream(const BtIFStream&) = delete;
  BtIFStream& operator=(const BtIFStream&) = delete;

  // Opens path; a stream that is already open fails, as a std stream does.
  void open(const char* path, ErrorChain* chain = &globalErrorChain,
            std::ios_base::openmode mode = std::ios_base::in);
  bool is_open() const { return buf_.is_open(); }
  // failbit when nothing was open.
  void close();
  BtInputFileBuf* rdbuf() { return &buf_; }

 private:
  BtInputFileBuf buf_;
};

#endif  // NADLET_TOOLKIT_CORE_BT_INPUT_FILE_H
