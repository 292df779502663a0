#pragma once

#include <string>
#include <string_view>

namespace ospush7 {

// The device a path reaches rather than a file on a disk, in capitals ("COM1", "NUL",
// "PHYSICALDRIVE0"), or "" for a path to a file. A device is named in the device namespace
// (\\.\COM7, \\?\NUL; \\?\C:\... and \\?\UNC\... are files), or by a name that Windows keeps
// for a device in every directory (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$, in
// any case, with an extension, blanks or a colon behind). Such paths are told by their name
// alone: opening a serial port, even only to look at it, raises its control lines.
std::wstring DeviceOfPath(std::wstring_view path);

}  // namespace ospush7
