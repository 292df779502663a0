#pragma once

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "ports/file_lookup.h"
#include "ports/image_files.h"

namespace ospush7 {

// The lookup through the directory entries (FindFirstFileW), which never opens what it looks
// at: a device name such as NUL or COM3 is no entry and is never touched. Directories, devices
// and entries marked hidden or system are not ordinary files.
class WindowsFileLookup final : public FileLookup {
 public:
  // Backslash or slash between components, drive letters, names of either case.
  PathRules Rules() const override { return kWindowsPaths; }
  Kind KindOf(BytesView path) override;
  std::vector<Bytes> ListDirectory(BytesView directory) override;
  std::optional<Bytes> CurrentDirectory() override;
};

// Image files: read-only, and only a file on a disk (GetFileType FILE_TYPE_DISK) whose directory
// entry is an ordinary file.
class WindowsImageFiles final : public ImageFiles {
 public:
  std::variant<std::unique_ptr<ImageFile>, OpenError> Open(BytesView path) override;
};

}  // namespace ospush7
