// Files and paths: path arithmetic, file tests, checks that explain a failure
// on an ErrorChain, directory making, copying, and a few process facts.
//
// Contract
//   - Paths are plain byte strings; comparisons are case-sensitive.
//   - A null BtStr result (isNull) means "no answer" (no directory part, no
//     file, failure); it is distinct from the empty string.
//   - The only state kept is the process-wide file-mode value (initially
//     0666), read by BtFileMode and replaced by BtSetFileMode; nothing else in
//     the toolkit consults it.
//   - File-type tests answer by the file-type macros (S_ISDIR, S_ISSOCK, ...).
//   - Plain queries and changes report only true/false (errno as the system
//     call left it). The checks BtCheckReadable and BtCheckWritable report on
//     the chain they are given (null means globalErrorChain): the reason
//     first, then the general "Unable to ..." / "File ... is unwritable."
//     message, which is therefore the newest.
//   - No operation here opens a FIFO in a way that can block.
#ifndef NADLET_TOOLKIT_CORE_BT_FILE_H
#define NADLET_TOOLKIT_CORE_BT_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "toolkit/core/bt_str.h"
#include "toolkit/core/error_chain.h"

// --- Path text (no file-system access unless said) ----------------------------

// Last component: "/a/b.txt" -> "b.txt", "a/b/" -> "b", "c:\x\y" -> "y".
// One trailing '/' (or, failing that, '\') is ignored; when no other
// separator remains the path comes back unchanged, that trailing separator
// included ("abc/" -> "abc/", "/" -> "/"). Null or empty path: null.
BtStr BtBaseName(const char* path);

// Directory part: "/a/b.txt" -> "/a", "/a" -> "/", "a/b/" -> "a".
// Null, empty, "/" and a name without separator give null.
BtStr BtDirName(const char* path);

// dir = BtDirName(path); the rest (without the directory and a leading '/')
// is split at its last '.' into name and extension (".profile": name "",
// extension "profile"); without a '.' the rest is the name and ext stays null.
// Every output may be null; each given one is first set to null.
void BtSplitPath(const char* path, BtStr* dir, BtStr* name, BtStr* ext);

// dir + "/" + name, or dir + name when dir already ends in '/'. An empty dir
// gives name unchanged; a null operand gives null.
BtStr BtJoinPath(const BtStr& dir, const BtStr& name);
// BtJoinPath(dir, name + "." + ext).
BtStr BtJoinPathExt(const BtStr& dir, const BtStr& name, const BtStr& ext);
// The first character is '/'.
bool BtIsAbsolutePath(const BtStr& path);

// Compression suffix test, case-sensitive, each suffix only with at least one
// character before it, in this order: ".Z" -> "Z", ".gz" -> "gz",
// ".jpeg" -> "jpeg". On a match kind (when given) receives the word and the
// answer is true; otherwise kind is untouched.
bool BtCompressionKind(const char* name, BtStr* kind);
// name without a trailing ".gz" or ".Z" (ext receives ".gz"/".Z", or null when
// neither). Names of 2 characters or fewer come back unchanged, ext untouched.
// ".jpeg" is not stripped.
BtStr BtStripCompressionExt(const char* name, BtStr* ext);
// name when it exists; else name + ".gz" when that exists; else name + ".Z"
// when that exists; else name.
BtStr BtResolveCompressedName(const char* name);

// The current working directory (getcwd, must begin with '/'). On failure:
// with a chain, pushes "Could not get absolute path of current working
// directory.\n" and answers null; without one, writes that text to std::cerr
// and ends the process with exit status 1.
BtStr BtCurrentDir(ErrorChain* chain = nullptr);

// path made absolute against base (base + "/" + path unless path begins with
// '/'), with empty, "." and ".." components resolved ("/../x" -> "/x", a
// trailing '/' dropped, "/" stays "/"). A null base means the current
// directory; a relative base is itself first made absolute against the
// current directory. When the current directory cannot be had, pushes
// "Unable to determine absolute path for \"<path>\"." on the chain and
// answers null (without a chain the process ends, see BtCurrentDir). A null
// path gives null.
BtStr BtAbsolutePath(const char* path, const char* base, ErrorChain* chain);
BtStr BtAbsolutePath(const char* path);
BtStr BtAbsolutePath(const char* path, const char* base);
BtStr BtAbsolutePath(const char* path, ErrorChain* chain);

// --- File-system queries (false or 0 when the underlying call fails) ----------

bool fileExists(const char* path);      // access(F_OK)
bool fileWritable(const char* path);    // access(W_OK)
bool fileReadable(const char* path);    // access(R_OK)
bool fileExecutable(const char* path);  // access(X_OK)
// stat (followLinks) or lstat, then S_ISDIR.
bool BtIsDirectory(const char* path, bool followLinks);
bool BtIsSymlink(const char* path);         // lstat, S_ISLNK
bool BtIsExecutableFile(const char* path);  // regular file with owner-execute
bool BtIsSocket(const char* path);          // stat, S_ISSOCK
bool BtIsFifo(const char* path);            // stat, S_ISFIFO
std::int64_t BtFileSize(const char* path);  // st_size; 0 when stat fails
// Modification time in seconds when the file opens for reading; 0 otherwise.
// With allowCompressed the name is first resolved by BtResolveCompressedName.
std::int64_t BtFileModTime(const char* path, bool allowCompressed);

// --- Checks that explain themselves ------------------------------------------

