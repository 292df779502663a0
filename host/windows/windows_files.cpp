/*
 * Tells what a path names, lists directories and opens disk images for reading. KindOf and Open
 * both ask EntryOf for the directory entry first, so directories and devices are sorted out before
 * CreateFileW is reached. Open then checks the handle as well, since the path may name something
 * else by that time. A handle that passes goes to a WindowsImageFile, which closes it when
 * destroyed.
 */
#include "host/windows/windows_files.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "host/windows/wide_text.h"
#include "host/windows/windows_errors.h"

namespace ospush7 {
namespace {

constexpr DWORD kNotOrdinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                               FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool HasWildcard(std::wstring_view path) {
  return path.find_first_of(L"*?") != std::wstring_view::npos;
}

// The directory entry a path names, without opening it.
std::optional<WIN32_FIND_DATAW> EntryOf(const std::wstring& path) {
  // A wildcard would make the search return the first match instead of the entry named, so such a
  // path counts as having none.
  if (path.empty() || HasWildcard(path)) return std::nullopt;
  WIN32_FIND_DATAW entry{};
  const HANDLE search =
      FindFirstFileExW(path.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  FindClose(search);
  return entry;
}

class WindowsImageFile final : public ImageFile {
 public:
  explicit WindowsImageFile(HANDLE handle) : handle_(handle) {}
  ~WindowsImageFile() override { CloseHandle(handle_); }
  WindowsImageFile(const WindowsImageFile&) = delete;
  WindowsImageFile& operator=(const WindowsImageFile&) = delete;

  std::variant<std::size_t, Errno> ReadAt(std::uint64_t offset,
                                          std::span<std::uint8_t> buffer) override {
    // The OVERLAPPED carries the position of this read, so no separate seek is needed. The offset
    // is split in two: 0x100000200 gives OffsetHigh 1 and Offset 0x200.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    // One call reads at most 1 GiB, which keeps the size within a DWORD. A larger buffer is filled
    // only in part, and the returned count tells how far.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!ReadFile(handle_, buffer.data(), wanted, &read, &at)) {
      // A read that starts at or past the end fails with this code when a position is given; it is
      // reported as zero bytes, not as an error.
      if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
      return Errno{ReadErrno(GetLastError())};
    }
    return static_cast<std::size_t>(read);
  }

  std::variant<std::int64_t, Errno> Length() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) return Errno{ReadErrno(GetLastError())};
    return static_cast<std::int64_t>(size.QuadPart);
  }

 private:
  // Differs from ErrnoFromWin32 where a read needs it: ERROR_NOT_READY becomes kErrorNoMedium
  // here, while the general mapping gives ENODEV.
  static int ReadErrno(DWORD error) {
    switch (error) {
      case ERROR_INVALID_HANDLE:
        return EBADF;
      case ERROR_INVALID_PARAMETER:
        return EINVAL;
      case ERROR_CRC:
      case ERROR_SECTOR_NOT_FOUND:
      case ERROR_READ_FAULT:
      case ERROR_GEN_FAILURE:
        return EIO;
      case ERROR_NOT_READY:
        return kErrorNoMedium;
      default:
        return ErrnoFromWin32(error);
    }
  }

  HANDLE handle_;
};

}  // namespace

FileLookup::Kind WindowsFileLookup::KindOf(BytesView path) {
  std::wstring wide = WideFromBytes(path);
  // A path that ends in a separator can only name a directory; the directory search finds the
  // entry without it. A root (C:\ or \ alone) has no entry: its attributes tell.
  if (!wide.empty() && (wide.back() == L'\\' || wide.back() == L'/')) {
    while (!wide.empty() && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
    // "C:\" is stripped to "C:" and "\" to nothing, while "C:\disks\" becomes "C:\disks" and is
    // searched below. The attributes are asked for with the path as given, because "C:" alone
    // means the current directory of that drive.
    if (wide.empty() || wide.back() == L':') {
      const DWORD attributes = GetFileAttributesW(WideFromBytes(path).c_str());
      return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                 ? Kind::kDirectory
                 : Kind::kMissing;
    }
    // An ordinary file named with a trailing separator is reported as missing.
    const std::optional<WIN32_FIND_DATAW> entry = EntryOf(wide);
    return entry && (entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::kDirectory
                                                                              : Kind::kMissing;
  }
  const std::optional<WIN32_FIND_DATAW> entry = EntryOf(wide);
  if (!entry) return Kind::kMissing;
  if ((entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Kind::kDirectory;
  return (entry->dwFileAttributes & kNotOrdinary) != 0 ? Kind::kOther : Kind::kOrdinary;
}

std::vector<Bytes> WindowsFileLookup::ListDirectory(BytesView directory) {
  std::vector<Bytes> names;
  // The star is appended as it stands, so the directory must bring its own separator: "C:\disks"
  // would match the names in "C:\" that begin with "disks". An empty directory lists the current
  // one.
  const std::wstring pattern = WideFromBytes(directory) + L"*";
  WIN32_FIND_DATAW entry{};
  const HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name(entry.cFileName);
    if (name == L"." || name == L"..") continue;
    names.push_back(BytesFromWide(name));
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return names;
}

std::optional<Bytes> WindowsFileLookup::CurrentDirectory() {
  // The first call returns the size with the terminator, the second the length without it: 5, then
  // 4 for "C:\a". If the directory changed to a longer one in between, the second result is not
  // below the first and nothing is returned.
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return std::nullopt;
  std::wstring path(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, path.data());
  if (written == 0 || written >= length) return std::nullopt;
  path.resize(written);
  return BytesFromWide(path);
}

std::variant<std::unique_ptr<ImageFile>, ImageFiles::OpenError> WindowsImageFiles::Open(
    BytesView path) {
  const std::wstring wide = WideFromBytes(path);
  // Only a directory entry that is an ordinary file is opened: a device name (NUL, CON, COM3)
  // has no entry and is never opened.
  const std::optional<WIN32_FIND_DATAW> entry = EntryOf(wide);
  if (entry && (entry->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
    return OpenError{0, true, true};
  }
  if (!entry) {
    // The attributes are asked for mainly to get an error code that tells a missing file from a
    // missing directory on the way. A name that has attributes but no entry also counts as
    // missing. Other errors go on to CreateFileW, which gives the final answer.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    if (error == ERROR_PATH_NOT_FOUND) return OpenError{ENOENT, false, false};
    if (error == ERROR_FILE_NOT_FOUND || error == 0) return OpenError{ENOENT, false, true};
  }
  // Other programs may read the image at the same time, but the open fails while one has it open
  // for writing, and none can open it for writing until the handle closes.
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    switch (const DWORD error = GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
        return OpenError{ENOENT, false, true};
      case ERROR_PATH_NOT_FOUND:
        return OpenError{ENOENT, false, false};
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return OpenError{EAGAIN, false, true, SystemMessage(error)};  // another program has it
      case ERROR_NOT_READY:
        return OpenError{kErrorNoMedium, false, true, SystemMessage(error)};
      case ERROR_ACCESS_DENIED:
        return OpenError{EACCES, false, true, SystemMessage(error)};
      default:
        return OpenError{ErrnoFromWin32(error), false, true, SystemMessage(error)};
    }
  }
  BY_HANDLE_FILE_INFORMATION information{};
  // Nothing owns the handle until the WindowsImageFile is made, so this path has to close it
  // itself.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    return OpenError{0, true, true};
  }
  return std::make_unique<WindowsImageFile>(handle);
}

}  // namespace ospush7
