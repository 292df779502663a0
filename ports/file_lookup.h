#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace ospush7 {

// What the image lookup needs from the file system. Never fails loudly: every failure reads as
// "nothing there".
class FileLookup {
 public:
  enum class Kind {
    kMissing,   // nothing at that path (or it cannot be examined)
    kOrdinary,  // a regular file after following symbolic links
    kOther,     // directory, device, FIFO, socket: a "system" entry that never matches
  };

  virtual ~FileLookup() = default;
  // The kind of the entry at a path (symbolic links followed).
  virtual Kind KindOf(BytesView path) = 0;
  // The names in a directory ("" means the current directory), without "." and "..";
  // nothing when it cannot be read.
  virtual std::vector<Bytes> ListDirectory(BytesView directory) = 0;
  // getcwd(): "/" at the root, else without a trailing slash; nothing when it fails.
  virtual std::optional<Bytes> CurrentDirectory() = 0;
};

}  // namespace ospush7
