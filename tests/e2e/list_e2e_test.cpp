// `ospush7 --list` end to end: the real binary without a terminal, reading sysfs and /dev trees
// made by the test and bound over /sys and /dev in its private mount namespace. No port may be
// opened: every device node is watched for opens.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/doubles/fake_machine.h"
#include "tests/e2e/harness.h"

namespace ospush7::e2e {
namespace {

namespace fs = std::filesystem;
using test::FakeMachine;
using test::kHub;

// The group is looked up by name because its number differs between systems. Only the gid is
// copied out, since getgrnam() returns a record that a later call may overwrite. Without such a
// group the result is empty and the caller skips its test.
std::optional<gid_t> Dialout() {
  const group* found = getgrnam("dialout");
  return found ? std::optional<gid_t>(found->gr_gid) : std::nullopt;
}

// Watches the machine's /dev nodes: an open of any of them is the fault that --list exists to
// avoid (an open raises DTR and RTS).
class OpenWatch {
 public:
  // The watches go on the files that exist at this moment, so the tree must be filled before the
  // object is built. inotify follows the inode and not the path, so an open through the bind mount
  // on /dev is counted as well. The descriptor is non-blocking so that Opens() can drain it
  // without waiting.
  explicit OpenWatch(const FakeMachine& machine) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    for (const auto& entry : fs::recursive_directory_iterator(machine.Dev())) {
      // The check follows symbolic links, and so does inotify_add_watch(): a by-id name leads to
      // the same inode as its node and renews that node's watch, so it adds no second one.
      // Directories are passed over.
      if (!entry.is_regular_file()) continue;
      EXPECT_GE(inotify_add_watch(fd_, entry.path().c_str(), IN_OPEN), 0) << entry.path();
    }
  }
  ~OpenWatch() { close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  // Draining the queue uses it up, so a second call counts only what came since the first. The
  // kernel merges identical events that follow each other unread, so above zero the result is a
  // lower bound; zero does mean that no open was reported.
  int Opens() const {
    // The records are read in place through a cast, hence the alignment. The buffer must have room
    // for at least one whole record, or read() fails and the loop ends as if the queue were empty.
    alignas(inotify_event) char buffer[4096];
    int opens = 0;
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // Events nobody asked for, such as IN_IGNORED for a removed watch, can arrive too and must
        // not count as opens.
        opens += (event->mask & IN_OPEN) != 0;
        // Records vary in length: a 16-byte header, then len bytes of name. A watch on a file
        // itself carries no name, so three opens of different nodes fill 48 bytes and are walked
        // in steps of 16.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opens;
  }

 private:
  int fd_;
};

// `ospush7 --list` on the machine's trees, as root or as nobody (from a copy of the binary that
// nobody may run).
DetachedResult ListOn(const FakeMachine& machine, bool as_nobody) {
  // Declared at function level so that the copied binary outlives the run; the folder goes away on
  // return.
  TempDir bin;
  RunOptions options{.args = {"--list"},
                     .as_nobody = as_nobody,
                     .bind_mounts = {{machine.Sys(), "/sys"}, {machine.Dev(), "/dev"}}};
  if (as_nobody) {
    options.binary = bin.Path() + "/ospush7";
    fs::copy_file(OSPUSH7_BINARY, options.binary);
    fs::permissions(options.binary, fs::perms(0755));
  }
  return RunWithoutTerminal(options);
}

// Giving a node to root and a chosen group takes privilege. A failing ASSERT returns from this
// helper only, so the row goes on and its listing is compared all the same.
void Node(const FakeMachine& machine, const std::string& name, gid_t group, mode_t mode) {
  const std::string path = machine.Dev() + "/" + name;
  ASSERT_EQ(chown(path.c_str(), 0, group), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

TEST(ListE2e, EachKindOfPortAndWhoMayOpenItWithoutOpeningAny) {
  if (const auto why = ProgramRun::WhyCannotBindMounts()) GTEST_SKIP() << *why;
  const std::optional<gid_t> dialout = Dialout();
  if (!dialout) GTEST_SKIP() << "no group dialout on this machine";
  // Root's rows expect this note as well: root may open the port through its privilege, while the
  // note still says that it is not in the group. The test therefore counts on root not being a
  // member of dialout.
  const std::string dialout_note =
      "(owner root, group dialout, mode 0660; you are not in group "
      "dialout)";
  struct Case {
    const char* name;
    bool as_nobody;
    std::function<void(FakeMachine&)> make;
    std::string listed;
  };
  const std::vector<Case> cases = {
      {"a UART on the board", false,
       [&](FakeMachine& m) {
         m.Tty("ttyS0", "devices/pnp0/00:01");
         // Type 4 is what the listing shows as 16550A; type 0, in a later row, marks a ttyS with
         // no UART.
         m.File("sys/devices/pnp0/00:01/tty/ttyS0/type", "4");
         m.File("sys/devices/pnp0/00:01/tty/ttyS0/port", "0x3F8");
         m.File("sys/devices/pnp0/00:01/tty/ttyS0/irq", "4");
         m.Driver("devices/pnp0/00:01", "serial");
         Node(m, "ttyS0", *dialout, 0660);
       },
       "/dev/ttyS0: UART 16550A, io 0x3F8, irq 4 (driver serial)\n"
       "  access       you may open it " +
           dialout_note +
           "\n"
           "  in use       no other program holds it\n"
           "  use          OSPUSH7_COM1=/dev/ttyS0 ospush7 1 OS.IMG\n"},
      {"an FTDI adapter with its by-id name", false,
       [&](FakeMachine& m) {
         // The ids sit on the USB device, the interface 1-1:1.0 lies below it, and the port has a
         // directory of its own below that, where the driver is linked. The listing has to climb
         // two levels from the port to reach the ids.
         const std::string ftdi = std::string(kHub) + "/1-1";
         m.Usb(ftdi, {"0403", "6001", "FTDI", "FT232R USB UART", "A1B2C3D4"});
         m.Tty("ttyUSB0", ftdi + "/1-1:1.0/ttyUSB0");
         m.Driver(ftdi + "/1-1:1.0/ttyUSB0", "ftdi_sio");
         m.Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0", "../../ttyUSB0");
         Node(m, "ttyUSB0", *dialout, 0660);
       },
       "/dev/ttyUSB0: USB serial adapter 0403:6001, FTDI FT232R USB UART, serial A1B2C3D4 "
       "(driver ftdi_sio)\n"
       "  stable name  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0\n"
       "  access       you may open it " +
           dialout_note +
           "\n"
           "  in use       no other program holds it\n"
           "  use          OSPUSH7_COM1=/dev/serial/by-id/"
           "usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0 ospush7 1 OS.IMG\n"},
      {"a CDC-ACM modem", false,
       [&](FakeMachine& m) {
         const std::string modem = std::string(kHub) + "/1-2";
         m.Usb(modem, {"0483", "5740", "STMicroelectronics", "Virtual COM Port", "377F"});
         // Unlike the ttyUSB rows, the tty hangs directly on the interface and the driver is
         // linked there, so the ids are one level up.
         m.Tty("ttyACM0", modem + "/1-2:1.0");
         m.Driver(modem + "/1-2:1.0", "cdc_acm");
         Node(m, "ttyACM0", *dialout, 0660);
       },
       "/dev/ttyACM0: USB modem (CDC-ACM) 0483:5740, STMicroelectronics Virtual COM Port, serial "
       "377F (driver cdc_acm)\n"
       "  access       you may open it " +
           dialout_note +
           "\n"
           "  in use       no other program holds it\n"
           "  use          OSPUSH7_COM1=/dev/ttyACM0 ospush7 1 OS.IMG\n"},
      {"a ttyS with no UART behind it, left out", false,
       [&](FakeMachine& m) {
         m.Tty("ttyS1", "devices/platform/serial8250");
         m.File("sys/devices/platform/serial8250/tty/ttyS1/type", "0");
         m.Tty("ttyS2", "devices/platform/serial8250b");
         m.File("sys/devices/platform/serial8250b/tty/ttyS2/type", "0");
       },
       "No serial ports found.\n\n2 ports with no UART behind them left out: /dev/ttyS1 "
       "/dev/ttyS2\n"},
      {"a device only root may open, listed for nobody", true,
       [&](FakeMachine& m) {
         // Only the two ids are given, so the expected line ends after them, with no maker,
         // product or serial number.
         m.Usb(std::string(kHub) + "/1-3", {"10c4", "ea60"});
         m.Tty("ttyUSB1", std::string(kHub) + "/1-3/1-3:1.0/ttyUSB1");
         m.Driver(std::string(kHub) + "/1-3/1-3:1.0/ttyUSB1", "cp210x");
         // For group root the expected text offers no usermod command; the dialout row below,
         // refused for the same user, does.
         Node(m, "ttyUSB1", 0, 0600);
       },
       "/dev/ttyUSB1: USB serial adapter 10c4:ea60 (driver cp210x)\n"
       "  access       you may not open it (owner root, group root, mode 0600; you are not in "
       "group root)\n"
       "  in use       no other program holds it\n"
       "  use          OSPUSH7_COM1=/dev/ttyUSB1 ospush7 1 OS.IMG\n"},
      {"a dialout device, listed for nobody, who is not in the group", true,
       [&](FakeMachine& m) {
         m.Usb(std::string(kHub) + "/1-4", {"1a86", "7523"});
         m.Tty("ttyUSB2", std::string(kHub) + "/1-4/1-4:1.0/ttyUSB2");
         m.Driver(std::string(kHub) + "/1-4/1-4:1.0/ttyUSB2", "ch341");
         Node(m, "ttyUSB2", *dialout, 0660);
       },
       "/dev/ttyUSB2: USB serial adapter 1a86:7523 (driver ch341)\n"
       "  access       you may not open it " +
           dialout_note +
           ": sudo usermod -aG dialout \"$USER\", then log in again\n"
           "  in use       no other program holds it\n"
           "  use          OSPUSH7_COM1=/dev/ttyUSB2 ospush7 1 OS.IMG\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // One row is passed over with continue, because GTEST_SKIP() would leave the whole test and
    // drop the rows after it.
    if (row.as_nobody && ProgramRun::WhyCannotRunAsNobody()) {
      std::printf("[ list     ] %s: %s\n", row.name, ProgramRun::WhyCannotRunAsNobody()->c_str());
      continue;
    }
    FakeMachine machine;
    row.make(machine);
    // Built after make(), so that all the nodes are there to watch, and before the run, so that no
    // open is missed.
    const OpenWatch watch(machine);
    const DetachedResult result = ListOn(machine, row.as_nobody);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.stderr_text, "");
    EXPECT_EQ(result.stdout_text, row.listed);
    EXPECT_EQ(watch.Opens(), 0) << "a port was opened";
  }
}

// A port another program holds is listed as held, with the holder's pid and name: here the test
// itself holds the modem with an flock, as another ospush7 would.
TEST(ListE2e, APortAnotherProgramHoldsIsListedWithItsHolder) {
  if (const auto why = ProgramRun::WhyCannotBindMounts()) GTEST_SKIP() << *why;
  FakeMachine machine;
  test::Populate(machine);
  const std::string node = machine.Dev() + "/ttyUSB0";
  // O_CLOEXEC keeps the descriptor out of the program once it is executed, so the expected holder
  // is this process alone.
  const int held = open(node.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  std::string own_name;
  // The kernel cuts this name to 15 characters, so it is read back from /proc and not taken from
  // the binary's file name.
  std::ifstream("/proc/self/comm") >> own_name;

  const DetachedResult result = ListOn(machine, false);
  // Closing gives up the lock, so it has to wait until the listing is done.
  close(held);
  EXPECT_EQ(result.exit_status, 0);
  const std::string held_line = "/dev/ttyUSB0: USB serial adapter";
  const std::size_t entry = result.stdout_text.find(held_line);
  ASSERT_NE(entry, std::string::npos) << result.stdout_text;
  const std::string wanted = "  in use       by another program (pid " + std::to_string(getpid()) +
                             ", " + own_name + ")\n";
  // The wanted line begins with the same "  in use" that the second search looks for. Equal
  // positions mean that the first such line after the adapter's heading is the wanted one; had a
  // later port shown it, the positions would differ.
  EXPECT_EQ(result.stdout_text.find(wanted, entry), result.stdout_text.find("  in use", entry))
      << result.stdout_text;
  // The other ports of the machine are free: /proc here is the real one, not the tree's.
  EXPECT_NE(result.stdout_text.find("/dev/ttyACM0:"), std::string::npos);
  // First and last occurrence coincide, so no second port is listed as held.
  EXPECT_EQ(result.stdout_text.find("by another program"),
            result.stdout_text.rfind("by another program"))
      << result.stdout_text;
}

}  // namespace
}  // namespace ospush7::e2e
