#include "program/run_program.h"

#include "dialogue/run_dialogue.h"
#include "invocation/invocation.h"
#include "serial/update_mode_request.h"
#include "transfer/image_channel.h"
#include "transfer/transfer_image.h"

namespace ospush7 {

int RunProgram(ProgramHost& host, BytesView command_tail) {
  Console console(host.terminal, host.clock, host.break_request, host.screen_size, host.glyphs);
  ImageChannel image(host.images);
  EndReason reason = EndReason::kFinished;

  // The one place where every way out of the program arrives.
  try {
    console.ClearScreen();
    const Bytes update_mode_request = BuildUpdateModeRequest();
    const Invocation invocation = CheckInvocation(console, host.files, command_tail);
    float progress_row = 0;
    RunDialogue(console, host.ports, invocation, update_mode_request, progress_row);
    TransferContext transfer{console, host.ports, image, host.sound, host.clock};
    TransferImage(transfer, invocation.image_path, progress_row);
  } catch (const FailureRaised& failure) {
    console.ShowFailureReport(failure.code, failure.position);
    reason = EndReason::kFailed;
  } catch (const ProgramEnded& end) {
    reason = end.reason;
  }

  // EndProgram: queued sound, then the serial channel, then the image, then the console.
  host.sound.WaitUntilQuiet();
  host.ports.PortClose(1);
  image.ImageClose();
  console.Finish();
  return ExitStatusOf(reason);
}

}  // namespace ospush7
