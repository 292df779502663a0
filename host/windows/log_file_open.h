#pragma once

#include <span>
#include <string>
#include <string_view>

#include "host/windows/owned_handle.h"
#include "ports/event_log.h"

namespace ospush7 {

// The diagnostic log's file opened for appending, or why it may not be written.
struct LogFileOpened {
  OwnedHandle handle;
  std::string refusal;  // "it is a symbolic link"; empty when the handle is open
};

// Opens the log only where that cannot reach a file that is not the user's own log: a name that
// reaches a device is never opened; a symbolic link, junction or other reparse point is not
// followed but refused; the file must be on a disk, no directory, owned by the user, with no
// other hard link, and none of the files kept apart (same volume and file index). A new log is
// created afresh (CREATE_NEW), owned by the user and open to the user alone.
LogFileOpened OpenLogFile(std::wstring_view path, std::span<const KeptApart> kept_apart);

}  // namespace ospush7
