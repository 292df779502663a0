#include "host/windows/windows_serial.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "host/windows/dcb_check.h"
#include "host/windows/windows_errors.h"

namespace ospush7 {
namespace {

Errno LastErrno() {
  return Errno{ErrnoFromWin32(GetLastError())};
}

// A port without control lines (a pseudo-terminal behind wine, some virtual ports) refuses the
// modem functions; that is no fault of the line.
bool NoControlLines(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_INVALID_PARAMETER;
}

class WindowsSerialDevice final : public SerialDevice {
 public:
  WindowsSerialDevice(HANDLE handle, DeviceKind kind, ConsoleBreak& breaks, CrashGuard& crash_guard,
                      LongWaitListener* long_wait)
      : handle_(handle),
        kind_(kind),
        breaks_(breaks),
        crash_guard_(crash_guard),
        wait_for_room_(long_wait) {
    crash_guard_.SetPort(handle_);
  }

  ~WindowsSerialDevice() override {
    crash_guard_.SetPort(nullptr);
    // Errors of a device that has gone away are of no interest any more.
    SetControlLines(false, false);
    CloseHandle(handle_);
  }
  WindowsSerialDevice(const WindowsSerialDevice&) = delete;
  WindowsSerialDevice& operator=(const WindowsSerialDevice&) = delete;

  DeviceKind Kind() const override { return kind_; }

  Status WriteByte(std::uint8_t byte) override {
    const TimePoint began = std::chrono::steady_clock::now();
    DWORD written = 0;
    if (!WriteFile(handle_, &byte, 1, &written, nullptr)) return LastErrno();
    if (written != 1) {
      // The wait for room began with this write, not with its time-out.
      wait_for_room_.Waiting(began);
      return Errno{EAGAIN};
    }
    wait_for_room_.Ended();
    return Done{};
  }

  Result<bool> TransmitterEmpty() override {
    if (const auto error = ErrorOf(Poll())) return *error;
    return out_queue_ == 0;
  }

  Result<std::size_t> OutQueue() override {
    if (const auto error = ErrorOf(Poll())) return *error;
    return static_cast<std::size_t>(out_queue_);
  }

  Status WaitWritable() override {
    // The write time-out let a byte wait: look again shortly, unless a break request came or the
    // device went away. A byte that has waited longer than a frame (a timed-out write alone
    // takes 100 ms) is a stall, which the screen shows as it stands, once for each time-out.
    if (breaks_.Pending()) return Errno{ECANCELED};
    wait_for_room_.Waiting(std::chrono::steady_clock::now());
    Sleep(1);
    if (breaks_.Pending()) return Errno{ECANCELED};
    return Poll();
  }

  bool BreakPending() const override { return breaks_.Pending(); }

