#pragma once

namespace ospush7 {

// How glyphs of code page 437 reach the terminal.
enum class GlyphMode {
  kUtf8,   // every byte as its code page 437 character in UTF-8
  kAscii,  // 0x20-0x7E as themselves, everything else as '?'
};

}  // namespace ospush7
