#pragma once

#include <atomic>

namespace ospush7 {

// A self-pipe for a signal handler: the handler sets its flag and writes one byte, and every wait
// that must wake up polls the read end beside its own descriptor, so it wakes however the signal
// and the poll are ordered. Constant-initialised and lock-free, so it can live at namespace scope
// beside the flag it serves.
class WakePipe {
 public:
  constexpr WakePipe() = default;
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  // Makes the pipe, once. Without one (no descriptor left) ReadFd() stays -1 and the waits fall
  // back to looking at the flag often.
  void Open();
  // Async-signal-safe. A full pipe is already readable.
  void Wake() const;
  // Takes every waiting byte out.
  void Drain() const;
  int ReadFd() const { return read_fd_.load(); }

 private:
  std::atomic<int> read_fd_{-1};
  std::atomic<int> write_fd_{-1};
};

}  // namespace ospush7
