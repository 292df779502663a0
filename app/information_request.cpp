/*
 * Recognises a command line that asks only for information and builds the help and version texts.
 * Each text starts as a template with names in braces, and the platform's facts are put in their
 * place. The help then has its long paragraph lines broken, which must come second because a
 * line's length is known only once it is filled. No state is kept and nothing is printed here: the
 * texts go back to the caller.
 */
#include "app/information_request.h"

#include <string_view>
#include <utility>

namespace ospush7 {
namespace {

// {name} stands for a fact. A line that starts with a word (not indented) is a paragraph: once
// filled, it is broken at blanks into lines of at most kWidth columns. Indented lines (options,
// variables, statuses) stay as they are.
constexpr std::string_view kHelpTemplate =
    R"(Usage: ospush7 PORT IMAGE
Load an operating-system image into a Q7R CPU module over a serial port.

  PORT   1 for COM1 or 2 for COM2, followed by exactly one blank
  IMAGE  the image file, looked for as typed and then in the current directory

ospush7 asks its questions {screen} and sends the image at 9600 baud, odd parity, 8 data bits, 1 stop bit. {break_keys}

      --list     {list_does}, and exit
      --help     display this help and exit
      --version  output version information and exit

{list_hint}Environment:
  OSPUSH7_COM1  the {port_kind} of COM1 (default {com1_default}), e.g. {com1_example}
  OSPUSH7_COM2  the {port_kind} of COM2 (default {com2_default})
  OSPUSH7_LOG   a file the diagnostic log is appended to (none when unset)

Exit status:
  0    step (7) was shown: the image was sent (not: the CPU took it)
  1    a failure report, "Cannot Find", the failure advice, or no {terminal_name}
  2    the usage screen
  130  Break ({break_ways})

After a failure or a Break, one line on standard error tells the cause.

Full documentation: {manual}
)";

// OSPUSH7_VERSION must expand to a string literal, since it is joined to its neighbours at compile
// time.
constexpr std::string_view kVersionTemplate =
    "ospush7 " OSPUSH7_VERSION
    "\n"
    "Q7R Operating System Download Utility, after version 1.1 of 5/9/97, for {name}.\n"
    "Copyright (c) 2026 The ospush7 developers.\n"
    "License MIT: the LICENSE file of the sources and the package's copyright file.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Compared with byte counts, so a byte is taken as one column; this holds for ASCII text.
constexpr std::size_t kWidth = 80;

// A name not in the table gives an empty view, so a misspelt placeholder vanishes from the text
// without an error. The table is local but holds only views, so the value returned outlives it.
std::string_view FactNamed(std::string_view name, const PlatformFacts& facts) {
  const std::pair<std::string_view, std::string_view> named[] = {
      {"name", facts.name},
      {"screen", facts.screen},
      {"break_keys", facts.break_keys},
      {"break_ways", facts.break_ways},
      {"terminal_name", facts.terminal_name},
      {"port_kind", facts.port_kind},
      {"com1_default", facts.com1_default},
      {"com2_default", facts.com2_default},
      {"com1_example", facts.com1_example},
      {"manual", facts.manual},
      {"list_does", facts.list_does},
      {"list_hint", facts.list_hint},
  };
  for (const auto& [fact, value] : named) {
    if (fact == name) return value;
  }
  return {};
}

// Copies the text up to a brace, then the fact, then goes on after the closing brace: "for
// {name}." becomes "for Linux." A fact's own text is not searched again, so braces inside it would
// stay.
std::string Filled(std::string_view text, const PlatformFacts& facts) {
  std::string filled;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find('{', at);
    // With no opening brace left, close is npos too, so one test covers both ends: the rest, even
    // a lone "{", is copied as it stands.
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) {
      filled += text.substr(at);
      break;
    }
    filled += text.substr(at, open - at);
    filled += FactNamed(text.substr(open + 1, close - open - 1), facts);
    at = close + 1;
  }
  return filled;
}

// Each paragraph line longer than kWidth broken at the last blank that lets its start fit.
std::string Wrapped(std::string_view text) {
  std::string wrapped;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (line.size() > kWidth && line.front() != ' ') {
      // The search starts at index 80, not 79: a blank there leaves exactly 80 columns before it.
      // The blank itself is dropped. Where the first 81 bytes hold none, the line stays whole.
      const std::size_t blank = line.rfind(' ', kWidth);
      if (blank == std::string_view::npos || blank == 0) break;
      wrapped += line.substr(0, blank);
      wrapped += '\n';
      line.remove_prefix(blank + 1);
    }
    wrapped += line;
    if (end != std::string_view::npos) wrapped += '\n';
  }
  return wrapped;
}

}  // namespace

std::optional<InformationRequest> InformationRequestOf(std::span<const Bytes> arguments) {
  // The program's name counts as one, so two means a single argument, and "--help --version" is no
  // request. The test also makes reading arguments[1] valid.
  if (arguments.size() != 2) return std::nullopt;
  if (arguments[1] == "--help") return InformationRequest::kHelp;
  if (arguments[1] == "--version") return InformationRequest::kVersion;
  if (arguments[1] == "--list") return InformationRequest::kList;
  return std::nullopt;
}

std::string HelpText(const PlatformFacts& facts) {
  return Wrapped(Filled(kHelpTemplate, facts));
}

std::string VersionText(const PlatformFacts& facts) {
  // Not wrapped, so these lines keep the breaks of the template, however long a fact makes them.
  return Filled(kVersionTemplate, facts);
}

}  // namespace ospush7
