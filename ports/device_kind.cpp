#include "ports/device_kind.h"

#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <array>

namespace ospush7 {
namespace {

// Character majors of the kernel's tty drivers.
constexpr unsigned int k8250Major = 4;         // ttyS, the 8250 driver
constexpr unsigned int kUsbSerialMajor = 188;  // ttyUSB, every usb-serial driver
constexpr unsigned int kCdcAcmMajor = 166;     // ttyACM, cdc-acm
// PORT_UNKNOWN of <linux/serial.h>, spelt out: the table is pure and builds on every platform
// (the serial device double of the tests takes its kinds from it).
constexpr int kPortUnknown = 0;
#ifdef __linux__
static_assert(kPortUnknown == PORT_UNKNOWN);
#endif

constexpr std::array<DeviceKindRow, 6> kTable{{
    {"ttyS node of the 8250 driver reporting PORT_UNKNOWN: no UART behind it",
     [](const DeviceFacts& f) { return f.major == k8250Major && f.port_type == kPortUnknown; },
     std::nullopt},
    {"USB serial adapter (ttyUSB: FTDI, CP210x, CH340, PL2303, ...)",
     [](const DeviceFacts& f) { return f.major == kUsbSerialMajor; }, DeviceKind::kUsbAdapter},
    {"CDC-ACM modem (ttyACM)", [](const DeviceFacts& f) { return f.major == kCdcAcmMajor; },
     DeviceKind::kUsbAdapter},
    {"UART of the serial core (TIOCGSERIAL names its type: 8250 ttyS, PL011 ttyAMA, ...)",
     [](const DeviceFacts& f) { return f.port_type.has_value() && *f.port_type != kPortUnknown; },
     DeviceKind::kUart},
    {"other tty with control lines, TIOCGSERIAL failing or reporting PORT_UNKNOWN",
     [](const DeviceFacts& f) { return f.control_lines; }, DeviceKind::kUsbAdapter},
    {"no control lines: a pseudo-terminal", [](const DeviceFacts&) { return true; },
     DeviceKind::kPseudoTerminal},
}};

}  // namespace

std::span<const DeviceKindRow> DeviceKindTable() {
  return kTable;
}

std::optional<DeviceKind> KindOf(const DeviceFacts& facts) {
  const auto row = std::find_if(kTable.begin(), kTable.end(),
                                [&](const DeviceKindRow& r) { return r.matches(facts); });
  return row->kind;
}

}  // namespace ospush7
