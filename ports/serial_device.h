#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "ports/errno.h"

namespace ospush7 {

enum class Parity { kNone, kOdd, kEven };

// The character format of the line; the driver programs it in raw mode with the receiver on, no
// flow control of any kind and no input line checked.
struct LineFormat {
  int baud = 9600;
  int data_bits = 8;
  Parity parity = Parity::kOdd;
  int stop_bits = 1;
  bool operator==(const LineFormat&) const = default;
};

// The driver's counts of received characters with a line error; they only ever rise.
struct LineErrorCounts {
  std::uint32_t frame = 0;
  std::uint32_t overrun = 0;
  std::uint32_t parity = 0;
  std::uint32_t buf_overrun = 0;  // characters the kernel dropped for want of room
  bool operator==(const LineErrorCounts&) const = default;
};

struct InputLines {
  bool cts = false;
  bool dsr = false;
};

// What a serial device is; it decides how writes are paced.
enum class DeviceKind {
  kUart,            // a UART of the kernel's serial core: "transmitter empty" shows the hardware
  kUsbAdapter,      // a USB adapter or modem: what it shows lags the wire, its own buffer unseen
  kPseudoTerminal,  // no line behind the device
};

// The transmit side of a serial device, as the write pacing sees it. Every call returns at once
// except WaitWritable.
class TransmitLine {
 public:
  virtual ~TransmitLine() = default;
  virtual DeviceKind Kind() const = 0;
  // Hands one byte to the driver: 0, EAGAIN when its queue has no room, or another errno.
  virtual int WriteByte(std::uint8_t byte) = 0;
  virtual std::variant<bool, Errno> TransmitterEmpty() = 0;
  virtual std::variant<std::size_t, Errno> OutQueue() = 0;
  // Waits until a byte can be handed over: 0, ECANCELED when a break request came first, or an
  // errno (EPIPE for a hang-up).
  virtual int WaitWritable() = 0;
  // Whether a break request has come; a byte still waiting for room is then not handed over.
  virtual bool BreakPending() const = 0;
};

// SetLine's error when the driver took the settings without complaint but reads back others.
inline constexpr int kErrorLineNotKept = -1;

// An open serial device, held exclusively. Destroying it drops DTR and RTS and then closes it;
// errors of a device that has gone away are ignored, and bytes already handed over are not
// discarded.
class SerialDevice : public TransmitLine {
 public:
  // 0, an errno or kErrorLineNotKept.
  virtual int SetLine(const LineFormat& format) = 0;
  // 0 or an errno; a device without control lines (a pseudo-terminal) succeeds.
  virtual int SetControlLines(bool dtr, bool rts) = 0;
  // An errno when the device has no input lines.
  virtual std::variant<InputLines, Errno> ReadInputLines() = 0;
  // Throws away everything received and not yet read. 0 or an errno.
  virtual int DiscardReceived() = 0;
  // Copies received bytes into buffer without waiting: how many (0 when none is waiting or at
  // end-of-file), or an errno.
  virtual std::variant<std::size_t, Errno> ReadAvailable(std::span<std::uint8_t> buffer) = 0;
  // An errno when the driver keeps no counts.
  virtual std::variant<LineErrorCounts, Errno> ErrorCounts() = 0;
};

class SerialDevices {
 public:
  struct OpenError {
    int error_number = 0;
    bool held_elsewhere = false;  // another open holds the port
    bool own_terminal = false;    // the terminal the program runs on (held_elsewhere too)
    bool no_uart = false;         // a serial-port node with no UART behind it
    std::string holder = {};      // who holds it, where that can be found ("pid 4242, minicom")
    // Why, in the host's own words with where to look, when it has them; they stand in place
    // of the text of error_number.
    std::string cause = {};
  };

  virtual ~SerialDevices() = default;
  // Opens a terminal device for exclusive use, without blocking and without making it the
  // controlling terminal. It comes back with DTR on and RTS off.
  virtual std::variant<std::unique_ptr<SerialDevice>, OpenError> Open(std::string_view path) = 0;
};

}  // namespace ospush7
