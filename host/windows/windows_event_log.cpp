/*
 * Opens the log once in the constructor and then writes each event as one stamped line; without an
 * open handle, Record does nothing.
 */
#include "host/windows/windows_event_log.h"

#include <cstdio>
#include <string>
#include <utility>

#include "host/windows/log_file_open.h"

namespace ospush7 {

WindowsEventLog::WindowsEventLog(std::wstring_view path, std::span<const KeptApart> kept_apart) {
  LogFileOpened opened = OpenLogFile(path, kept_apart);
  handle_ = std::move(opened.handle);
  refusal_ = std::move(opened.refusal);
}

void WindowsEventLog::Record(std::string_view event) {
  if (!IsOpen()) return;
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  // The longest usual stamp takes 45 characters: 24 for the time, 9 for the program's name, 10 for
  // the process id and 2 to close.
  char stamp[64];
  const int length =
      std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ ospush7[%lu] ",
                    utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond,
                    utc.wMilliseconds, static_cast<unsigned long>(GetCurrentProcessId()));
  std::string line(stamp, length > 0 ? static_cast<std::size_t>(length) : 0);
  line += event;
  line += '\n';
  DWORD written = 0;
  WriteFile(handle_.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace ospush7
