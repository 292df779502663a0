#include "host/windows/windows_serial.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

#include "host/windows/dcb_check.h"
#include "host/windows/overlapped_byte_write.h"
#include "host/windows/owned_handle.h"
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

// A wait until `until`, in whole milliseconds rounded up (at least one, at most about a frame),
// so that it does not end before it.
DWORD MillisecondsUntil(TimePoint until, TimePoint now) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<DWORD>(std::clamp<std::int64_t>(left, 1, kLongWait.count() / 1000 + 1));
}

class WindowsSerialDevice final : public SerialDevice {
 public:
  WindowsSerialDevice(OwnedHandle handle, DeviceKind kind, ConsoleBreak& breaks,
                      CrashGuard& crash_guard, LongWaitListener* long_wait)
      : handle_(std::move(handle)),
        write_(handle_.Get()),
        read_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        kind_(kind),
        breaks_(breaks),
        crash_guard_(crash_guard),
        wait_for_room_(long_wait) {
    crash_guard_.SetPort(handle_.Get());
  }

  ~WindowsSerialDevice() override {
    crash_guard_.SetPort(nullptr);
    // A byte still waiting for room is not handed over now.
    write_.Cancel();
    // Errors of a device that has gone away are of no interest any more.
    SetControlLines(false, false);
  }
  WindowsSerialDevice(const WindowsSerialDevice&) = delete;
  WindowsSerialDevice& operator=(const WindowsSerialDevice&) = delete;

  // ERROR_SUCCESS once the events the reads and writes need were made.
  DWORD Made() const {
    if (write_.Made() != ERROR_SUCCESS) return write_.Made();
    return read_event_.Valid() ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
  }

  DeviceKind Kind() const override { return kind_; }

  // The write has no time-out: a byte the driver cannot take yet stays with it (EAGAIN), and
  // WaitWritable waits for the driver to say it went. The retry then reports that; a byte is only
  // written again when the driver says none went.
  Status WriteByte(std::uint8_t byte) override {
    if (write_.Now() == OverlappedByteWrite::State::kPending) {
      DWORD error = ERROR_SUCCESS;
      write_.Wait(0, nullptr, error);
      if (error != ERROR_SUCCESS) return Errno{ErrnoFromWin32(error)};
    }
    if (write_.Take()) return Went();
    if (write_.Now() == OverlappedByteWrite::State::kPending) return Errno{EAGAIN};
    const TimePoint began = std::chrono::steady_clock::now();
    if (const DWORD error = write_.Start(byte); error != ERROR_SUCCESS) {
      return Errno{ErrnoFromWin32(error)};
    }
    if (write_.Take()) return Went();
    // The wait for room began with this write.
    wait_for_room_.Waiting(began);
    return Errno{EAGAIN};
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
    if (write_.Now() != OverlappedByteWrite::State::kPending) {
      // The driver took none of a write and has nothing under way: look again shortly.
      if (breaks_.Pending()) return Errno{ECANCELED};
      wait_for_room_.Waiting(std::chrono::steady_clock::now());
      Sleep(1);
      if (breaks_.Pending()) return Errno{ECANCELED};
      return Poll();
    }
    // The byte waits in slices that end when the notice is next due, so that a stall shows on the
    // screen each frame; a break request ends the wait at once.
    for (;;) {
      if (breaks_.Pending()) return CancelWrite();
      const TimePoint now = std::chrono::steady_clock::now();
      wait_for_room_.Waiting(now);
      DWORD error = ERROR_SUCCESS;
      const auto woken =
          write_.Wait(MillisecondsUntil(wait_for_room_.NextTell(), now), breaks_.Event(), error);
      if (woken == OverlappedByteWrite::Wake::kCompleted) {
        if (error != ERROR_SUCCESS) return Errno{ErrnoFromWin32(error)};
        return Done{};
      }
    }
  }

  bool BreakPending() const override { return breaks_.Pending(); }

