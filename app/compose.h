#pragma once

#include <span>

#include "app/platform.h"
#include "base/bytes.h"

namespace ospush7 {

// One run of ospush7 on a platform: answers --help and --version, or reads the environment,
// takes the terminal, runs the program with the platform's devices and, once the terminal is
// given back, writes the end's line on standard error. arguments: the command line, the
// program's name first, in the program's bytes. Returns the exit status.
int RunComposed(Platform& platform, std::span<const Bytes> arguments);

}  // namespace ospush7
