#include "toolkit/core/bt_atomic_file.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/toolkit/core/process_test_support.h"
#include "toolkit/core/bt_array.h"
#include "toolkit/core/bt_comp_stream.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_process.h"
#include "toolkit/core/bt_tag_writer.h"
#include "toolkit/core/error_chain.h"

namespace bt_atomic_file_test {

namespace {

using nadlet_test::directoryEntries;
using nadlet_test::failedSaveOutcome;
using nadlet_test::readFile;
using nadlet_test::saveOutcome;
using nadlet_test::ScratchDir;
using nadlet_test::writeFile;
using Messages = std::vector<std::string>;

const std::string kPrevious = "the previous file, which must survive\n";

Messages messagesOf(const ErrorChain& chain) {
  return nadlet_test::chainTexts(chain, nadlet_test::ChainOrder::kOldestFirst,
                                 nadlet_test::plainText);
}

class BtAtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    globalErrorChain.clear();
  }
  void TearDown() override { globalErrorChain.clear(); }

  ScratchDir dir_{"/tmp/bt_atomic_file_test."};
  ErrorChain chain_;
};

TEST_F(BtAtomicFileTest, ReplacesTheTargetOnlyOnCommit) {
  const std::string target = dir_.file("take.cal");
  writeFile(target, kPrevious);
  {
    BtAtomicFile file;
    ASSERT_TRUE(file.open(target.c_str(), &chain_));
    // The text goes to a new file beside the target, named for it.
    const std::string temporary = file.temporaryPath().c_str();
    EXPECT_EQ(temporary.rfind(dir_.file(".take.cal.tmp-"), 0), 0u) << temporary;
    EXPECT_EQ(temporary.size(), dir_.file(".take.cal.tmp-").size() + 6);
    ASSERT_TRUE(BtWriteAll(file.fd(), "new", 3));
    EXPECT_EQ(readFile(target), kPrevious);
    EXPECT_EQ(readFile(temporary), "new");
    ASSERT_TRUE(file.commit(&chain_));
    EXPECT_FALSE(file.isOpen());
  }
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(directoryEntries(dir_.path()), Messages{"take.cal"});
  EXPECT_EQ(messagesOf(chain_), Messages{});
}

TEST_F(BtAtomicFileTest, WithoutCommitTheTargetStaysAndTheTemporaryGoes) {
  const std::string target = dir_.file("take.cal");
  writeFile(target, kPrevious);
  {
    BtAtomicFile dropped;
    ASSERT_TRUE(dropped.open(target.c_str(), &chain_));
    ASSERT_TRUE(BtWriteAll(dropped.fd(), "half", 4));
  }
  {
    BtAtomicFile discarded;
    ASSERT_TRUE(discarded.open(target.c_str(), &chain_));
    discarded.discard();
    EXPECT_FALSE(discarded.commit(&chain_));
  }
  {
    BtAtomicOFStream out(target.c_str(), &chain_);
    out << "never put in place";
    out.discard();
  }
  EXPECT_EQ(readFile(target), kPrevious);
  EXPECT_EQ(directoryEntries(dir_.path()), Messages{"take.cal"});
  EXPECT_EQ(messagesOf(chain_), Messages{});
}

TEST_F(BtAtomicFileTest, ANewFileGetsTheModeOfAnyNewFile) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    const mode_t previous = ::umask(mask);
    const std::string target = dir_.file("new" + std::to_string(mask));
    BtAtomicOFStream out(target.c_str(), &chain_);
    out << "x";
    out.close();
    ::umask(previous);
    EXPECT_FALSE(out.fail());
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
  }
}

TEST_F(BtAtomicFileTest, ALinkedTargetIsReplacedThroughItsLinks) {
  const std::string real = dir_.file("real.cal");
  writeFile(real, kPrevious);
  ASSERT_EQ(::symlink("real.cal", dir_.file("first").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.file("first").c_str(), dir_.file("second").c_str()), 0);
  BtAtomicOFStream out(dir_.file("second").c_str(), &chain_);
  out << "through two links";
  out.close();
  EXPECT_FALSE(out.fail());
  EXPECT_EQ(readFile(real), "through two links");
  EXPECT_TRUE(BtIsSymlink(dir_.file("first").c_str()));
  EXPECT_TRUE(BtIsSymlink(dir_.file("second").c_str()));
  EXPECT_EQ(directoryEntries(dir_.path()), (Messages{"first", "real.cal", "second"}));
}

