#pragma once

#include <chrono>
#include <optional>

#include "base/bytes.h"
#include "ports/serial_device.h"

namespace ospush7 {

// What the fields and options of a device string ask for.
struct PortSettings {
  LineFormat line;
  bool rts_on = true;                     // RS keeps RTS off
  std::chrono::milliseconds cts_wait{0};  // CSn: how long CTS may stay off; 0: not checked
  std::chrono::milliseconds dsr_wait{0};  // DSn: likewise for DSR
};

// A device string read as "COMn:" followed by the line fields and the options.
struct PortDevice {
  int port = 0;                          // 1 or 2; 0 when the prefix names no port
  std::optional<PortSettings> settings;  // none: a bad field or option
};

// True for the strings that fail before anything else: empty, or holding '*' or '?'.
bool IsUnusableDeviceString(BytesView text);

PortDevice ParsePortDevice(BytesView text);

}  // namespace ospush7
