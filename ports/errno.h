#pragma once

#include <optional>
#include <variant>

namespace ospush7 {

// An error number given by the platform (errno on Linux), as the error alternative of a host
// result. A type of its own, so that a value can never be taken for an error by mistake.
struct Errno {
  int value;
};

// What a host call gives: its value, or the error number it failed with.
template <typename T>
using Result = std::variant<T, Errno>;

// The value of a host call that has nothing to give back but its success.
struct Done {};
using Status = Result<Done>;

// The error of a failed result; none when it succeeded. A copy, so that it outlives a result
// that was a temporary.
template <typename T>
std::optional<Errno> ErrorOf(const Result<T>& result) {
  if (const Errno* error = std::get_if<Errno>(&result)) return *error;
  return std::nullopt;
}

}  // namespace ospush7
