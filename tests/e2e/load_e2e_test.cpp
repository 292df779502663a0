// Load end to end: an image of more than 16 MiB over the virtual line to the CPU simulator, which
// answers with noise and runs of XOFF all the way. Every image byte must arrive once and in order,
// the program's memory must not grow with the image, and the count on the progress line stops at
// 16,777,216 as single-precision arithmetic makes it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/cpu_simulator.h"
#include "tests/e2e/harness.h"
#include "tools/q7r-sim/sample_image.h"
#include "tools/q7r-sim/sha256.h"

namespace ospush7::e2e {
namespace {

using SteadyClock = std::chrono::steady_clock;

// What /proc says of a running process: its peak resident set (VmHWM) and its thread count.
struct ProcessStatus {
  long peak_resident_kib = 0;
  int threads = 0;
};

std::optional<ProcessStatus> StatusOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  ProcessStatus result;
  bool found = false;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:"))
      result.peak_resident_kib = std::stol(line.substr(6)), found = true;
    if (line.starts_with("Threads:")) result.threads = std::stoi(line.substr(8));
  }
  if (!found) return std::nullopt;  // ended (a zombie has no memory)
  return result;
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

  CpuSimulator cpu({"--noise-every", "100", "--xoff-every", "1000", "--xoff-run", "4"});
  ProgramRun run(
      {.args = {"2", "OS.IMG"}, .env = {{"OSPUSH7_COM2", cpu.SlavePath()}}, .cwd = dir.Path()});
  ASSERT_TRUE(run.WaitForText("(2)"));
  run.Type("\r");
  ASSERT_TRUE(run.WaitForText("(3)"));
  run.Type("\r");
  ASSERT_TRUE(run.WaitForText("    Loaded  "));
  const auto started = SteadyClock::now();

  // The peak memory once the transfer is under way and at its end; the threads all along.
  std::optional<long> early_peak;
  long last_peak = 0;
  int most_threads = 0;
  std::optional<int> status;
  while (!status && SteadyClock::now() - started < 8min) {
    if (const std::optional<ProcessStatus> now = StatusOf(run.Pid())) {
      if (!early_peak && SteadyClock::now() - started > 1s) early_peak = now->peak_resident_kib;
      last_peak = now->peak_resident_kib;
      most_threads = std::max(most_threads, now->threads);
    }
    status = run.WaitForExit(200ms);
  }
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
  ASSERT_EQ(status, 0);
  std::printf(
      "[ load     ] %zu bytes in %.1f s (%.0f bytes/s); peak RSS %ld KiB after 1 s, %ld "
      "KiB at the end\n",
      kImageSize, seconds, static_cast<double>(kImageSize) / seconds, early_peak.value_or(0),
      last_peak);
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
  ASSERT_TRUE(early_peak);
  if (kResidentSetIsMeaningful) {
    EXPECT_LE(last_peak - *early_peak, 256) << "KiB of growth over the transfer";
  } else {
    std::printf("[ load     ] resident set not compared: AddressSanitizer's quarantine\n");
  }
}

}  // namespace
}  // namespace ospush7::e2e
