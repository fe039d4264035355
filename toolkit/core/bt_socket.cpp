/*
 * Gives plain int descriptors for IPv4 stream sockets a thin layer of calls to open, address, wait
 * on, read and write them. Message items funnel into one receive path, receiveItem to
 * BtSocketReceive to BtSocketRecvAll, with an alarm around it when one is configured, and into one
 * send path, BtSocketSend. Both paths clear the shared failure flag on entry and set it through
 * reportFailure, so a caller must test the flag before a later transfer clears it. Several
 * functions copy errno before further system calls, which could overwrite it.
 */
#include "toolkit/core/bt_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/bt_process.h"
#include "toolkit/core/bt_str.h"

namespace {

// --- Process-wide state of the layer ---------------------------------------------

int failureFlag = 0;
// Null means that no callback is installed; reportFailure then only sets the flag.
void (*failureCallback)(void*) = nullptr;
void* failureArgument = nullptr;
int alarmTimeout = 0;
// Written inside a signal handler, hence a type the language allows there. BtSocketRecvAll checks
// it after each recv that brought data or would have blocked.
volatile std::sig_atomic_t alarmFired = 0;
// Holds the address of the latest bind attempt, even one that failed.
sockaddr_in serverAddress;

constexpr int kSkipPieceSize = 1024;
// Ample for "%g" with its six significant digits and short exponent, so snprintf never cuts the
// text and its result is the real length.
constexpr int kFloatSendBufferSize = 128;

// A receive or send failed: the callback first, then the flag.
void reportFailure() {
  // The flag comes second so that a callback which itself sends or receives, and thereby clears
  // the flag, cannot hide this failure.
  if (failureCallback != nullptr) failureCallback(failureArgument);
  failureFlag = 1;
}

// POSIX lets the two codes differ. An expired SO_RCVTIMEO reports the same error as an empty
// non-blocking socket.
bool isWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// The limit concerns the descriptor's number, not how many are watched: a single socket numbered
// FD_SETSIZE is refused.
bool fitsSelectSet(int fd) { return fd >= 0 && fd < FD_SETSIZE; }

// Call it with errno still as the failed call left it, since perror prints from it.
[[noreturn]] void abortAfter(const char* what) {
  std::perror(what);
  std::abort();
}

// F_SETFL replaces the whole set of status flags, so callers start from this value and change one
// bit.
int statusFlagsOrAbort(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) abortAfter("fcntl F_GETFL");
  return flags;
}

int setIntOption(int fd, int level, int option, bool on) {
  const int value = on ? 1 : 0;
  return setsockopt(fd, level, option, &value, sizeof value);
}

// A failed read yields zero, which SO_RCVTIMEO takes as no time-out.
timeval receiveTimeout(int fd) {
  timeval tv{};
  socklen_t size = sizeof tv;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &size) != 0) tv = timeval{};
  return tv;
}

