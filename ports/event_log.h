#pragma once

#include <string>
#include <string_view>

namespace ospush7 {

// The diagnostic log: one line per event, off unless OSPUSH7_LOG names a file. Recording never
// fails and never changes what the program does.
class EventLog {
 public:
  virtual ~EventLog() = default;
  virtual void Record(std::string_view event) = 0;
};

class NoEventLog final : public EventLog {
 public:
  void Record(std::string_view /*event*/) override {}
};

// A file the log must never be, and how the note names it ("the image").
struct KeptApart {
  std::string path;
  std::string_view what;
};

}  // namespace ospush7
