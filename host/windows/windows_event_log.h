#pragma once

#include <windows.h>

#include <string_view>

#include "ports/event_log.h"

namespace ospush7 {

// Appends events to a file on a disk, each line stamped with the UTC time and the process id and
// written with one WriteFile in append mode, so that concurrent runs never interleave within a
// line. A path that cannot be opened, or that is no disk file, leaves the log off, silently.
class WindowsEventLog final : public EventLog {
 public:
  explicit WindowsEventLog(std::wstring_view path);
  ~WindowsEventLog() override;
  WindowsEventLog(const WindowsEventLog&) = delete;
  WindowsEventLog& operator=(const WindowsEventLog&) = delete;

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Record(std::string_view event) override;

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace ospush7
