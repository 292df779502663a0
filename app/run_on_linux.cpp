/*
 * Supplies the Linux side of a run: the facts for the texts, the environment, standard error, the
 * log file and the devices. The entry point turns argv into byte strings and hands a platform
 * object to RunComposed, which calls back through the Platform interface. The devices exist only
 * inside the callback that runs while the terminal is held, so nothing may keep a reference to
 * them afterwards.
 */
#include "app/run_on_linux.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/compose.h"
#include "console/terminal_presenter.h"
#include "host/linux/file_event_log.h"
#include "host/linux/linux_files.h"
#include "host/linux/linux_port_list.h"
#include "host/linux/linux_serial.h"
#include "host/linux/linux_sound.h"
#include "host/linux/terminal_session.h"

namespace ospush7 {
namespace {

// holder_unknown is left at its empty default. list_hint ends in two newlines, so that a blank
// line parts it from "Environment:" in the help.
constexpr PlatformFacts kLinuxFacts{
    .name = "Linux",
    .screen = "on the controlling terminal (/dev/tty)",
    .break_keys = "Ctrl+\\ is Break; Ctrl+C is an ordinary key.",
    .break_ways = "Ctrl+\\, SIGINT, SIGTERM, SIGHUP, end of the terminal's input",
    .terminal_name = "terminal",
    .port_kind = "device",
    .com1_default = "/dev/ttyS0",
    .com2_default = "/dev/ttyS1",
    .com1_example = "/dev/ttyUSB0",
    .manual = "man ospush7",
    .list_does = "list the serial ports, who may open them and who holds them",
    .list_hint =
        "Which device is your adapter? ospush7 --list shows each port with the line to "
        "copy, such as OSPUSH7_COM1=/dev/serial/by-id/... ospush7 1 OS.IMG\n\n",
    .use_line = "OSPUSH7_COM1={device} ospush7 1 OS.IMG",
};

class LinuxPlatform final : public Platform {
 public:
  const PlatformFacts& Facts() const override { return kLinuxFacts; }
  PortList ListPorts() const override { return GatherLinuxPorts(); }

  // The name is copied into a string because getenv needs a terminating zero, which a view does
  // not promise. A variable set to nothing gives empty Bytes, not nullopt, and callers treat the
  // two differently.
  std::optional<Bytes> Environment(std::string_view name) const override {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return Bytes(value);
  }

  void WriteStandardError(std::string_view text) override {
    (void)!write(STDERR_FILENO, text.data(), text.size());
  }

  // The reason is taken from the log object before that object is destroyed on return. The caller
  // tells success by a non-null log.
  OpenedLog OpenEventLog(const Bytes& path, std::span<const KeptApart> kept_apart) override {
    auto log = std::make_unique<FileEventLog>(path.c_str(), kept_apart);
    if (!log->IsOpen()) return {nullptr, log->Refusal()};
    return {std::move(log), {}};
  }

  std::optional<int> RunOnDevices(const std::function<int(PlatformDevices&)>& run) override {
    // These locals are destroyed in reverse order before the session ends, so each is declared
    // after what it refers to.
    return RunOnControllingTerminal(Renderer::kUndoBytes, [&](TerminalSession& session) {
      LinuxFileLookup files;
      LinuxImageFiles images;
      // One relay is shared: the serial devices and the program receive the same address, which
      // links the two.
      LongWaitRelay long_wait;
      LinuxSerialDevices serial(session.break_request, session.crash_guard, &long_wait);
      LinuxSound sound(session.terminal.Descriptor(), session.terminal, session.clock);
      TerminalPresenter screen(session.terminal, session.terminal.Size(), session.glyphs);
      PlatformDevices devices{.terminal = session.terminal,
                              .screen = screen,
                              .clock = session.clock,
                              .break_request = session.break_request,
                              .screen_size = session.terminal.Size(),
                              .files = files,
                              .images = images,
                              .serial = serial,
                              .sound = sound,
                              .long_wait = &long_wait};
      return run(devices);
    });
  }
};

}  // namespace

int RunOnLinux(int argc, char** argv) {
  // RunComposed gets only a span of this vector, so the vector must live until it returns.
  const std::vector<Bytes> arguments(argv, argv + argc);
  LinuxPlatform platform;
  return RunComposed(platform, arguments);
}

}  // namespace ospush7
