#include "console/upper_case.h"

#include <array>
#include <cstdint>

namespace ospush7 {
namespace {

constexpr std::array<std::uint8_t, 256> kCapitals = [] {
  std::array<std::uint8_t, 256> table{};
  for (int code = 0; code < 256; ++code) table[code] = static_cast<std::uint8_t>(code);
  for (int code = 'a'; code <= 'z'; ++code) table[code] = static_cast<std::uint8_t>(code - 0x20);
  table[0x84] = 0x8E;  // ä Ä
  table[0x94] = 0x99;  // ö Ö
  table[0x81] = 0x9A;  // ü Ü
  table[0x82] = 0x90;  // é É
  table[0xA4] = 0xA5;  // ñ Ñ
  table[0x86] = 0x8F;  // å Å
  table[0x87] = 0x80;  // ç Ç
  return table;
}();

}  // namespace

Bytes UpperCase(BytesView text) {
  Bytes result(text);
  for (char& c : result) c = static_cast<char>(kCapitals[static_cast<std::uint8_t>(c)]);
  return result;
}

}  // namespace ospush7