  Status SetLine(const LineFormat& format) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_, &dcb)) return LastErrno();
    if (format.data_bits < 5 || format.data_bits > 8 || format.stop_bits < 1 ||
        format.stop_bits > 2) {
      return Errno{EINVAL};
    }
    dcb.BaudRate = static_cast<DWORD>(format.baud);
    dcb.ByteSize = static_cast<BYTE>(format.data_bits);
    dcb.Parity = format.parity == Parity::kOdd    ? ODDPARITY
                 : format.parity == Parity::kEven ? EVENPARITY
                                                  : NOPARITY;
    dcb.StopBits = format.stop_bits == 1 ? ONESTOPBIT : TWOSTOPBITS;
    dcb.fBinary = TRUE;
    dcb.fParity = format.parity == Parity::kNone ? FALSE : TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = dtr_ ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = rts_ ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    if (!SetCommState(handle_, &dcb)) return LastErrno();
    // A driver may take a DCB and keep something else: what it reads back must be what was set.
    DCB read_back{};
    read_back.DCBlength = sizeof read_back;
    if (!GetCommState(handle_, &read_back)) return LastErrno();
    if (!DcbDifference(dcb, read_back, kind_ != DeviceKind::kPseudoTerminal).empty()) {
      return Errno{kErrorLineNotKept};
    }
    return Done{};
  }

  Status SetControlLines(bool dtr, bool rts) override {
    dtr_ = dtr;
    rts_ = rts;
    if (!EscapeCommFunction(handle_, dtr ? SETDTR : CLRDTR) && !NoControlLines(GetLastError())) {
      return LastErrno();
    }
    if (!EscapeCommFunction(handle_, rts ? SETRTS : CLRRTS) && !NoControlLines(GetLastError())) {
      return LastErrno();
    }
    return Done{};
  }

  Result<InputLines> ReadInputLines() override {
    DWORD status = 0;
    if (!GetCommModemStatus(handle_, &status)) return LastErrno();
    return InputLines{(status & MS_CTS_ON) != 0, (status & MS_DSR_ON) != 0};
  }

  Status DiscardReceived() override {
    if (!PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR)) return LastErrno();
    return Poll();
  }

  Result<std::size_t> ReadAvailable(std::span<std::uint8_t> buffer) override {
    if (const auto error = ErrorOf(Poll())) return *error;
    if (in_queue_ == 0 || buffer.empty()) return std::size_t{0};
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), in_queue_));
    DWORD read = 0;
    if (!ReadFile(handle_, buffer.data(), wanted, &read, nullptr)) return LastErrno();
    return static_cast<std::size_t>(read);
  }

  Result<LineErrorCounts> ErrorCounts() override {
    if (const auto error = ErrorOf(Poll())) return *error;
    return counts_;
  }

 private:
  // ClearCommError reports each line error once and clears it: the counts are kept here, so that
  // they only ever rise as the channel expects.
  Status Poll() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle_, &errors, &status)) return LastErrno();
    if ((errors & CE_FRAME) != 0) ++counts_.frame;
    if ((errors & CE_OVERRUN) != 0) ++counts_.overrun;
    if ((errors & CE_RXPARITY) != 0) ++counts_.parity;
    if ((errors & CE_RXOVER) != 0) ++counts_.buf_overrun;
    in_queue_ = status.cbInQue;
    out_queue_ = status.cbOutQue;
    return Done{};
  }

  HANDLE handle_;
  DeviceKind kind_;
  ConsoleBreak& breaks_;
  CrashGuard& crash_guard_;
  LongWaitNotice wait_for_room_;  // the current byte's wait for room, since its first write
  LineErrorCounts counts_;
  DWORD in_queue_ = 0;
  DWORD out_queue_ = 0;
  bool dtr_ = true;
  bool rts_ = false;
};

}  // namespace

std::wstring ComDevicePath(std::string_view name) {
  std::wstring path;
  if (!name.starts_with("\\\\")) path = L"\\\\.\\";
  for (const char c : name) path += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return path;
}

std::variant<std::unique_ptr<SerialDevice>, SerialDevices::OpenError> WindowsSerialDevices::Open(
    std::string_view path) {
  if (path.empty()) return OpenError{.error_number = ENOENT};
  // Share mode 0: the port is ours alone; a second open, here or elsewhere, is refused.
  const HANDLE handle = CreateFileW(ComDevicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    return OpenError{
        .error_number = ErrnoFromWin32(error), .held_elsewhere = held, .cause = PortCause(error)};
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &dcb)) {
    CloseHandle(handle);
    return OpenError{.not_serial_port = true};
  }
  // Reads return at once with what has arrived; a write gives up after a while, so that a device
  // that stops taking bytes is looked at again rather than blocking for ever.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutConstant = 100;
  if (!SetCommTimeouts(handle, &timeouts)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return OpenError{.error_number = ErrnoFromWin32(error), .cause = PortCause(error)};
  }
  // A real port (a UART or a USB adapter) answers for its modem lines. Windows shows no
  // transmitter state that can be asked without waiting, so every real port is paced as a USB
  // adapter on Linux: by the clock and the driver's out-queue. Without modem lines there is no
  // line to pace (a pseudo-terminal behind wine, a virtual port).
  DWORD modem = 0;
  const bool has_lines = GetCommModemStatus(handle, &modem) != FALSE;
  auto device = std::make_unique<WindowsSerialDevice>(
      handle, has_lines ? DeviceKind::kUsbAdapter : DeviceKind::kPseudoTerminal, breaks_,
      crash_guard_, long_wait_);
  if (const auto error = ErrorOf(device->SetControlLines(true, false))) {
    return OpenError{.error_number = error->value};
  }
  return device;
}

}  // namespace ospush7
