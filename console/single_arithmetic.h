#pragma once

#include <cstdint>

#include "base/program_end.h"

namespace ospush7 {

// Stores the exact result of an expression as a single-precision number: rounded once to the
// nearest value, ties to even. A result too large for single precision (or not a number) fails
// with 6. The program's sums (a counter plus a small whole number, a 32-bit count minus 1) are
// exact in double, so `StoreSingle(double(counter) + 1.0, at)` rounds exactly once.
float StoreSingle(double exact, ProgramPosition at);

// The row number of a value for PlaceCursor: rounded to the nearest integer, ties to even;
// outside -32768 to 32767 (or not a number) it fails with 6.
std::int16_t RowNumberOf(float value, ProgramPosition at);

}  // namespace ospush7
