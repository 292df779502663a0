#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace ospush7 {

// How the host writes paths.
struct PathRules {
  // The bytes that separate path components; the current-directory retry joins with the first.
  std::string_view separators = "/";
  // "C:" at the start names a drive: such a path does not hang off the current directory.
  bool drive_letters = false;
  // Names are the same whatever the case of their ASCII letters.
  bool case_blind = false;
  // Names such as NUL, CON or COM3 (any case, any extension) open a device wherever they stand.
  bool device_names = false;
};

inline constexpr PathRules kPosixPaths{};
inline constexpr PathRules kWindowsPaths{"\\/", true, true, true};

// What the image lookup needs from the file system. Never fails loudly: every failure reads as
// "nothing there".
class FileLookup {
 public:
  enum class Kind {
    kMissing,    // nothing at that path (or it cannot be examined)
    kOrdinary,   // a regular file after following symbolic links
    kDirectory,  // a directory (symbolic links followed): never matches either
    kOther,      // device, FIFO, socket: a "system" entry that never matches
  };

  virtual ~FileLookup() = default;
  virtual PathRules Rules() const { return kPosixPaths; }
  // The kind of the entry at a path (symbolic links followed).
  virtual Kind KindOf(BytesView path) = 0;
  // The names in a directory ("" means the current directory), without "." and "..";
  // nothing when it cannot be read.
  virtual std::vector<Bytes> ListDirectory(BytesView directory) = 0;
  // getcwd(): "/" at the root, else without a trailing slash; nothing when it fails.
  virtual std::optional<Bytes> CurrentDirectory() = 0;
};

}  // namespace ospush7
