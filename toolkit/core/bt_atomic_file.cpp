#include "toolkit/core/bt_atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <string>

#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_process.h"

namespace {

constexpr int kTemporaryNameAttempts = 100;
constexpr int kMaxLinkHops = 40;
constexpr std::size_t kBufferSize = 65536;
constexpr std::size_t kSuffixLength = 6;
// Room for the dot, ".tmp-" and the suffix within one name's 255 bytes.
constexpr std::size_t kMaxNamePart = 255 - 1 - 5 - kSuffixLength;

// The directory part of path ("." when it has none).
std::string directoryOf(const std::string& path) {
  BtStr dir;
  BtSplitPath(path.c_str(), &dir, nullptr, nullptr);
  return dir.isNull() ? "." : dir.c_str();
}

// The last component of path.
std::string fileNameOf(const std::string& path) {
  BtStr name;
  BtStr ext;
  BtSplitPath(path.c_str(), nullptr, &name, &ext);
  std::string whole = name.isNull() ? "" : name.c_str();
  if (!ext.isNull()) whole += std::string(".") + ext.c_str();
  return whole;
}

// Follows symbolic links from path to the file a save replaces. Answers 0
// with *resolved set (and *existing, with that file's status when it
// exists), ELOOP for too many links, or -1 when the file exists and is not
// regular.
int resolveTarget(const std::string& path, std::string* resolved,
                  std::optional<struct stat>* existing) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0) {
      // Missing (a new file) or not reachable: creating the temporary file
      // next to it tells which.
      *resolved = current;
      return 0;
    }
    if (S_ISREG(info.st_mode)) {
      *resolved = current;
      *existing = info;
      return 0;
    }
    if (!S_ISLNK(info.st_mode)) return -1;
    char link[PATH_MAX];
    const ssize_t size = ::readlink(current.c_str(), link, sizeof link - 1);
    if (size < 0) {
      *resolved = current;
      return 0;
    }
    const std::string text(link, static_cast<std::size_t>(size));
    if (!text.empty() && text[0] == '/') {
      current = text;
    } else {
      const std::string dir = directoryOf(current);
      current = (dir == "/" ? "" : dir) + "/" + text;
    }
  }
  return ELOOP;
}

// Six characters from [0-9A-Za-z], different on every call.
std::string randomSuffix() {
  static std::atomic<unsigned> counter{0};
  static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  unsigned long long bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    bits = static_cast<unsigned long long>(now.tv_nsec) * 6364136223846793005ULL +
           static_cast<unsigned long long>(::getpid());
  }
  bits += static_cast<unsigned long long>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ULL;
  std::string suffix;
  for (std::size_t i = 0; i < kSuffixLength; ++i) {
    suffix += kAlphabet[bits % 62];
    bits /= 62;
  }
  return suffix;
}

// Gives the temporary file the replaced file's owner and group where the
// process may set them (else its group alone, else neither), then its
// permission bits: after the owner, whose change clears the set-id bits. A
// step the process may not take is skipped: the owner or group stays the
// process's own, the mode stays 0600 (no other user can read the file).
void takeOwnerAndMode(int fd, const struct stat& replaced) {
  if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
    const int groupOnly = ::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
    static_cast<void>(groupOnly);
  }
  const int permissions = ::fchmod(fd, replaced.st_mode & 07777);
  static_cast<void>(permissions);
}

// Makes the directory entry durable; a failure changes nothing for the
// caller, whose file is already in place.
void syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// --- BtAtomicFile ---------------------------------------------------------------------

BtAtomicFile::~BtAtomicFile() { discard(); }

BtStr BtAtomicFile::temporaryPrefix(const BtStr& fileName) {
  const std::string name = fileName.isNull() ? "" : fileName.c_str();
  return BtStr(("." + name.substr(0, kMaxNamePart) + ".tmp-").c_str());
}

BtStr BtAtomicFile::replacedPathFor(const char* target) {
  const std::string given = target != nullptr ? target : "";
  std::string replaced;
  std::optional<struct stat> existing;
  if (given.empty() || resolveTarget(given, &replaced, &existing) != 0) {
    return BtStr(given.c_str());
  }
  return BtStr(replaced.c_str());
}

