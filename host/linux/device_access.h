#pragma once

#include <sys/stat.h>

#include <string>

#include "ports/port_list.h"

namespace ospush7 {

// Whether this process may open the device at path for reading and writing (access(2) with the
// effective ids), and its owner, group and mode from info (its stat), whether the user is in that
// group, and what to do about a refusal: the dialout group is suggested only when it is the
// device's group and the user is not in it.
PortAccess DeviceAccess(const std::string& path, const struct stat& info);

// The owner, group and mode of access in words, as the port list shows them: "owner root, group
// dialout, mode 0660; you are not in group dialout".
std::string OwnershipInWords(const PortAccess& access);

}  // namespace ospush7
