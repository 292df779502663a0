#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ospush7::cp437 {

// The character of a byte in code page 437 (0x00 is taken as a blank, U+0020; 0xFF is U+00A0).
char32_t CharacterOf(std::uint8_t code);

// The UTF-8 of the glyph shown for a byte: 1 to 3 bytes, never a control character; 0x00 and
// 0xFF are shown as a plain blank.
std::string_view GlyphUtf8(std::uint8_t code);
// The same glyph as one UTF-16 unit, for a console's cells.
char16_t GlyphUtf16(std::uint8_t code);

// The byte whose glyph is the given character, or nothing where code page 437 has none.
// U+00A0 (no-break space) is 0xFF; a blank is 0x20.
std::optional<std::uint8_t> CodeOf(char32_t character);

}  // namespace ospush7::cp437
