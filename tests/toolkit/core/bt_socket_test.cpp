/*
 * Checks the socket layer over real loopback connections, often with its functions on one end and
 * plain POSIX calls on the other, so that an error shared by senders and receivers cannot cancel
 * itself out. connectOnLoopback supplies both ends as owning Fd objects. The layer has a failed
 * flag, which a later successful send or receive clears, and process-wide settings for a failure
 * callback and an alarm, which the fixture resets around each test. Servers on the wildcard
 * address are checked in a forked child whose exit code names the first failed check.
 */
#include "toolkit/core/bt_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <netdb.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace bt_socket_test {

// Every connection here is made on the loopback interface (127.0.0.1); the
// servers that bind the wildcard address run in a private network namespace
// whose only interface is loopback.

namespace {

using namespace std::chrono_literals;

// --- Helpers ------------------------------------------------------------------------

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // Moving leaves -1 in the source, so exactly one object closes the descriptor. Declaring the
  // move operations also suppresses the copying ones, which would lead to a double close.
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  // Assigning an object to itself keeps its descriptor: release has already put -1 into fd_ when
  // reset looks at it, so nothing is closed.
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(-1); }
  int get() const { return fd_; }
  // Gives up the descriptor without closing it; the caller owns it from then on, as where
  // BtSocketAbort takes over the server end.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the present descriptor before taking the new one. The tests call reset(-1) to make a
  // peer close in the middle of an exchange. Passing the number already held would close it and
  // then keep it.
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  // -1 stands for no descriptor. 0 is a valid one, hence the comparison with >= 0 in reset.
  int fd_ = -1;
};

// A listening socket on 127.0.0.1 with a port of the system's choice.
struct LoopbackListener {
  Fd fd;
  // In host byte order, as BtSocketConnect takes it.
  int port = 0;
};

LoopbackListener listenOnLoopback() {
  LoopbackListener listener;
  listener.fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the system pick a free port, so tests running side by side do not collide;
  // getsockname reads the choice back below.
  addr.sin_port = 0;
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and so fit only
  // functions returning void.
  EXPECT_EQ(bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(listener.fd.get(), 4), 0);
  socklen_t size = sizeof addr;
  getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&addr), &size);
  listener.port = ntohs(addr.sin_port);
  return listener;
}

// Both ends of one loopback connection.
struct Connection {
  Fd client;
  Fd server;
};

Connection connectOnLoopback() {
  const LoopbackListener listener = listenOnLoopback();
  Connection c;
  c.client.reset(BtSocketCreate());
  EXPECT_GE(c.client.get(), 0);
  // Connecting before accepting works in one thread, since the system completes the handshake for
  // a listening socket and queues the connection. The listener closes when this function returns,
  // which does not affect the accepted connection.
  EXPECT_TRUE(BtSocketConnect(c.client.get(), "127.0.0.1", listener.port));
  c.server.reset(BtSocketAccept(listener.fd.get()));
  EXPECT_GE(c.server.get(), 0);
  return c;
}

// One send is enough because the test data is small compared with the socket buffer. MSG_NOSIGNAL
// turns a closed peer into an error instead of a SIGPIPE that would end the test program.
void writeAll(int fd, const std::string& bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// Reads n bytes with plain POSIX calls, giving up after 10 s of silence.
std::string readExactly(int fd, std::size_t n) {
  std::string bytes;
  while (bytes.size() < n) {
    pollfd p{fd, POLLIN, 0};
    // A time-out makes poll return 0, so missing bytes show up as a short text in the caller's
    // comparison and not as a test that hangs.
    if (poll(&p, 1, 10000) != 1) break;
    char buf[256];
    // Asks for no more than is still missing. Surplus bytes stay queued, where nothingPending or
    // the next read finds them.
    const ssize_t got = recv(fd, buf, std::min(sizeof buf, n - bytes.size()), 0);
    if (got <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(got));
  }
  return bytes;
}

// True when nothing more is waiting on fd.
bool nothingPending(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A zero time-out only looks. A peer that has closed also makes the descriptor readable, so then
  // this answers false although no byte is waiting.
  return poll(&p, 1, 0) == 0;
}

// Asks the system directly, past GetSocketTimeout, so that seconds and microseconds can be checked
// separately.
timeval rawReceiveTimeout(int fd) {
  timeval tv{};
  socklen_t size = sizeof tv;
  getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &size);
  return tv;
}

// Failure callbacks, counted through the callback's argument.
int failureCalls = 0;
// Reaches the counter only through the registered argument, which also shows that the layer passes
// that argument on.
void countFailure(void* counter) { ++*static_cast<int*>(counter); }

// Resets the layer's process-wide settings around each test.
class BtSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    failureCalls = 0;
    BtSocketSetFailureCallback(countFailure, &failureCalls);
    BtSocketSetAlarmTimeout(0);
  }
  void TearDown() override {
    BtSocketSetFailureCallback(nullptr, nullptr);
    BtSocketSetAlarmTimeout(0);
  }
};

// --- Wire encodings -------------------------------------------------------------------

