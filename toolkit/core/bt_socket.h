// TCP socket layer: thin free functions over IPv4 stream sockets.
//
// Sockets are plain int descriptors. Client and server creation, select
// waits, exact-length receives (optionally bounded by an alarm or a receive
// time-out), sends, and a small message vocabulary.
//
// Wire encodings (multi-byte integers big-endian, network order):
//   u16     2 bytes, high byte first
//   u32     4 bytes, most significant first
//   byte    1 byte
//   float   a u16 length n, then the n characters of the value printed with
//           "%g" (no terminator); senders never exceed 127 characters
//   string  the characters followed by one 0 byte
//
// Process-wide state (unguarded: one thread uses the layer at a time):
//   failure flag      cleared when BtSocketRecvAll, BtSocketRecvAllWithTimeout
//                     or BtSocketSend starts, set when one of them fails and
//                     when a message item (u16, u32, byte, float, string,
//                     skip) arrives short; read with BtSocketFailed
//   failure callback  called with its argument just before the flag is set
//   alarm time-out    seconds; when not 0 BtSocketReceive bounds each call
//                     with SIGALRM
//   alarm-fired flag  set by socketAlarmHandler, cleared after each alarmed
//                     receive
//   server address    the one record BtSocketBind fills
// A caller may issue a group of receives or sends and test the flag once at
// the end; the next all-or-nothing call clears it.
//
// Reporting: nothing goes to an ErrorChain. Diagnostics go to stderr, and
// the unrecoverable fcntl failures of the blocking-mode functions abort the
// process after perror.
//
// Address texts are written into caller buffers of kBtSocketAddressSize (17)
// characters: a dotted IPv4 address and its NUL.
//
// Select waits accept only descriptors from 0 to FD_SETSIZE - 1: the set is
// a fixed bitmap, so any other descriptor is refused (-1, errno EBADF)
// rather than written outside it.
#ifndef NADLET_TOOLKIT_CORE_BT_SOCKET_H
#define NADLET_TOOLKIT_CORE_BT_SOCKET_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

inline constexpr int kBtSocketAddressSize = 17;

// --- Creation, addressing and options ------------------------------------------

// socket(AF_INET, SOCK_STREAM, 0) with close-on-exec; -1 on failure.
int BtSocketCreate();
// gethostbyname(host). On success addr is zeroed and filled with AF_INET,
// htons(port) and the host's first address. False when the host does not
// resolve (h_errno as the lookup left it) or answers with anything but a
// 4-byte IPv4 address (h_errno NO_DATA); addr is then untouched.
bool BtSocketResolve(sockaddr_in* addr, const char* host, int port);
// "%d.%d.%d.%d" of the host's first IPv4 address into buf; false (buf
// untouched) when the host does not resolve.
bool BtSocketHostAddress(char buf[kBtSocketAddressSize], const char* host);
// hstrerror(h_errno), cut to fit size bytes and terminated (size 0: nothing).
void BtSocketHostErrorText(char* buf, int size);
// Resolves host, sets h_errno to 0 and connects. True when the connection
// stands or is under way (EINPROGRESS on a non-blocking socket).
bool BtSocketConnect(int fd, const char* host, int port);
// Binds to INADDR_ANY:port through the static address record; fd or -1.
int BtSocketBind(int fd, int port);
int BtSocketListen(int fd, int backlog);  // 0 or -1
// Create, optionally SO_REUSEADDR, bind, listen: the listening descriptor or
// -1 (the socket is closed when a step after creation fails).
int BtSocketOpenServer(int port, int backlog, bool reuseAddr);
int BtSocketOpenServer(int port, int backlog);          // reuseAddr false
int BtSocketOpenReusableServer(int port, int backlog);  // reuseAddr true
// accept(), the peer address discarded. The new descriptor is close-on-exec
// like BtSocketCreate's, so that commands started later do not hold the
// connection open.
int BtSocketAccept(int fd);
// Accepts only when a connection is pending now; else -1.
int BtSocketAcceptReady(int fd);
int BtSocketClose(int fd);
// SO_LINGER on with 0 seconds, so that the close resets the connection (a
// failing setsockopt prints perror("setsockopt(2)")), then close.
void BtSocketAbort(int fd);
int BtSocketShutdownWrite(int fd);  // shutdown(fd, SHUT_WR)

