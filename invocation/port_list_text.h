#pragma once

#include <string>
#include <string_view>

#include "ports/port_list.h"

namespace ospush7 {

// How a platform spells the command that uses a port.
struct PortListStyle {
  // The line to copy, "{device}" standing for the port's name:
  // "OSPUSH7_COM1={device} ospush7 1 OS.IMG".
  std::string_view use_line;
};

// The text of `ospush7 --list`: an entry per port (its first row the device and what it is, then
// its stable name, whether this user may open it, whether another program holds it, and the line
// to copy), then the ports left out and why the list may be incomplete. Bytes of names outside
// printable ASCII come as \xHH.
std::string PortListText(const PortList& list, const PortListStyle& style);

}  // namespace ospush7
