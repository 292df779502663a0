// The break request: acted on at PrintText, PrintNumber and each look at the keyboard, nowhere
// else; waiting keys are thrown away; a terminal that is gone ends the program the same way.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "console/console.h"
#include "tests/unit/console_test_support.h"

namespace ospush7 {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleRig;
using testing::EndReasonOf;
using testing::TrimmedRow;

constexpr ProgramPosition kAt{470};

class ConsoleBreakTest : public ::testing::Test {
 protected:
  ConsoleBreakTest() : console_(rig_.Start()) {
    console_.ClearScreen();
    console_.PrintText("shown");
    console_.Flush();
  }
  std::string Row(int row) const { return TrimmedRow(rig_.Screen(), row); }
  void ExpectBreakHandled() const {
    EXPECT_FALSE(rig_.break_request.Pending());
    EXPECT_EQ(rig_.terminal.Discards(), 1);
  }

  ConsoleRig rig_;
  Console& console_;
};

TEST_F(ConsoleBreakTest, PrintTextWithTheRequestSetEndsTheProgramAndShowsNothing) {
  rig_.break_request.Set();
  rig_.terminal.QueueInput("typed");
  EXPECT_EQ(EndReasonOf([&] { console_.PrintText("not shown"); }), EndReason::kBreak);
  ExpectBreakHandled();
  EXPECT_EQ(rig_.terminal.UnreadBytes(), 0U);
  EXPECT_EQ(Row(1), "shown");
  EXPECT_EQ(rig_.Screen().Column(), 6);
}

TEST_F(ConsoleBreakTest, PrintNumberChecksTheRequestBeforeFormatting) {
  rig_.break_request.Set();
  // A value that cannot be shown would fail with 6; the break comes first.
  EXPECT_EQ(
      EndReasonOf([&] { console_.PrintNumber(std::numeric_limits<float>::quiet_NaN(), kAt); }),
      EndReason::kBreak);
  ExpectBreakHandled();
  EXPECT_EQ(Row(1), "shown");
}

TEST_F(ConsoleBreakTest, OtherOperationsDoNotLookAtTheRequest) {
  rig_.break_request.Set();
  console_.EndLine();
  console_.PlaceCursor(3, 1, kAt);
  console_.ShowFailureReport(5, 460);
  console_.Flush();
  console_.ClearScreen();
  EXPECT_TRUE(rig_.break_request.Pending());
  EXPECT_EQ(rig_.terminal.Discards(), 0);
}

TEST_F(ConsoleBreakTest, InputTextWithTheRequestSetShowsTheQuestionMarkThenEnds) {
  rig_.break_request.Set();
  EXPECT_EQ(EndReasonOf([&] { console_.InputText(); }), EndReason::kBreak);
  ExpectBreakHandled();
  EXPECT_EQ(Row(1), "shown?");
  EXPECT_EQ(rig_.terminal.Reads(), 1);  // the one look for keys already waiting
}

TEST_F(ConsoleBreakTest, KeysWaitingWithTheRequestAreTakenAndTheNextCheckEnds) {
  // N, Enter and the break key in one burst: the keys are read first.
  rig_.terminal.QueueInput("n\r");
  rig_.terminal.QueueInput("x");  // behind the Enter, thrown away at the check
  rig_.break_request.Set();
  EXPECT_EQ(console_.InputText(), "n");
  EXPECT_EQ(EndReasonOf([&] { console_.PrintText("next"); }), EndReason::kBreak);
  ExpectBreakHandled();
  EXPECT_EQ(rig_.terminal.UnreadBytes(), 0U);
  EXPECT_EQ(Row(1), "shown? n");
}

TEST_F(ConsoleBreakTest, ABreakWhileInputTextWaitsDiscardsTheKeysTypedAhead) {
  rig_.terminal.QueueInput("N");
  rig_.terminal.QueueBreak();
  rig_.terminal.QueueInput("Y\r");  // typed after the break, still waiting
  EXPECT_EQ(EndReasonOf([&] { console_.InputText(); }), EndReason::kBreak);
  ExpectBreakHandled();
  EXPECT_EQ(rig_.terminal.UnreadBytes(), 0U);
  EXPECT_EQ(Row(1), "shown? N");
}

TEST_F(ConsoleBreakTest, ABreakDuringTheLoneEscWaitEndsTheProgram) {
  rig_.terminal.QueueInput("\x1b");
  rig_.terminal.QueueBreak();
  EXPECT_EQ(EndReasonOf([&] { console_.InputText(); }), EndReason::kBreak);
  ExpectBreakHandled();
}

TEST_F(ConsoleBreakTest, KeysAlreadyWaitingAreReadBeforeTheRequestIsLookedAt) {
  rig_.terminal.QueueInput("Y\r");
  EXPECT_EQ(console_.InputText(), "Y");
  rig_.break_request.Set();
  EXPECT_EQ(EndReasonOf([&] { console_.PrintText("next"); }), EndReason::kBreak);
}

TEST_F(ConsoleBreakTest, ATerminalThatIsGoneEndsTheProgramAsABreak) {
  rig_.terminal.QueueInput("ab");
  rig_.terminal.QueueClose();
  EXPECT_EQ(EndReasonOf([&] { console_.InputText(); }), EndReason::kBreak);
  EXPECT_EQ(rig_.terminal.Reads(), 2);  // no spinning on the closed terminal
  EXPECT_EQ(rig_.terminal.Discards(), 1);
}

}  // namespace
}  // namespace ospush7
