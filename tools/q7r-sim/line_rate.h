#pragma once

// The serial line between the program and the CPU at its real pace, without any I/O: each
// direction carries one byte per character time (11 bits at 9600 baud for 8-O-1). Reception:
// bytes taken from the pseudo-terminal go "onto the line" and are received one character time
// apart; while more are on their way than a UART holds, the sender must wait. Transmission:
// answers leave one at a time, never sooner than one character time after the previous one and
// never held back to go together.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ospush7::q7rsim {

class LineRate {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Duration = Clock::duration;

  static constexpr std::uint64_t kBitsPerByte = 11;  // start, 8 data, parity, stop
  static constexpr std::uint64_t kBaud = 9600;
  // What the far side may have handed over ahead of reception: one byte shifting, one behind it.
  static constexpr std::size_t kBytesInFlight = 2;

  static Duration ByteTime(std::uint64_t baud) {
    return std::chrono::duration_cast<Duration>(
        std::chrono::nanoseconds(kBitsPerByte * 1'000'000'000 / baud));
  }

  explicit LineRate(Duration byte_time) : byte_time_(byte_time) {}

  Duration ByteTime() const { return byte_time_; }

  // Bytes the program put on the line, seen at now. A pseudo-terminal takes bytes until the
  // simulator sees them and holds the sender, so more than a line holds in flight may come at
  // once (hundreds, when the simulator was not scheduled for a while); they are received at the
  // line's pace all the same.
  void Arrived(std::string_view bytes, TimePoint now) {
    if (bytes.empty()) return;
    if (OnLine() == 0) head_done_ = now + byte_time_;
    on_line_ += bytes;
    ahead_ = OnLine();
  }

  // How many bytes were on the line when the last ones arrived: what the sender still had to
  // wait for when it was done. A sender held to the line has at most kBytesInFlight; more
  // means it got a burst through at the end and was done that much early.
  std::size_t AheadAtLastArrival() const { return ahead_; }

  // The bytes fully received by now, in order.
  std::string Received(TimePoint now) {
    if (OnLine() == 0 || now < head_done_) return {};
    const auto done = static_cast<std::size_t>((now - head_done_) / byte_time_) + 1;
    return Take(done);
  }

  // Everything on the line, received at once (the line is being shut).
  std::string ReceiveAll() { return Take(OnLine()); }

  // Bytes taken from the program and not yet received.
  std::size_t OnLine() const { return on_line_.size() - received_; }

  // True while the sender has to wait for the line.
  bool SenderHeld() const { return OnLine() >= kBytesInFlight; }

  // Answers to send, queued at now.
  void Queue(std::string_view bytes, TimePoint now) {
    if (bytes.empty()) return;
    if (Pending() == 0) {
      outgoing_.clear();
      sent_ = 0;
      queued_at_ = now;
    }
    outgoing_ += bytes;
  }

  std::size_t Pending() const { return outgoing_.size() - sent_; }

  // When the next answer byte may go; nullopt with none queued. While more bytes are on their
  // way in than a sender could have handed over, the answers wait too: such a burst means the
  // simulator was not running while it came, and a line that went on sending answers while the
  // program is held back for the burst would pile them up at the program, which no real line
  // can do.
  std::optional<TimePoint> NextSendAt() const {
    if (Pending() == 0) return std::nullopt;
    TimePoint at = last_sent_ ? std::max(queued_at_, *last_sent_ + byte_time_) : queued_at_;
    if (OnLine() > kBytesInFlight) {
      const auto behind = static_cast<std::int64_t>(OnLine() - kBytesInFlight - 1);
      at = std::max(at, head_done_ + byte_time_ * behind);
    }
    return at;
  }

  // The answer byte that may go at now, if any; it counts as sent only with Sent().
  std::optional<char> Due(TimePoint now) const {
    const std::optional<TimePoint> at = NextSendAt();
    if (!at || now < *at) return std::nullopt;
    return outgoing_[sent_];
  }

  // The byte Due() gave went out at now; the next one is measured from here, so a late wake-up
  // delays what follows instead of bunching it.
  void Sent(TimePoint now) {
    ++sent_;
    last_sent_ = now;
    if (sent_ >= (std::size_t{1} << 16)) {
      outgoing_.erase(0, sent_);
      sent_ = 0;
    }
  }

  // When the next byte on the line is received; nullopt with none on it. (Bytes that got through
  // ahead of the line are taken by the next Received() whenever it comes.)
  std::optional<TimePoint> NextReceivedAt() const {
    if (OnLine() == 0) return std::nullopt;
    return head_done_;
  }

 private:
  std::string Take(std::size_t count) {
    count = std::min(count, OnLine());
    std::string taken = on_line_.substr(received_, count);
    head_done_ += byte_time_ * static_cast<std::int64_t>(count);
    Drop(count);
    return taken;
  }

  void Drop(std::size_t count) {
    received_ += count;
    // What was received is dropped now and then, not byte by byte.
    if (received_ == on_line_.size() || received_ >= (std::size_t{1} << 16)) {
      on_line_.erase(0, received_);
      received_ = 0;
    }
  }

  Duration byte_time_;
  std::string on_line_;  // taken from the program; from received_ on not yet received
  std::size_t received_ = 0;
  TimePoint head_done_{};  // when the first of them is received
  std::size_t ahead_ = 0;
  std::string outgoing_;
  std::size_t sent_ = 0;
  TimePoint queued_at_{};
  std::optional<TimePoint> last_sent_;
};

}  // namespace ospush7::q7rsim
