/*
 * Exercises the path, query, check and file-changing functions of bt_file.h on real files in
 * scratch directories. Text rules are tables of input and expected output; the later groups create
 * files, links, FIFOs and sockets and compare answers, modes, times and error chains. Permission
 * refusals need a user other than root, so one test starts this binary again: paths go in as
 * environment variables, a disabled test makes the calls and records the results under dotted
 * keys, and outcome() rebuilds them for the parent. Working directory, umask, descriptor limit,
 * PATH and default file mode belong to the whole process, so tests that change them put them back.
 */
#include "toolkit/core/bt_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/toolkit/core/bt_env_test_support.h"

namespace bt_file_test {

namespace {

using files_env_test::childArg;
using files_env_test::childPut;
using files_env_test::inChild;
using files_env_test::messagesOldestFirst;
using files_env_test::runChild;
using files_env_test::ScopedEnvVar;
using files_env_test::ScratchDir;
using files_env_test::show;
using Messages = std::vector<std::string>;

// Lets a table of plain C strings tell a null result from an empty one: show() gives this text for
// null, while "" in a table means a string that exists and is empty.
const char* const kNull = "<null>";

// Keeps the working directory of the test process across a test.
class ScopedCwd {
 public:
  // Holds the directory by descriptor rather than by name, so the way back does not depend on a
  // path that may have changed meanwhile.
  ScopedCwd() : saved_(::open(".", O_RDONLY | O_DIRECTORY)) {}
  ~ScopedCwd() {
    if (saved_ >= 0) {
      // A destructor has nobody to report a failure to. The result is still stored, because some C
      // libraries make the compiler warn when it is dropped.
      [[maybe_unused]] const int rc = ::fchdir(saved_);
      ::close(saved_);
    }
  }

