#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "ports/serial_device.h"

namespace ospush7 {

// What a host's open finds out about a serial device, once, before the line is set; the table
// below decides the device's kind from these facts alone.
struct DeviceFacts {
  unsigned int major = 0;        // of the character device behind the path
  std::optional<int> port_type;  // TIOCGSERIAL's port type; none when TIOCGSERIAL fails
  bool control_lines = false;    // TIOCMGET answers
};

// One row of the device kinds: which devices it covers and what they are (none: no port behind
// the node, which opens but can carry nothing).
struct DeviceKindRow {
  std::string_view devices;
  bool (*matches)(const DeviceFacts&);
  std::optional<DeviceKind> kind;
};

// The rows in the order they are tried; the first that matches decides.
std::span<const DeviceKindRow> DeviceKindTable();

// What a device is, or none when there is no port behind its node.
std::optional<DeviceKind> KindOf(const DeviceFacts& facts);

}  // namespace ospush7
