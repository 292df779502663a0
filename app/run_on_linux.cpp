#include "app/run_on_linux.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/information_request.h"
#include "base/log_text.h"
#include "console/terminal_presenter.h"
#include "host/linux/file_event_log.h"
#include "host/linux/linux_files.h"
#include "host/linux/linux_serial.h"
#include "host/linux/linux_sound.h"
#include "host/linux/terminal_session.h"
#include "invocation/invocation.h"
#include "ports/event_log.h"
#include "ports/long_wait.h"
#include "program/run_program.h"
#include "serial/serial_channel_table.h"
#include "serial/serial_ports.h"

namespace ospush7 {
namespace {

// OSPUSH7_COM1 and OSPUSH7_COM2 name the devices of COM1 and COM2, else the defaults. A variable
// that is set but empty names no device (the open fails) rather than falling back to ttyS0/1.
ComMapping ComMappingFromEnvironment() {
  ComMapping mapping;
  if (const char* com1 = std::getenv("OSPUSH7_COM1"); com1 != nullptr) mapping.com1 = com1;
  if (const char* com2 = std::getenv("OSPUSH7_COM2"); com2 != nullptr) mapping.com2 = com2;
  return mapping;
}

// OSPUSH7_LOG names the diagnostic log; unset, empty or unusable, there is none.
std::unique_ptr<EventLog> EventLogFromEnvironment() {
  if (const char* path = std::getenv("OSPUSH7_LOG"); path != nullptr && *path != '\0') {
    auto log = std::make_unique<FileEventLog>(path);
    if (log->IsOpen()) return log;
  }
  return std::make_unique<NoEventLog>();
}

void RecordStart(EventLog& log, int argc, char** argv, const ComMapping& mapping) {
  std::string line = "start";
  for (int i = 0; i < argc; ++i) line += (i == 0 ? " argv=[" : ", ") + LogText(argv[i]);
  line += "] COM1=" + LogText(mapping.com1) + " COM2=" + LogText(mapping.com2);
  log.Record(line);
}

}  // namespace

int RunOnLinux(int argc, char** argv) {
  // Answered before the terminal is looked at, so they work without one.
  if (const std::optional<int> status = AnswerInformationRequest(argc, argv)) return *status;
  std::string notice;
  const int status = RunOnControllingTerminal(Renderer::kUndoBytes, [&](TerminalSession& session) {
    const Bytes command_tail = CommandTailFrom(argc, argv);
    const ComMapping mapping = ComMappingFromEnvironment();
    const std::unique_ptr<EventLog> log = EventLogFromEnvironment();
    RecordStart(*log, argc, argv, mapping);
    LinuxFileLookup files;
    LinuxImageFiles images;
    LongWaitRelay long_wait;
    LinuxSerialDevices devices(&long_wait);
    // The channel table is destroyed before the terminal is given back, and the program's end
    // closes the port before the console's last output, so a blocked terminal never holds it.
    SerialChannelTable ports(devices, mapping, session.clock);
    LinuxSound sound(session.terminal.Descriptor(), session.terminal, session.clock);
    TerminalPresenter screen(session.terminal, session.terminal.Size(), session.glyphs);
    ProgramHost host{session.terminal,
                     screen,
                     session.clock,
                     session.break_request,
                     session.terminal.Size(),
                     files,
                     images,
                     ports,
                     sound,
                     &long_wait};
    ProgramOutcome outcome = RunProgram(host, command_tail, *log);
    notice = std::move(outcome.notice);
    return outcome.exit_status;
  });
  // The terminal is given back by now, with its cursor at the start of a row.
  if (!notice.empty()) {
    const std::string line = "ospush7: " + notice + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
  }
  return status;
}

}  // namespace ospush7
