#pragma once

namespace ospush7 {

// The operator's break request (Ctrl+\, SIGINT, SIGTERM, SIGHUP, end of terminal input).
// Set asynchronously, read and cleared by the console at its checks.
class BreakRequest {
 public:
  virtual ~BreakRequest() = default;
  virtual bool Pending() const = 0;
  virtual void Clear() = 0;
};

}  // namespace ospush7
