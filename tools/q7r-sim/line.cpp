#include "tools/q7r-sim/line.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <cstdlib>
#include <utility>

#include "tools/q7r-sim/complain.h"

namespace ospush7::q7rsim {
namespace {

bool SetRaw9600(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  cfsetispeed(&settings, B9600);
  cfsetospeed(&settings, B9600);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

std::variant<Line, std::string> OpenPseudoTerminal(bool hold_slave) {
  Line line;
  line.pty_master = true;
  line.fd = OwnedFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!line.fd.Valid()) return ErrnoText("posix_openpt");
  if (grantpt(line.fd.Get()) != 0 || unlockpt(line.fd.Get()) != 0) return ErrnoText("unlockpt");
  char name[128];
  if (ptsname_r(line.fd.Get(), name, sizeof name) != 0) return ErrnoText("ptsname");
  line.path = name;
  // Open the slave once and let it go: the settings stay for the program's open, and from the
  // close on the master shows a hang-up until someone opens the slave again.
  OwnedFd slave(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.Valid()) return ErrnoText("open " + line.path);
  if (!SetRaw9600(slave.Get())) return ErrnoText("tcsetattr " + line.path);
  if (hold_slave) {
    line.slave_watch = OwnedFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!line.slave_watch.Valid()) return ErrnoText("inotify_init1");
    if (inotify_add_watch(line.slave_watch.Get(), name, IN_OPEN | IN_CLOSE | IN_MODIFY) < 0) {
      return ErrnoText("inotify_add_watch " + line.path);
    }
    line.slave = std::move(slave);
  } else {
    line.open_watch = OwnedFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!line.open_watch.Valid()) return ErrnoText("inotify_init1");
    // Added after the simulator's own open above, so only the program's opens are seen.
    if (inotify_add_watch(line.open_watch.Get(), name, IN_OPEN) < 0) {
      return ErrnoText("inotify_add_watch " + line.path);
    }
  }
  slave.Reset();
  if (!SetNonBlocking(line.fd.Get())) return ErrnoText("fcntl");
  return line;
}

std::variant<Line, std::string> OpenDevice(const std::string& path) {
  if (path.starts_with("/dev/ttyS")) return "refusing " + path + ": not a pseudo-terminal";
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return ErrnoText(path);
  const unsigned major_number = major(info.st_rdev);
  if (!S_ISCHR(info.st_mode) || major_number < 136 || major_number > 143) {
    return "refusing " + path + ": not a pseudo-terminal";
  }
  Line line;
  line.path = path;
  line.fd = OwnedFd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!line.fd.Valid()) return ErrnoText("open " + path);
  if (!SetRaw9600(line.fd.Get())) return ErrnoText("tcsetattr " + path);
  return line;
}

}  // namespace ospush7::q7rsim
