#include "base/error_text.h"

#include <cerrno>
#include <cstring>

namespace ospush7 {
namespace {

// The name of an errno value. glibc knows them all; elsewhere (the Windows C library) only the
// values the hosts hand on are named.
const char* ErrnoName(int error_number) {
#ifdef __GLIBC__
  return strerrorname_np(error_number);
#else
  switch (error_number) {
    case ENOENT:
      return "ENOENT";
    case EACCES:
      return "EACCES";
    case EBUSY:
      return "EBUSY";
    case EMFILE:
      return "EMFILE";
    case ENOMEM:
      return "ENOMEM";
    case EBADF:
      return "EBADF";
    case EINVAL:
      return "EINVAL";
    case ENOTTY:
      return "ENOTTY";
    case ENODEV:
      return "ENODEV";
    case ENXIO:
      return "ENXIO";
    case EIO:
      return "EIO";
    case EAGAIN:
      return "EAGAIN";
    case EPIPE:
      return "EPIPE";
    default:
      return nullptr;
  }
#endif
}

}  // namespace

std::string ErrorText(int error_number) {
  std::string text = std::strerror(error_number);
  if (const char* name = ErrnoName(error_number); name != nullptr) {
    text += " (";
    text += name;
    text += ')';
  }
  return text;
}

}  // namespace ospush7
