#pragma once

namespace ospush7 {

// Builds the Windows host (console, control handler, files, serial ports, sound, clock), runs
// the program on it and returns the exit status. The arguments come from the wide command line.
int RunOnWindows();

}  // namespace ospush7
