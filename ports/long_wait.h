#pragma once

#include <chrono>

namespace ospush7 {

// A wait for room on the serial line longer than this (a screen frame, 1/60 s) is a stall rather
// than the line's own pace.
inline constexpr std::chrono::microseconds kLongWait{16'667};

// Told when a write has found no room on the serial line for kLongWait, before the wait goes on:
// the screen is brought up to date, so that during a stall it shows what the line has taken.
class LongWaitListener {
 public:
  virtual ~LongWaitListener() = default;
  virtual void LongWaitBegins() = 0;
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
