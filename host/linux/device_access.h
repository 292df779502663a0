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

}  // namespace ospush7
