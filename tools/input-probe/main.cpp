// input-probe [count]: takes the controlling terminal as ospush7 does, clears the screen and runs
// InputText count times (once by default). After each answer it shows, on the next line, the
// bytes InputText returned, each as two hex digits and a blank ("empty" for none). It ends
// through the same end path as ospush7: exit 0 after the last answer, 130 at a break request,
// 1 after a failure report. Used by the end-to-end tests of the key path.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/program_end.h"
#include "console/console.h"
#include "console/renderer.h"
#include "host/linux/terminal_session.h"

namespace {

std::string HexOf(const std::string& bytes) {
  if (bytes.empty()) return "empty";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
    text += ' ';
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1;
  const std::optional<int> status = ospush7::RunOnControllingTerminal(
      ospush7::Renderer::kUndoBytes, [count](ospush7::TerminalSession& session) {
        using namespace ospush7;
        Console console(session.terminal, session.clock, session.break_request,
                        session.terminal.Size(), session.glyphs);
        EndReason reason = EndReason::kFinished;
        try {
          console.ClearScreen();
          for (int i = 0; i < count; ++i) {
            const Bytes answer = console.InputText();
            console.PrintText(HexOf(answer));
            console.EndLine();
          }
        } catch (const FailureRaised& failure) {
          console.ShowFailureReport(failure.code, failure.position);
          reason = EndReason::kFailed;
        } catch (const ProgramEnded& end) {
          reason = end.reason;
        }
        console.Finish();
        return ExitStatusOf(reason);
      });
  if (!status) {
    std::fputs("input-probe: no terminal\n", stderr);
    return 1;
  }
  return *status;
}
