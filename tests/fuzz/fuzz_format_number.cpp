// FormatNumber over arbitrary 32-bit patterns, checked against a reference written another way:
// the exact decimal expansion of the value (a float is a dyadic rational), rounded to 18
// significant digits (nearest, ties to even), then to 7 with the 8th digit rounding half up.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/program_end.h"
#include "console/format_number.h"

namespace {

// Decimal digits, most significant first, of mantissa * factor^times.
std::vector<int> DigitsOf(std::uint32_t mantissa, int factor, int times) {
  std::vector<int> little;  // least significant first
  for (std::uint32_t m = mantissa; m != 0; m /= 10) little.push_back(static_cast<int>(m % 10));
  for (int i = 0; i < times; ++i) {
    int carry = 0;
    for (int& digit : little) {
      const int product = digit * factor + carry;
      digit = product % 10;
      carry = product / 10;
    }
    while (carry != 0) {
      little.push_back(carry % 10);
      carry /= 10;
    }
  }
  return {little.rbegin(), little.rend()};
}

// Rounds digits (value 0.d1d2... x 10^exponent) to `keep` digits; ties as asked.
void RoundDigits(std::vector<int>& digits, int& exponent, std::size_t keep, bool ties_to_even) {
  if (digits.size() <= keep) return;
  const int next = digits[keep];
  bool rest_nonzero = false;
  for (std::size_t i = keep + 1; i < digits.size(); ++i) rest_nonzero |= digits[i] != 0;
  digits.resize(keep);
  bool up = next > 5 || (next == 5 && (rest_nonzero || !ties_to_even));
  if (next == 5 && !rest_nonzero && ties_to_even) up = digits.back() % 2 == 1;
  if (!up) return;
  for (std::size_t i = keep; i-- > 0;) {
    if (++digits[i] < 10) return;
    digits[i] = 0;
  }
  digits.insert(digits.begin(), 1);
  digits.pop_back();
  ++exponent;
}

std::optional<std::string> Reference(std::uint32_t bits) {
  const std::uint32_t biased = (bits >> 23) & 0xFF;
  std::uint32_t mantissa = bits & 0x7FFFFF;
  if (biased == 0xFF) return std::nullopt;
  const bool negative = (bits >> 31) != 0;
  int power = -149;  // value = mantissa * 2^power
  if (biased != 0) {
    mantissa |= 0x800000;
    power = static_cast<int>(biased) - 150;
  }
  if (mantissa == 0) return std::string(" 0 ");

  std::vector<int> digits =
      power >= 0 ? DigitsOf(mantissa, 2, power) : DigitsOf(mantissa, 5, -power);
  int exponent = static_cast<int>(digits.size()) + (power < 0 ? power : 0);
  RoundDigits(digits, exponent, 18, true);
  RoundDigits(digits, exponent, 7, false);
  while (digits.size() > 1 && digits.back() == 0) digits.pop_back();

  std::string body;
  const int n = static_cast<int>(digits.size());
  auto digit = [&](int i) { return static_cast<char>('0' + digits[static_cast<std::size_t>(i)]); };
  if (exponent >= n && exponent <= 7) {
    for (int i = 0; i < n; ++i) body += digit(i);
    body.append(static_cast<std::size_t>(exponent - n), '0');
  } else if (exponent > 0 && exponent < n) {
    for (int i = 0; i < n; ++i) {
      if (i == exponent) body += '.';
      body += digit(i);
    }
  } else if (exponent <= 0 && n - exponent <= 7) {
    body = ".";
    body.append(static_cast<std::size_t>(-exponent), '0');
    for (int i = 0; i < n; ++i) body += digit(i);
  } else {
    body += digit(0);
    if (n > 1) {
      body += '.';
      for (int i = 1; i < n; ++i) body += digit(i);
    }
    body +=
        exponent > 7 ? "E+" + std::to_string(exponent - 1) : "E-" + std::to_string(1 - exponent);
  }
  return (negative ? "-" : " ") + body + " ";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t bits = 0;
  std::memcpy(&bits, data, 4);
  const float value = std::bit_cast<float>(bits);
  const std::optional<std::string> expected = Reference(bits);
  const std::optional<ospush7::Bytes> actual = ospush7::NumberText(value);
  if (expected != actual) std::abort();
  // FormatNumber gives the same text, and fails with 6 where there is none.
  try {
    if (ospush7::FormatNumber(value, ospush7::ProgramPosition{1}) != expected) std::abort();
  } catch (const ospush7::FailureRaised& failure) {
    if (expected || failure.code != 6) std::abort();
  }
  return 0;
}
