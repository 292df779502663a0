#include "transfer/transfer_image.h"

#include <chrono>

#include "console/single_arithmetic.h"
#include "transfer/copy_image.h"
#include "transfer/positions.h"

namespace ospush7 {
namespace {

// 8 ticks of the PC clock: 8 x 65536 / 1193182 s.
constexpr std::chrono::nanoseconds kToneSpacing{8LL * 65536 * 1'000'000'000 / 1193182};

}  // namespace

void TransferImage(TransferContext& context, BytesView image_path, float progress_row) {
  Console& console = context.console;

  console.EndLine();
  console.PrintText("(5) Opening ");
  console.PrintText(image_path);
  console.PrintText(".");
  console.EndLine();
  progress_row = StoreSingle(2.0 + progress_row, position::kProgressRowAfterStep5);

  context.image.ImageOpen(image_path, position::kOpenImage);
  // The length converted exactly, 1 subtracted, then one rounding to single precision.
  const float image_size =
      StoreSingle(static_cast<double>(context.image.ImageLength(position::kImageLength)) - 1.0,
                  position::kImageSize);

  console.EndLine();
  console.PrintText("(6) Loading Q7R Operating System.  The RUN LED should flash fast.");
  console.EndLine();
  progress_row = StoreSingle(2.0 + progress_row, position::kProgressRowAfterStep6);

  CopyImage(context, progress_row, image_size, 0.0f);

  Beep(2, context.sound, context.clock, console);
  context.ports.PortClose(1);
  context.image.ImageClose();

  console.EndLine();
  console.PrintText("(7) Power Cycle Q7R.  The RUN LED should not flash");
  console.EndLine();
  EndProgram(EndReason::kFinished);
}

void Beep(int count, Sound& sound, Clock& clock, Console& console) {
  for (int tone = 0; tone < count; ++tone) {
    // The screen is up to date before the tone sounds and the program sleeps: the last
    // progress line may still be waiting for its frame.
    console.Flush();
    const TimePoint started = clock.Now();
    sound.StartTone();
    clock.SleepUntil(started + kToneSpacing);
  }
}

}  // namespace ospush7
