#pragma once

#include <string>
#include <string_view>

namespace ospush7 {

// Bytes of outside text (paths, arguments) as a log can hold them: printable ASCII as it is,
// backslash and every other byte as \xHH, so a line can never be split or forged.
std::string LogText(std::string_view bytes);

// Bytes of outside text as the line on standard error shows them: printable ASCII, backslash
// included (a Windows path reads as one), as it is; every other byte as \xHH, so the line never
// acts on a terminal.
std::string NoticeText(std::string_view bytes);

}  // namespace ospush7
