#include "serial/serial_channel.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include "base/error_text.h"
#include "base/failure_codes.h"

namespace ospush7 {
namespace {

constexpr std::chrono::milliseconds kInputLinePoll{1};
// A byte takes about a millisecond on the line; a read that must wait looks again this often.
constexpr std::chrono::milliseconds kReadPoll{1};

// "9600 baud, 8 data bits, odd parity, 1 stop bit"
std::string LineInWords(const LineFormat& line) {
  const char* parity = line.parity == Parity::kOdd    ? "odd"
                       : line.parity == Parity::kEven ? "even"
                                                      : "no";
  return std::to_string(line.baud) + " baud, " + std::to_string(line.data_bits) + " data bits, " +
         parity + " parity, " + std::to_string(line.stop_bits) + " stop bit" +
         (line.stop_bits == 1 ? "" : "s");
}

}  // namespace

SerialChannel::SerialChannel(std::unique_ptr<SerialDevice> device, int port, Clock& clock,
                             LongWaitListener* long_wait)
    : device_(std::move(device)), port_(port), clock_(clock), long_wait_(long_wait) {}

void SerialChannel::Start(const PortSettings& settings, ProgramPosition at) {
  settings_ = settings;
  if (const auto error = ErrorOf(device_->SetLine(settings.line))) {
    const std::string why = error->value == kErrorLineNotKept ? "it reads back other settings"
                                                              : ErrorText(error->value);
    ReportFailure(failure::kDeviceUnavailable, at, "line settings: " + why,
                  "COM" + std::to_string(port_) + " did not take the line settings (" +
                      LineInWords(settings.line) + "): " + why);
  }
  if (const auto error = ErrorOf(device_->SetControlLines(true, settings.rts_on))) {
    ReportFailure(failure::kDeviceUnavailable, at, "control lines: " + ErrorText(error->value));
  }
  WaitForInputLines(at);
  if (const auto error = ErrorOf(device_->DiscardReceived())) {
    ReportFailure(failure::kDeviceUnavailable, at,
                  "discarding received bytes: " + ErrorText(error->value));
  }
  // Errors counted before this point belong to bytes that were thrown away.
  const Result<LineErrorCounts> counts = device_->ErrorCounts();
  if (const auto* now = std::get_if<LineErrorCounts>(&counts)) counts_ = *now;
  pacer_.emplace(*device_, clock_, WritePacer::TimingFor(settings.line), long_wait_);
}

void SerialChannel::Write(BytesView bytes, ProgramPosition at) {
  for (const char c : bytes) {
    WaitForInputLines(at);
    const int error = pacer_->Send(static_cast<std::uint8_t>(c));
    // A break came while the byte waited for room: it and the rest stay unsent, and the
    // console's next check ends the program.
    if (error == ECANCELED) return;
    if (error != 0) {
      ReportFailure(failure::kDeviceIoError, at, "serial device lost: " + ErrorText(error),
                    "the serial device went away");
    }
  }
}

std::int32_t SerialChannel::Pending() {
  Fill();
  return buffer_.Count();
}

Bytes SerialChannel::Read(int count, ProgramPosition at) {
  if (count < 0) ReportFailure(failure::kIllegalCall, at);
  Bytes bytes;
  while (static_cast<int>(bytes.size()) < count) {
    Fill();
    if (pending_error_ != 0) {
      const int error = std::exchange(pending_error_, 0);
      if (error == failure::kDeviceIoError) {
        ReportFailure(error, at, "line error on a received byte (framing or overrun)",
                      "a byte from the CPU arrived with a framing or overrun error");
      }
      ReportFailure(error, at, "received byte lost: receive buffer full",
                    "bytes from the CPU were lost (more came than the program had room for)");
    }
    if (buffer_.Count() == 0) {
      clock_.SleepUntil(clock_.Now() + kReadPoll);
      continue;
    }
    bytes.push_back(static_cast<char>(buffer_.Take()));
  }
  return bytes;
}

// Takes everything the driver holds: bytes go into the ring while it has room, every further
// one is lost and sets 69. A read error (the device went away) ends the fill and latches
// nothing; the next write reports it.
void SerialChannel::Fill() {
  std::array<std::uint8_t, 4096> chunk;
  bool lost = false;
  for (;;) {
    const Result<std::size_t> got = device_->ReadAvailable(chunk);
    const std::size_t* count = std::get_if<std::size_t>(&got);
    if (count == nullptr || *count == 0) break;
    for (std::size_t i = 0; i < *count; ++i) {
      if (!buffer_.Store(chunk[i])) lost = true;
    }
    // A short read took all there was.
    if (*count < chunk.size()) break;
  }
  if (counts_) {
    const Result<LineErrorCounts> counts = device_->ErrorCounts();
    if (const auto* now = std::get_if<LineErrorCounts>(&counts)) {
      // Parity errors are ignored and their bytes kept.
      if (now->frame != counts_->frame || now->overrun != counts_->overrun) {
        pending_error_ = failure::kDeviceIoError;
      }
      if (now->buf_overrun != counts_->buf_overrun) lost = true;
      counts_ = *now;
    }
  }
  if (lost) pending_error_ = failure::kBufferOverflow;
}

void SerialChannel::WaitForInputLines(ProgramPosition at) {
  const auto cts_wait = settings_.cts_wait;
  const auto dsr_wait = settings_.dsr_wait;
  if (cts_wait.count() == 0 && dsr_wait.count() == 0) return;
  const TimePoint start = clock_.Now();
  for (;;) {
    // A device without input lines shows them off.
    const Result<InputLines> read = device_->ReadInputLines();
    const InputLines* lines = std::get_if<InputLines>(&read);
    const bool cts_on = cts_wait.count() == 0 || (lines != nullptr && lines->cts);
    const bool dsr_on = dsr_wait.count() == 0 || (lines != nullptr && lines->dsr);
    if (cts_on && dsr_on) return;
    const TimePoint now = clock_.Now();
    if ((!cts_on && now - start >= cts_wait) || (!dsr_on && now - start >= dsr_wait)) {
      ReportFailure(failure::kDeviceTimeout, at, cts_on ? "DSR stayed off" : "CTS stayed off");
    }
    clock_.SleepUntil(now + kInputLinePoll);
  }
}

}  // namespace ospush7
