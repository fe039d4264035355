/*
 * Exercises file streams that pass their data through external compression commands, joined to the
 * process by named pipes in /var/tmp. The fixture gives each test its own directory and error
 * chain, and its teardown checks that no pipe is left. Tests that care only about content use the
 * fixture's write() and read(); those that look at stream state, pipes or closing drive the
 * streams directly. Several tests change process-wide state such as PATH, the working directory,
 * the global error chain or the SIGPIPE handler, and put it back, so they must not run at the same
 * time within one process.
 */
#include "toolkit/core/bt_comp_stream.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/toolkit/core/process_test_support.h"
#include "toolkit/core/bt_process.h"
#include "toolkit/core/error_chain.h"

namespace bt_comp_stream_test {

namespace {

using process_test::messagesOf;
using process_test::pipesOfThisProcess;
using process_test::readFile;
using process_test::ScopedEnvVar;
using process_test::ScratchDir;
using process_test::StandinCommands;
using process_test::writeFile;
using Messages = std::vector<std::string>;

// Pipe names end in the process id. A forked child has another id, so this value describes only
// the pipes of the test process itself.
const std::string kPid = std::to_string(::getpid());

// Every byte value, repeated past the size of a pipe's buffer.
std::string binaryPayload() {
  std::string bytes;
  // 1200 rounds of 256 bytes make 307200 bytes, so writer and reader have to run side by side to
  // get them through a pipe.
  for (int round = 0; round < 1200; ++round) {
    // Since 7 is odd, b * 7 takes all 256 byte values once in a round, and adding the round number
    // shifts the pattern so that successive rounds differ.
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>((b * 7 + round) & 0xff);
  }
  return bytes;
}

std::string readAll(std::istream& in) {
  std::string text;
  char chunk[4096];
  while (true) {
    in.read(chunk, sizeof chunk);
    // The last read usually comes up short and sets the fail state while still delivering bytes,
    // so they are appended before the state is tested. The loop ends the same way at the end of
    // data and on an error; callers tell them apart with bad().
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (!in) return text;
  }
}

bool isFifoWithMode0600(const BtStr& path) {
  struct stat info;
  // A closed stream has a null pipe path, which must not reach lstat. lstat looks at the name
  // itself, so a symbolic link to a pipe would not pass.
  return !path.isNull() && ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode) &&
         (info.st_mode & 0777) == 0600;
}

class BtCompStreamTest : public ::testing::Test {
 protected:
  // Streams local to a test body are already destroyed here, so this also covers pipes that only a
  // destructor removes.
  void TearDown() override {
    EXPECT_EQ(pipesOfThisProcess(), Messages{}) << "a named pipe outlived its stream";
  }

  // Writes bytes through a BtCompOFStream and closes it explicitly; true
  // when everything succeeded.
  bool write(const std::string& path, const std::string& bytes) {
    BtCompOFStream out(path.c_str(), &chain_);
    if (!out.good()) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A compressor can fail after it has taken all the data, so its result is known only once the
    // stream is closed. That is why fail() is asked afterwards and not after the write.
    out.close();
    return !out.fail();
  }

  // Reads the whole file through a BtCompIFStream; "<open failed>" when the
  // open failed.
  std::string read(const std::string& path, bool* wasCompressed = nullptr) {
    // The stream closes in its destructor, after the text has been collected. An error found at
    // that point shows up only on chain_, so callers check the chain as well as the text.
    BtCompIFStream in(path.c_str(), &chain_);
    if (!in.good()) return "<open failed>";
    if (wasCompressed != nullptr) *wasCompressed = in.isCompressed();
    return readAll(in);
  }

