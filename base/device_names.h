#pragma once

#include <string>
#include <string_view>

namespace ospush7 {

// Windows keeps these names for its devices in every folder: CON, PRN, AUX, NUL, COM1 to COM9,
// LPT1 to LPT9, CONIN$ and CONOUT$, in any case, with any extension, and with blanks or a colon
// after them ("nul.txt", "COM1:", "aux .log"). name is the last part of a path; the device's
// name in capitals, or empty when the name is none. Both the image lookup (in the program's
// bytes) and the Windows host (in UTF-16) ask it.
template <typename Char>
std::string ReservedDeviceName(std::basic_string_view<Char> name) {
  std::basic_string_view<Char> base = name.substr(0, name.find_first_of(Char{'.'}));
  base = base.substr(0, base.find_first_of(Char{':'}));
  while (!base.empty() && base.back() == Char{' '}) base.remove_suffix(1);
  std::string upper;
  for (const Char c : base) {
    if (c < Char{0x20} || c > Char{0x7e}) return {};
    const char ascii = static_cast<char>(c);
    upper += ascii >= 'a' && ascii <= 'z' ? static_cast<char>(ascii - 'a' + 'A') : ascii;
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$") {
    return upper;
  }
  const bool numbered = upper.size() == 4 &&
                        (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
                        upper[3] <= '9';
  return numbered ? upper : std::string();
}

}  // namespace ospush7
