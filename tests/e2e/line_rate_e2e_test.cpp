// Dense answers from the CPU end to end: the CPU simulator sends a noise byte after every 3 image
// bytes, or 40 XOFFs after every 7. A pseudo-terminal carries both directions as fast as the two
// sides go: whenever the simulator falls behind (here it is stopped for 300 ms, as a busy machine
// may leave it unscheduled), it takes thousands of image bytes at once, its answers to them reach
// the program at once and overflow its 256-byte buffer: a 1 MiB image ends in 69. At the pace of a
// real 9600-baud line
// (--line-rate) the answers come one byte time apart while the program is held to the line, and
// the image arrives whole.
//
// At 9600 baud 1 MiB would take 20 minutes; the runs at the line's pace send 16 KiB (19 s) and
// 8 KiB (9.4 s), thousands of answers each, and check that the transfer took the line's time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/cpu_simulator.h"
#include "tests/e2e/harness.h"
#include "tools/q7r-sim/sample_image.h"
#include "tools/q7r-sim/sha256.h"

namespace ospush7::e2e {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kMebibyte = std::size_t{1} << 20;
const std::vector<std::string> kNoiseEvery3 = {"--noise-every", "3"};
const std::vector<std::string> kXoffRunsEvery7 = {"--xoff-every", "7", "--xoff-run", "40"};

struct Outcome {
  std::optional<int> status;
  std::vector<std::string> rows;
  double seconds = 0;  // from the Enter at step (3) to the end
  std::optional<CpuSimulator::Report> report;
  std::string image_sha256;
};

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sends an image of size bytes with Enter at steps (2) and (3) to a simulator run with sim_args;
// with pause, the simulator is stopped for 300 ms once the transfer is under way.
Outcome Download(std::size_t size, const std::vector<std::string>& sim_args, bool pause = false) {
  Outcome outcome;
  TempDir dir;
  const std::string image = q7rsim::SampleImage(3).Take(size);
  dir.WriteFile("OS.IMG", image);
  q7rsim::Sha256 hash;
  hash.Update(image);
  outcome.image_sha256 = hash.HexDigest();

  CpuSimulator cpu(sim_args);
  ProgramRun run(
      {.args = {"1", "OS.IMG"}, .env = {{"OSPUSH7_COM1", cpu.SlavePath()}}, .cwd = dir.Path()});
  if (!run.WaitForText("(2)")) return outcome;
  run.Type("\r");
  if (!run.WaitForText("(3)")) return outcome;
  // Timed from the Enter that starts the transfer, not from when the test sees the progress
  // line: a busy machine may show the test that line late, and a late start would make a paced
  // run look faster than the line.
  const auto started = SteadyClock::now();
  run.Type("\r");
  if (!run.WaitForText("    Loaded  ")) return outcome;
  if (pause) {
    std::this_thread::sleep_for(100ms);
    cpu.Pause(300ms);
  }
  outcome.status = run.WaitForExit(240s);  // past the pace bound's ten line times
  outcome.seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
  outcome.rows = run.Rows();
  outcome.report = cpu.WaitForReport(10s);
  std::printf(
      "[ line     ] %zu bytes, %s: status %d after %.1f s, %llu bytes received, %lld ahead\n", size,
      testing::PrintToString(sim_args).c_str(), outcome.status.value_or(-1), outcome.seconds,
      static_cast<unsigned long long>(outcome.report ? outcome.report->bytes : 0),
      outcome.report && outcome.report->ahead ? static_cast<long long>(*outcome.report->ahead)
                                              : -1LL);
  return outcome;
}

bool ShowsRow(const Outcome& outcome, const std::string& text) {
  for (std::string row : outcome.rows) {
    row.erase(row.find_last_not_of(' ') + 1);
    if (row == text) return true;
  }
  return false;
}

void ExpectOverflow(const Outcome& outcome) {
  ASSERT_EQ(outcome.status, 1);
  EXPECT_TRUE(ShowsRow(outcome, "Error 69 at pgm-ctr: 445"))
      << testing::PrintToString(outcome.rows);
  ASSERT_TRUE(outcome.report);
  EXPECT_LT(outcome.report->bytes, kMebibyte) << "the transfer stopped at the overflow";
}

void ExpectWhole(const Outcome& outcome, std::size_t size) {
  ASSERT_EQ(outcome.status, 0) << testing::PrintToString(outcome.rows);
  EXPECT_TRUE(ShowsRow(outcome, "(7) Power Cycle Q7R.  The RUN LED should not flash"));
  ASSERT_TRUE(outcome.report);
  EXPECT_EQ(outcome.report->bytes, size);
  EXPECT_EQ(outcome.report->sha256, outcome.image_sha256);
}

TEST(LineRateE2e, NoiseEvery3OverARawPseudoTerminalOverflows) {
  ExpectOverflow(Download(kMebibyte, kNoiseEvery3, /*pause=*/true));
}

TEST(LineRateE2e, XoffRunsEvery7OverARawPseudoTerminalOverflow) {
  ExpectOverflow(Download(kMebibyte, kXoffRunsEvery7, /*pause=*/true));
}

// Held to the line: 11 bits a byte at 9600 baud (without the pace 16 KiB go in a fraction of a
// second). On a machine loaded beyond its processors the simulator may not be scheduled while
// its window for the program's output is open, and the program gets some bytes ahead. A burst
// in the middle holds the program until the line has carried it; one at the end lets it finish
// early by the burst's line time (loaded, 8,192 bytes once ended after 0.9 s), and the
// simulator reports its size: the bytes before it must have taken the line's time. The upper
// bound only tells a paced run from one that stalls: ten times the line's time, which a loaded
// machine still meets.
void ExpectLinePace(const Outcome& outcome, std::size_t size) {
  ASSERT_TRUE(outcome.report && outcome.report->ahead);
  const std::size_t held = size - std::min<std::size_t>(*outcome.report->ahead, size);
  EXPECT_GT(outcome.seconds, 0.8 * static_cast<double>(held) * 11 / 9600)
      << *outcome.report->ahead << " bytes ahead at the end";
  EXPECT_LT(outcome.seconds, 10 * static_cast<double>(size) * 11 / 9600);
}

TEST(LineRateE2e, NoiseEvery3AtTheLinePaceLetsTheImageThroughWhole) {
  constexpr std::size_t kSize = 16384;
  const Outcome outcome = Download(kSize, Joined({"--line-rate", "--timing"}, kNoiseEvery3));
  ExpectWhole(outcome, kSize);
  ExpectLinePace(outcome, kSize);
}

TEST(LineRateE2e, XoffRunsEvery7AtTheLinePaceLetTheImageThroughWhole) {
  constexpr std::size_t kSize = 8192;
  const Outcome outcome = Download(kSize, Joined({"--line-rate", "--timing"}, kXoffRunsEvery7));
  ExpectWhole(outcome, kSize);
  ExpectLinePace(outcome, kSize);
}

}  // namespace
}  // namespace ospush7::e2e
