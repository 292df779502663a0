#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ospush7 {

// How a run ended; each way has its exit status.
enum class EndReason {
  kFinished,  // step (7) shown: 0
  kFailed,    // failure report, "Cannot Find ", failure advice: 1
  kUsage,     // the usage screen: 2
  kBreak,     // a break request acted on at a check: 130
};

int ExitStatusOf(EndReason reason);
// "finished", "failed", "usage" or "break".
const char* EndReasonName(EndReason reason);

// The place in the program from which a failing operation was called; shown in the failure report.
struct ProgramPosition {
  int value;
  // What the program does there, where the line on standard error tells it after a failure's
  // cause instead of how far the image went ("while the update-mode request was sent").
  std::string_view doing = {};
};

// Thrown by ReportFailure; caught only by the program's one end point, which shows the report.
// Deliberately not a std::exception, so no generic handler can swallow it.
struct FailureRaised {
  int code;
  std::optional<int> position;
  std::string detail;  // what the host said behind the code (errno text); for the diagnostic log
  // The cause in the operator's words, where the raiser knows it ("COM1 is /dev/ttyUSB0:
  // Permission denied; ..."); the program's end turns it into the line on standard error.
  std::string cause;
  // What the program was doing at the position (ProgramPosition::doing).
  std::string_view doing;
  // The cause is the whole line: nothing about the image's progress belongs behind it.
  bool cause_stands_alone = false;
};

// Thrown by EndProgram; caught only by the program's one end point.
struct ProgramEnded {
  EndReason reason;
  std::string cause;  // why a failing end came, in the operator's words; empty otherwise
};

// Ends the program through the failure report with the given failure code.
[[noreturn]] void ReportFailure(int code, ProgramPosition at);
// The same, with the host's reason behind the code (for example "No such file or directory
// (ENOENT)"); only the diagnostic log shows it.
[[noreturn]] void ReportFailure(int code, ProgramPosition at, std::string detail);
// The same, with the cause as the operator is told it on standard error after the end.
[[noreturn]] void ReportFailure(int code, ProgramPosition at, std::string detail,
                                std::string cause);

// The same for a failure whose cause is the whole line on standard error, with no word of how far
// the image went (the terminal too small for the progress line).
[[noreturn]] void ReportFailureStandingAlone(int code, ProgramPosition at, std::string cause);

// Ends the program; the end point closes the channels and restores the console.
[[noreturn]] void EndProgram(EndReason reason);
// The same for a failing end whose cause the screen shows in its own way ("Cannot Find ...").
[[noreturn]] void EndProgram(EndReason reason, std::string cause);

}  // namespace ospush7
