#pragma once

#include "base/bytes.h"

namespace ospush7 {

// The first item of a typed entry: blanks, tabs and line feeds at its start are skipped; after a
// double quote the item runs to the next double quote or the end; otherwise it runs to the first
// comma or the end, blanks at its end included.
Bytes FirstItem(BytesView entry);

}  // namespace ospush7
