#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "base/bytes.h"
#include "base/error_text.h"
#include "ports/errno.h"

namespace ospush7 {

// An open image file: read-only, read at an offset, measured.
class ImageFile {
 public:
  virtual ~ImageFile() = default;
  // Bytes read into buffer (0 at the end), or an errno value.
  virtual Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
  // The length in bytes, or an errno value.
  virtual Result<std::int64_t> Length() = 0;
};

class ImageFiles {
 public:
  struct OpenError {
    int error_number = 0;       // errno of the refused open; 0 with not_regular
    bool not_regular = false;   // the path names something other than a regular file
    bool parent_exists = true;  // for ENOENT: the directory part exists
    // Why, in the host's own words, when it has them; they stand in place of the text of
    // error_number.
    std::string cause = {};
  };

  virtual ~ImageFiles() = default;
  // Opens read-only (never blocking on the open, never reading a non-regular file).
  virtual std::variant<std::unique_ptr<ImageFile>, OpenError> Open(BytesView path) = 0;
};

}  // namespace ospush7
