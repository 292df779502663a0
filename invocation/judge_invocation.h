#pragma once

#include "base/bytes.h"
#include "invocation/invocation.h"
#include "ports/file_lookup.h"

namespace ospush7 {

// What the command line leads to, decided without touching the screen.
enum class InvocationVerdict {
  kProceed,     // the dialogue begins
  kCannotFind,  // the "Cannot Find " line with invocation.image_path
  kUsage,       // the usage screen
};

struct InvocationCheck {
  InvocationVerdict verdict = InvocationVerdict::kCannotFind;
  Invocation invocation;
  Bytes typed_path;  // the image path as split from the tail, before the retry
  // The typed path names its place without the current directory (by the host's path rules), so
  // the retried path was shown but not looked up.
  bool typed_absolute = false;
};

// The split, the lookup with its one retry in the current directory, then the argument checks,
// in that order: a missing image is reported even when the arguments are malformed.
InvocationCheck JudgeInvocation(FileLookup& files, BytesView command_tail);

}  // namespace ospush7
