#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "base/program_end.h"
#include "ports/clock.h"
#include "ports/long_wait.h"
#include "ports/serial_device.h"
#include "serial/port_device.h"
#include "serial/receive_buffer.h"
#include "serial/write_pacer.h"

namespace ospush7 {

// One open serial port: its device, the ReceiveBuffer and the PendingError. Bytes are taken from
// the driver whenever the program looks (Pending, Read); the kernel holds them in between.
// Failures end the program through ReportFailure. Its writes tell long_wait of a stalled line.
class SerialChannel {
 public:
  SerialChannel(std::unique_ptr<SerialDevice> device, int port, Clock& clock,
                LongWaitListener* long_wait = nullptr);

  int port() const { return port_; }

  // Programs the line and the control lines, waits for the required input lines, and throws
  // away whatever arrived before. Fails with 68 (the device does not take it) or 24.
  void Start(const PortSettings& settings, ProgramPosition at);

  // Fails with 24 (a required input line stays off) or 57 (the device has gone away).
  void Write(BytesView bytes, ProgramPosition at);
  std::int32_t Pending();
  // Fails with 5 (a negative count), or with a PendingError (57 or 69) before any byte.
  Bytes Read(int count, ProgramPosition at);

 private:
  void Fill();
  void WaitForInputLines(ProgramPosition at);

  std::unique_ptr<SerialDevice> device_;
  int port_;
  Clock& clock_;
  LongWaitListener* long_wait_;
  PortSettings settings_;
  std::optional<WritePacer> pacer_;
  ReceiveBuffer buffer_;
  int pending_error_ = 0;                  // 0, 57 or 69
  std::optional<LineErrorCounts> counts_;  // none when the driver keeps no counts
};

}  // namespace ospush7
