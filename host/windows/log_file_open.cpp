#include "host/windows/log_file_open.h"

#include <windows.h>

#include <optional>
#include <string>

#include "host/windows/device_paths.h"
#include "host/windows/file_owner.h"
#include "host/windows/wide_text.h"
#include "host/windows/windows_errors.h"

namespace ospush7 {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The look opens directories too (backup semantics), so that one is told as one; the append
// opens files alone. Neither follows a reparse point.
constexpr DWORD kLookFlags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
constexpr DWORD kAppendAccess =
    FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

struct Identity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The identity of a file kept apart, looked at as the program opens it (links followed); nothing
// for a device, which is never opened here, or a file that is not there.
std::optional<Identity> IdentityOfPath(const std::wstring& path) {
  if (!DeviceOfPath(path).empty()) return std::nullopt;
  const OwnedHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &info)) return std::nullopt;
  return IdentityOf(info);
}

std::string ReparseWords(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) {
    if (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK) return "it is a symbolic link";
    if (tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT) return "it is a junction";
  }
  return "it is a reparse point";
}

// Why the open file may not be the log; nothing when it may.
std::optional<std::string> Unfit(HANDLE file, std::span<const KeptApart> kept_apart,
                                 const ProcessUser& user, Identity& identity) {
  if (GetFileType(file) != FILE_TYPE_DISK) return "it is not a regular file";
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return SystemMessage(GetLastError());
  identity = IdentityOf(info);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ReparseWords(file);
  for (const KeptApart& other : kept_apart) {
    if (IdentityOfPath(WideFromBytes(other.path)) == identity) {
      return "it is " + std::string(other.what);
    }
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a directory";
  if (!user.Owns(file)) return "it belongs to another user";
  if (info.nNumberOfLinks != 1) return "it has another hard link";
  return std::nullopt;
}

// A path that reaches a device: the device kept apart it is, else no file at all.
std::string DeviceWords(const std::wstring& device, std::span<const KeptApart> kept_apart) {
  for (const KeptApart& other : kept_apart) {
    if (DeviceOfPath(WideFromBytes(other.path)) == device) {
      return "it is " + std::string(other.what);
    }
  }
  return "it is not a regular file";
}

LogFileOpened Refused(std::string why) {
  return {OwnedHandle(), std::move(why)};
}

LogFileOpened OpenOnce(const std::wstring& path, std::span<const KeptApart> kept_apart,
                       ProcessUser& user) {
  const OwnedHandle look(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll,
                                     nullptr, OPEN_EXISTING, kLookFlags, nullptr));
  Identity looked;
  OwnedHandle file;
  if (look.Valid()) {
    if (auto why = Unfit(look.Get(), kept_apart, user, looked)) return Refused(*why);
    file = OwnedHandle(CreateFileW(path.c_str(), kAppendAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
    SECURITY_ATTRIBUTES* owner_only = user.OwnerOnly();
    if (owner_only == nullptr) return Refused(SystemMessage(GetLastError()));
    file = OwnedHandle(CreateFileW(path.c_str(), kAppendAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   owner_only, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  } else {
    return Refused(SystemMessage(GetLastError()));
  }
  if (!file.Valid()) return Refused(SystemMessage(GetLastError()));
  Identity opened;
  if (auto why = Unfit(file.Get(), kept_apart, user, opened)) return Refused(*why);
  if (look.Valid() && opened != looked) return Refused("it was replaced as it was opened");
  return {std::move(file), {}};
}

}  // namespace

LogFileOpened OpenLogFile(std::wstring_view path, std::span<const KeptApart> kept_apart) {
  const std::wstring name(path);
  if (const std::wstring device = DeviceOfPath(name); !device.empty()) {
    return Refused(DeviceWords(device, kept_apart));
  }
  std::optional<ProcessUser> user = ProcessUser::OfThisProcess();
  if (!user) return Refused(SystemMessage(GetLastError()));
  // A log that appears between the look and the creation (another run making it) is looked at
  // once more.
  LogFileOpened opened = OpenOnce(name, kept_apart, *user);
  if (!opened.handle.Valid() && opened.refusal == SystemMessage(ERROR_FILE_EXISTS)) {
    opened = OpenOnce(name, kept_apart, *user);
  }
  return opened;
}

}  // namespace ospush7
