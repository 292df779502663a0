// The Linux port list read from trees of sysfs, /dev and /proc made by the test: which ttys are
// serial ports, of what kind, with which ids and names, and who holds them.

#include "host/linux/linux_port_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/doubles/fake_machine.h"

namespace ospush7 {
namespace {

namespace fs = std::filesystem;
using test::FakeMachine;
using test::kHub;
using test::Populate;

LinuxPortRoots Roots(const FakeMachine& machine) {
  return {machine.Sys(), machine.Dev(), machine.Proc()};
}

TEST(LinuxPortList, SerialPortsComeFromSysfsWithTheirKindIdsDriverStableNameAndHolder) {
  FakeMachine machine;
  Populate(machine);
  const PortList list = GatherLinuxPorts(Roots(machine));

  struct Expected {
    std::string device;
    PortKind kind;
    std::string kind_detail;
    std::string ids;  // vendor:product manufacturer/product/serial, or empty
    std::string driver;
    std::string stable_name;
    std::string location;
    std::string holder;
  };
  const std::vector<Expected> expected = {
      {"/dev/ttyACM0", PortKind::kUsbModem, "", "0483:5740 STMicroelectronics/Virtual COM Port/",
       "cdc_acm", "", "", "pid 4242, minicom"},
      {"/dev/ttyS0", PortKind::kUart, "16550A", "", "serial", "", "io 0x3F8, irq 4", ""},
      {"/dev/ttyUSB0", PortKind::kUsbAdapter, "", "0403:6001 FTDI/FT232R USB UART/A1B2C3D4",
       "ftdi_sio", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0", "", ""},
  };
  EXPECT_EQ(list.trouble, "");
  ASSERT_EQ(list.ports.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& want = expected[i];
    const PortRecord& port = list.ports[i];
    SCOPED_TRACE(want.device);
    EXPECT_EQ(port.device, want.device);
    EXPECT_EQ(port.kind, want.kind);
    EXPECT_EQ(port.kind_detail, want.kind_detail);
    const std::string ids = port.usb ? port.usb->vendor_id + ":" + port.usb->product_id + " " +
                                           port.usb->manufacturer + "/" + port.usb->product + "/" +
                                           port.usb->serial
                                     : "";
    EXPECT_EQ(ids, want.ids);
    EXPECT_EQ(port.driver, want.driver);
    EXPECT_EQ(port.stable_name, want.stable_name);
    EXPECT_EQ(port.location, want.location);
    EXPECT_EQ(port.holder, want.holder);
    EXPECT_TRUE(port.access.mode.has_value());
  }
  // In the names' natural order (ttyS2 before ttyS10). Left out: the nodes with no UART behind
  // them; the console is no port.
  EXPECT_EQ(list.without_uart, (std::vector<std::string>{"/dev/ttyS1", "/dev/ttyS10"}));
}

// Newer kernels put the serial core's own port and controller devices ("serial-base") between a
// UART's tty and its hardware: the driver named is the hardware's.
TEST(LinuxPortList, TheDriverIsTheHardwaresAboveTheSerialCoresOwnDevices) {
  FakeMachine machine;
  const std::string port = "devices/pnp0/00:00/00:00:0/00:00:0.0";
  machine.Tty("ttyS0", port);
  machine.File("sys/" + port + "/tty/ttyS0/type", "4");
  machine.Driver(port, "port");
  machine.Link("sys/" + port + "/subsystem", "../../../../../bus/serial-base");
  machine.Driver("devices/pnp0/00:00/00:00:0", "ctrl");
  machine.Link("sys/devices/pnp0/00:00/00:00:0/subsystem", "../../../../bus/serial-base");
  machine.Driver("devices/pnp0/00:00", "serial");
  const PortList list = GatherLinuxPorts(Roots(machine));
  ASSERT_EQ(list.ports.size(), 1U);
  EXPECT_EQ(list.ports[0].driver, "serial");
}

TEST(LinuxPortList, AMissingNodeOrAnUnreadableSysfsIsSaid) {
  FakeMachine machine;
  machine.Tty("ttyUSB3", std::string(kHub) + "/1-3/1-3:1.0/ttyUSB3");
  machine.Usb(std::string(kHub) + "/1-3", {"10c4", "ea60"});
  fs::remove(machine.Dev() + "/ttyUSB3");
  PortList list = GatherLinuxPorts(Roots(machine));
  ASSERT_EQ(list.ports.size(), 1U);
  EXPECT_FALSE(list.ports[0].access.may_open);
  EXPECT_EQ(list.ports[0].access.advice, "there is no /dev/ttyUSB3 (No such file or directory)");

  LinuxPortRoots nowhere = Roots(machine);
  nowhere.sys += "/nonexistent";
  list = GatherLinuxPorts(nowhere);
  EXPECT_TRUE(list.ports.empty());
  EXPECT_EQ(list.trouble, "/sys/class/tty cannot be read: No such file or directory");
}

}  // namespace
}  // namespace ospush7