// True when the file opens for reading and is a regular file. Otherwise, on
// the chain (reason first, newest last):
//   opens but is a directory:  path + " is a directory."
//   any other non-regular file (FIFO, socket, device):
//                              path + " is not a regular file."
//   missing:                   "File does not exist.", "Unable to open \"p\"."
//   no read permission:        "Insufficient access to read file.  Check
//                              permissions.", "Unable to read \"p\"."
//   a directory:               "File is a directory.", "Unable to read \"p\"."
//   any other open failure:    the system's error text, "Unable to open \"p\"."
// In the last four cases BtPushUnsetVariableNotes(path) comes first, so that
// its lines are printed after the reason.
bool BtCheckReadable(const char* path, ErrorChain* chain = nullptr);

// For a path that could not be opened: pushes "The variable NAME is not set."
// for each variable of BtUnsetEnvReferences(path, process environment), the
// last one first, so that the printed chain (newest first) names them in the
// order of the path. Nothing for a path without such a reference. Push this
// before the reader's own message, which then reads first when printed.
void BtPushUnsetVariableNotes(const char* path, ErrorChain* chain);

// Opens path for reading when it is a regular file, never waiting for the
// writer of a FIFO: the descriptor (close-on-exec), or -1. A directory or
// other non-regular file pushes the BtCheckReadable text for it (errno
// EINVAL); any other failure (missing file, no permission) pushes nothing and
// leaves errno as open set it, so that callers report it in their own words.
int BtOpenRegularFile(const char* path, ErrorChain* chain = nullptr);

// True when path names a regular file whose first bytes are the UTF-8
// byte-order mark EF BB BF, which editors may put at the start of a text
// file (read without waiting for the writer of a FIFO: false for any file
// that is not regular or does not open).
bool BtStartsWithByteOrderMark(const char* path);

// True when the existing file is writable, or the directory of a new file
// exists and is writable. Otherwise one reason:
//   "File is a directory."
//   "Insufficient access to write to existing file.  Check permissions."
//   "Unable to determine the directory for \"full\"."
//   "Insufficient access to create file in \"dir\".  Check permissions."
//   "Read-only file system" (the existing file or the directory lies on a
//                           file system mounted read-only)
//   "Parent directory \"dir\" does not exist."
// followed by "File \"p\" is unwritable." (p as passed in).
bool BtCheckWritable(const char* path, ErrorChain* chain = nullptr);

// --- Changes to the file system -----------------------------------------------

// Sets the modification time to now, keeping the access time; errors ignored.
void touchFile(const char* path);
// chmod(path, st_mode & ~modeBits). A failed stat writes "Unable to stat file
// <path>\n", a failed chmod "Unable to remove permission\n" to std::cerr.
bool BtRemovePermission(const char* path, int modeBits);
bool BtRemoveOwnerRead(const char* path);   // modeBits 0400
bool BtRemoveOwnerWrite(const char* path);  // modeBits 0200
bool BtChangeDir(const BtStr& dir);

// Result of one mkdir: status 0 created, 1 already there (EEXIST), 2 access
// denied (EACCES), 3 any other error with message = the system's error text
// (message is null for 0, 1 and 2).
struct BtMakeDirectoryResult {
  int status;
  BtStr message;
};
BtMakeDirectoryResult BtMakeDirectory(const BtStr& path);

// Creates the directory and its missing parents (mode 0777 less the umask).
// True when the directory exists at the end. On trouble, message (when given)
// receives one of: p + " already exists, but is not a directory.",
// parent + " is not writable.", p + " already exists.", p + " " + error text.
bool BtMakeDirectoryPath(const BtStr& path, BtStr* message);
bool BtRemoveDirectory(const BtStr& path);
bool BtSymlink(const char* target, const char* link);
bool BtRemoveFile(const char* path);

// Copies from into to (created with mode 0644 less the umask, truncated when
// it exists). Messages: "Couldn't open " + from, "Couldn't create " + to,
// "Couldn't copy " + from + " onto itself." (when both name the same file;
// nothing is touched), "Error writing to " + to + ".", "Error reading from "
// + from + ".". Copying stops at the first read or write error. Neither open
// waits for the other end of a FIFO (a FIFO target nobody reads cannot be
// created).
bool BtCopyFile(const char* from, const char* to, ErrorChain* chain = nullptr);
FILE* BtFOpen(const char* path, const char* mode);

// Whole-block descriptor I/O: continue after short transfers and EINTR;
// false on an error or a call that makes no progress (end of file included).
bool BtWriteAll(int fd, const void* data, std::size_t size);
bool BtReadAll(int fd, void* data, std::size_t size);

// --- Program location, temporary directory, error text -------------------------

// Target of "/proc/self/exe"; on failure writes "Unable to read link
// /proc/self/exe\n" to std::cerr and answers null.
BtStr BtExecutablePath();
// First PATH entry (empty entries skipped) holding command as an executable
// regular file: entry + "/" + command. Null when PATH is unset or none fits.
BtStr BtFindCommand(const BtStr& command);
// Always "/var/tmp".
const char* BtTempDir();
// The system's text for errnum as a malloc'd copy; the caller frees it.
char* BtErrorText(int errnum);
// Pushes the system's text for errnum onto the chain (null: the global one).
void BtPushSystemError(ErrorChain* chain, int errnum);
int BtFileMode();
void BtSetFileMode(int mode);

// --- File time stamps ------------------------------------------------------------

// A file name with its recorded modification time (seconds since the epoch;
// 0 when the file was absent or unreadable at the last update). Owners set
// stamp to 0 when they assign a new path. With allowCompressed the name used
// is BtResolveCompressedName(path).
struct BtFileStamp {
  BtStr path;
  std::int64_t stamp = 0;

  void update(bool allowCompressed);
  // False for a null path; else whether the modification time differs.
  bool changed(bool allowCompressed) const;
  bool exists(bool allowCompressed) const;
  bool readable(bool allowCompressed) const;
  bool writable(bool allowCompressed) const;
};

#endif  // NADLET_TOOLKIT_CORE_BT_FILE_H
