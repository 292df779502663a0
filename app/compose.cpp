#include "app/compose.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/information_request.h"
#include "base/log_text.h"
#include "invocation/invocation.h"
#include "invocation/judge_invocation.h"
#include "invocation/port_list_text.h"
#include "program/run_program.h"
#include "serial/serial_channel_table.h"
#include "serial/serial_ports.h"

namespace ospush7 {
namespace {

int PrintInformation(Platform& platform, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) == 0 && written) return 0;
  platform.WriteStandardError(std::string("ospush7: write error: ") + std::strerror(errno) + "\n");
  return 1;
}

std::optional<int> AnswerInformationRequest(Platform& platform, std::span<const Bytes> arguments) {
  const std::optional<InformationRequest> request = InformationRequestOf(arguments);
  if (!request) return std::nullopt;
  switch (*request) {
    case InformationRequest::kHelp:
      return PrintInformation(platform, HelpText(platform.Facts()));
    case InformationRequest::kVersion:
      return PrintInformation(platform, VersionText(platform.Facts()));
    case InformationRequest::kList:
      return PrintInformation(
          platform,
          PortListText(platform.ListPorts(), {.use_line = platform.Facts().use_line,
                                              .holder_unknown = platform.Facts().holder_unknown}));
  }
  return std::nullopt;
}

// OSPUSH7_COM1 and OSPUSH7_COM2 name the devices of COM1 and COM2, else the platform's defaults.
// A variable that is set but empty names no device (the open fails) rather than the default.
ComMapping ComMappingFrom(const Platform& platform) {
  const PlatformFacts& facts = platform.Facts();
  return ComMapping{
      .com1 = platform.Environment("OSPUSH7_COM1").value_or(Bytes(facts.com1_default)),
      .com2 = platform.Environment("OSPUSH7_COM2").value_or(Bytes(facts.com2_default)),
  };
}

struct ChosenLog {
  std::unique_ptr<EventLog> log;
  std::string note;  // for standard error at the end: why the log named is not written
};

// OSPUSH7_LOG names the diagnostic log; unset or empty, there is none. A log that may not be
// written is left alone, and the note says why.
ChosenLog EventLogFrom(Platform& platform, const ComMapping& mapping, BytesView command_tail,
                       FileLookup& files) {
  const std::optional<Bytes> path = platform.Environment("OSPUSH7_LOG");
  if (!path || path->empty()) return {std::make_unique<NoEventLog>(), {}};
  // Appending to the image or to a serial device would change what is sent.
  const std::vector<KeptApart> kept_apart = {
      {JudgeInvocation(files, command_tail).invocation.image_path, "the image"},
      {mapping.com1, "the serial device of COM1"},
      {mapping.com2, "the serial device of COM2"}};
  OpenedLog opened = platform.OpenEventLog(*path, kept_apart);
  if (opened.log) return {std::move(opened.log), {}};
  if (opened.refusal.empty()) return {std::make_unique<NoEventLog>(), {}};
  return {std::make_unique<NoEventLog>(),
          "log " + NoticeText(*path) + " not written: " + opened.refusal};
}

void RecordStart(EventLog& log, std::span<const Bytes> arguments, const ComMapping& mapping) {
  std::string line = "start";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    line += (i == 0 ? " argv=[" : ", ") + LogText(arguments[i]);
  }
  if (!arguments.empty()) line += ']';
  line += " COM1=" + LogText(mapping.com1) + " COM2=" + LogText(mapping.com2);
  log.Record(line);
}

Bytes CommandTailOf(std::span<const Bytes> arguments) {
  std::vector<const char*> argv;
  for (const Bytes& argument : arguments) argv.push_back(argument.c_str());
  return CommandTailFrom(static_cast<int>(argv.size()), argv.data());
}

// The lines for standard error once the terminal is given back.
struct EndLines {
  std::string notice;      // the end's cause after a failure or a Break
  std::string log_note;    // why the log named is not written
  std::string usage_hint;  // after the usage screen, the pointer to --help
};

// The program on the platform's devices, with the log the environment names.
int RunOnDevices(Platform& platform, PlatformDevices& devices, std::span<const Bytes> arguments,
                 EndLines& lines) {
  const Bytes command_tail = CommandTailOf(arguments);
  const ComMapping mapping = ComMappingFrom(platform);
  ChosenLog chosen = EventLogFrom(platform, mapping, command_tail, devices.files);
  lines.log_note = std::move(chosen.note);
  RecordStart(*chosen.log, arguments, mapping);
  // The channel table is destroyed before the terminal is given back, and the program's end
  // closes the port before the console's last output, so a blocked terminal never holds it.
  SerialChannelTable ports(devices.serial, mapping, devices.clock, devices.long_wait);
  ProgramHost host{.terminal = devices.terminal,
                   .screen = devices.screen,
                   .clock = devices.clock,
                   .break_request = devices.break_request,
                   .screen_size = devices.screen_size,
                   .files = devices.files,
                   .images = devices.images,
                   .ports = ports,
                   .sound = devices.sound,
                   .long_wait = devices.long_wait};
  ProgramOutcome outcome = RunProgram(host, command_tail, *chosen.log);
  lines.notice = std::move(outcome.notice);
  lines.usage_hint = std::move(outcome.usage_hint);
  return outcome.exit_status;
}

}  // namespace

int RunComposed(Platform& platform, std::span<const Bytes> arguments) {
  if (const std::optional<int> status = AnswerInformationRequest(platform, arguments)) {
    return *status;
  }
  EndLines lines;
  const std::optional<int> status = platform.RunOnDevices(
      [&](PlatformDevices& devices) { return RunOnDevices(platform, devices, arguments, lines); });
  if (!status) {
    platform.WriteStandardError("ospush7: no terminal\n");
    return 1;
  }
  // The terminal is given back by now, with its cursor at the start of a row.
  for (const std::string* text : {&lines.notice, &lines.log_note}) {
    if (!text->empty()) platform.WriteStandardError("ospush7: " + *text + "\n");
  }
  if (!lines.usage_hint.empty()) platform.WriteStandardError(lines.usage_hint + "\n");
  return *status;
}

}  // namespace ospush7
