#pragma once

// What the simulator tells a person: its help, and the next step when it is started by hand.

#include <string>
#include <string_view>

namespace ospush7::q7rsim {

inline constexpr std::string_view kHelp =
    "Plays a Q7R CPU module on a virtual serial line (a pseudo-terminal pair), so\n"
    "that ospush7 can be tried without the hardware. It prints the line's path,\n"
    "takes what ospush7 sends and, when ospush7 closes the port, reports whether\n"
    "the update-mode request came, how many image bytes arrived and their SHA-256.\n"
    "\n"
    "  --device PATH      play on an existing pseudo-terminal slave (/dev/pts/N)\n"
    "  --link PATH        also make PATH a symbolic link to the line\n"
    "  --save FILE        write the image bytes received to FILE\n"
    "  --banner N         send N bytes of a sign-on text once the port is open\n"
    "  --xoff-every N     send an XOFF after every N image bytes\n"
    "  --xoff-run K       ... K of them each time (default 1)\n"
    "  --noise-every N    send a noise byte (0x55) after every N image bytes\n"
    "  --line-rate        receive and answer at the pace of a 9600-baud 8-O-1 line\n"
    "  --timing           report the seconds from the first image byte to the last\n"
    "  --until-quit       keep going when ospush7 closes the port\n"
    "  --make-image FILE --size N [--seed S]\n"
    "                     write a sample image of N bytes (never 0x1A) and exit\n"
    "  --demo             make a sample image, start the simulator and run ospush7\n"
    "                     against it in this terminal\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "\n"
    "Commands, one per line on standard input when it is not a terminal: banner N,\n"
    "xoff K, noise, report, quit. Exit status: 0; 1 when the line or a file cannot\n"
    "be set up; 2 for a bad command line. Manual: man ospush7-sim.\n";

// --version, as GNU tools give it.
inline std::string VersionText(std::string_view version) {
  return "ospush7-sim " + std::string(version) +
         "\n"
         "The simulated Q7R CPU module of ospush7, to try ospush7 without the hardware.\n"
         "Copyright (c) 2026 The ospush7 developers.\n"
         "License MIT: the LICENSE file of the sources and the package's copyright file.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

// Printed (to standard error) when a person starts the simulator: what to type next, and how
// fast the line is (paced: at a 9600-baud line's rate, --line-rate; otherwise at once).
inline std::string NextStepHint(std::string_view port, bool paced) {
  std::string hint;
  hint += "ospush7-sim: a simulated Q7R CPU is waiting on ";
  hint += port;
  hint +=
      ".\n"
      "In another terminal, make a sample image and load it with ospush7:\n"
      "\n"
      "  ospush7-sim --make-image OS.IMG --size 4096\n"
      "  OSPUSH7_COM1=";
  hint += port;
  hint +=
      " ospush7 1 OS.IMG\n"
      "\n"
      "The report follows when ospush7 closes the port; Ctrl+C ends the simulator.\n";
  hint += paced ? "The line takes bytes at the pace of a 9600-baud line: 4096 take about 5 s.\n"
                : "The line takes bytes at once; start ospush7-sim --line-rate for the pace of\n"
                  "a real 9600-baud line (4096 bytes in about 5 s).\n";
  hint += "(ospush7-sim --demo does all of this in one terminal.)\n";
  return hint;
}

}  // namespace ospush7::q7rsim
