#include "toolkit/core/bt_input_file.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/toolkit/core/process_test_support.h"
#include "toolkit/core/bt_comp_stream.h"
#include "toolkit/core/error_chain.h"

namespace bt_input_file_test {

namespace {

using process_test::messagesOf;
using process_test::ScratchDir;
using process_test::writeFile;
using Messages = std::vector<std::string>;

TEST(BtIFStreamTest, ReadsARegularFileWithSeeks) {
  const ScratchDir dir;
  const std::string path = dir.file("f.txt");
  writeFile(path, "one\ntwo\n");
  ErrorChain chain;
  BtIFStream in(path.c_str(), &chain);
  ASSERT_TRUE(in.good());
  EXPECT_TRUE(in.is_open());
  std::string word;
  in >> word;
  EXPECT_EQ(word, "one");
  in.seekg(0, std::ios_base::end);
  EXPECT_EQ(static_cast<long>(in.tellg()), 8);
  in.seekg(4);
  EXPECT_EQ(in.rdbuf()->sbumpc(), 't');
  in.close();
  EXPECT_FALSE(in.is_open());
  EXPECT_FALSE(chain.hasMessages());
}

// A directory or FIFO is refused before anything is read (a read of a
// directory would fail inside the buffer; a FIFO's open would wait for a
// writer); a missing file fails without a message of its own.
TEST(BtIFStreamTest, RefusesWhatIsNoRegularFile) {
  const ScratchDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    Messages messages;
  } cases[] = {
      {dir.path(), {dir.path() + " is a directory."}},
      {fifo, {fifo + " is not a regular file."}},
      {dir.file("missing"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ErrorChain chain;
    BtIFStream in(c.path.c_str(), &chain);
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.is_open());
    EXPECT_EQ(messagesOf(chain), c.messages);
  }
}

// Reading /proc/self/mem at offset 0 fails with EIO: a regular file whose
// read fails. The buffer answers the end of the data and the stream turns bad;
// nothing is thrown, also to readers that use the buffer directly.
TEST(BtIFStreamTest, AFailedReadEndsTheDataWithoutThrowing) {
  BtIFStream in("/proc/self/mem");
  ASSERT_TRUE(in.is_open());
  EXPECT_EQ(in.rdbuf()->sbumpc(), EOF);
  EXPECT_TRUE(in.bad());
  char data[16];
  in.clear();
  EXPECT_EQ(in.rdbuf()->sgetn(data, sizeof data), 0);
  EXPECT_TRUE(in.bad());

  BtCompIFStream compressed("/proc/self/mem");
  ASSERT_TRUE(compressed.is_open());
  std::string line;
  EXPECT_FALSE(std::getline(compressed, line));
  EXPECT_TRUE(compressed.bad());
}

TEST(BtIFStreamTest, OpeningAnOpenStreamFails) {
  const ScratchDir dir;
  const std::string path = dir.file("f.txt");
  writeFile(path, "x");
  BtIFStream in(path.c_str());
  in.open(path.c_str());
  EXPECT_TRUE(in.fail());
  EXPECT_TRUE(in.is_open());
}

// The compressed input stream opens plain files the same way.
TEST(BtIFStreamTest, CompressedInputRefusesDirectoriesAndFifos) {
  const ScratchDir dir;
  const std::string fifo = dir.file("take.raw");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& [path, message] :
       {std::pair{dir.path(), dir.path() + " is a directory."},
        std::pair{fifo, fifo + " is not a regular file."}}) {
    SCOPED_TRACE(path);
    ErrorChain chain;
    BtCompIFStream in(path.c_str(), &chain);
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.is_open());
    EXPECT_EQ(messagesOf(chain), Messages{message});
  }

  // A plain file reads as before, through the stream's own buffer.
  const std::string plain = dir.file("plain.txt");
  writeFile(plain, "abc");
  ErrorChain chain;
  BtCompIFStream in(plain.c_str(), &chain);
  ASSERT_TRUE(in.good());
  EXPECT_NE(dynamic_cast<BtInputFileBuf*>(in.rdbuf()), nullptr);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "abc");
  in.close();
  EXPECT_FALSE(in.fail());
  EXPECT_FALSE(in.is_open());
}

}  // namespace

}  // namespace bt_input_file_test
