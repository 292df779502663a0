#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "ports/file_lookup.h"

namespace ospush7 {

// The bare name of the first ordinary file that path names or matches, or "" when none does.
// A path ending in a separator ('/'; '\\' or '/' with the Windows rules) stands for every file of
// that directory. '*' and '?' are wildcards in the
// last path component only; every other byte matches itself. Hidden names (starting with '.')
// and anything that is not a regular file never match, nor, with the Windows rules, a device
// name. Never fails: every failure is "".
Bytes LookUpFile(FileLookup& files, BytesView path);

// Whether a file name is one that Windows keeps for a device in every directory: CON, PRN, AUX,
// NUL, COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$, in any case, with or without an extension
// ("nul.txt"), blanks before the extension or a colon behind ("CON:").
bool NamesDevice(BytesView name);

// Whether name matches pattern: '*' any run of bytes, '?' any one byte, all else itself (ASCII
// letters of either case, when case_blind).
bool MatchesPattern(BytesView pattern, BytesView name, bool case_blind = false);

// Where the directory part of a path ends: one past its last separator (or past a drive "C:"),
// 0 when the path has no directory part.
std::size_t DirectoryLength(BytesView path, const PathRules& rules);

// Whether a path names its place without the current directory: it starts with a separator or,
// with drive letters, with "C:".
bool IsRootedPath(BytesView path, const PathRules& rules);

}  // namespace ospush7
