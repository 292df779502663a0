#pragma once

#include "console/console.h"
#include "transfer/transfer_image.h"

namespace ospush7 {

// The copy loop: while the image is not at its end (or its first 0x1A), reads a byte, makes the
// receive check, sends the byte on channel 1, counts it (also in context.sent) and redraws the
// progress line in place on row progress_row. Counting starts from bytes_sent (0 in the
// program). Returns the final count.
float CopyImage(TransferContext& context, float progress_row, float image_size, float bytes_sent);

// "    Loaded ", BytesSent, " of ", ImageSize, " Bytes" from the cursor, without a line end.
void DrawProgressLine(Console& console, float bytes_sent, float image_size);

}  // namespace ospush7
