// The whole program over test doubles: the dialogue and the transfer as the end point sees them,
// with the failure report, the exit status and the order in which the end lets go of things.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/terminal_presenter.h"
#include "program/run_program.h"
#include "tests/doubles/fake_file_lookup.h"
#include "tests/doubles/fake_screen.h"
#include "tests/unit/transfer_test_rig.h"

namespace ospush7::transfer_test {
namespace {

struct ProgramRig {
  FakeClock clock;
  FakeBreakRequest break_request;
  FakeTerminal terminal{&clock, &break_request};
  FakeFileLookup files;
  FakeImageFiles images;
  WatchedImageFiles watched_images{images};
  FakeSerialPorts ports;
  FakeSound sound{clock};
  ScreenSize size;
  // "port close" and "image close", each with whether the terminal was already given back.
  std::vector<std::string> events;

  explicit ProgramRig(ScreenSize screen = {}) : size(screen) {
    ports.on_event = [this](std::string_view what) {
      if (what == "close") Record("port close");
    };
    watched_images.on_close = [this] { Record("image close"); };
  }

  void Record(const std::string& what) {
    // The console switches auto-wrap back on when it gives the terminal back.
    const bool restored = terminal.Written().find("\x1b[?7h") != std::string::npos;
    events.push_back(what + (restored ? " after restore" : ""));
  }

  int Run(std::string_view keys, Bytes image = "abc") {
    return RunWithNotice(keys, std::move(image)).exit_status;
  }

  ProgramOutcome RunWithNotice(std::string_view keys, Bytes image = "abc") {
    files.AddFile("/work/OS.IMG");
    images.AddFile("OS.IMG", std::move(image));
    terminal.QueueInput(keys);
    TerminalPresenter screen(terminal, size, GlyphMode::kUtf8);
    ProgramHost host{terminal, screen,         clock, break_request, size,
                     files,    watched_images, ports, sound};
    NoEventLog log;
    return RunProgram(host, "2 OS.IMG", log);
  }