// Takes a timeval so that a saved time-out goes back exactly, without rounding through float
// seconds.
int setReceiveTimeout(int fd, const timeval& tv) {
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// The receive time-out of a receive, put back when the receive is over.
class ScopedReceiveTimeout {
 public:
  // The initialiser list saves the old time-out before the body overwrites it.
  ScopedReceiveTimeout(int fd, float seconds) : fd_(fd), saved_(receiveTimeout(fd)) {
    SetSocketTimeout(fd, seconds);
  }
  // Runs on every way out of the scope. Its setsockopt may change errno, so recv's error must be
  // used or copied before the scope ends.
  ~ScopedReceiveTimeout() { setReceiveTimeout(fd_, saved_); }
  ScopedReceiveTimeout(const ScopedReceiveTimeout&) = delete;
  ScopedReceiveTimeout& operator=(const ScopedReceiveTimeout&) = delete;

 private:
  int fd_;
  timeval saved_;
};

// Receives one message item of exactly n bytes. A short item (the peer
// closed) is a failure too; a failed receive has already been reported.
bool receiveItem(int fd, void* buf, int n) {
  const int got = BtSocketReceive(fd, buf, n);
  if (got == n) return true;
  // A result of -1 was already reported by BtSocketRecvAll, so only a short count is reported here
  // and the callback runs once. With n = 4 and a peer that closes after 3 bytes, got is 3 and this
  // line sets the flag.
  if (got >= 0) reportFailure();
  return false;
}

// The SO_TIMESTAMP of a received message in seconds, or -1.0.
double timestampOf(msghdr& msg) {
  // recvmsg lowers msg_controllen to what it filled in, so less than one header means that no
  // control message came.
  if (msg.msg_controllen < sizeof(cmsghdr)) return -1.0;
  const cmsghdr* header = CMSG_FIRSTHDR(&msg);
  if (header == nullptr) return -1.0;
  if (header->cmsg_level != SOL_SOCKET) {
    std::fputs("Unknown level\n", stderr);
    return -1.0;
  }
  if (header->cmsg_type != SCM_TIMESTAMP) {
    std::fputs("Unknown type\n", stderr);
    return -1.0;
  }
  // CMSG_LEN counts header and payload without trailing padding, as cmsg_len does; CMSG_SPACE,
  // which sizes the buffer, includes the padding.
  const std::size_t expected = CMSG_LEN(sizeof(timeval));
  if (header->cmsg_len != expected) {
    std::fprintf(stderr, "Unknown size: %lu, %lu\n",
                 static_cast<unsigned long>(header->cmsg_len),
                 static_cast<unsigned long>(expected));
    std::fprintf(stderr, "sizeof time: %lu\n",
                 static_cast<unsigned long>(sizeof(timeval)));
    return -1.0;
  }
  // The copy avoids relying on the alignment of the control data. 5 s and 250000 us give 5.25.
  timeval tv;
  std::memcpy(&tv, CMSG_DATA(header), sizeof tv);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

}  // namespace

// --- Creation, addressing and options ------------------------------------------

int BtSocketCreate() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool BtSocketResolve(sockaddr_in* addr, const char* host, int port) {
  if (host == nullptr) {
    // No lookup runs here, so h_errno is set by hand; otherwise BtSocketHostErrorText would
    // describe an earlier call.
    h_errno = HOST_NOT_FOUND;
    return false;
  }
  // The entry lives in static storage that a later lookup may overwrite, so the address is copied
  // out below.
  const hostent* entry = gethostbyname(host);
  if (entry == nullptr) return false;
  // Only a 4-byte IPv4 address fits sin_addr.
  if (entry->h_addrtype != AF_INET || entry->h_length != sizeof(in_addr) ||
      entry->h_addr_list[0] == nullptr) {
    h_errno = NO_DATA;
    return false;
  }
  std::memset(addr, 0, sizeof *addr);
  addr->sin_family = AF_INET;
  // The port must lie in 0 to 65535: the cast keeps the low 16 bits, so 65616 would become 80.
  addr->sin_port = htons(static_cast<std::uint16_t>(port));
  std::memcpy(&addr->sin_addr, entry->h_addr_list[0], sizeof(in_addr));
  return true;
}

bool BtSocketHostAddress(char buf[kBtSocketAddressSize], const char* host) {
  sockaddr_in addr;
  if (!BtSocketResolve(&addr, host, 0)) return false;
  unsigned char bytes[4];
  // sin_addr is in network order, so its bytes in memory already stand in dotted order on any
  // host. The longest text, 15 characters and the NUL, fits the buffer.
  std::memcpy(bytes, &addr.sin_addr, sizeof bytes);
  std::snprintf(buf, kBtSocketAddressSize, "%u.%u.%u.%u", unsigned{bytes[0]},
                unsigned{bytes[1]}, unsigned{bytes[2]}, unsigned{bytes[3]});
  return true;
}

void BtSocketHostErrorText(char* buf, int size) { BtStrCpy(buf, size, hstrerror(h_errno)); }

bool BtSocketConnect(int fd, const char* host, int port) {
  sockaddr_in addr;
  if (!BtSocketResolve(&addr, host, port)) return false;
  // After a false return, h_errno 0 tells the caller that the lookup worked and connect failed,
  // with the reason in errno.
  h_errno = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
  // True therefore does not prove a connection. On a non-blocking socket, wait until it is
  // writable and then read BtSocketGetError for the outcome.
  return errno == EINPROGRESS;
}

int BtSocketBind(int fd, int port) {
  std::memset(&serverAddress, 0, sizeof serverAddress);
  serverAddress.sin_family = AF_INET;
  serverAddress.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the system choose one; BtSocketGetSockPort then tells which.
  serverAddress.sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&serverAddress), sizeof serverAddress) != 0) {
    return -1;
  }
  return fd;
}

int BtSocketListen(int fd, int backlog) { return listen(fd, backlog) == 0 ? 0 : -1; }

