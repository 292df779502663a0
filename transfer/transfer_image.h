#pragma once

#include "base/bytes.h"
#include "console/console.h"
#include "ports/clock.h"
#include "ports/sound.h"
#include "serial/sent_bytes.h"
#include "serial/serial_ports.h"
#include "transfer/image_channel.h"

namespace ospush7 {

struct TransferContext {
  Console& console;
  SerialPorts& ports;
  ImageChannel& image;
  Sound& sound;
  Clock& clock;
  SentBytes& sent;  // every image byte handed to channel 1 is counted here
};

// Steps (5) to (7): opens the image, sends it byte by byte up to its first 0x1A with the receive
// check and the progress line, beeps twice, closes channel 1 then channel 2, shows step (7) and
// ends the program.
[[noreturn]] void TransferImage(TransferContext& context, BytesView image_path, float progress_row);

// count tones, each followed by a wait of 8 ticks of the PC clock (0.4394 s).
void Beep(int count, Sound& sound, Clock& clock, Console& console);

}  // namespace ospush7
