#pragma once

#include <cstdint>
#include <optional>

#include "ports/clock.h"

namespace ospush7 {

// The bytes a caller has handed to a serial channel, counted by that caller as it hands them
// over, and when the first and the last of them went.
class SentBytes {
 public:
  void Count(TimePoint now) {
    if (!first_) first_ = now;
    last_ = now;
    ++total_;
  }
  std::uint64_t Total() const { return total_; }
  // From the first byte to the last; zero before any went.
  Duration Span() const { return first_ ? last_ - *first_ : Duration::zero(); }

 private:
  std::uint64_t total_ = 0;
  std::optional<TimePoint> first_;
  TimePoint last_{};
};

}  // namespace ospush7
