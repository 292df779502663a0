#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"

namespace ospush7 {

// The program's text is bytes of code page 437, as the command line was on a PC; Windows names
// are UTF-16. Bytes below 0x80 are the same characters; the others are their code page 437
// characters, and a character the code page lacks becomes '?'.
std::wstring WideFromBytes(BytesView bytes);
Bytes BytesFromWide(std::wstring_view text);

}  // namespace ospush7
