#pragma once

#include "base/bytes.h"
#include "console/console.h"
#include "ports/file_lookup.h"

namespace ospush7 {

struct Invocation {
  Bytes port_argument;  // "1 " or "2 " once CheckInvocation returns
  Bytes image_path;     // as typed, or the retried form with the current directory in front
};

// The command tail: the arguments joined with single blanks, blanks at its start removed.
Bytes CommandTailFrom(int argc, const char* const* argv);

// Splits the tail, looks the image up (once more in the current directory), then judges the
// arguments. Ends the program with the "Cannot Find " line or the usage screen, or returns.
Invocation CheckInvocation(Console& console, FileLookup& files, BytesView command_tail);

[[noreturn]] void ShowUsage(Console& console);

// "1 " gives the COM1 string, "2 " the COM2 string.
Bytes ChoosePortDevice(BytesView port_argument);

}  // namespace ospush7