// --- Streams that are let go ---------------------------------------------------------

// Reads a file through BtCompIFStream ("<open failed>" when it cannot be
// opened).
std::string readBack(const std::string& path) {
  ErrorChain chain;
  BtCompIFStream in(path.c_str(), &chain);
  if (!in.good()) return "<open failed>";
  std::string text;
  char chunk[4096];
  do {
    in.read(chunk, sizeof chunk);
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  } while (in);
  return text;
}

// A compressed stream destroyed after a whole write puts its file in place,
// as a std stream's destructor closes the file: plain and compressed, a new
// file or over an old one, with names that a shell would split.
TEST_F(BtAtomicFileTest, ACompressedStreamLetGoAfterAWholeWriteIsSaved) {
  const std::string text = nadlet_test::textPayload(300);
  for (const std::string name : {"take.raw", "with blank.raw", "it's \"quoted\".raw"}) {
    for (const std::string suffix : {"", ".gz"}) {
      for (const bool over : {false, true}) {
        SCOPED_TRACE(name + suffix + (over ? " over an old file" : " new"));
        const std::string target = dir_.file(name + suffix);
        const std::string closed = dir_.file("closed" + suffix);
        if (over) writeFile(target, kPrevious);
        {
          BtCompOFStream out(target.c_str(), &chain_);
          ASSERT_TRUE(out.good());
          out << text;
        }
        {
          BtCompOFStream reference(closed.c_str(), &chain_);
          reference << text;
          reference.close();
          ASSERT_FALSE(reference.fail());
        }
        // The same bytes as a stream closed explicitly writes.
        EXPECT_EQ(readFile(target), readFile(closed));
        EXPECT_EQ(readBack(target), text);
        // ("closed" sorts before each name.)
        EXPECT_EQ(directoryEntries(dir_.path()),
                  (Messages{"closed" + suffix, name + suffix}));
        EXPECT_EQ(messagesOf(chain_), Messages{});
        ::unlink(target.c_str());
        ::unlink(closed.c_str());
      }
    }
  }
}

// Both whole-file streams follow one rule when let go still open: the file
// is put in place, unless an exception thrown since the stream was made is
// unwinding the stack; then the half-written text is thrown away, the old
// file stays byte for byte and no temporary file or pipe stays. A stream
// made while an earlier exception unwinds (in a destructor) still saves.
TEST_F(BtAtomicFileTest, AStreamLetGoWhileAnExceptionUnwindsIsDiscarded) {
  struct Thrown {};
  const std::string half = nadlet_test::textPayload(3000);
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> streams = {
      {"plain",
       [&](const std::string& path) {
         BtAtomicOFStream out(path.c_str(), &chain_);
         out << half << std::flush;
         if (half.size() > 1) throw Thrown{};
       }},
      {"compressed",
       [&](const std::string& path) {
         BtCompOFStream out(path.c_str(), &chain_);
         out << half << std::flush;
         if (half.size() > 1) throw Thrown{};
       }},
  };
  for (const std::string name : {"take.cal", "take.raw", "take.raw.gz"}) {
    for (const auto& [kind, write] : streams) {
      if ((kind == "plain") != (name == "take.cal")) continue;
      SCOPED_TRACE(name);
      const std::string target = dir_.file(name);
      writeFile(target, kPrevious);
      bool caught = false;
      try {
        write(target);
      } catch (const Thrown&) {
        caught = true;
      }
      EXPECT_TRUE(caught);
      EXPECT_EQ(readFile(target), kPrevious);
      EXPECT_EQ(directoryEntries(dir_.path()), Messages{name});
      EXPECT_EQ(process_test::pipesOfThisProcess(), Messages{});
      EXPECT_EQ(messagesOf(chain_), Messages{});
      ::unlink(target.c_str());
    }
  }

  // Let go without an exception, or made and let go inside a destructor
  // that an exception runs: saved.
  struct SavesWhenDestroyed {
    std::string path;
    ErrorChain* chain;
    ~SavesWhenDestroyed() {
      BtAtomicOFStream plain((path + ".cal").c_str(), chain);
      plain << "saved";
      BtCompOFStream packed((path + ".raw.gz").c_str(), chain);
      packed << "saved";
    }
  };
  for (const bool unwinding : {false, true}) {
    SCOPED_TRACE(unwinding ? "made while unwinding" : "no exception");
    const std::string stem = dir_.file(unwinding ? "late" : "plain");
    try {
      SavesWhenDestroyed saves{stem, &chain_};
      if (unwinding) throw Thrown{};
    } catch (const Thrown&) {
    }
    EXPECT_EQ(readFile(stem + ".cal"), "saved");
    EXPECT_EQ(readBack(stem + ".raw.gz"), "saved");
  }
  EXPECT_EQ(directoryEntries(dir_.path()),
            (Messages{"late.cal", "late.raw.gz", "plain.cal", "plain.raw.gz"}));
  EXPECT_EQ(messagesOf(chain_), Messages{});
}

