/*
 * Compares two sets of serial port settings field by field through one table and words the first
 * mismatch, with the value read back first.
 */
#include "host/windows/dcb_check.h"

#include <string_view>

namespace ospush7 {
namespace {

std::string Differs(std::string_view field, unsigned read_back, unsigned wanted) {
  return std::string(field) + " " + std::to_string(read_back) + ", not " + std::to_string(wanted);
}

}  // namespace

std::string DcbDifference(const DCB& wanted, const DCB& read_back, bool has_control_lines) {
  struct Field {
    std::string_view name;
    unsigned wanted;
    unsigned read_back;
    bool needs_control_lines;
  };
  // The order of the rows decides which difference is reported: if both BaudRate and StopBits
  // differ, only BaudRate is named. A field without a row is not compared, so one that the program
  // starts to set needs a row too.
  const Field fields[] = {
      {"BaudRate", wanted.BaudRate, read_back.BaudRate, false},
      {"ByteSize", wanted.ByteSize, read_back.ByteSize, false},
      {"Parity", wanted.Parity, read_back.Parity, true},
      {"StopBits", wanted.StopBits, read_back.StopBits, false},
      {"fBinary", wanted.fBinary, read_back.fBinary, false},
      {"fParity", wanted.fParity, read_back.fParity, true},
      {"fOutxCtsFlow", wanted.fOutxCtsFlow, read_back.fOutxCtsFlow, false},
      {"fOutxDsrFlow", wanted.fOutxDsrFlow, read_back.fOutxDsrFlow, false},
      {"fDtrControl", wanted.fDtrControl, read_back.fDtrControl, true},
      {"fDsrSensitivity", wanted.fDsrSensitivity, read_back.fDsrSensitivity, false},
      {"fOutX", wanted.fOutX, read_back.fOutX, false},
      {"fInX", wanted.fInX, read_back.fInX, false},
      {"fRtsControl", wanted.fRtsControl, read_back.fRtsControl, true},
  };
  for (const Field& field : fields) {
    // Without control lines, Parity, fParity, fDtrControl and fRtsControl are passed over, so a
    // port that drops them can still give an empty result.
    if (field.needs_control_lines && !has_control_lines) continue;
    if (field.read_back != field.wanted) return Differs(field.name, field.read_back, field.wanted);
  }
  return {};
}

}  // namespace ospush7
