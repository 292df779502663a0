#include "base/log_text.h"

#include <cstdio>

namespace ospush7 {
namespace {

std::string Escaped(std::string_view bytes, bool backslash_as_is) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && (byte != '\\' || backslash_as_is)) {
      text += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

}  // namespace

std::string LogText(std::string_view bytes) {
  return Escaped(bytes, false);
}

std::string NoticeText(std::string_view bytes) {
  return Escaped(bytes, true);
}

}  // namespace ospush7
