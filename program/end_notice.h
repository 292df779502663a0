#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/program_end.h"

namespace ospush7 {

// How far the image went: bytes handed to the serial channel, of the file's length.
struct ImageProgress {
  std::uint64_t sent = 0;
  std::int64_t length = 0;
};

// The line on standard error after a failing end or a Break, without the "ospush7: " in front
// and the newline behind; the screen shows the same end in its own way. Bytes outside printable
// ASCII in names and paths come as \xHH, so the line never acts on a terminal.
// The cause the failing place gave (else the failure's meaning and report), then what the
// program was doing there or how far the image went, unless the cause stands alone.
std::string FailureNotice(const FailureRaised& failure, std::optional<ImageProgress> progress);
// A failing end that is no failure report ("Cannot Find", the failure advice).
std::string FailedEndNotice(const ProgramEnded& end);
// source: what made the break request ("Ctrl+\", "SIGTERM"), empty when not known.
std::string BreakNotice(std::string_view source, std::optional<ImageProgress> progress);

}  // namespace ospush7