 private:
  // Negative when the directory could not be opened; the destructor then leaves the working
  // directory as it is.
  int saved_;
};

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type: a
// regular file's 0100644 compares as 0644.
mode_t modeOf(const std::string& path) {
  struct stat st;
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// ---------------------------------------------------------------------------
// Path text

struct PathCase {
  const char* path;
  // Written as show() prints it, so kNull stands for an expected null string.
  const char* expected;
};

// One trailing separator is dropped if another comes before it, so "a/b/" gives "b" but "abc/"
// stays whole. With two at the end, "/a/b//" loses one and the name after the other is empty. A
// backslash separates when the path has no slash; in "x/y\z" it is an ordinary character of the
// name.
TEST(BtFilePathTest, BaseName) {
  const PathCase cases[] = {
      {"/a/b.txt", "b.txt"}, {"a/b/", "b"},  {"c:\\x\\y", "y"}, {"abc", "abc"},
      {"abc/", "abc/"},      {"/", "/"},     {"a\\b", "b"},     {"a\\b\\", "b"},
      {"/a/b//", ""},        {"x/y\\z", "y\\z"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(show(BtBaseName(c.path)), c.expected) << c.path;
  }
  // Null and empty input both give null, unlike "/a/b//" above, whose name is an empty string.
  EXPECT_TRUE(BtBaseName(nullptr).isNull());
  EXPECT_TRUE(BtBaseName("").isNull());
}

// The cut is at the last separator, after ignoring one at the end: "/a/b/c/" gives "/a/b", and
// "a//b" keeps the first slash as "a/". A file directly under the root keeps "/" as its directory.
// Without a directory part the result is null, not "." or an empty string.
TEST(BtFilePathTest, DirName) {
  const PathCase cases[] = {
      {"/a/b.txt", "/a"}, {"/a", "/"},   {"/abc", "/"},        {"a/b/", "a"},
      {"file", kNull},    {"/", kNull},  {"abc", kNull},       {"", kNull},
      {"c:\\x\\y", "c:\\x"}, {"a//b", "a/"}, {"/a/b/c/", "/a/b"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(show(BtDirName(c.path)), c.expected) << c.path;
  }
  EXPECT_TRUE(BtDirName(nullptr).isNull());
}

// The extension starts at the last dot of the final component, even if that dot comes first:
// "take1.raw.gz" splits into "take1.raw" and "gz", ".profile" into an empty name and "profile". No
// dot gives a null extension, a dot at the end an empty one.
TEST(BtFilePathTest, SplitPath) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"/data/take1.raw.gz", "/data", "take1.raw", "gz"},
      {".profile", kNull, "", "profile"},
      {"/home/u/.profile", "/home/u", "", "profile"},
      {"noext", kNull, "noext", kNull},
      {"/dir/noext", "/dir", "noext", kNull},
      {"rel/x.prj", "rel", "x", "prj"},
      {"/x.", "/", "x", ""},
  };
  for (const Case& c : cases) {
    // The outputs start with a text that no row expects, so one that is left unwritten shows up,
    // also where null is expected.
    BtStr dir("stale");
    BtStr name("stale");
    BtStr ext("stale");
    BtSplitPath(c.path, &dir, &name, &ext);
    EXPECT_EQ(show(dir), c.dir) << c.path;
    EXPECT_EQ(show(name), c.name) << c.path;
    EXPECT_EQ(show(ext), c.ext) << c.path;
  }
  // Outputs are optional.
  BtStr ext;
  BtSplitPath("/a/b.c", nullptr, nullptr, &ext);
  EXPECT_EQ(show(ext), "c");
}

// Exactly one slash ends up between the parts, whether or not the directory already has one. An
// empty directory adds no slash, so the result stays relative, while a null on either side makes
// the whole result null.
TEST(BtFilePathTest, JoinPath) {
  EXPECT_EQ(show(BtJoinPath("/a", "b")), "/a/b");
  EXPECT_EQ(show(BtJoinPath("/a/", "b")), "/a/b");
  EXPECT_EQ(show(BtJoinPath("/", "b")), "/b");
  EXPECT_EQ(show(BtJoinPath("", "b")), "b");
  EXPECT_TRUE(BtJoinPath(BtStr(), "b").isNull());
  EXPECT_TRUE(BtJoinPath("/a", BtStr()).isNull());
  EXPECT_EQ(show(BtJoinPathExt("/calib", "take", "nadlet")), "/calib/take.nadlet");
  // The dot is written even for an empty extension.
  EXPECT_EQ(show(BtJoinPathExt("/calib/", "take", "")), "/calib/take.");

  EXPECT_TRUE(BtIsAbsolutePath("/x"));
  EXPECT_FALSE(BtIsAbsolutePath("x/y"));
  EXPECT_FALSE(BtIsAbsolutePath(""));
  EXPECT_FALSE(BtIsAbsolutePath(BtStr()));
}

// The match is on the last suffix, is case-sensitive and needs at least one character before the
// dot: "take.raw.gz" is "gz", while ".gz" and "x.GZ" are no match.
TEST(BtFilePathTest, CompressionKind) {
  const PathCase matches[] = {{"x.Z", "Z"}, {"a.gz", "gz"}, {"p.jpeg", "jpeg"},
                              {"take.raw.gz", "gz"}};
  for (const PathCase& c : matches) {
    BtStr kind;
    EXPECT_TRUE(BtCompressionKind(c.path, &kind)) << c.path;
    EXPECT_EQ(show(kind), c.expected) << c.path;
  }
  for (const char* name : {".gz", ".Z", ".jpeg", "x.GZ", "x.jpg", "x.z", "gz", ""}) {
    // A failed match must leave the caller's string as it was, not clear it.
    BtStr kind("untouched");
    EXPECT_FALSE(BtCompressionKind(name, &kind)) << name;
    EXPECT_EQ(show(kind), "untouched") << name;
  }
  EXPECT_TRUE(BtCompressionKind("a.gz", nullptr));
}

// The extension output has three outcomes: the removed suffix with its dot, null when the name has
// no such suffix, and no change for the two-character names. The rules differ from
// BtCompressionKind: ".jpeg" is not stripped, and ".gz" is stripped down to an empty name.
TEST(BtFilePathTest, StripCompressionExt) {
  struct Case {
    const char* name;
    const char* stripped;
    const char* ext;
  };
  const Case cases[] = {
      {"ab", "ab", "untouched"},     {"f.raw.gz", "f.raw", ".gz"}, {"f.Z", "f", ".Z"},
      {"f.raw", "f.raw", kNull},     {"p.jpeg", "p.jpeg", kNull},  {".Z", ".Z", "untouched"},
      {".gz", "", ".gz"},
  };
  for (const Case& c : cases) {
    BtStr ext("untouched");
    EXPECT_EQ(show(BtStripCompressionExt(c.name, &ext)), c.stripped) << c.name;
    EXPECT_EQ(show(ext), c.ext) << c.name;
  }
  EXPECT_EQ(show(BtStripCompressionExt("f.gz", nullptr)), "f");
}

TEST(BtFilePathTest, ResolveCompressedName) {
  const ScratchDir dir;
  const std::string take = dir.file("take");
  // The files are created in rising order of preference, so each new one has to displace the
  // answer before it: first the bare name as given, then .Z, then .gz, and at last the plain file,
  // which wins over both.
  EXPECT_EQ(show(BtResolveCompressedName(take.c_str())), take);  // nothing there
  dir.write("take.Z", "z");
  EXPECT_EQ(show(BtResolveCompressedName(take.c_str())), take + ".Z");
  dir.write("take.gz", "g");
  EXPECT_EQ(show(BtResolveCompressedName(take.c_str())), take + ".gz");
  dir.write("take", "plain");
  EXPECT_EQ(show(BtResolveCompressedName(take.c_str())), take);
}

// The base matters for relative paths and is ignored for absolute ones. "x/../y" in "/base" reads
// as "/base/x/../y", where ".." cancels x and leaves "/base/y". Going up from the root stays at
// the root, so "../../.." in "/a/b" ends at "/". Repeated and trailing slashes disappear.
TEST(BtFilePathTest, AbsolutePathAgainstBase) {
  struct Case {
    const char* path;
    const char* base;
    const char* expected;
  };
  const Case cases[] = {
      {"x/../y", "/base", "/base/y"},
      {"./a", "/b", "/b/a"},
      {"/", "/anything", "/"},
      {"/a/./b/../c", "/ignored", "/a/c"},
      {"/a/b/", "/ignored", "/a/b"},
      {"/../x", "/ignored", "/x"},
      {"../../..", "/a/b", "/"},
      {"..", "/", "/"},
      {"a//b", "/base/", "/base/a/b"},
      {".", "/base", "/base"},
      {"", "/base", "/base"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(BtAbsolutePath(c.path, c.base)), c.expected) << c.path << " in " << c.base;
  }
  // The cast gives the null pointer the type of c.path above, so that overload resolution sees a
  // path and not a bare nullptr.
  EXPECT_TRUE(BtAbsolutePath(static_cast<const char*>(nullptr), "/b").isNull());
}

TEST(BtFilePathTest, AbsolutePathAgainstCurrentDirectory) {
  const ScratchDir dir;
  // Declared after the scratch directory and so destroyed before it: the process has left the
  // directory by the time it is removed.
  const ScopedCwd keep;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  char real[4096];
  // The expected paths below are built on what the system reports as the current directory, not on
  // the name that was passed to chdir.
  ASSERT_NE(::getcwd(real, sizeof real), nullptr);
  const std::string cwd = real;

  EXPECT_EQ(show(BtCurrentDir()), cwd);
  EXPECT_EQ(show(BtAbsolutePath("sub/../f.txt")), cwd + "/f.txt");
  // A relative base is anchored at the current directory (and terminates).
  EXPECT_EQ(show(BtAbsolutePath("x", "rel/base")), cwd + "/rel/base/x");

  // An unrelated error already on the chain does not make it fail.
  ErrorChain chain;
  chain.pushError("older, unrelated failure");
  EXPECT_EQ(show(BtAbsolutePath("y", &chain)), cwd + "/y");
  // Success adds nothing, and the older message is neither removed nor taken for a failure of this
  // call.
  EXPECT_EQ(messagesOldestFirst(chain), Messages{"older, unrelated failure"});
}

TEST(BtFilePathTest, CurrentDirectoryGoneIsReportedOnTheChain) {
  const ScopedCwd keep;
  const ScratchDir dir;
  const std::string gone = dir.file("gone");
  ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  // Linux lets a process remove its own current directory. From then on getcwd fails with ENOENT,
  // which is the failure this test needs.
  ASSERT_EQ(::rmdir(gone.c_str()), 0);

  ErrorChain chain;
  EXPECT_TRUE(BtCurrentDir(&chain).isNull());
  EXPECT_EQ(messagesOldestFirst(chain),
            Messages{"Could not get absolute path of current working directory.\n"});

  chain.clear();
  EXPECT_TRUE(BtAbsolutePath("x", &chain).isNull());
  // The failed lookup speaks first and the call that needed it adds the path in question, so the
  // list reads from cause to effect.
  EXPECT_EQ(messagesOldestFirst(chain),
            (Messages{"Could not get absolute path of current working directory.\n",
                      "Unable to determine absolute path for \"x\"."}));
  // An absolute path needs no current directory.
  EXPECT_EQ(show(BtAbsolutePath("/p/q", &chain)), "/p/q");
}

// EXPECT_EXIT runs the block in a process of its own, so its chdir does not touch this one and no
// ScopedCwd is needed. Without a chain to write to, BtCurrentDir prints its message and exits with
// 1. If the preparation fails or the call returns, exit(0) gives the wrong status and the test
// fails.
TEST(BtFileDeathTest, CurrentDirectoryGoneWithoutChainEndsTheProcess) {
  const ScratchDir dir;
  const std::string gone = dir.file("gone");
  EXPECT_EXIT(
      {
        ::mkdir(gone.c_str(), 0755);
        if (::chdir(gone.c_str()) == 0 && ::rmdir(gone.c_str()) == 0) BtCurrentDir();
        std::exit(0);
      },
      testing::ExitedWithCode(1),
      "^Could not get absolute path of current working directory.\n$");
}

// ---------------------------------------------------------------------------
// File-system queries

TEST(BtFileQueryTest, AccessTests) {
  const ScratchDir dir;
  const std::string file = dir.write("f", "x", 0644);
  EXPECT_TRUE(fileExists(file.c_str()));
  EXPECT_TRUE(fileReadable(file.c_str()));
  EXPECT_TRUE(fileWritable(file.c_str()));
  // On Linux even root may not execute a file that has no execute bit at all, so this holds
  // whoever runs the test.
  EXPECT_FALSE(fileExecutable(file.c_str()));
  EXPECT_FALSE(fileExists(dir.file("missing").c_str()));
  EXPECT_FALSE(fileExists(nullptr));
  EXPECT_EQ(BtFileSize(file.c_str()), 1);
  // A missing file has size 0, just like an empty one; the size does not tell the two apart.
  EXPECT_EQ(BtFileSize(dir.file("missing").c_str()), 0);
}

// Only the three bytes EF BB BF at the very start of a regular file are the
// mark; a FIFO is not waited for.
TEST(BtFileQueryTest, StartsWithByteOrderMark) {
  const ScratchDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A hex escape takes in as many hex digits as follow it. The Q ends the last one; a letter from
  // A to F in its place would become part of the escape.
  ASSERT_TRUE(BtSymlink(dir.write("marked", "\xEF\xBB\xBFQuarn\n").c_str(),
                        dir.file("link").c_str()));
  // The rows close in on the mark from several sides: "bare" is the shortest file that can match,
  // "two bytes" is one short, "other" differs in the last bit of the last byte, and "later" has a
  // space in front. The link shows that symbolic links are followed.
  const struct {
    std::string path;
    bool marked;
  } cases[] = {
      {dir.file("marked"), true},
      {dir.file("link"), true},
      {dir.write("bare", "\xEF\xBB\xBF"), true},
      {dir.write("two bytes", "\xEF\xBB"), false},
      {dir.write("later", " \xEF\xBB\xBF"), false},
      {dir.write("other", "\xEF\xBB\xBE"), false},
      {dir.write("empty", ""), false},
      {dir.path(), false},
      {fifo, false},
      {dir.file("missing"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BtStartsWithByteOrderMark(c.path.c_str()), c.marked);
  }
  EXPECT_FALSE(BtStartsWithByteOrderMark(nullptr));
}

// Each path is put to all six tests, so a function that also says yes to a wrong type is caught.
TEST(BtFileQueryTest, TypeTestsAnswerByFileType) {
  const ScratchDir dir;
  const std::string file = dir.write("plain", "x", 0644);
  const std::string script = dir.write("script", "#!/bin/sh\n", 0755);
  const std::string sub = dir.file("sub");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  const std::string link = dir.file("link");
  ASSERT_TRUE(BtSymlink(sub.c_str(), link.c_str()));
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = dir.file("sock");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds. As the structure began as zeros, the name
  // stays terminated.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  // bind alone creates the socket's entry in the file system; nothing has to listen on it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    std::string path;
    bool directory, directoryNoFollow, symlink, executable, socket, fifo;
  };
  // The flags stand in the order of the fields of Case. The link row thus says: a directory when
  // links are followed, not one when they are not, and a symlink.
  const Case cases[] = {
      {file, false, false, false, false, false, false},
      {script, false, false, false, true, false, false},
      {sub, true, true, false, false, false, false},
      {link, true, false, true, false, false, false},
      {fifo, false, false, false, false, false, true},
      {socketPath, false, false, false, false, true, false},
      {dir.file("missing"), false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    const char* p = c.path.c_str();
    EXPECT_EQ(BtIsDirectory(p, true), c.directory) << p;
    EXPECT_EQ(BtIsDirectory(p, false), c.directoryNoFollow) << p;
    EXPECT_EQ(BtIsSymlink(p), c.symlink) << p;
    EXPECT_EQ(BtIsExecutableFile(p), c.executable) << p;
    EXPECT_EQ(BtIsSocket(p), c.socket) << p;
    EXPECT_EQ(BtIsFifo(p), c.fifo) << p;
  }
  ::close(fd);
}

TEST(BtFileQueryTest, ModTimeAndStamps) {
  const ScratchDir dir;
  const std::string file = dir.write("take.raw", "x");
  // The access time comes first in utimbuf and the modification time second. They differ so that
  // returning the wrong one is noticed.
  utimbuf times{1000, 123456};
  ASSERT_EQ(::utime(file.c_str(), &times), 0);
  EXPECT_EQ(BtFileModTime(file.c_str(), false), 123456);
  EXPECT_EQ(BtFileModTime(dir.file("missing").c_str(), false), 0);

  // Only the compressed sibling exists.
  const std::string gz = dir.write("other.gz", "x");
  utimbuf gzTimes{1000, 777};
  ASSERT_EQ(::utime(gz.c_str(), &gzTimes), 0);
  const std::string other = dir.file("other");
  // The name without a suffix does not exist, so with true the time comes from other.gz; with
  // false the sibling is not considered and the answer is 0, as for any missing file.
  EXPECT_EQ(BtFileModTime(other.c_str(), true), 777);
  EXPECT_EQ(BtFileModTime(other.c_str(), false), 0);

  // A FIFO without a writer is examined without blocking.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_GT(BtFileModTime(fifo.c_str(), false), 0);

  BtFileStamp stamp;
  EXPECT_FALSE(stamp.changed(false));  // null path
  EXPECT_FALSE(stamp.exists(false));
  stamp.path = file.c_str();
  EXPECT_TRUE(stamp.changed(false));  // never updated
  // Records the file's current time in stamp.stamp; changed() then compares against that value and
  // does not renew it.
  stamp.update(false);
  EXPECT_EQ(stamp.stamp, 123456);
  EXPECT_FALSE(stamp.changed(false));
  utimbuf later{1000, 123999};
  // The file moves from 123456 to 123999 while the recorded stamp stays behind, so changed() has
  // to answer true.
  ASSERT_EQ(::utime(file.c_str(), &later), 0);
  EXPECT_TRUE(stamp.changed(false));
  EXPECT_TRUE(stamp.exists(false));
  EXPECT_TRUE(stamp.readable(false));
  EXPECT_TRUE(stamp.writable(false));

  BtFileStamp compressed;
  // The path stays the uncompressed name throughout; the flag given to each call decides whether
  // other.gz may answer for it.
  compressed.path = other.c_str();
  EXPECT_FALSE(compressed.exists(false));
  EXPECT_TRUE(compressed.exists(true));
  compressed.update(true);
  EXPECT_EQ(compressed.stamp, 777);
}

// ---------------------------------------------------------------------------
// Checks that explain themselves (as root; the permission cases run below as
// another user)

TEST(BtFileCheckTest, ReadableRegularFilePasses) {
  const ScratchDir dir;
  ErrorChain chain;
  EXPECT_TRUE(BtCheckReadable(dir.write("f", "x").c_str(), &chain));
  EXPECT_FALSE(chain.hasMessages());
}

// Data files are regular files: a FIFO (whose open would wait for a writer),
// a socket or a device is refused at once, naming the path.
TEST(BtFileCheckTest, NonRegularFilesAreRefusedWithoutBlocking) {
  const ScratchDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = dir.file("socket");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The check and the opening function must refuse in the same words, and with that one message
  // alone.
  for (const std::string& path : {fifo, socketPath, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    ErrorChain chain;
    EXPECT_FALSE(BtCheckReadable(path.c_str(), &chain));
    EXPECT_EQ(messagesOldestFirst(chain), Messages{path + " is not a regular file."});
    // Without this the second list would begin with the message of the first call.
    chain.clear();
    EXPECT_EQ(BtOpenRegularFile(path.c_str(), &chain), -1);
    EXPECT_EQ(messagesOldestFirst(chain), Messages{path + " is not a regular file."});
  }
  ::close(sock);

  ErrorChain chain;
  EXPECT_EQ(BtOpenRegularFile(dir.path().c_str(), &chain), -1);
  EXPECT_EQ(messagesOldestFirst(chain), Messages{dir.path() + " is a directory."});
}

// A missing file gives -1 with the reason in errno and nothing on the chain, so the caller can
// word the failure. Paths of the wrong type, as in the test before, are explained by the function
// itself.
TEST(BtFileCheckTest, OpenRegularFileLeavesOtherFailuresToTheCaller) {
  const ScratchDir dir;
  ErrorChain chain;
  EXPECT_EQ(BtOpenRegularFile(dir.file("missing").c_str(), &chain), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(chain.hasMessages());

  const int fd = BtOpenRegularFile(dir.write("f", "xyz").c_str(), &chain);
  ASSERT_GE(fd, 0);
  // One byte more than is read, all zero, so that the three bytes compare as a terminated string.
  char text[4] = {};
  EXPECT_EQ(::read(fd, text, 3), 3);
  EXPECT_STREQ(text, "xyz");
  // The descriptor must be close-on-exec, or programs started later would inherit the open file.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
  EXPECT_FALSE(chain.hasMessages());
}

TEST(BtFileCheckTest, ReadableFailuresExplainThemselves) {
  const ScratchDir dir;
  const std::string missing = dir.file("missing.raw");
  ErrorChain chain;
  EXPECT_FALSE(BtCheckReadable(missing.c_str(), &chain));
  EXPECT_EQ(messagesOldestFirst(chain),
            (Messages{"File does not exist.", "Unable to open \"" + missing + "\"."}));

  chain.clear();
  EXPECT_FALSE(BtCheckReadable(dir.path().c_str(), &chain));
  EXPECT_EQ(messagesOldestFirst(chain), Messages{dir.path() + " is a directory."});

  // Default chain: the global one.
  globalErrorChain.clear();
  // The global chain is shared by the whole process. It is cleared before, so that the two
  // messages counted are from this call, and after, so that later tests do not find them.
  EXPECT_FALSE(BtCheckReadable(missing.c_str()));
  EXPECT_EQ(messagesOldestFirst(globalErrorChain).size(), 2u);
  globalErrorChain.clear();
}

// A path that did not open and still holds references to unset variables
// names each variable once, beneath the reason and in the order of the path;
// a reference whose variable is set says nothing.
TEST(BtFileCheckTest, ReadableFailureNamesTheUnsetVariablesOfThePath) {
  const ScratchDir dir;
  const ScopedEnvVar unset("NADLET_FILE_TEST_UNSET", nullptr);
  const ScopedEnvVar other("NADLET_FILE_TEST_OTHER", nullptr);
  const ScopedEnvVar set("NADLET_FILE_TEST_SET", "/somewhere");
  // The references stay in the path as plain text. Nothing in the directory has such a name, so
  // the open fails and the variables are worth mentioning.
  const std::string path = dir.file(
      "$NADLET_FILE_TEST_UNSET/$NADLET_FILE_TEST_SET/$NADLET_FILE_TEST_OTHER/"
      "$NADLET_FILE_TEST_UNSET/take.psf");
  ErrorChain chain;
  EXPECT_FALSE(BtCheckReadable(path.c_str(), &chain));
  // Read from the newest message down, the variables come as UNSET, then OTHER, which is the order
  // of the path; listed oldest first they appear reversed. The second UNSET adds no line, and SET
  // has a value.
  EXPECT_EQ(messagesOldestFirst(chain),
            (Messages{"The variable NADLET_FILE_TEST_OTHER is not set.",
                      "The variable NADLET_FILE_TEST_UNSET is not set.", "File does not exist.",
                      "Unable to open \"" + path + "\"."}));

  // What the path names exists: the variable did not keep it from opening.
  const std::string existing = dir.write("$NADLET_FILE_TEST_UNSET", "x");
  chain.clear();
  EXPECT_TRUE(BtCheckReadable(existing.c_str(), &chain));
  EXPECT_FALSE(chain.hasMessages());
}

TEST(BtFileCheckTest, ReadableReportsAnOpenFailureOfAnExistingFile) {
  const ScratchDir dir;
  const std::string file = dir.write("f", "x");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free descriptor. With 0, 1 and 2 open that is 3, and a limit of 3 then
  // permits only 0 to 2, which are taken, so the next open fails with EMFILE.
  const int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  // The hard limit stays as it was; a process without privileges may raise its soft limit again up
  // to that value.
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest);  // no further descriptor
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  ErrorChain chain;
  // The answer is kept and the limit restored before anything is compared, because the test
  // framework may itself need a descriptor to report a failure.
  const bool readable = BtCheckReadable(file.c_str(), &chain);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_FALSE(readable);
  EXPECT_EQ(messagesOldestFirst(chain),
            (Messages{"Too many open files", "Unable to open \"" + file + "\"."}));
}

TEST(BtFileCheckTest, WritableCasesAsRoot) {
  const ScratchDir dir;
  struct Case {
    std::string path;
    bool ok;
    Messages messages;
  };
  const std::string existing = dir.write("existing", "x");
  const std::string orphan = dir.file("nodir/new.nadlet");
  // For a name that does not exist yet the answer depends on its parent directory. Success goes
  // with an empty list; a refusal gives the reason first and then the sentence that names the
  // file.
  const Case cases[] = {
      {existing, true, {}},
      {dir.file("new.nadlet"), true, {}},
      {dir.path(),
       false,
       {"File is a directory.", "File \"" + dir.path() + "\" is unwritable."}},
      {orphan,
       false,
       {"Parent directory \"" + dir.file("nodir") + "\" does not exist.",
        "File \"" + orphan + "\" is unwritable."}},
  };
  for (const Case& c : cases) {
    ErrorChain chain;
    EXPECT_EQ(BtCheckWritable(c.path.c_str(), &chain), c.ok) << c.path;
    EXPECT_EQ(messagesOldestFirst(chain), c.messages) << c.path;
  }
}

TEST(BtFileCheckTest, WritableRelativeNames) {
  const ScratchDir dir;
  const ScopedCwd keep;
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  ErrorChain chain;
  EXPECT_TRUE(BtCheckWritable("plain-name", &chain));  // current directory
  // A lone name with a trailing slash is not treated like "plain-name": no parent can be worked
  // out for it, and it is refused with a reason of its own.
  EXPECT_FALSE(BtCheckWritable("gone/", &chain));
  EXPECT_EQ(messagesOldestFirst(chain),
            (Messages{"Unable to determine the directory for \"gone/\".",
                      "File \"gone/\" is unwritable."}));
}

// The permission branches, run by an unprivileged child.
TEST(DISABLED_FilesEnvChild, Checks) {
  // Someone may run the disabled tests by hand. Without a parent there are no inputs and nowhere
  // to put results, so the body does nothing.
  if (!inChild()) GTEST_SKIP();
  childPut("uid", std::to_string(::getuid()));
  // An unset variable reads as "" and skips its block, so this one body serves parents that ask
  // for different checks.
  const std::string readPath = childArg("CHECK_READ");
  if (!readPath.empty()) {
    ErrorChain chain;
    childPut("read.ok", BtCheckReadable(readPath.c_str(), &chain) ? "1" : "0");
    const Messages texts = messagesOldestFirst(chain);
    // The messages are numbered from 0 without gaps; outcome() relies on that to find the end.
    for (std::size_t i = 0; i < texts.size(); ++i) childPut("read." + std::to_string(i), texts[i]);
  }
  const std::string writePath = childArg("CHECK_WRITE");
  if (!writePath.empty()) {
    ErrorChain chain;
    childPut("write.ok", BtCheckWritable(writePath.c_str(), &chain) ? "1" : "0");
    const Messages texts = messagesOldestFirst(chain);
    for (std::size_t i = 0; i < texts.size(); ++i) childPut("write." + std::to_string(i), texts[i]);
  }
  const std::string mkdirPath = childArg("MAKE_DIR");
  if (!mkdirPath.empty()) {
    BtStr message;
    childPut("mkdir.ok", BtMakeDirectoryPath(mkdirPath.c_str(), &message) ? "1" : "0");
    childPut("mkdir.message", show(message));
  }
  const std::string removeWrite = childArg("REMOVE_WRITE");
  if (!removeWrite.empty()) {
    childPut("chmod.ok", BtRemoveOwnerWrite(removeWrite.c_str()) ? "1" : "0");
  }
  const std::string makeOne = childArg("MAKE_ONE");
  if (!makeOne.empty()) {
    childPut("mkdir.status", std::to_string(BtMakeDirectory(makeOne.c_str()).status));
  }
}

struct PermissionOutcome {
  bool ok;
  Messages messages;
};

// Rebuilds one check from the child's pairs. With write.ok = "0", write.0 and write.1 the result
// is false with two messages, and the loop stops as write.2 is absent. A missing ".ok" counts as a
// failed check, and count() comes before at(), which would throw.
PermissionOutcome outcome(const files_env_test::ChildResult& child, const std::string& kind) {
  PermissionOutcome result{child.values.count(kind + ".ok") && child.values.at(kind + ".ok") == "1", {}};
  for (int i = 0; child.values.count(kind + "." + std::to_string(i)); ++i) {
    result.messages.push_back(child.values.at(kind + "." + std::to_string(i)));
  }
  return result;
}

// Exit status 126 or 127: the unprivileged child could not be started.
bool started(const files_env_test::ChildResult& child) {
  return child.exitStatus != 126 && child.exitStatus != 127;
}

// Ends in a colon because the child's stderr text is streamed straight after it.
constexpr const char kNotStarted[] =
    "the test binary cannot be run as uid 65534 (is its directory reachable by "
    "other users?): ";

// Permission bits do not hold root back, so these refusals cannot be seen from a root process. Two
// children are used: the first tries existing files, the second tries to create things in a
// directory it may not write to.
TEST(BtFileCheckTest, PermissionFailuresAsAnotherUser) {
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "/usr/bin/setpriv is needed to run the checks as another user";
  }
  const bool root = ::geteuid() == 0;
  const ScratchDir dir;
  // Mode 0000 shuts out the owner as well, unless the owner is root.
  const std::string secret = dir.write("secret", "x", 0000);
  // Under a root parent the file belongs to root and uid 65534 counts as one of the others, to
  // whom 0644 grants reading but not writing.
  const std::string readOnly = dir.write("readonly", "x", 0644);
  const std::string lockedDir = dir.file("locked");
  ASSERT_EQ(::mkdir(lockedDir.c_str(), 0755), 0);
  const std::string newInLocked = lockedDir + "/new.nadlet";

  const auto readChild =
      runChild("DISABLED_FilesEnvChild.Checks",
               {"CHECK_READ=" + secret, "CHECK_WRITE=" + readOnly,
                "REMOVE_WRITE=" + readOnly},
               true);
  if (!started(readChild)) {
    GTEST_SKIP() << kNotStarted << readChild.stderrText;
  }
  ASSERT_EQ(readChild.exitStatus, 0) << readChild.stderrText;
  if (root) {
    // Makes sure that the child has really given up root before its answers are judged.
    ASSERT_EQ(readChild.values.at("uid"), "65534");
  }
  const PermissionOutcome read = outcome(readChild, "read");
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.messages, (Messages{"Insufficient access to read file.  Check permissions.",
                                     "Unable to read \"" + secret + "\"."}));
  const PermissionOutcome write = outcome(readChild, "write");
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.messages,
            (Messages{"Insufficient access to write to existing file.  Check permissions.",
                      "File \"" + readOnly + "\" is unwritable."}));
  // Changing a mode takes ownership or root, so the child is refused. The reason goes to stderr,
  // not to a chain, and the parent then looks for itself that the mode is unchanged.
  EXPECT_EQ(readChild.values.at("chmod.ok"), "0");
  EXPECT_NE(readChild.stderrText.find("Unable to remove permission\n"), std::string::npos)
      << readChild.stderrText;
  EXPECT_EQ(modeOf(readOnly), 0644u);

