#include "program/run_program.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/log_text.h"
#include "dialogue/run_dialogue.h"
#include "invocation/invocation.h"
#include "program/end_notice.h"
#include "serial/logging_serial_ports.h"
#include "serial/sent_bytes.h"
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

// One run's parts: the console, the image channel, the image bytes the transfer counts and the
// logged serial channels, with the steps from the first ClearScreen to EndProgram.
class ProgramRun {
 public:
  ProgramRun(ProgramHost& host, EventLog& log)
      : host_(host),
        log_(log),
        console_(host.terminal, host.screen, host.clock, host.break_request, host.screen_size),
        flush_on_long_wait_(console_, host.long_wait),
        image_(host.images),
        ports_(host.ports, log, image_bytes_) {}

  // The program's sequence: the invocation, the dialogue, the transfer.
  void Sequence(BytesView command_tail) {
    console_.ClearScreen();
    const Bytes update_mode_request = BuildUpdateModeRequest();
    const Invocation invocation = CheckInvocation(console_, host_.files, command_tail);
    float progress_row = 0;
    RunDialogue(console_, ports_, invocation, update_mode_request, progress_row, log_);
    TransferContext transfer{console_, ports_, image_, host_.sound, host_.clock, image_bytes_};
    TransferImage(transfer, invocation.image_path, progress_row);
  }

  // The failure report on the screen and in the log; the line for standard error.
  std::string AfterFailure(const FailureRaised& failure) {
    console_.ShowFailureReport(failure.code, failure.position);
    log_.Record("failure " + std::to_string(failure.code) +
                (failure.position ? " at " + std::to_string(*failure.position) : std::string()) +
                (failure.detail.empty() ? std::string() : ": " + LogText(failure.detail)));
    return FailureNotice(failure, Progress());
  }

  // The line for standard error after a failing end or a Break (empty after the others), logged.
  // It is printable ASCII already: its paths and names came through NoticeText.
  std::string AfterEnd(const ProgramEnded& end) {
    std::string notice;
    if (end.reason == EndReason::kFailed) {
      notice = FailedEndNotice(end);
    } else if (end.reason == EndReason::kBreak) {
      notice = BreakNotice(host_.break_request.Source(), Progress());
    } else {
      return notice;
    }
    log_.Record(notice);
    return notice;
  }

  // EndProgram: queued sound, then the serial channel, then the image, then the console; the
  // exit status.
  int End(EndReason reason) {
    host_.sound.WaitUntilQuiet();
    ports_.PortClose(1);
    image_.ImageClose();
    console_.Finish();
    const int status = ExitStatusOf(reason);
    log_.Record(std::string("end ") + EndReasonName(reason) + ", exit status " +
                std::to_string(status));
    return status;
  }

 private:
  // Once the image's length is known, a failure or a Break tells how far the image went.
  std::optional<ImageProgress> Progress() const {
    const std::optional<std::int64_t> length = image_.KnownLength();
    if (!length) return std::nullopt;
    return ImageProgress{.sent = image_bytes_.Total(), .length = *length};
  }

  ProgramHost& host_;
  EventLog& log_;
  Console console_;
  FlushOnLongWait flush_on_long_wait_;
  ImageChannel image_;
  SentBytes image_bytes_;  // counted by the transfer as it hands each image byte over
  LoggingSerialPorts ports_;
};

}  // namespace

int RunProgram(ProgramHost& host, BytesView command_tail) {
  NoEventLog no_log;
  return RunProgram(host, command_tail, no_log).exit_status;
}

ProgramOutcome RunProgram(ProgramHost& host, BytesView command_tail, EventLog& log) {
  ProgramRun run(host, log);
  EndReason reason = EndReason::kFinished;
  std::string notice;
  std::string usage_hint;
  // The one place where every way out of the program arrives.
  try {
    run.Sequence(command_tail);
  } catch (const FailureRaised& failure) {
    reason = EndReason::kFailed;
    notice = run.AfterFailure(failure);
  } catch (const ProgramEnded& end) {
    reason = end.reason;
    notice = run.AfterEnd(end);
    if (reason == EndReason::kUsage) usage_hint = "Try 'ospush7 --help' for more information.";
  }
  return {.exit_status = run.End(reason),
          .notice = std::move(notice),
          .usage_hint = std::move(usage_hint)};
}

}  // namespace ospush7
