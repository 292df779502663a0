// The download end to end: the real binary on a pseudo-terminal, the dialogue typed in, the image
// sent over a virtual serial line to the test or to the CPU simulator, whole screens compared.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/cpu_simulator.h"
#include "tests/e2e/harness.h"
#include "tests/screen_texts.h"
#include "tools/q7r-sim/sha256.h"

namespace ospush7::e2e {
namespace {

using namespace screen_texts;  // NOLINT(google-build-using-namespace)

// Rows 1 to 9 after the long path with these answers (the cursor then on row 10).
std::vector<std::string> LongDialogue(const std::string& step2 = "N",
                                      const std::string& step4 = "Y") {
  // Index 0 is screen row 1, so rows appended by With start at row 10. In a typical run seven more
  // rows follow, which puts step (7) on row 16 and the cursor on row 17.
  return {"",
          kStep1,
          kStep1PowerCycle,
          "",
          Answered(kStep2, step2),
          "",
          Answered(kStep3),
          "",
          Answered(kStep4, step4)};
}

// Rows 1 to 7 after the short path (the cursor then on row 8).
std::vector<std::string> ShortDialogue(const std::string& step2 = "") {
  // Without the fourth question the list is two rows shorter than LongDialogue, so appended rows
  // start at row 8: step (6) lands on row 11, the progress line on row 13 and step (7) on row 15.
  return {"", kStep1, kStep1PowerCycle, "", Answered(kStep2, step2), "", Answered(kStep3)};
}

// Takes rows by value, so the caller's list stays as it was and a temporary dialogue can be
// extended in place.
std::vector<std::string> With(std::vector<std::string> rows, const std::vector<std::string>& more) {
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

// Gives the digest as hex text, the form in which it is compared with the simulator's "sha256: "
// line.
std::string Sha256Of(std::string_view bytes) {
  q7rsim::Sha256 hash;
  hash.Update(bytes);
  return hash.HexDigest();
}

// n bytes counting up, without 0x1A: every other byte value, 0x00, 0x0D, 0x13 and 0xFF included.
std::string Counting(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) {
    const auto value = static_cast<char>(i % 256);
    // 0x1A would end the image early, so it becomes 0x1B and the length stays n. With n = 300 this
    // happens at indexes 26 and 282, and the values start again from 0 at index 256.
    bytes += value == 0x1A ? '\x1B' : value;
  }
  return bytes;
}

// The end of a run: exit status, the whole screen, the terminal given back.
void ExpectEnd(ProgramRun& run, int exit_status, const std::vector<std::string>& screen,
               int columns = 80, int rows = 25,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  // The exit is awaited first, so the screen and the terminal settings are looked at in their
  // final state. A test with another screen size has to pass the same columns and rows here as it
  // gave the run.
  EXPECT_EQ(run.WaitForExit(timeout), exit_status);
  ExpectScreen(run, screen, columns, rows);
  EXPECT_EQ(run.TerminalSettingsChange(), "");
  EXPECT_TRUE(run.CursorVisible());
  EXPECT_TRUE(run.AutoWrapOn());
}

// Types the answers, each once the question before it is on the screen.
void Answer(ProgramRun& run, const std::vector<std::pair<const char*, const char*>>& answers) {
  for (const auto& [question, keys] : answers) {
    // A failed ASSERT returns from this helper alone; the calling test carries on and its later
    // checks report as well. Waiting for the question keeps the keys from counting as typed ahead.
    ASSERT_TRUE(run.WaitForText(question)) << question;
    run.Type(keys);
  }
}

// N at (2) sends the request and leads on to question (4), where Y lets the transfer start.
const std::vector<std::pair<const char*, const char*>> kLongPath = {
    {"(2)", "N\r"}, {"(3)", "\r"}, {"(4)", "Y\r"}};
// An empty answer at (2) sends no request and skips question (4), so (5) follows straight after
// (3).
const std::vector<std::pair<const char*, const char*>> kShortPath = {{"(2)", "\r"}, {"(3)", "\r"}};

TEST(DownloadE2e, TypicalRunSendsTheRequestAndThenTheImage) {
  TempDir dir;
  // 300 bytes run past the wrap at 256, so the count and the data cover more than one round of
  // byte values.
  const std::string image = Counting(300);
  dir.WriteFile("OS.IMG", image);
  VirtualSerialLine line;
  ProgramRun run(OnCom2(line, dir));
  ASSERT_TRUE(run.WaitForText("(2)"));
  run.Type("N\r");
  ASSERT_TRUE(run.WaitForText("(3)"));
  EXPECT_EQ(line.Received(), kRequest);  // there before step (3) was shown
  run.Type("\r");
  ASSERT_TRUE(run.WaitForText("(4)"));
  EXPECT_EQ(line.Received(), kRequest);
  run.Type("Y\r");
  // Waits for the request and the image together, 300 bytes more than the request, because the
  // line has already delivered the request.
  EXPECT_TRUE(line.WaitForBytes(kRequest.size() + image.size()));
  // The total shown is the file size less one: 300 bytes give "300  of  299", three bytes give "3
  // of  2".
  ExpectEnd(run, 0,
            With(LongDialogue(), {"", "(5) Opening OS.IMG.", "", kStep6,
                                  "    Loaded  300  of  299  Bytes", "", kStep7}));
  EXPECT_EQ(run.CursorRow(), 17);
  EXPECT_EQ(line.Received(), kRequest + image);
}

TEST(DownloadE2e, ShortPathSendsNoRequest) {
  struct Case {
    const char* name;
    std::string typed_ahead;
    std::vector<std::pair<const char*, const char*>> answers;
    std::string step2;
  };
  // An empty answer, Y and y take the short path, and the screen shows the answer as typed. The
  // last case has no answers to type later, so both Enters must survive from before the program
  // took the terminal.
  const std::vector<Case> cases = {
      {"Enter", "", kShortPath, ""},
      {"Y", "", {{"(2)", "Y\r"}, {"(3)", "\r"}}, "Y"},
      {"y", "", {{"(2)", "y\r"}, {"(3)", "\r"}}, "y"},
      {"two Enters typed ahead answer (2) and (3)", "\r\r", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    VirtualSerialLine line;
    ProgramRun run({.args = {"2", "OS.IMG"},
                    .env = {{"OSPUSH7_COM2", line.SlavePath()}},
                    .cwd = dir.Path(),
                    .typed_ahead = c.typed_ahead});
    Answer(run, c.answers);
    EXPECT_TRUE(line.WaitForBytes(3));
    ExpectEnd(run, 0,
              With(ShortDialogue(c.step2), {"", "(5) Opening OS.IMG.", "", kStep6, "",
                                            "    Loaded  3  of  2  Bytes", "", kStep7}));
    EXPECT_EQ(line.Received(), "abc");
  }
}

TEST(DownloadE2e, OnlyNSendsTheRequestAndOnlyNAtStep4Stops) {
  struct Case {
    const char* step2;
    const char* step4;
    bool request_sent;
  };
  // These answers all lead to question (4), even "YES" and "y " with its trailing blank. "n,more
  // text" counts as N while "no" does not, so a comma ends the answer that is judged. At (4) an
  // empty answer, "x" and "Y" all go on to the transfer.
  const std::vector<Case> cases = {
      {"YES", "", false},
      {"no", "x", false},
      {"y ", "Y", false},
      {"n,more text", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step2);
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    VirtualSerialLine line;
    ProgramRun run(OnCom2(line, dir));
    // Named strings are needed because Answer receives bare pointers from c_str(); they must live
    // until it returns.
    const std::string step2 = c.step2 + std::string("\r");
    const std::string step4 = c.step4 + std::string("\r");
    Answer(run, {{"(2)", step2.c_str()}, {"(3)", "\r"}, {"(4)", step4.c_str()}});
    const std::string request = c.request_sent ? kRequest : "";
    EXPECT_TRUE(line.WaitForBytes(request.size() + 3));
    ExpectEnd(run, 0,
              With(LongDialogue(c.step2, c.step4), {"", "(5) Opening OS.IMG.", "", kStep6,
                                                    "    Loaded  3  of  2  Bytes", "", kStep7}));
    EXPECT_EQ(line.Received(), request + "abc");
  }
}

TEST(DownloadE2e, FailureAdviceNamesThePortAndEndsWithStatus1) {
  // The port number goes into the argument, the environment variable and the expected advice, so
  // advice with a fixed port would fail one of the two rounds.
  for (const std::string port : {"1", "2"}) {
    SCOPED_TRACE(port);
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    VirtualSerialLine line;
    ProgramRun run({.args = {port, "OS.IMG"},
                    .env = {{"OSPUSH7_COM" + port, line.SlavePath()}},
                    .cwd = dir.Path()});
    Answer(run, {{"(2)", "N\r"}, {"(3)", "\r"}, {"(4)", "N\r"}});
    ExpectEnd(
        run, 1,
        With(LongDialogue("N", "N"),
             {"The CPU has not gone into update mode.", "- The Power Cycle in Step 3 was skipped",
              "     or", "- The cable is wired wrong or is not connected to COM " + port, "     or",
              "- There is a hardware problem with the Q7R"}));
    // The advice fills rows 10 to 15, and the cursor is expected two rows below its last line.
    EXPECT_EQ(run.CursorRow(), 17);
    // N at (4) comes after the request has gone out but before the image is sent, so the line
    // holds the request alone.
    EXPECT_EQ(line.Received(), kRequest);
  }
}

TEST(DownloadE2e, PortThatDoesNotExistIsReportedBelowStep1) {
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  ProgramRun run({.args = {"2", "OS.IMG"},
                  .env = {{"OSPUSH7_COM2", dir.Path() + "/no-such-port"}},
                  .cwd = dir.Path()});
  ExpectEnd(run, 1, {"", kStep1, kStep1PowerCycle, "", "Error 68 at pgm-ctr: 320"});
  // Searches everything the program wrote, not just the final screen, so a question drawn and then
  // overwritten would be found too.
  EXPECT_EQ(run.Output().find("(2)"), std::string::npos);
}

TEST(DownloadE2e, BannerDuringTheDialogueIsReportedBeforeTheFirstImageByte) {
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  VirtualSerialLine line;
  ProgramRun run(OnCom2(line, dir));
  ASSERT_TRUE(run.WaitForText("(2)"));  // the port is open: what comes now is kept
  // Sent before any question is answered, so the bytes are already waiting when the transfer is
  // about to begin.
  line.Send(std::string(300, 'B'));
  Answer(run, kShortPath);
  ExpectEnd(run, 1,
            With(ShortDialogue(),
                 {"", "(5) Opening OS.IMG.", "", kStep6, "", "Error 69 at pgm-ctr: 445"}));
  EXPECT_EQ(line.Received(), "");
}

TEST(DownloadE2e, NoByteToSendMeansNoReceiveCheckAfterABanner) {
  // The literal is split because a hex escape takes every hex digit that follows: "\x1Aabc" in one
  // piece would read a, b and c as part of the escape. The images are 0 and 4 bytes long, and
  // neither has a byte before the end mark.
  for (const std::string& image : {std::string(), std::string("\x1A"
                                                              "abc")}) {
    SCOPED_TRACE(image.size());
    TempDir dir;
    dir.WriteFile("OS.IMG", image);
    VirtualSerialLine line;
    ProgramRun run(OnCom2(line, dir));
    ASSERT_TRUE(run.WaitForText("(2)"));
    line.Send(std::string(300, 'B'));
    Answer(run, kShortPath);
    // The same 300 waiting bytes that end a transfer with error 69 do no harm here: the run ends
    // with 0, and no progress line is drawn between steps (6) and (7).
    ExpectEnd(run, 0, With(ShortDialogue(), {"", "(5) Opening OS.IMG.", "", kStep6, "", kStep7}));
    EXPECT_EQ(line.Received(), "");
  }
}

TEST(DownloadE2e, WildcardImagePathFailsAtStep5) {
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  VirtualSerialLine line;
  // O?.IMG would match the existing OS.IMG as a pattern, so the error shows that the name is
  // refused and not expanded.
  ProgramRun run(OnCom2(line, dir, "O?.IMG"));
  Answer(run, kShortPath);
  ExpectEnd(run, 1,
            With(ShortDialogue(), {"", "(5) Opening O?.IMG.", "", "Error 64 at pgm-ctr: 410"}));
  EXPECT_EQ(line.Received(), "");
}

TEST(DownloadE2e, BreakAtAQuestionEndsWith130) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> answers;
    const char* waits_at;
    bool terminate;  // SIGTERM from outside, else Ctrl+\ typed
    std::vector<std::string> screen;
    std::string sent;
  };
  // Each screen ends at the question being waited on, with an empty answer. The bytes sent depend
  // on (2) alone: N has sent the request by the time (4) is shown, while "x" leads to (3) with
  // nothing sent.
  const std::vector<Case> cases = {
      {"Ctrl+\\ at (2)",
       {},
       "(2)",
       false,
       {"", kStep1, kStep1PowerCycle, "", Answered(kStep2)},
       ""},
      {"SIGTERM at (2)", {}, "(2)", true, {"", kStep1, kStep1PowerCycle, "", Answered(kStep2)}, ""},
      {"Ctrl+\\ at (4)",
       {{"(2)", "N\r"}, {"(3)", "\r"}},
       "(4)",
       false,
       LongDialogue("N", ""),
       kRequest},
      {"SIGTERM at (3)",
       {{"(2)", "x\r"}},
       "(3)",
       true,
       {"", kStep1, kStep1PowerCycle, "", Answered(kStep2, "x"), "", Answered(kStep3)},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    VirtualSerialLine line;
    ProgramRun run(OnCom2(line, dir));
    Answer(run, c.answers);
    // The break must come while this question is waiting; sent sooner, it could arrive during an
    // earlier step and leave another screen.
    ASSERT_TRUE(run.WaitForText(c.waits_at));
    if (c.terminate) {
      run.Signal(SIGTERM);
    } else {
      run.Type("\x1c");
    }
    ExpectEnd(run, 130, c.screen);
    EXPECT_EQ(line.Received(), c.sent);
  }
}

TEST(DownloadE2e, BreakDuringTheTransferStopsAfterTheByteOfThatPass) {
  TempDir dir;
  // 1 MiB keeps the transfer running long enough for the break to land inside it; the check that
  // fewer bytes than the image arrived depends on this.
  const std::string image = Counting(1 << 20);
  dir.WriteFile("OS.IMG", image);
  for (const bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "SIGTERM" : "Ctrl+\\");
    // A new simulator for each round, since WaitForReport reads its output to the end and reaps
    // the process.
    CpuSimulator cpu;
    ProgramRun run(
        {.args = {"2", "OS.IMG"}, .env = {{"OSPUSH7_COM2", cpu.SlavePath()}}, .cwd = dir.Path()});
    Answer(run, kShortPath);
    ASSERT_TRUE(run.WaitForText("    Loaded  "));
    if (terminate) {
      run.Signal(SIGTERM);
    } else {
      run.Type("\x1c");
    }
    // ExpectEnd does not fit here, as the count on the screen depends on when the break came; the
    // parts that are certain are checked one by one.
    EXPECT_EQ(run.WaitForExit(std::chrono::seconds(30)), 130);
    EXPECT_EQ(run.TerminalSettingsChange(), "");
    EXPECT_TRUE(run.CursorVisible());
    const std::optional<CpuSimulator::Report> report = cpu.WaitForReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->request, "no");
    ASSERT_LT(report->bytes, image.size());
    // Hashing the same length of the image's start shows that the bytes sent are an unbroken
    // beginning of it, with none lost, repeated or out of order.
    EXPECT_EQ(report->sha256, Sha256Of(std::string_view(image).substr(0, report->bytes)));
    // The byte of the pass in which the break was seen went out; its line was not drawn (or only
    // its count, when the break came between two items of the line).
    const std::optional<std::uint64_t> shown = ShownCount(run.Row(13));
    ASSERT_TRUE(shown) << run.Row(13);
    // With 501 bytes received, the screen may show 500 (line not drawn) or 501 (count drawn before
    // the break was seen).
    EXPECT_TRUE(*shown + 1 == report->bytes || *shown == report->bytes)
        << *shown << " shown, " << report->bytes << " sent";
    // Row 15 is where step (7) stands after a complete short path.
    EXPECT_EQ(run.Row(15).find("(7)"), std::string::npos);
    EXPECT_EQ(run.BellCount(), 0);
  }
}

