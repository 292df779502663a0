/*
 * Drives the serial channel table through the Linux driver against a real pseudo-terminal and the
 * system clock, with no doubles in between. The table holds the slave as COM1 on channel 1, while
 * each test plays the far end on the master. Bytes cross the kernel with a delay, so tests wait
 * against a deadline before they check a count. Failures are compared by code, and the two-second
 * limits turn missing bytes into a failed check instead of a hang.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "base/program_end.h"
#include "host/linux/linux_serial.h"
#include "ports/clock.h"
#include "serial/serial_channel_table.h"

namespace ospush7 {
namespace {

using namespace std::chrono_literals;

constexpr char kCom1[] = "COM1:9600,O,8,1,RS,CS,DS";
constexpr ProgramPosition kAt{320};
constexpr auto kPatience = 2s;

// 0 stands for success. Exceptions other than FailureRaised pass through and fail the test.
int FailureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const FailureRaised& failure) {
    return failure.code;
  }
  return 0;
}

// A virtual serial line: the program gets the slave, the test holds the master. The test also
// keeps a descriptor on the slave (opened before the port is taken) to read the line settings
// and see how many bytes wait there.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // A constructor cannot use gtest's fatal assertions, so a failed setup ends the whole run.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
    slave_path_ = ptsname(master_);
    // Non-blocking, so a read with nothing there returns at once, and a full queue makes Send fail
    // its count instead of hanging.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // This descriptor also keeps the slave open between a PortClose and the next open; without it
    // the master would see a hangup there.
    observer_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios raw{};
    tcgetattr(observer_, &raw);
    // In the default line mode the terminal would echo input and hold it until a newline, so bytes
    // sent before the port is opened would not show up in WaitingAtSlave.
    cfmakeraw(&raw);
    tcsetattr(observer_, TCSANOW, &raw);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal() {
    close(observer_);
    CloseMaster();
  }

  const std::string& slave_path() const { return slave_path_; }

  // A failed assertion here leaves just this method; the calling test goes on.
  void Send(BytesView bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What the program sent, waiting up to `patience` for `count` bytes.
  Bytes Sent(std::size_t count, std::chrono::milliseconds patience = 2000ms) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      // Short polls let the loop look at the deadline again. Whole chunks are appended, so the
      // result can be longer than `count`, and surplus bytes show up in the caller's comparison.
      if (poll(&p, 1, 10) <= 0) continue;
      char chunk[512];
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

  // Waits until `count` bytes from the master are waiting at the slave.
  bool WaitingAtSlave(int count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int waiting = -1;
    while (std::chrono::steady_clock::now() < deadline) {
      // FIONREAD counts the bytes without taking them. The match is exact: with more than `count`
      // waiting, this times out and returns false.
      if (ioctl(observer_, FIONREAD, &waiting) == 0 && waiting == count) return true;
      usleep(1000);
    }
    return false;
  }

  termios SlaveSettings() const {
    termios settings{};
    // Settings belong to the terminal, not to a descriptor, so this one sees what the driver set
    // through its own.
    tcgetattr(observer_, &settings);
    return settings;
  }

  void CloseMaster() {
    if (master_ >= 0) close(master_);
    // Lets a test close the master early without the destructor closing the same number again.
    master_ = -1;
  }

 private:
  int master_ = -1;
  int observer_ = -1;
  std::string slave_path_;
};

class LinuxSerialTest : public ::testing::Test {
 public:
  void Open(const char* device = kCom1) { ports.PortOpen(device, 1, kAt); }
  int Pending() { return ports.PortPending(1, kAt); }

  // PortPending once `count` bytes have come (the kernel passes them on a little later).
  int PendingOnce(int count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Returns the last count even on a timeout, so a failed assertion shows how many bytes did
    // come.
    int pending = Pending();
    while (pending < count && std::chrono::steady_clock::now() < deadline) {
      usleep(1000);
      pending = Pending();
    }
    return pending;
  }

  // Declaration order matters: `ports` takes its path from `line` and is built on `devices` and
  // `clock`. Destruction runs the other way, so the table goes first and the terminal last.
  PseudoTerminal line;
  SystemClock clock;
  BreakSignals breaks;
  CrashGuard crash_guard;
  LinuxSerialDevices devices{breaks, crash_guard};
  SerialChannelTable ports{devices, ComMapping{.com1 = line.slave_path(), .com2 = "/nonexistent"},
                           clock};
};

Bytes AllByteValues() {
  Bytes bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST_F(LinuxSerialTest, BytesPassUnchangedBothWays) {
  // The length is explicit because the first byte is zero. The others are ones a terminal may
  // translate or act on, such as LF, CR, XON and XOFF.
  const Bytes special("\x00\x0A\x0D\x11\x13\x1A\xFF", 7);
  Open();
  ports.PortWrite(1, special, kAt);
  ports.PortWrite(1, AllByteValues(), kAt);
  EXPECT_EQ(line.Sent(special.size() + 256), special + AllByteValues());
  // A further short wait shows that nothing extra follows the 263 expected bytes.
  EXPECT_EQ(line.Sent(1, 50ms), "");

  line.Send(special);
  ASSERT_EQ(PendingOnce(7), 7);
  EXPECT_EQ(ports.PortRead(1, 7, kAt), special);
  line.Send(AllByteValues().substr(0, 200));
  ASSERT_EQ(PendingOnce(200), 200);
  EXPECT_EQ(ports.PortRead(1, 200, kAt), AllByteValues().substr(0, 200));
  EXPECT_EQ(Pending(), 0);
}

TEST_F(LinuxSerialTest, LineSettingsWhileOpen) {
  Open();
  const termios slave = line.SlaveSettings();
  EXPECT_EQ(cfgetispeed(&slave), B9600);
  EXPECT_EQ(cfgetospeed(&slave), B9600);
  EXPECT_TRUE(slave.c_cflag & PARODD);
  EXPECT_TRUE(slave.c_cflag & CLOCAL);
  EXPECT_TRUE(slave.c_cflag & HUPCL);
  EXPECT_FALSE(slave.c_cflag & CSTOPB);
  EXPECT_FALSE(slave.c_cflag & CRTSCTS);
  EXPECT_FALSE(slave.c_iflag & (IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR | ISTRIP));
  EXPECT_FALSE(slave.c_iflag & (ICRNL | INLCR | IGNCR | IGNBRK | BRKINT));
  EXPECT_FALSE(slave.c_oflag & OPOST);
  EXPECT_FALSE(slave.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));

  // A pseudo-terminal forces CS8 and CREAD and drops PARENB: those are checked on what the
  // driver hands over.
  const std::optional<termios> handed = LineTermios(slave, LineFormat{});
  // LineTermios computes settings without touching a device, so flags a pseudo-terminal would
  // alter can be checked here. The default LineFormat gives 9600 baud; 19200 yields no settings at
  // all.
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(handed->c_cflag & PARENB);
  EXPECT_TRUE(handed->c_cflag & PARODD);
  EXPECT_TRUE(handed->c_cflag & CREAD);
  EXPECT_FALSE(handed->c_cflag & (CSTOPB | CMSPAR | CRTSCTS));
  EXPECT_FALSE(handed->c_iflag & (INPCK | PARMRK | IGNPAR));
  EXPECT_EQ(cfgetospeed(&*handed), B9600);
  EXPECT_FALSE(LineTermios(slave, LineFormat{.baud = 19200}));
}

TEST_F(LinuxSerialTest, NothingFromBeforeTheOpenIsDelivered) {
  line.Send("sent before the open");
  // Without this wait the bytes could reach the slave after the open and count as new input.
  ASSERT_TRUE(line.WaitingAtSlave(20));
  Open();
  EXPECT_EQ(Pending(), 0);
  line.Send("\x13");
  ASSERT_EQ(PendingOnce(1), 1);
  EXPECT_EQ(ports.PortRead(1, 1, kAt), "\x13");
}

// The channel holds 256 bytes. Of 300 sent at once, the first 256 stay and the last 44 are lost.
TEST_F(LinuxSerialTest, AFullBufferLosesTheNewestBytes) {
  const Bytes all = AllByteValues();
  struct Case {
    const char* name;
    std::function<void()> arrive;
  };
  const Case cases[] = {
      {"a 257th byte after 256",
       [&] {
         line.Send(all);
         ASSERT_EQ(PendingOnce(256), 256);
         line.Send("x");
         // Pending would take the byte out of the kernel's queue, so the arrival is watched from
         // the observer instead.
         ASSERT_TRUE(line.WaitingAtSlave(1));
       }},
      {"300 at once while nobody looks",
       [&] {
         line.Send(all + all.substr(0, 44));
         ASSERT_TRUE(line.WaitingAtSlave(300));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ports.PortClose(1);
    Open();
    c.arrive();
    EXPECT_EQ(Pending(), 256);
    // The loss is reported once, with 69, and that read takes nothing: the next one still gets all
    // 256 bytes.
    ASSERT_EQ(FailureOf([&] { ports.PortRead(1, 1, kAt); }), 69);
    EXPECT_EQ(Pending(), 256);
    EXPECT_EQ(ports.PortRead(1, 256, kAt), all);
    EXPECT_EQ(Pending(), 0);
  }
}

TEST_F(LinuxSerialTest, APortHeldElsewhereIsBusy) {
  const int holder = open(line.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  // An flock belongs to the open file, not the process, so a second descriptor in this same
  // process is enough to conflict.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(FailureOf([&] { Open(); }), 55);
  close(holder);

  Open();
  LinuxSerialDevices other_devices(breaks, crash_guard);
  SerialChannelTable other(other_devices, ComMapping{.com1 = line.slave_path(), .com2 = ""}, clock);
  EXPECT_EQ(FailureOf([&] { other.PortOpen(kCom1, 1, kAt); }), 55);
  ports.PortWrite(1, "still mine", kAt);
  EXPECT_EQ(line.Sent(10), "still mine");
}

TEST_F(LinuxSerialTest, WhatIsNotASerialDevice) {
  char file[] = "/tmp/ospush7-serial-XXXXXX";
  const int file_fd = mkstemp(file);
  ASSERT_GE(file_fd, 0);
  close(file_fd);
  struct Case {
    std::string path;
    const char* device;
    int code;
  };
  // The same even-parity string gives 68 on a missing device and 64 on a real terminal: a bad
  // device is reported ahead of a bad format.
  const Case cases[] = {
      {"/nonexistent/ttyS9", kCom1, 68},
      {file, kCom1, 68},
      {"/tmp", kCom1, 68},
      {"/nonexistent/ttyS9", "COM1:9600,E,8,1", 68},
      {"/dev/null", kCom1, 68},
      {line.slave_path(), "COM1:9600,E,8,1", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.device);
    SerialChannelTable table(devices, ComMapping{.com1 = c.path, .com2 = ""}, clock);
    EXPECT_EQ(FailureOf([&] { table.PortOpen(c.device, 1, kAt); }), c.code);
    // A failed open leaves the channel closed, so a write gives 52.
    EXPECT_EQ(FailureOf([&] { table.PortWrite(1, "x", kAt); }), 52);
  }
  unlink(file);
  EXPECT_EQ(line.Sent(1, 50ms), "");
  // The refused open left the port free.
  Open();
}

TEST_F(LinuxSerialTest, CloseTwiceAndOpenAgain) {
  Open();
  ports.PortClose(1);
  ports.PortClose(1);
  EXPECT_EQ(FailureOf([&] { Pending(); }), 52);
  Open();
  ports.PortWrite(1, "again", kAt);
  EXPECT_EQ(line.Sent(5), "again");
}

// The peer closing its side is the device going away: the next write fails with 57 at once.
TEST_F(LinuxSerialTest, ThePeerGoneFailsTheNextWrite) {
  Open();
  ports.PortWrite(1, "a", kAt);
  ASSERT_EQ(line.Sent(1), "a");
  line.Send("b");
  ASSERT_EQ(PendingOnce(1), 1);
  line.CloseMaster();
  alarm(10);  // a hang ends the test run
  // A byte received before the hangup still counts, and asking for it raises nothing; the failure
  // comes with the write.
  EXPECT_EQ(Pending(), 1);
  EXPECT_EQ(FailureOf([&] { ports.PortWrite(1, "lost", kAt); }), 57);
  alarm(0);
  ports.PortClose(1);
}

TEST_F(LinuxSerialTest, APseudoTerminalHasNoLineToPace) {
  auto opened = devices.Open(line.slave_path());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SerialDevice>>(opened));
  auto& device = *std::get<std::unique_ptr<SerialDevice>>(opened);
  EXPECT_EQ(device.Kind(), DeviceKind::kPseudoTerminal);
  // A pseudo-terminal has no DTR or RTS to set, yet the driver reports no error, which lets a port
  // open on one.
  EXPECT_FALSE(ErrorOf(device.SetControlLines(true, false)));
}

}  // namespace
}  // namespace ospush7
