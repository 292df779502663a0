#pragma once

#include <optional>

#include "base/bytes.h"
#include "base/program_end.h"

namespace ospush7 {

// The text form of a number: a sign character (blank or '-'), the value rounded to 7 significant
// digits in plain or exponent form, one blank. Not a number or infinite: fails with 6.
Bytes FormatNumber(float value, ProgramPosition at);

// The same text, or nothing for a value that is not a number or is infinite.
std::optional<Bytes> NumberText(float value);

}  // namespace ospush7