TEST(DownloadE2e, BreakDuringTheBeepsLeavesOutStep7) {
  TempDir dir;
  dir.WriteFile("OS.IMG", "abc");
  VirtualSerialLine line;
  ProgramRun run(OnCom2(line, dir));
  Answer(run, kShortPath);
  // The last line is presented as the first tone starts; the tones take 0.88 s in all.
  ASSERT_TRUE(run.WaitForText("    Loaded  3  of  2  Bytes"));
  run.Signal(SIGTERM);
  ExpectEnd(run, 130,
            With(ShortDialogue(),
                 {"", "(5) Opening OS.IMG.", "", kStep6, "", "    Loaded  3  of  2  Bytes"}));
  EXPECT_EQ(run.BellCount(), 2);  // the spacing of the tones is waited out all the same
  EXPECT_EQ(line.Received(), "abc");
}

TEST(DownloadE2e, ScreenDoesNotFollowWrapsOrTheBottomRow) {
  // A path of 69 characters moves behind "(5) Opening " to the next row; step (6) lands a row
  // lower and the progress line overwrites its start.
  {
    TempDir dir;
    // 65 + 4 = 69 characters; behind the 12 of "(5) Opening " they would need 81 columns of the
    // 80.
    const std::string name = std::string(65, 'a') + ".IMG";
    dir.WriteFile(name, "abc");
    VirtualSerialLine line;
    ProgramRun run(OnCom2(line, dir, name));
    Answer(run, kLongPath);
    EXPECT_TRUE(line.WaitForBytes(kRequest.size() + 3));
    // The progress line stays on row 14, where step (6) has now landed. "    Loaded  3  of  2
    // Bytes" is 27 characters long, so the text of step (6) shows from index 27 on.
    ExpectEnd(run, 0,
              With(LongDialogue(),
                   {"", "(5) Opening", name + ".", "",
                    "    Loaded  3  of  2  Bytes" + std::string(kStep6).substr(27), "", kStep7}));
  }
  // H = 14: the progress line on the last row, every line end scrolls.
  {
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    VirtualSerialLine line;
    ProgramRun run({.args = {"2", "OS.IMG"},
                    .rows = 14,
                    .env = {{"OSPUSH7_COM2", line.SlavePath()}},
                    .cwd = dir.Path()});
    Answer(run, kLongPath);
    EXPECT_TRUE(line.WaitForBytes(kRequest.size() + 3));
    // Since each pass scrolls, the counts 1, 2 and 3 remain on rows of their own instead of
    // overwriting one another.
    ExpectEnd(run, 0,
              {"", Answered(kStep3), "", Answered(kStep4, "Y"), "", "(5) Opening OS.IMG.", "",
               kStep6, "    Loaded  1  of  2  Bytes", "    Loaded  2  of  2  Bytes",
               "    Loaded  3  of  2  Bytes", "", kStep7, ""},
              80, 14);
  }
  // H = 13: the progress row is off the screen, found once the first byte has gone out.
  {
    TempDir dir;
    dir.WriteFile("OS.IMG", "abc");
    VirtualSerialLine line;
    ProgramRun run({.args = {"2", "OS.IMG"},
                    .rows = 13,
                    .env = {{"OSPUSH7_COM2", line.SlavePath()}},
                    .cwd = dir.Path()});
    // The long path puts the progress line on row 14, one more than this screen has. The run
    // therefore fails with error 5 after "a", the first of the three bytes.
    Answer(run, kLongPath);
    // The terminal is given back on a fresh row below the report, which scrolls one more row.
    ExpectEnd(run, 1,
              {"", Answered(kStep2, "N"), "", Answered(kStep3), "", Answered(kStep4, "Y"), "",
               "(5) Opening OS.IMG.", "", kStep6, "", "Error 5 at pgm-ctr: 460", ""},
              80, 13);
    EXPECT_EQ(line.Received(), kRequest + "a");
  }
}

