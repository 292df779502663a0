#pragma once

#include <time.h>

#include <chrono>

namespace ospush7 {

// A duration as the kernel's timespec; negative durations give zero.
template <typename Rep, typename Period>
timespec ToTimespec(std::chrono::duration<Rep, Period> duration) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  if (nanoseconds <= 0) return timespec{};
  timespec result{};
  result.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
  result.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
  return result;
}

}  // namespace ospush7