// Sets or clears O_NONBLOCK, keeping the other status flags. A failing
// F_GETFL prints perror("fcntl F_GETFL"), a failing F_SETFL
// perror("fcntl F_SETFL"); either aborts the process.
void BtSocketSetNonBlocking(int fd, bool on);
void BtSocketMakeNonBlocking(int fd);
void BtSocketMakeBlocking(int fd);
// O_NONBLOCK is set; a failing F_GETFL prints perror("fcntl F_GETFL") and
// aborts.
bool BtSocketIsNonBlocking(int fd);
// Adds O_SYNC to the status flags (the others, O_NONBLOCK included, stay).
// A failing F_GETFL prints perror("fcntl F_GETFL"), a failing F_SETFL
// perror("fcntl F_SETFL,FSYNC"); either aborts. Answers fcntl's result.
int BtSocketSetSync(int fd);
int BtSocketSetNoDelay(int fd, bool on);    // TCP_NODELAY; setsockopt's result
int BtSocketSetReuseAddr(int fd, bool on);  // SO_REUSEADDR; setsockopt's result
// SO_TIMESTAMP; a failure prints perror("setsockopt").
void BtSocketSetTimestamps(int fd, bool on);

// The receive time-out SO_RCVTIMEO in seconds (0 for none, and when it
// cannot be read).
float GetSocketTimeout(int fd);
// SO_RCVTIMEO := {floor(seconds), fractional part * 1e6 truncated}; 0 means
// no time-out, and so does a value that is not a number or lies beyond
// +-2^31 seconds. A failure (such as a negative value, which the system
// refuses) writes "SetSocketTimeout: setsockopt: %s\n" (strerror) to stderr.
void SetSocketTimeout(int fd, float seconds);

// The pending SO_ERROR value (reading it clears it); -1 when it cannot be read.
int BtSocketGetError(int fd);
// Writes "BtSocketConnectionWasRefused: socket_error=%d\n" (the SO_ERROR
// value) to stderr; true when the value is ECONNREFUSED.
bool BtSocketConnectionWasRefused(int fd);

// The dotted text of an AF_INET address in buf, which is returned. Another
// family writes "BtSocketGetPeerName: unknown family\n", a failed conversion
// "BtSocketGetPeerName: failed to get string\n" to stderr; both answer null.
char* BtSocketGetPeerName(const sockaddr* addr, char buf[kBtSocketAddressSize]);
// getpeername / getsockname, then BtSocketGetPeerName; null when the call
// fails.
char* BtSocketGetPeerAddress(int fd, char buf[kBtSocketAddressSize]);
char* BtSocketGetSockName(int fd, char buf[kBtSocketAddressSize]);
// The local port; 0 when getsockname fails, and 0 with
// "BtSocketGetSockPort: unknown family\n" on stderr for a family other than
// AF_INET.
int BtSocketGetSockPort(int fd);
// On stderr: what + ": " + strerror(errno) + " from " + the peer address (or
// "unknown address") + "\n".
void BtSocketPrintError(int fd, const char* what);

// --- Waiting --------------------------------------------------------------------
//
// Results are select's count of ready descriptors (0 on time-out) or -1. For
// the read waits a negative seconds value means no time-out.

// Waits until one of the n descriptors is readable. When ready is given and
// n > 0, ready[i] becomes 1 or 0 by whether fds[i] is readable. EINTR
// repeats the wait with what is left of the time-out. EBADF (also for a
// descriptor outside 0 to FD_SETSIZE - 1) and EINVAL end it with -1 (EINVAL
// after perror("select")); any other error prints perror("select") and
// repeats, at most kBtSocketSelectRetries times in a row, then -1.
inline constexpr int kBtSocketSelectRetries = 8;
int BtSocketSelectRead(const int* fds, int* ready, int n, int seconds,
                       int microseconds);
int BtSocketSelectReadAny(const int* fds, int n, int seconds, int microseconds);
int BtSocketWaitReadable(int fd, int seconds, int microseconds);
int BtSocketIsReadable(int fd);  // a poll: zero time-out
// One select for writing / for an exceptional condition (zero time-out).
int BtSocketWaitWritable(int fd, int seconds = 0, int microseconds = 0);
int BtSocketHasException(int fd);

// --- Receiving ------------------------------------------------------------------