bool BtAtomicFile::open(const char* target, ErrorChain* chain) {
  chain = chainOrGlobal(chain);
  const std::string given = target != nullptr ? target : "";
  if (isOpen()) {
    pushErrorf(chain, "Unable to create a temporary file for \"%s\".", given.c_str());
    return false;
  }
  std::string replaced;
  std::optional<struct stat> existing;
  const int resolution = given.empty() ? ENOENT : resolveTarget(given, &replaced, &existing);
  if (resolution < 0) {
    pushErrorf(chain, "File \"%s\" is not a regular file.", given.c_str());
    return false;
  }
  if (resolution > 0) {
    BtPushSystemError(chain, resolution);
    pushErrorf(chain, "Unable to create a temporary file for \"%s\".", given.c_str());
    return false;
  }
  const std::string dir = directoryOf(replaced);
  const std::string prefix = (dir == "/" ? "" : dir) + "/" +
                             temporaryPrefix(BtStr(fileNameOf(replaced).c_str())).c_str();
  // A replaced file's contents must not be readable by more users than the
  // file itself allows, not even for a moment.
  const mode_t mode = existing ? 0600 : 0666;
  int error = EEXIST;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && error == EEXIST; ++attempt) {
    const std::string candidate = prefix + randomSuffix();
    // Registered first and marked once made: a signal removes the file this
    // process made, never one of the same name that another process holds.
    const int registration = BtRegisterTempPath(candidate.c_str());
    int fd = -1;
    {
      // An interrupt during the open waits for the mark, then removes the file.
      const BtInterruptsHeld held;
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      error = fd >= 0 ? 0 : errno;
      if (fd >= 0) BtMarkTempPathCreated(registration);
    }
    if (fd >= 0) {
      if (existing) {
        takeOwnerAndMode(fd, *existing);
        keptMode_ = existing->st_mode & 07777;
      }
      fd_ = fd;
      registration_ = registration;
      target_ = BtStr(given.c_str());
      replaced_ = BtStr(replaced.c_str());
      temporary_ = BtStr(candidate.c_str());
      return true;
    }
    BtReleaseTempPath(registration);
  }
  BtPushSystemError(chain, error);
  pushErrorf(chain, "Unable to create a temporary file for \"%s\".", given.c_str());
  return false;
}

bool BtAtomicFile::commit(ErrorChain* chain) {
  chain = chainOrGlobal(chain);
  if (!isOpen()) return false;
  // A write by a process that may not keep them (without CAP_FSETID) clears
  // the set-id bits: every write, the compressor's included, is over now, so
  // the replaced file's bits are given again. Skipped where not permitted.
  if (keptMode_) {
    const int permissions = ::fchmod(fd_, *keptMode_);
    static_cast<void>(permissions);
  }
  int error = ::fsync(fd_) == 0 ? 0 : errno;
  // EINVAL: a file system without fsync; the data still reaches the file.
  if (error == EINVAL) error = 0;
  const int closed = ::close(fd_);
  fd_ = -1;
  if (error == 0 && closed != 0) error = errno;
  if (error != 0) {
    BtPushSystemError(chain, error);
    pushErrorf(chain, "Unable to write \"%s\".", target_.c_str());
    discard();
    return false;
  }
  if (::rename(temporary_.c_str(), replaced_.c_str()) != 0) {
    BtPushSystemError(chain, errno);
    pushErrorf(chain, "Unable to replace \"%s\".", target_.c_str());
    discard();
    return false;
  }
  syncDirectory(directoryOf(replaced_.c_str()));
  reset();
  return true;
}

void BtAtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.isNull()) ::unlink(temporary_.c_str());
  reset();
}

void BtAtomicFile::reset() {
  // Released only once the temporary file is gone or renamed: a signal in
  // between finds nothing to remove, never a file left unknown.
  BtReleaseTempPath(registration_);
  registration_ = -1;
  fd_ = -1;
  keptMode_.reset();
  target_ = BtStr();
  replaced_ = BtStr();
  temporary_ = BtStr();
}