  ScratchDir dir_;
  // Destructors of streams may still push errors here. The chain outlives them because it belongs
  // to the fixture and the streams are locals of the test.
  ErrorChain chain_;
};

// --- Round trips -------------------------------------------------------------------

TEST_F(BtCompStreamTest, RoundTripsThroughGzipOverNamedPipes) {
  const std::string path = dir_.file("take.raw.gz");
  const std::string payload = binaryPayload();
  {
    BtCompOFStream out(path.c_str(), &chain_);
    ASSERT_TRUE(out.good());
    EXPECT_TRUE(out.is_open());
    // The name is built from the stream's sequence number and the process id. It must be checked
    // while the stream is open, because closing makes the path null.
    EXPECT_STREQ(out.pipePath().c_str(),
                 ("/var/tmp/compofstream" + std::to_string(out.sequenceNumber()) + "." + kPid)
                     .c_str());
    EXPECT_TRUE(isFifoWithMode0600(out.pipePath()));
    out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
    out.close();
    EXPECT_FALSE(out.fail());
    EXPECT_FALSE(out.is_open());
    EXPECT_TRUE(out.pipePath().isNull());
  }
  const std::string stored = readFile(path);
  // A gzip header has 10 fixed bytes, so the indexes used below exist. Byte 8 holds the extra
  // flags, where 2 stands for the strongest compression.
  ASSERT_GT(stored.size(), 10u);
  EXPECT_EQ(stored.substr(0, 2), "\x1f\x8b");  // gzip data
  EXPECT_EQ(stored[8], '\x02');                 // written with -9

  BtCompIFStream in(path.c_str(), &chain_);
  ASSERT_TRUE(in.good());
  EXPECT_TRUE(in.isCompressed());
  EXPECT_STREQ(in.pipePath().c_str(),
               ("/var/tmp/compifstream" + std::to_string(in.sequenceNumber()) + "." + kPid)
                   .c_str());
  EXPECT_TRUE(isFifoWithMode0600(in.pipePath()));
  EXPECT_EQ(readAll(in), payload);
  // Reaching the end sets eof whether or not the command succeeded; it is the clear bad state that
  // shows gunzip ended well.
  EXPECT_TRUE(in.eof());
  EXPECT_FALSE(in.bad());
  in.close();
  EXPECT_FALSE(in.bad());
  EXPECT_TRUE(in.pipePath().isNull());
  EXPECT_EQ(messagesOf(chain_), Messages{});
}

TEST_F(BtCompStreamTest, RoundTripsThroughCompressAndTheSystemsUncompress) {
  // Only compress is replaced. The search path must still lead to the system's uncompress, which
  // the read below needs. The variables are declared after the commands, so PATH is restored
  // before the commands object goes away.
  const StandinCommands commands({"compress"});
  ScopedEnvVar path("PATH", commands.searchPath().c_str());
  ScopedEnvVar log("NADLET_STANDIN_LOG", dir_.file("log").c_str());
  const std::string file = dir_.file("motion.mot.Z");
  const std::string payload = nadlet_test::textPayload(5000);
  ASSERT_TRUE(write(file, payload));
  EXPECT_EQ(readFile(dir_.file("log")), "compress\n");  // no arguments: stdin to stdout
  EXPECT_EQ(read(file), payload);
  EXPECT_EQ(messagesOf(chain_), Messages{});
}

TEST_F(BtCompStreamTest, ReadsARealLzwFileThroughUncompress) {
  const std::string expected = readFile(NADLET_TEST_DATA_DIR "/process/take.txt");
  // The compressed file is copied under the scratch directory, so the stored test data is only
  // read.
  writeFile(dir_.file("take.txt.Z"), readFile(NADLET_TEST_DATA_DIR "/process/take.txt.Z"));
  bool compressed = false;
  EXPECT_EQ(read(dir_.file("take.txt.Z"), &compressed), expected);
  EXPECT_TRUE(compressed);
  EXPECT_EQ(messagesOf(chain_), Messages{});
}

TEST_F(BtCompStreamTest, JpegGoesThroughCjpegAndDjpeg) {
  const StandinCommands commands({"cjpeg", "djpeg"});
  ScopedEnvVar path("PATH", commands.searchPath().c_str());
  ScopedEnvVar log("NADLET_STANDIN_LOG", dir_.file("log").c_str());
  const std::string file = dir_.file("frame.jpeg");
  const std::string payload = binaryPayload();
  ASSERT_TRUE(write(file, payload));
  // cjpeg gets no file name and so works from its standard input, while djpeg below is given the
  // file as an argument. Each run replaces the log, so it shows just the latest command.
  EXPECT_EQ(readFile(dir_.file("log")), "cjpeg\n[-gsi]\n");
  // The replacement commands pass bytes through unchanged, so equality shows the transport altered
  // nothing.
  EXPECT_EQ(readFile(file), payload);
  EXPECT_EQ(read(file), payload);
  EXPECT_EQ(readFile(dir_.file("log")), "djpeg\n[-gsi]\n[" + file + "]\n");
  EXPECT_EQ(messagesOf(chain_), Messages{});
}

TEST_F(BtCompStreamTest, UppercaseAndOtherSuffixesArePlainFiles) {
  // The suffix match is case-sensitive and exact: ".GZ" and ".jpg" do not count, and neither does
  // a bare "gz" without a dot.
  for (const char* name : {"x.GZ", "y.jpg", "z.raw", "gz"}) {
    SCOPED_TRACE(name);
    const std::string file = dir_.file(name);
    ASSERT_TRUE(write(file, "plain text\n"));
    EXPECT_EQ(readFile(file), "plain text\n");
    // Starting from true proves that the plain path reports false rather than leaving the variable
    // alone.
    bool compressed = true;
    EXPECT_EQ(read(file, &compressed), "plain text\n");
    EXPECT_FALSE(compressed);
  }
  EXPECT_EQ(messagesOf(chain_), Messages{});
}

TEST_F(BtCompStreamTest, CharactersCanBePutBackAcrossRefills) {
  const std::string file = dir_.file("putback.gz");
  const std::string payload = nadlet_test::textPayload(20000);  // several pipe buffers
  ASSERT_TRUE(write(file, payload));
  BtCompIFStream in(file.c_str(), &chain_);
  ASSERT_TRUE(in.good());
  std::size_t mismatches = 0;
  // Each step reads one character, goes back two and reads both again. When character i is the
  // first of a refilled buffer, the second unget needs character i - 1 from the previous buffer,
  // so the stream must carry some characters over a refill.
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (in.get() != payload[i]) ++mismatches;
    // After the very first character there is only one to go back to, and a failed unget would put
    // the stream in an error state.
    if (i < 2) continue;
    in.unget();
    in.unget();
    if (in.get() != payload[i - 1] || in.get() != payload[i]) ++mismatches;
  }
  // Counting keeps a broken buffer to one reported failure instead of one for each character.
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(in.get(), std::char_traits<char>::eof());
  EXPECT_FALSE(in.bad());
  EXPECT_EQ(messagesOf(chain_), Messages{});
}