TEST_F(BtSocketTest, SendersPutTheExactBytesOnTheWire) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, because lambdas without captures convert to it.
    void (*sendIt)(int fd);
    std::string bytes;
  };
  // Integers go out high byte first; 0x7ABCD keeps its low 16 bits (AB CD) and 0x1FE its low 8
  // (FE). A float travels as text after a two-byte length, so 1.5 is 00 03 and "1.5". Strings have
  // no length but a closing zero byte. The byte counts are explicit because a std::string built
  // from a bare literal would stop at the first zero, and the literals are split because a hex
  // escape swallows any hex digits after it.
  const Case cases[] = {
      {"u16", [](int fd) { BtSocketSendU16(fd, 0x0102); }, std::string("\x01\x02", 2)},
      {"u16 high bits dropped", [](int fd) { BtSocketSendU16(fd, 0x7ABCD); },
       std::string("\xAB\xCD", 2)},
      {"u32", [](int fd) { BtSocketSendU32(fd, 0x01020304); }, std::string("\x01\x02\x03\x04", 4)},
      {"u32 all ones", [](int fd) { BtSocketSendU32(fd, -1); }, std::string("\xFF\xFF\xFF\xFF", 4)},
      {"byte", [](int fd) { BtSocketSendByte(fd, 0x1FE); }, std::string("\xFE", 1)},
      {"float 1.5", [](int fd) { BtSocketSendFloat(fd, 1.5f); }, std::string("\x00\x03" "1.5", 5)},
      {"float small", [](int fd) { BtSocketSendFloat(fd, -2.5e-10f); },
       std::string("\x00\x08" "-2.5e-10", 10)},
      {"empty string", [](int fd) { BtSocketSendString(fd, ""); }, std::string("\x00", 1)},
      {"string", [](int fd) { BtSocketSendString(fd, "abc"); }, std::string("abc\x00", 4)},
  };
  const Connection c = connectOnLoopback();
  for (const Case& item : cases) {
    item.sendIt(c.client.get());
    EXPECT_EQ(BtSocketFailed(), 0) << item.what;
    EXPECT_EQ(readExactly(c.server.get(), item.bytes.size()), item.bytes) << item.what;
    // All cases share one connection, so a surplus byte from one would shift the next; this check
    // pins it on the sender at fault.
    EXPECT_TRUE(nothingPending(c.server.get())) << item.what;
  }
  EXPECT_EQ(failureCalls, 0);
}

TEST_F(BtSocketTest, ReceiversDecodeTheWireEncodings) {
  const Connection c = connectOnLoopback();
  // The lengths add up item by item: 2 + 4 + 4 + 1 = 11 here, 2 + 3 + 2 + 8 = 15 for the two
  // floats, and 5 + 1 + 1 = 7 for "hello" and the empty string after it.
  writeAll(c.server.get(), std::string("\xAB\xCD" "\x01\x02\x03\x04" "\xFF\xFF\xFF\xFF" "\xFE", 11));
  writeAll(c.server.get(), std::string("\x00\x03" "1.5" "\x00\x08" "-2.5e-10", 15));
  writeAll(c.server.get(), std::string("hello\0\0", 7));
  const int fd = c.client.get();

  // The top bit is set, so this also checks that the value comes back as 43981 and is not
  // sign-extended.
  EXPECT_EQ(BtSocketReceiveU16(fd), 0xABCD);
  EXPECT_EQ(BtSocketReceiveU32(fd), 0x01020304);
  EXPECT_EQ(BtSocketReceiveU32(fd), -1);  // all ones: told from failure by the flag
  EXPECT_EQ(BtSocketFailed(), 0);
  EXPECT_EQ(BtSocketReceiveByte(fd), 0xFE);
  EXPECT_EQ(BtSocketReceiveFloat(fd), 1.5f);
  EXPECT_EQ(BtSocketReceiveFloat(fd), -2.5e-10f);
  // Filled with visible characters, so that a missing terminator would show in the comparisons.
  char text[16] = "xxxxxxxxxxxxxxx";
  EXPECT_EQ(BtSocketReceiveString(fd, text, sizeof text), text);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(BtSocketReceiveString(fd, text, sizeof text), text);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(BtSocketFailed(), 0);
  EXPECT_EQ(failureCalls, 0);
  EXPECT_TRUE(nothingPending(fd));
}

// --- Short and failed receives ------------------------------------------------------------

