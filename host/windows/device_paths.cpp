#include "host/windows/device_paths.h"

#include <cwctype>

#include "base/device_names.h"

namespace ospush7 {
namespace {

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

std::wstring Upper(std::wstring_view text) {
  std::wstring upper;
  for (const wchar_t c : text) upper += static_cast<wchar_t>(std::towupper(c));
  return upper;
}

}  // namespace

std::wstring DeviceOfPath(std::wstring_view path) {
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
      (path[2] == L'.' || path[2] == L'?') && IsSeparator(path[3])) {
    const std::wstring_view rest = path.substr(4);
    const std::wstring_view first = rest.substr(0, rest.find_first_of(L"\\/"));
    const bool drive = first.size() == 2 && first[1] == L':';
    if (path[2] == L'?' && (drive || Upper(first) == L"UNC")) return {};
    return first.empty() ? std::wstring(path) : Upper(first);
  }
  const std::size_t separator = path.find_last_of(L"\\/");
  std::wstring_view name = separator == std::wstring_view::npos ? path : path.substr(separator + 1);
  // "C:NUL" names the device too.
  if (separator == std::wstring_view::npos && name.size() >= 2 && name[1] == L':') {
    name.remove_prefix(2);
  }
  const std::string device = ReservedDeviceName(name);
  return std::wstring(device.begin(), device.end());
}

}  // namespace ospush7
