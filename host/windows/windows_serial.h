#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "ports/serial_device.h"

namespace ospush7 {

// "COM7" names \\.\COM7 (the form that also reaches COM10 and above); a path already in the
// device namespace (\\.\...) is taken as it is.
std::wstring ComDevicePath(std::string_view name);

// Serial ports through the Win32 communications functions: opened exclusively (share mode 0), a
// DCB of the line format with no flow control of any kind, reads that return at once
// (SetCommTimeouts MAXDWORD), ClearCommError for the receive count and the line errors.
class WindowsSerialDevices final : public SerialDevices {
 public:
  std::variant<std::unique_ptr<SerialDevice>, OpenError> Open(std::string_view path) override;
};

}  // namespace ospush7
