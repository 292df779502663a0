// Device strings: parsing never crashes, and every string it accepts opens with exactly the line
// settings it names (the only ones there are: 9600 baud, odd parity, 8 data bits, 1 stop bit).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "serial/port_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool unusable = ospush7::IsUnusableDeviceString(text);
  if (unusable != (text.empty() || text.find_first_of("*?") != std::string_view::npos)) {
    std::abort();
  }
  const ospush7::PortDevice device = ospush7::ParsePortDevice(text);
  if (device.port != 0 && device.port != 1 && device.port != 2) std::abort();
  if (device.settings) {
    if (device.port == 0) std::abort();
    const ospush7::LineFormat expected{9600, 8, ospush7::Parity::kOdd, 1};
    if (!(device.settings->line == expected)) std::abort();
    if (device.settings->cts_wait.count() < 0 || device.settings->dsr_wait.count() < 0) {
      std::abort();
    }
  }
  return 0;
}
