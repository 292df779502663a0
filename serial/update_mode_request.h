#pragma once

#include "base/bytes.h"
#include "base/program_end.h"
#include "ports/event_log.h"
#include "serial/serial_ports.h"

namespace ospush7 {

// The 9-byte request 01 7C 00 00 00 00 50 00 0D, built once at start.
Bytes BuildUpdateModeRequest();

// The 9-character text field "\       \": cut to 9 bytes or padded with blanks, bytes unchanged.
Bytes RequestField(BytesView text);

// One PortWrite of the formatted request on channel 1, nothing before or after; the log is told
// the bytes that went.
void SendUpdateModeRequest(SerialPorts& ports, BytesView request, ProgramPosition at,
                           EventLog& log);

}  // namespace ospush7
