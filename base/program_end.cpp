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
  ReportFailure(code, at, {}, {});
}

void ReportFailure(int code, ProgramPosition at, std::string detail) {
  ReportFailure(code, at, std::move(detail), {});
}

void ReportFailure(int code, ProgramPosition at, std::string detail, std::string cause) {
  throw FailureRaised{.code = code,
                      .position = at.value,
                      .detail = std::move(detail),
                      .cause = std::move(cause),
                      .doing = at.doing};
}

void ReportFailureStandingAlone(int code, ProgramPosition at, std::string cause) {
  throw FailureRaised{.code = code,
                      .position = at.value,
                      .detail = {},
                      .cause = std::move(cause),
                      .doing = at.doing,
                      .cause_stands_alone = true};
}

void EndProgram(EndReason reason) {
  throw ProgramEnded{reason, {}};
}

void EndProgram(EndReason reason, std::string cause) {
  throw ProgramEnded{reason, std::move(cause)};
}

}  // namespace ospush7
