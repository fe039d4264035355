#include "toolkit/core/bt_atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "toolkit/core/bt_comp_stream.h"
#include "toolkit/core/bt_file.h"
#include "toolkit/core/bt_tag_writer.h"
#include "toolkit/core/error_chain.h"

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
  }
  {
    BtCompOFStream out(target.c_str(), &chain_);
    out << "never put in place";
  }
  {
    BtCompOFStream out((target + ".gz").c_str(), &chain_);
    out << "never put in place";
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
// temporary file stays, and the writer reports the failure.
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
       {}},
      {"BtCompOFStream plain", "plain.txt",
       [&](const std::string& path) {
         ErrorChain chain;
         BtCompOFStream out(path.c_str(), &chain);
         return saveOutcome(streamSave(out), chain);
       },
       {}},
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
