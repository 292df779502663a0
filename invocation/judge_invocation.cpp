#include "invocation/judge_invocation.h"

#include "invocation/look_up_file.h"

namespace ospush7 {

InvocationCheck JudgeInvocation(FileLookup& files, BytesView command_tail) {
  InvocationCheck check;
  Invocation& invocation = check.invocation;
  invocation.port_argument = Bytes(command_tail.substr(0, 2));
  invocation.image_path = command_tail.size() > 2 ? Bytes(command_tail.substr(2)) : Bytes();
  check.typed_path = invocation.image_path;

  Bytes found = LookUpFile(files, invocation.image_path);
  if (found.empty()) {
    // An absolute path with the current directory in front would name a file the operator
    // never typed ("/home/op" + "/" + "/img/os.bin"; on Windows C:\WORK\\OS.IMG is the file
    // C:\WORK\OS.IMG), so it is shown but not looked up.
    const PathRules rules = files.Rules();
    check.typed_absolute = IsRootedPath(invocation.image_path, rules);
    invocation.image_path =
        files.CurrentDirectory().value_or(".") + rules.separators.front() + invocation.image_path;
    if (!check.typed_absolute) found = LookUpFile(files, invocation.image_path);
  }

  if (found.empty()) {
    check.verdict = InvocationVerdict::kCannotFind;
  } else if (command_tail.empty() ||
             (invocation.port_argument != "2 " && invocation.port_argument != "1 ")) {
    check.verdict = InvocationVerdict::kUsage;
  } else {
    check.verdict = InvocationVerdict::kProceed;
  }
  return check;
}

}  // namespace ospush7
