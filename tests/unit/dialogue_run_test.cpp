#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/transfer_test_rig.h"

namespace ospush7::transfer_test {
namespace {

struct AnswerCase {
  const char* name;
  const char* keys;  // every answer of the run, "\r" for Enter
  bool request_sent;
  bool asks_step4;
  const char* ending;
  float progress_row;  // -1: not checked (the advice ends before hand-over)
  int cursor_row;
};

TEST(DialogueTest, AnswersLeadWhereTheTablesSay) {
  const std::vector<AnswerCase> cases = {
      // Step (2).
      {"N, then Enter at (4)", "N\r\r\r", true, true, "returned", 10, 10},
      {"n, then Y at (4)", "n\r\rY\r", true, true, "returned", 10, 10},
      {"n followed by a comma and text", "n,it is dark\r\r\r", true, true, "returned", 10, 10},
      {"N in double quotes", "\"N\"\r\r\r", true, true, "returned", 10, 10},
      {"blanks before n", "  n\r\r\r", true, true, "returned", 10, 10},
      {"YES", "YES\r\r\r", false, true, "returned", 10, 10},
      {"no", "no\r\r\r", false, true, "returned", 10, 10},
      {"y with a trailing blank", "y \r\r\r", false, true, "returned", 10, 10},
      {"N with a trailing blank", "N \r\r\r", false, true, "returned", 10, 10},
      {"Enter alone", "\r\r", false, false, "returned", 9, 8},
      {"blanks only", "   \r\r", false, false, "returned", 9, 8},
      {"y", "y\r\r", false, false, "returned", 9, 8},
      {"Y, text typed at (3) ignored", "Y\rnot now\r", false, false, "returned", 9, 8},
      // Step (4).
      {"x at (4)", "x\r\rx\r", false, true, "returned", 10, 10},
      {"no at (4)", "x\r\rno\r", false, true, "returned", 10, 10},
      {"n at (4)", "x\r\rn\r", false, true, "failed", -1, 17},
      {"N at (4) after a request", "N\r\rN\r", true, true, "failed", -1, 17},
      {"n and a comma at (4)", "x\r\rn,x\r", false, true, "failed", -1, 17},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadRig rig;
    EXPECT_EQ(rig.Dialogue(c.keys), c.ending);
    EXPECT_EQ(rig.ports.Written(), c.request_sent ? kRequest : "");
    EXPECT_EQ(rig.ports.writes.size(), c.request_sent ? 1u : 0u);
    EXPECT_EQ(Trimmed(rig.Screen(), 9).starts_with(kStep4), c.asks_step4);
    if (c.progress_row >= 0) {
      EXPECT_EQ(rig.progress_row, c.progress_row);
    }
    EXPECT_EQ(rig.Screen().Row(), c.cursor_row);
    EXPECT_EQ(rig.Screen().Column(), 1);
    EXPECT_TRUE(rig.ports.is_open);  // the end point closes it, not the dialogue
    EXPECT_EQ(rig.terminal.UnreadBytes(), 0u);
  }
}

TEST(DialogueTest, ShortAndLongPathScreens) {
  DownloadRig short_path;
  ASSERT_EQ(short_path.Dialogue("\r\r"), "returned");
  ExpectGrid(short_path.Screen(),
             {"", kStep1, kStep1PowerCycle, "", Answered(kStep2), "", Answered(kStep3)});
  EXPECT_EQ(short_path.Screen().Row(), 8);

  DownloadRig long_path;
  ASSERT_EQ(long_path.Dialogue("N\rready\rY\r"), "returned");
  ExpectGrid(long_path.Screen(), {"", kStep1, kStep1PowerCycle, "", Answered(kStep2, "N"), "",
                                  Answered(kStep3, "ready"), "", Answered(kStep4, "Y")});
  EXPECT_EQ(long_path.Screen().Row(), 10);
}

TEST(DialogueTest, RequestGoesOutRightAfterTheStep2AnswerAndBeforeStep3) {
  DownloadRig rig;
  std::vector<std::string> rows_at_write;
  rig.ports.after_write = [&](FakeSerialPorts&) {
    for (int row = 1; row <= 8; ++row) rows_at_write.push_back(Trimmed(rig.Screen(), row));
  };
  ASSERT_EQ(rig.Dialogue("n\r\r\r"), "returned");
  EXPECT_EQ(rows_at_write, (std::vector<std::string>{"", kStep1, kStep1PowerCycle, "",
                                                     Answered(kStep2, "n"), "", "", ""}));
}

TEST(DialogueTest, OpensTheChosenPortOnceStep1IsShown) {
  for (const auto& [port_argument, device] :
       {std::pair{"1 ", "COM1:9600,O,8,1,RS,CS,DS"}, std::pair{"2 ", "COM2:9600,O,8,1,RS,CS,DS"}}) {
    SCOPED_TRACE(port_argument);
    DownloadRig rig;
    std::vector<std::string> rows_at_open;
    rig.ports.on_event = [&](std::string_view what) {
      if (what != "open") return;
      for (int row = 1; row <= 5; ++row) rows_at_open.push_back(Trimmed(rig.Screen(), row));
    };
    ASSERT_EQ(rig.Dialogue("\r\r", port_argument), "returned");
    EXPECT_EQ(rig.ports.opened_device, device);
    EXPECT_EQ(rig.ports.open_calls, 1);
    EXPECT_EQ(rows_at_open, (std::vector<std::string>{"", kStep1, kStep1PowerCycle, "", ""}));
  }
}

TEST(DialogueTest, PortThatCannotBeOpenedEndsBelowStep1) {
  DownloadRig rig;
  rig.ports.open_failure = 68;
  EXPECT_EQ(rig.Dialogue("N\r\r\r"), "failure 68 at 320");
  ExpectGrid(rig.Screen(), {"", kStep1, kStep1PowerCycle});
  EXPECT_EQ(rig.Screen().Row(), 4);
  EXPECT_EQ(rig.Screen().Column(), 1);
  EXPECT_EQ(rig.terminal.Reads(), 0);  // step (2) never asked
  EXPECT_TRUE(rig.ports.writes.empty());
}

TEST(DialogueTest, FailureAdviceNamesThePortArgument) {
  DownloadRig rig;
  ASSERT_EQ(rig.Dialogue("N\r\rN\r", "2 "), "failed");
  ExpectGrid(rig.Screen(),
             {"", kStep1, kStep1PowerCycle, "", Answered(kStep2, "N"), "", Answered(kStep3), "",
              Answered(kStep4, "N"), "The CPU has not gone into update mode.",
              "- The Power Cycle in Step 3 was skipped", "     or",
              "- The cable is wired wrong or is not connected to COM 2", "     or",
              "- There is a hardware problem with the Q7R"});
  // "COM " and then the port argument "2 ", its blank included, as a second item.
  EXPECT_EQ(rig.Screen().RowText(13).substr(0, 57),
            "- The cable is wired wrong or is not connected to COM 2  ");
  // One empty row after the sixth line.
  EXPECT_EQ(rig.Screen().Row(), 17);
  EXPECT_EQ(rig.Screen().Column(), 1);
  EXPECT_EQ(rig.ports.Written(), kRequest);  // nothing more than the request of step (2)
}

TEST(DialogueTest, WrappedAnswerMovesTheRestDownButNotTheCounter) {
  DownloadRig rig;
  const std::string long_answer(30, 'x');  // 62 + 30 characters: wraps after column 80
  ASSERT_EQ(rig.Dialogue(long_answer + "\r\r\r"), "returned");
  const std::string row5 = Answered(kStep2, long_answer);
  ExpectGrid(rig.Screen(), {"", kStep1, kStep1PowerCycle, "", row5.substr(0, 80), row5.substr(80),
                            "", Answered(kStep3), "", Answered(kStep4)});
  EXPECT_EQ(rig.Screen().Row(), 11);
  EXPECT_EQ(rig.progress_row, 10);
}

TEST(DialogueTest, BreakAtAQuestionEndsTheRun) {
  for (const char* typed : {"", "N\r"}) {
    SCOPED_TRACE(typed);
    DownloadRig rig;
    rig.terminal.QueueInput(typed);
    rig.terminal.QueueBreak();
    EXPECT_EQ(rig.Dialogue(""), "break");
    EXPECT_TRUE(rig.ports.is_open);  // closed by the end point
    EXPECT_EQ(rig.ports.Written(), *typed ? kRequest : "");
  }
}

}  // namespace
}  // namespace ospush7::transfer_test
