#include <cerrno>
#include <cstring>

#include "host/error_text.h"
#include "host/windows/windows_errors.h"

namespace ospush7 {
namespace {

// The names of the errno values the Windows host hands on (the C library here has no
// strerrorname_np).
const char* ErrnoName(int error_number) {
  switch (error_number) {
    case ENOENT: return "ENOENT";
    case EACCES: return "EACCES";
    case EBUSY: return "EBUSY";
    case EMFILE: return "EMFILE";
    case ENOMEM: return "ENOMEM";
    case EBADF: return "EBADF";
    case EINVAL: return "EINVAL";
    case ENOTTY: return "ENOTTY";
    case ENODEV: return "ENODEV";
    case EIO: return "EIO";
    case EAGAIN: return "EAGAIN";
    case kNoMediumErrno: return "ENOMEDIUM";
    default: return nullptr;
  }
}

}  // namespace

std::string ErrorText(int error_number) {
  std::string text =
      error_number == kNoMediumErrno ? "No medium found" : std::strerror(error_number);
  if (const char* name = ErrnoName(error_number); name != nullptr) {
    text += " (";
    text += name;
    text += ')';
  }
  return text;
}

}  // namespace ospush7
