// Compressed file streams: files read or written through an external
// compressor connected by a named pipe.
//
// Which files
//   A name ending in ".Z", ".gz" or ".jpeg" (BtCompressionKind, exactly those
//   suffixes: ".GZ" or ".jpg" are plain files) goes through its command; any
//   other name is opened directly (input: as a regular file only, through a
//   BtInputFileBuf). The input stream also reads a plain name
//   whose file is missing through its ".gz" or, failing that, ".Z" sibling
//   (BtResolveCompressedName). The output stream uses the caller's name as it
//   is.
//
// Output is saved whole (BtAtomicFileBuf): the file, or the compressor's
// output, goes into a temporary file beside the target, and only a close()
// after which everything succeeded (every write, the compressor's exit
// status, fsync) and the stream is not failed renames it over the target.
// The destructor closes a stream that is still open, as any std stream's
// does, so a writer that lets a stream go gets its file; a writer that gives
// up part-way calls discard() (or sets failbit) first. A stream let go while
// an exception unwinds the stack is discarded instead (the rule of
// BtAtomicFileBuf::keepsFileWhenLetGo, shared with BtAtomicOFStream). A failure, or a
// discard, removes the temporary file and leaves the target as it was. A
// target that is not a regular file is refused (BtAtomicFile's messages,
// after BtCheckWritable's).
//
//   kind    input (decompress)     output (compress)
//   "Z"     uncompress -c FILE     compress    <PIPE >TEMPORARY
//   "gz"    gunzip -c FILE         gzip -9     <PIPE >TEMPORARY
//   "jpeg"  djpeg -gsi FILE        cjpeg -gsi  <PIPE >TEMPORARY
//
// How
//   Each stream takes a sequence number at construction from a process-wide
//   counter (one for input streams, one for output streams, from 0). A
//   compressed open makes the named pipe "/var/tmp/compifstream<seq>.<pid>"
//   (input) or "/var/tmp/compofstream<seq>.<pid>" (output) with mode 0600
//   (when the name is taken, a fresh sequence number is used), starts
//   the command found on PATH (BtFindInPath) with the pipe as its output or
//   input, and reads or writes the pipe like a file.
//   - The command is started directly, not through a shell: a file name with
//     blanks, quotes, ';' or '$' reaches it unchanged and runs nothing else
//     (a name beginning with '-' is passed as "./" + name).
//   - Opening the pipe never blocks: the stream holds both ends of the pipe
//     until the command runs with its own end open.
//   - The command's exit status is checked. Input: when the data ends, a
//     command that failed (a corrupt or truncated file) pushes its messages
//     and sets badbit. A stream closed (or destroyed) before the end of the
//     data after a read that succeeded reads the rest, discarding it, and
//     waits for the command: the file's check at its end (gzip's CRC and
//     length trailer) must pass too. A failure pushes the command's messages
//     ending in "Unable to decompress <file>." and close() sets failbit.
//     Only after a read that failed (the stream is bad, or an error was
//     pushed on its chain since the open) is the command stopped at once;
//     then only a failure it had already ended with is reported.
//     Output: close() (and the destructor) wait for the compressor; a failure
//     pushes its messages and sets failbit; discard() stops it quietly. A
//     compressor that dies while the stream writes turns into a write
//     failure, never a SIGPIPE (the signal is held back during the stream's
//     writes; its disposition is untouched).
//   - The pipe is read and written through the stream's own buffer (64 KiB,
//     with 16 bytes kept for putting characters back); a compressed stream
//     cannot seek.
//   - close() and the destructor remove the pipe on every path, the error
//     paths of open included, and always reap the command. While it exists
//     the pipe is registered with the toolkit's signal handlers
//     (BtRegisterTempPath), which remove it when SIGINT, SIGTERM or SIGHUP
//     ends the process.
//   Messages of a compressed open go on its chain (null: globalErrorChain),
//   which must outlive the stream, because the command's failure can only be
//   reported when the data ends or the stream is closed.
//
// Messages (errors), oldest first within one failure:
//   BtCheckReadable / BtCheckWritable messages for the file itself;
//   "Unknown compression extension '%s'."                        (kind)
//   "Cannot find command '%s' to uncompress\n'%s'.\nThis command needs to be in your path."
//   "Cannot find command '%s' to compress\n'%s'.\nThis command needs to be in your path."
//                                                              (command, file)
//   system error text, "Unable to create named pipe \"%s\"."       (pipe path)
//   system error text, "Unable to decompress file."  (command could not start)
//   system error text, "Unable to compress file."    (command could not start)
//   the command's own error output (when it wrote any), then
//   "Command '%s' for '%s' ended with exit status %d." or
//   "Command '%s' for '%s' ended by signal %d."             (command, file),
//   then "Unable to decompress file." or "Unable to compress file."
//   (at the close after a read that succeeded: "Unable to decompress %s."
//   with the file, also after a failed read of the rest, whose system error
//   text comes first)
//
// Success and failure are read from the stream state as for any std stream:
// goodbit after a successful open, failbit after a failed one.
#ifndef NADLET_TOOLKIT_CORE_BT_COMP_STREAM_H
#define NADLET_TOOLKIT_CORE_BT_COMP_STREAM_H

