// Whole-file saves that never lose the previous file.
//
// A save writes into a new temporary file in the target's directory,
// ".<name>.tmp-XXXXXX" (created exclusively), and only a commit after a save
// without any failure (every write, fsync, close) renames it over the
// target. On every failure, and when the owner goes away without
// committing, the temporary file is removed and the target stays exactly as
// it was. The temporary file's path is registered with the toolkit's signal
// handlers before the file is made (BtRegisterTempPath) and marked created
// once the exclusive create succeeded, the interrupts held in between:
// SIGHUP, SIGINT or SIGTERM, and an allocation failure, remove it before the
// process ends, and never a file of that name that another process made. A
// process ended otherwise (SIGKILL, a crash) leaves at most the temporary
// file, whose name says what it is; it never replaces a target.
//
// Permissions
//   - A target that exists is replaced by a file of its permission bits and,
//     where the process may set them, its owner and group (each silently
//     kept as the process's own where it may not). The temporary file is
//     made with mode 0600 and takes them before anything is written into it;
//     the commit gives the permission bits again after the last write, as a
//     write by an unprivileged process clears the set-id bits.
//   - A new file gets mode 0666 less the umask, as any new file does.
//   - The save replaces the directory entry: another hard link to the old
//     file keeps the old contents.
//
// Targets
//   - A symbolic link is followed: the file it names is replaced, the link
//     stays.
//   - A target that exists and is not a regular file (a device, a FIFO, a
//     directory, a socket) is refused: it is never renamed over or removed.
//
// Messages (errors), oldest first within one failure; the writers then add
// their own general message:
//   open:   "File \"<target>\" is not a regular file."
//           system error text, "Unable to create a temporary file for \"<target>\"."
//   commit: system error text, "Unable to write \"<target>\"."   (flush, fsync, close)
//           system error text, "Unable to replace \"<target>\"." (rename)
//   write:  system error text of the first write that failed (a full disk,
//           a file-size limit), pushed by the commit of a stream buffer
//           (BtAtomicFileBuf), which then discards; the stream's state
//           tells the writer, which adds its own message.
#ifndef NADLET_TOOLKIT_CORE_BT_ATOMIC_FILE_H
#define NADLET_TOOLKIT_CORE_BT_ATOMIC_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>

#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

// The temporary file of one save and the target it will replace.
class BtAtomicFile {
 public:
  BtAtomicFile() = default;
  ~BtAtomicFile();  // removes the temporary file unless committed
  BtAtomicFile(const BtAtomicFile&) = delete;
  BtAtomicFile& operator=(const BtAtomicFile&) = delete;

  // Creates the temporary file for target. False, with the messages pushed
  // on chain (null: globalErrorChain), when the target is no regular file or
  // the temporary file cannot be made. Fails when already open.
  bool open(const char* target, ErrorChain* chain = &globalErrorChain);
  bool isOpen() const { return fd_ >= 0; }
  // The temporary file's descriptor (-1 when not open).
  int fd() const { return fd_; }
  // The path as given to open, the file that is replaced (links followed)
  // and the temporary file's path; null when not open.
  const BtStr& target() const { return target_; }
  const BtStr& replacedPath() const { return replaced_; }
  const BtStr& temporaryPath() const { return temporary_; }

  // fsync, close, then rename over the target. False, with the messages
  // pushed and the temporary file removed, when any step failed.
  bool commit(ErrorChain* chain = &globalErrorChain);
  // Closes and removes the temporary file; the target is untouched.
  void discard();

  // The common prefix of this process's temporary names for a target's
  // file name: "." + name + ".tmp-".
  static BtStr temporaryPrefix(const BtStr& fileName);

  // The file a save to target replaces, as open and commit find it:
  // symbolic links followed, a dangling one to the name it points at. The
  // target itself when it is no link, or when its links go round or end in
  // a file that is not regular (the save refuses those).
  static BtStr replacedPathFor(const char* target);