// --- The missing-file lookup ----------------------------------------------------------

TEST_F(BtCompStreamTest, AMissingPlainFileIsReadThroughItsCompressedSibling) {
  // Only the ".gz" file exists at first, and the reader asks for the name without the suffix.
  ASSERT_TRUE(write(dir_.file("take.raw.gz"), "from gz\n"));
  bool compressed = false;
  EXPECT_EQ(read(dir_.file("take.raw"), &compressed), "from gz\n");
  EXPECT_TRUE(compressed);

  // The plain file wins when it is there.
  writeFile(dir_.file("take.raw"), "plain\n");
  EXPECT_EQ(read(dir_.file("take.raw"), &compressed), "plain\n");
  EXPECT_FALSE(compressed);

  // ".Z" when there is no ".gz"; ".gz" before ".Z".
  writeFile(dir_.file("lzw.txt.Z"), readFile(NADLET_TEST_DATA_DIR "/process/take.txt.Z"));
  EXPECT_EQ(read(dir_.file("lzw.txt"), &compressed),
            readFile(NADLET_TEST_DATA_DIR "/process/take.txt"));
  EXPECT_TRUE(compressed);
  // Now both siblings exist with different contents, so the text that comes back tells which one
  // was chosen.
  ASSERT_TRUE(write(dir_.file("lzw.txt.gz"), "from gz\n"));
  EXPECT_EQ(read(dir_.file("lzw.txt")), "from gz\n");
  EXPECT_EQ(messagesOf(chain_), Messages{});

  // The check follows the same lookup as the open: first the plain file is present, then just its
  // ".gz" sibling, and last neither, which is the one case that pushes errors.
  EXPECT_TRUE(BtCheckReadableCompressed(dir_.file("take.raw").c_str(), &chain_));
  ::unlink(dir_.file("take.raw").c_str());
  EXPECT_TRUE(BtCheckReadableCompressed(dir_.file("take.raw").c_str(), &chain_));
  EXPECT_EQ(messagesOf(chain_), Messages{});
  EXPECT_FALSE(BtCheckReadableCompressed(dir_.file("none.raw").c_str(), &chain_));
  // Messages come newest first. The cause was pushed before the general sentence that heads the
  // list.
  EXPECT_EQ(messagesOf(chain_),
            (Messages{"Unable to open \"" + dir_.file("none.raw") + "\".", "File does not exist."}));
}

TEST_F(BtCompStreamTest, AMissingFileFailsWithoutAPipe) {
  // These cover a missing compressed file, a plain name with no compressed sibling and a missing
  // image. The message names the file as requested, not a sibling that was tried.
  for (const char* name : {"x.gz", "take.raw", "frame.jpeg"}) {
    SCOPED_TRACE(name);
    chain_.clear();
    const std::string file = dir_.file(name);
    BtCompIFStream in(file.c_str(), &chain_);
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.is_open());
    EXPECT_TRUE(in.pipePath().isNull());
    EXPECT_EQ(messagesOf(chain_),
              (Messages{"Unable to open \"" + file + "\".", "File does not exist."}));
  }
}

// The directory for the output does not exist. This is found before a pipe is made, and the chain
// says which directory is missing.
TEST_F(BtCompStreamTest, AnUnwritableTargetFailsWithoutAPipe) {
  const std::string file = dir_.file("missing/out.cal.gz");
  BtCompOFStream out(file.c_str(), &chain_);
  EXPECT_TRUE(out.fail());
  EXPECT_TRUE(out.pipePath().isNull());
  EXPECT_EQ(messagesOf(chain_),
            (Messages{"File \"" + file + "\" is unwritable.",
                      "Parent directory \"" + dir_.file("missing") + "\" does not exist."}));
}

