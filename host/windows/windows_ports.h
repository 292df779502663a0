#pragma once

#include <string>

#include "ports/port_list.h"

namespace ospush7 {

// What the device manager knows of one port (SetupAPI's registry properties).
struct PortsClassFacts {
  std::string friendly_name;  // "USB Serial Port (COM7)"
  std::string manufacturer;   // "FTDI"
  std::string hardware_id;    // the first, most precise one: "FTDIBUS\COMPORT&VID_0403&PID_6001"
  std::string service;        // the driver: "FTDIBUS", "Serial", "usbser"
};

// Fills a port's name, kind, USB ids and driver from the device manager's facts: a hardware id
// with a USB vendor id is a USB adapter (a modem with the usbser driver), PNP0501 a UART.
void DescribeFromPortsClass(PortRecord& port, const PortsClassFacts& facts);

// The COM ports of this PC, for `ospush7 --list`, without opening any: the names in
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (the driver's device for each COM name), and from the Ports
// class of the device manager (SetupAPI) the name Windows shows ("USB Serial Port (COM7)"), the
// manufacturer, the hardware ids (USB vendor and product) and the driver. Who holds a port
// cannot be asked without opening it.
PortList GatherWindowsPorts();

}  // namespace ospush7
