#pragma once

#include <termios.h>

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "host/linux/crash_guard.h"
#include "host/linux/signals.h"
#include "ports/long_wait.h"
#include "ports/serial_device.h"

namespace ospush7 {

// The settings handed to tcsetattr for a line format: raw, the format's size, parity and stop
// bits, receiver on, modem lines ignored, no flow control, no parity checking or marking, and
// DTR dropped at the last close. None for a format the driver does not program (a rate other
// than 9600).
std::optional<termios> LineTermios(const termios& current, const LineFormat& format);

// Terminal devices of the machine: serial ports, USB adapters, pseudo-terminals. An open device
// stops waiting for room on a break request of breaks, and is known to the crash guard while it
// is open. A write that waits for room longer than kLongWait tells long_wait, and again after
// each further kLongWait.
class LinuxSerialDevices final : public SerialDevices {
 public:
  LinuxSerialDevices(BreakSignals& breaks, CrashGuard& crash_guard,
                     LongWaitListener* long_wait = nullptr)
      : breaks_(breaks), crash_guard_(crash_guard), long_wait_(long_wait) {}
  std::variant<std::unique_ptr<SerialDevice>, OpenError> Open(std::string_view path) override;

 private:
  BreakSignals& breaks_;
  CrashGuard& crash_guard_;
  LongWaitListener* long_wait_;
};

}  // namespace ospush7
