#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "ports/break_request.h"
#include "ports/clock.h"
#include "ports/event_log.h"
#include "ports/file_lookup.h"
#include "ports/image_files.h"
#include "ports/long_wait.h"
#include "ports/port_list.h"
#include "ports/screen_presenter.h"
#include "ports/serial_device.h"
#include "ports/sound.h"
#include "ports/terminal_io.h"

namespace ospush7 {

// What differs between the platforms in the texts ospush7 prints and in its defaults; the help
// and version texts are filled with these.
struct PlatformFacts {
  std::string_view name;           // "Linux", in the version text
  std::string_view screen;         // where the questions are asked: "in the console window"
  std::string_view break_keys;     // the sentence naming the Break keys
  std::string_view break_ways;     // every way a Break comes, for the exit statuses
  std::string_view terminal_name;  // "terminal" or "console", as in "no terminal"
  std::string_view port_kind;      // what OSPUSH7_COM1 names: "device" or "port"
  std::string_view com1_default;   // COM1 and COM2 when OSPUSH7_COM1/OSPUSH7_COM2 are unset
  std::string_view com2_default;
  std::string_view com1_example;  // another value of OSPUSH7_COM1, for the help
  std::string_view manual;        // where the full documentation is
  std::string_view list_does;     // what --list lists, for the help
  std::string_view list_hint;     // a paragraph of the help on finding the adapter, or empty
  std::string_view use_line;      // the line to copy in the port list, "{device}" for the port
  // The port list's "in use" row where the platform cannot tell the holder without opening the
  // port; empty where it can.
  std::string_view holder_unknown = {};
};

// The devices of one run, gathered by the platform once it has taken the terminal.
struct PlatformDevices {
  TerminalInput& terminal;
  ScreenPresenter& screen;
  Clock& clock;
  BreakRequest& break_request;
  ScreenSize screen_size;
  FileLookup& files;
  ImageFiles& images;
  SerialDevices& serial;
  Sound& sound;
  // Told of a long wait for room on the serial line, where the platform's serial devices tell it.
  LongWaitRelay* long_wait = nullptr;
};

// The diagnostic log a platform opened, or why it would not write the file named.
struct OpenedLog {
  std::unique_ptr<EventLog> log;  // nothing when the file is not written
  std::string refusal;            // why not, where the platform says ("it is a symbolic link")
};

// A platform as the composition sees it: its facts, its environment, its standard error, its log
// files, its serial ports and its devices. run_on_linux.cpp and run_on_windows.cpp each give one.
class Platform {
 public:
  virtual ~Platform() = default;

  virtual const PlatformFacts& Facts() const = 0;
  // The serial ports as the platform finds them without opening one (ospush7 --list).
  virtual PortList ListPorts() const = 0;
  // The value of an environment variable, in the program's bytes; nothing when it is not set.
  virtual std::optional<Bytes> Environment(std::string_view name) const = 0;
  // Writes the text to standard error as it is, whatever state the terminal is in.
  virtual void WriteStandardError(std::string_view text) = 0;
  // The diagnostic log appended to the file at the path, which must be none of the files kept
  // apart (the image, the serial devices).
  virtual OpenedLog OpenEventLog(const Bytes& path, std::span<const KeptApart> kept_apart) = 0;
  // Takes the terminal (or console), gathers the devices and runs run() with them, then gives the
  // terminal back, also when run() throws; run()'s status, or nothing when there is no terminal.
  virtual std::optional<int> RunOnDevices(const std::function<int(PlatformDevices&)>& run) = 0;
};

}  // namespace ospush7
