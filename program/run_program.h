#pragma once

#include "console/bytes.h"
#include "console/console.h"
#include "host/break_request.h"
#include "host/clock.h"
#include "host/event_log.h"
#include "host/file_lookup.h"
#include "host/image_files.h"
#include "host/sound.h"
#include "host/terminal_io.h"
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
