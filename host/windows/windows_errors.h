#pragma once

#include <windows.h>

#include <cerrno>

namespace ospush7 {

// The errno value that stands for a Win32 error code at the host interfaces, which speak errno.
int ErrnoFromWin32(DWORD error);

// "No disk in the drive" (ERROR_NOT_READY on a file); the C library here has no ENOMEDIUM.
#ifdef ENOMEDIUM
inline constexpr int kNoMediumErrno = ENOMEDIUM;
#else
inline constexpr int kNoMediumErrno = 123;
#endif

}  // namespace ospush7