// --- BtFdOutBuf ---------------------------------------------------------------------------

BtFdOutBuf::BtFdOutBuf(int fd) : fd_(fd), data_(std::make_unique<char[]>(kBufferSize)) {
  setp(data_.get(), data_.get() + kBufferSize);
}

void BtFdOutBuf::attach(int fd) {
  fd_ = fd;
  error_ = 0;
  setp(data_.get(), data_.get() + kBufferSize);
}

bool BtFdOutBuf::writeOut(const char* data, std::size_t size) {
  if (error_ != 0) return false;
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (written == 0) {
      error_ = EIO;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool BtFdOutBuf::flush() {
  const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
  setp(data_.get(), data_.get() + kBufferSize);
  if (size == 0) return error_ == 0;
  return writeOut(data_.get(), size);
}

BtFdOutBuf::int_type BtFdOutBuf::overflow(int_type c) {
  if (!flush()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize BtFdOutBuf::xsputn(const char* data, std::streamsize size) {
  const std::size_t count = static_cast<std::size_t>(size);
  const std::size_t room = static_cast<std::size_t>(epptr() - pptr());
  if (count <= room) {
    std::memcpy(pptr(), data, count);
    pbump(static_cast<int>(count));
    return size;
  }
  // Too big for the buffer: what is buffered goes first, then the block.
  if (!flush()) return 0;
  if (count < kBufferSize) {
    std::memcpy(pptr(), data, count);
    pbump(static_cast<int>(count));
    return size;
  }
  return writeOut(data, count) ? size : 0;
}

int BtFdOutBuf::sync() { return flush() ? 0 : -1; }

// --- BtAtomicFileBuf ---------------------------------------------------------------------

BtAtomicFileBuf::BtAtomicFileBuf() : exceptionsAtStart_(std::uncaught_exceptions()) {}

bool BtAtomicFileBuf::open(const char* path, ErrorChain* chain) {
  if (!file_.open(path, chain)) return false;
  attach(file_.fd());
  return true;
}

bool BtAtomicFileBuf::commit(bool written, ErrorChain* chain) {
  const bool flushed = flush();
  // A write that failed (a full disk, a file-size limit) says why under the
  // writer's own message.
  if (error() != 0) BtPushSystemError(chainOrGlobal(chain), error());
  const bool whole = flushed && written;
  attach(-1);
  if (!whole || !file_.commit(chain)) {
    file_.discard();
    return false;
  }
  return true;
}

void BtAtomicFileBuf::discard() {
  attach(-1);
  file_.discard();
}

bool BtAtomicFileBuf::keepsFileWhenLetGo() const {
  // A count above the one at construction: this stream's owner is being
  // unwound by an exception thrown since (a stream made while an earlier
  // exception unwinds still counts from there).
  return std::uncaught_exceptions() <= exceptionsAtStart_;
}

// --- BtAtomicOFStream -----------------------------------------------------------------------

BtAtomicOFStream::BtAtomicOFStream() : std::ostream(nullptr) { rdbuf(&buffer_); }

BtAtomicOFStream::BtAtomicOFStream(const char* path, ErrorChain* chain) : BtAtomicOFStream() {
  open(path, chain);
}

BtAtomicOFStream::~BtAtomicOFStream() {
  if (!is_open()) return;
  if (buffer_.keepsFileWhenLetGo()) {
    close();
  } else {
    discard();
  }
}

void BtAtomicOFStream::open(const char* path, ErrorChain* chain) {
  chain_ = chainOrGlobal(chain);
  if (is_open() || !buffer_.open(path, chain_)) {
    setstate(std::ios_base::failbit);
    return;
  }
  clear();
}

void BtAtomicOFStream::close() {
  if (!is_open()) {
    setstate(std::ios_base::failbit);
    return;
  }
  if (!buffer_.commit(!fail(), chain_)) setstate(std::ios_base::failbit);
}

void BtAtomicOFStream::discard() { buffer_.discard(); }
