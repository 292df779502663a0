#pragma once

#include <optional>
#include <span>
#include <string>

#include "app/platform.h"
#include "base/bytes.h"

namespace ospush7 {

// The requests answered on standard output before the terminal is looked at, so that they work
// without one.
enum class InformationRequest {
  kHelp,     // ospush7 --help
  kVersion,  // ospush7 --version
  kList,     // ospush7 --list
};

// The request the command line makes: the option alone on it. Nothing for every other command
// line, which goes to the program unchanged.
std::optional<InformationRequest> InformationRequestOf(std::span<const Bytes> arguments);

// The texts, the one template of each filled with the platform's facts.
std::string HelpText(const PlatformFacts& facts);
std::string VersionText(const PlatformFacts& facts);

}  // namespace ospush7
