#pragma once

#include <cerrno>

namespace ospush7 {

// Retries a system call that fails with EINTR (a signal arrived while it waited).
template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

}  // namespace ospush7