TEST_F(BtSocketTest, RecvAllWhenThePeerClosesEarlyGivesTheShortCount) {
  Connection c = connectOnLoopback();
  writeAll(c.server.get(), "abc");
  // An orderly close lets the peer read what was queued first, so the three bytes still arrive
  // before the end of the data.
  c.server.reset(-1);
  char buf[8] = {};
  // For this function an early end is no failure: the short count is the answer, and neither the
  // flag nor the callback is touched. The item receivers, tested next, treat the same event as a
  // failure.
  EXPECT_EQ(BtSocketRecvAll(c.client.get(), buf, 8), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(BtSocketFailed(), 0);
  EXPECT_EQ(failureCalls, 0);
  EXPECT_EQ(BtSocketRecvAll(c.client.get(), buf, 0), 0);
}

TEST_F(BtSocketTest, ItemsThatArriveShortFailOnceWithTheFlag) {
  struct Case {
    const char* what;
    std::string sent;
    int (*receive)(int fd);
    int result;
  };
  // The byte receiver answers 0 on failure and the others -1. Since 0 is also a valid byte and -1
  // a valid 32-bit value, only the flag settles the matter. The float row announces five
  // characters but delivers three.
  const Case cases[] = {
      {"u16 after one byte", std::string("\x01", 1), BtSocketReceiveU16, -1},
      {"u32 after three bytes", std::string("\x01\x02\x03", 3), BtSocketReceiveU32, -1},
      {"byte from a closed peer", "", BtSocketReceiveByte, 0},
      {"float with a short text", std::string("\x00\x05" "1.2", 5),
       [](int fd) { return static_cast<int>(BtSocketReceiveFloat(fd)); }, -1},
  };
  for (const Case& item : cases) {
    // Each case needs a connection of its own, because it ends with the peer closed.
    Connection c = connectOnLoopback();
    if (!item.sent.empty()) writeAll(c.server.get(), item.sent);
    c.server.reset(-1);
    failureCalls = 0;
    EXPECT_EQ(item.receive(c.client.get()), item.result) << item.what;
    EXPECT_EQ(BtSocketFailed(), 1) << item.what;
    EXPECT_EQ(failureCalls, 1) << item.what;
  }
}

TEST_F(BtSocketTest, ReceiveFloatRefusesTextsThatDoNotFitOrDoNotParse) {
  const Connection c = connectOnLoopback();
  const int fd = c.client.get();

  // 135 characters is the largest text that fits; it parses as usual.
  const std::string longest = "2.5" + std::string(132, ' ');
  // 0x87 is 135: the three characters of "2.5" and 132 blanks. Trailing blanks do not stop the
  // text from being parsed.
  writeAll(c.server.get(), std::string("\x00\x87", 2) + longest);
  EXPECT_EQ(BtSocketReceiveFloat(fd), 2.5f);
  EXPECT_EQ(BtSocketFailed(), 0);

  // 136 announced: refused before anything is read into the buffer.
  writeAll(c.server.get(), std::string("\x00\x88", 2));
  // 0x88 is 136. No text follows the length on the wire, so a receiver that tried to read it would
  // wait here instead of refusing.
  EXPECT_EQ(BtSocketReceiveFloat(fd), -1.0f);
  EXPECT_EQ(BtSocketFailed(), 1);
  EXPECT_EQ(failureCalls, 1);

  // The refusal above used up only the two length bytes, so the stream stands at the start of an
  // item again. This text has the announced length but is no number.
  writeAll(c.server.get(), std::string("\x00\x03" "abc", 5));
  EXPECT_EQ(BtSocketReceiveFloat(fd), -1.0f);
  EXPECT_EQ(BtSocketFailed(), 1);
  EXPECT_EQ(failureCalls, 2);
}

TEST_F(BtSocketTest, ReceiveStringAlwaysTerminatesItsBuffer) {
  const Connection c = connectOnLoopback();
  const int fd = c.client.get();

  // A string that fits exactly consumes its terminator.
  writeAll(c.server.get(), std::string("hello\0Z", 7));
  char exact[6];
  EXPECT_EQ(BtSocketReceiveString(fd, exact, 6), exact);
  EXPECT_STREQ(exact, "hello");
  // Getting 'Z' next shows that the terminator was taken off the stream together with the text.
  EXPECT_EQ(BtSocketReceiveByte(fd), 'Z');

  // A longer one is cut to max - 1 characters; max bytes are consumed.
  writeAll(c.server.get(), std::string("hello\0", 6));
  char cut[4];
  // With a size of 4 the bytes "hell" are taken and the last one gives way to the terminator,
  // which leaves "hel". What remains on the stream is 'o' and the zero byte, read below as single
  // bytes.
  EXPECT_EQ(BtSocketReceiveString(fd, cut, 4), cut);
  EXPECT_STREQ(cut, "hel");
  EXPECT_EQ(BtSocketReceiveByte(fd), 'o');
  EXPECT_EQ(BtSocketReceiveByte(fd), 0);
  EXPECT_EQ(BtSocketFailed(), 0);

  // max < 1 reads nothing.
  char untouched[1] = {'q'};
  // With no room at all, not even a terminator may be written, so the 'q' has to stay.
  EXPECT_EQ(BtSocketReceiveString(fd, untouched, 0), untouched);
  EXPECT_EQ(untouched[0], 'q');
  EXPECT_TRUE(nothingPending(fd));
  EXPECT_EQ(failureCalls, 0);
}

TEST_F(BtSocketTest, ReceiveStringFromAPeerThatClosesMidwayFails) {
  Connection c = connectOnLoopback();
  writeAll(c.server.get(), "ab");
  c.server.reset(-1);
  char buf[8];
  // The fill ensures that the end of "ab" seen below was written by the receiver and was not in
  // the buffer by luck.
  std::memset(buf, 'x', sizeof buf);
  // Null reports the failure, yet the part that did arrive stays in the buffer, terminated.
  EXPECT_EQ(BtSocketReceiveString(c.client.get(), buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(BtSocketFailed(), 1);
  EXPECT_EQ(failureCalls, 1);
}

TEST_F(BtSocketTest, SkipDiscardsExactlyTheGivenCountInPieces) {
  Connection c = connectOnLoopback();
  const int fd = c.client.get();
  std::string bytes;
  for (int i = 0; i < 2500; ++i) bytes += static_cast<char>('a' + i % 26);
  writeAll(c.server.get(), bytes + "!");
  // The '!' behind the 2500 bytes has to be the next byte read, which reveals a skip that takes
  // one too many or too few.
  BtSocketSkip(fd, 2500);
  EXPECT_EQ(BtSocketFailed(), 0);
  EXPECT_EQ(BtSocketReceiveByte(fd), '!');
  BtSocketSkip(fd, 0);
  EXPECT_EQ(BtSocketFailed(), 0);

  // Fewer bytes than asked: the flag tells.
  writeAll(c.server.get(), std::string(1030, 'x'));
  c.server.reset(-1);
  // Only 1030 of the 3000 bytes come before the end of the data. That is a failure here, unlike
  // the short count of BtSocketRecvAll.
  BtSocketSkip(fd, 3000);
  EXPECT_EQ(BtSocketFailed(), 1);
  EXPECT_EQ(failureCalls, 1);
}

TEST_F(BtSocketTest, RecvAllOnANonBlockingSocketWaitsForTheData) {
  const Connection c = connectOnLoopback();
  BtSocketMakeNonBlocking(c.client.get());
  // The delay makes it likely that the receive starts on an empty socket, where a plain recv in
  // non-blocking mode would give up at once with EAGAIN.
  std::thread sender([&c] {
    std::this_thread::sleep_for(50ms);
    send(c.server.get(), "wxyz", 4, MSG_NOSIGNAL);
  });
  char buf[4];
  EXPECT_EQ(BtSocketRecvAll(c.client.get(), buf, 4), 4);
  // The thread holds a reference to the connection, so it must be finished before the test
  // returns.
  sender.join();
  EXPECT_EQ(std::string(buf, 4), "wxyz");
  EXPECT_EQ(BtSocketFailed(), 0);
}

TEST_F(BtSocketTest, RecvAllFailsOnASocketError) {
  char buf[4];
  // A real error gives -1 and calls the callback, in contrast to a peer that closes early, where
  // the count so far is returned.
  EXPECT_EQ(BtSocketRecvAll(-1, buf, 4), -1);
  EXPECT_EQ(BtSocketFailed(), 1);
  EXPECT_EQ(failureCalls, 1);
}

// --- Time-outs and alarms ------------------------------------------------------------------

TEST_F(BtSocketTest, SetSocketTimeoutSplitsSecondsAndMicroseconds) {
  const Connection c = connectOnLoopback();
  const int fd = c.client.get();
  // The system keeps the time-out in clock ticks (rounding up), so only a
  // value that is a whole number of ticks comes back exactly.
  SetSocketTimeout(fd, 2.25f);
  timeval tv = rawReceiveTimeout(fd);
  EXPECT_EQ(tv.tv_sec, 2);
  // At 250 ticks a second a tick is 4000 microseconds, so 250000 is 62.5 ticks and comes back as
  // 252000; at 100 ticks a second it stays 250000. The range leaves room for one tick of 10 ms.
  EXPECT_GE(tv.tv_usec, 250000);
  EXPECT_LT(tv.tv_usec, 260000);
  SetSocketTimeout(fd, 1.5f);
  tv = rawReceiveTimeout(fd);
  EXPECT_EQ(tv.tv_sec, 1);
  EXPECT_EQ(tv.tv_usec, 500000);
  EXPECT_EQ(GetSocketTimeout(fd), 1.5f);

  // Not a number becomes zero, which for SO_RCVTIMEO means waiting without limit.
  SetSocketTimeout(fd, std::nanf(""));
  tv = rawReceiveTimeout(fd);
  EXPECT_EQ(tv.tv_sec, 0);
  EXPECT_EQ(tv.tv_usec, 0);
  EXPECT_EQ(GetSocketTimeout(fd), 0.0f);

  testing::internal::CaptureStderr();
  // The system refuses microseconds outside 0 to 999999 with EDOM, and the fraction of a negative
  // time ends up there. The function returns nothing, so the printed line is the only sign.
  SetSocketTimeout(fd, -0.5f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("SetSocketTimeout: setsockopt: ") + std::strerror(EDOM) + "\n");
}

TEST_F(BtSocketTest, RecvAllWithTimeoutReportsTheTimeOutWithoutFailure) {
  const Connection c = connectOnLoopback();
  const int fd = c.client.get();
  // An unusual value, so that the checks below can tell whether the call puts the earlier time-out
  // back after using its own.
  SetSocketTimeout(fd, 7.5f);
  char buf[4];
  bool timedOut = false;
  // Without a single byte the result is -1, as for an error; timedOut and the untouched failure
  // flag tell the two apart.
  EXPECT_EQ(BtSocketRecvAllWithTimeout(fd, buf, 4, &timedOut, 0.1f), -1);
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(BtSocketFailed(), 0);
  EXPECT_EQ(failureCalls, 0);
  EXPECT_EQ(GetSocketTimeout(fd), 7.5f);  // restored

  writeAll(c.server.get(), "ab");
  // Bytes that came before the time-out are counted and handed over, so the caller has to look at
  // both the count and timedOut.
  EXPECT_EQ(BtSocketRecvAllWithTimeout(fd, buf, 4, &timedOut, 0.1f), 2);
  EXPECT_TRUE(timedOut);

  // The two bytes of the timed-out call are gone from the stream, so this item starts afresh. The
  // call must also set timedOut back to false.
  writeAll(c.server.get(), "abcd");
  EXPECT_EQ(BtSocketRecvAllWithTimeout(fd, buf, 4, &timedOut, 0.1f), 4);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(GetSocketTimeout(fd), 7.5f);
}

TEST_F(BtSocketTest, RecvAllWithTimeoutFailsOnOtherErrors) {
  char buf[4];
  // Starts as true to show that the call itself writes false when the cause is not a time-out.
  bool timedOut = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(BtSocketRecvAllWithTimeout(-1, buf, 4, &timedOut, 0.1f), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("SetSocketTimeout: setsockopt: ") + std::strerror(EBADF) + "\n");
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(BtSocketFailed(), 1);
  EXPECT_EQ(failureCalls, 1);
}

TEST_F(BtSocketTest, SingleReceivesTellDataClosureAndNothingYet) {
  Connection c = connectOnLoopback();
  const int fd = c.client.get();
  SetSocketTimeout(fd, 3.0f);
  char buf[8];
  EXPECT_EQ(socketRecvWithTimeout(fd, buf, sizeof buf, 0.05f), -1);  // time-out
  EXPECT_EQ(GetSocketTimeout(fd), 3.0f);

  BtSocketMakeNonBlocking(fd);
  // The meaning differs from recv: 0 says that nothing has arrived yet, while a closed peer gives
  // -1, as checked below. A caller must not take 0 for the end of the data.
  EXPECT_EQ(socketRecv(fd, buf, sizeof buf), 0);  // nothing yet
  writeAll(c.server.get(), "hey");
  // The socket no longer blocks, so the test has to wait until the bytes have arrived before it
  // reads them.
  ASSERT_EQ(BtSocketWaitReadable(fd, 10, 0), 1);
  EXPECT_EQ(socketRecv(fd, buf, sizeof buf), 3);
  writeAll(c.server.get(), "yo");
  ASSERT_EQ(BtSocketWaitReadable(fd, 10, 0), 1);
  EXPECT_EQ(BtSocketRecvSome(fd, buf, sizeof buf), 2);
  // As an unsigned size, -1 would turn into a huge count, so it is refused with EINVAL.
  EXPECT_EQ(BtSocketRecvSome(fd, buf, -1), -1);
  EXPECT_EQ(errno, EINVAL);

  c.server.reset(-1);
  ASSERT_EQ(BtSocketWaitReadable(fd, 10, 0), 1);
  EXPECT_EQ(socketRecv(fd, buf, sizeof buf), -1);  // closed
  EXPECT_EQ(socketRecvWithTimeout(fd, buf, sizeof buf, 0.05f), -1);

  testing::internal::CaptureStderr();
  EXPECT_EQ(socketRecv(-1, buf, sizeof buf), -1);
  // Two lines are expected from this one call: one for setting the time-out and one for the
  // receive, which is tried all the same.
  EXPECT_EQ(socketRecvWithTimeout(-1, buf, sizeof buf, 0.05f), -1);
  const std::string badFd = std::strerror(EBADF);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "socketRecv: " + badFd + " from unknown address\n" +
                "SetSocketTimeout: setsockopt: " + badFd + "\n" +
                "socketRecvWithTimeout: " + badFd + " from unknown address\n");
  // None of these single receives reports through the callback, not even on errors.
  EXPECT_EQ(failureCalls, 0);
}

// Does nothing on purpose; only its address matters, to recognise the action once the receive is
// over.
void recordingHandler(int) {}

TEST_F(BtSocketTest, TheAlarmEndsAReceiveAndTheOldActionComesBack) {
  const Connection c = connectOnLoopback();
  struct sigaction own {};
  own.sa_handler = recordingHandler;
  // Under SA_RESTART the system would resume the interrupted receive. The alarm can end it only if
  // the layer puts in an action without this flag for the duration of the call, and the old flags
  // must be back afterwards.
  own.sa_flags = SA_RESTART;
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGALRM, &own, &before), 0);

  BtSocketSetAlarmTimeout(1);
  int seconds = 0;
  EXPECT_EQ(BtSocketGetAlarmTimeout(&seconds), 1);
  EXPECT_EQ(seconds, 1);
  char buf[4];
  // Nobody sends anything, so only the alarm, after one second, can end this call.
  EXPECT_EQ(BtSocketReceive(c.client.get(), buf, 4), -1);
  EXPECT_EQ(BtSocketFailed(), 1);
  EXPECT_EQ(failureCalls, 1);

  struct sigaction after {};
  sigaction(SIGALRM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, recordingHandler);
  EXPECT_EQ(after.sa_flags & SA_RESTART, SA_RESTART);
  // alarm(0) returns the seconds left on a pending alarm. One left running would later strike some
  // unrelated call.
  EXPECT_EQ(alarm(0), 0u);  // no alarm left behind

  // With data waiting the alarmed receive succeeds.
  writeAll(c.server.get(), "data");
  EXPECT_EQ(BtSocketReceive(c.client.get(), buf, 4), 4);
  EXPECT_EQ(BtSocketFailed(), 0);
  sigaction(SIGALRM, &before, nullptr);
}

