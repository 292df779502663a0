// Who holds a serial device: found through /proc for a lock or an open descriptor of another
// process, never for the process that asks.

#include "host/linux/port_holder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace ospush7 {
namespace {

std::string OwnName() {
  std::string name;
  std::ifstream("/proc/self/comm") >> name;
  return name;
}

// A pseudo-terminal slave as the device; the master stays with the test.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    slave_ = ptsname(master_);
  }
  ~Pty() { close(master_); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const std::string& Slave() const { return slave_; }

 private:
  int master_ = -1;
  std::string slave_;
};

// A child process that opens the device (and locks it with lock) and holds it until the end of
// the object.
class Holder {
 public:
  Holder(const std::string& path, bool lock) {
    int ready[2];
    EXPECT_EQ(pipe2(go_, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (fd < 0 || (lock && flock(fd, LOCK_EX | LOCK_NB) != 0)) _exit(1);
      (void)!write(ready[1], "r", 1);
      char byte;
      (void)!read(go_[0], &byte, 1);
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the holder could not open the device";
    close(ready[0]);
  }
  ~Holder() {
    (void)!write(go_[1], "x", 1);
    close(go_[0]);
    close(go_[1]);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  pid_t Pid() const { return pid_; }

 private:
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST(PortHolderTest, AnotherProcessHoldingTheDeviceIsNamed) {
  for (const bool lock : {true, false}) {
    SCOPED_TRACE(lock ? "flock" : "open descriptor only");
    Pty pty;
    const Holder holder(pty.Slave(), lock);
    EXPECT_EQ(FindPortHolder(pty.Slave()),
              "pid " + std::to_string(holder.Pid()) + ", " + OwnName());
  }
}

TEST(PortHolderTest, NobodyElseMeansNoHolder) {
  Pty pty;
  // The process itself holds and locks it: that is not "another program".
  const int own = open(pty.Slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(own, 0);
  ASSERT_EQ(flock(own, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(FindPortHolder(pty.Slave()), "");
  close(own);
  EXPECT_EQ(FindPortHolder("/nonexistent/port"), "");
}

}  // namespace
}  // namespace ospush7