TEST_F(BtCompStreamTest, TheDefaultChainIsTheGlobalOne) {
  // This chain is shared by the whole process, so leftovers from other tests are cleared first and
  // this test's own errors at the end.
  globalErrorChain.clear();
  {
    BtCompIFStream in(dir_.file("x.gz").c_str());
    EXPECT_TRUE(in.fail());
  }
  EXPECT_EQ(messagesOf(globalErrorChain),
            (Messages{"Unable to open \"" + dir_.file("x.gz") + "\".", "File does not exist."}));
  globalErrorChain.clear();
}

// --- File names ---------------------------------------------------------------------------

TEST_F(BtCompStreamTest, NamesWithBlanksQuotesAndShellCharactersRunNothingElse) {
  // If a shell ever interpreted one of these names, it would create CANARY, expand a variable or
  // redirect into another file.
  const std::vector<std::string> names = {
      "with blank.raw.gz",    "it's \"quoted\".gz",        "a;touch CANARY;.gz",
      "$(touch CANARY).gz",   "`touch CANARY`|x&y>z<w.gz", "$HOME ${PATH}.gz",
      "back\\slash\nline.gz", "-starts-with-dash.gz",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string file = dir_.file(name);
    // Each file holds its own name, so data that landed in the wrong file would be noticed.
    ASSERT_TRUE(write(file, name));
    EXPECT_EQ(read(file), name);
  }
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir_.entries(), expected);  // no CANARY, no stray output
  // An unquoted touch would act on the working directory, which is not the scratch directory, so
  // both places are checked.
  EXPECT_NE(::access("CANARY", F_OK), 0);
  EXPECT_EQ(messagesOf(chain_), Messages{});
}

TEST_F(BtCompStreamTest, ARelativeNameBeginningWithADashIsNoOption) {
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  // Names from dir_.file() carry the directory in front, so a leading dash can reach the commands
  // only through a relative name.
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  const bool written = write("-c.gz", "dash\n");
  const std::string back = read("-c.gz");
  // The old directory is restored before the results are judged, and the calls in between cannot
  // leave the test early, so later tests start where they expect to.
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_TRUE(written);
  EXPECT_EQ(back, "dash\n");
  EXPECT_EQ(messagesOf(chain_), Messages{});
}

// --- Commands that are missing or fail -----------------------------------------------------

TEST_F(BtCompStreamTest, AMissingCommandIsReportedByName) {
  struct Case {
    const char* name;
    const char* decompressor;
    const char* compressor;
  };
  const Case cases[] = {
      {"data.gz", "gunzip", "gzip"},
      {"data.Z", "uncompress", "compress"},
      {"data.jpeg", "djpeg", "cjpeg"},
  };
  ScratchDir emptyDir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file(c.name);
    // The input must exist, or the open would stop at "File does not exist." before it looks for a
    // command.
    writeFile(file, "some data");
    {
      ScopedEnvVar path("PATH", emptyDir.path().c_str());
      chain_.clear();
      BtCompIFStream in(file.c_str(), &chain_);
      EXPECT_TRUE(in.fail());
      EXPECT_EQ(messagesOf(chain_),
                Messages{std::string("Cannot find command '") + c.decompressor +
                         "' to uncompress\n'" + file +
                         "'.\nThis command needs to be in your path."});
      ::unlink(file.c_str());

      chain_.clear();
      // The input was removed just before this, so a file found after the block could only come
      // from this failed open.
      BtCompOFStream out(file.c_str(), &chain_);
      EXPECT_TRUE(out.fail());
      EXPECT_EQ(messagesOf(chain_),
                Messages{std::string("Cannot find command '") + c.compressor +
                         "' to compress\n'" + file + "'.\nThis command needs to be in your path."});
    }
    EXPECT_NE(::access(file.c_str(), F_OK), 0) << "no output file without a compressor";
  }
  {
    // A null value removes PATH altogether, which differs from a PATH whose directory is empty.
    // The open must still fail with a single message.
    ScopedEnvVar path("PATH", nullptr);
    chain_.clear();
    BtCompOFStream out(dir_.file("unset.gz").c_str(), &chain_);
    EXPECT_TRUE(out.fail());
    EXPECT_EQ(messagesOf(chain_).size(), 1u);
  }
}

