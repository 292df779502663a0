#pragma once

#include <string>
#include <string_view>

namespace ospush7 {

// Another process that holds the device at path: "pid 4242, minicom", or empty when none can be
// found. Looks at the flock() locks in /proc/locks first, then at the open descriptors of the
// processes under /proc (only those this user may see, and no more than a bounded number of
// entries). Only reads /proc (proc_root, for tests a tree of its own); never opens or touches the
// device or another process's files.
std::string FindPortHolder(std::string_view path, std::string_view proc_root = "/proc");

}  // namespace ospush7
