#include "transfer/receive_check.h"

#include "transfer/positions.h"

namespace ospush7 {
namespace {

constexpr char kXoff = 0x13;

}  // namespace

void ReceiveCheck(SerialPorts& ports) {
  // PortRead is only called with a byte waiting, so it never blocks; a latched line error or
  // overflow is reported by it here.
  while (ports.PortPending(1, position::kReceivePending) != 0) {
    const Bytes received = ports.PortRead(1, 1, position::kReceiveRead);
    if (received != BytesView(&kXoff, 1)) return;
  }
}

}  // namespace ospush7
