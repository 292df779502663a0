#include "serial/port_device.h"

#include <cstddef>

namespace ospush7 {
namespace {

// Only ASCII letters can make a valid string, so the other capitals of the console's upper-casing
// cannot change the outcome.
Bytes UpperCaseAscii(BytesView text) {
  Bytes upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

BytesView SkipLeadingSpace(BytesView field) {
  const std::size_t start = field.find_first_not_of(" \t\n");
  return start == BytesView::npos ? BytesView() : field.substr(start);
}

// "CS" or "DS" alone (0: not checked) or followed by a number of milliseconds.
std::optional<std::chrono::milliseconds> LineWait(BytesView digits) {
  constexpr long kLongestWait = 65535;
  long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kLongestWait) return std::nullopt;
  }
  return std::chrono::milliseconds(value);
}

bool ApplyLineField(int index, BytesView value, LineFormat& line) {
  switch (index) {
    case 0:
      line.baud = 9600;
      return value == "9600";
    case 1:
      line.parity = Parity::kOdd;
      return value == "O";
    case 2:
      line.data_bits = 8;
      return value == "8";
    case 3:
      line.stop_bits = 1;
      return value == "1";
  }
  return false;
}

bool ApplyOption(BytesView option, PortSettings& settings) {
  if (option == "RS") {
    settings.rts_on = false;
    return true;
  }
  const BytesView name = option.substr(0, 2);
  if (name != "CS" && name != "DS") return false;
  const std::optional<std::chrono::milliseconds> wait = LineWait(option.substr(2));
  if (!wait) return false;
  (name == "CS" ? settings.cts_wait : settings.dsr_wait) = *wait;
  return true;
}

std::optional<PortSettings> ParseFields(BytesView rest) {
  constexpr int kLineFields = 4;
  PortSettings settings;
  int index = 0;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const BytesView field = SkipLeadingSpace(rest.substr(0, comma));
    const bool applied = index < kLineFields ? ApplyLineField(index, field, settings.line)
                                             : ApplyOption(field, settings);
    if (!applied) return std::nullopt;
    ++index;
    if (comma == BytesView::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (index < kLineFields) return std::nullopt;
  return settings;
}

}  // namespace

bool IsUnusableDeviceString(BytesView text) {
  return text.empty() || text.find_first_of("*?") != BytesView::npos;
}

PortDevice ParsePortDevice(BytesView text) {
  const Bytes upper = UpperCaseAscii(text);
  const BytesView view(upper);
  PortDevice device;
  if (view.starts_with("COM1:")) {
    device.port = 1;
  } else if (view.starts_with("COM2:")) {
    device.port = 2;
  } else {
    return device;
  }
  device.settings = ParseFields(view.substr(5));
  return device;
}

}  // namespace ospush7