TEST_F(BtCompStreamTest, ACorruptGzipFileIsAnError) {
  const std::string file = dir_.file("bad.gz");
  writeFile(file, "this is not gzip data\n");
  BtCompIFStream in(file.c_str(), &chain_);
  // Opening does not wait for the command's verdict. Bad data is noticed when the reader reaches
  // the end of what the command delivers.
  ASSERT_TRUE(in.good());  // the decompressor started
  EXPECT_EQ(readAll(in), "");
  EXPECT_TRUE(in.bad());
  // From the bottom up: what the command printed on its error output, then how it ended, then the
  // stream's summary.
  EXPECT_EQ(messagesOf(chain_),
            (Messages{"Unable to decompress file.",
                      "Command 'gunzip' for '" + file + "' ended with exit status 1.",
                      "gzip: " + file + ": not in gzip format"}));
  in.close();
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(messagesOf(chain_).size(), 3u);  // reported once
}

TEST_F(BtCompStreamTest, ATruncatedGzipFileIsAnErrorNotAShortFile) {
  const std::string file = dir_.file("cut.raw.gz");
  const std::string payload = nadlet_test::textPayload(40000);
  ASSERT_TRUE(write(file, payload));
  const std::string whole = readFile(file);
  // Half of the compressed bytes still decompress to a correct beginning, so without the bad state
  // a caller would take the result for a complete, shorter file.
  writeFile(file, whole.substr(0, whole.size() / 2));

  BtCompIFStream in(file.c_str(), &chain_);
  ASSERT_TRUE(in.good());
  const std::string got = readAll(in);
  EXPECT_LT(got.size(), payload.size());
  EXPECT_EQ(got, payload.substr(0, got.size()));
  EXPECT_TRUE(in.bad());
  EXPECT_EQ(messagesOf(chain_),
            (Messages{"Unable to decompress file.",
                      "Command 'gunzip' for '" + file + "' ended with exit status 1.",
                      "gzip: " + file + ": unexpected end of file"}));
}

TEST_F(BtCompStreamTest, AFailingDecompressorIsAnError) {
  const StandinCommands commands({"djpeg"});
  ScopedEnvVar path("PATH", commands.searchPath().c_str());
  // In this mode the command fails with status 3 and delivers no data. The open still succeeds,
  // because the command did start.
  ScopedEnvVar fail("NADLET_STANDIN_FAIL", "early");
  const std::string file = dir_.file("frame.jpeg");
  writeFile(file, "image");
  BtCompIFStream in(file.c_str(), &chain_);
  ASSERT_TRUE(in.good());
  EXPECT_EQ(readAll(in), "");
  EXPECT_TRUE(in.bad());
  EXPECT_EQ(messagesOf(chain_),
            (Messages{"Unable to decompress file.",
                      "Command 'djpeg' for '" + file + "' ended with exit status 3.",
                      "djpeg: simulated failure"}));
}

// The PATH search finds an executable file, so this passes the check for missing commands. The
// system then refuses to run it, and that error has to travel back to the open, which reports it
// and leaves no pipe.
TEST_F(BtCompStreamTest, ACommandThatCannotStartFailsTheOpen) {
  // Found on PATH, but its interpreter does not exist.
  ScratchDir broken;
  for (const char* name : {"gunzip", "gzip"}) {
    writeFile(broken.file(name), "#!/nonexistent/interpreter\n");
    ::chmod(broken.file(name).c_str(), 0755);
  }
  const std::string file = dir_.file("data.gz");
  writeFile(file, "data");
  ScopedEnvVar path("PATH", broken.path().c_str());
  {
    BtCompIFStream in(file.c_str(), &chain_);
    EXPECT_TRUE(in.fail());
    EXPECT_TRUE(in.pipePath().isNull());
    EXPECT_EQ(messagesOf(chain_),
              (Messages{"Unable to decompress file.", "No such file or directory"}));
  }
  chain_.clear();
  BtCompOFStream out(dir_.file("out.gz").c_str(), &chain_);
  EXPECT_TRUE(out.fail());
  EXPECT_EQ(messagesOf(chain_), (Messages{"Unable to compress file.", "No such file or directory"}));
}

TEST_F(BtCompStreamTest, APipeThatCannotBeMadeFailsTheOpen) {
  const std::string file = dir_.file("nopipe.gz");
  ASSERT_TRUE(write(file, "data"));
  // Built without a file, since the sequence number is already fixed at construction and the names
  // to occupy derive from it.
  BtCompIFStream in;
  // Every name the stream may try is taken.
  std::vector<std::string> taken;
  for (int i = 0; i < 1000; ++i) {
    taken.push_back("/var/tmp/compifstream" + std::to_string(in.sequenceNumber() + i) + "." +
                    kPid);
    writeFile(taken.back(), "");
  }
  in.open(file.c_str(), &chain_);
  // Results are copied and the blocking files deleted before anything is asserted, because a
  // failed ASSERT returns at once and would leave 1000 files behind.
  const bool failed = in.fail();
  const Messages messages = messagesOf(chain_);
  for (const std::string& name : taken) ::unlink(name.c_str());
  EXPECT_TRUE(failed);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "File exists");
  // A search limited to position 0 is a test for the beginning of the string. The number itself is
  // left open, as it depends on the last name tried.
  EXPECT_EQ(messages[0].rfind("Unable to create named pipe \"/var/tmp/compifstream", 0), 0u);
  // The extra 3 characters are the dot before the process id and the closing quote and full stop
  // after it.
  EXPECT_EQ(messages[0].substr(messages[0].size() - kPid.size() - 3), "." + kPid + "\".");
}