  // What the terminal shows at the end, rows without trailing blanks.
  std::vector<std::string> Shown() const {
    testing::FakeScreen screen(size.columns, size.rows);
    screen.Feed(terminal.Written());
    EXPECT_TRUE(screen.Errors().empty());
    std::vector<std::string> rows;
    for (int row = 1; row <= size.rows; ++row) {
      std::string text = screen.Row(row);
      text.erase(text.find_last_not_of(' ') + 1);
      rows.push_back(text);
    }
    return rows;
  }
};

std::vector<std::string> Padded(std::vector<std::string> rows, int height = 25) {
  rows.resize(static_cast<std::size_t>(height));
  return rows;
}

TEST(DownloadProgramTest, TypicalRunEndsWithStep7AndStatus0) {
  ProgramRig rig;
  EXPECT_EQ(rig.Run("N\r\rY\r"), 0);
  EXPECT_EQ(rig.Shown(),
            Padded({"", kStep1, kStep1PowerCycle, "", Answered(kStep2, "N"), "", Answered(kStep3),
                    "", Answered(kStep4, "Y"), "", "(5) Opening OS.IMG.", "", kStep6,
                    "    Loaded  3  of  2  Bytes", "", kStep7}));
  EXPECT_EQ(rig.ports.opened_device, "COM2:9600,O,8,1,RS,CS,DS");
  EXPECT_EQ(rig.ports.Written(), kRequest + "abc");
  EXPECT_EQ(rig.events, (std::vector<std::string>{"port close", "image close"}));
}

TEST(DownloadProgramTest, OverflowDuringTheDialogueIsReportedBeforeTheFirstImageByte) {
  ProgramRig rig;
  // A 300-byte banner while the operator answers: 256 kept, the overflow latched.
  rig.ports.Receive(std::string(256, 'B'));
  rig.ports.pending_error = 69;
  EXPECT_EQ(rig.Run("\r\r"), 1);
  EXPECT_EQ(rig.Shown(),
            Padded({"", kStep1, kStep1PowerCycle, "", Answered(kStep2), "", Answered(kStep3), "",
                    "(5) Opening OS.IMG.", "", kStep6, "", "Error 69 at pgm-ctr: 445"}));
  EXPECT_EQ(rig.ports.Written(), "");
  // On a failure too the serial channel goes first, then the image, then the terminal.
  EXPECT_EQ(rig.events, (std::vector<std::string>{"port close", "image close"}));
}

TEST(DownloadProgramTest, FailureAdviceEndsWithStatus1AndThePortClosed) {
  ProgramRig rig;
  EXPECT_EQ(rig.Run("N\r\rN\r"), 1);
  EXPECT_EQ(rig.Shown(),
            Padded({"", kStep1, kStep1PowerCycle, "", Answered(kStep2, "N"), "", Answered(kStep3),
                    "", Answered(kStep4, "N"), "The CPU has not gone into update mode.",
                    "- The Power Cycle in Step 3 was skipped", "     or",
                    "- The cable is wired wrong or is not connected to COM 2", "     or",
                    "- There is a hardware problem with the Q7R"}));
  EXPECT_EQ(rig.events, (std::vector<std::string>{"port close"}));
  EXPECT_TRUE(rig.images.opened.empty());
}

TEST(DownloadProgramTest, PortThatCannotBeOpenedIsReportedBelowStep1) {
  ProgramRig rig;
  rig.ports.open_failure = 68;
  EXPECT_EQ(rig.Run("\r\r"), 1);
  EXPECT_EQ(rig.Shown(), Padded({"", kStep1, kStep1PowerCycle, "", "Error 68 at pgm-ctr: 320"}));
}

TEST(DownloadProgramTest, ProgressRowOffTheScreenFailsAfterTheFirstByte) {
  ProgramRig rig({80, 13});
  EXPECT_EQ(rig.Run("N\r\r\r"), 1);
  // The terminal is given back on a fresh row below the report: one more row scrolls away.
  EXPECT_EQ(rig.Shown(),
            Padded({"", Answered(kStep2, "N"), "", Answered(kStep3), "", Answered(kStep4), "",
                    "(5) Opening OS.IMG.", "", kStep6, "", "Error 5 at pgm-ctr: 460", ""},
                   13));
  EXPECT_EQ(rig.ports.Written(), kRequest + "a");
  EXPECT_EQ(rig.events, (std::vector<std::string>{"port close", "image close"}));
}

TEST(DownloadProgramTest, BreakDuringTheTransferEndsWith130) {
  ProgramRig rig;
  rig.ports.after_write = [&](FakeSerialPorts& ports) {
    if (ports.writes.size() == 3) rig.break_request.Set();  // the request, 'a', then 'b'
  };
  EXPECT_EQ(rig.Run("N\r\r\r", "abcdef"), 130);
  EXPECT_EQ(rig.ports.Written(), kRequest + "ab");
  EXPECT_TRUE(rig.sound.tone_starts.empty());
  const std::vector<std::string> shown = rig.Shown();
  EXPECT_EQ(shown[13], "    Loaded  1  of  5  Bytes");
  EXPECT_EQ(shown[15], "");
  EXPECT_EQ(rig.events, (std::vector<std::string>{"port close", "image close"}));
}

// The line for standard error: its cause where the raiser gave one, else the failure's meaning
// and its report; how far the image went once its length is known; nothing after step (7).
TEST(DownloadProgramTest, TheEndTellsItsCauseForStandardError) {
  struct Case {
    const char* name;
    std::function<void(ProgramRig&)> arrange;
    const char* keys;
    int exit_status;
    const char* notice;
  };
  const std::vector<Case> cases = {
      {"step (7)", [](ProgramRig&) {}, "\r\r", 0, ""},
      {"failure advice", [](ProgramRig&) {}, "N\r\rN\r", 1,
       "COM1 is /dev/ttyUSB0: the CPU did not enter update mode (failure advice shown)"},
      {"a failure without a cause of its own", [](ProgramRig& rig) { rig.ports.open_failure = 68; },
       "", 1, "device unavailable (Error 68 at pgm-ctr: 320)"},
      {"the device lost during the transfer",
       [](ProgramRig& rig) {
         rig.ports.write_failure = 57;
         rig.ports.fail_write_number = 3;  // the request, 'a', 'b', then 'c'
       },
       "N\r\r\r", 1, "device I/O error (Error 57 at pgm-ctr: 450) after 2 of 6 bytes"},
      {"the device lost at the request",
       [](ProgramRig& rig) {
         rig.ports.write_failure = 57;
         rig.ports.fail_write_number = 0;
       },
       "N\r", 1,
       "device I/O error (Error 57 at pgm-ctr: 340) while the update-mode request was sent"},
      {"the terminal too short for the progress line",
       [](ProgramRig& rig) { rig.size = {.columns = 80, .rows = 13}; }, "N\r\r\r", 1,
       "the terminal's 13 rows are too few for the progress line (make it at least 14 rows "
       "high)"},
      {"Break at a question", [](ProgramRig& rig) { rig.break_request.Set(); }, "", 130,
       "stopped (nothing more was sent)"},
      {"Break during the transfer",
       [](ProgramRig& rig) {
         rig.ports.after_write = [&rig](FakeSerialPorts& ports) {
           if (ports.writes.size() == 3) rig.break_request.Set();
         };
       },
       "N\r\r\r", 130, "stopped after 2 of 6 bytes (nothing more was sent)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRig rig;
    c.arrange(rig);
    const ProgramOutcome outcome = rig.RunWithNotice(c.keys, "abcdef");
    EXPECT_EQ(outcome.exit_status, c.exit_status);
    EXPECT_EQ(outcome.notice, c.notice);
  }
}

}  // namespace
}  // namespace ospush7::transfer_test
