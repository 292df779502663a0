#include "invocation/look_up_file.h"

namespace ospush7 {
namespace {

bool HasWildcard(BytesView text) {
  return text.find_first_of("*?") != BytesView::npos;
}

bool IsHidden(BytesView name) {
  return !name.empty() && name.front() == '.';
}

}  // namespace

bool MatchesPattern(BytesView pattern, BytesView name) {
  // Greedy match with one backtrack point: the last '*' seen absorbs one more byte on a mismatch.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = BytesView::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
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
  Bytes full(path);
  if (full.back() == '/') full += '*';

  const std::size_t slash = full.rfind('/');
  // The directory keeps its trailing slash, so "/x" lists "/" and "x" lists the current one.
  const BytesView directory =
      slash == Bytes::npos ? BytesView{} : BytesView(full).substr(0, slash + 1);
  const BytesView name = slash == Bytes::npos ? BytesView(full) : BytesView(full).substr(slash + 1);
  if (HasWildcard(directory)) return {};

  if (!HasWildcard(name)) {
    if (IsHidden(name) || files.KindOf(full) != FileLookup::Kind::kOrdinary) return {};
    return Bytes(name);
  }
  for (const Bytes& entry : files.ListDirectory(directory)) {
    if (IsHidden(entry) || !MatchesPattern(name, entry)) continue;
    Bytes entry_path(directory);
    entry_path += entry;
    if (files.KindOf(entry_path) == FileLookup::Kind::kOrdinary) return entry;
  }
  return {};
}

}  // namespace ospush7