// Counted in a handler rather than ignored, so that a signal that does get through is seen and
// does not end the test program.
int sigpipeCount = 0;
void countSigpipe(int) {
  ++sigpipeCount;
}

TEST_F(BtCompStreamTest, AFailingCompressorIsAnErrorAndNoSigpipe) {
  struct Case {
    const char* mode;
    bool explicitClose;
    int status;
    const char* said;
  };
  // An "early" failure leaves the pipe without a reader while data is still being written. A
  // "late" one takes all the data and then exits with 4, so only the exit status gives it away.
  const Case cases[] = {
      {"early", true, 3, "compress: simulated failure"},
      {"early", false, 3, "compress: simulated failure"},
      {"late", true, 4, "compress: simulated failure after the data"},
      {"late", false, 4, "compress: simulated failure after the data"},
  };
  const StandinCommands commands({"compress"});
  ScopedEnvVar path("PATH", commands.searchPath().c_str());
  struct sigaction counting = {};
  counting.sa_handler = countSigpipe;
  struct sigaction previous;
  ::sigaction(SIGPIPE, &counting, &previous);
  sigpipeCount = 0;
  // Far more than a pipe holds, so that an early failure meets a write.
  const std::string payload = nadlet_test::textPayload(60000);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.explicitClose ? " close" : " destructor"));
    ScopedEnvVar fail("NADLET_STANDIN_FAIL", c.mode);
    chain_.clear();
    const std::string file = dir_.file("out.mot.Z");
    {
      BtCompOFStream out(file.c_str(), &chain_);
      ASSERT_TRUE(out.good());
      out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
      // Without an explicit close the destructor does the work. It has no stream state to hand
      // back, so the chain is then the only place where the failure appears.
      if (c.explicitClose) {
        out.close();
        EXPECT_TRUE(out.fail());
      }
    }
    EXPECT_EQ(messagesOf(chain_),
              (Messages{"Unable to compress file.",
                        "Command 'compress' for '" + file + "' ended with exit status " +
                            std::to_string(c.status) + ".",
                        c.said}));
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  // The writer met closed pipes in the early cases, yet the program's own handler must never have
  // been called.
  EXPECT_EQ(sigpipeCount, 0);
}

// --- Lifetime of pipes and commands ---------------------------------------------------------

// A file that decompresses whole, closed (or let go) before the end of its
// data: the rest is read and the command ends well, so nothing is said.
TEST_F(BtCompStreamTest, ClosingAGoodFileBeforeTheEndIsQuiet) {
  const std::string file = dir_.file("long.raw.gz");
  const std::string payload = nadlet_test::textPayload(100000);  // far more than a pipe holds
  ASSERT_TRUE(write(file, payload));
  // Each pass opens the file anew. In the second, the stream goes out of scope at the end of the
  // loop body and has to finish the command there.
  for (bool explicitClose : {true, false}) {
    SCOPED_TRACE(explicitClose);
    BtCompIFStream in(file.c_str(), &chain_);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // getline drops the newline, so it is added back to compare with the payload up to and
    // including its first newline.
    EXPECT_EQ(line + "\n", payload.substr(0, payload.find('\n') + 1));
    if (explicitClose) {
      in.close();
      EXPECT_FALSE(in.fail());
      EXPECT_FALSE(in.is_open());
    }
  }
  EXPECT_EQ(messagesOf(chain_), Messages{});
}

// gzip data whose check at its end fails: the CRC changed, or the 8-byte
// trailer cut off. The text ends in blank lines that a reader never needs.
std::string damagedGzip(const std::string& compressed, bool cutTrailer) {
  std::string bytes = compressed;
  if (cutTrailer) return bytes.substr(0, bytes.size() - 8);
  // The trailer is four CRC bytes followed by four length bytes, so the eighth byte from the end
  // belongs to the CRC. XOR with 0xff changes any value, so the check is certain to fail.
  bytes[bytes.size() - 8] = static_cast<char>(bytes[bytes.size() - 8] ^ 0xff);
  return bytes;
}

