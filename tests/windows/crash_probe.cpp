// Test-only program, never shipped: takes the console and COM1 as ospush7.exe does, with the
// cursor's mark hidden, and then crashes (an access violation, or abort() with "abort"), so that
// the wine stage can see what the crash guard puts back. Exits with 2 when COM1 cannot be opened.

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "host/windows/console_session.h"
#include "host/windows/windows_serial.h"

int main(int argc, char** argv) {
  using namespace ospush7;
  const std::string_view how = argc > 1 ? argv[1] : "access-violation";
  const std::optional<int> status = RunOnConsole([&](ConsoleSession& session) {
    session.console.Start();
    WindowsSerialDevices devices(session.break_request, session.crash_guard);
    auto opened = devices.Open("COM1");
    if (!std::holds_alternative<std::unique_ptr<SerialDevice>>(opened)) return 2;
    if (how == "abort") std::abort();
    // A page that may not be touched (wine maps the page at address 0, so a null pointer would
    // not do).
    int* volatile forbidden =
        static_cast<int*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS));
    *forbidden = 1;
    return 0;
  });
  return status.value_or(1);  // 1 without a console
}
