#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "ports/clock.h"
#include "ports/device_kind.h"
#include "ports/serial_device.h"
#include "tests/doubles/simulated_uart.h"
#include "tests/doubles/simulated_usb_adapter.h"

namespace ospush7::testing {

// What the Linux driver's open finds on some devices, for FakeSerialDevices::Add: the double
// takes its kind from the driver's own table of device kinds.
namespace device_facts {
inline constexpr DeviceFacts k16550{.major = 4, .port_type = 4, .control_lines = true};
inline constexpr DeviceFacts kTtySWithoutUart{.major = 4, .port_type = 0, .control_lines = false};
inline constexpr DeviceFacts kPl011{.major = 204, .port_type = 83, .control_lines = true};
inline constexpr DeviceFacts kFtdi{.major = 188, .port_type = 0, .control_lines = true};
// cdc-acm: TIOCGSERIAL type 0, no TIOCSERGETLSR.
inline constexpr DeviceFacts kCdcAcm{.major = 166, .port_type = 0, .control_lines = true};
// A tty of some other driver with control lines and no TIOCGSERIAL.
inline constexpr DeviceFacts kOtherWithLines{
    .major = 240, .port_type = std::nullopt, .control_lines = true};
inline constexpr DeviceFacts kPseudoTerminal{
    .major = 136, .port_type = std::nullopt, .control_lines = false};
}  // namespace device_facts

// One serial port as the driver would show it, kept by the test: its transmitter is a
// SimulatedUart, or a SimulatedUsbAdapter when the line is made with an adapter's setup; the test
// puts received bytes and line errors in, and reads back what the channel programmed and how DTR
// and RTS stood over time.
struct FakeSerialLine {
  struct ControlLines {
    TimePoint at;
    bool dtr;
    bool rts;
  };
  struct Arrival {
    TimePoint at;
    std::uint8_t byte;
  };

  explicit FakeSerialLine(Clock& clock, DeviceKind kind = DeviceKind::kUart,
                          Duration byte_time = SimulatedUart::kByteTime)
      : clock(clock), uart(clock, kind, byte_time) {}
  FakeSerialLine(Clock& clock, const SimulatedUsbAdapter::Setup& adapter)
      : clock(clock), uart(clock), usb(std::in_place, clock, adapter) {}

  TransmitLine& Transmitter() { return usb ? static_cast<TransmitLine&>(*usb) : uart; }

  // Bytes the port receives now (or at a later time).
  void Receive(BytesView bytes) { ReceiveAt(clock.Now(), bytes); }
  void ReceiveAt(TimePoint at, BytesView bytes) {
    for (const char c : bytes) received.push_back({at, static_cast<std::uint8_t>(c)});
  }

  bool dtr() const { return !control_lines.empty() && control_lines.back().dtr; }
  bool rts() const { return !control_lines.empty() && control_lines.back().rts; }
  Bytes Wire() const { return usb ? usb->Wire() : uart.Wire(); }

  Clock& clock;
  SimulatedUart uart;
  std::optional<SimulatedUsbAdapter> usb;

  // The port's side.
  std::deque<Arrival> received;
  LineErrorCounts counts;
  bool keeps_counts = true;
  InputLines input_lines{.cts = true, .dsr = true};
  int read_error = 0;  // errno of every read while set (the device went away)

  // What the channel did.
  bool open = false;
  int opens = 0;
  int discards = 0;
  std::vector<LineFormat> line_formats;
  int line_error = 0;                       // the error SetLine fails with; 0: none
  std::vector<ControlLines> control_lines;  // every setting, the driver's own at open first
};

class FakeSerialDevice final : public SerialDevice {
 public:
  FakeSerialDevice(FakeSerialLine& line, DeviceKind kind) : line_(line), kind_(kind) {
    line_.open = true;
    ++line_.opens;
    Record(true, false);
  }
  FakeSerialDevice(const FakeSerialDevice&) = delete;
  FakeSerialDevice& operator=(const FakeSerialDevice&) = delete;
  ~FakeSerialDevice() override {
    Record(false, false);
    line_.open = false;
  }

  DeviceKind Kind() const override { return kind_; }
  Status WriteByte(std::uint8_t byte) override { return line_.Transmitter().WriteByte(byte); }
  Result<bool> TransmitterEmpty() override { return line_.Transmitter().TransmitterEmpty(); }
  Result<std::size_t> OutQueue() override { return line_.Transmitter().OutQueue(); }
  Status WaitWritable() override { return line_.Transmitter().WaitWritable(); }
  bool BreakPending() const override { return line_.Transmitter().BreakPending(); }

  Status SetLine(const LineFormat& format) override {
    line_.line_formats.push_back(format);
    if (line_.line_error != 0) return Errno{line_.line_error};
    return Done{};
  }
  Status SetControlLines(bool dtr, bool rts) override {
    Record(dtr, rts);
    return Done{};
  }
  Result<InputLines> ReadInputLines() override { return line_.input_lines; }
  Status DiscardReceived() override {
    ++line_.discards;
    std::erase_if(line_.received, [&](const auto& a) { return a.at <= line_.clock.Now(); });
    return Done{};
  }
  Result<std::size_t> ReadAvailable(std::span<std::uint8_t> buffer) override {
    if (line_.read_error != 0) return Errno{line_.read_error};
    std::size_t count = 0;
    while (count < buffer.size() && !line_.received.empty() &&
           line_.received.front().at <= line_.clock.Now()) {
      buffer[count++] = line_.received.front().byte;
      line_.received.pop_front();
    }
    return count;
  }
  Result<LineErrorCounts> ErrorCounts() override {
    if (!line_.keeps_counts) return Errno{EINVAL};
    return line_.counts;
  }

 private:
  void Record(bool dtr, bool rts) { line_.control_lines.push_back({line_.clock.Now(), dtr, rts}); }

  FakeSerialLine& line_;
  DeviceKind kind_;
};

// Device paths standing for fake lines; any other path does not exist. A line that is open
// already counts as held elsewhere, as the lock would make it. A line added with the facts of a
// device is opened as the driver's table of device kinds says (refused when there is no port
// behind the node); without, as its transmitter's kind.
class FakeSerialDevices final : public SerialDevices {
 public:
  void Add(std::string path, FakeSerialLine& line, std::optional<DeviceFacts> facts = {}) {
    lines_.insert_or_assign(std::move(path), Entry{&line, facts});
  }
  void Refuse(std::string path, OpenError error) {
    refusals_.insert_or_assign(std::move(path), error);
  }

  std::variant<std::unique_ptr<SerialDevice>, OpenError> Open(std::string_view path) override {
    opened.emplace_back(path);
    if (const auto refused = refusals_.find(std::string(path)); refused != refusals_.end()) {
      return refused->second;
    }
    const auto found = lines_.find(std::string(path));
    if (found == lines_.end()) return OpenError{.error_number = ENOENT};
    FakeSerialLine& line = *found->second.line;
    if (line.open) return OpenError{.error_number = EWOULDBLOCK, .held_elsewhere = true};
    const std::optional<DeviceKind> kind =
        found->second.facts ? KindOf(*found->second.facts) : line.Transmitter().Kind();
    if (!kind) return OpenError{.error_number = ENXIO};
    return std::make_unique<FakeSerialDevice>(line, *kind);
  }

  std::vector<std::string> opened;  // every path asked for

 private:
  struct Entry {
    FakeSerialLine* line;
    std::optional<DeviceFacts> facts;
  };
  std::map<std::string, Entry> lines_;
  std::map<std::string, OpenError> refusals_;
};

}  // namespace ospush7::testing
