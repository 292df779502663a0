#pragma once

#include <array>
#include <cstdint>

#include "console/bytes.h"
#include "console/program_end.h"
#include "host/image_files.h"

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

  // Members are the implementation's own.
};

}  // namespace ospush7
