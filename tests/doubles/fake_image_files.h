#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "ports/image_files.h"

namespace ospush7 {

// Image files held in memory. Records every open and every read (the byte count each returned);
// a read or the length can be made to fail with an errno value.
class FakeImageFiles final : public ImageFiles {
 public:
  struct Content {
    Bytes bytes;
    std::optional<std::int64_t> length;  // reported length when it differs from bytes.size()
    std::optional<int> length_error;
    std::optional<int> read_error;  // errno of this file's read number fail_read_number (from 0)
    std::size_t fail_read_number = 0;
  };

  void AddFile(BytesView path, Bytes bytes) { files_[Bytes(path)].bytes = std::move(bytes); }
  Content& File(BytesView path) { return files_[Bytes(path)]; }
  void RefuseOpen(BytesView path, OpenError error) { refusals_[Bytes(path)] = error; }

  std::variant<std::unique_ptr<ImageFile>, OpenError> Open(BytesView path) override {
    opened.emplace_back(path);
    if (const auto refused = refusals_.find(Bytes(path)); refused != refusals_.end()) {
      return refused->second;
    }
    const auto found = files_.find(Bytes(path));
    if (found == files_.end()) return OpenError{.error_number = ENOENT};
    return std::make_unique<MemoryFile>(*this, found->second);
  }

  std::vector<Bytes> opened;       // every path asked for
  std::vector<std::size_t> reads;  // bytes returned by each successful read, in order
  std::vector<std::uint64_t> read_offsets;
  int open_files = 0;  // files opened and not yet closed

 private:
  class MemoryFile final : public ImageFile {
   public:
    MemoryFile(FakeImageFiles& owner, const Content& content) : owner_(owner), content_(content) {
      ++owner_.open_files;
    }
    ~MemoryFile() override { --owner_.open_files; }

    std::variant<std::size_t, Errno> ReadAt(std::uint64_t offset,
                                            std::span<std::uint8_t> buffer) override {
      const std::size_t number = reads_made_++;
      owner_.read_offsets.push_back(offset);
      if (content_.read_error && number == content_.fail_read_number) {
        return Errno{*content_.read_error};
      }
      const std::size_t size = content_.bytes.size();
      const std::size_t from = std::min<std::uint64_t>(offset, size);
      const std::size_t count = std::min(buffer.size(), size - from);
      std::copy_n(content_.bytes.begin() + static_cast<std::ptrdiff_t>(from), count,
                  buffer.begin());
      owner_.reads.push_back(count);
      return count;
    }

    std::variant<std::int64_t, Errno> Length() override {
      if (content_.length_error) return Errno{*content_.length_error};
      return content_.length.value_or(static_cast<std::int64_t>(content_.bytes.size()));
    }

   private:
    FakeImageFiles& owner_;
    const Content& content_;
    std::size_t reads_made_ = 0;
  };

  std::map<Bytes, Content> files_;
  std::map<Bytes, OpenError> refusals_;
};

}  // namespace ospush7
