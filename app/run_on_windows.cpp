#include "app/run_on_windows.h"

#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

#include <map>
#include <string>
#include <vector>

#include "app/compose.h"
#include "host/windows/console_session.h"
#include "host/windows/wide_text.h"
#include "host/windows/windows_event_log.h"
#include "host/windows/windows_files.h"
#include "host/windows/windows_ports.h"
#include "host/windows/windows_serial.h"
#include "host/windows/windows_sound.h"

namespace ospush7 {
namespace {

constexpr PlatformFacts kWindowsFacts{
    .name = "Windows",
    .screen = "in the console window",
    .break_keys = "Ctrl+C or Ctrl+Break is Break.",
    .break_ways = "Ctrl+C, Ctrl+Break, the console window closed",
    .terminal_name = "console",
    .port_kind = "port",
    .com1_default = "COM1",
    .com2_default = "COM2",
    .com1_example = "COM7 for a USB adapter",
    .manual = "README.md, \"On Windows\"",
    .list_does = "list the serial ports and which of them may be used",
    .list_hint = "",
    .use_line = "set OSPUSH7_COM1={device}",
    .holder_unknown =
        "not known without opening it; Resource Monitor (resmon), CPU, Associated "
        "Handles, finds the program by the \\Device name above",
};

// The arguments as the C runtime would split them, in code page 437 bytes.
std::vector<Bytes> Arguments() {
  std::vector<Bytes> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(BytesFromWide(wide[i]));
  LocalFree(wide);
  return arguments;
}

class WindowsPlatform final : public Platform {
 public:
  const PlatformFacts& Facts() const override { return kWindowsFacts; }
  PortList ListPorts() const override { return GatherWindowsPorts(); }

  // A variable set but empty is "" (GetEnvironmentVariableW tells it from an unset one by the
  // last error).
  std::optional<Bytes> Environment(std::string_view name) const override {
    const std::wstring wide_name = WideFromBytes(name);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return Bytes();
    }
    std::wstring value(length, L'\0');
    const DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), length);
    value.resize(written < length ? written : 0);
    Bytes bytes = BytesFromWide(value);
    native_values_[bytes] = std::move(value);
    return bytes;
  }

  void WriteStandardError(std::string_view text) override {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
  }

  OpenedLog OpenEventLog(const Bytes& path, std::span<const KeptApart> kept_apart) override {
    auto log = std::make_unique<WindowsEventLog>(NativeName(path), kept_apart);
    if (!log->IsOpen()) return {nullptr, log->Refusal()};
    return {std::move(log), {}};
  }

  std::optional<int> RunOnDevices(const std::function<int(PlatformDevices&)>& run) override {
    return RunOnConsole([&](ConsoleSession& session) {
      WindowsFileLookup files;
      WindowsImageFiles images;
      LongWaitRelay long_wait;
      WindowsSerialDevices serial(session.break_request, session.crash_guard, &long_wait);
      WindowsSound sound(session.clock);
      PlatformDevices devices{.terminal = session.console,
                              .screen = session.console,
                              .clock = session.clock,
                              .break_request = session.break_request,
                              .screen_size = session.console.Size(),
                              .files = files,
                              .images = images,
                              .serial = serial,
                              .sound = sound,
                              .long_wait = &long_wait};
      return run(devices);
    });
  }

 private:
  // The program's bytes are code page 437, which has no sign for most of what a Windows name may
  // hold: a path that came from the environment is opened by the name as it was set there.
  std::wstring NativeName(const Bytes& path) const {
    const auto found = native_values_.find(path);
    return found != native_values_.end() ? found->second : WideFromBytes(path);
  }

  // The values Environment() gave, by the bytes it gave for them.
  mutable std::map<Bytes, std::wstring> native_values_;
};

}  // namespace

int RunOnWindows() {
  const std::vector<Bytes> arguments = Arguments();
  WindowsPlatform platform;
  return RunComposed(platform, arguments);
}

}  // namespace ospush7
