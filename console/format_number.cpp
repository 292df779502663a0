#include "console/format_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/failure_codes.h"

namespace ospush7 {
namespace {

constexpr int kExpansionDigits = 18;
constexpr int kShownDigits = 7;

// Significant digits d1 d2 ... and the exponent E with value = 0.d1d2... x 10^E.
struct Decimal {
  char digits[kExpansionDigits];
  int exponent;
};

// The decimal expansion of a positive finite value to 18 significant digits, rounded to nearest.
Decimal ExpandDecimal(double magnitude) {
  Decimal decimal{};
  if (magnitude < 1e18 && magnitude == std::floor(magnitude)) {
    // A whole number of at most 18 digits (every counter of the program): its digits are exact.
    char text[20];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<std::uint64_t>(magnitude));
    const auto length = static_cast<int>(end.ptr - text);
    for (int i = 0; i < kExpansionDigits; ++i) decimal.digits[i] = i < length ? text[i] : '0';
    decimal.exponent = length;
    return decimal;
  }
  // "d.ddddddddddddddddde+XX": 1 + 1 + 17 + 2 + up to 3 exponent digits.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, magnitude,
                                    std::chars_format::scientific, kExpansionDigits - 1);
  decimal.digits[0] = text[0];
  for (int i = 1; i < kExpansionDigits; ++i) decimal.digits[i] = text[i + 1];
  const char* exponent_text = text + kExpansionDigits + 2;  // after 'e'
  int exponent = 0;
  std::from_chars(exponent_text + (*exponent_text == '+' ? 1 : 0), result.ptr, exponent);
  decimal.exponent = exponent + 1;
  return decimal;
}

char* AppendDecimal(char* out, int value) {
  return std::to_chars(out, out + 8, value).ptr;
}

// Rounds the expansion to the shown digits, the 8th rounding the 7th half up; returns how many
// of them are significant (trailing zeros dropped, at least one).
int RoundToShownDigits(Decimal& decimal) {
  char* digits = decimal.digits;
  if (digits[kShownDigits] >= '5') {
    int i = kShownDigits - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';
      ++decimal.exponent;
    }
  }
  int n = kShownDigits;
  while (n > 1 && digits[n - 1] == '0') --n;
  return n;
}

// The n significant digits in plain notation where that takes at most 7 digits.
char* AppendPlain(const Decimal& decimal, int n, char* out) {
  const char* digits = decimal.digits;
  const int exponent = decimal.exponent;
  if (exponent >= n) {
    for (int i = 0; i < n; ++i) *out++ = digits[i];
    for (int i = n; i < exponent; ++i) *out++ = '0';
  } else if (exponent > 0) {
    for (int i = 0; i < exponent; ++i) *out++ = digits[i];
    *out++ = '.';
    for (int i = exponent; i < n; ++i) *out++ = digits[i];
  } else {
    *out++ = '.';
    for (int i = exponent; i < 0; ++i) *out++ = '0';
    for (int i = 0; i < n; ++i) *out++ = digits[i];
  }
  return out;
}

// The n significant digits as d.dddddd, then E and the signed exponent.
char* AppendScientific(const Decimal& decimal, int n, char* out) {
  *out++ = decimal.digits[0];
  if (n > 1) {
    *out++ = '.';
    for (int i = 1; i < n; ++i) *out++ = decimal.digits[i];
  }
  *out++ = 'E';
  if (decimal.exponent > kShownDigits) {
    *out++ = '+';
    return AppendDecimal(out, decimal.exponent - 1);
  }
  *out++ = '-';
  return AppendDecimal(out, 1 - decimal.exponent);
}

}  // namespace

std::optional<Bytes> NumberText(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (value == 0.0F) return Bytes(" 0 ");  // -0 included: zero has the blank sign

  Decimal decimal = ExpandDecimal(std::fabs(static_cast<double>(value)));
  const int n = RoundToShownDigits(decimal);
  const int exponent = decimal.exponent;
  const bool plain = (exponent >= n && exponent <= kShownDigits) ||
                     (exponent > 0 && exponent < n) ||
                     (exponent <= 0 && n - exponent <= kShownDigits);

  char text[24];
  char* out = text;
  *out++ = value < 0 ? '-' : ' ';
  out = plain ? AppendPlain(decimal, n, out) : AppendScientific(decimal, n, out);
  *out++ = ' ';
  return Bytes(text, out);
}

Bytes FormatNumber(float value, ProgramPosition at) {
  std::optional<Bytes> text = NumberText(value);
  if (!text) ReportFailure(failure::kOverflow, at);
  return *std::move(text);
}

}  // namespace ospush7
