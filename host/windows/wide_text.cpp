#include "host/windows/wide_text.h"

#include <cstdint>
#include <optional>

#include "base/cp437.h"

namespace ospush7 {

std::wstring WideFromBytes(BytesView bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto code = static_cast<std::uint8_t>(c);
    text += static_cast<wchar_t>(code < 0x80 ? code : cp437::CharacterOf(code));
  }
  return text;
}

Bytes BytesFromWide(std::wstring_view text) {
  Bytes bytes;
  bytes.reserve(text.size());
  for (const wchar_t c : text) {
    if (c < 0x80) {
      bytes += static_cast<char>(c);
      continue;
    }
    const std::optional<std::uint8_t> code = cp437::CodeOf(static_cast<char32_t>(c));
    bytes += code && *code >= 0x80 ? static_cast<char>(*code) : '?';
  }
  return bytes;
}

}  // namespace ospush7
