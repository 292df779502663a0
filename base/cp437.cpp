#include "base/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace ospush7::cp437 {
namespace {

// Code page 437 with the graphic characters of the PC text screen for 0x01-0x1F and 0x7F.
constexpr std::array<char32_t, 256> kCharacters = [] {
  std::array<char32_t, 256> table{};
  constexpr char32_t kLow[32] = {
      0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0x00
      0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 0x08
      0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 0x10
      0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 0x18
  };
  constexpr char32_t kHigh[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
      0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
      0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
      0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
      0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
      0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
      0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
      0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
      0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
      0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
  };
  for (int code = 0; code < 32; ++code) table[code] = kLow[code];
  for (int code = 0x20; code < 0x7F; ++code) table[code] = static_cast<char32_t>(code);
  table[0x7F] = 0x2302;
  for (int code = 0; code < 128; ++code) table[0x80 + code] = kHigh[code];
  return table;
}();

struct Glyph {
  char bytes[3];
  std::uint8_t size;
};

constexpr Glyph EncodeUtf8(char32_t c) {
  if (c < 0x80) return {{static_cast<char>(c), 0, 0}, 1};
  if (c < 0x800) {
    return {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}, 2};
  }
  return {{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
           static_cast<char>(0x80 | (c & 0x3F))},
          3};
}

// 0xFF is the no-break space: shown as a plain blank.
constexpr char32_t Shown(std::uint8_t code) {
  return code == 0xFF ? U' ' : kCharacters[code];
}

constexpr std::array<Glyph, 256> kGlyphs = [] {
  std::array<Glyph, 256> glyphs{};
  for (int code = 0; code < 256; ++code) glyphs[code] = EncodeUtf8(Shown(code));
  return glyphs;
}();

// Every code whose character is not plain ASCII, sorted by character, for the reverse look-up.
constexpr auto kByCharacter = [] {
  std::array<std::pair<char32_t, std::uint8_t>, 160> entries{};
  std::size_t n = 0;
  for (int code = 1; code < 256; ++code) {
    if (kCharacters[code] >= 0x80)
      entries[n++] = {kCharacters[code], static_cast<std::uint8_t>(code)};
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}();

}  // namespace

char32_t CharacterOf(std::uint8_t code) {
  return kCharacters[code];
}

char16_t GlyphUtf16(std::uint8_t code) {
  // Every character of the table is in the Basic Multilingual Plane: one UTF-16 unit.
  return static_cast<char16_t>(Shown(code));
}

std::string_view GlyphUtf8(std::uint8_t code) {
  const Glyph& glyph = kGlyphs[code];
  return {glyph.bytes, glyph.size};
}

std::optional<std::uint8_t> CodeOf(char32_t character) {
  if (character >= 0x20 && character < 0x7F) return static_cast<std::uint8_t>(character);
  const auto* it = std::lower_bound(
      kByCharacter.begin(), kByCharacter.end(), character,
      [](const std::pair<char32_t, std::uint8_t>& entry, char32_t c) { return entry.first < c; });
  if (it == kByCharacter.end() || it->first != character) return std::nullopt;
  return it->second;
}

}  // namespace ospush7::cp437
