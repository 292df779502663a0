#pragma once

#include <functional>
#include <optional>

#include "invocation/port_list_text.h"
#include "ports/port_list.h"

namespace ospush7 {

// How this platform finds its serial ports (without opening one) and spells the line that uses
// one.
struct PortListing {
  std::function<PortList()> gather;
  PortListStyle style;
};

// `ospush7 --help`, `ospush7 --version` and `ospush7 --list`, each alone on the command line: the
// text goes to standard output and the exit status comes back (0, or 1 when standard output
// refused it). Nothing for every other command line, which goes to the program unchanged. Needs
// no terminal.
std::optional<int> AnswerInformationRequest(int argc, const char* const* argv,
                                            const PortListing& listing);

}  // namespace ospush7
