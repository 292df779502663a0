/*
 * Turns Win32 error codes into words for the user and into errno values for the host interfaces.
 * PortCause gives fixed text for the usual codes and falls back to SystemMessage for the rest,
 * adding the same hint either way. ErrnoFromWin32 is a separate mapping that calls neither of
 * them. No state is kept between calls.
 */
#include "host/windows/windows_errors.h"

#include <cerrno>
#include <string_view>

#include "host/windows/wide_text.h"

namespace ospush7 {
namespace {

constexpr std::string_view kWhereToLook =
    "; Device Manager lists the COM ports there are under Ports (COM & LPT)";

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, so the address of the pointer
// is passed as the buffer and LocalFree must follow the copy. An empty result means no message was
// found in that language.
std::string Message(DWORD error, DWORD language) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return {};
  std::wstring_view view(text, length);
  while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ' ||
                           view.back() == L'.')) {
    view.remove_suffix(1);
  }
  std::string words = BytesFromWide(view);
  LocalFree(text);
  // Breaks inside the message become spaces one for one, so a CR LF pair leaves two.
  for (char& c : words) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return words;
}

}  // namespace

std::string SystemMessage(DWORD error) {
  // English where the system has it, so the words match the README; else the user's language.
  std::string words = Message(error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // Language 0 lets FormatMessageW go through its own order of languages.
  if (words.empty()) words = Message(error, 0);
  const std::string code = "Windows error " + std::to_string(error);
  return words.empty() ? code : words + " (" + code + ")";
}

std::string PortCause(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return "no such port" + std::string(kWhereToLook);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "access denied: the port is in use by another program, or not allowed" +
             std::string(kWhereToLook);
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
      return "the device was removed (an adapter unplugged?)" + std::string(kWhereToLook);
    default:
      return SystemMessage(error) + std::string(kWhereToLook);
  }
}

// Several codes share one errno, so the Win32 code cannot be recovered from the result; callers
// that want the exact cause in words must keep the code for SystemMessage or PortCause.
int ErrnoFromWin32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOTTY;
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NOT_READY:
      return ENODEV;
    default:
      return EIO;  // ERROR_GEN_FAILURE, ERROR_BAD_COMMAND, ERROR_OPERATION_ABORTED, ...
  }
}

}  // namespace ospush7
