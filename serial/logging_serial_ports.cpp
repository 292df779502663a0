#include "program/logging_serial_ports.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "base/log_text.h"
#include "dialogue/positions.h"

namespace ospush7 {

LoggingSerialPorts::LoggingSerialPorts(SerialPorts& ports, EventLog& log, Clock& clock)
    : ports_(ports), log_(log), clock_(clock) {}

void LoggingSerialPorts::PortOpen(BytesView device, int channel, ProgramPosition at) {
  ports_.PortOpen(device, channel, at);
  open_ = true;
  log_.Record("port open " + LogText(device) + " as channel " + std::to_string(channel));
}

void LoggingSerialPorts::PortWrite(int channel, BytesView bytes, ProgramPosition at) {
  ports_.PortWrite(channel, bytes, at);
  if (at.value == position::kSendUpdateModeRequest.value) {
    std::string line = "update-mode request sent:";
    for (const char c : bytes) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(c));
      line += hex;
    }
    log_.Record(line);
    return;
  }
  // Every other write is an image byte.
  const TimePoint now = clock_.Now();
  if (!first_byte_) first_byte_ = now;
  last_byte_ = now;
  bytes_sent_ += bytes.size();
}

std::int32_t LoggingSerialPorts::PortPending(int channel, ProgramPosition at) {
  return ports_.PortPending(channel, at);
}

Bytes LoggingSerialPorts::PortRead(int channel, int count, ProgramPosition at) {
  return ports_.PortRead(channel, count, at);
}

void LoggingSerialPorts::PortClose(int channel) {
  ports_.PortClose(channel);
  if (!open_) return;
  open_ = false;
  const double seconds =
      first_byte_ ? std::chrono::duration<double>(last_byte_ - *first_byte_).count() : 0.0;
  char line[160];
  std::snprintf(line, sizeof line, "image bytes sent %llu in %.3f s (%.0f bytes/s); port closed",
                static_cast<unsigned long long>(bytes_sent_), seconds,
                seconds > 0 ? static_cast<double>(bytes_sent_) / seconds : 0.0);
  log_.Record(line);
}

}  // namespace ospush7
