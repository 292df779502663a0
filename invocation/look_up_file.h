#pragma once

#include "base/bytes.h"
#include "ports/file_lookup.h"

namespace ospush7 {

// The bare name of the first ordinary file that path names or matches, or "" when none does.
// A path ending in '/' stands for every file of that directory. '*' and '?' are wildcards in the
// last path component only; every other byte matches itself. Hidden names (starting with '.')
// and anything that is not a regular file never match. Never fails: every failure is "".
Bytes LookUpFile(FileLookup& files, BytesView path);

// Whether name matches pattern: '*' any run of bytes, '?' any one byte, all else itself.
bool MatchesPattern(BytesView pattern, BytesView name);

}  // namespace ospush7