int BtSocketOpenServer(int port, int backlog, bool reuseAddr) {
  const int fd = BtSocketCreate();
  if (fd < 0) return -1;
  // Has to precede bind, the step the option affects. Its result is not checked, so the server
  // still opens if only this fails.
  if (reuseAddr) BtSocketSetReuseAddr(fd, true);
  if (BtSocketBind(fd, port) < 0 || BtSocketListen(fd, backlog) < 0) {
    // close may change errno, and the caller needs the error of the bind or listen that failed.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int BtSocketOpenServer(int port, int backlog) { return BtSocketOpenServer(port, backlog, false); }

int BtSocketOpenReusableServer(int port, int backlog) {
  return BtSocketOpenServer(port, backlog, true);
}

int BtSocketAccept(int fd) { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }

int BtSocketAcceptReady(int fd) {
  // The poll keeps accept from waiting when nobody has called. "Nothing pending" and a failed
  // select both give -1, and errno is meaningful only for the second.
  if (BtSocketIsReadable(fd) <= 0) return -1;
  return BtSocketAccept(fd);
}

int BtSocketClose(int fd) { return close(fd); }

void BtSocketAbort(int fd) {
  // With zero linger time, close discards unsent data and sends a reset. If the option cannot be
  // set, the descriptor is still closed, in the ordinary way.
  linger resetOnClose{};
  resetOnClose.l_onoff = 1;
  resetOnClose.l_linger = 0;
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose) != 0) {
    std::perror("setsockopt(2)");
  }
  close(fd);
}

int BtSocketShutdownWrite(int fd) { return shutdown(fd, SHUT_WR); }

void BtSocketSetNonBlocking(int fd, bool on) {
  const int flags = statusFlagsOrAbort(fd);
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(fd, F_SETFL, wanted) < 0) abortAfter("fcntl F_SETFL");
}

void BtSocketMakeNonBlocking(int fd) { BtSocketSetNonBlocking(fd, true); }
void BtSocketMakeBlocking(int fd) { BtSocketSetNonBlocking(fd, false); }

bool BtSocketIsNonBlocking(int fd) { return (statusFlagsOrAbort(fd) & O_NONBLOCK) != 0; }

int BtSocketSetSync(int fd) {
  const int result = fcntl(fd, F_SETFL, statusFlagsOrAbort(fd) | O_SYNC);
  if (result < 0) abortAfter("fcntl F_SETFL,FSYNC");
  return result;
}

int BtSocketSetNoDelay(int fd, bool on) { return setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, on); }

int BtSocketSetReuseAddr(int fd, bool on) { return setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, on); }

void BtSocketSetTimestamps(int fd, bool on) {
  if (setIntOption(fd, SOL_SOCKET, SO_TIMESTAMP, on) != 0) std::perror("setsockopt");
}

float GetSocketTimeout(int fd) {
  const timeval tv = receiveTimeout(fd);
  return static_cast<float>(static_cast<double>(tv.tv_sec) +
                            static_cast<double>(tv.tv_usec) / 1e6);
}

void SetSocketTimeout(int fd, float seconds) {
  constexpr double kLimit = 2147483648.0;
  const double value = seconds;
  timeval tv{};
  // Converting NaN, infinity or an out-of-range value to an integer is undefined, so those leave
  // tv at zero. 2.5 becomes 2 s and 500000 us; a positive value below one microsecond truncates to
  // zero and so also means no time-out.
  if (std::isfinite(value) && std::fabs(value) < kLimit) {
    tv.tv_sec = static_cast<time_t>(std::floor(value));
    tv.tv_usec = static_cast<suseconds_t>(std::fmod(value, 1.0) * 1e6);
  }
  if (setReceiveTimeout(fd, tv) != 0) {
    std::fprintf(stderr, "SetSocketTimeout: setsockopt: %s\n", std::strerror(errno));
  }
}

int BtSocketGetError(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
  return error;
}

bool BtSocketConnectionWasRefused(int fd) {
  // Reading SO_ERROR consumes it, so asking twice about the same refusal answers false the second
  // time.
  const int error = BtSocketGetError(fd);
  std::fprintf(stderr, "BtSocketConnectionWasRefused: socket_error=%d\n", error);
  return error == ECONNREFUSED;
}