  const auto createChild = runChild("DISABLED_FilesEnvChild.Checks",
                                    {"CHECK_WRITE=" + newInLocked,
                                     "MAKE_DIR=" + lockedDir + "/a/b",
                                     "MAKE_ONE=" + lockedDir + "/one"},
                                    true);
  if (!started(createChild)) {
    GTEST_SKIP() << kNotStarted << createChild.stderrText;
  }
  ASSERT_EQ(createChild.exitStatus, 0) << createChild.stderrText;
  const PermissionOutcome create = outcome(createChild, "write");
  EXPECT_FALSE(create.ok);
  EXPECT_EQ(create.messages,
            (Messages{"Insufficient access to create file in \"" + lockedDir +
                          "\".  Check permissions.",
                      "File \"" + newInLocked + "\" is unwritable."}));
  EXPECT_EQ(createChild.values.at("mkdir.ok"), "0");
  // The request was for a/b below the locked directory; the message names the existing directory
  // that stopped it.
  EXPECT_EQ(createChild.values.at("mkdir.message"), lockedDir + " is not writable.");
  EXPECT_EQ(createChild.values.at("mkdir.status"), "2");  // access denied
  // The parent checks that the refused calls left nothing behind, not even the first directory of
  // a/b.
  EXPECT_FALSE(fileExists((lockedDir + "/a").c_str()));
  EXPECT_FALSE(fileExists((lockedDir + "/one").c_str()));
}

// ---------------------------------------------------------------------------
// Changes to the file system

TEST(BtFileChangeTest, MakeDirectory) {
  const ScratchDir dir;
  const std::string made = dir.file("one");
  // Status 0 means created, 1 already there and 3 a missing parent, which comes with the system's
  // error text. Status 2, access denied, is seen in the unprivileged child above. An existing
  // directory brings no message.
  EXPECT_EQ(BtMakeDirectory(made.c_str()).status, 0);
  EXPECT_TRUE(BtMakeDirectory(made.c_str()).message.isNull());
  EXPECT_EQ(BtMakeDirectory(made.c_str()).status, 1);
  const BtMakeDirectoryResult missingParent = BtMakeDirectory(dir.file("no/such").c_str());
  EXPECT_EQ(missingParent.status, 3);
  EXPECT_EQ(show(missingParent.message), "No such file or directory");
  EXPECT_TRUE(BtRemoveDirectory(made.c_str()));
  EXPECT_FALSE(BtRemoveDirectory(made.c_str()));
}

TEST(BtFileChangeTest, MakeDirectoryPath) {
  const ScratchDir dir;
  BtStr message;
  // No part of this path exists yet, and the slash at the end must not count as one more, nameless
  // directory.
  const std::string deep = dir.file("a/b/c/");
  EXPECT_TRUE(BtMakeDirectoryPath(deep.c_str(), &message));
  EXPECT_TRUE(message.isNull());
  EXPECT_TRUE(BtIsDirectory(dir.file("a/b/c").c_str(), true));
  EXPECT_TRUE(BtMakeDirectoryPath(deep.c_str(), &message));  // already there

  const std::string blocker = dir.write("file", "x");
  EXPECT_FALSE(BtMakeDirectoryPath((blocker + "/sub").c_str(), &message));
  // The part in the way is named, not the full path that was asked for.
  EXPECT_EQ(show(message), blocker + " already exists, but is not a directory.");
  EXPECT_FALSE(BtMakeDirectoryPath(blocker.c_str(), nullptr));
}

TEST(BtFileChangeTest, CopyFile) {
  const ScratchDir dir;
  ErrorChain chain;

  const std::string empty = dir.write("empty", "");
  const std::string emptyCopy = dir.file("empty.copy");
  // A new file's mode is cut by the umask. Fixing it at 022 makes the 0644 expected below
  // independent of the mask the test was started with; 077 could give 0600.
  const mode_t oldMask = ::umask(022);
  EXPECT_TRUE(BtCopyFile(empty.c_str(), emptyCopy.c_str(), &chain));
  ::umask(oldMask);
  EXPECT_TRUE(fileExists(emptyCopy.c_str()));
  EXPECT_EQ(BtFileSize(emptyCopy.c_str()), 0);
  EXPECT_EQ(modeOf(emptyCopy), 0644u);

  // Several blocks, and a target that is truncated first.
  std::string big(200000, '\0');
  // Gives the bytes 3, 10, 17 and so on, wrapping at 256. As 7 and 256 share no factor, each byte
  // value turns up, zero included, so a copy that treated the data as text would be noticed.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  const std::string source = dir.write("big", big);
  // Longer than the source by 100000 bytes, so that a target which was not truncated would keep a
  // tail of x.
  const std::string target = dir.write("big.copy", std::string(300000, 'x'));
  EXPECT_TRUE(BtCopyFile(source.c_str(), target.c_str(), &chain));
  EXPECT_EQ(nadlet_test::readFile(target), big);
  EXPECT_FALSE(chain.hasMessages());
}

TEST(BtFileChangeTest, CopyFileFailures) {
  const ScratchDir dir;
  const std::string source = dir.write("src", "precious");
  struct Case {
    std::string from;
    std::string to;
    Messages messages;
  };
  const std::string missing = dir.file("missing");
  const std::string noDir = dir.file("nodir/x");
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string hardLink = dir.file("hard");
  // A second name for the same file: comparing path texts would not show that source and target
  // are one.
  ASSERT_EQ(::link(source.c_str(), hardLink.c_str()), 0);
  // Each row stops at a different stage. /dev/full can be opened but fails every write for lack of
  // space, and a directory can be opened but not read, so these two report writing and reading
  // rather than opening.
  const Case cases[] = {
      {missing, dir.file("t"), {"Couldn't open " + missing}},
      {source, noDir, {"Couldn't create " + noDir}},
      {source, source, {"Couldn't copy " + source + " onto itself."}},
      {source, hardLink, {"Couldn't copy " + source + " onto itself."}},
      {source, "/dev/full", {"Error writing to /dev/full."}},
      {source, fifo, {"Couldn't create " + fifo}},  // nobody reads it
      {dir.path(), dir.file("fromdir"), {"Error reading from " + dir.path() + "."}},
  };
  for (const Case& c : cases) {
    ErrorChain chain;
    EXPECT_FALSE(BtCopyFile(c.from.c_str(), c.to.c_str(), &chain)) << c.from << " -> " << c.to;
    EXPECT_EQ(messagesOldestFirst(chain), c.messages) << c.from << " -> " << c.to;
  }
  // Opening the target with truncation before noticing that it is the source would have emptied
  // this file.
  EXPECT_EQ(nadlet_test::readFile(source), "precious");
}

TEST(BtFileChangeTest, PermissionsTouchAndRemoval) {
  const ScratchDir dir;
  const std::string file = dir.write("f", "x", 0644);
  // The modes follow from clearing bits: 0644 without 0200 is 0444, without 0400 it is 0044, and
  // without 0044 nothing is left.
  EXPECT_TRUE(BtRemoveOwnerWrite(file.c_str()));
  EXPECT_EQ(modeOf(file), 0444u);
  EXPECT_TRUE(BtRemoveOwnerRead(file.c_str()));
  EXPECT_EQ(modeOf(file), 0044u);
  EXPECT_TRUE(BtRemovePermission(file.c_str(), 0044));
  EXPECT_EQ(modeOf(file), 0u);

  const std::string missing = dir.file("missing");
  // These functions take no chain and report on stderr, so the text is caught there.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(BtRemoveOwnerRead(missing.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to stat file " + missing + "\n");

  utimbuf old{4242, 1000};
  // The file has mode 0 by now, but setting explicit times takes ownership, not write permission.
  ASSERT_EQ(::utime(file.c_str(), &old), 0);
  touchFile(file.c_str());
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Touching moves the modification time to the present and must leave the access time alone.
  EXPECT_EQ(st.st_atime, 4242);
  EXPECT_GT(st.st_mtime, 1000);
  touchFile(missing.c_str());  // ignored
  // Unlike the touch command, touchFile does not create a missing file.
  EXPECT_FALSE(fileExists(missing.c_str()));

  // Removing a file depends on the permissions of its directory, so its own mode 0 is no obstacle.
  EXPECT_TRUE(BtRemoveFile(file.c_str()));
  EXPECT_FALSE(BtRemoveFile(file.c_str()));

  FILE* opened = BtFOpen(dir.write("g", "abc").c_str(), "r");
  ASSERT_NE(opened, nullptr);
  std::fclose(opened);
  EXPECT_EQ(BtFOpen(missing.c_str(), "r"), nullptr);
}

TEST(BtFileChangeTest, ChangeDir) {
  const ScratchDir dir;
  const ScopedCwd keep;
  EXPECT_TRUE(BtChangeDir(dir.path().c_str()));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), dir.path());
  EXPECT_FALSE(BtChangeDir(dir.file("missing").c_str()));
}

