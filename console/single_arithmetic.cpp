#include "console/single_arithmetic.h"

#include <cmath>
#include <limits>

#include "base/failure_codes.h"

namespace ospush7 {
namespace {

// Half-way between the largest single and 2^128: from here on, rounding gives infinity.
constexpr double kOverflowThreshold = 0x1.ffffffp127;

}  // namespace

float StoreSingle(double exact, ProgramPosition at) {
  const double magnitude = std::fabs(exact);
  if (!(magnitude < kOverflowThreshold)) ReportFailure(failure::kOverflow, at);
  constexpr double kLargest = std::numeric_limits<float>::max();
  // Between the largest single and the threshold the nearest value is the largest single; the
  // cast itself is only defined inside the range.
  if (magnitude > kLargest) return static_cast<float>(std::copysign(kLargest, exact));
  return static_cast<float>(exact);
}

std::int16_t RowNumberOf(float value, ProgramPosition at) {
  // nearbyint rounds in the current mode, which the program never changes from to-nearest-even.
  const double rounded = std::nearbyint(static_cast<double>(value));
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) ReportFailure(failure::kOverflow, at);
  return static_cast<std::int16_t>(rounded);
}

}  // namespace ospush7
