#pragma once

#include <string>

#include "base/bytes.h"
#include "console/console.h"
#include "ports/break_request.h"
#include "ports/clock.h"
#include "ports/event_log.h"
#include "ports/file_lookup.h"
#include "ports/image_files.h"
#include "ports/long_wait.h"
#include "ports/screen_presenter.h"
#include "ports/sound.h"
#include "ports/terminal_io.h"
#include "serial/serial_ports.h"

namespace ospush7 {

// Everything the program needs from outside, as narrow interfaces.
struct ProgramHost {
  TerminalInput& terminal;
  ScreenPresenter& screen;
  Clock& clock;
  BreakRequest& break_request;
  ScreenSize screen_size;
  FileLookup& files;
  ImageFiles& images;
  SerialPorts& ports;
  Sound& sound;
  // Where the serial devices tell of a long wait for room; none: they tell no one.
  LongWaitRelay* long_wait = nullptr;
};

struct ProgramOutcome {
  int exit_status = 0;
  // After a failing end or a Break, the line for standard error once the terminal is given back
  // ("the CPU did not enter update mode (failure advice shown)"), without "ospush7: " and the
  // newline; empty after every other end.
  std::string notice;
  // After the usage screen, the line for standard error that points at --help, as GNU tools
  // write it (whole, without the newline); empty after every other end.
  std::string usage_hint;
};

// Runs the program from the first ClearScreen to EndProgram and returns the exit status.
int RunProgram(ProgramHost& host, BytesView command_tail);
// The same, telling the diagnostic log what happened on the way, and the line for standard error.
ProgramOutcome RunProgram(ProgramHost& host, BytesView command_tail, EventLog& log);

}  // namespace ospush7
