#pragma once

// A machine's sysfs, /dev and /proc in miniature, for the port list's tests: the unit tests read
// it through the gatherer's roots, the end-to-end tests bind it over /sys and /dev.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ospush7::test {

namespace fs = std::filesystem;

// The trees in a temporary directory (mode 0755, so that nobody can read them too), removed with
// their contents.
class FakeMachine {
 public:
  FakeMachine() {
    std::string pattern = (fs::temp_directory_path() / "ospush7-ports.XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::permissions(root_, fs::perms(0755));
  }
  ~FakeMachine() { fs::remove_all(root_); }
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  const std::string& Root() const { return root_; }
  std::string Sys() const { return root_ + "/sys"; }
  std::string Dev() const { return root_ + "/dev"; }
  std::string Proc() const { return root_ + "/proc"; }

  void File(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(root_ + "/" + path).parent_path());
    std::ofstream(root_ + "/" + path) << text << "\n";
  }
  void Link(const std::string& path, const std::string& target) {
    fs::create_directories(fs::path(root_ + "/" + path).parent_path());
    fs::create_symlink(target, root_ + "/" + path);
  }
  // A tty as the kernel shows it: the device under /sys/devices, its class link, its device
  // link (to the device directory tty_dir/..) and its /dev node.
  void Tty(const std::string& name, const std::string& device_dir) {
    const std::string tty = "sys/" + device_dir + "/tty/" + name;
    fs::create_directories(root_ + "/" + tty);
    Link("sys/class/tty/" + name, "../../" + device_dir + "/tty/" + name);
    Link(tty + "/device", "../../../" + fs::path(device_dir).filename().string());
    File("dev/" + name, "");
  }
  void Driver(const std::string& device_dir, const std::string& driver) {
    Link("sys/" + device_dir + "/driver", "../../../../bus/any/drivers/" + driver);
  }
  void Usb(const std::string& device_dir, const std::vector<std::string>& attributes) {
    const char* names[] = {"idVendor", "idProduct", "manufacturer", "product", "serial"};
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      File("sys/" + device_dir + "/" + names[i], attributes[i]);
    }
  }
  struct stat Stat(const std::string& path) const {
    struct stat info {};
    EXPECT_EQ(stat((root_ + "/" + path).c_str(), &info), 0) << path;
    return info;
  }

 private:
  std::string root_;
};

inline constexpr const char* kHub = "devices/pci0000:00/0000:00:14.0/usb1";

// A PC with two UART nodes (one with a UART behind it), an FTDI adapter with its by-id name, a
// CDC-ACM modem that minicom holds, and virtual consoles.
inline void Populate(FakeMachine& machine) {
  machine.Tty("ttyS0", "devices/pnp0/00:01");
  machine.File("sys/devices/pnp0/00:01/tty/ttyS0/type", "4");
  machine.File("sys/devices/pnp0/00:01/tty/ttyS0/port", "0x3F8");
  machine.File("sys/devices/pnp0/00:01/tty/ttyS0/irq", "4");
  machine.Driver("devices/pnp0/00:01", "serial");
  machine.Tty("ttyS1", "devices/platform/serial8250");
  machine.File("sys/devices/platform/serial8250/tty/ttyS1/type", "0");
  machine.Tty("ttyS10", "devices/platform/serial8250b");
  machine.File("sys/devices/platform/serial8250b/tty/ttyS10/type", "0");

  const std::string ftdi = std::string(kHub) + "/1-1";
  machine.Usb(ftdi, {"0403", "6001", "FTDI", "FT232R USB UART", "A1B2C3D4"});
  machine.Tty("ttyUSB0", ftdi + "/1-1:1.0/ttyUSB0");
  machine.Driver(ftdi + "/1-1:1.0/ttyUSB0", "ftdi_sio");
  machine.Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0", "../../ttyUSB0");

  const std::string modem = std::string(kHub) + "/1-2";
  machine.Usb(modem, {"0483", "5740", "STMicroelectronics", "Virtual COM Port"});
  machine.Tty("ttyACM0", modem + "/1-2:1.0");
  machine.Driver(modem + "/1-2:1.0", "cdc_acm");

  // A virtual console: a tty with no device behind it.
  fs::create_directories(machine.Sys() + "/devices/virtual/tty/tty1");
  machine.Link("sys/class/tty/tty1", "../../devices/virtual/tty/tty1");

  // minicom (pid 4242) holds an flock on the modem: /proc/locks names the node's device and inode.
  const struct stat node = machine.Stat("dev/ttyACM0");
  char line[128];
  std::snprintf(line, sizeof line, "1: FLOCK  ADVISORY  WRITE 4242 %02x:%02x:%llu 0 EOF",
                major(node.st_dev), minor(node.st_dev),
                static_cast<unsigned long long>(node.st_ino));
  machine.File("proc/locks", line);
  machine.File("proc/4242/comm", "minicom");
}

}  // namespace ospush7::test
