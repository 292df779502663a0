#pragma once

#include <cstdint>
#include <string>

namespace ospush7 {

// One key event of the Windows console (the fields of KEY_EVENT_RECORD the program reads).
struct ConsoleKeyEvent {
  bool key_down = true;
  std::uint16_t repeat_count = 1;
  std::uint16_t virtual_key = 0;
  char16_t character = 0;
  std::uint32_t control_keys = 0;  // dwControlKeyState
};

enum class KeyBytes {
  kNone,    // nothing to deliver (a release, a modifier on its own)
  kBytes,   // bytes were appended
  kEscape,  // the Escape key: ESC was appended, and it must reach the decoder on its own
};

// Appends the bytes that the console's key decoder reads as this key, the same keys as on a
// Linux terminal: Enter (13), Backspace (8) and Escape (27) from the virtual-key code whatever
// character comes with it, Left arrow as ESC [ D, every other key without a character (function
// keys, arrows, Alt+key) as a sequence that decodes to 0, characters as UTF-8 (the decoder maps
// them to code page 437, or 0).
KeyBytes AppendKeyBytes(const ConsoleKeyEvent& event, std::string& out);

}  // namespace ospush7
