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
  // Hands one byte to the driver; fails with EAGAIN when its queue has no room.
  virtual Status WriteByte(std::uint8_t byte) = 0;
  virtual Result<bool> TransmitterEmpty() = 0;
  virtual Result<std::size_t> OutQueue() = 0;
  // Waits until a byte can be handed over; fails with ECANCELED when a break request came first,
  // EPIPE for a hang-up.
  virtual Status WaitWritable() = 0;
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
  // Fails with kErrorLineNotKept when the device reads back other settings than it was given.
  virtual Status SetLine(const LineFormat& format) = 0;
  // A device without control lines (a pseudo-terminal) succeeds.
  virtual Status SetControlLines(bool dtr, bool rts) = 0;
  // Fails when the device has no input lines.
  virtual Result<InputLines> ReadInputLines() = 0;
  // Throws away everything received and not yet read.
  virtual Status DiscardReceived() = 0;
  // Copies received bytes into buffer without waiting: how many (0 when none is waiting or at
  // end-of-file).
  virtual Result<std::size_t> ReadAvailable(std::span<std::uint8_t> buffer) = 0;
  // Fails when the driver keeps no counts.
  virtual Result<LineErrorCounts> ErrorCounts() = 0;
};

class SerialDevices {
 public:
  struct OpenError {
    int error_number = 0;          // the platform's error number; 0 when it gave none
    bool not_serial_port = false;  // the path opens, but not as a serial port (a file, a pipe)
    bool held_elsewhere = false;   // another open holds the port
    bool own_terminal = false;     // the terminal the program runs on (held_elsewhere too)
    bool no_uart = false;          // a serial-port node with no UART behind it
    std::string holder = {};       // who holds it, where that can be found ("pid 4242, minicom")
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
