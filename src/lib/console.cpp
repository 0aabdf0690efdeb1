#include "lib/console.h"

#include <algorithm>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace lib::console {

#ifdef _WIN32

std::size_t write_nonblocking(Stream stream, std::string_view text) {
  HANDLE handle = GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return 0;
  if (GetFileType(handle) == FILE_TYPE_PIPE) {
    // A pipe in no-wait mode writes what fits and returns at once.
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    SetNamedPipeHandleState(handle, &mode, nullptr, nullptr);
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 4096));
    DWORD done = 0;
    if (!WriteFile(handle, text.data() + written, chunk, &done, nullptr) || done == 0) break;
    written += done;
  }
  return written;
}

#else

namespace {

// At most PIPE_BUF: a pipe that polls writable takes a write of this size whole.
constexpr std::size_t CHUNK = PIPE_BUF;

// A reader that went away must cost the line, not the process: SIGPIPE is
// held back for this thread and a signal raised by this write is consumed.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigemptyset(&pending);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EPIPE && !was_pending) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return n;
}

// One write attempt that does not wait; -1 when the stream takes nothing now.
ssize_t write_once(int fd, const char* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != ENOTSOCK) return -1;
    break;
  }
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(p.revents & POLLOUT)) return -1;
  return write_without_sigpipe(fd, data, size);
}

}  // namespace

std::size_t write_nonblocking(Stream stream, std::string_view text) {
  const int fd = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  std::size_t written = 0;
  while (written < text.size()) {
    const std::size_t chunk = std::min(text.size() - written, CHUNK);
    const ssize_t n = write_once(fd, text.data() + written, chunk);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return written;
}

#endif

}  // namespace lib::console