// A writer that gives up part-way discards the stream, or fails it, before
// letting it go (or before closing it): the old file stays byte for byte
// and no temporary file or pipe stays.
TEST_F(BtAtomicFileTest, AWriterThatGivesUpLeavesTheOldFileByteForByte) {
  const std::string half = nadlet_test::textPayload(3000);  // beyond one buffer
  const std::string old = std::string("old\0bytes\r\n", 12) + kPrevious;
  const std::vector<std::pair<std::string, std::function<void(BtCompOFStream&)>>> ways = {
      {"discard", [](BtCompOFStream& out) { out.discard(); }},
      {"failbit", [](BtCompOFStream& out) { out.setstate(std::ios_base::failbit); }},
      {"failbit, close",
       [](BtCompOFStream& out) {
         out.setstate(std::ios_base::failbit);
         out.close();
       }},
  };
  for (const std::string name : {"it's a \"take\".raw", "it's a \"take\".raw.gz"}) {
    for (const auto& [way, giveUp] : ways) {
      SCOPED_TRACE(name + ": " + way);
      const std::string target = dir_.file(name);
      writeFile(target, old);
      {
        BtCompOFStream out(target.c_str(), &chain_);
        ASSERT_TRUE(out.good());
        out << half << std::flush;
        giveUp(out);
        EXPECT_FALSE(out.is_open() && way != "failbit");
      }
      EXPECT_EQ(readFile(target), old);
      EXPECT_EQ(directoryEntries(dir_.path()), Messages{name});
      EXPECT_EQ(process_test::pipesOfThisProcess(), Messages{});
      EXPECT_EQ(messagesOf(chain_), Messages{});
      ::unlink(target.c_str());
    }
  }
}

// --- Permissions -----------------------------------------------------------------------

struct Ownership {
  mode_t mode;
  uid_t owner;
  gid_t group;
};

Ownership ownershipOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return {0, 0, 0};
  return {static_cast<mode_t>(info.st_mode & 07777), info.st_uid, info.st_gid};
}

