// The DCB a port reads back against the one it was given.

#include "host/windows/dcb_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ospush7 {
namespace {

// Returns the baseline by value, so a row can alter its copy without touching the next one. DCB
// dcb{} zeroes what is not set here, which is why the flow-control rows expect "not 0". ODDPARITY
// is 1 and ONESTOPBIT is 0, as the expected texts print them.
DCB Wanted() {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 9600;
  dcb.ByteSize = 8;
  dcb.Parity = ODDPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = TRUE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  return dcb;
}

TEST(DcbCheckTest, EveryFieldTheProgramSetsIsCompared) {
  struct Row {
    const char* name;
    std::function<void(DCB&)> change;
    std::string with_lines;     // a real port
    std::string without_lines;  // a pseudo-terminal behind wine
  };
  // An empty text means that no difference is reported. In the second column the parity, RTS and
  // DTR changes go unreported, while speed, data bits, stop bits and the flow-control flags are
  // still compared.
  const std::vector<Row> rows = {
      {"kept", [](DCB&) {}, "", ""},
      {"speed", [](DCB& d) { d.BaudRate = 38400; }, "BaudRate 38400, not 9600",
       "BaudRate 38400, not 9600"},
      {"data bits", [](DCB& d) { d.ByteSize = 7; }, "ByteSize 7, not 8", "ByteSize 7, not 8"},
      {"even parity", [](DCB& d) { d.Parity = EVENPARITY; }, "Parity 2, not 1", ""},
      {"parity dropped",
       [](DCB& d) {
         // Two fields change here, yet the expected text names Parity alone.
         d.Parity = NOPARITY;
         d.fParity = FALSE;
       },
       "Parity 0, not 1", ""},
      {"two stop bits", [](DCB& d) { d.StopBits = TWOSTOPBITS; }, "StopBits 2, not 0",
       "StopBits 2, not 0"},
      {"CTS flow", [](DCB& d) { d.fOutxCtsFlow = TRUE; }, "fOutxCtsFlow 1, not 0",
       "fOutxCtsFlow 1, not 0"},
      {"DSR flow", [](DCB& d) { d.fOutxDsrFlow = TRUE; }, "fOutxDsrFlow 1, not 0",
       "fOutxDsrFlow 1, not 0"},
      {"XON/XOFF out", [](DCB& d) { d.fOutX = TRUE; }, "fOutX 1, not 0", "fOutX 1, not 0"},
      {"XON/XOFF in", [](DCB& d) { d.fInX = TRUE; }, "fInX 1, not 0", "fInX 1, not 0"},
      {"RTS handshake", [](DCB& d) { d.fRtsControl = RTS_CONTROL_HANDSHAKE; },
       "fRtsControl 2, not 0", ""},
      {"DTR off", [](DCB& d) { d.fDtrControl = DTR_CONTROL_DISABLE; }, "fDtrControl 0, not 1", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DCB read_back = Wanted();
    row.change(read_back);
    // The third argument selects the column: true compares the parity and line-control settings
    // too, false leaves them out.
    EXPECT_EQ(DcbDifference(Wanted(), read_back, true), row.with_lines);
    EXPECT_EQ(DcbDifference(Wanted(), read_back, false), row.without_lines);
  }
}

}  // namespace
}  // namespace ospush7