char* BtSocketGetPeerName(const sockaddr* addr, char buf[kBtSocketAddressSize]) {
  if (addr->sa_family != AF_INET) {
    std::fputs("BtSocketGetPeerName: unknown family\n", stderr);
    return nullptr;
  }
  sockaddr_in inet;
  std::memcpy(&inet, addr, sizeof inet);
  if (inet_ntop(AF_INET, &inet.sin_addr, buf, kBtSocketAddressSize) == nullptr) {
    std::fputs("BtSocketGetPeerName: failed to get string\n", stderr);
    return nullptr;
  }
  return buf;
}

char* BtSocketGetPeerAddress(int fd, char buf[kBtSocketAddressSize]) {
  // sockaddr_storage has room for any family, so the address arrives whole and BtSocketGetPeerName
  // can judge the family.
  sockaddr_storage addr{};
  socklen_t size = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return nullptr;
  return BtSocketGetPeerName(reinterpret_cast<const sockaddr*>(&addr), buf);
}

// Shares the formatting with the peer functions, so a message about a local address also names
// BtSocketGetPeerName.
char* BtSocketGetSockName(int fd, char buf[kBtSocketAddressSize]) {
  sockaddr_storage addr{};
  socklen_t size = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return nullptr;
  return BtSocketGetPeerName(reinterpret_cast<const sockaddr*>(&addr), buf);
}

// 0 is also the true answer for a socket that is not yet bound.
int BtSocketGetSockPort(int fd) {
  sockaddr_storage addr{};
  socklen_t size = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return 0;
  if (addr.ss_family != AF_INET) {
    std::fputs("BtSocketGetSockPort: unknown family\n", stderr);
    return 0;
  }
  sockaddr_in inet;
  std::memcpy(&inet, &addr, sizeof inet);
  return ntohs(inet.sin_port);
}

void BtSocketPrintError(int fd, const char* what) {
  // Saved first because the getpeername below sets its own errno when the connection is already
  // gone.
  const int error = errno;
  char peer[kBtSocketAddressSize];
  const char* from = BtSocketGetPeerAddress(fd, peer);
  std::fprintf(stderr, "%s: %s from %s\n", what, std::strerror(error),
               from != nullptr ? from : "unknown address");
}

// --- Waiting ----------------------------------------------------------------------

int BtSocketSelectRead(const int* fds, int* ready, int n, int seconds, int microseconds) {
  // select wants the highest descriptor plus one: 3 and 7 give 8. The whole list is checked before
  // the first FD_SET.
  int nfds = 0;
  for (int i = 0; i < n; ++i) {
    if (!fitsSelectSet(fds[i])) {
      errno = EBADF;
      return -1;
    }
    nfds = std::max(nfds, fds[i] + 1);
  }
  timeval timeout{};
  timeout.tv_sec = seconds;
  timeout.tv_usec = microseconds;
  // The time-out is filled once, outside the loop, because Linux select writes the remaining time
  // back into it; refilling it would restart the full wait after each signal.
  timeval* const limit = seconds < 0 ? nullptr : &timeout;

  fd_set readable;
  int failures = 0;
  for (;;) {
    // select overwrites the set, so each try has to build it anew.
    FD_ZERO(&readable);
    for (int i = 0; i < n; ++i) FD_SET(fds[i], &readable);
    const int count = select(nfds, &readable, nullptr, nullptr, limit);
    if (count >= 0) {
      if (ready != nullptr) {
        // After a time-out the set is empty and each entry becomes 0. A descriptor listed twice is
        // marked in both places but counted once.
        for (int i = 0; i < n; ++i) ready[i] = FD_ISSET(fds[i], &readable) ? 1 : 0;
      }
      return count;
    }
    const int error = errno;
    if (error == EBADF) return -1;
    if (error == EINTR) continue;
    // With a limit of 8, eight such errors repeat the wait and the ninth ends it. Interruptions
    // are not counted.
    std::perror("select");
    // An invalid time-out never heals; other errors get a few more tries.
    if (error == EINVAL || ++failures > kBtSocketSelectRetries) {
      errno = error;
      return -1;
    }
  }
}

int BtSocketSelectReadAny(const int* fds, int n, int seconds, int microseconds) {
  return BtSocketSelectRead(fds, nullptr, n, seconds, microseconds);
}

int BtSocketWaitReadable(int fd, int seconds, int microseconds) {
  return BtSocketSelectRead(&fd, nullptr, 1, seconds, microseconds);
}

