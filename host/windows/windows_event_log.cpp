#include "host/windows/windows_event_log.h"

#include <cstdio>
#include <string>

namespace ospush7 {

WindowsEventLog::WindowsEventLog(std::wstring_view path) {
  const std::wstring name(path);
  const HANDLE handle =
      CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return;
  }
  handle_ = handle;
}

WindowsEventLog::~WindowsEventLog() {
  if (IsOpen()) CloseHandle(handle_);
}

void WindowsEventLog::Record(std::string_view event) {
  if (!IsOpen()) return;
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  char stamp[64];
  const int length =
      std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ ospush7[%lu] ",
                    utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond,
                    utc.wMilliseconds, static_cast<unsigned long>(GetCurrentProcessId()));
  std::string line(stamp, length > 0 ? static_cast<std::size_t>(length) : 0);
  line += event;
  line += '\n';
  DWORD written = 0;
  WriteFile(handle_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace ospush7
