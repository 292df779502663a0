#pragma once

#include <chrono>

#include "ports/clock.h"

namespace ospush7 {

// A wait for room on the serial line longer than this (a screen frame, 1/60 s) is a stall rather
// than the line's own pace.
inline constexpr std::chrono::microseconds kLongWait{16'667};

// Told when a write has found no room on the serial line for kLongWait, before the wait goes on
// (a pacing that holds on is told again after each further kLongWait): the screen is brought up
// to date, so that during a stall it shows what the line has taken.
class LongWaitListener {
 public:
  virtual ~LongWaitListener() = default;
  virtual void LongWaitBegins() = 0;
};

// One wait for room as it goes on: tells the listener once it has lasted kLongWait, and again
// after each further kLongWait, never more often; a wait that ends sooner is not told.
class LongWaitNotice {
 public:
  explicit LongWaitNotice(LongWaitListener* listener) : listener_(listener) {}

  // The wait goes on at `now` (the first call: it begins).
  void Waiting(TimePoint now) {
    if (!waiting_) {
      waiting_ = true;
      tell_at_ = now + kLongWait;
    } else if (now >= tell_at_) {
      if (listener_ != nullptr) listener_->LongWaitBegins();
      tell_at_ = now + kLongWait;
    }
  }
  // While waiting: when the listener is next told, if the wait goes on until then.
  TimePoint NextTell() const { return tell_at_; }
  // The wait is over; the next one begins afresh.
  void Ended() { waiting_ = false; }

 private:
  LongWaitListener* listener_;
  bool waiting_ = false;
  TimePoint tell_at_{};  // while waiting, when it is next told
};

// Passes the notice on to whoever listens now: the devices are made before the screen that
// listens, and outlive it.
class LongWaitRelay final : public LongWaitListener {
 public:
  void Listen(LongWaitListener* listener) { listener_ = listener; }
  void LongWaitBegins() override {
    if (listener_ != nullptr) listener_->LongWaitBegins();
  }

 private:
  LongWaitListener* listener_ = nullptr;
};

}  // namespace ospush7
