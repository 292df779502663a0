#pragma once

#include <windows.h>

#include <string>

namespace ospush7 {

// The first field in which the DCB a port reads back (GetCommState) differs from the one it was
// given (SetCommState), as "Parity 0, not 1"; empty when the port kept every field that the
// program sets. A port without control lines (a pseudo-terminal behind wine) keeps neither
// parity nor the DTR and RTS modes, as a Linux pseudo-terminal drops PARENB.
std::string DcbDifference(const DCB& wanted, const DCB& read_back, bool has_control_lines);

}  // namespace ospush7
