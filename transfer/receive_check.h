#pragma once

#include "serial/serial_ports.h"

namespace ospush7 {

// Made before every image byte: takes every XOFF waiting at the head of the receive buffer, up to
// and including the first byte of another value, which is dropped. Never waits.
void ReceiveCheck(SerialPorts& ports);

}  // namespace ospush7
