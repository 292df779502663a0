#pragma once

#include <optional>

namespace ospush7 {

// `ospush7 --help` and `ospush7 --version`, each alone on the command line: the text goes to
// standard output and the exit status comes back (0, or 1 when standard output refused it).
// Nothing for every other command line, which goes to the program unchanged. Needs no terminal.
std::optional<int> AnswerInformationRequest(int argc, const char* const* argv);

}  // namespace ospush7
