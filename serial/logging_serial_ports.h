#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "ports/clock.h"
#include "ports/event_log.h"
#include "serial/serial_ports.h"

namespace ospush7 {

// Passes every channel operation through unchanged and tells the diagnostic log what went on the
// wire: the open, the update-mode request (the write made at the dialogue's request position),
// and at the close the image bytes sent, how long they took and the rate.
class LoggingSerialPorts final : public SerialPorts {
 public:
  LoggingSerialPorts(SerialPorts& ports, EventLog& log, Clock& clock);

  void PortOpen(BytesView device, int channel, ProgramPosition at) override;
  void PortWrite(int channel, BytesView bytes, ProgramPosition at) override;
  std::int32_t PortPending(int channel, ProgramPosition at) override;
  Bytes PortRead(int channel, int count, ProgramPosition at) override;
  void PortClose(int channel) override;
  std::string PortInWords(int channel) const override { return ports_.PortInWords(channel); }

  // Image bytes handed to the channel so far (the update-mode request not counted).
  std::uint64_t ImageBytesSent() const { return bytes_sent_; }

 private:
  SerialPorts& ports_;
  EventLog& log_;
  Clock& clock_;
  bool open_ = false;
  std::uint64_t bytes_sent_ = 0;
  std::optional<TimePoint> first_byte_;
  TimePoint last_byte_{};
};

}  // namespace ospush7
