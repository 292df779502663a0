#include "app/information_request.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace ospush7 {
namespace {

#ifdef _WIN32
constexpr std::string_view kHelp =
    R"(Usage: ospush7 PORT IMAGE
Load an operating-system image into a Q7R CPU module over a serial port.

  PORT   1 for COM1 or 2 for COM2, followed by exactly one blank
  IMAGE  the image file, looked for as typed and then in the current directory

ospush7 asks its questions in the console window and sends the image at 9600
baud, odd parity, 8 data bits, 1 stop bit. Ctrl+C or Ctrl+Break is Break.

      --list     list the serial ports and which of them may be used, and exit
      --help     display this help and exit
      --version  output version information and exit

Environment:
  OSPUSH7_COM1  the port of COM1 (default COM1), e.g. COM7 for a USB adapter
  OSPUSH7_COM2  the port of COM2 (default COM2)
  OSPUSH7_LOG   a file the diagnostic log is appended to (none when unset)

Exit status:
  0    step (7) was shown: the image was sent (not: the CPU took it)
  1    a failure report, "Cannot Find", the failure advice, or no console
  2    the usage screen
  130  Break (Ctrl+C, Ctrl+Break, the console window closed)

After a failure or a Break, one line on standard error tells the cause.

Full documentation: README.md, "On Windows"
)";

constexpr std::string_view kVersion =
    "ospush7 " OSPUSH7_VERSION
    "\n"
    "Q7R Operating System Download Utility, after version 1.1 of 5/9/97, for Windows.\n"
    "Copyright (c) 2026 The ospush7 developers.\n"
    "License MIT: the LICENSE file of the sources and the package's copyright file.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
#else
constexpr std::string_view kHelp =
    R"(Usage: ospush7 PORT IMAGE
Load an operating-system image into a Q7R CPU module over a serial port.

  PORT   1 for COM1 or 2 for COM2, followed by exactly one blank
  IMAGE  the image file, looked for as typed and then in the current directory

ospush7 asks its questions on the controlling terminal (/dev/tty) and sends the
image at 9600 baud, odd parity, 8 data bits, 1 stop bit. Ctrl+\ is Break; Ctrl+C
is an ordinary key.

      --list     list the serial ports, who may open them and who holds them, and exit
      --help     display this help and exit
      --version  output version information and exit

Which device is your adapter? ospush7 --list shows each port with the line to
copy, such as OSPUSH7_COM1=/dev/serial/by-id/... ospush7 1 OS.IMG

Environment:
  OSPUSH7_COM1  the device of COM1 (default /dev/ttyS0), e.g. /dev/ttyUSB0
  OSPUSH7_COM2  the device of COM2 (default /dev/ttyS1)
  OSPUSH7_LOG   a file the diagnostic log is appended to (none when unset)

Exit status:
  0    step (7) was shown: the image was sent (not: the CPU took it)
  1    a failure report, "Cannot Find", the failure advice, or no terminal
  2    the usage screen
  130  Break (Ctrl+\, SIGINT, SIGTERM, SIGHUP, end of the terminal's input)

After a failure or a Break, one line on standard error tells the cause.

Full documentation: man ospush7
)";

constexpr std::string_view kVersion =
    "ospush7 " OSPUSH7_VERSION
    "\n"
    "Q7R Operating System Download Utility, after version 1.1 of 5/9/97, for Linux.\n"
    "Copyright (c) 2026 The ospush7 developers.\n"
    "License MIT: the LICENSE file of the sources and the package's copyright file.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
#endif

int Print(std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) == 0 && written) return 0;
  const std::string line = std::string("ospush7: write error: ") + std::strerror(errno) + "\n";
  std::fputs(line.c_str(), stderr);
  return 1;
}

}  // namespace

std::optional<int> AnswerInformationRequest(int argc, const char* const* argv,
                                            const PortListing& listing) {
  if (argc != 2) return std::nullopt;
  const std::string_view argument = argv[1];
  if (argument == "--help") return Print(kHelp);
  if (argument == "--version") return Print(kVersion);
  if (argument == "--list") return Print(PortListText(listing.gather(), listing.style));
  return std::nullopt;
}

}  // namespace ospush7
