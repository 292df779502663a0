#include "transfer/image_channel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <variant>

#include "base/error_text.h"
#include "base/failure_codes.h"
#include "base/log_text.h"

namespace ospush7 {
namespace {

constexpr std::uint8_t kEndOfText = 0x1A;

// Failure code for a refused open.
int OpenFailureCode(const ImageFiles::OpenError& error) {
  if (error.not_regular) return failure::kPathAccessError;
  // The same value as EAGAIN in most C libraries, so not a case of its own.
  if (error.error_number == EWOULDBLOCK) return failure::kPermissionDenied;
  switch (error.error_number) {
    case ENOENT:
      return error.parent_exists ? failure::kFileNotFound : failure::kPathNotFound;
    case ENOTDIR:
      return failure::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return failure::kTooManyFiles;
    case ETXTBSY:
    case EAGAIN:
      return failure::kPermissionDenied;
    case EIO:
      return failure::kDiskMediaError;
    case kErrorNoMedium:
      return failure::kDiskNotReady;
    case ENXIO:
    case ENODEV:
      return failure::kDeviceUnavailable;
    default:  // EACCES, EPERM, EISDIR, ELOOP, ENAMETOOLONG and every other refusal
      return failure::kPathAccessError;
  }
}

// Failure code for a fault while the open file is measured or read.
int AccessFailureCode(int error_number) {
  switch (error_number) {
    case EIO:
      return failure::kDiskMediaError;
    case kErrorNoMedium:
      return failure::kDiskNotReady;
    case EBADF:
    case EINVAL:
    case EFAULT:
      return failure::kInternalError;
    default:
      return failure::kDeviceIoError;
  }
}

std::uint16_t HeldAfter(const std::variant<std::size_t, Errno>& got) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(std::get<std::size_t>(got), 128));
}

}  // namespace

ImageChannel::ImageChannel(ImageFiles& files) : files_(files) {}

ImageChannel::~ImageChannel() = default;

void ImageChannel::ImageOpen(BytesView path, ProgramPosition at) {
  if (path.find_first_of("*?") != BytesView::npos) {
    ReportFailure(failure::kBadFileName, at, {},
                  "the image path " + NoticeText(path) +
                      " holds a wildcard (* or ?); type the file's full name");
  }

  auto opened = files_.Open(path);
  if (auto* error = std::get_if<ImageFiles::OpenError>(&opened)) {
    ReportFailure(
        OpenFailureCode(*error), at,
        "open " + Bytes(path) + ": " +
            (error->not_regular ? Bytes("not a regular file") : ErrorText(error->error_number)),
        "the image " + NoticeText(path) + ": " +
            (error->not_regular     ? std::string("not a regular file")
             : error->cause.empty() ? std::string(std::strerror(error->error_number))
                                    : NoticeText(error->cause)));
  }
  file_ = std::move(std::get<std::unique_ptr<ImageFile>>(opened));
  buffer_offset_ = 0;
  bytes_held_ = 0;
  read_index_ = 0;

  // The first block is read at once; the channel is open even when that read fails, so the
  // program's end closes it.
  const auto got = file_->ReadAt(0, buffer_);
  if (const Errno* error = std::get_if<Errno>(&got)) {
    ReportFailure(AccessFailureCode(error->value), at, ErrorText(error->value));
  }
  bytes_held_ = HeldAfter(got);
}

std::int32_t ImageChannel::ImageLength(ProgramPosition at) {
  if (!file_) return 0;
  const auto length = file_->Length();
  if (const Errno* error = std::get_if<Errno>(&length)) {
    ReportFailure(AccessFailureCode(error->value), at, ErrorText(error->value));
  }
  known_length_ = std::get<std::int64_t>(length);
  // The 32-bit length of the PC file system, two's complement beyond 2 GiB as there.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*known_length_));
}

bool ImageChannel::ImageAtEnd(ProgramPosition at) {
  if (!file_) return true;
  if (read_index_ == bytes_held_) {
    buffer_offset_ += bytes_held_;
    bytes_held_ = 0;
    read_index_ = 0;
    const auto got = file_->ReadAt(buffer_offset_, buffer_);
    if (const Errno* error = std::get_if<Errno>(&got)) {
      ReportFailure(AccessFailureCode(error->value), at, ErrorText(error->value));
    }
    bytes_held_ = HeldAfter(got);
  }
  return read_index_ == bytes_held_ || buffer_[read_index_] == kEndOfText;
}

std::uint8_t ImageChannel::ImageRead() {
  // Called only after ImageAtEnd() gave false, so a byte is waiting.
  if (read_index_ >= bytes_held_) return kEndOfText;
  return buffer_[read_index_++];
}

void ImageChannel::ImageClose() {
  file_.reset();
  buffer_offset_ = 0;
  bytes_held_ = 0;
  read_index_ = 0;
}

bool ImageChannel::IsOpen() const {
  return file_ != nullptr;
}

std::optional<std::int64_t> ImageChannel::KnownLength() const {
  return known_length_;
}

}  // namespace ospush7
