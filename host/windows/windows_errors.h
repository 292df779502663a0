#pragma once

#include <windows.h>

#include <string>

namespace ospush7 {

// The errno value that stands for a Win32 error code at the host interfaces, which speak errno.
int ErrnoFromWin32(DWORD error);

// Why a COM port could not be opened or used, in a Windows user's words, with where to look:
// the program's own words for the usual codes, the system's message (FormatMessageW) for the
// others.
std::string PortCause(DWORD error);

// The system's message for an error code, one line without the final full stop, and the code:
// "The parameter is incorrect (Windows error 87)".
std::string SystemMessage(DWORD error);

}  // namespace ospush7
