// The text of `ospush7 --list`, made from the records a platform's gatherer fills.

#include "invocation/port_list_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ospush7 {
namespace {

// Leaves holder_unknown unset, so the "in use" row either names the holder or says that no other
// program holds the port. {device} in use_line is a placeholder, filled with the stable name when
// the record has one and with the device name otherwise.
constexpr PortListStyle kLinux{.use_line = "OSPUSH7_COM1={device} ospush7 1 OS.IMG"};

// A record with USB facts, stable name, owner, group, mode and holder all filled in, so its entry
// shows the optional rows too. It is returned by value: a test may alter its copy without touching
// the other tests.
PortRecord Ftdi() {
  // Designated initializers must follow the order in which the struct declares its fields; a new
  // field has to be put in at its declared place or this does not compile.
  return {.device = "/dev/ttyUSB0",
          .stable_name = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0",
          .kind = PortKind::kUsbAdapter,
          .usb = UsbFacts{.vendor_id = "0403",
                          .product_id = "6001",
                          .manufacturer = "FTDI",
                          .product = "FT232R USB UART",
                          .serial = "A1B2C3D4"},
          .driver = "ftdi_sio",
          .access = {.may_open = true,
                     .owner = "root",
                     .group = "dialout",
                     .mode = 0660,
                     .in_group = true},
          .holder = "pid 4242, minicom"};
}

// Whole texts are compared, so the column padding, the order of the rows, the empty rows between
// parts and the final newline are all part of what is checked.
TEST(PortListText, EachPortTellsWhatItIsWhoMayOpenItWhoHoldsItAndTheLineToCopy) {
  struct Case {
    const char* name;
    PortList list;
    std::string text;
  };
  // Has ids but no manufacturer, product or serial: the headline must go straight from 0483:5740
  // to the driver, with no stray commas for the empty parts. The advice is expected after the
  // access facts, behind a colon.
  PortRecord modem{.device = "/dev/ttyACM0",
                   .kind = PortKind::kUsbModem,
                   .usb = UsbFacts{.vendor_id = "0483", .product_id = "5740"},
                   .driver = "cdc_acm",
                   .access = {.may_open = false,
                              .owner = "root",
                              .group = "dialout",
                              .mode = 0660,
                              .in_group = false,
                              .advice = "sudo usermod -aG dialout \"$USER\", then log in again"}};
  // The counterpart to the modem: no USB facts and no advice, so the access row must end at its
  // closing parenthesis without a colon. The mode is an octal literal and is shown as four octal
  // digits, 0600.
  PortRecord uart{.device = "/dev/ttyS0",
                  .kind = PortKind::kUart,
                  .kind_detail = "16550A",
                  .driver = "serial",
                  .location = "io 0x3F8, irq 4",
                  .access = {.may_open = false, .owner = "root", .group = "root", .mode = 0600}};
  // Left-out ports are summed up by count with the first and last name, so three names give
  // "/dev/ttyS1 ... /dev/ttyS31" and ttyS2 is not shown; a single one takes the singular wording
  // and its bare name. An empty port list still gets its "No serial ports found." line before
  // these remarks. The COM7 row has no owner, group or mode, and the whole parenthesis goes with
  // them.
  const std::vector<Case> cases = {
      {"a held USB adapter with a stable name: the line names the stable name",
       {.ports = {Ftdi()}},
       "/dev/ttyUSB0: USB serial adapter 0403:6001, FTDI FT232R USB UART, serial A1B2C3D4 "
       "(driver ftdi_sio)\n"
       "  stable name  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0\n"
       "  access       you may open it (owner root, group dialout, mode 0660; you are in group "
       "dialout)\n"
       "  in use       by another program (pid 4242, minicom)\n"
       "  use          OSPUSH7_COM1=/dev/serial/by-id/"
       "usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0 ospush7 1 OS.IMG\n"},
      {"a modem this user may not open, then a UART: entries apart by an empty row",
       {.ports = {modem, uart}},
       "/dev/ttyACM0: USB modem (CDC-ACM) 0483:5740 (driver cdc_acm)\n"
       "  access       you may not open it (owner root, group dialout, mode 0660; you are not in "
       "group dialout): sudo usermod -aG dialout \"$USER\", then log in again\n"
       "  in use       no other program holds it\n"
       "  use          OSPUSH7_COM1=/dev/ttyACM0 ospush7 1 OS.IMG\n"
       "\n"
       "/dev/ttyS0: UART 16550A, io 0x3F8, irq 4 (driver serial)\n"
       "  access       you may not open it (owner root, group root, mode 0600; you are not in "
       "group root)\n"
       "  in use       no other program holds it\n"
       "  use          OSPUSH7_COM1=/dev/ttyS0 ospush7 1 OS.IMG\n"},
      {"nothing found, ports without a UART left out, and why the list may be short",
       {.ports = {},
        .without_uart = {"/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS31"},
        .trouble = "/sys/class/tty cannot be read: Permission denied"},
       "No serial ports found.\n"
       "\n"
       "3 ports with no UART behind them left out: /dev/ttyS1 ... /dev/ttyS31\n"
       "\n"
       "The list may be incomplete: /sys/class/tty cannot be read: Permission denied\n"},
      {"one port left out",
       {.ports = {}, .without_uart = {"/dev/ttyS3"}},
       "No serial ports found.\n\n1 port with no UART behind it left out: /dev/ttyS3\n"},
      {"a platform without owner and group, its own words for a refusal",
       {.ports = {{.device = "COM7",
                   .kind = PortKind::kOther,
                   .access = {.may_open = false, .advice = "Access is denied."},
                   .holder = ""}}},
       "COM7: serial port\n"
       "  access       you may not open it: Access is denied.\n"
       "  in use       no other program holds it\n"
       "  use          OSPUSH7_COM1=COM7 ospush7 1 OS.IMG\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PortListText(row.list, kLinux), row.text);
  }
}

// Names come from devices: a product string can hold any byte, and none may split a line or
// send the terminal an escape sequence.
TEST(PortListText, BytesOfDeviceNamesOutsidePrintableAsciiAreShownEscaped) {
  // Two fields are spoilt in one record because they reach the text in different rows: the product
  // in the headline, the holder in the "in use" row. Both have to be escaped.
  PortRecord port = Ftdi();
  port.usb->product = "FT232R\n\x1b[2J";
  port.holder = "pid 7, a\tb";
  const std::string text = PortListText({.ports = {port}}, kLinux);
  // The newline becomes the four characters \x0A and the escape byte \x1B, with upper-case hex
  // digits. The "[2J" after it is printable and stays as it is.
  EXPECT_NE(text.find("FTDI FT232R\\x0A\\x1B[2J, serial"), std::string::npos) << text;
  EXPECT_NE(text.find("(pid 7, a\\x09b)"), std::string::npos) << text;
  // Looks for a raw escape byte in the whole text, not just in the two fields. A raw newline
  // cannot be looked for in this way, since the list itself is made of lines.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace ospush7

namespace ospush7 {
namespace {

// The Windows list: the name Windows shows, the driver's device with its backslashes, and an
// "in use" row that says the holder cannot be told without opening the port.
TEST(PortListText, WindowsPortsWithTheirShownNamesAndNoHolderClaimed) {
  // With holder_unknown set, its words take the place of the claim that no other program holds the
  // port, although the records below have an empty holder just like a free port on Linux.
  constexpr PortListStyle kWindows{.use_line = "set OSPUSH7_COM1={device}",
                                   .holder_unknown = "not known without opening it"};
  // Neither record sets its access, and the text expected is "you may open it" with no owner,
  // group or mode: a gatherer that knows of no refusal can leave the field alone. The second
  // record has a manufacturer but no product, so FTDI stands alone after the shown name.
  const PortList list{
      .ports = {{.device = "COM1",
                 .kind = PortKind::kUart,
                 .name = "Communications Port (COM1)",
                 .driver = "Serial",
                 .location = "\\Device\\Serial0"},
                {.device = "COM7",
                 .kind = PortKind::kUsbAdapter,
                 .name = "USB Serial Port (COM7)",
                 .usb = UsbFacts{.vendor_id = "0403", .product_id = "6001", .manufacturer = "FTDI"},
                 .driver = "FTDIBUS",
                 .location = "\\Device\\VCP0"}}};
  // The doubled backslashes are C++ spelling only: the text holds \Device\Serial0 with single
  // ones. A backslash is printable and must not be escaped like the control bytes above.
  EXPECT_EQ(PortListText(list, kWindows),
            "COM1: UART, Communications Port (COM1), \\Device\\Serial0 (driver Serial)\n"
            "  access       you may open it\n"
            "  in use       not known without opening it\n"
            "  use          set OSPUSH7_COM1=COM1\n"
            "\n"
            "COM7: USB serial adapter 0403:6001, USB Serial Port (COM7), FTDI, \\Device\\VCP0 "
            "(driver FTDIBUS)\n"
            "  access       you may open it\n"
            "  in use       not known without opening it\n"
            "  use          set OSPUSH7_COM1=COM7\n");
}

}  // namespace
}  // namespace ospush7