int BtSocketIsReadable(int fd) { return BtSocketWaitReadable(fd, 0, 0); }

// Unlike the read waits, this calls select once: a signal gives -1 with EINTR, and negative
// seconds are an error, not an endless wait.
int BtSocketWaitWritable(int fd, int seconds, int microseconds) {
  if (!fitsSelectSet(fd)) {
    errno = EBADF;
    return -1;
  }
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(fd, &writable);
  timeval timeout{};
  timeout.tv_sec = seconds;
  timeout.tv_usec = microseconds;
  return select(fd + 1, nullptr, &writable, nullptr, &timeout);
}

int BtSocketHasException(int fd) {
  if (!fitsSelectSet(fd)) {
    errno = EBADF;
    return -1;
  }
  fd_set exceptional;
  FD_ZERO(&exceptional);
  FD_SET(fd, &exceptional);
  timeval poll{};
  return select(fd + 1, nullptr, nullptr, &exceptional, &poll);
}

// --- Receiving ----------------------------------------------------------------------

int BtSocketRecvSome(int fd, void* buf, int len) {
  // Cast to size_t, a negative length would become a huge one.
  if (len < 0) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(recv(fd, buf, static_cast<std::size_t>(len), 0));
}

int socketRecv(int fd, void* buf, std::size_t len) {
  const ssize_t got = recv(fd, buf, len, 0);
  if (got > 0) return static_cast<int>(got);
  // Results differ from recv's: 0 means try again, and a closed peer moves to -1. A len of 0 also
  // ends here and reads as closed.
  if (got == 0) return -1;
  if (isWouldBlock(errno) || errno == EINTR) return 0;
  BtSocketPrintError(fd, "socketRecv");
  return -1;
}

int socketRecvWithTimeout(int fd, void* buf, std::size_t len, float seconds) {
  ssize_t got;
  int error;
  {
    const ScopedReceiveTimeout bounded(fd, seconds);
    got = recv(fd, buf, len, 0);
    error = errno;
  }
  if (got > 0) return static_cast<int>(got);
  // A non-blocking socket without data gets the same -1 at once, without waiting for the time-out.
  if (got == 0 || isWouldBlock(error)) return -1;
  if (error == EINTR) return 0;
  // BtSocketPrintError reads errno, which restoring the time-out may have changed.
  errno = error;
  BtSocketPrintError(fd, "socketRecvWithTimeout");
  return -1;
}

int BtSocketRecvAll(int fd, void* buf, int len) {
  failureFlag = 0;
  if (len < 1) return 0;
  char* const bytes = static_cast<char*>(buf);
  int got = 0;
  for (;;) {
    // Asks only for what is missing: with len 10 and a first piece of 4, the next recv asks for 6
    // at offset 4.
    const ssize_t n = recv(fd, bytes + got, static_cast<std::size_t>(len - got), 0);
    if (n == 0) return got;  // the peer closed: a short count, no failure
    int received = 0;
    if (n > 0) {
      received = static_cast<int>(n);
    } else if (isWouldBlock(errno)) {
      // An expired receive time-out looks the same as an empty non-blocking socket, so SO_RCVTIMEO
      // does not end this loop.
      BtSleepTicks(1);
    } else {
      break;
    }
    // Catches an alarm that went off during the sleep or while recv was delivering data, when no
    // EINTR shows it. Bytes received so far are not reported, even if they complete the item.
    if (alarmFired) break;
    got += received;
    if (got >= len) return got;
  }
  reportFailure();
  return -1;
}

int BtSocketRecvAllWithAlarm(int fd, void* buf, int len) {
  struct sigaction saved;
  sigaction(SIGALRM, nullptr, &saved);
  // Starting from the old action keeps its signal mask. SA_SIGINFO is cleared below because the
  // handler takes one argument.
  struct sigaction interrupting = saved;
  interrupting.sa_handler = socketAlarmHandler;
  // Without SA_RESTART the alarm interrupts recv with EINTR.
  interrupting.sa_flags &= ~(SA_RESTART | SA_SIGINFO);
  sigaction(SIGALRM, &interrupting, nullptr);
  // The handler must be in place first, as SIGALRM by default ends the process. A process has one
  // alarm, so this replaces any already pending.
  alarm(static_cast<unsigned>(alarmTimeout));
  const int result = BtSocketRecvAll(fd, buf, len);
  // Cancelled before the old action returns, so that a late signal cannot reach it.
  alarm(0);
  sigaction(SIGALRM, &saved, nullptr);
  // A flag left set would make the next BtSocketRecvAll fail on its first data.
  alarmFired = 0;
  return result;
}

