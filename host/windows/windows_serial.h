#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "host/windows/console_break.h"
#include "host/windows/crash_guard.h"
#include "ports/long_wait.h"
#include "ports/serial_device.h"

namespace ospush7 {

// "COM7" names \\.\COM7 (the form that also reaches COM10 and above); a path already in the
// device namespace (\\.\...) is taken as it is.
std::wstring ComDevicePath(std::string_view name);

// Serial ports through the Win32 communications functions: opened exclusively (share mode 0) for
// overlapped I/O, a DCB of the line format with no flow control of any kind, reads that return at
// once (SetCommTimeouts MAXDWORD), writes without a time-out, ClearCommError for the receive count
// and the line errors. An open port stops waiting for room on a break request of breaks, and is
// known to the crash guard while it is open. A write that has waited for room longer than
// kLongWait tells long_wait, and again after each further kLongWait.
class WindowsSerialDevices final : public SerialDevices {
 public:
  WindowsSerialDevices(ConsoleBreak& breaks, CrashGuard& crash_guard,
                       LongWaitListener* long_wait = nullptr)
      : breaks_(breaks), crash_guard_(crash_guard), long_wait_(long_wait) {}
  std::variant<std::unique_ptr<SerialDevice>, OpenError> Open(std::string_view path) override;

 private:
  ConsoleBreak& breaks_;
  CrashGuard& crash_guard_;
  LongWaitListener* long_wait_;
};

}  // namespace ospush7
