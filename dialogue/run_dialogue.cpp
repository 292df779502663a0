#include "dialogue/run_dialogue.h"

#include "console/single_arithmetic.h"
#include "console/upper_case.h"
#include "dialogue/positions.h"
#include "serial/update_mode_request.h"

namespace ospush7 {
namespace {

constexpr BytesView kStep1 = "(1) Connect a cable from your serial (COM) port to the Q7R CPU port.";
constexpr BytesView kStep1PowerCycle = "    Power Cycle the Q7R.";
constexpr BytesView kStep2 = "(2) Is the RUN LED flashing on the Q7R CPU (Y or 'Enter'/N))";
constexpr BytesView kStep3 = "(3) Power Cycle the Q7R then Press 'Enter'";
constexpr BytesView kStep4 = "(4) Is the RUN LED flashing on the Q7R CPU (Y or 'Enter'/N))";

constexpr BytesView kAdviceNotInUpdateMode = "The CPU has not gone into update mode.";
constexpr BytesView kAdviceStepSkipped = "- The Power Cycle in Step 3 was skipped";
constexpr BytesView kAdviceOr = "     or";
constexpr BytesView kAdviceCable = "- The cable is wired wrong or is not connected to COM ";
constexpr BytesView kAdviceHardware = "- There is a hardware problem with the Q7R";

void ShowLine(Console& console, BytesView text) {
  console.PrintText(text);
  console.EndLine();
}

// An empty row, then the question; InputText adds its "? " behind it.
Bytes Ask(Console& console, BytesView question) {
  console.EndLine();
  console.PrintText(question);
  return console.InputText();
}

[[noreturn]] void ShowFailureAdvice(Console& console, const SerialPorts& ports,
                                    BytesView port_argument) {
  ShowLine(console, kAdviceNotInUpdateMode);
  ShowLine(console, kAdviceStepSkipped);
  ShowLine(console, kAdviceOr);
  console.PrintText(kAdviceCable);
  console.PrintText(port_argument);
  console.EndLine();
  ShowLine(console, kAdviceOr);
  ShowLine(console, kAdviceHardware);
  console.EndLine();
  const std::string port = ports.PortInWords(1);
  EndProgram(EndReason::kFailed, (port.empty() ? "" : port + ": ") +
                                     "the CPU did not enter update mode (failure advice shown)");
}

}  // namespace

void RunDialogue(Console& console, SerialPorts& ports, const Invocation& invocation,
                 BytesView update_mode_request, float& progress_row, EventLog& log) {
  console.ClearScreen();
  progress_row = 0;

  console.EndLine();
  ShowLine(console, kStep1);
  ShowLine(console, kStep1PowerCycle);
  progress_row = StoreSingle(3.0 + progress_row, position::kProgressRowAfterStep1);

  ports.PortOpen(ChoosePortDevice(invocation.port_argument), 1, position::kOpenSerialPort);

  const Bytes answer = Ask(console, kStep2);
  progress_row = StoreSingle(2.0 + progress_row, position::kProgressRowAfterStep2);
  const Bytes upper_answer = UpperCase(answer);
  if (upper_answer == "N") {
    SendUpdateModeRequest(ports, update_mode_request, position::kSendUpdateModeRequest, log);
  }

  if (upper_answer == "Y" || answer.empty()) {
    Ask(console, kStep3);  // only the Enter that ends it matters
    progress_row = StoreSingle(4.0 + progress_row, position::kProgressRowAfterStep3Short);
    return;
  }

  Ask(console, kStep3);
  progress_row = StoreSingle(2.0 + progress_row, position::kProgressRowAfterStep3Long);
  const Bytes second_answer = Ask(console, kStep4);
  progress_row = StoreSingle(3.0 + progress_row, position::kProgressRowAfterStep4);
  if (UpperCase(second_answer) == "N") ShowFailureAdvice(console, ports, invocation.port_argument);
  // "Y", the empty answer and anything else: the transfer begins.
}

}  // namespace ospush7
