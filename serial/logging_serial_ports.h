#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "ports/event_log.h"
#include "serial/sent_bytes.h"
#include "serial/serial_ports.h"

namespace ospush7 {

// Passes every channel operation through unchanged and tells the diagnostic log about the
// channel: its open, and at its close how many image bytes went, how long they took and the
// rate, as the caller that sends them counts them in image_bytes.
class LoggingSerialPorts final : public SerialPorts {
 public:
  LoggingSerialPorts(SerialPorts& ports, EventLog& log, const SentBytes& image_bytes);

  void PortOpen(BytesView device, int channel, ProgramPosition at) override;
  void PortWrite(int channel, BytesView bytes, ProgramPosition at) override;
  std::int32_t PortPending(int channel, ProgramPosition at) override;
  Bytes PortRead(int channel, int count, ProgramPosition at) override;
  void PortClose(int channel) override;
  std::string PortInWords(int channel) const override { return ports_.PortInWords(channel); }

 private:
  SerialPorts& ports_;
  EventLog& log_;
  const SentBytes& image_bytes_;
  bool open_ = false;
};

}  // namespace ospush7