int BtSocketReceive(int fd, void* buf, int len) {
  return alarmTimeout != 0 ? BtSocketRecvAllWithAlarm(fd, buf, len) : BtSocketRecvAll(fd, buf, len);
}

int BtSocketRecvAllWithTimeout(int fd, void* buf, int len, bool* timedOut, float seconds) {
  if (timedOut != nullptr) *timedOut = false;
  // The time-out bounds each recv, not the whole call: with 2 seconds, a peer sending one byte per
  // second never triggers it.
  const ScopedReceiveTimeout bounded(fd, seconds);
  failureFlag = 0;
  if (len < 1) return 0;
  char* const bytes = static_cast<char*>(buf);
  int got = 0;
  for (;;) {
    const ssize_t n = recv(fd, bytes + got, static_cast<std::size_t>(len - got), 0);
    if (n == 0) return got;
    if (n < 0) break;
    got += static_cast<int>(n);
    if (got >= len) return got;
  }
  // The guard is still alive here, so errno is recv's own.
  if (isWouldBlock(errno)) {
    if (timedOut != nullptr) *timedOut = true;
  } else {
    reportFailure();
  }
  // Partial data wins over the error: 3 of 10 bytes and then a time-out answer 3, so the count
  // alone does not tell why it stopped.
  return got > 0 ? got : -1;
}

int BtSocketRecvTimestamped(int fd, void* buf, int len, double* time) {
  if (len < 0) {
    if (time != nullptr) *time = -1.0;
    errno = EINVAL;
    return -1;
  }
  // The cmsghdr member only gives the bytes its alignment. The assertion below stops the build
  // where one header and one timeval do not fill exactly 32 bytes.
  union {
    cmsghdr align;
    char bytes[32];
  } control;
  static_assert(sizeof control == CMSG_SPACE(sizeof(timeval)));
  iovec piece{buf, static_cast<std::size_t>(len)};
  msghdr msg{};
  msg.msg_iov = &piece;
  msg.msg_iovlen = 1;
  msg.msg_control = control.bytes;
  msg.msg_controllen = sizeof control.bytes;
  const ssize_t got = recvmsg(fd, &msg, 0);
  if (time != nullptr) *time = got < 0 ? -1.0 : timestampOf(msg);
  return static_cast<int>(got);
}

void BtSocketSkip(int fd, int n) {
  char discarded[kSkipPieceSize];
  while (n > 0) {
    // 2500 bytes go as 1024, 1024 and 452.
    const int piece = std::min(n, kSkipPieceSize);
    if (!receiveItem(fd, discarded, piece)) return;
    n -= piece;
  }
}

int BtSocketReceiveU16(int fd) {
  unsigned char bytes[2];
  if (!receiveItem(fd, bytes, sizeof bytes)) return -1;
  // Bytes 1 and 2 give 258. The result never exceeds 65535, so -1 is unambiguous.
  return (bytes[0] << 8) | bytes[1];
}

