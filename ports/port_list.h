#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ospush7 {

// The serial ports a platform finds, as `ospush7 --list` shows them. A platform's gatherer fills
// these records from what it can read without opening a port (opening one raises DTR and RTS,
// which can disturb a console or a device on the line); the text is made from them in one place.

enum class PortKind {
  kUart,        // a UART of the machine or of a serial card ("16550A")
  kUsbAdapter,  // a USB serial adapter (FTDI, CP210x, CH340, PL2303)
  kUsbModem,    // a USB modem or CDC-ACM device
  kOther,       // a serial port of any other kind
};

// What a USB device says of itself; any field may be empty.
struct UsbFacts {
  std::string vendor_id = {};   // "0403"
  std::string product_id = {};  // "6001"
  std::string manufacturer = {};
  std::string product = {};  // "FT232R USB UART"
  std::string serial = {};   // "A1B2C3D4"
};

// Whether this user may open the port, and if not, why.
struct PortAccess {
  bool may_open = true;
  // The device file's owner, group and permission bits, where the platform has them.
  std::string owner = {};
  std::string group = {};
  std::optional<unsigned> mode = {};  // the permission bits, such as 0660
  bool in_group = false;              // the user is a member of group
  // What to do about a refusal ("sudo usermod -aG dialout \"$USER\", then log in again"), or
  // the platform's words for it; empty when there is nothing to add.
  std::string advice = {};
};

struct PortRecord {
  std::string device = {};       // what OSPUSH7_COM1/OSPUSH7_COM2 takes: "/dev/ttyUSB0", "COM7"
  std::string stable_name = {};  // a name that stays when it is plugged in elsewhere, or empty
  PortKind kind = PortKind::kOther;
  std::string name = {};  // the name the system shows for it ("USB Serial Port (COM7)"), or empty
  std::string kind_detail = {};  // the UART's type ("16550A"), or empty
  std::optional<UsbFacts> usb = {};
  std::string driver = {};    // "ftdi_sio", "cdc_acm", "serial8250"; empty when unknown
  std::string location = {};  // where it sits, such as "io 0x3f8, irq 4"; empty when unknown
  PortAccess access = {};
  std::string holder = {};  // the program holding it ("pid 4242, minicom"); empty: none found
};

struct PortList {
  std::vector<PortRecord> ports = {};
  // Port nodes left out because no UART is behind them (most PCs have /dev/ttyS0 to ttyS31).
  std::vector<std::string> without_uart = {};
  // Why the list may be incomplete ("/sys/class/tty cannot be read: ..."); empty when it is not.
  std::string trouble = {};
};

}  // namespace ospush7
