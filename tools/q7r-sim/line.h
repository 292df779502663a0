#pragma once

// The simulator's end of the serial line: a new pseudo-terminal pair, or an existing
// pseudo-terminal slave, and a symbolic link to it.

#include <unistd.h>

#include <string>
#include <string_view>
#include <variant>

#include "host/linux/owned_fd.h"

namespace ospush7::q7rsim {

// The simulator's end of the line.
struct Line {
  OwnedFd fd;
  std::string path;  // what the program opens
  bool pty_master = false;
  // Paced line only: the slave, kept open to stop and restart the program's output, and an
  // inotify watch on it that tells when the program opens and closes it (with the slave held,
  // the master never shows a hang-up).
  OwnedFd slave;
  OwnedFd slave_watch;
  // Unpaced line: an inotify watch that keeps every open of the slave until the simulator looks,
  // so an open and close between two looks (a busy machine) are not missed.
  OwnedFd open_watch;
};

// A new pair: the master for the simulator, the slave (set to raw 9600 baud) for the program.
// With hold_slave the simulator keeps the slave open and watches it (for --line-rate).
std::variant<Line, std::string> OpenPseudoTerminal(bool hold_slave);

// Only pseudo-terminal slaves (Unix98, majors 136 to 143) are accepted: this simulator must never
// reach a real serial port or a console of the machine it runs on.
std::variant<Line, std::string> OpenDevice(const std::string& path);

// A symbolic link to the line, removed again at the end if it still points there.
class LineLink {
 public:
  LineLink() = default;
  LineLink(const LineLink&) = delete;
  LineLink& operator=(const LineLink&) = delete;
  ~LineLink() {
    if (path_.empty()) return;
    char target[256];
    const ssize_t n = readlink(path_.c_str(), target, sizeof target);
    if (n >= 0 && std::string_view(target, static_cast<std::size_t>(n)) == target_) {
      unlink(path_.c_str());
    }
  }
  bool Make(const std::string& path, const std::string& target) {
    if (symlink(target.c_str(), path.c_str()) != 0) return false;
    path_ = path;
    target_ = target;
    return true;
  }

 private:
  std::string path_;
  std::string target_;
};

}  // namespace ospush7::q7rsim
