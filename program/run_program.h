#pragma once

#include "base/bytes.h"
#include "console/console.h"
#include "ports/break_request.h"
#include "ports/clock.h"
#include "ports/event_log.h"
#include "ports/file_lookup.h"
#include "ports/image_files.h"
#include "ports/sound.h"
#include "ports/terminal_io.h"
#include "serial/serial_ports.h"

namespace ospush7 {

// Everything the program needs from outside, as narrow interfaces.
struct ProgramHost {
  TerminalIo& terminal;
  Clock& clock;
  BreakRequest& break_request;
  ScreenSize screen_size;
  GlyphMode glyphs;
  FileLookup& files;
  ImageFiles& images;
  SerialPorts& ports;
  Sound& sound;
};

// Runs the program from the first ClearScreen to EndProgram and returns the exit status.
int RunProgram(ProgramHost& host, BytesView command_tail);
// The same, telling the diagnostic log what happened on the way.
int RunProgram(ProgramHost& host, BytesView command_tail, EventLog& log);

}  // namespace ospush7