// One recv; its result (a negative len: -1 with errno EINVAL).
int BtSocketRecvSome(int fd, void* buf, int len);
// One recv: the count when positive; -1 when the peer closed; 0 on EAGAIN or
// EINTR; any other error BtSocketPrintError(fd, "socketRecv") and -1.
int socketRecv(int fd, void* buf, std::size_t len);
// One recv bounded by a receive time-out of seconds (the old time-out is
// restored): the count when positive; -1 when the peer closed or on time-out;
// 0 on EINTR; any other error BtSocketPrintError(fd,
// "socketRecvWithTimeout") and -1.
int socketRecvWithTimeout(int fd, void* buf, std::size_t len, float seconds);
// Receives exactly len bytes. Clears the failure flag first; len < 1 gives 0.
// The peer closing early gives the short count (flag clear). EAGAIN sleeps
// one clock tick and tries again; any other error (EINTR included), or the
// alarm having fired, is a failure: callback, flag, -1.
int BtSocketRecvAll(int fd, void* buf, int len);
// BtSocketRecvAll bounded by alarm(alarm time-out): socketAlarmHandler is
// installed for SIGALRM without SA_RESTART for the call, and the previous
// action is restored afterwards.
int BtSocketRecvAllWithAlarm(int fd, void* buf, int len);
// BtSocketRecvAllWithAlarm when the alarm time-out is not 0, else
// BtSocketRecvAll.
int BtSocketReceive(int fd, void* buf, int len);
// Receives up to len bytes with a receive time-out of seconds (the old one is
// restored on every return; 0 means none). *timedOut (when given) tells
// whether the time-out expired. Clears the failure flag; an error other than
// the time-out calls the callback and sets the flag. The count received, or
// -1 when nothing was; len < 1 gives 0.
int BtSocketRecvAllWithTimeout(int fd, void* buf, int len, bool* timedOut,
                               float seconds);
// One recvmsg; *time (when given) receives the SO_TIMESTAMP of the data in
// seconds, or -1.0 when there is none (with "Unknown level\n", "Unknown
// type\n" or "Unknown size: %lu, %lu\n" + "sizeof time: %lu\n" on stderr for
// a control message of another kind). Answers recvmsg's result.
int BtSocketRecvTimestamped(int fd, void* buf, int len, double* time);
// Receives and discards n bytes with BtSocketReceive in pieces of at most
// 1,024 bytes; stops at a failed or short piece (the flag is then set).
void BtSocketSkip(int fd, int n);

// Message items. Each receives through BtSocketReceive; an item that arrives
// short or fails leaves the failure flag set (the callback is called once).
int BtSocketReceiveU16(int fd);   // -1 on failure
int BtSocketReceiveU32(int fd);   // -1 on failure (also a value of all ones)
int BtSocketReceiveByte(int fd);  // 0 on failure
// A u16 length and that many characters, parsed with sscanf "%f". -1.0 on
// failure; a length above kBtSocketFloatTextMax or a text that is no number
// is refused as a failure (nothing more is read).
inline constexpr int kBtSocketFloatTextMax = 135;
float BtSocketReceiveFloat(int fd);
// Bytes one at a time into buf until a 0 byte has arrived or max bytes have
// been received. buf is always terminated: a string of max or more
// characters is cut to max - 1 (its max-th byte is consumed and dropped, the
// rest stays unread). Answers buf, or null on failure (buf then holds what
// arrived, terminated); max < 1 reads nothing and answers buf.
char* BtSocketReceiveString(int fd, char* buf, int max);

// --- Sending (MSG_NOSIGNAL: a closed peer gives EPIPE, never SIGPIPE) -----------

// One send: the count; 0 when send returns 0, EAGAIN or EINTR; any other
// error writes "send: %s\n" (strerror) to stderr and answers -1.
int BtSocketSendSome(int fd, const void* buf, std::size_t len);
// One send. Clears the failure flag first. An error other than EAGAIN calls
// the callback, sets the flag and answers the negative result; EAGAIN counts
// as 0 bytes. When fewer than len bytes went out, the callback is called and
// the flag set. Answers the count sent. A negative len is an error (EINVAL)
// and sends nothing.
int BtSocketSend(int fd, const void* buf, int len);
void BtSocketSendU16(int fd, int value);   // one BtSocketSend
void BtSocketSendU32(int fd, int value);   // one BtSocketSend
void BtSocketSendByte(int fd, int value);  // one BtSocketSend
// Length and text (or characters and 0 byte) as two BtSocketSend calls; the
// second is not made when the first failed, so the flag stays set.
void BtSocketSendFloat(int fd, float value);
void BtSocketSendString(int fd, const char* text);

// --- Flags and settings -------------------------------------------------------------

int BtSocketFailed();
void BtSocketSetFailed();
void BtSocketSetFailureCallback(void (*callback)(void*), void* argument);
void BtSocketSetAlarmTimeout(int seconds);
// Stores the alarm time-out in *seconds (when given) and returns it.
int BtSocketGetAlarmTimeout(int* seconds);
// The SIGALRM handler of the alarmed receive: sets the alarm-fired flag.
void socketAlarmHandler(int sig);

#endif  // NADLET_TOOLKIT_CORE_BT_SOCKET_H
