#pragma once

#include <string>
#include <string_view>

namespace ospush7 {

// Bytes of outside text (paths, arguments) as a log can hold them: printable ASCII as it is,
// backslash and every other byte as \xHH, so a line can never be split or forged.
std::string LogText(std::string_view bytes);

}  // namespace ospush7