// 1 MiB of random bytes holding every value but 0x1A.
std::string RandomImage() {
  // The fixed seed gives the same image on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  std::string bytes;
  // Places the 255 allowed values first, so that their presence does not depend on the random
  // part.
  for (int value = 0; value < 256; ++value) {
    if (value != 0x1A) bytes += static_cast<char>(value);
  }
  // Skipped values do not count towards the size, so the image is exactly 1,048,576 bytes long.
  while (bytes.size() < (1u << 20)) {
    const auto value = static_cast<char>(random() & 0xFF);
    if (value != 0x1A) bytes += value;
  }
  return bytes;
}

TEST(DownloadE2e, NothingIsLostOnTheWay) {
  const std::string image = RandomImage();
  for (const bool end_mark : {false, true}) {
    SCOPED_TRACE(end_mark ? "with 0x1A at its end" : "no 0x1A");
    TempDir dir;
    dir.WriteFile("OS.IMG", end_mark ? image + '\x1A' : image);
    CpuSimulator cpu;
    ProgramRun run(
        {.args = {"2", "OS.IMG"}, .env = {{"OSPUSH7_COM2", cpu.SlavePath()}}, .cwd = dir.Path()});
    Answer(run, kShortPath);
    // One less than the file size in both rounds: 1,048,576 bytes without the mark, 1,048,577 with
    // it. The count of bytes sent is 1,048,576 either way.
    const std::string total = end_mark ? "1048576" : "1048575";
    ExpectEnd(run, 0,
              With(ShortDialogue(), {"", "(5) Opening OS.IMG.", "", kStep6, "",
                                     "    Loaded  1048576  of  " + total + "  Bytes", "", kStep7}),
              80, 25, std::chrono::seconds(60));
    const std::optional<CpuSimulator::Report> report = cpu.WaitForReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->request, "no");
    // image does not include the end mark, so in the second round this also shows that 0x1A itself
    // is not sent.
    EXPECT_EQ(report->bytes, image.size());
    EXPECT_EQ(report->sha256, Sha256Of(image));
  }
}

TEST(DownloadE2e, TotalOfAHugeSparseFileIsRoundedOnce) {
  TempDir dir;
  const std::string path = dir.WriteFile("OS.IMG", "A\x1A");
  // Extends the two-byte file with zeros, which a sparse file need not store. The 0x1A at index 1
  // ends the transfer after "A", so the size affects just the total shown.
  ASSERT_EQ(truncate(path.c_str(), 33'554'446), 0);
  VirtualSerialLine line;
  ProgramRun run(OnCom2(line, dir));
  Answer(run, kShortPath);
  EXPECT_TRUE(line.WaitForBytes(1));
  // The total is 33,554,446 - 1 = 33,554,445. From 2^25 = 33,554,432 on, 32-bit floats are 4
  // apart, so one rounding gives 33,554,444, shown as 3.355444E+7. Rounding the size before
  // subtracting would give 33,554,448 and then 3.355445E+7.
  ExpectEnd(run, 0,
            With(ShortDialogue(), {"", "(5) Opening OS.IMG.", "", kStep6, "",
                                   "    Loaded  1  of  3.355444E+7  Bytes", "", kStep7}));
  EXPECT_EQ(line.Received(), "A");
}

}  // namespace
}  // namespace ospush7::e2e
