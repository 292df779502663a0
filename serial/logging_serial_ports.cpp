/*
 * Forwards channel operations to the wrapped ports and logs a line for a successful open and
 * another for the close that ends it, pairing the two through open_.
 */
#include "serial/logging_serial_ports.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "base/log_text.h"

namespace ospush7 {

// Only references are kept, so all three arguments must outlive this object.
LoggingSerialPorts::LoggingSerialPorts(SerialPorts& ports, EventLog& log,
                                       const SentBytes& image_bytes)
    : ports_(ports), log_(log), image_bytes_(image_bytes) {}

void LoggingSerialPorts::PortOpen(BytesView device, int channel, ProgramPosition at) {
  ports_.PortOpen(device, channel, at);
  // Not reached when the inner open throws, so a failed open is neither logged nor marked open.
  open_ = true;
  log_.Record("port open " + LogText(device) + " as channel " + std::to_string(channel));
}

void LoggingSerialPorts::PortWrite(int channel, BytesView bytes, ProgramPosition at) {
  ports_.PortWrite(channel, bytes, at);
}

std::int32_t LoggingSerialPorts::PortPending(int channel, ProgramPosition at) {
  return ports_.PortPending(channel, at);
}

Bytes LoggingSerialPorts::PortRead(int channel, int count, ProgramPosition at) {
  return ports_.PortRead(channel, count, at);
}

void LoggingSerialPorts::PortClose(int channel) {
  ports_.PortClose(channel);
  // A close without an open, or a repeated one, is still forwarded but logs nothing.
  if (!open_) return;
  open_ = false;
  const double seconds = std::chrono::duration<double>(image_bytes_.Span()).count();
  const std::uint64_t total = image_bytes_.Total();
  char line[160];
  // A zero span reports rate 0 instead of dividing by zero; 3000 bytes in 1.5 s gives 2000
  // bytes/s.
  std::snprintf(line, sizeof line, "image bytes sent %llu in %.3f s (%.0f bytes/s); port closed",
                static_cast<unsigned long long>(total), seconds,
                seconds > 0 ? static_cast<double>(total) / seconds : 0.0);
  log_.Record(line);
}

}  // namespace ospush7
