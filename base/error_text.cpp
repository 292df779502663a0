#include "base/error_text.h"

#include <cstring>

namespace ospush7 {

std::string ErrorText(int error_number) {
  std::string text = std::strerror(error_number);
  if (const char* name = strerrorname_np(error_number); name != nullptr) {
    text += " (";
    text += name;
    text += ')';
  }
  return text;
}

}  // namespace ospush7