// --- Waiting ----------------------------------------------------------------------------

TEST_F(BtSocketTest, SelectReadMarksTheReadyDescriptors) {
  const Connection a = connectOnLoopback();
  const Connection b = connectOnLoopback();
  const int fds[2] = {a.client.get(), b.client.get()};
  // Neither 0 nor 1, so the checks can tell whether an entry was written at all.
  int ready[2] = {7, 7};
  EXPECT_EQ(BtSocketSelectRead(fds, ready, 2, 0, 0), 0);  // a poll
  EXPECT_EQ(ready[0], 0);
  EXPECT_EQ(ready[1], 0);
  EXPECT_EQ(BtSocketIsReadable(fds[1]), 0);

  writeAll(b.server.get(), "x");
  EXPECT_EQ(BtSocketSelectRead(fds, ready, 2, 10, 0), 1);
  EXPECT_EQ(ready[0], 0);
  EXPECT_EQ(ready[1], 1);
  EXPECT_EQ(BtSocketSelectReadAny(fds, 2, 0, 0), 1);
  EXPECT_EQ(BtSocketIsReadable(fds[1]), 1);

  // No time-out: waits until the data comes.
  std::thread sender([&a] {
    std::this_thread::sleep_for(50ms);
    send(a.server.get(), "y", 1, MSG_NOSIGNAL);
  });
  // Only the first descriptor is watched: the byte sent to the second has not been read yet and
  // would end the wait at once.
  EXPECT_EQ(BtSocketSelectRead(fds, ready, 1, -1, 0), 1);
  sender.join();
  EXPECT_EQ(ready[0], 1);
  EXPECT_EQ(BtSocketWaitWritable(fds[0]), 1);
  EXPECT_EQ(BtSocketHasException(fds[0]), 0);
}