std::string describe(const Ownership& o) {
  char text[64];
  std::snprintf(text, sizeof text, "%04o %u:%u", static_cast<unsigned>(o.mode),
                static_cast<unsigned>(o.owner), static_cast<unsigned>(o.group));
  return text;
}

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// A save keeps the replaced file's permission bits, owner and group, whatever
// the umask; the temporary file has them before anything is written into
// it, so the text is never readable by more users than the old file was.
TEST_F(BtAtomicFileTest, AReplacedFileKeepsItsModeOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting another owner needs root";
  const std::vector<Ownership> cases = {
      {0600, 0, 0},  {0640, kNobody, kNogroup}, {0444, kNobody, 0},
      {0751, 0, kNogroup}, {0666, kNobody, kNogroup},
  };
  const std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> writers = {
      {"BtAtomicOFStream",
       [this](const std::string& path) {
         BtAtomicOFStream out(path.c_str(), &chain_);
         out << "new";
         out.close();
         return !out.fail();
       }},
      {"BtCompOFStream",
       [this](const std::string& path) {
         BtCompOFStream out(path.c_str(), &chain_);
         out << "new";
         out.close();
         return !out.fail();
       }},
      {"BtCompOFStream let go",
       [this](const std::string& path) {
         BtCompOFStream out((path + ".gz").c_str(), &chain_);
         out << "new";
         return out.good();
       }},
  };
  const mode_t previousMask = ::umask(022);
  for (const Ownership& c : cases) {
    for (const auto& [writer, save] : writers) {
      SCOPED_TRACE(writer + " " + describe(c));
      const std::string target = dir_.file("take.cal");
      for (const std::string& path : {target, target + ".gz"}) {
        writeFile(path, kPrevious);
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
      }
      {
        BtAtomicFile file;
        ASSERT_TRUE(file.open(target.c_str(), &chain_));
        EXPECT_EQ(describe(ownershipOf(file.temporaryPath().c_str())), describe(c));
      }
      EXPECT_TRUE(save(target));
      const std::string saved = writer == "BtCompOFStream let go" ? target + ".gz" : target;
      EXPECT_EQ(describe(ownershipOf(saved)), describe(c));
      EXPECT_EQ(readBack(saved), "new");
      EXPECT_EQ(messagesOf(chain_), Messages{});
      ::unlink(target.c_str());
      ::unlink((target + ".gz").c_str());
    }
  }
  ::umask(previousMask);
}

// An owner, or group, that the process may not give is silently left at
// its own, and the permission bits are still kept. Here the saving process
// runs as nobody, with one supplementary group: the group of a file of that
// group stays; root's owner and group cannot.
TEST_F(BtAtomicFileTest, AnOwnerThatMayNotBeSetIsSkippedSilently) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing to another user needs root";
  constexpr gid_t kMember = 4321;
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const std::string rootsFile = dir_.file("root.cal");
  const std::string groupFile = dir_.file("group.cal");
  writeFile(rootsFile, kPrevious);
  writeFile(groupFile, kPrevious);
  ASSERT_EQ(::chmod(rootsFile.c_str(), 0640), 0);
  ASSERT_EQ(::chown(groupFile.c_str(), 0, kMember), 0);
  ASSERT_EQ(::chmod(groupFile.c_str(), 0604), 0);
  const std::optional<std::string> said = nadlet_test::runWithFileSizeLimit(RLIM_INFINITY, [&] {
    const gid_t groups[] = {kMember};
    if (::setgroups(1, groups) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
      return std::string("could not become nobody");
    }
    std::string report;
    for (const std::string& path : {rootsFile, groupFile}) {
      ErrorChain chain;
      BtAtomicOFStream out(path.c_str(), &chain);
      out << "new";
      out.close();
      report += saveOutcome(!out.fail(), chain) + "\n";
    }
    return report;
  });
  ASSERT_TRUE(said.has_value());
  EXPECT_EQ(*said, "true\ntrue\n");
  EXPECT_EQ(describe(ownershipOf(rootsFile)), describe({0640, kNobody, kNogroup}));
  EXPECT_EQ(describe(ownershipOf(groupFile)), describe({0604, kNobody, kMember}));
  EXPECT_EQ(readFile(rootsFile), "new");
  EXPECT_EQ(readFile(groupFile), "new");
  EXPECT_EQ(directoryEntries(dir_.path()), (Messages{"group.cal", "root.cal"}));
}

