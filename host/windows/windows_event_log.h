#pragma once

#include <span>
#include <string>
#include <string_view>

#include "host/windows/owned_handle.h"
#include "ports/event_log.h"

namespace ospush7 {

// Appends events to the user's own file on a disk (as OpenLogFile allows), each line stamped with
// the UTC time and the process id and written with one WriteFile in append mode, so that
// concurrent runs never interleave within a line. A file that may not be the log leaves the log
// off and the reason in Refusal().
class WindowsEventLog final : public EventLog {
 public:
  WindowsEventLog(std::wstring_view path, std::span<const KeptApart> kept_apart);

  bool IsOpen() const { return handle_.Valid(); }
  // Why the log is not written ("it is a symbolic link"); empty when it is.
  const std::string& Refusal() const { return refusal_; }
  void Record(std::string_view event) override;

 private:
  OwnedHandle handle_;
  std::string refusal_;
};

}  // namespace ospush7