TEST_F(BtSocketTest, SelectRefusesDescriptorsOutsideTheSet) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // A descriptor number of FD_SETSIZE or more has no place in an fd_set, and setting it would
  // write outside the set. The layer therefore has to check the number before it builds one.
  const int high = FD_SETSIZE + 100;
  if (limit.rlim_cur <= static_cast<rlim_t>(high)) {
    GTEST_SKIP() << "descriptor limit too low for a descriptor above FD_SETSIZE";
  }
  const Connection c = connectOnLoopback();
  // dup2 yields this exact number for a connection that is open and valid, so the EBADF expected
  // below has to come from the layer's range check.
  const Fd far(dup2(c.client.get(), high));
  ASSERT_EQ(far.get(), high);
  const int fds[2] = {c.client.get(), far.get()};
  int ready[2] = {7, 7};
  errno = 0;
  EXPECT_EQ(BtSocketSelectRead(fds, ready, 2, 0, 0), -1);
  EXPECT_EQ(errno, EBADF);
  // The refusal comes before any result is stored, even for the first descriptor, which would have
  // been acceptable.
  EXPECT_EQ(ready[0], 7);
  EXPECT_EQ(ready[1], 7);
  EXPECT_EQ(BtSocketWaitWritable(high), -1);
  EXPECT_EQ(BtSocketHasException(high), -1);
  EXPECT_EQ(BtSocketWaitReadable(-1, 0, 0), -1);
  EXPECT_EQ(BtSocketAcceptReady(high), -1);
}