  Status SetLine(const LineFormat& format) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_.Get(), &dcb)) return LastErrno();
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
    if (!SetCommState(handle_.Get(), &dcb)) return LastErrno();
    // A driver may take a DCB and keep something else: what it reads back must be what was set.
    DCB read_back{};
    read_back.DCBlength = sizeof read_back;
    if (!GetCommState(handle_.Get(), &read_back)) return LastErrno();
    if (!DcbDifference(dcb, read_back, kind_ != DeviceKind::kPseudoTerminal).empty()) {
      return Errno{kErrorLineNotKept};
    }
    return Done{};
  }

  Status SetControlLines(bool dtr, bool rts) override {
    dtr_ = dtr;
    rts_ = rts;
    if (!EscapeCommFunction(handle_.Get(), dtr ? SETDTR : CLRDTR) &&
        !NoControlLines(GetLastError())) {
      return LastErrno();
    }
    if (!EscapeCommFunction(handle_.Get(), rts ? SETRTS : CLRRTS) &&
        !NoControlLines(GetLastError())) {
      return LastErrno();
    }
    return Done{};
  }

  Result<InputLines> ReadInputLines() override {
    DWORD status = 0;
    if (!GetCommModemStatus(handle_.Get(), &status)) return LastErrno();
    return InputLines{(status & MS_CTS_ON) != 0, (status & MS_DSR_ON) != 0};
  }

  Status DiscardReceived() override {
    if (!PurgeComm(handle_.Get(), PURGE_RXABORT | PURGE_RXCLEAR)) return LastErrno();
    return Poll();
  }

  Result<std::size_t> ReadAvailable(std::span<std::uint8_t> buffer) override {
    if (const auto error = ErrorOf(Poll())) return *error;
    if (in_queue_ == 0 || buffer.empty()) return std::size_t{0};
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), in_queue_));
    // Reads return at once with what has arrived (ReadIntervalTimeout MAXDWORD), so waiting for
    // this one to end is no wait.
    OVERLAPPED overlapped{};
    overlapped.hEvent = read_event_.Get();
    DWORD read = 0;
    if (!ReadFile(handle_.Get(), buffer.data(), wanted, &read, &overlapped) &&
        (GetLastError() != ERROR_IO_PENDING ||
         !GetOverlappedResult(handle_.Get(), &overlapped, &read, TRUE))) {
      return LastErrno();
    }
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
    if (!ClearCommError(handle_.Get(), &errors, &status)) return LastErrno();
    if ((errors & CE_FRAME) != 0) ++counts_.frame;
    if ((errors & CE_OVERRUN) != 0) ++counts_.overrun;
    if ((errors & CE_RXPARITY) != 0) ++counts_.parity;
    if ((errors & CE_RXOVER) != 0) ++counts_.buf_overrun;
    in_queue_ = status.cbInQue;
    out_queue_ = status.cbOutQue;
    return Done{};
  }

  // The byte just written, after the write.
  Status Went() {
    wait_for_room_.Ended();
    return Done{};
  }

  // A break request during a wait for room: the write is cancelled, and a byte the driver took
  // all the same counts as sent (the retry reports it).
  Status CancelWrite() {
    if (const DWORD error = write_.Cancel(); error != ERROR_SUCCESS) {
      return Errno{ErrnoFromWin32(error)};
    }
    if (write_.Now() == OverlappedByteWrite::State::kWent) return Done{};
    return Errno{ECANCELED};
  }

  OwnedHandle handle_;
  OverlappedByteWrite write_;  // the byte under way, if any; ends before the handle closes
  OwnedHandle read_event_;
  DeviceKind kind_;
  ConsoleBreak& breaks_;
  CrashGuard& crash_guard_;
  LongWaitNotice wait_for_room_;  // the current byte's wait for room, since its write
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
  // Overlapped, so that a write waiting for room can be watched as it waits, and cancelled.
  OwnedHandle handle(CreateFileW(ComDevicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (!handle.Valid()) {
    const DWORD error = GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    return OpenError{
        .error_number = ErrnoFromWin32(error), .held_elsewhere = held, .cause = PortCause(error)};
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetFileType(handle.Get()) != FILE_TYPE_CHAR || !GetCommState(handle.Get(), &dcb)) {
    return OpenError{.not_serial_port = true};
  }
  // Reads return at once with what has arrived. Writes have no time-out: a write that timed out
  // as the driver took its byte could not say whether it went.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  if (!SetCommTimeouts(handle.Get(), &timeouts)) {
    const DWORD error = GetLastError();
    return OpenError{.error_number = ErrnoFromWin32(error), .cause = PortCause(error)};
  }
  // A real port (a UART or a USB adapter) answers for its modem lines. Windows shows no
  // transmitter state that can be asked without waiting, so every real port is paced as a USB
  // adapter on Linux: by the clock and the driver's out-queue. Without modem lines there is no
  // line to pace (a pseudo-terminal behind wine, a virtual port).
  DWORD modem = 0;
  const bool has_lines = GetCommModemStatus(handle.Get(), &modem) != FALSE;
  auto device = std::make_unique<WindowsSerialDevice>(
      std::move(handle), has_lines ? DeviceKind::kUsbAdapter : DeviceKind::kPseudoTerminal, breaks_,
      crash_guard_, long_wait_);
  if (const DWORD error = device->Made(); error != ERROR_SUCCESS) {
    return OpenError{.error_number = ErrnoFromWin32(error), .cause = PortCause(error)};
  }
  if (const auto error = ErrorOf(device->SetControlLines(true, false))) {
    return OpenError{.error_number = error->value};
  }
  return device;
}

}  // namespace ospush7
