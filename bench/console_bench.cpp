// The console on the progress line of the transfer: the cost of one redraw on the grid, and
// what reaches the terminal while the line is redrawn once per byte at 9600 baud.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "console/console.h"
#include "console/format_number.h"
#include "ports/clock.h"
#include "tests/doubles/fake_break_request.h"
#include "tests/doubles/fake_clock.h"

namespace ospush7 {
namespace {

using namespace std::chrono_literals;

constexpr ProgramPosition kAt{465};
constexpr Duration kByteTime = 1146us;  // 11 bits at 9600 baud

// A terminal that only counts what it is given.
class CountingTerminal final : public TerminalIo {
 public:
  bool Write(std::string_view bytes) override {
    ++writes;
    bytes_written += bytes.size();
    return true;
  }
  ReadResult Read(std::string&, std::optional<TimePoint>) override { return ReadResult::kClosed; }
  std::optional<ScreenSize> ScreenLost() override { return std::nullopt; }
  void DiscardInput() override {}
  std::size_t TypedAheadBytes() const override { return 0; }

  std::size_t writes = 0;
  std::size_t bytes_written = 0;
};

void RedrawProgressLine(Console& console, float sent, float total) {
  console.PlaceCursor(14, 1, kAt);
  console.PrintText("    Loaded ");
  console.PrintNumber(sent, kAt);
  console.PrintText(" of ");
  console.PrintNumber(total, kAt);
  console.PrintText(" Bytes");
  console.EndLine();
}

// One number as the progress line shows it.
void BM_FormatNumber(benchmark::State& state) {
  float value = 0;
  for (auto _ : state) {
    value += 1;
    if (value > 9999999) value = 1;
    benchmark::DoNotOptimize(FormatNumber(value, kAt));
  }
}
BENCHMARK(BM_FormatNumber);

// One redraw on the grid; the clock stands still, so nothing is flushed.
void BM_ProgressLineRedraw(benchmark::State& state) {
  CountingTerminal terminal;
  testing::FakeClock clock;
  testing::FakeBreakRequest break_request;
  Console console(terminal, clock, break_request, {}, GlyphMode::kUtf8);
  console.ClearScreen();
  float sent = 0;
  for (auto _ : state) {
    sent += 1;
    if (sent > 9999999) sent = 1;
    RedrawProgressLine(console, sent, 1048575);
  }
  benchmark::DoNotOptimize(console.Screen().At(14, 14));
}
BENCHMARK(BM_ProgressLineRedraw);

// The same on the real clock, flushes to the (counting) terminal included.
void BM_ProgressLineRedrawSystemClock(benchmark::State& state) {
  CountingTerminal terminal;
  SystemClock clock;
  testing::FakeBreakRequest break_request;
  Console console(terminal, clock, break_request, {}, GlyphMode::kUtf8);
  console.ClearScreen();
  float sent = 0;
  for (auto _ : state) {
    sent += 1;
    if (sent > 9999999) sent = 1;
    RedrawProgressLine(console, sent, 1048575);
  }
  state.counters["flushes"] =
      benchmark::Counter(static_cast<double>(terminal.writes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProgressLineRedrawSystemClock);

// 100,000 redraws, one per byte time of simulated time: flushes per second and bytes per redraw.
void BM_ProgressLineTerminalOutput(benchmark::State& state) {
  constexpr int kRedraws = 100000;
  std::size_t writes = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    CountingTerminal terminal;
    testing::FakeClock clock;
    testing::FakeBreakRequest break_request;
    Console console(terminal, clock, break_request, {}, GlyphMode::kUtf8);
    console.ClearScreen();
    console.Flush();
    const std::size_t writes_before = terminal.writes;
    const std::size_t bytes_before = terminal.bytes_written;
    for (int sent = 1; sent <= kRedraws; ++sent) {
      clock.Advance(kByteTime);
      RedrawProgressLine(console, static_cast<float>(sent), kRedraws - 1);
    }
    console.Flush();
    writes = terminal.writes - writes_before;
    bytes = terminal.bytes_written - bytes_before;
  }
  const double seconds = std::chrono::duration<double>(kByteTime * kRedraws).count();
  state.counters["flushes_per_second"] = static_cast<double>(writes) / seconds;
  state.counters["bytes_per_redraw"] = static_cast<double>(bytes) / kRedraws;
  state.counters["bytes_per_flush"] = static_cast<double>(bytes) / static_cast<double>(writes);
}
BENCHMARK(BM_ProgressLineTerminalOutput)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ospush7

BENCHMARK_MAIN();
