#pragma once

#include <string_view>

#include "host/linux/owned_fd.h"
#include "ports/clock.h"
#include "ports/event_log.h"

namespace ospush7 {

// Appends events to a regular file, each line stamped with the wall-clock time and the process
// id, each written with one write() so that concurrent runs never interleave within a line.
// A path that cannot be opened for appending, or that is not a regular file (a terminal, a FIFO),
// leaves the log off, silently.
class FileEventLog final : public EventLog {
 public:
  explicit FileEventLog(const char* path);
  bool IsOpen() const;
  void Record(std::string_view event) override;

 private:
  OwnedFd fd_;
};

}  // namespace ospush7
