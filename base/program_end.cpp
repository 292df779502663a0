#include "base/program_end.h"

#include <utility>

namespace ospush7 {

int ExitStatusOf(EndReason reason) {
  switch (reason) {
    case EndReason::kFinished:
      return 0;
    case EndReason::kFailed:
      return 1;
    case EndReason::kUsage:
      return 2;
    case EndReason::kBreak:
      return 130;
  }
  return 1;
}

const char* EndReasonName(EndReason reason) {
  switch (reason) {
    case EndReason::kFinished:
      return "finished";
    case EndReason::kFailed:
      return "failed";
    case EndReason::kUsage:
      return "usage";
    case EndReason::kBreak:
      return "break";
  }
  return "?";
}

void ReportFailure(int code, ProgramPosition at) {
  throw FailureRaised{code, at.value, {}, {}};
}

void ReportFailure(int code, ProgramPosition at, std::string detail) {
  throw FailureRaised{code, at.value, std::move(detail), {}};
}

void ReportFailure(int code, ProgramPosition at, std::string detail, std::string cause) {
  throw FailureRaised{code, at.value, std::move(detail), std::move(cause)};
}

void EndProgram(EndReason reason) {
  throw ProgramEnded{reason, {}};
}

void EndProgram(EndReason reason, std::string cause) {
  throw ProgramEnded{reason, std::move(cause)};
}

}  // namespace ospush7