TEST_F(BtSocketTest, SelectWithAnInvalidTimeOutEnds) {
  const Connection c = connectOnLoopback();
  testing::internal::CaptureStderr();
  // Negative microseconds are an error, while -1 as the seconds asks for a wait without limit.
  EXPECT_EQ(BtSocketWaitReadable(c.client.get(), 0, -5), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("select: ") + std::strerror(EINVAL) + "\n");
  // The number is remembered and then closed. Nothing may be opened before the wait below, since
  // the system would hand out the same number again and the call would watch another file.
  Fd closed(BtSocketCreate());
  const int stale = closed.get();
  closed.reset(-1);
  EXPECT_EQ(BtSocketWaitReadable(stale, 0, 0), -1);
}

// --- Sending ----------------------------------------------------------------------------

TEST_F(BtSocketTest, SendingToAResetConnectionFailsWithoutSigpipe) {
  Connection c = connectOnLoopback();
  // Passes ownership through release, so the Fd does not close the descriptor as well. The peer
  // sees a reset and not an orderly end of data.
  BtSocketAbort(c.server.release());
  const int fd = c.client.get();
  // The reset arrives at once on loopback; a few tries at most.
  int result = 0;
  for (int i = 0; i < 50 && result >= 0; ++i) {
    result = BtSocketSend(fd, "abcd", 4);
    if (result >= 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_LT(result, 0);
  EXPECT_EQ(BtSocketFailed(), 1);

  // A two-part item stops after its failed first part.
  failureCalls = 0;
  // The text and its terminator would fail separately if both were tried; a count of one shows
  // that the second part was skipped. The float, with its length and text, is checked in the same
  // way.
  BtSocketSendString(fd, "text");
  EXPECT_EQ(BtSocketFailed(), 1);
  EXPECT_EQ(failureCalls, 1);
  failureCalls = 0;
  BtSocketSendFloat(fd, 3.0f);
  EXPECT_EQ(BtSocketFailed(), 1);
  EXPECT_EQ(failureCalls, 1);

  testing::internal::CaptureStderr();
  EXPECT_EQ(BtSocketSendSome(fd, "x", 1), -1);
  const std::string text = testing::internal::GetCapturedStderr();
  // Which error the system reports depends on whether the reset has already been delivered to an
  // earlier call, so both are accepted.
  EXPECT_TRUE(text == std::string("send: ") + std::strerror(EPIPE) + "\n" ||
              text == std::string("send: ") + std::strerror(ECONNRESET) + "\n")
      << text;
}

TEST_F(BtSocketTest, SendCountsAndFlags) {
  const Connection c = connectOnLoopback();
  EXPECT_EQ(BtSocketSend(c.client.get(), "abc", 3), 3);
  EXPECT_EQ(BtSocketFailed(), 0);
  EXPECT_EQ(BtSocketSendSome(c.client.get(), "de", 2), 2);
  EXPECT_EQ(readExactly(c.server.get(), 5), "abcde");

  // A negative count is refused before anything goes out, as the empty peer end shows.
  EXPECT_EQ(BtSocketSend(c.client.get(), "abc", -1), -1);
  EXPECT_EQ(BtSocketFailed(), 1);
  EXPECT_EQ(failureCalls, 1);
  EXPECT_TRUE(nothingPending(c.server.get()));

  BtSocketSetFailed();
  EXPECT_EQ(BtSocketFailed(), 1);
  // A successful send clears the flag again, even one set by hand. Callers therefore have to read
  // it before their next call.
  EXPECT_EQ(BtSocketSend(c.client.get(), "z", 1), 1);
  EXPECT_EQ(BtSocketFailed(), 0);
}

TEST_F(BtSocketTest, ShutdownWriteLetsThePeerSeeTheEnd) {
  const Connection c = connectOnLoopback();
  EXPECT_EQ(BtSocketShutdownWrite(c.client.get()), 0);
  char buf[2];
  // Closing one direction looks to the peer like a normal end of data: a count of 0 without a
  // failure.
  EXPECT_EQ(BtSocketRecvAll(c.server.get(), buf, 2), 0);
  EXPECT_EQ(BtSocketFailed(), 0);
}

// --- Addresses, connections and options ---------------------------------------------

TEST_F(BtSocketTest, ResolveFillsAnIPv4Address) {
  sockaddr_in addr;
  // The fill proves that the zeros found in sin_zero below were put there by the resolver.
  std::memset(&addr, 0x5A, sizeof addr);
  ASSERT_TRUE(BtSocketResolve(&addr, "127.0.0.1", 4711));
  EXPECT_EQ(addr.sin_family, AF_INET);
  EXPECT_EQ(ntohs(addr.sin_port), 4711);
  EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(addr.sin_zero), sizeof addr.sin_zero),
            std::string(sizeof addr.sin_zero, '\0'));

  char text[kBtSocketAddressSize];
  ASSERT_TRUE(BtSocketHostAddress(text, "127.0.0.1"));
  EXPECT_STREQ(text, "127.0.0.1");
  ASSERT_TRUE(BtSocketHostAddress(text, "255.255.255.254"));
  EXPECT_STREQ(text, "255.255.255.254");  // the longest text: 15 characters

  h_errno = 0;
  EXPECT_FALSE(BtSocketResolve(&addr, nullptr, 1));
  EXPECT_EQ(h_errno, HOST_NOT_FOUND);
}

TEST_F(BtSocketTest, HostErrorTextIsCutToTheBuffer) {
  h_errno = HOST_NOT_FOUND;
  char buf[32];
  BtSocketHostErrorText(buf, sizeof buf);
  EXPECT_STREQ(buf, hstrerror(HOST_NOT_FOUND));
  // Holds no zero byte, so the terminator has to come from the call: a size of 5 leaves four
  // characters and the terminator.
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  BtSocketHostErrorText(small, 5);
  EXPECT_EQ(std::string(small), std::string(hstrerror(HOST_NOT_FOUND)).substr(0, 4));
}