// A read that succeeded, closed or let go before the end of the data, still
// fails when the file's check at its end fails: the rest is read and the
// command's status is required.
TEST_F(BtCompStreamTest, AReadThatSucceededFailsWhenTheFileFailsItsCheck) {
  const std::string text = "1\n2\n\n\n\n";
  const std::string good = dir_.file("good.gz");
  ASSERT_TRUE(write(good, text));
  const struct {
    bool cutTrailer;
    const char* said;
  } damages[] = {
      {false, "invalid compressed data--crc error"},
      {true, "unexpected end of file"},
  };
  for (const auto& damage : damages) {
    for (const bool explicitClose : {true, false}) {
      SCOPED_TRACE(std::string(damage.said) + (explicitClose ? ", closed" : ", let go"));
      chain_.clear();
      const std::string file = dir_.file("take raw's.gz");
      // The damage is applied to a fresh copy of the good file each time, so the cases do not add
      // up.
      const std::string bytes = damagedGzip(readFile(good), damage.cutTrailer);
      writeFile(file, bytes);
      {
        BtCompIFStream in(file.c_str(), &chain_);
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "1");
        if (explicitClose) {
          in.close();
          EXPECT_TRUE(in.fail());
          EXPECT_FALSE(in.is_open());
        }
      }
      // The summary found on closing names the file, unlike the "Unable to decompress file." that
      // a read to the end produces.
      EXPECT_EQ(messagesOf(chain_),
                (Messages{"Unable to decompress " + file + ".",
                          "Command 'gunzip' for '" + file + "' ended with exit status 1.",
                          "gzip: " + file + ": " + damage.said}));
      // Reading must leave the compressed input untouched, even when its check fails.
      EXPECT_EQ(readFile(file), bytes);
    }
  }
}

// After a read that already failed (an error pushed since the open, or a
// broken stream), the command is stopped without reading the rest: a damaged
// file far larger than a pipe holds adds nothing to the reader's own report.
// An error that was on the chain before the open tells nothing about the
// read: the rest is checked.
TEST_F(BtCompStreamTest, AReadThatFailedStopsTheCommandEarly) {
  const std::string good = dir_.file("good.gz");
  ASSERT_TRUE(write(good, nadlet_test::textPayload(100000)));
  const std::string file = dir_.file("damaged.gz");
  // Only the CRC is changed, so the data itself decompresses normally and the damage shows only to
  // someone who reads to the very end.
  writeFile(file, damagedGzip(readFile(good), false));
  const Messages fromTheCommand = {
      "Unable to decompress " + file + ".",
      "Command 'gunzip' for '" + file + "' ended with exit status 1.",
      "gzip: " + file + ": invalid compressed data--crc error"};
  const struct {
    const char* how;
    bool errorBefore;
    bool errorAfter;
    bool broken;
  } cases[] = {
      {"error since the open", false, true, false},
      {"broken stream", false, false, true},
      {"error before the open", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    chain_.clear();
    if (c.errorBefore) chain_.pushError(BtStr("an earlier failure"));
    BtCompIFStream in(file.c_str(), &chain_);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    if (c.errorAfter) chain_.pushError(BtStr("the reader's failure"));
    if (c.broken) in.setstate(std::ios_base::badbit);
    in.close();
    // Stays empty for the broken stream: the test set badbit itself, pushed nothing, and the
    // stopped command must add nothing.
    Messages expected;
    if (c.errorBefore) {
      expected = fromTheCommand;
      expected.push_back("an earlier failure");
    }
    if (c.errorAfter) expected = {"the reader's failure"};
    EXPECT_EQ(messagesOf(chain_), expected);
    // An error on the chain alone stops the command but does not mark the stream as failed. The
    // stream fails when the test broke it, or when the rest was read and gunzip reported the CRC,
    // as happens with an error from before the open.
    EXPECT_EQ(in.fail(), c.errorBefore || c.broken);
  }
}

// A process ended by a signal while a compressed stream is open removes the
// stream's pipe on its way out: SIGINT and SIGTERM through the handler the
// first pipe installs (the process still ends by the signal), and the
// toolkit's reporting handler when the program installed it.
TEST_F(BtCompStreamTest, AnInterruptedProcessLeavesNoPipe) {
  // Long enough that gunzip is still writing into the pipe when the signal arrives, instead of
  // having finished already.
  const std::string input = dir_.file("long.raw.gz");
  ASSERT_TRUE(write(input, nadlet_test::textPayload(100000)));
  const struct {
    int sig;
    bool reading;
    bool reporter;
    int endedBy;
  } cases[] = {
      {SIGTERM, true, false, SIGTERM},  {SIGINT, true, false, SIGINT},
      {SIGTERM, false, false, SIGTERM}, {SIGINT, false, false, SIGINT},
      {SIGTERM, true, true, SIGABRT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sig) + (c.reading ? " reading" : " writing") +
                 (c.reporter ? " reporter" : ""));
    const std::string output = dir_.file("out.raw.gz");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The last case ends by SIGABRT although SIGTERM is sent, since the reporting handler ends
      // the process that way.
      if (c.reporter) BtInstallSignalHandlers(false);
      ErrorChain chain;
      if (c.reading) {
        BtCompIFStream in(input.c_str(), &chain);
        // The child leaves only by _exit or by a signal. Returning would run the fixture's cleanup
        // on the directory it shares with the parent.
        if (in.get() == EOF) ::_exit(3);
        for (;;) ::pause();
      }
      BtCompOFStream out(output.c_str(), &chain);
      // The flush pushes data towards the compressor, so the stream is known to work before the
      // child goes to sleep.
      out << "frame 1\n" << std::flush;
      if (!out.good()) ::_exit(4);
      for (;;) ::pause();
    }
    // The pipe appears once the stream is open.
    for (int wait = 0; wait < 500 && process_test::pipesOfProcess(child).empty(); ++wait) {
      ::usleep(10000);
    }
    // The wait above lasts at most 500 * 10 ms, about 5 seconds, so a child that never opens its
    // stream fails here instead of hanging the test.
    EXPECT_EQ(process_test::pipesOfProcess(child).size(), 1u);
    ::kill(child, c.sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that gave up with exit code 3 or 4 is caught here, and the printed status tells
    // which.
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.endedBy);
    EXPECT_EQ(process_test::pipesOfProcess(child), Messages{});
  }
}

