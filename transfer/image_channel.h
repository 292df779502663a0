#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "base/program_end.h"
#include "ports/image_files.h"

namespace ospush7 {

// Channel 2: the image file, read-only, through one 128-byte buffer.
class ImageChannel {
 public:
  explicit ImageChannel(ImageFiles& files);
  ~ImageChannel();
  ImageChannel(const ImageChannel&) = delete;
  ImageChannel& operator=(const ImageChannel&) = delete;

  void ImageOpen(BytesView path, ProgramPosition at);
  std::int32_t ImageLength(ProgramPosition at);
  bool ImageAtEnd(ProgramPosition at);
  std::uint8_t ImageRead();
  void ImageClose();
  bool IsOpen() const;
  // The file's length as measured by the last ImageLength(), also after the close.
  std::optional<std::int64_t> KnownLength() const;

 private:
  ImageFiles& files_;
  std::unique_ptr<ImageFile> file_;
  std::array<std::uint8_t, 128> buffer_{};
  // The file offset of buffer_[0]. Wider than the 32 bits it needs for any image of a PC disk,
  // so a file beyond 4 GiB is never sent from its start again.
  std::uint64_t buffer_offset_ = 0;
  std::uint16_t bytes_held_ = 0;
  std::uint16_t read_index_ = 0;
  std::optional<std::int64_t> known_length_;
};

}  // namespace ospush7