TEST_F(BtSocketTest, AddressesOfAConnection) {
  const LoopbackListener listener = listenOnLoopback();
  EXPECT_EQ(BtSocketGetSockPort(listener.fd.get()), listener.port);
  EXPECT_EQ(BtSocketAcceptReady(listener.fd.get()), -1);  // nobody waiting

  const Fd client(BtSocketCreate());
  ASSERT_TRUE(BtSocketConnect(client.get(), "127.0.0.1", listener.port));
  const Fd server(BtSocketAcceptReady(listener.fd.get()));
  ASSERT_GE(server.get(), 0);
  // With close-on-exec set on both ends, programs started by this process do not inherit the
  // connection.
  EXPECT_EQ(fcntl(server.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(fcntl(client.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  char buf[kBtSocketAddressSize];
  EXPECT_STREQ(BtSocketGetPeerAddress(client.get(), buf), "127.0.0.1");
  EXPECT_STREQ(BtSocketGetSockName(server.get(), buf), "127.0.0.1");
  EXPECT_EQ(BtSocketGetSockPort(server.get()), listener.port);
  EXPECT_EQ(BtSocketGetPeerAddress(-1, buf), nullptr);
  // The port function reports failure as 0, not as -1.
  EXPECT_EQ(BtSocketGetSockPort(-1), 0);

  testing::internal::CaptureStderr();
  // errno is set by hand because the printer takes its error from there. It has to read it before
  // looking up the address: for descriptor -1 that lookup fails with an error of its own, yet the
  // text for EPIPE is expected.
  errno = ECONNRESET;
  BtSocketPrintError(client.get(), "reading");
  errno = EPIPE;
  BtSocketPrintError(-1, "writing");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("reading: ") + std::strerror(ECONNRESET) + " from 127.0.0.1\n" +
                "writing: " + std::strerror(EPIPE) + " from unknown address\n");
}

TEST_F(BtSocketTest, AddressesOfOtherFamiliesAreReported) {
  char buf[kBtSocketAddressSize];
  // Two routes lead to a foreign address family: an IPv6 address passed in directly, and a Unix
  // domain socket whose own address is queried.
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const Fd a(pair[0]);
  const Fd b(pair[1]);
  testing::internal::CaptureStderr();
  EXPECT_EQ(BtSocketGetPeerName(reinterpret_cast<const sockaddr*>(&v6), buf), nullptr);
  EXPECT_EQ(BtSocketGetSockPort(a.get()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "BtSocketGetPeerName: unknown family\nBtSocketGetSockPort: unknown family\n");
}

TEST_F(BtSocketTest, ANonBlockingConnectToAClosedPortIsRefusedAfterwards) {
  // A bound socket that does not listen: connections to it are refused.
  const Fd bound(socket(AF_INET, SOCK_STREAM, 0));
  // The socket stays bound for the whole test, which keeps any other program from listening on
  // this port in the meantime.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(bound.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t size = sizeof addr;
  getsockname(bound.get(), reinterpret_cast<sockaddr*>(&addr), &size);

  const Fd client(BtSocketCreate());
  BtSocketMakeNonBlocking(client.get());
  // In non-blocking mode an attempt that has merely begun counts as success; its outcome has to be
  // asked for later.
  EXPECT_TRUE(BtSocketConnect(client.get(), "127.0.0.1", ntohs(addr.sin_port)));
  // A socket becomes writable when the attempt ends, whether it succeeded or failed, so this alone
  // does not mean connected.
  EXPECT_EQ(BtSocketWaitWritable(client.get(), 10, 0), 1);  // the attempt is over
  testing::internal::CaptureStderr();
  EXPECT_TRUE(BtSocketConnectionWasRefused(client.get()));
  // 111 is the number of ECONNREFUSED on Linux.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "BtSocketConnectionWasRefused: socket_error=111\n");

  const Fd blocking(BtSocketCreate());
  EXPECT_FALSE(BtSocketConnect(blocking.get(), "127.0.0.1", ntohs(addr.sin_port)));
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST_F(BtSocketTest, BlockingModeAndSyncKeepTheOtherStatusFlags) {
  const Connection c = connectOnLoopback();
  const int fd = c.client.get();
  // O_APPEND has no bearing on the layer's work. It survives only if each function reads the
  // present flags and changes its own bit alone.
  ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND), 0);
  EXPECT_FALSE(BtSocketIsNonBlocking(fd));
  BtSocketMakeNonBlocking(fd);
  EXPECT_TRUE(BtSocketIsNonBlocking(fd));
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_APPEND, O_APPEND);
  EXPECT_EQ(BtSocketSetSync(fd), 0);
  EXPECT_TRUE(BtSocketIsNonBlocking(fd));
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_APPEND, O_APPEND);
  BtSocketMakeBlocking(fd);
  EXPECT_FALSE(BtSocketIsNonBlocking(fd));
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_APPEND, O_APPEND);
}

int intOption(int fd, int level, int option) {
  int value = -1;
  socklen_t size = sizeof value;
  getsockopt(fd, level, option, &value, &size);
  return value;
}

