#include "transfer/copy_image.h"

#include "console/single_arithmetic.h"
#include "transfer/positions.h"
#include "transfer/receive_check.h"

namespace ospush7 {

float CopyImage(TransferContext& context, float progress_row, float image_size, float bytes_sent) {
  Console& console = context.console;
  ImageChannel& image = context.image;
  while (!image.ImageAtEnd(position::kImageAtEnd)) {
    const char byte = static_cast<char>(image.ImageRead());
    ReceiveCheck(context.ports);
    context.ports.PortWrite(1, BytesView(&byte, 1), position::kSendImageByte);
    context.sent.Count(context.clock.Now());
    bytes_sent = StoreSingle(static_cast<double>(bytes_sent) + 1.0, position::kCountByteSent);
    // The row is never cleared: a shorter line leaves the end of the longer one visible.
    console.PlaceCursor(RowNumberOf(progress_row, position::kPlaceProgressLine), 1,
                        position::kPlaceProgressLine,
                        "the progress line (make it at least 14 rows high)");
    DrawProgressLine(console, bytes_sent, image_size);
    console.EndLine();
  }
  return bytes_sent;
}

void DrawProgressLine(Console& console, float bytes_sent, float image_size) {
  console.PrintText("    Loaded ");
  console.PrintNumber(bytes_sent, position::kShowBytesSent);
  console.PrintText(" of ");
  console.PrintNumber(image_size, position::kShowImageSize);
  console.PrintText(" Bytes");
}

}  // namespace ospush7
