#pragma once

#include "base/bytes.h"
#include "console/console.h"
#include "invocation/invocation.h"
#include "ports/event_log.h"
#include "serial/serial_ports.h"

namespace ospush7 {

// Steps (1) to (4). Returns with channel 1 open and progress_row at 9 (short path) or 10 (long
// path), or ends the program with the failure advice. The log is told the update-mode request
// when it goes.
void RunDialogue(Console& console, SerialPorts& ports, const Invocation& invocation,
                 BytesView update_mode_request, float& progress_row, EventLog& log);

}  // namespace ospush7
