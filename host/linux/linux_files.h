#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "ports/file_lookup.h"
#include "ports/image_files.h"

namespace ospush7 {

// The image lookup on Linux: stat() (links followed), opendir/readdir and getcwd(). It never
// opens the entries themselves, so a FIFO or a device named as the image is never read.
class LinuxFileLookup final : public FileLookup {
 public:
  LinuxFileLookup() = default;
  Kind KindOf(BytesView path) override;
  std::vector<Bytes> ListDirectory(BytesView directory) override;
  std::optional<Bytes> CurrentDirectory() override;
};

// The image file on Linux: opened read-only without blocking, refused unless it is a regular
// file, then read with pread().
class LinuxImageFiles final : public ImageFiles {
 public:
  LinuxImageFiles() = default;
  std::variant<std::unique_ptr<ImageFile>, OpenError> Open(BytesView path) override;
};

}  // namespace ospush7
