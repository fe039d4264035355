// A stand-in for fsync(2), preloaded into a nadlet run by the
// interrupted-save test to hold a save at its sync, with its temporary file
// written and open.
//
// With NADLET_HOLD_FSYNC=<marker> in the environment, the first fsync
// writes the path of the file it was asked to sync into <marker> (made
// whole by a rename, so that a reader never sees it in part) and then waits
// for a signal; it never returns. Without the variable it is the system's
// fsync.

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int fsync(int fd) {
  const char* marker = std::getenv("NADLET_HOLD_FSYNC");
  if (marker == nullptr) return static_cast<int>(::syscall(SYS_fsync, fd));
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t size = ::readlink(link, path, sizeof path);
  char partial[4096];
  std::snprintf(partial, sizeof partial, "%s.partial", marker);
  const int out = ::open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out >= 0) {
    if (size > 0 && ::write(out, path, static_cast<std::size_t>(size)) != size) {
    }
    ::close(out);
    ::rename(partial, marker);
  }
  for (;;) ::pause();
}
