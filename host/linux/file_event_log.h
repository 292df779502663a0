#pragma once

#include <span>
#include <string>
#include <string_view>

#include "host/linux/owned_fd.h"
#include "ports/event_log.h"

namespace ospush7 {

// Appends events to a regular file, each line stamped with the wall-clock time and the process
// id, each written with one write() so that concurrent runs never interleave within a line.
//
// The path may come from anyone, and root may be the one who runs the program, so the log is
// written only where that cannot reach a file that is not the operator's own log: never through a
// symbolic link, only into a regular file that the effective user owns and that has no other
// link, and never into one of the files kept apart (the image, the serial devices), which the
// log would change under the program. A new log is created afresh, readable only by its owner.
// Anything else leaves the log off and the reason in Refusal().
class FileEventLog final : public EventLog {
 public:
  FileEventLog(const char* path, std::span<const KeptApart> kept_apart);
  bool IsOpen() const;
  // Why the log is not written ("it is a symbolic link"); empty when it is.
  const std::string& Refusal() const { return refusal_; }
  void Record(std::string_view event) override;

 private:
  bool Open(const char* path, std::span<const KeptApart> kept_apart);
  bool Refuse(std::string why);

  OwnedFd fd_;
  std::string refusal_;
};

}  // namespace ospush7
