#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "ports/clock.h"
#include "ports/long_wait.h"
#include "ports/serial_device.h"
#include "serial/serial_channel.h"
#include "serial/serial_ports.h"

namespace ospush7 {

// The serial channels by number, each opened from a device string on the device that the COM
// mapping names for its port. Their writes tell long_wait of a stalled line.
class SerialChannelTable final : public SerialPorts {
 public:
  SerialChannelTable(SerialDevices& devices, ComMapping mapping, Clock& clock,
                     LongWaitListener* long_wait = nullptr);

  void PortOpen(BytesView device, int channel, ProgramPosition at) override;
  void PortWrite(int channel, BytesView bytes, ProgramPosition at) override;
  std::int32_t PortPending(int channel, ProgramPosition at) override;
  Bytes PortRead(int channel, int count, ProgramPosition at) override;
  void PortClose(int channel) override;
  std::string PortInWords(int channel) const override;

 private:
  SerialChannel& OpenChannel(int channel, ProgramPosition at);

  SerialDevices& devices_;
  ComMapping mapping_;
  Clock& clock_;
  LongWaitListener* long_wait_;
  std::map<int, std::unique_ptr<SerialChannel>> channels_;
};

}  // namespace ospush7
