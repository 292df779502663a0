#include "app/run_on_linux.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/information_request.h"
#include "base/log_text.h"
#include "console/terminal_presenter.h"
#include "host/linux/file_event_log.h"
#include "host/linux/linux_files.h"
#include "host/linux/linux_port_list.h"
#include "host/linux/linux_serial.h"
#include "host/linux/linux_sound.h"
#include "host/linux/terminal_session.h"
#include "invocation/invocation.h"
#include "invocation/judge_invocation.h"
#include "ports/event_log.h"
#include "ports/file_lookup.h"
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

struct ChosenLog {
  std::unique_ptr<EventLog> log;
  std::string note;  // for standard error at the end: why the log named is not written
};

// OSPUSH7_LOG names the diagnostic log; unset or empty, there is none. A log that may not be
// written is left alone, and the note says why.
ChosenLog EventLogFromEnvironment(const ComMapping& mapping, BytesView command_tail,
                                  FileLookup& files) {
  const char* path = std::getenv("OSPUSH7_LOG");
  if (path == nullptr || *path == '\0') return {std::make_unique<NoEventLog>(), {}};
  // Appending to the image or to a serial device would change what is sent.
  const std::vector<KeptApart> kept_apart = {
      {JudgeInvocation(files, command_tail).invocation.image_path, "the image"},
      {mapping.com1, "the serial device of COM1"},
      {mapping.com2, "the serial device of COM2"}};
  auto log = std::make_unique<FileEventLog>(path, kept_apart);
  if (log->IsOpen()) return {std::move(log), {}};
  return {std::make_unique<NoEventLog>(),
          "log " + LogText(path) + " not written: " + log->Refusal()};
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
  const PortListing listing{[] { return GatherLinuxPorts(); },
                            {.use_line = "OSPUSH7_COM1={device} ospush7 1 OS.IMG"}};
  if (const std::optional<int> status = AnswerInformationRequest(argc, argv, listing)) {
    return *status;
  }
  std::string notice;
  std::string log_note;
  const int status = RunOnControllingTerminal(Renderer::kUndoBytes, [&](TerminalSession& session) {
    const Bytes command_tail = CommandTailFrom(argc, argv);
    const ComMapping mapping = ComMappingFromEnvironment();
    LinuxFileLookup files;
    ChosenLog chosen = EventLogFromEnvironment(mapping, command_tail, files);
    const std::unique_ptr<EventLog> log = std::move(chosen.log);
    log_note = std::move(chosen.note);
    RecordStart(*log, argc, argv, mapping);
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
  for (const std::string* text : {&notice, &log_note}) {
    if (text->empty()) continue;
    const std::string line = "ospush7: " + *text + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
  }
  return status;
}

}  // namespace ospush7
