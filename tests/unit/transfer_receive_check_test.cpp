#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/transfer_test_rig.h"
#include "transfer/copy_image.h"
#include "transfer/positions.h"
#include "transfer/receive_check.h"

namespace ospush7::transfer_test {
namespace {

constexpr char kXoff = 0x13;
constexpr char kXon = 0x11;

struct CheckCase {
  const char* name;
  std::string waiting;  // before a pass
  std::string left;     // after it
};

// Passes of the copy loop over an image of `image`, with `waiting` in the receive buffer at the
// start; the buffer as each image byte was written.
std::vector<std::string> WaitingAtEachImageByte(DownloadRig& rig, const std::string& waiting,
                                                Bytes image) {
  rig.Start();
  rig.images.AddFile("OS.IMG", std::move(image));
  rig.image->ImageOpen("OS.IMG", position::kOpenImage);
  rig.ports.is_open = true;
  rig.ports.Receive(waiting);
  TransferContext context = rig.Context();
  EXPECT_EQ(EndingOf([&] { CopyImage(context, 14, 0, 0); }), "returned");
  return rig.ports.waiting_at_write;
}

TEST(ReceiveCheckTest, TakesXoffsAtTheHeadAndAtMostOneOtherByte) {
  const std::vector<CheckCase> cases = {
      {"nothing waiting", "", ""},
      {"A B", "AB", "B"},
      {"XOFF XOFF", {kXoff, kXoff}, ""},
      {"A XOFF", {'A', kXoff}, {kXoff}},
      {"XOFF A", {kXoff, 'A'}, ""},
      {"XOFF A B", {kXoff, 'A', 'B'}, "B"},
      {"XOFF XOFF XOFF then XON", {kXoff, kXoff, kXoff, kXon}, ""},
      {"XON XOFF: XON is an ordinary byte", {kXon, kXoff}, {kXoff}},
      {"NUL", std::string(1, '\0'), ""},
      {"256 XOFFs", std::string(256, kXoff), ""},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig rig;
    // One image byte: the check runs before it, and the byte is written once the check is over.
    EXPECT_EQ(WaitingAtEachImageByte(rig, c.waiting, "Z"), std::vector<std::string>{c.left});
    EXPECT_EQ(rig.ports.Written(), "Z");
    EXPECT_EQ(rig.ports.Waiting(), c.left);
  }
}

TEST(ReceiveCheckTest, OtherBytesAreDroppedOnePerImageByte) {
  DownloadRig rig;
  EXPECT_EQ(WaitingAtEachImageByte(rig, "ABC", "xyzw"),
            (std::vector<std::string>{"BC", "C", "", ""}));
  EXPECT_EQ(rig.ports.Written(), "xyzw");
}

TEST(ReceiveCheckTest, SeesWhatArrivedSinceThePreviousByte) {
  DownloadRig rig;
  int writes = 0;
  rig.ports.after_write = [&](FakeSerialPorts& ports) {
    // After the first byte two XOFFs and two other bytes arrive, after the second one more XOFF:
    // the third check takes the '?' only and leaves that XOFF waiting.
    if (++writes == 1) ports.Receive(std::string{kXoff, kXoff, '!', '?'});
    if (writes == 2) ports.Receive(std::string{kXoff});
  };
  EXPECT_EQ(WaitingAtEachImageByte(rig, "", "abc"), (std::vector<std::string>{"", "?", {kXoff}}));
  EXPECT_EQ(rig.ports.Written(), "abc");
}

TEST(ReceiveCheckTest, NeverReadsWhenNothingWaits) {
  DownloadRig rig;
  rig.ports.is_open = true;
  rig.ports.pending_error = 69;  // reported only by a read, and none is made
  ReceiveCheck(rig.ports);
  EXPECT_EQ(rig.ports.read_calls, 0);
  EXPECT_EQ(rig.ports.pending_calls, 1);
}

TEST(ReceiveCheckTest, LatchedErrorIsReportedByTheReadEvenWithBytesWaiting) {
  for (const int code : {57, 69}) {
    SCOPED_TRACE(code);
    DownloadRig rig;
    rig.ports.is_open = true;
    rig.ports.Receive(std::string(256, 'x'));
    rig.ports.pending_error = code;
    EXPECT_EQ(EndingOf([&] { ReceiveCheck(rig.ports); }),
              "failure " + std::to_string(code) + " at 445");
    EXPECT_EQ(rig.ports.Waiting().size(), 256u);
  }
}

}  // namespace
}  // namespace ospush7::transfer_test
