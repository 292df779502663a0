#include "host/windows/key_events.h"

namespace ospush7 {
namespace {

// The virtual-key codes and control-key flags of the Windows console (winuser.h, wincon.h),
// spelt out so that this file builds and is tested anywhere.
constexpr std::uint16_t kVkBack = 0x08;
constexpr std::uint16_t kVkReturn = 0x0D;
constexpr std::uint16_t kVkEscape = 0x1B;
constexpr std::uint16_t kVkLeft = 0x25;
constexpr std::uint32_t kRightAlt = 0x0001;
constexpr std::uint32_t kLeftAlt = 0x0002;
constexpr std::uint32_t kRightCtrl = 0x0004;
constexpr std::uint32_t kLeftCtrl = 0x0008;

// Shift, Ctrl, Alt, the lock keys and the Windows keys give no key of their own.
bool IsModifierOnly(std::uint16_t vk) {
  switch (vk) {
    case 0x10:  // VK_SHIFT
    case 0x11:  // VK_CONTROL
    case 0x12:  // VK_MENU
    case 0x14:  // VK_CAPITAL
    case 0x5B:  // VK_LWIN
    case 0x5C:  // VK_RWIN
    case 0x90:  // VK_NUMLOCK
    case 0x91:  // VK_SCROLL
      return true;
    default:
      return vk >= 0xA0 && vk <= 0xA5;  // VK_LSHIFT .. VK_RMENU
  }
}

// A sequence the decoder takes as one key of value 0.
constexpr std::string_view kNoCharacter = "\x1b[Z";

void AppendUtf8(char16_t character, std::string& out) {
  const auto c = static_cast<unsigned>(character);
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

KeyBytes AppendKeyBytes(const ConsoleKeyEvent& event, std::string& out) {
  if (!event.key_down || IsModifierOnly(event.virtual_key)) return KeyBytes::kNone;
  const int repeat = event.repeat_count == 0 ? 1 : event.repeat_count;
  const bool alt = (event.control_keys & (kLeftAlt | kRightAlt)) != 0;
  const bool ctrl = (event.control_keys & (kLeftCtrl | kRightCtrl)) != 0;
  const char16_t c = event.character;

  std::string one;
  if (event.virtual_key == kVkEscape || (c == 0x1B && !alt)) {
    // Repeats of Escape are separate keys, each decided on its own.
    out += '\x1b';
    return KeyBytes::kEscape;
  }
  if (event.virtual_key == kVkReturn) {
    one = "\r";
  } else if (event.virtual_key == kVkBack) {
    one = "\x08";
  } else if (event.virtual_key == kVkLeft && c == 0) {
    one = "\x1b[D";
  } else if (c == 0 || (alt && !ctrl) || (c >= 0xD800 && c <= 0xDFFF)) {
    // No character, Alt+key (Ctrl+Alt is AltGr, which gives characters), or half of a character
    // outside the code page.
    one = kNoCharacter;
  } else {
    AppendUtf8(c, one);
  }
  for (int i = 0; i < repeat; ++i) out += one;
  return KeyBytes::kBytes;
}

}  // namespace ospush7