 private:
  void reset();

  int fd_ = -1;
  int registration_ = -1;  // the temporary file's slot with the signal handlers
  std::optional<mode_t> keptMode_;  // the replaced file's permission bits
  BtStr target_;
  BtStr replaced_;
  BtStr temporary_;
};

// Output buffer over a file descriptor (none: -1, every write fails);
// remembers the first failed write (errno value) and writes nothing after it.
class BtFdOutBuf : public std::streambuf {
 public:
  explicit BtFdOutBuf(int fd = -1);
  ~BtFdOutBuf() override = default;
  BtFdOutBuf(const BtFdOutBuf&) = delete;
  BtFdOutBuf& operator=(const BtFdOutBuf&) = delete;

  // Starts over on fd (-1: none), forgetting buffered bytes and errors.
  void attach(int fd);
  // Hands the buffered bytes to the descriptor; false after any failure.
  bool flush();
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  bool writeOut(const char* data, std::size_t size);

  int fd_;
  int error_ = 0;
  std::unique_ptr<char[]> data_;
};

// The one output path of the whole-file saves: a stream buffer whose text
// goes into a BtAtomicFile's temporary file. BtAtomicOFStream writes through
// it, and so does BtCompOFStream, whose compressor writes to fd() instead.
class BtAtomicFileBuf : public BtFdOutBuf {
 public:
  BtAtomicFileBuf();
  ~BtAtomicFileBuf() override = default;  // the file discards when not committed

  // BtAtomicFile::open; the buffer then writes into the temporary file.
  bool open(const char* path, ErrorChain* chain);
  bool isOpen() const { return file_.isOpen(); }
  int fd() const { return file_.fd(); }
  // Flushes, then replaces the target when written holds and every write
  // succeeded (messages of BtAtomicFile::commit on chain); otherwise
  // discards, with the system error text of a failed write on chain. True
  // when the target was replaced.
  bool commit(bool written, ErrorChain* chain);
  // Forgets the buffered text and removes the temporary file.
  void discard();
  // What the owning stream's destructor does with a file still open: close
  // (commit) when no exception has begun unwinding the stack since the
  // buffer was made, else discard. One rule for every whole-file stream: a
  // writer cut short by an exception never puts its half file in place.
  bool keepsFileWhenLetGo() const;

 private:
  BtAtomicFile file_;
  int exceptionsAtStart_;  // std::uncaught_exceptions() when made
};

// A plain output file saved as a whole: text goes to the temporary file and
// close() puts it in place. The destructor of a stream still open closes it,
// as any std stream's does, unless an exception is unwinding the stack
// (BtAtomicFileBuf::keepsFileWhenLetGo): then it discards the text. A writer
// that gives up part-way calls discard() (or sets failbit) first.
class BtAtomicOFStream : public std::ostream {
 public:
  BtAtomicOFStream();
  explicit BtAtomicOFStream(const char* path, ErrorChain* chain = &globalErrorChain);
  ~BtAtomicOFStream() override;
  BtAtomicOFStream(const BtAtomicOFStream&) = delete;
  BtAtomicOFStream& operator=(const BtAtomicOFStream&) = delete;

  // Opens the temporary file for path; failbit and the messages of
  // BtAtomicFile::open when that failed.
  void open(const char* path, ErrorChain* chain = &globalErrorChain);
  bool is_open() const { return buffer_.isOpen(); }
  // Flushes and, when no write failed and the stream is not failed,
  // replaces the target; otherwise discards. failbit when the target was
  // not replaced. Messages of the commit go on the chain given to open.
  void close();
  // Throws the text away; the target is untouched (failbit is not set).
  void discard();

 private:
  BtAtomicFileBuf buffer_;
  ErrorChain* chain_ = &globalErrorChain;
};

#endif  // NADLET_TOOLKIT_CORE_BT_ATOMIC_FILE_H
