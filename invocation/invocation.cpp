#include "invocation/invocation.h"

#include <string>
#include <utility>

#include "base/log_text.h"
#include "base/program_end.h"
#include "invocation/judge_invocation.h"

namespace ospush7 {
namespace {

// What was looked for, and where: the typed path, the retried one (not looked up for a typed
// absolute path), what stood in the way when the typed path is a directory, and the usage when
// the port argument is none.
std::string CannotFindInWords(const InvocationCheck& check, FileLookup& files) {
  const Bytes& looked_for = check.invocation.image_path;
  std::string words;
  if (check.typed_path.empty()) {
    words = "cannot find an image: no image path was given and " + NoticeText(looked_for) +
            " holds no ordinary file";
  } else if (check.typed_absolute) {
    words = "cannot find " + NoticeText(check.typed_path);
  } else {
    words = "cannot find " + NoticeText(check.typed_path) + " (looked for " +
            NoticeText(looked_for) + ")";
  }
  // A directory never matches: as the image itself, or (typed with a separator at its end) as
  // the place to take any ordinary file from.
  const Bytes& typed = check.typed_path;
  if (!typed.empty() && files.KindOf(typed) == FileLookup::Kind::kDirectory) {
    words += files.Rules().separators.find(typed.back()) != BytesView::npos
                 ? ": that directory holds no ordinary file"
                 : ": that is a directory, not an image file";
  }
  const Bytes& port = check.invocation.port_argument;
  if (!port.empty() && port != "1 " && port != "2 ") words += "; usage: ospush7 1|2 IMAGE";
  return words;
}

}  // namespace

Invocation CheckInvocation(Console& console, FileLookup& files, BytesView command_tail) {
  InvocationCheck check = JudgeInvocation(files, command_tail);
  switch (check.verdict) {
    case InvocationVerdict::kCannotFind:
      console.PrintText("Cannot Find ");
      console.PrintText(check.invocation.image_path);
      console.EndLine();
      EndProgram(EndReason::kFailed, CannotFindInWords(check, files));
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
