#include "serial/serial_channel_table.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <variant>

#include "base/error_text.h"
#include "base/failure_codes.h"
#include "base/log_text.h"
#include "serial/port_device.h"

namespace ospush7 {
namespace {

// Why the device could not be opened, as the operator is told it.
std::string OpenRefusalInWords(const SerialDevices::OpenError& error) {
  if (!error.cause.empty()) return NoticeText(error.cause);
  if (error.own_terminal) return "the terminal ospush7 itself runs on";
  if (error.held_elsewhere) {
    return "in use by another program" +
           (error.holder.empty() ? std::string() : " (" + NoticeText(error.holder) + ")");
  }
  if (error.no_uart) return "no UART behind this port";
  if (error.not_serial_port) return "not a serial device";
  return std::strerror(error.error_number);
}

}  // namespace

SerialChannelTable::SerialChannelTable(SerialDevices& devices, ComMapping mapping, Clock& clock,
                                       LongWaitListener* long_wait)
    : devices_(devices), mapping_(std::move(mapping)), clock_(clock), long_wait_(long_wait) {}

void SerialChannelTable::PortOpen(BytesView device, int channel, ProgramPosition at) {
  if (IsUnusableDeviceString(device)) ReportFailure(failure::kBadFileName, at);
  if (channels_.contains(channel)) ReportFailure(failure::kAlreadyOpen, at);

  // The port must exist before the fields are judged: a bad field on a missing port is 68.
  const PortDevice parsed = ParsePortDevice(device);
  if (parsed.port == 0) ReportFailure(failure::kDeviceUnavailable, at);
  for (const auto& [number, open] : channels_) {
    if (open->port() == parsed.port) ReportFailure(failure::kAlreadyOpen, at);
  }
  const std::string& path = parsed.port == 1 ? mapping_.com1 : mapping_.com2;
  std::variant<std::unique_ptr<SerialDevice>, SerialDevices::OpenError> opened =
      devices_.Open(path);
  if (const auto* error = std::get_if<SerialDevices::OpenError>(&opened)) {
    std::string detail = "open " + path + ": " +
                         (error->not_serial_port ? std::string("not a serial port")
                                                 : ErrorText(error->error_number));
    if (!error->holder.empty()) detail += "; held by " + error->holder;
    ReportFailure(error->held_elsewhere ? failure::kAlreadyOpen : failure::kDeviceUnavailable, at,
                  std::move(detail),
                  "COM" + std::to_string(parsed.port) + " is " + NoticeText(path) + ": " +
                      OpenRefusalInWords(*error));
  }
  auto& opened_device = std::get<std::unique_ptr<SerialDevice>>(opened);

  // Every early way out below closes the device again through the channel's owner.
  std::unique_ptr<SerialChannel> serial;
  try {
    serial =
        std::make_unique<SerialChannel>(std::move(opened_device), parsed.port, clock_, long_wait_);
  } catch (const std::bad_alloc&) {
    ReportFailure(failure::kOutOfMemory, at);
  }
  if (!parsed.settings) ReportFailure(failure::kBadFileName, at);
  serial->Start(*parsed.settings, at);
  try {
    channels_.emplace(channel, std::move(serial));
  } catch (const std::bad_alloc&) {
    ReportFailure(failure::kOutOfMemory, at);
  }
}

void SerialChannelTable::PortWrite(int channel, BytesView bytes, ProgramPosition at) {
  OpenChannel(channel, at).Write(bytes, at);
}

std::int32_t SerialChannelTable::PortPending(int channel, ProgramPosition at) {
  return OpenChannel(channel, at).Pending();
}

Bytes SerialChannelTable::PortRead(int channel, int count, ProgramPosition at) {
  return OpenChannel(channel, at).Read(count, at);
}

void SerialChannelTable::PortClose(int channel) {
  channels_.erase(channel);
}

std::string SerialChannelTable::PortInWords(int channel) const {
  const auto found = channels_.find(channel);
  if (found == channels_.end()) return {};
  const int port = found->second->port();
  return "COM" + std::to_string(port) + " is " +
         NoticeText(port == 1 ? mapping_.com1 : mapping_.com2);
}

SerialChannel& SerialChannelTable::OpenChannel(int channel, ProgramPosition at) {
  const auto found = channels_.find(channel);
  if (found == channels_.end()) ReportFailure(failure::kBadFileNumber, at);
  return *found->second;
}

}  // namespace ospush7