#include <fstream>
#include <ios>
#include <memory>
#include <streambuf>

#include "toolkit/core/bt_atomic_file.h"
#include "toolkit/core/bt_input_file.h"
#include "toolkit/core/bt_sstream.h"
#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

// A named pipe with the command at its other end (defined in the source).
class BtCompPipe;

class BtCompIFStream : public std::ifstream {
 public:
  BtCompIFStream();
  explicit BtCompIFStream(const char* path, ErrorChain* chain = &globalErrorChain,
                          std::ios_base::openmode mode = std::ios_base::in);
  ~BtCompIFStream() override;
  BtCompIFStream(const BtCompIFStream&) = delete;
  BtCompIFStream& operator=(const BtCompIFStream&) = delete;

  // Opens path (std::ios_base::in is always added to mode). A stream that is
  // already open fails, as a std stream does.
  void open(const char* path, ErrorChain* chain = &globalErrorChain,
            std::ios_base::openmode mode = std::ios_base::in);
  bool is_open() const;
  // Ends the command and removes the pipe; failbit when nothing was open or
  // the command had failed.
  void close();
  // The buffer in use: the file's (a BtInputFileBuf), or the pipe's for a
  // compressed file.
  std::streambuf* rdbuf() const { return std::ios::rdbuf(); }

  // Whether the name finally opened carries a compression suffix.
  bool isCompressed() const { return isCompressed_; }
  int sequenceNumber() const { return sequence_; }
  // The pipe's path while it exists, else the null string.
  BtStr pipePath() const;

 private:
  void openCompressed(const BtStr& name, const BtStr& kind, ErrorChain* chain);

  int sequence_;
  bool isCompressed_ = false;
  ErrorChain* chain_ = &globalErrorChain;      // a compressed open's chain
  const ErrorChainNode* headAtOpen_ = nullptr;  // its newest message at the open
  BtInputFileBuf file_;  // a plain file's buffer
  std::unique_ptr<BtCompPipe> pipe_;
};

class BtCompOFStream : public BtOFStream {
 public:
  BtCompOFStream();
  explicit BtCompOFStream(const char* path, ErrorChain* chain = &globalErrorChain,
                          std::ios_base::openmode mode = std::ios_base::out);
  ~BtCompOFStream() override;
  BtCompOFStream(const BtCompOFStream&) = delete;
  BtCompOFStream& operator=(const BtCompOFStream&) = delete;

  // Opens path for a whole new content (mode is kept for the std stream
  // interface; nothing is ever appended). A stream that is already open
  // fails, as a std stream does.
  void open(const char* path, ErrorChain* chain = &globalErrorChain,
            std::ios_base::openmode mode = std::ios_base::out);
  bool is_open() const;
  // Flushes and closes; for a compressed file also waits for the compressor
  // and removes the pipe. Then, when nothing failed and the stream is not
  // failed, the written file replaces the target. failbit when anything
  // failed (the target is then untouched). Writers call it before they
  // report success; the destructor calls it for a stream still open.
  void close();
  // Throws the written text away (a compressor is stopped, its pipe
  // removed); the target is untouched. For a writer that gives up part-way.
  void discard();
  // The buffer in use: the file's, or the pipe's for a compressed file.
  std::streambuf* rdbuf() const { return std::ios::rdbuf(); }

  int sequenceNumber() const { return sequence_; }
  BtStr pipePath() const;

 private:
  void openCompressed(const char* path, const BtStr& kind, std::ios_base::openmode mode,
                      ErrorChain* chain);

  int sequence_;
  ErrorChain* chain_ = &globalErrorChain;
  // The temporary file that close() puts in place; the buffer of an
  // uncompressed file.
  BtAtomicFileBuf file_;
  std::unique_ptr<BtCompPipe> pipe_;
};

// BtCheckReadable(BtResolveCompressedName(path), chain).
bool BtCheckReadableCompressed(const char* path, ErrorChain* chain = &globalErrorChain);

#endif  // NADLET_TOOLKIT_CORE_BT_COMP_STREAM_H
