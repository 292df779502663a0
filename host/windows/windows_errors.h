#pragma once

#include <windows.h>

namespace ospush7 {

// The errno value that stands for a Win32 error code at the host interfaces, which speak errno.
int ErrnoFromWin32(DWORD error);

}  // namespace ospush7
