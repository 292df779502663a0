// The command-tail split and the lookup pattern: only '*' and '?' are ever wildcards, and only
// in the last path component; the split is exactly characters 1-2 and 3 on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "invocation/judge_invocation.h"
#include "invocation/look_up_file.h"
#include "tests/doubles/fake_file_lookup.h"

namespace {

// An independent matcher: a table over pattern and name prefixes.
bool ReferenceMatch(std::string_view pattern, std::string_view name) {
  std::vector<std::vector<bool>> can(pattern.size() + 1, std::vector<bool>(name.size() + 1));
  can[0][0] = true;
  for (std::size_t p = 1; p <= pattern.size(); ++p) {
    for (std::size_t n = 0; n <= name.size(); ++n) {
      const char c = pattern[p - 1];
      if (c == '*') {
        can[p][n] = can[p - 1][n] || (n > 0 && can[p][n - 1]);
      } else if (n > 0) {
        can[p][n] = can[p - 1][n - 1] && (c == '?' || c == name[n - 1]);
      }
    }
  }
  return can[pattern.size()][name.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Pattern against name, split at the first NUL byte of the input.
  const std::size_t split = input.find('\0');
  if (split != std::string_view::npos) {
    const std::string_view pattern = input.substr(0, split);
    const std::string_view name = input.substr(split + 1);
    if (pattern.size() < 64 && name.size() < 64 &&
        ospush7::MatchesPattern(pattern, name) != ReferenceMatch(pattern, name)) {
      std::abort();
    }
  }

  ospush7::FakeFileLookup files(ospush7::Bytes("/work"));
  files.AddFile("/work/OS.IMG");
  files.AddFile("/work/a[1]\\b.bin");
  files.AddFile("/work/.hidden");
  files.AddDirectory("/work/dir");
  files.AddFile("/work/dir/x*y");
  files.AddOther("/work/fifo");

  std::string_view tail = input;
  while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
  const ospush7::InvocationCheck check = ospush7::JudgeInvocation(files, tail);

  if (check.invocation.port_argument != tail.substr(0, 2)) std::abort();
  const std::string_view typed = tail.size() > 2 ? tail.substr(2) : std::string_view();
  const ospush7::Bytes& image = check.invocation.image_path;
  const bool retried = image != typed;
  if (retried && !image.ends_with(typed)) std::abort();

  // No directory is ever listed for a pattern whose directory part holds a wildcard, and a
  // listing is only ever asked for when the last component holds one (or is empty).
  for (const ospush7::Bytes& directory : files.list_queries) {
    if (directory.find_first_of("*?") != ospush7::Bytes::npos) std::abort();
  }
  if (check.verdict == ospush7::InvocationVerdict::kProceed &&
      check.invocation.port_argument != "1 " && check.invocation.port_argument != "2 ") {
    std::abort();
  }
  return 0;
}
