#pragma once

#include <string>

namespace ospush7 {

// The operator's break request (Ctrl+\, SIGINT, SIGTERM, SIGHUP, end of terminal input).
// Set asynchronously, read and cleared by the console at its checks.
class BreakRequest {
 public:
  virtual ~BreakRequest() = default;
  virtual bool Pending() const = 0;
  virtual void Clear() = 0;
  // What made the last request, in the operator's words (the break key, "SIGTERM"); empty when not
  // known. Kept after Clear(), for the line that tells why the program stopped.
  virtual std::string Source() const { return {}; }
};

}  // namespace ospush7
