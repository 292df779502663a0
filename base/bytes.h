#pragma once

#include <string>
#include <string_view>

namespace ospush7 {

// Byte strings of the program: 8-bit characters with an explicit length; any value, 0 included.
using Bytes = std::string;
using BytesView = std::string_view;

}  // namespace ospush7