// A file of the saving user with a set-id bit keeps it: the writes of a
// process without CAP_FSETID (the compressor's too) clear those bits, and the
// commit gives them again. The saving process runs as nobody.
TEST_F(BtAtomicFileTest, AnUnprivilegedSaveKeepsTheSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing to another user needs root";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const std::vector<std::string> names = {"plain.cal", "packed.cal.gz"};
  for (const mode_t mode : {mode_t{04755}, mode_t{02755}}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name + " " + describe({mode, kNobody, kNogroup}));
      const std::string path = dir_.file(name);
      writeFile(path, kPrevious);
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
      const std::optional<std::string> said =
          nadlet_test::runWithFileSizeLimit(RLIM_INFINITY, [&] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 ||
                ::setuid(kNobody) != 0) {
              return std::string("could not become nobody");
            }
            ErrorChain chain;
            BtCompOFStream out(path.c_str(), &chain);
            out << "new";
            out.close();
            return saveOutcome(!out.fail(), chain);
          });
      ASSERT_TRUE(said.has_value());
      EXPECT_EQ(*said, "true");
      EXPECT_EQ(describe(ownershipOf(path)), describe({mode, kNobody, kNogroup}));
      EXPECT_EQ(readBack(path), "new");
      ASSERT_EQ(::unlink(path.c_str()), 0);
    }
  }
  EXPECT_EQ(directoryEntries(dir_.path()), Messages{});
}

// A save replaces the directory entry: another hard link to the old file
// keeps the old contents.
TEST_F(BtAtomicFileTest, AnotherHardLinkKeepsTheOldContents) {
  const std::string target = dir_.file("take.cal");
  const std::string other = dir_.file("other.cal");
  writeFile(target, kPrevious);
  ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
  BtAtomicOFStream out(target.c_str(), &chain_);
  out << "new";
  out.close();
  EXPECT_FALSE(out.fail());
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(readFile(other), kPrevious);
}

// --- A process that ends during a save ----------------------------------------------------

// The outcome of a child process that set up a save and was then ended.
struct EndedChild {
  pid_t pid = -1;
  int status = 0;
  std::string setUp;  // what the set-up reported ("" when all went well)
  std::string errorOutput;
};

// Forks a child (standard error kept in errorFile) that runs setUp, reports
// its outcome to the parent, and then runs end (which must not return); the
// parent calls stop once the child has reported, then waits for its end.
EndedChild runChildUntilEnded(const std::function<std::string()>& setUp,
                              const std::function<void()>& end,
                              const std::function<void(pid_t)>& stop,
                              const std::string& errorFile) {
  EndedChild ended;
  int channel[2];
  if (::pipe(channel) != 0) return ended;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    const int errorFd = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errorFd >= 0) ::dup2(errorFd, STDERR_FILENO);
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const std::string report = setUp() + "\n";
    if (::write(channel[1], report.data(), report.size()) < 0) ::_exit(2);
    end();
    ::_exit(3);
  }
  ::close(channel[1]);
  ended.pid = child;
  char c;
  while (::read(channel[0], &c, 1) == 1 && c != '\n') ended.setUp += c;
  if (child > 0) {
    stop(child);
    ::waitpid(child, &ended.status, 0);
  }
  ::close(channel[0]);
  ended.errorOutput = readFile(errorFile);
  return ended;
}

