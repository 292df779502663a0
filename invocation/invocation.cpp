#include "invocation/invocation.h"

#include <utility>

#include "base/program_end.h"
#include "invocation/judge_invocation.h"

namespace ospush7 {

Invocation CheckInvocation(Console& console, FileLookup& files, BytesView command_tail) {
  InvocationCheck check = JudgeInvocation(files, command_tail);
  switch (check.verdict) {
    case InvocationVerdict::kCannotFind:
      console.PrintText("Cannot Find ");
      console.PrintText(check.invocation.image_path);
      console.EndLine();
      EndProgram(EndReason::kFailed);
    case InvocationVerdict::kUsage:
      ShowUsage(console);
    case InvocationVerdict::kProceed:
      break;
  }
  return std::move(check.invocation);
}

void ShowUsage(Console& console) {
  console.ClearScreen();
  console.PrintText("Q7R Operating System Download Utility - Version 1.1 5/9/97");
  console.EndLine();
  console.EndLine();
  console.PrintText("OSPUSH7 [COM PORT - 1 OR 2] [OPERATING SYSTEM PATH AND FILENAME]");
  console.EndLine();
  console.EndLine();
  EndProgram(EndReason::kUsage);
}

}  // namespace ospush7
