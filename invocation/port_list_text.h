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
  // The "in use" row of every port where the platform cannot tell without opening the port
  // whether another program holds it; empty where an empty holder means none was found.
  std::string_view holder_unknown = {};
};

// The text of `ospush7 --list`: an entry per port (its first row the device and what it is, then
// its stable name, whether this user may open it, whether another program holds it, and the line
// to copy), then the ports left out and why the list may be incomplete. Bytes of names outside
// printable ASCII come as \xHH; backslashes stay as they are.
std::string PortListText(const PortList& list, const PortListStyle& style);

}  // namespace ospush7
