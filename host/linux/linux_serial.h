#pragma once

#include <termios.h>

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "ports/serial_device.h"

namespace ospush7 {

// The settings handed to tcsetattr for a line format: raw, the format's size, parity and stop
// bits, receiver on, modem lines ignored, no flow control, no parity checking or marking, and
// DTR dropped at the last close. None for a format the driver does not program (a rate other
// than 9600).
std::optional<termios> LineTermios(const termios& current, const LineFormat& format);

// Terminal devices of the machine: serial ports, USB adapters, pseudo-terminals.
class LinuxSerialDevices final : public SerialDevices {
 public:
  LinuxSerialDevices() = default;
  std::variant<std::unique_ptr<SerialDevice>, OpenError> Open(std::string_view path) override;
};

}  // namespace ospush7
