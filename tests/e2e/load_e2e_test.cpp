// Load end to end: an image of more than 16 MiB over the virtual line to the CPU simulator, which
// answers with noise and runs of XOFF all the way. Every image byte must arrive once and in order,
// the program's memory must not grow with the image, and the count on the progress line stops at
// 16,777,216 as single-precision arithmetic makes it.
//
// A pseudo-terminal is no line: whenever the simulator is not scheduled, the program runs ahead of
// it by as much as the pseudo-terminal holds, and the answers to all those bytes then reach the
// program at once. It takes one answer (with any XOFFs before it) per image byte, so its 256-byte
// receive buffer can only overflow when the answers to the bytes it can be ahead (in the
// pseudo-terminal, in the simulator's hands and on their way back: three pseudo-terminals' worth)
// come near 256. The answers are spaced so that they stay at half that on this machine's
// pseudo-terminals, however the two sides are scheduled; the simulator is stopped once to make
// sure of it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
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

// What /proc says of a running process: its resident anonymous memory (heap, stack and other
// memory of its own; RssAnon) and its thread count. Not the whole resident set: code and libraries
// are file pages, and the ending's code, first run after the last byte, maps more of them.
struct ProcessStatus {
  long anonymous_kib = 0;
  int threads = 0;
};

std::optional<ProcessStatus> StatusOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  ProcessStatus result;
  bool found = false;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("RssAnon:"))
      result.anonymous_kib = std::stol(line.substr(8)), found = true;
    if (line.starts_with("Threads:")) result.threads = std::stoi(line.substr(8));
  }
  if (!found) return std::nullopt;  // ended (a zombie has no memory)
  return result;
}

// How many bytes one-byte writes put on a raw pseudo-terminal that nobody reads; 0 when no
// pseudo-terminal could be had.
std::size_t PseudoTerminalCapacity() {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 0;
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  std::size_t held = 0;
  termios raw{};
  bool ready = tcgetattr(slave, &raw) == 0;
  if (ready) {
    cfmakeraw(&raw);
    ready = tcsetattr(slave, TCSANOW, &raw) == 0 &&
            fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK) == 0;
  }
  if (ready) {
    // The kernel moves the bytes on to the master's side a moment later, which may make room.
    for (int idle = 0; idle < 3;) {
      if (write(slave, "x", 1) == 1) {
        ++held;
        idle = 0;
      } else {
        ++idle;
        std::this_thread::sleep_for(20ms);
      }
    }
  }
  close(slave);
  close(master);
  return held;
}

// AddressSanitizer keeps freed blocks in quarantine, so there the resident set grows with the
// number of allocations made, leak or not; LeakSanitizer looks for leaks instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSetIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentSetIsMeaningful = false;
#else
constexpr bool kResidentSetIsMeaningful = true;
#endif
#else
constexpr bool kResidentSetIsMeaningful = true;
#endif

TEST(LoadE2e, SixteenMebibytesThroughNoiseAndXoffArriveWhole) {
  constexpr std::size_t kImageSize = (std::size_t{16} << 20) + 100;
  TempDir dir;
  const std::string image = q7rsim::SampleImage(5).Take(kImageSize);
  dir.WriteFile("OS.IMG", image);
  q7rsim::Sha256 hash;
  hash.Update(image);

  // A noise byte every `spacing` image bytes and four XOFFs every 4 * spacing: two answers per
  // spacing bytes.
  const std::size_t capacity = PseudoTerminalCapacity();
  ASSERT_GT(capacity, 0u);
  const std::size_t spacing = std::max<std::size_t>(1000, 3 * capacity * 2 / 128 + 1);
  CpuSimulator cpu({"--noise-every", std::to_string(spacing), "--xoff-every",
                    std::to_string(4 * spacing), "--xoff-run", "4"});
  ProgramRun run(
      {.args = {"2", "OS.IMG"}, .env = {{"OSPUSH7_COM2", cpu.SlavePath()}}, .cwd = dir.Path()});
  ASSERT_TRUE(run.WaitForText("(2)"));
  run.Type("\r");
  ASSERT_TRUE(run.WaitForText("(3)"));
  run.Type("\r");
  ASSERT_TRUE(run.WaitForText("    Loaded  "));
  const auto started = SteadyClock::now();
  // The simulator stopped for a while, as a busy machine may leave it: the program fills the
  // pseudo-terminal and the answers to all of it come at once.
  std::this_thread::sleep_for(300ms);
  cpu.Pause(300ms);

  // The memory once the transfer is under way and the most seen; the threads all along.
  std::optional<long> early_memory;
  long most_memory = 0;
  int most_threads = 0;
  std::optional<int> status;
  // A limit against a hang only: 35 to 65 s on an idle machine, 120 s loaded.
  while (!status && SteadyClock::now() - started < 15min) {
    if (const std::optional<ProcessStatus> now = StatusOf(run.Pid())) {
      if (!early_memory && SteadyClock::now() - started > 1s) early_memory = now->anonymous_kib;
      most_memory = std::max(most_memory, now->anonymous_kib);
      most_threads = std::max(most_threads, now->threads);
    }
    status = run.WaitForExit(200ms);
  }
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
  ASSERT_EQ(status, 0) << testing::PrintToString(run.Rows()) << run.StderrText();
  std::printf(
      "[ load     ] %zu bytes in %.1f s (%.0f bytes/s), an answer every %zu (a pseudo-terminal "
      "holds %zu); anonymous memory %ld KiB after 1 s, at most %ld KiB\n",
      kImageSize, seconds, static_cast<double>(kImageSize) / seconds, spacing / 2, capacity,
      early_memory.value_or(0), most_memory);
  RecordProperty("seconds", std::to_string(seconds));
  EXPECT_EQ(most_threads, 1) << "the program runs on one thread";

  const std::optional<CpuSimulator::Report> report = cpu.WaitForReport(10s);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->bytes, kImageSize);
  EXPECT_EQ(report->sha256, hash.HexDigest());

  // BytesSent stops at 2^24; the total is the length minus one, rounded to single precision.
  EXPECT_EQ(Trimmed(run.Row(13)), "    Loaded  1.677722E+7  of  1.677732E+7  Bytes");
  EXPECT_EQ(Trimmed(run.Row(15)), "(7) Power Cycle Q7R.  The RUN LED should not flash");
  EXPECT_EQ(run.TerminalSettingsChange(), "");

  // Memory stays flat: nothing grows with the bytes sent.
  ASSERT_TRUE(early_memory);
  if (kResidentSetIsMeaningful) {
    EXPECT_LE(most_memory - *early_memory, 256) << "KiB of growth over the transfer";
  } else {
    std::printf("[ load     ] resident set not compared: AddressSanitizer's quarantine\n");
  }
}

}  // namespace
}  // namespace ospush7::e2e
