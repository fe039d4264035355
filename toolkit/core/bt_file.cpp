/*
 * Answers questions about paths and files, opens, copies and creates them, and turns failures into
 * messages on an ErrorChain. The path functions work on text alone, except where a name is looked
 * up on disk or anchored at the current directory; the queries wrap access, stat and lstat, and
 * the checks build on both. Code that must know a file's type or time opens it without blocking
 * and then uses fstat on the descriptor, so the answer is about the file actually opened. errno
 * carries the reason between steps, so it is read or saved before another call can replace it.
 */
#include "toolkit/core/bt_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_env.h"
#include "toolkit/core/bt_str_text.h"

namespace {

// The file-mode value: constant-initialised, so usable before main.
int fileModeValue = 0666;

constexpr const char kCwdFailure[] =
    "Could not get absolute path of current working directory.\n";
constexpr const char kSelfExe[] = "/proc/self/exe";

// length must be strlen(text). The n test comes first because text + length - n would otherwise
// point before the start of a text shorter than the suffix.
bool endsWith(const char* text, std::size_t length, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return length >= n && std::memcmp(text + length - n, suffix, n) == 0;
}

// The copy a trailing separator is dropped from: one '/' or, failing that,
// one '\'.
std::string withoutTrailingSeparator(const char* path) {
  std::string copy(path);
  if (!copy.empty() && (copy.back() == '/' || copy.back() == '\\')) {
    copy.pop_back();
  }
  return copy;
}

// Position of the last '/', or failing that the last '\'.
std::string::size_type lastSeparator(const std::string& text) {
  const std::string::size_type slash = text.rfind('/');
  // A '\' counts only when the text holds no '/' at all: in "a/b\c" the separator is at 1, so the
  // last component is "b\c".
  return slash != std::string::npos ? slash : text.rfind('\\');
}

// Owns the malloc'd text for the moment it takes to build the BtStr, so callers have nothing to
// free. Take errno into a variable before other calls and pass that in.
BtStr systemErrorText(int errnum) {
  char* text = BtErrorText(errnum);
  BtStr result(text);
  std::free(text);
  return result;
}

// Opens for reading without blocking on a FIFO; -1 on failure.
int openForReading(const char* path) {
  // O_NONBLOCK stays set on the returned descriptor. Callers that go on to read must clear it, as
  // BtOpenRegularFile does; the others just call fstat and close.
  return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// open() that fails at once instead of waiting for the other end of a FIFO;
// the descriptor then blocks as usual.
int openWithoutWaiting(const char* path, int flags, mode_t mode = 0) {
  const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
  // Reads the current flags and writes them back without O_NONBLOCK, so the access mode and other
  // status flags are kept. Without this, later reads or writes on a FIFO could fail with EAGAIN
  // instead of waiting.
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Resolves ".", ".." and empty components of an absolute path.
BtStr normalizeAbsolute(const std::string& path) {
  // Works as a stack over the text alone: "/a/./b//../c" pushes a and b, pops b at "..", then
  // pushes c, giving "/a/c". Symbolic links are not consulted, so the result of ".." can differ
  // from what the kernel would reach through a linked directory.
  std::vector<std::string> components;
  std::string::size_type start = 0;
  // start may equal the size, when the path ends in '/': find then gives npos and substr an empty
  // component, which is dropped. The next start is size + 1, which ends the loop.
  while (start <= path.size()) {
    std::string::size_type end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    if (component == "..") {
      if (!components.empty()) components.pop_back();  // "/.." is "/"
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    start = end + 1;
  }
  if (components.empty()) return BtStr("/");
  std::string result;
  for (const std::string& component : components) {
    result += '/';
    result += component;
  }
  return BtStr(result.c_str());
}

// Compares device and inode, so hard links, symbolic links and different spellings of one file all
// match. If either stat fails the answer is false, which is what a copy to a target that does not
// exist yet relies on.
bool sameFile(const char* a, const char* b) {
  struct stat sa;
  struct stat sb;
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Selects the text of either strerror_r form: the GNU one answers a pointer
// (possibly to a static string, leaving the buffer untouched), the XSI one an
// int status with the text in the buffer.
[[maybe_unused]] const char* strerrorText(const char* result, const char*) {
  return result;
}
// A nonzero status gives fixed text, since the buffer's content is not relied on after a failure.
[[maybe_unused]] const char* strerrorText(int status, const char* buffer) {
  return status == 0 ? buffer : "Unknown error";
}

// Looks at the disk on each call, so the answer can move between the plain and the compressed name
// as files come and go.
BtStr resolvedName(const BtStr& path, bool allowCompressed) {
  return allowCompressed ? BtResolveCompressedName(path.c_str()) : path;
}

}  // namespace

// --- Path text -----------------------------------------------------------------

BtStr BtBaseName(const char* path) {
  if (path == nullptr || *path == '\0') return BtStr();
  const std::string copy = withoutTrailingSeparator(path);
  const std::string::size_type separator = lastSeparator(copy);
  // Returns path rather than copy, which keeps the trailing separator when it was the only one.
  if (separator == std::string::npos) return BtStr(path);
  return BtStr(copy.c_str() + separator + 1);
}

BtStr BtDirName(const char* path) {
  if (path == nullptr || *path == '\0' || std::strcmp(path, "/") == 0) {
    return BtStr();
  }
  // Dropping the trailing separator first makes "/a/" behave like "/a": the last separator is then
  // at 0 and the root is returned instead of an empty text. Only one separator is removed at the
  // cut, so "a//b" gives "a/".
  const std::string copy = withoutTrailingSeparator(path);
  const std::string::size_type separator = lastSeparator(copy);
  if (separator == std::string::npos) return BtStr();
  if (separator == 0) return BtStr("/");
  return BtStr(copy.c_str(), static_cast<int>(separator));
}

void BtSplitPath(const char* path, BtStr* dir, BtStr* name, BtStr* ext) {
  if (dir) dir->setNull();
  if (name) name->setNull();
  if (ext) ext->setNull();
  if (path == nullptr) return;

  const BtStr directory = BtDirName(path);
  if (dir) *dir = directory;

  std::string rest(path);
  if (!directory.isNull()) {
    // The directory is a prefix of the path, so it is found at 0. For "/a/b.tar.gz" erasing "/a"
    // leaves "/b.tar.gz", the leading '/' goes, and the split at the last '.' gives "b.tar" and
    // "gz". For "/x.c" the directory is "/" itself, so no '/' is left to remove.
    const std::string::size_type at = rest.find(directory.c_str());
    if (at != std::string::npos) rest.erase(at, directory.length());
    if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  }
  const std::string::size_type dot = rest.rfind('.');
  if (dot != std::string::npos) {
    if (name) *name = BtStr(rest.c_str(), static_cast<int>(dot));
    if (ext) *ext = BtStr(rest.c_str() + dot + 1);
  } else if (!rest.empty() && name) {
    *name = BtStr(rest.c_str());
  }
}

BtStr BtJoinPath(const BtStr& dir, const BtStr& name) {
  // Null is tested before length, because null means no answer and must carry through, while an
  // empty directory is a valid operand.
  if (dir.isNull() || name.isNull()) return BtStr();
  if (dir.length() == 0) return name;
  if (dir[dir.length() - 1] == '/') return dir + name;
  return dir + "/" + name;
}

BtStr BtJoinPathExt(const BtStr& dir, const BtStr& name, const BtStr& ext) {
  if (name.isNull() || ext.isNull()) return BtStr();
  return BtJoinPath(dir, name + "." + ext);
}

bool BtIsAbsolutePath(const BtStr& path) {
  return !path.isNull() && path.length() > 0 && path[0] == '/';
}

bool BtCompressionKind(const char* name, BtStr* kind) {
  if (name == nullptr) return false;
  const std::size_t length = std::strlen(name);
  const char* match = nullptr;
  // Each minimum length is the suffix length plus one, so a bare ".gz" (3 characters, 4 needed) is
  // not taken for a compressed file.
  if (length >= 3 && endsWith(name, length, ".Z")) {
    match = "Z";
  } else if (length >= 4 && endsWith(name, length, ".gz")) {
    match = "gz";
  } else if (length >= 6 && endsWith(name, length, ".jpeg")) {
    match = "jpeg";
  }
  if (match == nullptr) return false;
  if (kind) *kind = match;
  return true;
}

BtStr BtStripCompressionExt(const char* name, BtStr* ext) {
  if (name == nullptr) return BtStr();
  const std::size_t length = std::strlen(name);
  // The guard goes by length, not by suffix: ".Z" comes back whole, whereas ".gz" has 3
  // characters, passes it and leaves a name of length 0.
  if (length <= 2) return BtStr(name);
  for (const char* suffix : {".gz", ".Z"}) {
    if (endsWith(name, length, suffix)) {
      if (ext) *ext = suffix;
      return BtStr(name, static_cast<int>(length - std::strlen(suffix)));
    }
  }
  if (ext) ext->setNull();
  return BtStr(name);
}

BtStr BtResolveCompressedName(const char* name) {
  if (name == nullptr) return BtStr();
  const BtStr plain(name);
  // The plain file wins even when a compressed one lies beside it. When nothing is found the plain
  // name is returned, so a later failure is reported under the name the caller gave.
  if (fileExists(name)) return plain;
  for (const char* suffix : {".gz", ".Z"}) {
    const BtStr candidate = plain + suffix;
    if (fileExists(candidate.c_str())) return candidate;
  }
  return plain;
}

BtStr BtCurrentDir(ErrorChain* chain) {
  char buffer[4096];
  // The first character is tested as well as the result, because getcwd on Linux may yield a text
  // that begins with "(unreachable)" when the directory lies outside the process's root.
  if (::getcwd(buffer, sizeof buffer) != nullptr && buffer[0] == '/') {
    return BtStr(buffer);
  }
  if (chain == nullptr) {
    std::cerr << kCwdFailure;
    std::exit(1);
  }
  pushError(chain, BtStr(kCwdFailure));
  return BtStr();
}

// With base "sub", current directory "/home" and path "../x", the base becomes "/home/sub", the
// joined text "/home/sub/../x" and the result "/home/x". An absolute path ignores base and never
// asks for the current directory, so it cannot fail for lack of one.
BtStr BtAbsolutePath(const char* path, const char* base, ErrorChain* chain) {
  if (path == nullptr) return BtStr();
  if (path[0] == '/') return normalizeAbsolute(path);

  BtStr absoluteBase;
  if (base != nullptr && base[0] == '/') {
    absoluteBase = base;
  } else {
    // No base, or a relative one: anchor at the current directory.
    const BtStr cwd = BtCurrentDir(chain);
    // Reached with a null result only when a chain was given, since BtCurrentDir ends the process
    // without one. The chain then holds its message below this one.
    if (cwd.isNull()) {
      pushErrorf(chain, "Unable to determine absolute path for \"%s\".", path);
      return BtStr();
    }
    absoluteBase = base == nullptr ? cwd : BtJoinPath(cwd, BtStr(base));
  }
  return normalizeAbsolute(std::string(absoluteBase.c_str()) + "/" + path);
}

BtStr BtAbsolutePath(const char* path) {
  return BtAbsolutePath(path, static_cast<const char*>(nullptr),
                        static_cast<ErrorChain*>(nullptr));
}

BtStr BtAbsolutePath(const char* path, const char* base) {
  return BtAbsolutePath(path, base, static_cast<ErrorChain*>(nullptr));
}

BtStr BtAbsolutePath(const char* path, ErrorChain* chain) {
  return BtAbsolutePath(path, static_cast<const char*>(nullptr), chain);
}

// --- File-system queries ----------------------------------------------------------

bool fileExists(const char* path) { return path && ::access(path, F_OK) == 0; }
bool fileWritable(const char* path) { return path && ::access(path, W_OK) == 0; }
bool fileReadable(const char* path) { return path && ::access(path, R_OK) == 0; }
bool fileExecutable(const char* path) {
  return path && ::access(path, X_OK) == 0;
}

bool BtIsDirectory(const char* path, bool followLinks) {
  struct stat st;
  if (path == nullptr) return false;
  // lstat looks at the link itself, so without followLinks a symbolic link to a directory is not a
  // directory.
  const int rc = followLinks ? ::stat(path, &st) : ::lstat(path, &st);
  return rc == 0 && S_ISDIR(st.st_mode);
}

bool BtIsSymlink(const char* path) {
  struct stat st;
  return path && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// Reads the owner's execute bit whoever is running, unlike fileExecutable, which asks about the
// calling process. The regular-file test keeps out directories, whose execute bit means permission
// to search.
bool BtIsExecutableFile(const char* path) {
  struct stat st;
  return path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & S_IXUSR) != 0;
}

bool BtIsSocket(const char* path) {
  struct stat st;
  return path && ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool BtIsFifo(const char* path) {
  struct stat st;
  return path && ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

std::int64_t BtFileSize(const char* path) {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t BtFileModTime(const char* path, bool allowCompressed) {
  if (path == nullptr) return 0;
  const BtStr name = allowCompressed ? BtResolveCompressedName(path) : BtStr(path);
  // Opening, rather than a plain stat, is what makes an unreadable file give 0 like a missing one.
  // fstat then asks about that same open file, even if the name is replaced meanwhile.
  const int fd = openForReading(name.c_str());
  if (fd < 0) return 0;
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  return ok ? static_cast<std::int64_t>(st.st_mtime) : 0;
}

// --- Checks that explain themselves --------------------------------------------------

namespace {

// True for a regular file; otherwise pushes why the file is no data file.
bool explainNotRegular(const char* path, const struct stat& st, ErrorChain* chain) {
  if (S_ISREG(st.st_mode)) return true;
  const char* what = S_ISDIR(st.st_mode) ? " is a directory." : " is not a regular file.";
  pushError(chain, BtStr(path) + what);
  return false;
}

}  // namespace

int BtOpenRegularFile(const char* path, ErrorChain* chain) {
  if (path == nullptr) path = "";
  const int fd = openForReading(path);
  if (fd < 0) {
    // Saved at once, because the stat below can overwrite errno even though the caller needs the
    // reason the open failed.
    const int openError = errno;
    struct stat st;
    // Catches files such as sockets, which cannot be opened and so never reach the fstat test.
    // Directories are left out: one that fails to open is treated as an ordinary open failure,
    // with errno put back. A regular file makes explainNotRegular true and falls through the same
    // way.
    if (::stat(path, &st) == 0 && !S_ISDIR(st.st_mode) && !explainNotRegular(path, st, chain)) {
      errno = EINVAL;
      return -1;
    }
    errno = openError;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !explainNotRegular(path, st, chain)) {
    ::close(fd);
    // Set after close and the chain messages, since either may change errno.
    errno = EINVAL;
    return -1;
  }
  // Reads of the regular file block as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool BtCheckReadable(const char* path, ErrorChain* chain) {
  if (path == nullptr) path = "";
  const int fd = openForReading(path);
  if (fd >= 0) {
    struct stat st;
    const bool examined = ::fstat(fd, &st) == 0;
    ::close(fd);
    // A file that opened but could not be examined counts as readable; the refusal needs a type
    // known to be wrong.
    return !examined || explainNotRegular(path, st, chain);
  }
  const int openError = errno;
  struct stat st;
  // A socket does not open at all; it is still refused by its type.
  if (::stat(path, &st) == 0 && !S_ISDIR(st.st_mode) && !explainNotRegular(path, st, chain)) {
    return false;
  }
  // Every way on from here fails; a reference left in the path to a variable
  // that is unset is the likely cause, so it is named beneath the reason.
  BtPushUnsetVariableNotes(path, chain);
  // The tests run from the most specific cause to the least. An existing file that access reports
  // as readable and that is no directory falls through to the saved open error.
  if (!fileExists(path)) {
    pushErrorf(chain, "File does not exist.");
    pushErrorf(chain, "Unable to open \"%s\".", path);
    return false;
  }
  if (!fileReadable(path)) {
    pushErrorf(chain, "Insufficient access to read file.  Check permissions.");
    pushErrorf(chain, "Unable to read \"%s\".", path);
    return false;
  }
  if (BtIsDirectory(path, true)) {
    pushErrorf(chain, "File is a directory.");
    pushErrorf(chain, "Unable to read \"%s\".", path);
    return false;
  }
  // The file exists and looks readable, yet it did not open (too many open
  // files, a symbolic-link loop, ...): that is still a failure.
  pushError(chain, systemErrorText(openError));
  pushErrorf(chain, "Unable to open \"%s\".", path);
  return false;
}

void BtPushUnsetVariableNotes(const char* path, ErrorChain* chain) {
  // Returns early without a '$', which spares the environment lookup for ordinary paths.
  if (path == nullptr || std::strchr(path, '$') == nullptr) return;
  const BtDArray<BtStr> names = BtUnsetEnvReferences(BtStr(path), BtSystemEnv::shared());
  for (int i = names.count() - 1; i >= 0; --i) {
    pushError(chain, "The variable " + names[i] + " is not set.");
  }
}

bool BtStartsWithByteOrderMark(const char* path) {
  // A local chain takes the messages and is dropped, so probing a directory or device leaves no
  // error behind; a null chain would mean the global one.
  ErrorChain unused;
  const int fd = BtOpenRegularFile(path, &unused);
  if (fd < 0) return false;
  unsigned char start[3] = {0, 0, 0};
  // A file shorter than 3 bytes makes BtReadAll false, so it has no mark.
  const bool read = BtReadAll(fd, start, sizeof start);
  ::close(fd);
  return read && start[0] == 0xEF && start[1] == 0xBB && start[2] == 0xBF;
}

bool BtCheckWritable(const char* path, ErrorChain* chain) {
  if (path == nullptr) path = "";
  if (fileExists(path)) {
    if (BtIsDirectory(path, true)) {
      pushErrorf(chain, "File is a directory.");
    } else if (fileWritable(path)) {
      return true;
    } else if (errno == EROFS) {
      // errno here is still the one from the access call in fileWritable, the last system call
      // before the test. Putting another call in between would lose the read-only case.
      BtPushSystemError(chain, EROFS);
    } else {
      pushErrorf(chain,
                 "Insufficient access to write to existing file.  Check "
                 "permissions.");
    }
  } else {
    BtStr full(path);
    // A bare name has no directory part, so BtDirName would give null. With "x.txt" in "/home/u"
    // the text becomes "/home/u/x.txt" and the directory tested is "/home/u". If getcwd fails the
    // name stays bare and the undetermined-directory message follows.
    if (std::strchr(path, '/') == nullptr) {
      char cwd[4097];
      if (::getcwd(cwd, sizeof cwd) != nullptr) {
        full = BtJoinPath(BtStr(cwd), full);
      }
    }
    const BtStr dir = BtDirName(full.c_str());
    if (dir.isNull()) {
      pushErrorf(chain, "Unable to determine the directory for \"%s\".",
                 full.c_str());
    } else if (!fileExists(dir.c_str())) {
      pushErrorf(chain, "Parent directory \"%s\" does not exist.", dir.c_str());
    } else if (fileWritable(dir.c_str())) {
      return true;
    } else if (errno == EROFS) {
      BtPushSystemError(chain, EROFS);
    } else {
      pushErrorf(chain,
                 "Insufficient access to create file in \"%s\".  Check "
                 "permissions.",
                 dir.c_str());
    }
  }
  // Each failing branch above falls through to here, so this general message is the newest on the
  // chain; the branches that succeed return early.
  pushErrorf(chain, "File \"%s\" is unwritable.", path);
  return false;
}

// --- Changes to the file system ---------------------------------------------------------

void touchFile(const char* path) {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return;
  struct utimbuf times;
  // utime sets both times in one call, so the old access time has to be handed back or it would
  // change too.
  times.actime = st.st_atime;
  times.modtime = std::time(nullptr);
  ::utime(path, &times);
}

bool BtRemovePermission(const char* path, int modeBits) {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) {
    std::cerr << "Unable to stat file " << path << "\n";
    return false;
  }
  // Clears bits from the current mode and leaves the rest: 0644 with modeBits 0200 becomes 0444.
  // Both calls follow symbolic links, so the mode read and the mode changed belong to the target.
  if (::chmod(path, st.st_mode & ~static_cast<mode_t>(modeBits)) != 0) {
    std::cerr << "Unable to remove permission\n";
    return false;
  }
  return true;
}

bool BtRemoveOwnerRead(const char* path) { return BtRemovePermission(path, 0400); }
bool BtRemoveOwnerWrite(const char* path) { return BtRemovePermission(path, 0200); }

bool BtChangeDir(const BtStr& dir) {
  return !dir.isNull() && ::chdir(dir.c_str()) == 0;
}

BtMakeDirectoryResult BtMakeDirectory(const BtStr& path) {
  // A null path never reaches mkdir; it is reported with the text for EFAULT, the error for a bad
  // address.
  if (path.isNull()) return {3, systemErrorText(EFAULT)};
  if (::mkdir(path.c_str(), 0777) == 0) return {0, BtStr()};
  const int error = errno;
  // EEXIST says that the name is taken, not that it is a directory, so a regular file of that name
  // also gives status 1.
  if (error == EEXIST) return {1, BtStr()};
  if (error == EACCES) return {2, BtStr()};
  return {3, systemErrorText(error)};
}

// Calls itself on the parent until it meets one that exists, then makes directories on the way
// back. For "/a/b/c" with only "/a" present it descends to "/a", then creates "/a/b" and "/a/b/c".
// A failure stops the outer levels, so message keeps the text of the level that failed;
// directories already made stay.
bool BtMakeDirectoryPath(const BtStr& path, BtStr* message) {
  if (path.isNull()) return false;
  BtStr p = path;
  // Without this, BtDirName("a/b/") and the names in the messages would differ from those for
  // "a/b". The length test keeps "/" whole.
  if (p.length() > 1 && p[p.length() - 1] == '/') p = p.withoutRight(1);

  if (fileExists(p.c_str())) {
    const bool isDirectory = BtIsDirectory(p.c_str(), true);
    if (!isDirectory && message) *message = p + " already exists, but is not a directory.";
    return isDirectory;
  }

  const BtStr parent = BtDirName(p.c_str());
  // A single relative name has a null parent, which ends the recursion at the current directory.
  if (!parent.isNull() && parent.length() > 0 &&
      !BtMakeDirectoryPath(parent, message)) {
    return false;
  }

  if (::mkdir(p.c_str(), 0777) != 0 && message) {
    // Taken before the texts are built, as BtDirName and the string operations may change errno.
    const int error = errno;
    if (error == EACCES) {
      *message = BtDirName(p.c_str()) + " is not writable.";
    } else if (error == EEXIST) {
      *message = p + " already exists.";
    } else {
      *message = p + " " + systemErrorText(error);
    }
  }
  // The result comes from the disk, not from mkdir: if another process makes the directory after
  // the check above, mkdir fails with EEXIST but the answer is true. message may then be filled
  // although the call succeeded.
  return fileExists(p.c_str()) && BtIsDirectory(p.c_str(), true);
}

bool BtRemoveDirectory(const BtStr& path) {
  return !path.isNull() && ::rmdir(path.c_str()) == 0;
}

bool BtSymlink(const char* target, const char* link) {
  return target && link && ::symlink(target, link) == 0;
}

// unlink removes the name itself, so a symbolic link goes and its target stays.
bool BtRemoveFile(const char* path) { return path && ::unlink(path) == 0; }

bool BtCopyFile(const char* from, const char* to, ErrorChain* chain) {
  if (from == nullptr) from = "";
  if (to == nullptr) to = "";
  // The source is opened before the target, so a missing or unreadable source leaves an existing
  // target untouched.
  const int source = openWithoutWaiting(from, O_RDONLY);
  if (source < 0) {
    pushError(chain, BtStr("Couldn't open ") + from);
    return false;
  }
  // Creating the target would truncate the source when both are one file.
  if (sameFile(from, to)) {
    ::close(source);
    pushError(chain, BtStr("Couldn't copy ") + from + " onto itself.");
    return false;
  }
  const int target = openWithoutWaiting(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (target < 0) {
    ::close(source);
    pushError(chain, BtStr("Couldn't create ") + to);
    return false;
  }

  bool ok = true;
  std::vector<char> block(65536);
  for (;;) {
    const ssize_t got = ::read(source, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      pushError(chain, BtStr("Error reading from ") + from + ".");
      ok = false;
      break;
    }
    if (got == 0) break;
    // got, not the block size, is passed on: the last block of a 70000-byte file may hold just
    // 4464 bytes, and the rest of the buffer is left from the block before.
    if (!BtWriteAll(target, block.data(), static_cast<std::size_t>(got))) {
      pushError(chain, BtStr("Error writing to ") + to + ".");
      ok = false;
      break;
    }
  }
  ::close(source);
  // Some file systems report a delayed write error only at close, so the result counts towards
  // success. The target is closed in either case; testing ok second avoids a second message after
  // an earlier error. A failed copy leaves the partial target in place.
  if (::close(target) != 0 && ok) {
    pushError(chain, BtStr("Error writing to ") + to + ".");
    ok = false;
  }
  return ok;
}

FILE* BtFOpen(const char* path, const char* mode) {
  return path && mode ? std::fopen(path, mode) : nullptr;
}

bool BtWriteAll(int fd, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, next, size);
    if (written < 0 && errno == EINTR) continue;
    // A result of 0 is treated as failure, since repeating a write that makes no progress could
    // loop for ever. A size of 0 never enters the loop and succeeds.
    if (written <= 0) return false;
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool BtReadAll(int fd, void* data, std::size_t size) {
  char* next = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, next, size);
    if (got < 0 && errno == EINTR) continue;
    // End of file before size bytes is a failure, though the bytes already read remain in data.
    // Callers must know the exact amount to ask for.
    if (got <= 0) return false;
    next += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// --- Program location, temporary directory, error text --------------------------------------

BtStr BtExecutablePath() {
  std::vector<char> buffer(10, '\0');
  for (;;) {
    const ssize_t length = ::readlink(kSelfExe, buffer.data(), buffer.size());
    if (length < 0) {
      std::cerr << "Unable to read link " << kSelfExe << "\n";
      return BtStr();
    }
    // readlink neither ends the text with a null nor reports truncation, so a result that fills
    // the buffer may be cut short and is tried again at twice the size. A 25-character target
    // fills 10, then 20, and is accepted at 40, with its length passed on explicitly.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return BtStr(buffer.data(), static_cast<int>(length));
    }
    buffer.assign(buffer.size() * 2, '\0');
  }
}

BtStr BtFindCommand(const BtStr& command) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || command.isNull()) return BtStr();
  const std::string list(path);
  std::string::size_type start = 0;
  while (start < list.size()) {
    std::string::size_type end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    // Equal positions mean an empty entry, as between the colons of "/usr/bin::/bin"; using it
    // would give a candidate at the root, "/" + command.
    if (end > start) {
      const BtStr candidate =
          BtStr(list.substr(start, end - start).c_str()) + "/" + command;
      if (fileExists(candidate.c_str()) && BtIsExecutableFile(candidate.c_str())) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return BtStr();
}

const char* BtTempDir() { return "/var/tmp"; }

char* BtErrorText(int errnum) {
  char buffer[1024] = "";
  // The overloads of strerrorText pick the right text for whichever strerror_r the platform
  // declares. The copy is needed because buffer ends with this call.
  return BtStrDup(strerrorText(::strerror_r(errnum, buffer, sizeof buffer), buffer));
}

void BtPushSystemError(ErrorChain* chain, int errnum) {
  char* text = BtErrorText(errnum);
  // Without a text nothing is pushed, so the chain can stay as it was.
  if (text == nullptr) return;
  pushError(chain, BtStr(text));
  std::free(text);
}

int BtFileMode() { return fileModeValue; }
void BtSetFileMode(int mode) { fileModeValue = mode; }

// --- File time stamps -------------------------------------------------------------------------

void BtFileStamp::update(bool allowCompressed) {
  // Use the same allowCompressed here and in changed; otherwise the two times may come from
  // different files.
  stamp = path.isNull() ? 0 : BtFileModTime(path.c_str(), allowCompressed);
}

bool BtFileStamp::changed(bool allowCompressed) const {
  if (path.isNull()) return false;
  // Tests for a difference, not for a later time, so a file replaced by an older one counts, as
  // does one that appears (0 to a time) or vanishes (a time to 0). The stamp is not renewed here,
  // so the answer stays true until update is called or the old time returns.
  return BtFileModTime(path.c_str(), allowCompressed) != stamp;
}

bool BtFileStamp::exists(bool allowCompressed) const {
  return !path.isNull() && fileExists(resolvedName(path, allowCompressed).c_str());
}

bool BtFileStamp::readable(bool allowCompressed) const {
  return !path.isNull() && fileReadable(resolvedName(path, allowCompressed).c_str());
}

bool BtFileStamp::writable(bool allowCompressed) const {
  return !path.isNull() && fileWritable(resolvedName(path, allowCompressed).c_str());
}
