#pragma once

namespace ospush7 {

// Builds the Linux host (controlling terminal, signals, files, serial ports, sound, clock),
// runs the program on it and returns the exit status.
int RunOnLinux(int argc, char** argv);

}  // namespace ospush7
