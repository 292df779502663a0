// A port's record from what the device manager knows of it.

#include "host/windows/windows_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ospush7 {
namespace {

TEST(WindowsPortsTest, TheDeviceManagersFactsTellTheKind) {
  struct Row {
    PortsClassFacts facts;
    PortKind kind;
    std::string vendor_id;
    std::string product_id;
  };
  const std::vector<Row> rows = {
      {{"USB Serial Port (COM7)", "FTDI", "FTDIBUS\\COMPORT&VID_0403&PID_6001", "FTDIBUS"},
       PortKind::kUsbAdapter,
       "0403",
       "6001"},
      {{"Silicon Labs CP210x USB to UART Bridge (COM4)", "Silicon Labs",
        "USB\\VID_10C4&PID_EA60&REV_0100", "silabser"},
       PortKind::kUsbAdapter,
       "10c4",
       "ea60"},
      {{"USB Serial Device (COM5)", "Microsoft", "USB\\VID_0483&PID_5740&REV_0200", "usbser"},
       PortKind::kUsbModem,
       "0483",
       "5740"},
      {{"Communications Port (COM1)", "(Standard port types)", "ACPI\\PNP0501", "Serial"},
       PortKind::kUart,
       "",
       ""},
      {{"Virtual Serial Port (COM9)", "", "ROOT\\VSPORT", "vsport"}, PortKind::kOther, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.facts.friendly_name);
    PortRecord port{.device = "COMx"};
    DescribeFromPortsClass(port, row.facts);
    EXPECT_EQ(port.kind, row.kind);
    EXPECT_EQ(port.name, row.facts.friendly_name);
    EXPECT_EQ(port.driver, row.facts.service);
    EXPECT_EQ(port.usb.has_value(), !row.vendor_id.empty());
    if (port.usb) {
      EXPECT_EQ(port.usb->vendor_id, row.vendor_id);
      EXPECT_EQ(port.usb->product_id, row.product_id);
      EXPECT_EQ(port.usb->manufacturer, row.facts.manufacturer);
    }
  }
}

}  // namespace
}  // namespace ospush7