// ---------------------------------------------------------------------------
// Program location, PATH search, temporary directory, error text, file mode

TEST(BtFileProcessTest, ExecutablePath) {
  const BtStr path = BtExecutablePath();
  ASSERT_FALSE(path.isNull());
  char expected[4096];
  const ssize_t n = ::readlink("/proc/self/exe", expected, sizeof expected);
  ASSERT_GT(n, 0);
  // readlink does not terminate the buffer, so the string is built from the returned length.
  EXPECT_EQ(show(path), std::string(expected, static_cast<std::size_t>(n)));
}

TEST(BtFileProcessTest, FindCommand) {
  const ScratchDir dir;
  const std::string first = dir.file("first");
  const std::string second = dir.file("second");
  ASSERT_EQ(::mkdir(first.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(second.c_str(), 0755), 0);
  // The same name stands in both directories. The first lacks the execute bit, so the search has
  // to go on to the second.
  dir.write("first/tool", "not executable", 0644);
  dir.write("second/tool", "#!/bin/sh\n", 0755);
  // A directory with execute bits passes a plain access test, yet it is no command and must not be
  // found.
  ASSERT_EQ(::mkdir(dir.file("first/subdir").c_str(), 0755), 0);

  {
    // Splits into six entries, four of them empty: two in front, one between the directories and
    // one at the end. None of them may end the search early.
    const ScopedEnvVar path("PATH", ("::" + first + "::" + second + ":").c_str());
    EXPECT_EQ(show(BtFindCommand("tool")), second + "/tool");
    EXPECT_TRUE(BtFindCommand("subdir").isNull());
    EXPECT_TRUE(BtFindCommand("absent").isNull());
  }
  {
    const ScopedEnvVar path("PATH", nullptr);
    EXPECT_TRUE(BtFindCommand("tool").isNull());
  }
  {
    // Set but empty, as opposed to unset above; neither finds anything.
    const ScopedEnvVar path("PATH", "");
    EXPECT_TRUE(BtFindCommand("tool").isNull());
  }
}

TEST(BtFileProcessTest, TempDirErrorTextAndFileMode) {
  EXPECT_STREQ(BtTempDir(), "/var/tmp");

  char* text = BtErrorText(ENOENT);
  EXPECT_STREQ(text, "No such file or directory");
  // The text is allocated for the caller, who releases it with free.
  std::free(text);
  text = BtErrorText(EACCES);
  EXPECT_STREQ(text, "Permission denied");
  std::free(text);

  EXPECT_EQ(BtFileMode(), 0666);
  BtSetFileMode(0600);
  EXPECT_EQ(BtFileMode(), 0600);
  // The mode is a setting of the whole process, so the default goes back in place for later tests.
  BtSetFileMode(0666);
}

}  // namespace

}  // namespace bt_file_test
