#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/program_end.h"

namespace ospush7 {

// Which device stands for COM1 and COM2 (OSPUSH7_COM1 / OSPUSH7_COM2, else the platform's
// defaults).
struct ComMapping {
  std::string com1;
  std::string com2;
};

// The serial channel operations of the program, by channel number. Each either succeeds or ends
// the program through ReportFailure with its failure code; a PortWrite whose byte waits for room
// on the line also returns early, with that byte and the rest unsent, once a break request comes
// (the console's next check then ends the program).
class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  virtual void PortOpen(BytesView device, int channel, ProgramPosition at) = 0;
  virtual void PortWrite(int channel, BytesView bytes, ProgramPosition at) = 0;
  virtual std::int32_t PortPending(int channel, ProgramPosition at) = 0;
  virtual Bytes PortRead(int channel, int count, ProgramPosition at) = 0;
  // Drops DTR and RTS and frees the channel; a channel that is not open is left alone.
  virtual void PortClose(int channel) = 0;
  // The port of an open channel as the operator knows it, "COM2 is /dev/ttyUSB0"; empty when
  // the channel is not open.
  virtual std::string PortInWords(int channel) const = 0;
};

}  // namespace ospush7
