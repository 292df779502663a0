#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ports/terminal_io.h"
#include "tests/doubles/fake_break_request.h"
#include "tests/doubles/fake_clock.h"

namespace ospush7::testing {

// A terminal that records every byte written to it and serves scripted input.
//
// Input is a queue of events, served in order, one per Read: bytes (at once, or at a given time
// of the FakeClock), a break request (sets the FakeBreakRequest and Read reports kBreak) or the
// terminal going away (kClosed). A Read that waits past its deadline moves the clock to the
// deadline and reports kTimeout. When the script is used up, a Read without a deadline reports
// kClosed, so a test never hangs.
class FakeTerminal final : public TerminalIo {
 public:
  // clock and break_request are optional; without a clock, time never moves.
  explicit FakeTerminal(FakeClock* clock = nullptr, FakeBreakRequest* break_request = nullptr)
      : clock_(clock), break_request_(break_request) {}

  // Script ----------------------------------------------------------------------------------
  // Bytes typed before the program took the terminal: served first, counted by TypedAheadBytes.
  void SetTypedAhead(std::string_view bytes) {
    typed_ahead_ = bytes.size();
    events_.push_front({Event::kData, std::string(bytes), std::nullopt});
  }
  // Bytes that the next Read (after those queued before) delivers at once.
  void QueueInput(std::string_view bytes) {
    events_.push_back({Event::kData, std::string(bytes), std::nullopt});
  }
  // Bytes that arrive at a given time.
  void QueueInputAt(TimePoint at, std::string_view bytes) {
    events_.push_back({Event::kData, std::string(bytes), at});
  }
  // The operator asks for a break while the program reads.
  void QueueBreak() { events_.push_back({Event::kBreak, {}, std::nullopt}); }
  void QueueClose() { events_.push_back({Event::kClose, {}, std::nullopt}); }
  // The screen is lost (a resize, or a stop and continue): the next ScreenLost() reports the
  // size given; a Read waiting then returns kScreenLost first.
  void LoseScreen(ScreenSize now) { screen_lost_ = now; }
  // From now on Write gives up (returns false) as a blocked terminal with a break pending does.
  void SetWriteGivesUp(bool gives_up) { write_gives_up_ = gives_up; }

  // What happened -----------------------------------------------------------------------------
  // Every byte written, in order (also those of writes that gave up).
  const std::string& Written() const { return written_; }
  // Each Write call's bytes.
  const std::vector<std::string>& Writes() const { return writes_; }
  void ClearWritten() {
    written_.clear();
    writes_.clear();
    written_at_reads_.clear();
  }
  int Reads() const { return reads_; }
  // How many bytes had been written when each Read began: the screen at each wait for a key is
  // what Written().substr(0, n) draws.
  const std::vector<std::size_t>& WrittenAtReads() const { return written_at_reads_; }
  int Discards() const { return discards_; }
  // Input bytes queued but never read.
  std::size_t UnreadBytes() const {
    std::size_t n = 0;
    for (const Event& event : events_) n += event.bytes.size();
    return n;
  }

  // TerminalIo ----------------------------------------------------------------------------------
  bool Write(std::string_view bytes) override {
    written_.append(bytes);
    writes_.emplace_back(bytes);
    return !write_gives_up_;
  }

  ReadResult Read(std::string& out, std::optional<TimePoint> deadline) override {
    ++reads_;
    written_at_reads_.push_back(written_.size());
    // Input already waiting comes before a pending break request, as on the real terminal.
    if (break_request_ != nullptr && break_request_->Pending() && !InputWaiting()) {
      return ReadResult::kBreak;
    }
    if (screen_lost_ && !InputWaiting()) return ReadResult::kScreenLost;
    if (events_.empty()) {
      if (!deadline) return ReadResult::kClosed;
      SleepTo(*deadline);
      return ReadResult::kTimeout;
    }
    Event& event = events_.front();
    if (event.at && clock_ != nullptr && *event.at > clock_->Now()) {
      if (deadline && *deadline < *event.at) {
        SleepTo(*deadline);
        return ReadResult::kTimeout;
      }
      SleepTo(*event.at);
    }
    const Event taken = std::move(event);
    events_.pop_front();
    switch (taken.kind) {
      case Event::kData:
        out += taken.bytes;
        return ReadResult::kData;
      case Event::kBreak:
        if (break_request_ != nullptr) break_request_->Set();
        return ReadResult::kBreak;
      case Event::kClose:
        break;
    }
    return ReadResult::kClosed;
  }

  std::optional<ScreenSize> ScreenLost() override {
    return std::exchange(screen_lost_, std::nullopt);
  }

  // Throws away the input that is already waiting (not what arrives later).
  void DiscardInput() override {
    ++discards_;
    while (!events_.empty() && events_.front().kind == Event::kData &&
           (!events_.front().at || clock_ == nullptr || *events_.front().at <= clock_->Now())) {
      events_.pop_front();
    }
  }

  std::size_t TypedAheadBytes() const override { return typed_ahead_; }

 private:
  struct Event {
    enum Kind { kData, kBreak, kClose } kind;
    std::string bytes;
    std::optional<TimePoint> at;
  };

  bool InputWaiting() const {
    if (events_.empty() || events_.front().kind != Event::kData) return false;
    const std::optional<TimePoint>& at = events_.front().at;
    return !at || clock_ == nullptr || *at <= clock_->Now();
  }

  void SleepTo(TimePoint t) {
    if (clock_ != nullptr) clock_->SleepUntil(t);
  }

  FakeClock* clock_;
  FakeBreakRequest* break_request_;
  std::deque<Event> events_;
  std::size_t typed_ahead_ = 0;
  bool write_gives_up_ = false;
  std::optional<ScreenSize> screen_lost_;
  std::string written_;
  std::vector<std::string> writes_;
  std::vector<std::size_t> written_at_reads_;
  int reads_ = 0;
  int discards_ = 0;
};

}  // namespace ospush7::testing
