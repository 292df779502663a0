/*
 * Turns an errno value into one line of text: the C library's message, then the macro's name in
 * parentheses where the table has it. ENOENT, for example, gives "No such file or directory
 * (ENOENT)" with the usual English message. The message may differ between libraries and locales,
 * while the name does not.
 */
#include "base/error_text.h"

#include <cerrno>
#include <cstring>

namespace ospush7 {
namespace {

// The errno values the hosts hand on, by name, the same in every C library's build. The value
// of a drive with no medium in it has no macro in every C library (ports/image_files.h).
struct ErrnoNamed {
  int value;
  const char* name;
};

// The first match wins where two macros share a value: on Linux EWOULDBLOCK equals EAGAIN and is
// shown as EAGAIN.
constexpr ErrnoNamed kErrnoNames[] = {
    ErrnoNamed{ENOENT, "ENOENT"},
    ErrnoNamed{EACCES, "EACCES"},
    ErrnoNamed{EPERM, "EPERM"},
    ErrnoNamed{EBUSY, "EBUSY"},
    ErrnoNamed{EMFILE, "EMFILE"},
    ErrnoNamed{ENFILE, "ENFILE"},
    ErrnoNamed{ENOMEM, "ENOMEM"},
    ErrnoNamed{EBADF, "EBADF"},
    ErrnoNamed{EINVAL, "EINVAL"},
    ErrnoNamed{ENOTTY, "ENOTTY"},
    ErrnoNamed{ENODEV, "ENODEV"},
    ErrnoNamed{ENXIO, "ENXIO"},
    ErrnoNamed{EIO, "EIO"},
    ErrnoNamed{EAGAIN, "EAGAIN"},
    ErrnoNamed{EPIPE, "EPIPE"},
    ErrnoNamed{ENOTDIR, "ENOTDIR"},
    ErrnoNamed{EISDIR, "EISDIR"},
    ErrnoNamed{ELOOP, "ELOOP"},
    ErrnoNamed{ENAMETOOLONG, "ENAMETOOLONG"},
    ErrnoNamed{ETXTBSY, "ETXTBSY"},
    ErrnoNamed{EROFS, "EROFS"},
    ErrnoNamed{EINTR, "EINTR"},
    ErrnoNamed{EFAULT, "EFAULT"},
    ErrnoNamed{ECANCELED, "ECANCELED"},
    ErrnoNamed{EOVERFLOW, "EOVERFLOW"},
    ErrnoNamed{ENOSPC, "ENOSPC"},
    ErrnoNamed{EFBIG, "EFBIG"},
    ErrnoNamed{ETIMEDOUT, "ETIMEDOUT"},
    ErrnoNamed{EDEADLK, "EDEADLK"},
    ErrnoNamed{ENOLCK, "ENOLCK"},
    ErrnoNamed{EEXIST, "EEXIST"},
    ErrnoNamed{ENOTSUP, "ENOTSUP"},
    ErrnoNamed{ENOSYS, "ENOSYS"},
    ErrnoNamed{ESRCH, "ESRCH"},
    ErrnoNamed{ECHILD, "ECHILD"},
    ErrnoNamed{ENOEXEC, "ENOEXEC"},
    ErrnoNamed{ESPIPE, "ESPIPE"},
    ErrnoNamed{EMLINK, "EMLINK"},
    ErrnoNamed{EDOM, "EDOM"},
    ErrnoNamed{ERANGE, "ERANGE"},
    ErrnoNamed{ENOTEMPTY, "ENOTEMPTY"},
    ErrnoNamed{EILSEQ, "EILSEQ"},
    ErrnoNamed{EPROTO, "EPROTO"},
    ErrnoNamed{ENOBUFS, "ENOBUFS"},
    ErrnoNamed{ECONNRESET, "ECONNRESET"},
    ErrnoNamed{kErrorNoMedium, "ENOMEDIUM"},
};

// Gives nullptr for a value without a row, 0 included. The names are string literals, so the
// pointer stays valid.
const char* ErrnoName(int error_number) {
  for (const ErrnoNamed& named : kErrnoNames) {
    if (named.value == error_number) return named.name;
  }
  return nullptr;
}

}  // namespace

// The message is copied at once, since a later strerror call may overwrite its buffer. A value
// without a row, such as EXDEV, gets the message alone, with no empty parentheses.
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