// SIGHUP, SIGINT or SIGTERM while a save's temporary file is open and part
// written (and a compressor's pipe exists) removes them before the process
// ends by the signal; with the toolkit's reporting handler too. The old file
// stays byte for byte; a new file does not appear.
TEST_F(BtAtomicFileTest, AnInterruptedSaveLeavesNoTemporaryFileOrPipe) {
  const ScratchDir logs("/tmp/bt_atomic_file_test.log.");
  ASSERT_TRUE(logs.valid());
  const std::string half = nadlet_test::textPayload(3000);
  const struct {
    int sig;
    bool reporter;
    int endedBy;
    const char* said;
  } cases[] = {
      {SIGHUP, false, SIGHUP, ""},
      {SIGINT, false, SIGINT, ""},
      {SIGTERM, false, SIGTERM, ""},
      {SIGTERM, true, SIGABRT, "signal caught: \nTerminated\n"},
  };
  for (const auto& c : cases) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::to_string(c.sig) + (c.reporter ? " reporter" : "") +
                   (existing ? " over old files" : " new files"));
      const std::string plain = dir_.file("take.cal");
      const std::string packed = dir_.file("take raw's.gz");
      if (existing) {
        writeFile(plain, kPrevious);
        writeFile(packed, kPrevious);
      }
      const EndedChild child = runChildUntilEnded(
          [&] {
            if (c.reporter) BtInstallSignalHandlers(false);
            static BtAtomicOFStream out(plain.c_str(), nullptr);
            static BtCompOFStream compressed(packed.c_str(), nullptr);
            out << half << std::flush;
            compressed << half << std::flush;
            const bool written = out.good() && compressed.good() &&
                                 directoryEntries(dir_.path()).size() == (existing ? 4u : 2u);
            return written ? std::string() : std::string("not written");
          },
          [] {
            for (;;) ::pause();
          },
          [&](pid_t pid) { ::kill(pid, c.sig); }, logs.file("stderr"));
      EXPECT_EQ(child.setUp, "");
      EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == c.endedBy)
          << child.status;
      EXPECT_EQ(child.errorOutput, c.said);
      EXPECT_EQ(directoryEntries(dir_.path()),
                existing ? (Messages{"take raw's.gz", "take.cal"}) : Messages{});
      if (existing) {
        EXPECT_EQ(readFile(plain), kPrevious);
        EXPECT_EQ(readFile(packed), kPrevious);
      }
      EXPECT_EQ(process_test::pipesOfProcess(child.pid), Messages{});
      ::unlink(plain.c_str());
      ::unlink(packed.c_str());
    }
  }
}

// The allocation failure report ends the process after removing the open
// temporary files and pipes.
TEST_F(BtAtomicFileTest, AnAllocationFailureLeavesNoTemporaryFileOrPipe) {
  const ScratchDir logs("/tmp/bt_atomic_file_test.log.");
  ASSERT_TRUE(logs.valid());
  const std::string plain = dir_.file("take.cal");
  const std::string packed = dir_.file("take.raw.gz");
  writeFile(plain, kPrevious);
  writeFile(packed, kPrevious);
  const EndedChild child = runChildUntilEnded(
      [&] {
        static BtAtomicOFStream out(plain.c_str(), nullptr);
        static BtCompOFStream compressed(packed.c_str(), nullptr);
        out << "half" << std::flush;
        compressed << "half" << std::flush;
        return directoryEntries(dir_.path()).size() == 4u ? "" : "not open";
      },
      [] {
        BtDArray<int> array;
        array.setSize(-1);
      },
      [](pid_t) {}, logs.file("stderr"));
  EXPECT_EQ(child.setUp, "");
  EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGABRT) << child.status;
  EXPECT_EQ(child.errorOutput,
            "\nUnable to allocate memory!\n"
            "Attempted to allocate -1 elements, total size: 18446744073709551612.\n\n");
  EXPECT_EQ(directoryEntries(dir_.path()), (Messages{"take.cal", "take.raw.gz"}));
  EXPECT_EQ(readFile(plain), kPrevious);
  EXPECT_EQ(readFile(packed), kPrevious);
  EXPECT_EQ(process_test::pipesOfProcess(child.pid), Messages{});
}

constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// operator new that finds no memory, with the toolkit's handler installed,
// ends the process with the report and status 1, no abort: the temporary
// files and the pipe are gone, the old files stay byte for byte.
TEST_F(BtAtomicFileTest, AFailedNewEndsTheProcessWithoutLeavingTemporaryFilesOrPipes) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer's allocator reports failures itself";
  const ScratchDir logs("/tmp/bt_atomic_file_test.log.");
  ASSERT_TRUE(logs.valid());
  const std::string plain = dir_.file("take.cal");
  const std::string packed = dir_.file("take.raw.gz");
  writeFile(plain, kPrevious);
  writeFile(packed, kPrevious);
  const EndedChild child = runChildUntilEnded(
      [&] {
        static BtAtomicOFStream out(plain.c_str(), nullptr);
        static BtCompOFStream compressed(packed.c_str(), nullptr);
        out << "half" << std::flush;
        compressed << "half" << std::flush;
        return directoryEntries(dir_.path()).size() == 4u ? "" : "not open";
      },
      [] {
        BtInstallOutOfMemoryHandler();
        void* const never = ::operator new(std::size_t{1} << 62);
        ::operator delete(never);
      },
      [](pid_t) {}, logs.file("stderr"));
  EXPECT_EQ(child.setUp, "");
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1) << child.status;
  EXPECT_EQ(child.errorOutput, "\nUnable to allocate memory!\n\n");
  EXPECT_EQ(directoryEntries(dir_.path()), (Messages{"take.cal", "take.raw.gz"}));
  EXPECT_EQ(readFile(plain), kPrevious);
  EXPECT_EQ(readFile(packed), kPrevious);
  EXPECT_EQ(process_test::pipesOfProcess(child.pid), Messages{});
}

