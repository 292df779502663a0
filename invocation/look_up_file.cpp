#include "invocation/look_up_file.h"

#include "base/device_names.h"

namespace ospush7 {
namespace {

bool HasWildcard(BytesView text) {
  return text.find_first_of("*?") != BytesView::npos;
}

bool IsHidden(BytesView name) {
  return !name.empty() && name.front() == '.';
}

char Folded(char c, bool case_blind) {
  return case_blind && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool NamesDevice(BytesView name) {
  return !ReservedDeviceName(name).empty();
}

std::size_t DirectoryLength(BytesView path, const PathRules& rules) {
  const std::size_t separator = path.find_last_of(rules.separators);
  if (separator != BytesView::npos) return separator + 1;
  if (rules.drive_letters && path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
    return 2;
  }
  return 0;
}

bool IsRootedPath(BytesView path, const PathRules& rules) {
  if (path.empty()) return false;
  if (rules.separators.find(path.front()) != BytesView::npos) return true;
  return rules.drive_letters && path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':';
}

bool MatchesPattern(BytesView pattern, BytesView name, bool case_blind) {
  // Greedy match with one backtrack point: the last '*' seen absorbs one more byte on a mismatch.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = BytesView::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Folded(pattern[p], case_blind) ==
                                                               Folded(name[n], case_blind))) {
      ++p;
      ++n;
    } else if (star != BytesView::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Bytes LookUpFile(FileLookup& files, BytesView path) {
  if (path.empty()) return {};
  const PathRules rules = files.Rules();
  Bytes full(path);
  if (rules.separators.find(full.back()) != BytesView::npos) full += '*';

  // The directory keeps its trailing separator, so "/x" lists "/" and "x" lists the current one.
  const std::size_t split = DirectoryLength(full, rules);
  const BytesView directory = BytesView(full).substr(0, split);
  const BytesView name = BytesView(full).substr(split);
  if (HasWildcard(directory)) return {};

  // A device name opens the device whatever the directory holds, so it never names an image.
  const auto never_matches = [&](BytesView entry) {
    return IsHidden(entry) || (rules.device_names && NamesDevice(entry));
  };
  if (!HasWildcard(name)) {
    if (never_matches(name) || files.KindOf(full) != FileLookup::Kind::kOrdinary) return {};
    return Bytes(name);
  }
  for (const Bytes& entry : files.ListDirectory(directory)) {
    if (never_matches(entry) || !MatchesPattern(name, entry, rules.case_blind)) continue;
    Bytes entry_path(directory);
    entry_path += entry;
    if (files.KindOf(entry_path) == FileLookup::Kind::kOrdinary) return entry;
  }
  return {};
}

}  // namespace ospush7
