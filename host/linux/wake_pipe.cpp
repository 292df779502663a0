/*
 * Opens a non-blocking pipe, writes one byte to it per wake and empties it again; until Open() has
 * succeeded, Wake() and Drain() do nothing.
 */
#include "host/linux/wake_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ospush7 {

static_assert(std::atomic<int>::is_always_lock_free, "the pipe is written from a signal handler");

void WakePipe::Open() {
  int fds[2];
  if (read_fd_.load() < 0 && pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_fd_.store(fds[0]);
    write_fd_.store(fds[1]);
  }
}

void WakePipe::Wake() const {
  const int fd = write_fd_.load(std::memory_order_relaxed);
  if (fd < 0) return;
  const char byte = 1;
  while (write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

void WakePipe::Drain() const {
  const int fd = read_fd_.load();
  if (fd < 0) return;
  char sink[64];
  // The read end is non-blocking, so on an empty pipe read() fails with EAGAIN and ends the loop.
  for (;;) {
    const ssize_t n = read(fd, sink, sizeof sink);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

}  // namespace ospush7
