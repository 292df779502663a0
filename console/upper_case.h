#pragma once

#include "base/bytes.h"

namespace ospush7 {

// The text with a to z and the seven lower-case letters of code page 437 that have a capital
// (ä ö ü é ñ å ç) replaced by their capitals; every other byte stays. The length never changes.
Bytes UpperCase(BytesView text);

}  // namespace ospush7