TEST_F(BtSocketTest, SocketOptions) {
  const Connection c = connectOnLoopback();
  const int fd = c.client.get();
  EXPECT_EQ(BtSocketSetNoDelay(fd, true), 0);
  // The system promises only a nonzero value for an enabled option, hence no comparison with 1.
  EXPECT_NE(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_EQ(BtSocketSetNoDelay(fd, false), 0);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_EQ(BtSocketSetReuseAddr(fd, true), 0);
  EXPECT_NE(intOption(fd, SOL_SOCKET, SO_REUSEADDR), 0);
  BtSocketSetTimestamps(fd, true);
  EXPECT_NE(intOption(fd, SOL_SOCKET, SO_TIMESTAMP), 0);
  EXPECT_EQ(BtSocketGetError(fd), 0);
  EXPECT_EQ(BtSocketGetError(-1), -1);
  // Closes a duplicate, since the original still belongs to the Connection and would otherwise be
  // closed twice.
  EXPECT_EQ(BtSocketClose(dup(fd)), 0);
  EXPECT_EQ(BtSocketClose(-1), -1);

  testing::internal::CaptureStderr();
  BtSocketSetTimestamps(-1, true);
  BtSocketAbort(-1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("setsockopt: ") + std::strerror(EBADF) + "\nsetsockopt(2): " +
                std::strerror(EBADF) + "\n");
}

TEST_F(BtSocketTest, ReceiveTimestampedGivesTheArrivalTime) {
  const Connection c = connectOnLoopback();
  const int fd = c.client.get();
  char buf[8];
  double time = 0.0;

  writeAll(c.server.get(), "one");
  ASSERT_EQ(BtSocketWaitReadable(fd, 10, 0), 1);
  EXPECT_EQ(BtSocketRecvTimestamped(fd, buf, sizeof buf, &time), 3);
  // -1.0 stands for a message without a time stamp.
  EXPECT_EQ(time, -1.0);  // no time stamps asked for

  // The system turns time stamping on in the background: the first
  // messages after the switch may still come without a stamp.
  BtSocketSetTimestamps(fd, true);
  double earliest = 0.0;
  double latest = 0.0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    timeval before;
    gettimeofday(&before, nullptr);
    writeAll(c.server.get(), "two");
    ASSERT_EQ(BtSocketWaitReadable(fd, 10, 0), 1);
    ASSERT_EQ(BtSocketRecvTimestamped(fd, buf, sizeof buf, &time), 3);
    EXPECT_EQ(std::string(buf, 3), "two");
    timeval after;
    gettimeofday(&after, nullptr);
    // The stamp must lie between the moment before the write and the one after the read, with a
    // millisecond of slack on each side. Both limits belong to the attempt that ends the loop; if
    // all 50 came without a stamp, the -1.0 fails the check below.
    earliest = before.tv_sec + before.tv_usec / 1e6 - 0.001;
    latest = after.tv_sec + after.tv_usec / 1e6 + 0.001;
    if (time != -1.0) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(time, earliest);
  EXPECT_LE(time, latest);

  EXPECT_EQ(BtSocketRecvTimestamped(-1, buf, sizeof buf, &time), -1);
  // A failed receive must not leave the previous message's time in place.
  EXPECT_EQ(time, -1.0);
}

TEST(BtSocketDeathTest, UnrecoverableBlockingModeFailuresAbort) {
  // This style runs the test program anew for each death check instead of only forking, which
  // suits a program whose other tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(BtSocketIsNonBlocking(-1), "fcntl F_GETFL: Bad file descriptor");
  EXPECT_DEATH(BtSocketSetNonBlocking(-1, true), "fcntl F_GETFL: Bad file descriptor");
  EXPECT_DEATH(BtSocketSetSync(-1), "fcntl F_GETFL: Bad file descriptor");
}

// --- Servers on the wildcard address ----------------------------------------------------
//
// BtSocketBind always binds INADDR_ANY. These checks run in a child process
// inside a network namespace of its own, where loopback is the only
// interface, so that no port is ever opened on another address. The child's
// exit code names the first check that failed.

bool bringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The present flags are read first and IFF_UP is added to them, so the others are kept. If the
  // reading fails, nothing is written back.
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

// Lies above the codes 1 to 15 used by the checks, so the parent can tell a missing namespace from
// a failed check.
constexpr int kNoNamespace = 99;

int serverChecks() {
  if (unshare(CLONE_NEWNET) != 0 || !bringLoopbackUp()) return kNoNamespace;
  const Fd server(BtSocketOpenServer(0, 4));
  if (server.get() < 0) return 1;
  const int port = BtSocketGetSockPort(server.get());
  if (port <= 0) return 2;
  // The plain server must leave address reuse off; the reusable one further down must have it on.
  if (intOption(server.get(), SOL_SOCKET, SO_REUSEADDR) != 0) return 3;
  if (BtSocketAcceptReady(server.get()) != -1) return 4;

  const Fd client(BtSocketCreate());
  if (!BtSocketConnect(client.get(), "127.0.0.1", port)) return 5;
  const Fd accepted(BtSocketAcceptReady(server.get()));
  if (accepted.get() < 0) return 6;
  BtSocketSendString(client.get(), "ping");
  char text[8];
  if (BtSocketReceiveString(accepted.get(), text, sizeof text) == nullptr) return 7;
  if (std::strcmp(text, "ping") != 0) return 8;

  // The port is taken: a second server fails, and its socket is closed.
  const int before = dup(0);
  close(before);
  if (BtSocketOpenServer(port, 4) != -1) return 9;
  const int after = dup(0);
  close(after);
  if (after != before) return 10;

  const Fd reusable(BtSocketOpenReusableServer(0, 4));
  if (reusable.get() < 0) return 11;
  if (intOption(reusable.get(), SOL_SOCKET, SO_REUSEADDR) == 0) return 12;
  const Fd plain(BtSocketCreate());
  // A successful bind returns the descriptor itself, not 0 as the listen below does.
  if (BtSocketBind(plain.get(), 0) != plain.get()) return 13;
  if (BtSocketListen(plain.get(), 1) != 0) return 14;
  if (BtSocketBind(-1, 0) != -1 || BtSocketListen(-1, 1) != -1) return 15;
  return 0;
}

TEST_F(BtSocketTest, ServersOnTheWildcardAddressInAPrivateNetwork) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child right here, so it does not go on to run the rest of the test program as a
  // second copy.
  if (child == 0) _exit(serverChecks());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // A system that does not allow the namespace makes this a skipped test and not a failed one.
  if (WEXITSTATUS(status) == kNoNamespace) {
    GTEST_SKIP() << "no private network namespace here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "first failed check";
}

}  // namespace

}  // namespace bt_socket_test
