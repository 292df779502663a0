#include "invocation/port_list_text.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/log_text.h"

namespace ospush7 {
namespace {

std::string Joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string text;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += between;
    text += part;
  }
  return text;
}

// "USB serial adapter 0403:6001, FTDI FT232R USB UART, serial A1B2C3D4"
std::string WhatItIs(const PortRecord& port) {
  std::vector<std::string> parts;
  switch (port.kind) {
    case PortKind::kUart:
      parts.push_back("UART" +
                      (port.kind_detail.empty() ? "" : " " + NoticeText(port.kind_detail)));
      break;
    case PortKind::kUsbAdapter:
      parts.emplace_back("USB serial adapter");
      break;
    case PortKind::kUsbModem:
      parts.emplace_back("USB modem (CDC-ACM)");
      break;
    case PortKind::kOther:
      parts.emplace_back("serial port");
      break;
  }
  if (port.usb && (!port.usb->vendor_id.empty() || !port.usb->product_id.empty())) {
    parts.back() += " " + NoticeText(port.usb->vendor_id) + ":" + NoticeText(port.usb->product_id);
  }
  parts.push_back(NoticeText(port.name));
  if (port.usb) {
    const UsbFacts& usb = *port.usb;
    parts.push_back(Joined({NoticeText(usb.manufacturer), NoticeText(usb.product)}, " "));
    if (!usb.serial.empty()) parts.push_back("serial " + NoticeText(usb.serial));
  }
  parts.push_back(NoticeText(port.location));
  std::string text = Joined(parts, ", ");
  if (!port.driver.empty()) text += " (driver " + NoticeText(port.driver) + ")";
  return text;
}

std::string Mode(unsigned mode) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04o", mode & 07777U);
  return digits;
}

std::string AccessText(const PortAccess& access) {
  std::string ownership;
  if (!access.owner.empty() || !access.group.empty() || access.mode) {
    ownership = Joined({access.owner.empty() ? "" : "owner " + NoticeText(access.owner),
                        access.group.empty() ? "" : "group " + NoticeText(access.group),
                        access.mode ? "mode " + Mode(*access.mode) : ""},
                       ", ");
    if (!access.group.empty()) {
      ownership +=
          std::string(access.in_group ? "; you are in group " : "; you are not in group ") +
          NoticeText(access.group);
    }
  }
  std::string text = access.may_open ? "you may open it" : "you may not open it";
  if (!ownership.empty()) text += " (" + ownership + ")";
  if (!access.advice.empty()) text += ": " + NoticeText(access.advice);
  return text;
}

std::string UseLine(std::string_view pattern, const std::string& device) {
  std::string line(pattern);
  static constexpr std::string_view kDevice = "{device}";
  if (const std::size_t at = line.find(kDevice); at != std::string::npos) {
    line.replace(at, kDevice.size(), device);
  }
  return line;
}

}  // namespace

std::string PortListText(const PortList& list, const PortListStyle& style) {
  std::string text;
  for (const PortRecord& port : list.ports) {
    if (!text.empty()) text += "\n";
    text += NoticeText(port.device) + ": " + WhatItIs(port) + "\n";
    if (!port.stable_name.empty()) text += "  stable name  " + NoticeText(port.stable_name) + "\n";
    text += "  access       " + AccessText(port.access) + "\n";
    std::string in_use = "by another program (" + NoticeText(port.holder) + ")";
    if (port.holder.empty()) {
      in_use = style.holder_unknown.empty() ? "no other program holds it"
                                            : std::string(style.holder_unknown);
    }
    text += "  in use       " + in_use + "\n";
    const std::string& name = port.stable_name.empty() ? port.device : port.stable_name;
    text += "  use          " + UseLine(style.use_line, NoticeText(name)) + "\n";
  }
  if (list.ports.empty()) text += "No serial ports found.\n";
  if (!list.without_uart.empty()) {
    const std::size_t count = list.without_uart.size();
    text += "\n" + std::to_string(count) + (count == 1 ? " port" : " ports") +
            " with no UART behind " + (count == 1 ? "it" : "them") +
            " left out: " + NoticeText(list.without_uart.front());
    if (count > 2) text += " ...";
    if (count > 1) text += " " + NoticeText(list.without_uart.back());
    text += "\n";
  }
  if (!list.trouble.empty())
    text += "\nThe list may be incomplete: " + NoticeText(list.trouble) + "\n";
  return text;
}

}  // namespace ospush7