int BtSocketReceiveU32(int fd) {
  unsigned char bytes[4];
  if (!receiveItem(fd, bytes, sizeof bytes)) return -1;
  // Widening comes before the shift because a byte of 128 or more shifted by 24 would not fit an
  // int. FF FF FF FE comes back as -2.
  const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                              (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  return static_cast<int>(value);
}

int BtSocketReceiveByte(int fd) {
  unsigned char byte = 0;
  // A received 0 looks the same as a failure; BtSocketFailed tells them apart.
  if (!receiveItem(fd, &byte, 1)) return 0;
  return byte;
}

float BtSocketReceiveFloat(int fd) {
  const int length = BtSocketReceiveU16(fd);
  if (length < 0) return -1.0f;
  // The peer chooses the length and text is a fixed array, so this test must precede the read. The
  // refused characters stay unread, leaving the stream in the middle of an item.
  if (length > kBtSocketFloatTextMax) {
    reportFailure();
    return -1.0f;
  }
  char text[kBtSocketFloatTextMax + 1];
  if (!receiveItem(fd, text, length)) return -1.0f;
  text[length] = '\0';
  float value = 0.0f;
  // A length of 0 arrives here as an empty text, for which sscanf answers EOF, not 0. Characters
  // after a valid number are ignored.
  if (std::sscanf(text, "%f", &value) != 1) {
    reportFailure();
    return -1.0f;
  }
  return value;
}

char* BtSocketReceiveString(int fd, char* buf, int max) {
  // The length is not known in advance, and a larger read could swallow part of the next item.
  // With max 4, "hello" consumes "hell", stores "hel" and leaves the "o" and the 0 byte unread.
  for (int i = 0; i < max; ++i) {
    char c = '\0';
    if (!receiveItem(fd, &c, 1)) {
      buf[i] = '\0';
      return nullptr;
    }
    // The last slot is the terminator's: a string that reaches it is cut.
    buf[i] = i == max - 1 ? '\0' : c;
    if (buf[i] == '\0') return buf;
  }
  return buf;
}

// --- Sending ---------------------------------------------------------------------------

int BtSocketSendSome(int fd, const void* buf, std::size_t len) {
  // Leaves the failure flag and callback alone, unlike BtSocketSend.
  const ssize_t sent = send(fd, buf, len, MSG_NOSIGNAL);
  if (sent >= 0) return static_cast<int>(sent);
  if (isWouldBlock(errno) || errno == EINTR) return 0;
  std::fprintf(stderr, "send: %s\n", std::strerror(errno));
  return -1;
}

int BtSocketSend(int fd, const void* buf, int len) {
  failureFlag = 0;
  // Starting at -1 sends a negative len through the same error path as a failed send.
  ssize_t sent = -1;
  if (len < 0) {
    errno = EINVAL;
  } else {
    sent = send(fd, buf, static_cast<std::size_t>(len), MSG_NOSIGNAL);
  }
  if (sent < 0) {
    if (!isWouldBlock(errno)) {
      reportFailure();
      return static_cast<int>(sent);
    }
    sent = 0;
  }
  // The rest of a partial send is not retried: 3 of 10 bytes answer 3 with the flag set.
  // Would-block arrives here as 0 and fails the same way for any len above 0.
  if (sent < len) reportFailure();
  return static_cast<int>(sent);
}

void BtSocketSendU16(int fd, int value) {
  // Only the low 16 bits travel: 258 goes out as 1 and 2.
  const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value)};
  BtSocketSend(fd, bytes, sizeof bytes);
}

void BtSocketSendU32(int fd, int value) {
  // Unsigned bits keep a negative value's pattern, so -2 goes out as FF FF FF FE and
  // BtSocketReceiveU32 returns -2.
  const auto bits = static_cast<std::uint32_t>(value);
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
      static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
  BtSocketSend(fd, bytes, sizeof bytes);
}

void BtSocketSendByte(int fd, int value) {
  const auto byte = static_cast<unsigned char>(value);
  BtSocketSend(fd, &byte, 1);
}

void BtSocketSendFloat(int fd, float value) {
  char text[kFloatSendBufferSize];
  // "%g" keeps six significant digits, so the receiver may get a rounded value: 3.1415927 travels
  // as "3.14159" with length 7.
  const int length = std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  BtSocketSendU16(fd, length);
  if (failureFlag) return;
  BtSocketSend(fd, text, length);
}

void BtSocketSendString(int fd, const char* text) {
  if (text == nullptr) text = "";
  // strlen leaves out the terminator, which follows as a send of its own.
  BtSocketSend(fd, text, static_cast<int>(std::strlen(text)));
  if (failureFlag) return;
  BtSocketSend(fd, "", 1);
}

// --- Flags and settings ------------------------------------------------------------------

int BtSocketFailed() { return failureFlag; }

// Marks a failure the caller found itself; the callback is not called.
void BtSocketSetFailed() { failureFlag = 1; }

void BtSocketSetFailureCallback(void (*callback)(void*), void* argument) {
  failureCallback = callback;
  failureArgument = argument;
}

// Applies from the next BtSocketReceive, and so to the message items. Direct calls of
// BtSocketRecvAll or BtSocketRecvAllWithTimeout ignore it.
void BtSocketSetAlarmTimeout(int seconds) { alarmTimeout = seconds; }

int BtSocketGetAlarmTimeout(int* seconds) {
  if (seconds != nullptr) *seconds = alarmTimeout;
  return alarmTimeout;
}

// Only sets the flag, since little else is permitted in a signal handler; the interrupted recv or
// the check in BtSocketRecvAll ends the receive.
void socketAlarmHandler(int /*sig*/) { alarmFired = 1; }
