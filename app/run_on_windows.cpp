#include "app/run_on_windows.h"

#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/information_request.h"
#include "base/log_text.h"
#include "host/windows/console_session.h"
#include "host/windows/wide_text.h"
#include "host/windows/windows_event_log.h"
#include "host/windows/windows_files.h"
#include "host/windows/windows_serial.h"
#include "host/windows/windows_sound.h"
#include "invocation/invocation.h"
#include "ports/event_log.h"
#include "program/run_program.h"
#include "serial/serial_channel_table.h"
#include "serial/serial_ports.h"

namespace ospush7 {
namespace {

std::optional<std::wstring> Environment(const wchar_t* name) {
  const DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
  if (length == 0) {
    // Set but empty, or not set at all.
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                    : std::optional<std::wstring>(L"");
  }
  std::wstring value(length, L'\0');
  const DWORD written = GetEnvironmentVariableW(name, value.data(), length);
  value.resize(written < length ? written : 0);
  return value;
}

// COM1 and COM2 are the ports of those names unless OSPUSH7_COM1/OSPUSH7_COM2 name another
// (COM7, or a device path \\.\...); a variable set but empty names no port.
ComMapping ComMappingFromEnvironment() {
  ComMapping mapping{"COM1", "COM2"};
  if (const auto com1 = Environment(L"OSPUSH7_COM1")) mapping.com1 = BytesFromWide(*com1);
  if (const auto com2 = Environment(L"OSPUSH7_COM2")) mapping.com2 = BytesFromWide(*com2);
  return mapping;
}

std::unique_ptr<EventLog> EventLogFromEnvironment() {
  if (const auto path = Environment(L"OSPUSH7_LOG"); path && !path->empty()) {
    auto log = std::make_unique<WindowsEventLog>(*path);
    if (log->IsOpen()) return log;
  }
  return std::make_unique<NoEventLog>();
}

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

void RecordStart(EventLog& log, const std::vector<Bytes>& arguments, const ComMapping& mapping) {
  std::string line = "start";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    line += (i == 0 ? " argv=[" : ", ") + LogText(arguments[i]);
  }
  if (!arguments.empty()) line += ']';
  line += " COM1=" + LogText(mapping.com1) + " COM2=" + LogText(mapping.com2);
  log.Record(line);
}

}  // namespace

int RunOnWindows() {
  const std::vector<Bytes> arguments = Arguments();
  std::vector<const char*> argv;
  for (const Bytes& argument : arguments) argv.push_back(argument.c_str());
  const int argc = static_cast<int>(argv.size());
  // Answered before the console is looked at, so they work without one.
  // The Windows gatherer of the serial ports is yet to come: the list says so.
  const PortListing listing{
      [] { return PortList{.ports = {}, .without_uart = {}, .trouble = "not yet on Windows"}; },
      {.use_line = "set \"OSPUSH7_COM1={device}\" & ospush7 1 OS.IMG"}};
  if (const std::optional<int> status = AnswerInformationRequest(argc, argv.data(), listing)) {
    return *status;
  }
  std::string notice;
  const int status = RunOnConsole([&](ConsoleSession& session) {
    const Bytes command_tail = CommandTailFrom(argc, argv.data());
    const ComMapping mapping = ComMappingFromEnvironment();
    const std::unique_ptr<EventLog> log = EventLogFromEnvironment();
    RecordStart(*log, arguments, mapping);
    WindowsFileLookup files;
    WindowsImageFiles images;
    WindowsSerialDevices devices;
    // The channel table goes before the console is given back, and the program's end closes the
    // port before the console's last output.
    SerialChannelTable ports(devices, mapping, session.clock);
    WindowsSound sound(session.clock);
    ProgramHost host{session.console,
                     session.console,
                     session.clock,
                     session.break_request,
                     session.console.Size(),
                     files,
                     images,
                     ports,
                     sound};
    ProgramOutcome outcome = RunProgram(host, command_tail, *log);
    notice = std::move(outcome.notice);
    return outcome.exit_status;
  });
  // The console is given back by now, with its cursor at the start of a row.
  if (!notice.empty()) {
    const std::string line = "ospush7: " + notice + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
  }
  return status;
}

}  // namespace ospush7
