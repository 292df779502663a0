#pragma once

#include <string>

#include "ports/port_list.h"

namespace ospush7 {

// Where the port list is read from: the real system, or for tests trees of their own.
struct LinuxPortRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
  std::string proc = "/proc";
};

// Every serial port of this machine, without opening one: the ttys of /sys/class/tty that have a
// device behind them (the serial core's "type" attribute tells a UART from a node with none,
// which is left out), the USB device's ids and strings above a USB port, the driver, the
// /dev/serial/by-id/ name that stands for the same node, whether this user may open it, and who
// holds it (the /proc reading of FindPortHolder). The records name the devices as /dev/NAME.
PortList GatherLinuxPorts(const LinuxPortRoots& roots = {});

}  // namespace ospush7