// A device, a FIFO or a directory is refused before anything is written and
// is never removed or renamed over, whichever writer meets it.
TEST_F(BtAtomicFileTest, ATargetThatIsNoRegularFileIsRefusedAndKept) {
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = dir_.file("folder");
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  const std::string linkToDevice = dir_.file("null-link");
  ASSERT_EQ(::symlink("/dev/null", linkToDevice.c_str()), 0);

  for (const std::string& target : {fifo, directory, linkToDevice, std::string("/dev/null")}) {
    SCOPED_TRACE(target);
    const std::string refused = "File \"" + target + "\" is not a regular file.";
    chain_.clear();
    BtAtomicFile file;
    EXPECT_FALSE(file.open(target.c_str(), &chain_));
    EXPECT_EQ(messagesOf(chain_), Messages{refused});

    chain_.clear();
    BtAtomicOFStream out(target.c_str(), &chain_);
    EXPECT_TRUE(out.fail());
    EXPECT_FALSE(out.is_open());
    EXPECT_EQ(messagesOf(chain_), Messages{refused});

    if (target != directory) {  // BtCheckWritable already refuses a directory
      chain_.clear();
      BtCompOFStream compressed(target.c_str(), &chain_);
      EXPECT_TRUE(compressed.fail());
      EXPECT_EQ(messagesOf(chain_), Messages{refused});

      globalErrorChain.clear();
      BtByteBuffer buffer;
      EXPECT_FALSE(buffer.writeFile(target.c_str()));
      EXPECT_EQ(messagesOf(globalErrorChain), (Messages{refused, "Unable to create file."}));
    }
  }
  struct stat info;
  ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(::lstat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_TRUE(BtIsDirectory(directory.c_str(), false));
  EXPECT_TRUE(BtIsSymlink(linkToDevice.c_str()));
  EXPECT_EQ(directoryEntries(dir_.path()), (Messages{"fifo", "folder", "null-link"}));
}

// The target turned into a directory while the file was written: the
// rename fails, the directory stays as it is and the temporary file goes.
TEST_F(BtAtomicFileTest, AFailedRenameKeepsTheTargetAndRemovesTheTemporary) {
  const std::string target = dir_.file("take.cal");
  writeFile(target, kPrevious);
  BtAtomicFile file;
  ASSERT_TRUE(file.open(target.c_str(), &chain_));
  ASSERT_TRUE(BtWriteAll(file.fd(), "new", 3));
  ASSERT_EQ(::unlink(target.c_str()), 0);
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  writeFile(target + "/inside", kPrevious);
  EXPECT_FALSE(file.commit(&chain_));
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(messagesOf(chain_),
            (Messages{"Is a directory", "Unable to replace \"" + target + "\"."}));
  EXPECT_EQ(readFile(target + "/inside"), kPrevious);
  EXPECT_EQ(directoryEntries(dir_.path()), Messages{"take.cal"});
}

TEST_F(BtAtomicFileTest, ATemporaryFileThatCannotBeMadeIsReported) {
  const std::string target = dir_.file("missing/take.cal");
  BtAtomicFile file;
  EXPECT_FALSE(file.open(target.c_str(), &chain_));
  EXPECT_EQ(messagesOf(chain_),
            (Messages{"No such file or directory",
                      "Unable to create a temporary file for \"" + target + "\"."}));
  EXPECT_EQ(BtAtomicFile::temporaryPrefix(BtStr("a.cal")), BtStr(".a.cal.tmp-"));
  // A long name is cut so that the temporary name still fits.
  const std::string longName(255, 'n');
  EXPECT_EQ(BtAtomicFile::temporaryPrefix(BtStr(longName.c_str())).length(), 255 - 6);
}

// Every toolkit writer on a full disk (a file-size limit of 0, and one that
// cuts the text part way): the previous file stays byte for byte, no
// temporary file stays, and the writer reports the failure; a stream tells
// the system's reason.
TEST_F(BtAtomicFileTest, AFullDiskLeavesThePreviousFileOfEveryWriter) {
  const std::string text =
      nadlet_test::textPayload(4000);  // far beyond the limits, also compressed
  struct Writer {
    const char* name;
    const char* file;
    std::function<std::string(const std::string&)> save;
    Messages messages;
  };
  const auto streamSave = [&text](auto& out) {
    out << text;
    out.close();
    return !out.fail();
  };
  const std::vector<Writer> writers = {
      {"BtAtomicOFStream", "plain.txt",
       [&](const std::string& path) {
         ErrorChain chain;
         BtAtomicOFStream out(path.c_str(), &chain);
         return saveOutcome(streamSave(out), chain);
       },
       {"File too large"}},
      {"BtCompOFStream plain", "plain.txt",
       [&](const std::string& path) {
         ErrorChain chain;
         BtCompOFStream out(path.c_str(), &chain);
         return saveOutcome(streamSave(out), chain);
       },
       {"File too large"}},
      {"BtByteBuffer", "bytes.bin",
       [&](const std::string& path) {
         BtByteBuffer buffer;
         std::uint8_t* cursor = nullptr;
         buffer.grow(cursor, static_cast<int>(text.size()));
         std::copy(text.begin(), text.end(), buffer.begin);
         return saveOutcome(buffer.writeFile(path.c_str()), globalErrorChain);
       },
       {"Error writing to %s."}},
  };
  for (const rlim_t limit : {rlim_t{0}, rlim_t{200}}) {
    for (const Writer& writer : writers) {
      SCOPED_TRACE(std::string(writer.name) + " limit " + std::to_string(limit));
      const std::string target = dir_.file(writer.file);
      writeFile(target, kPrevious);
      const std::optional<std::string> result =
          nadlet_test::runWithFileSizeLimit(limit, [&] { return writer.save(target); });
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, failedSaveOutcome(writer.messages, target));
      EXPECT_EQ(readFile(target), kPrevious);
      EXPECT_EQ(directoryEntries(dir_.path()), Messages{writer.file});
      ::unlink(target.c_str());
    }
  }
}

TEST_F(BtAtomicFileTest, AFailingCompressorLeavesThePreviousFile) {
  const std::string text = nadlet_test::textPayload(4000);
  const std::string target = dir_.file("take.raw.gz");
  for (const rlim_t limit : {rlim_t{0}, rlim_t{200}}) {
    SCOPED_TRACE(limit);
    writeFile(target, kPrevious);
    const std::optional<std::string> result = nadlet_test::runWithFileSizeLimit(limit, [&] {
      ErrorChain chain;
      BtCompOFStream out(target.c_str(), &chain);
      out << text;
      out.close();
      const Messages messages = messagesOf(chain);
      // The last two messages are ours; gzip's own words come before them.
      std::string said;
      for (std::size_t i = messages.size() >= 2 ? messages.size() - 2 : 0; i < messages.size();
           ++i) {
        said += "|" + messages[i];
      }
      return std::string(out.fail() ? "false" : "true") + said;
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "false|Command 'gzip' for '" + target +
                           "' ended with exit status 1.|Unable to compress file.");
    EXPECT_EQ(readFile(target), kPrevious);
    EXPECT_EQ(directoryEntries(dir_.path()), Messages{"take.raw.gz"});
  }
}

}  // namespace

}  // namespace bt_atomic_file_test
