#include "program/run_program.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/log_text.h"
#include "dialogue/run_dialogue.h"
#include "invocation/invocation.h"
#include "program/end_notice.h"
#include "program/logging_serial_ports.h"
#include "serial/update_mode_request.h"
#include "transfer/image_channel.h"
#include "transfer/transfer_image.h"

namespace ospush7 {
namespace {

// While it lives, a wait for room on a stalled line brings the screen up to date first, so that
// the progress line shows the count the line has taken, not one a frame old.
class FlushOnLongWait final : public LongWaitListener {
 public:
  FlushOnLongWait(Console& console, LongWaitRelay* relay) : console_(console), relay_(relay) {
    if (relay_ != nullptr) relay_->Listen(this);
  }
  ~FlushOnLongWait() override {
    if (relay_ != nullptr) relay_->Listen(nullptr);
  }
  FlushOnLongWait(const FlushOnLongWait&) = delete;
  FlushOnLongWait& operator=(const FlushOnLongWait&) = delete;

  void LongWaitBegins() override { console_.Flush(); }

 private:
  Console& console_;
  LongWaitRelay* relay_;
};

}  // namespace

int RunProgram(ProgramHost& host, BytesView command_tail) {
  NoEventLog no_log;
  return RunProgram(host, command_tail, no_log).exit_status;
}

ProgramOutcome RunProgram(ProgramHost& host, BytesView command_tail, EventLog& log) {
  Console console(host.terminal, host.screen, host.clock, host.break_request, host.screen_size);
  FlushOnLongWait flush_on_long_wait(console, host.long_wait);
  ImageChannel image(host.images);
  EndReason reason = EndReason::kFinished;
  LoggingSerialPorts ports(host.ports, log, host.clock);
  std::string notice;
  // Once the image's length is known, a failure or a Break tells how far the image went.
  const auto progress = [&]() -> std::optional<ImageProgress> {
    const std::optional<std::int64_t> length = image.KnownLength();
    if (!length) return std::nullopt;
    return ImageProgress{.sent = ports.ImageBytesSent(), .length = *length};
  };

  // The one place where every way out of the program arrives.
  try {
    console.ClearScreen();
    const Bytes update_mode_request = BuildUpdateModeRequest();
    const Invocation invocation = CheckInvocation(console, host.files, command_tail);
    float progress_row = 0;
    RunDialogue(console, ports, invocation, update_mode_request, progress_row);
    TransferContext transfer{console, ports, image, host.sound, host.clock};
    TransferImage(transfer, invocation.image_path, progress_row);
  } catch (const FailureRaised& failure) {
    console.ShowFailureReport(failure.code, failure.position);
    reason = EndReason::kFailed;
    log.Record("failure " + std::to_string(failure.code) +
               (failure.position ? " at " + std::to_string(*failure.position) : std::string()) +
               (failure.detail.empty() ? std::string() : ": " + LogText(failure.detail)));
    notice = FailureNotice(failure, progress());
  } catch (const ProgramEnded& end) {
    reason = end.reason;
    // The notice is printable ASCII already: its paths and names came through NoticeText.
    if (reason == EndReason::kFailed) {
      notice = FailedEndNotice(end);
      log.Record(notice);
    } else if (reason == EndReason::kBreak) {
      notice = BreakNotice(host.break_request.Source(), progress());
      log.Record(notice);
    }
  }

  // EndProgram: queued sound, then the serial channel, then the image, then the console.
  host.sound.WaitUntilQuiet();
  ports.PortClose(1);
  image.ImageClose();
  console.Finish();
  const int status = ExitStatusOf(reason);
  log.Record(std::string("end ") + EndReasonName(reason) + ", exit status " +
             std::to_string(status));
  return {.exit_status = status, .notice = std::move(notice)};
}

}  // namespace ospush7
