#include "toolkit/core/bt_comp_stream.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_process.h"

extern char** environ;

namespace {

// --- The command table ----------------------------------------------------------

struct CommandLine {
  const char* program;
  const char* option;  // null: none
};

struct CompressionCommands {
  const char* kind;
  CommandLine decompress;  // program option FILE >PIPE
  CommandLine compress;    // program option <PIPE >FILE
};

constexpr CompressionCommands kCommandTable[] = {
    {"Z", {"uncompress", "-c"}, {"compress", nullptr}},
    {"gz", {"gunzip", "-c"}, {"gzip", "-9"}},
    {"jpeg", {"djpeg", "-gsi"}, {"cjpeg", "-gsi"}},
};

const CompressionCommands* findCommands(const BtStr& kind, ErrorChain* chain) {
  for (const CompressionCommands& entry : kCommandTable) {
    if (kind == entry.kind) return &entry;
  }
  pushErrorf(chain, "Unknown compression extension '%s'.", kind.c_str());
  return nullptr;
}

constexpr const char* kDecompressFailed = "Unable to decompress file.";
constexpr const char* kCompressFailed = "Unable to compress file.";
constexpr int kPipeBufferSize = 65536;
constexpr std::size_t kPutbackSize = 16;
constexpr int kFifoNameAttempts = 64;
constexpr int kMaxCommandOutput = 1023;

std::atomic<int> inputStreamCounter{0};
std::atomic<int> outputStreamCounter{0};

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// --- Small owners of system resources --------------------------------------------

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
    // The command starts with no signal blocked and SIGPIPE at its default.
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setsigdefault(&attributes_, &pipeOnly);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void open(int fd, const char* path, int flags) {
    ::posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0666);
  }
  void dup(int from, int to) { ::posix_spawn_file_actions_adddup2(&actions_, from, to); }
  // No other descriptor of this process reaches the command: an inherited
  // end of another stream's pipe would keep that stream's command waiting.
  void closeTheRest() { ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3); }

  // 0, or the reason the command could not start (its end of the pipe is
  // open once this returns 0).
  int spawn(pid_t* pid, const char* program, char* const argv[]) {
    return ::posix_spawn(pid, program, &actions_, &attributes_, argv, environ);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// A started command; it is always reaped, at the latest by the destructor.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The command's error output is kept in an unlinked temporary file for the
  // failure report. Set up first, before the other standard descriptors: the temporary file
  // may itself have one of their numbers.
  void captureErrorOutput(SpawnSetup& setup) {
    errorOutput_ = FileDescriptor(::open(BtTempDir(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (errorOutput_.valid()) {
      setup.dup(errorOutput_.get(), STDERR_FILENO);
    } else {
      setup.open(STDERR_FILENO, "/dev/null", O_WRONLY);
    }
  }

  // Starts program with argv; 0 or an errno value.
  int start(const char* program, char* const argv[], SpawnSetup& setup) {
    setup.closeTheRest();
    pid_t pid = -1;
    const int result = setup.spawn(&pid, program, argv);
    if (result == 0) pid_ = pid;
    return result;
  }

  // Waits for the end; the wait status (0 when there is no command).
  int wait() {
    int status = 0;
    if (pid_ <= 0) return status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

  // True, with the wait status, when the command has already ended.
  bool hasEnded(int* status) {
    *status = 0;
    if (pid_ <= 0) return true;
    int result;
    while ((result = ::waitpid(pid_, status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (result == 0) return false;
    pid_ = -1;
    return true;
  }

  // Ends a command still running; its outcome no longer matters.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
  }

  // What the command wrote to its error output (its first 1023 bytes),
  // surrounding white space removed; the null string when it wrote nothing.
  BtStr errorOutput() const {
    if (!errorOutput_.valid()) return BtStr();
    char text[kMaxCommandOutput + 1];
    const ssize_t size = ::pread(errorOutput_.get(), text, kMaxCommandOutput, 0);
    if (size <= 0) return BtStr();
    std::size_t begin = 0;
    std::size_t end = static_cast<std::size_t>(size);
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    if (begin == end) return BtStr();
    text[end] = '\0';
    return BtStr(text + begin);
  }

 private:
  pid_t pid_ = -1;
  FileDescriptor errorOutput_;
};

// Writes all bytes; a reader that went away gives EPIPE instead of a SIGPIPE
// that would end the process. 0 or an errno value.
int writeAllWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previousMask;
  ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &previousMask);

  int error = 0;
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  if (error == EPIPE && !wasPending) {
    // Take back the SIGPIPE this write raised before unblocking it.
    const struct timespec noWait = {0, 0};
    while (::sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  return error;
}

}  // namespace

// --- BtCompPipe: a named pipe with its command ---------------------------------

class BtCompPipe {
 public:
  enum class Direction { kRead, kWrite };

  BtCompPipe(Direction direction, const CommandLine& command, const BtStr& file,
             ErrorChain* chain)
      : direction_(direction), command_(command), file_(file), chain_(chain),
        buffer_(*this) {}
  ~BtCompPipe() {
    end_.reset();
    child_.stop();
    guard_.reset();
    // Released once removed: a signal in between finds nothing to remove.
    if (!path_.isNull()) ::unlink(path_.c_str());
    BtReleaseTempPath(registration_);
  }
  BtCompPipe(const BtCompPipe&) = delete;
  BtCompPipe& operator=(const BtCompPipe&) = delete;

  const BtStr& path() const { return path_; }
  std::streambuf* buffer() { return &buffer_; }
  // The stream whose state a failed decompression sets to bad.
  void setStream(std::ios* stream) { stream_ = stream; }
  // The descriptor the compressor writes the file to (output only).
  void setOutput(int fd) { output_ = fd; }

  // Makes the pipe "<BtTempDir()>/<stem><sequence>.<pid>", starts the command
  // found at program and opens this side's end. False, with the messages
  // pushed, when anything failed.
  bool start(const char* stem, int sequence, std::atomic<int>& counter, const BtStr& program) {
    if (!makePipe(stem, sequence, counter)) return false;
    if (!startCommand(program)) return false;
    const int flags = (direction_ == Direction::kRead ? O_RDONLY : O_WRONLY) | O_CLOEXEC;
    end_ = FileDescriptor(::open(path_.c_str(), flags));
    if (!end_.valid()) {
      BtPushSystemError(chain_, errno);
      pushError(chain_, BtStr(generalFailure()));
      return false;
    }
    // From now on the command's end is the only other one: when it closes,
    // reading sees the end of the data and writing fails.
    guard_.reset();
    return true;
  }

  // Closes this side and ends the command. True when everything succeeded.
  // readFailed (input only): the caller's read already failed, so the
  // command may be stopped without reading the rest of its data.
  bool finish(bool readFailed = false) {
    if (direction_ == Direction::kWrite) return finishWriting();
    return finishReading(readFailed);
  }

  // The read side's data ended (readError 0) or reading failed.
  void dataEnded(int readError) {
    if (ended_) return;
    ended_ = true;
    bool ok;
    if (readError != 0) {
      end_.reset();
      child_.stop();
      BtPushSystemError(chain_, readError);
      pushError(chain_, BtStr(kDecompressFailed));
      ok = false;
    } else {
      ok = checkOutcome(child_.wait());
    }
    if (!ok) {
      failed_ = true;
      if (stream_ != nullptr) stream_->setstate(std::ios_base::badbit);
    }
  }

  // Writes the bytes to the command; false after any failed write.
  bool write(const char* data, std::size_t size) {
    if (writeError_ != 0) return false;
    writeError_ = writeAllWithoutSigpipe(end_.get(), data, size);
    return writeError_ == 0;
  }

  int readSome(char* data, std::size_t size, int* error) {
    ssize_t got;
    while ((got = ::read(end_.get(), data, size)) < 0 && errno == EINTR) {
    }
    *error = got < 0 ? errno : 0;
    return static_cast<int>(got);
  }

  bool ended() const { return ended_; }

 private:
  // The input side reads the pipe through this buffer; the output side
  // writes through it.
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(BtCompPipe& pipe) : pipe_(pipe) {}

    // Output: hands the buffered bytes to the command.
    bool flush() {
      const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
      if (data_ == nullptr || size == 0) return !pipe_.writeFailed();
      const bool ok = pipe_.write(pbase(), size);
      setp(data_.get(), data_.get() + kPipeBufferSize);
      return ok;
    }

   protected:
    int_type underflow() override {
      if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
      if (pipe_.ended()) return traits_type::eof();
      ensureStorage();
      // The last bytes before a refill stay in front of it, so that a reader
      // can put them back.
      char* const fresh = data_.get() + kPutbackSize;
      const std::size_t keep =
          eback() == nullptr ? 0
                             : std::min(kPutbackSize, static_cast<std::size_t>(gptr() - eback()));
      if (keep > 0) std::memmove(fresh - keep, gptr() - keep, keep);
      int error = 0;
      const int got = pipe_.readSome(fresh, kPipeBufferSize, &error);
      if (got <= 0) {
        setg(fresh - keep, fresh, fresh);
        pipe_.dataEnded(error);
        return traits_type::eof();
      }
      setg(fresh - keep, fresh, fresh + got);
      return traits_type::to_int_type(*gptr());
    }

    int_type overflow(int_type c) override {
      if (data_ == nullptr) {
        ensureStorage();
        setp(data_.get(), data_.get() + kPipeBufferSize);
      } else if (!flush()) {
        return traits_type::eof();
      }
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
      return c;
    }

    int sync() override { return pptr() == nullptr || flush() ? 0 : -1; }

   private:
    void ensureStorage() {
      if (data_ == nullptr) data_ = std::make_unique<char[]>(kPutbackSize + kPipeBufferSize);
    }

    BtCompPipe& pipe_;
    std::unique_ptr<char[]> data_;
  };

  const char* generalFailure() const {
    return direction_ == Direction::kRead ? kDecompressFailed : kCompressFailed;
  }
  bool writeFailed() const { return writeError_ != 0; }

  bool makePipe(const char* stem, int sequence, std::atomic<int>& counter) {
    BtStr candidate;
    int error = 0;
    for (int attempt = 0; attempt < kFifoNameAttempts; ++attempt) {
      candidate.format("%s/%s%d.%d", BtTempDir(), stem, sequence, static_cast<int>(::getpid()));
      // An interrupted process removes the pipe in its signal handler; the
      // name is registered first and marked once made, so that a signal
      // never removes a pipe of the same name that someone else made.
      const int registration = BtRegisterTempPath(candidate.c_str());
      bool made = false;
      {
        // An interrupt while the pipe is made waits for the mark.
        const BtInterruptsHeld held;
        made = ::mkfifo(candidate.c_str(), 0600) == 0;
        error = made ? 0 : errno;
        if (made) BtMarkTempPathCreated(registration);
      }
      if (made) {
        path_ = candidate;
        registration_ = registration;
        // Holding both ends lets each side open its own end without waiting
        // for the other.
        guard_ = FileDescriptor(::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (guard_.valid()) return true;
        error = errno;
        break;
      }
      BtReleaseTempPath(registration);
      // A name left by an earlier process with our pid, or taken by someone
      // else: try the next number.
      if (error != EEXIST) break;
      sequence = counter.fetch_add(1);
    }
    BtPushSystemError(chain_, error);
    pushErrorf(chain_, "Unable to create named pipe \"%s\".", candidate.c_str());
    return false;
  }

  bool startCommand(const BtStr& program) {
    // A name beginning with '-' must not read as an option.
    const BtStr fileArgument = file_.c_str()[0] == '-' ? "./" + file_ : file_;
    char* argv[4] = {};
    int argc = 0;
    argv[argc++] = const_cast<char*>(command_.program);
    if (command_.option != nullptr) argv[argc++] = const_cast<char*>(command_.option);

    SpawnSetup setup;
    child_.captureErrorOutput(setup);
    if (direction_ == Direction::kRead) {
      argv[argc++] = const_cast<char*>(fileArgument.c_str());
      setup.open(STDIN_FILENO, "/dev/null", O_RDONLY);
      setup.open(STDOUT_FILENO, path_.c_str(), O_WRONLY);
    } else {
      setup.open(STDIN_FILENO, path_.c_str(), O_RDONLY);
      setup.dup(output_, STDOUT_FILENO);
    }
    const int error = child_.start(program.c_str(), argv, setup);
    if (error == 0) return true;
    BtPushSystemError(chain_, error);
    pushError(chain_, BtStr(generalFailure()));
    return false;
  }

  // Pushes the messages of a failed command, the last one general (null:
  // "Unable to decompress file." or "Unable to compress file."); true when
  // it succeeded.
  bool checkOutcome(int status, const char* general = nullptr) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    const BtStr said = child_.errorOutput();
    if (!said.isNull()) pushError(chain_, said);
    if (WIFSIGNALED(status)) {
      pushErrorf(chain_, "Command '%s' for '%s' ended by signal %d.", command_.program,
                 file_.c_str(), WTERMSIG(status));
    } else {
      pushErrorf(chain_, "Command '%s' for '%s' ended with exit status %d.", command_.program,
                 file_.c_str(), WEXITSTATUS(status));
    }
    pushError(chain_, BtStr(general != nullptr ? general : generalFailure()));
    return false;
  }

  bool finishReading(bool readFailed) {
    if (ended_) {
      end_.reset();
      return !failed_;
    }
    ended_ = true;
    if (readFailed) {
      // Closed before the end of the data of a read that failed anyway: only
      // a failure the command ended with on its own counts; a command still
      // running is stopped.
      int status = 0;
      if (child_.hasEnded(&status)) {
        end_.reset();
        return checkOutcome(status);
      }
      end_.reset();
      child_.stop();
      return true;
    }
    // A read that succeeded counts only with data the command vouches for:
    // the rest is read (the command checks a file's trailer at its end) and
    // the command must end with status 0.
    BtStr failure;
    failure.format("Unable to decompress %s.", file_.c_str());
    const int error = discardRest();
    end_.reset();
    if (error != 0) {
      child_.stop();
      BtPushSystemError(chain_, error);
      pushError(chain_, failure);
      return false;
    }
    return checkOutcome(child_.wait(), failure.c_str());
  }

  // Reads this side's end to the end of the data; 0 or an errno value.
  int discardRest() {
    const auto chunk = std::make_unique<char[]>(kPipeBufferSize);
    for (;;) {
      int error = 0;
      const int got = readSome(chunk.get(), kPipeBufferSize, &error);
      if (got == 0) return 0;
      if (got < 0) return error;
    }
  }

  bool finishWriting() {
    if (ended_) return !failed_;
    ended_ = true;
    buffer_.flush();
    end_.reset();  // the command sees the end of its input
    bool ok = checkOutcome(child_.wait());
    if (ok && writeError_ != 0) {
      BtPushSystemError(chain_, writeError_);
      pushError(chain_, BtStr(kCompressFailed));
      ok = false;
    }
    failed_ = !ok;
    return ok;
  }

  const Direction direction_;
  const CommandLine command_;
  const BtStr file_;
  ErrorChain* const chain_;
  BtStr path_;              // the pipe; null until made
  int registration_ = -1;   // its slot among the paths the signal handlers remove
  FileDescriptor guard_;    // both ends of the pipe, held while starting
  ChildProcess child_;
  FileDescriptor end_;      // this side's end
  Buffer buffer_;
  std::ios* stream_ = nullptr;
  int output_ = -1;
  int writeError_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

namespace {

// Finds the command on PATH and starts it on a new pipe; null, with the
// messages pushed, when that failed.
std::unique_ptr<BtCompPipe> startPipe(BtCompPipe::Direction direction, const BtStr& file,
                                      const BtStr& kind, int sequence, ErrorChain* chain,
                                      int output = -1) {
  const CompressionCommands* commands = findCommands(kind, chain);
  if (commands == nullptr) return nullptr;
  const bool reading = direction == BtCompPipe::Direction::kRead;
  const CommandLine& command = reading ? commands->decompress : commands->compress;
  BtStr program;
  if (!BtFindInPath(command.program, &program)) {
    pushErrorf(chain,
               reading ? "Cannot find command '%s' to uncompress\n'%s'.\nThis command needs "
                         "to be in your path."
                       : "Cannot find command '%s' to compress\n'%s'.\nThis command needs to "
                         "be in your path.",
               command.program, file.c_str());
    return nullptr;
  }
  auto pipe = std::make_unique<BtCompPipe>(direction, command, file, chain);
  pipe->setOutput(output);
  const bool started =
      reading ? pipe->start("compifstream", sequence, inputStreamCounter, program)
              : pipe->start("compofstream", sequence, outputStreamCounter, program);
  if (!started) return nullptr;
  return pipe;
}

}  // namespace

// --- BtCompIFStream ------------------------------------------------------------

BtCompIFStream::BtCompIFStream() : sequence_(inputStreamCounter.fetch_add(1)) {
  // Plain files are read through a buffer that refuses non-regular files and
  // never throws; it is installed at once so that a buffer given with
  // pubsetbuf before open() is used.
  file_.setStream(this);
  std::ios::rdbuf(&file_);
}

BtCompIFStream::BtCompIFStream(const char* path, ErrorChain* chain,
                               std::ios_base::openmode mode)
    : BtCompIFStream() {
  open(path, chain, mode);
}

BtCompIFStream::~BtCompIFStream() {
  if (pipe_) close();
}

void BtCompIFStream::open(const char* path, ErrorChain* chain, std::ios_base::openmode mode) {
  chain = chainOrGlobal(chain);
  if (path == nullptr || is_open()) {
    setstate(std::ios_base::failbit);
    return;
  }
  BtStr kind;
  BtStr name(path);
  if (!BtCompressionKind(path, &kind)) name = BtResolveCompressedName(path);
  isCompressed_ = BtCompressionKind(name.c_str(), &kind);
  if (isCompressed_ && fileExists(name.c_str())) {
    openCompressed(name, kind, chain);
    return;
  }
  if (!BtCheckReadable(path, chain) || file_.openRegular(name.c_str(), mode, chain) == nullptr) {
    setstate(std::ios_base::failbit);
    return;
  }
  clear();
}

void BtCompIFStream::openCompressed(const BtStr& name, const BtStr& kind, ErrorChain* chain) {
  if (!BtCheckReadable(name.c_str(), chain)) {
    setstate(std::ios_base::failbit);
    return;
  }
  chain_ = chain;
  headAtOpen_ = chain->head();
  pipe_ = startPipe(BtCompPipe::Direction::kRead, name, kind, sequence_, chain);
  if (!pipe_) {
    setstate(std::ios_base::failbit);
    return;
  }
  pipe_->setStream(this);
  std::ios::rdbuf(pipe_->buffer());  // also clears the state
}

bool BtCompIFStream::is_open() const {
  return pipe_ != nullptr || file_.is_open();
}

void BtCompIFStream::close() {
  if (!pipe_) {
    if (file_.close() == nullptr) setstate(std::ios_base::failbit);
    return;
  }
  // A read failed when the stream broke or an error was pushed since the
  // open; an error that was already there tells nothing about this read.
  const bool readFailed = bad() || (chain_->newestIsError() && chain_->head() != headAtOpen_);
  const bool ok = pipe_->finish(readFailed);
  const std::ios_base::iostate state = rdstate();
  std::ios::rdbuf(&file_);
  clear(state);
  pipe_.reset();
  if (!ok) setstate(std::ios_base::failbit);
}

BtStr BtCompIFStream::pipePath() const {
  return pipe_ ? pipe_->path() : BtStr();
}

// --- BtCompOFStream ------------------------------------------------------------

BtCompOFStream::BtCompOFStream() : sequence_(outputStreamCounter.fetch_add(1)) {}

BtCompOFStream::BtCompOFStream(const char* path, ErrorChain* chain,
                               std::ios_base::openmode mode)
    : BtCompOFStream() {
  open(path, chain, mode);
}

BtCompOFStream::~BtCompOFStream() {
  // As a std stream, the destructor closes: what was written is put in place
  // when nothing failed. A writer that gives up calls discard() first; one
  // cut short by an exception leaves its file as discard() would.
  if (!is_open()) return;
  if (file_.keepsFileWhenLetGo()) {
    close();
  } else {
    discard();
  }
}

void BtCompOFStream::open(const char* path, ErrorChain* chain, std::ios_base::openmode mode) {
  chain = chainOrGlobal(chain);
  chain_ = chain;
  if (path == nullptr || is_open()) {
    setstate(std::ios_base::failbit);
    return;
  }
  BtStr kind;
  if (BtCompressionKind(path, &kind)) {
    openCompressed(path, kind, mode, chain);
    return;
  }
  if (!BtCheckWritable(path, chain) || !file_.open(path, chain)) {
    setstate(std::ios_base::failbit);
    return;
  }
  std::ios::rdbuf(&file_);  // also clears the state
}

void BtCompOFStream::openCompressed(const char* path, const BtStr& kind,
                                    std::ios_base::openmode /*mode*/, ErrorChain* chain) {
  if (!BtCheckWritable(path, chain) || !file_.open(path, chain)) {
    setstate(std::ios_base::failbit);
    return;
  }
  // The compressor writes into the temporary file; close() puts it in place.
  pipe_ = startPipe(BtCompPipe::Direction::kWrite, BtStr(path), kind, sequence_, chain,
                    file_.fd());
  if (!pipe_) {
    file_.discard();
    setstate(std::ios_base::failbit);
    return;
  }
  std::ios::rdbuf(pipe_->buffer());  // also clears the state
}

bool BtCompOFStream::is_open() const {
  return pipe_ != nullptr || file_.isOpen();
}

void BtCompOFStream::close() {
  if (!is_open()) {
    setstate(std::ios_base::failbit);
    return;
  }
  const bool piped = !pipe_ || pipe_->finish();
  const std::ios_base::iostate state = rdstate();
  std::ios::rdbuf(BtOFStream::rdbuf());
  clear(state);
  pipe_.reset();
  // Only a file written whole, the compressor's success included, by a
  // writer that did not fail the stream, replaces the target.
  if (!file_.commit(piped && !fail(), chain_)) setstate(std::ios_base::failbit);
}

void BtCompOFStream::discard() {
  // The compressor is stopped without a word: its output is not wanted.
  pipe_.reset();
  const std::ios_base::iostate state = rdstate();
  std::ios::rdbuf(BtOFStream::rdbuf());
  clear(state);
  file_.discard();
}

BtStr BtCompOFStream::pipePath() const {
  return pipe_ ? pipe_->path() : BtStr();
}

bool BtCheckReadableCompressed(const char* path, ErrorChain* chain) {
  return BtCheckReadable(BtResolveCompressedName(path).c_str(), chain);
}