TEST_F(BtCompStreamTest, StreamsTakeConsecutiveSequenceNumbers) {
  const std::string file = dir_.file("seq.gz");
  ASSERT_TRUE(write(file, "sequence\n"));
  BtCompIFStream first(file.c_str(), &chain_);
  BtCompIFStream second(file.c_str(), &chain_);
  ASSERT_TRUE(first.good() && second.good());
  EXPECT_EQ(second.sequenceNumber(), first.sequenceNumber() + 1);
  EXPECT_STREQ(second.pipePath().c_str(),
               ("/var/tmp/compifstream" + std::to_string(first.sequenceNumber() + 1) + "." + kPid)
                   .c_str());
  // The later stream is read first, which works only if each has its own pipe and command.
  EXPECT_EQ(readAll(second), "sequence\n");
  EXPECT_EQ(readAll(first), "sequence\n");

  // These are never opened, which shows that the number is taken at construction.
  const BtCompOFStream out1;
  const BtCompOFStream out2;
  EXPECT_EQ(out2.sequenceNumber(), out1.sequenceNumber() + 1);
  EXPECT_EQ(messagesOf(chain_), Messages{});
}

TEST_F(BtCompStreamTest, ATakenPipeNameIsPassedOver) {
  const std::string file = dir_.file("taken.gz");
  ASSERT_TRUE(write(file, "taken\n"));
  BtCompIFStream in;
  const std::string taken =
      "/var/tmp/compifstream" + std::to_string(in.sequenceNumber()) + "." + kPid;
  // An ordinary file now occupies the first name the stream will try.
  writeFile(taken, "left behind by an earlier process");
  in.open(file.c_str(), &chain_);
  const bool opened = in.good();
  // Name and text are fetched before close(), which would make the path null.
  const std::string pipe = in.pipePath().isNull() ? "" : in.pipePath().c_str();
  const std::string text = opened ? readAll(in) : "";
  in.close();
  // The stream must neither overwrite nor delete a file it did not create, even though the name is
  // the one it would have used.
  EXPECT_EQ(readFile(taken), "left behind by an earlier process");
  ::unlink(taken.c_str());
  EXPECT_TRUE(opened);
  EXPECT_NE(pipe, taken);
  EXPECT_EQ(text, "taken\n");
  EXPECT_EQ(messagesOf(chain_), Messages{});
}

// The open must judge only its own outcome. A chain that already holds an error is normal for a
// caller that carries on after a failure, and the old entry stays in place.
TEST_F(BtCompStreamTest, AnEarlierErrorOnTheChainDoesNotFailTheOpen) {
  const std::string file = dir_.file("after-error.gz");
  ASSERT_TRUE(write(file, "fine\n"));
  chain_.pushError(BtStr("an earlier, unrelated failure"));
  EXPECT_EQ(read(file), "fine\n");
  EXPECT_EQ(messagesOf(chain_), Messages{"an earlier, unrelated failure"});
}

TEST_F(BtCompStreamTest, OpeningAnOpenStreamFails) {
  const std::string file = dir_.file("twice.gz");
  ASSERT_TRUE(write(file, "twice\n"));
  BtCompIFStream in(file.c_str(), &chain_);
  ASSERT_TRUE(in.good());
  // The second open sets the fail state but leaves the running command and its pipe alone, so
  // after clear() the whole text can still be read.
  in.open(file.c_str(), &chain_);
  EXPECT_TRUE(in.fail());
  in.clear();
  EXPECT_EQ(readAll(in), "twice\n");
}

}  // namespace

}  // namespace bt_comp_stream_test
