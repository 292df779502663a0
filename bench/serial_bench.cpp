// The serial channel's write pacing and its own cost per byte.
//
// PacedWrites/simulated/late_percent:P/stall:S: the transfer loop's pattern (one single-byte
//   PortWrite and one PortPending per byte) against a simulated 16550-like UART at 9600 8-O-1
//   that, like Linux, shows only "transmitter empty"; time is simulated (a clock of its own for
//   every run), so the figures are the policy's own. Scheduling noise: P % of the sleeps end late
//   by up to 2 ms; with S=1 the program is held up 0.4 ms of every millisecond. Counters:
//   utilisation of the line, the most bytes ever in flight, and for an XOFF that arrives mid-run
//   (16 moments a tenth of a byte apart) the bytes still put on the wire after the loop saw it.
// PacedWrites/real_time: the same on the monotonic clock with real sleeps (timer slack lowered
//   as the driver does): line utilisation as the scheduler allows it, and the CPU time the
//   waiting costs (cpu_us_per_byte over the 1146 us of a byte: the share of a processor).
// UsbAdapter/simulated/<baud clock>/<late percent>/<stall>: the same loop against a simulated
//   USB adapter (1 ms USB frames carry the kernel's queue into the adapter's FIFO, which drains
//   at the adapter's own baud clock, 2 % slow, exact or 2 % fast; status and received bytes every
//   16 ms), with the same noise. Counters: utilisation of the nominal 9600-baud line and of the
//   adapter's own clock, the most bytes ever in flight (kernel + adapter), and for an XOFF that
//   reaches the adapter mid-run the bytes still put on the wire after the program could see it
//   and after it reached the adapter.
// UsbAdapter/real_time: the same on the monotonic clock with real sleeps.
// PseudoTerminal: single-byte PortWrite + PortPending on a pseudo-terminal whose far side is read
//   by a thread that takes everything, beside the bare system calls of the same loop.
// ChannelOnly: the same loop on a device double, the channel's own cost per byte.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/linux/linux_serial.h"
#include "ports/clock.h"
#include "serial/serial_channel_table.h"
#include "tests/doubles/fake_clock.h"
#include "tests/doubles/fake_serial_device.h"
#include "tests/doubles/noisy_clock.h"

namespace ospush7 {
namespace {

constexpr char kCom1[] = "COM1:9600,O,8,1,RS,CS,DS";
constexpr ProgramPosition kAt{450};
constexpr int kRunBytes = 10'000;

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The scheduling noise of a busy machine, for the simulated runs: late_percent of the sleeps end
// late by up to 2 ms, and with stall the program is held up 0.4 ms of every millisecond (another
// program's turn).
testing::SchedulingNoise NoiseFor(std::int64_t late_percent, std::int64_t stall) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  testing::SchedulingNoise n{.late_share = static_cast<double>(late_percent) / 100.0,
                             .most_late = milliseconds(2)};
  if (stall != 0) {
    n.stall_every = milliseconds(1);
    n.stall_length = microseconds(400);
  }
  return n;
}

// A simulated line with COM1 open on it, on a clock of its own.
struct OpenLine {
  template <typename... LineArgs>
  OpenLine(std::unique_ptr<Clock> own_clock, const std::string& path,
           std::optional<DeviceFacts> facts, const LineArgs&... line_args)
      : clock(std::move(own_clock)),
        line(*clock, line_args...),
        ports(devices, ComMapping{.com1 = path, .com2 = "/dev/none"}, *clock) {
    devices.Add(path, line, facts);
    ports.PortOpen(kCom1, 1, kAt);
  }

  std::unique_ptr<Clock> clock;
  testing::FakeSerialLine line;
  testing::FakeSerialDevices devices;
  SerialChannelTable ports;
};

template <typename Sent>
int InFlightAt(const std::vector<Sent>& sent, TimePoint at) {
  return static_cast<int>(
      std::count_if(sent.begin(), sent.end(), [&](const Sent& b) { return b.end > at; }));
}

// The transfer loop against a simulated 16550-like UART: kRunBytes, then for an XOFF that arrives
// at 16 moments a tenth of a byte apart, the bytes still to go out once the loop has seen it.
// `make_clock` gives every run a clock of its own.
template <typename MakeClock>
void RunPacedWrites(benchmark::State& state, MakeClock make_clock, int xoff_trials) {
  double utilisation = 0;
  int most_in_flight = 0;
  int after_seen = 0;
  double polls_per_byte = 0;
  double cpu_per_byte = 0;
  for (auto _ : state) {
    {
      OpenLine rig(make_clock(), "/dev/sim", std::nullopt);
      auto& [clock, line, devices, ports] = rig;
      const double cpu_start = ProcessCpuSeconds();
      for (int i = 0; i < kRunBytes; ++i) {
        ports.PortWrite(1, Bytes(1, static_cast<char>(i)), kAt);
        benchmark::DoNotOptimize(ports.PortPending(1, kAt));
      }
      cpu_per_byte = (ProcessCpuSeconds() - cpu_start) / kRunBytes;
      utilisation = line.uart.Utilisation();
      most_in_flight = std::max(most_in_flight, line.uart.max_in_flight);
      polls_per_byte = static_cast<double>(line.uart.empty_queries) / kRunBytes;
    }
    for (int trial = 0; trial < xoff_trials; ++trial) {
      OpenLine rig(make_clock(), "/dev/sim", std::nullopt);
      auto& [clock, line, devices, ports] = rig;
      line.ReceiveAt(clock->Now() + testing::SimulatedUart::kByteTime * (200 * 10 + trial) / 10,
                     "\x13");
      for (int i = 0; i < kRunBytes && ports.PortPending(1, kAt) == 0; ++i) {
        ports.PortWrite(1, Bytes(1, static_cast<char>(i)), kAt);
      }
      after_seen = std::max(after_seen, InFlightAt(line.uart.sent, clock->Now()));
    }
  }
  state.counters["utilisation"] = utilisation;
  state.counters["max_in_flight"] = most_in_flight;
  state.counters["xoff_bytes_after_seen"] = after_seen;
  state.counters["polls_per_byte"] = polls_per_byte;
  state.counters["cpu_us_per_byte"] = cpu_per_byte * 1e6;
}

void BM_PacedWritesSimulated(benchmark::State& state) {
  const testing::SchedulingNoise noise = NoiseFor(state.range(0), state.range(1));
  RunPacedWrites(
      state, [&] { return std::make_unique<testing::NoisyClock>(testing::Noisy(noise)); }, 16);
}
BENCHMARK(BM_PacedWritesSimulated)
    ->Name("PacedWrites/simulated")
    ->ArgNames({"late_percent", "stall"})
    ->ArgsProduct({{0, 2, 10}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_PacedWritesRealTime(benchmark::State& state) {
  const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  RunPacedWrites(
      state, [] { return std::make_unique<SystemClock>(); }, 0);
  prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
}
BENCHMARK(BM_PacedWritesRealTime)
    ->Name("PacedWrites/real_time")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

template <typename MakeClock>
void RunUsbAdapter(benchmark::State& state, MakeClock make_clock, double baud_clock,
                   int xoff_trials) {
  double utilisation = 0;
  double adapter_utilisation = 0;
  int most_in_flight = 0;
  int after_seen = 0;
  int after_arrival = 0;
  for (auto _ : state) {
    const testing::SimulatedUsbAdapter::Setup setup{.baud_clock = baud_clock};
    {
      OpenLine rig(make_clock(), "/dev/ttyUSB0", testing::device_facts::kFtdi, setup);
      auto& [clock, line, devices, ports] = rig;
      for (int i = 0; i < kRunBytes; ++i) {
        ports.PortWrite(1, Bytes(1, static_cast<char>(i)), kAt);
        benchmark::DoNotOptimize(ports.PortPending(1, kAt));
      }
      utilisation = line.usb->Utilisation();
      adapter_utilisation = line.usb->AdapterUtilisation();
      most_in_flight = std::max(most_in_flight, line.usb->max_in_flight);
    }
    // An XOFF reaches the adapter's receiver; the loop stops writing once it sees it. Tried at
    // 16 moments a byte apart, so that it lands at every phase of the status packets.
    for (int trial = 0; trial < xoff_trials; ++trial) {
      OpenLine rig(make_clock(), "/dev/ttyUSB0", testing::device_facts::kFtdi, setup);
      auto& [clock, line, devices, ports] = rig;
      std::optional<TimePoint> arrival;
      for (int i = 0; i < kRunBytes; ++i) {
        if (i == 200 + trial) {
          arrival = clock->Now();
          line.ReceiveAt(line.usb->VisibleAt(*arrival), "\x13");
        }
        if (ports.PortPending(1, kAt) > 0) break;
        ports.PortWrite(1, Bytes(1, static_cast<char>(i)), kAt);
      }
      after_seen = std::max(after_seen, line.usb->InFlightAt(clock->Now()));
      after_arrival = std::max(
          after_arrival,
          static_cast<int>(std::count_if(
              line.usb->sent.begin(), line.usb->sent.end(),
              [&](const testing::SimulatedUsbAdapter::SentByte& b) { return b.end > *arrival; })));
    }
  }
  state.counters["utilisation"] = utilisation;
  state.counters["adapter_utilisation"] = adapter_utilisation;
  state.counters["max_in_flight"] = most_in_flight;
  state.counters["xoff_bytes_after_seen"] = after_seen;
  state.counters["xoff_bytes_after_arrival"] = after_arrival;
}
void BM_UsbAdapterSimulated(benchmark::State& state) {
  const testing::SchedulingNoise noise = NoiseFor(state.range(1), state.range(2));
  RunUsbAdapter(
      state, [&] { return std::make_unique<testing::NoisyClock>(testing::Noisy(noise)); },
      static_cast<double>(state.range(0)) / 100.0, 16);
}
BENCHMARK(BM_UsbAdapterSimulated)
    ->Name("UsbAdapter/simulated")
    ->ArgNames({"baud_clock_percent", "late_percent", "stall"})
    ->ArgsProduct({{98, 100, 102}, {0, 2, 10}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The same on the monotonic clock with real sleeps (an exact baud clock, 4 XOFF moments).
void BM_UsbAdapterRealTime(benchmark::State& state) {
  const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  RunUsbAdapter(
      state, [] { return std::make_unique<SystemClock>(); }, 1.0, 4);
  prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
}
BENCHMARK(BM_UsbAdapterRealTime)
    ->Name("UsbAdapter/real_time")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A pseudo-terminal whose master side a thread reads as fast as bytes come.
class DrainedPseudoTerminal {
 public:
  DrainedPseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = ptsname(master_);
    reader_ = std::thread([this] {
      char chunk[65536];
      while (!done_.load()) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        benchmark::DoNotOptimize(read(master_, chunk, sizeof chunk));
      }
    });
  }
  DrainedPseudoTerminal(const DrainedPseudoTerminal&) = delete;
  DrainedPseudoTerminal& operator=(const DrainedPseudoTerminal&) = delete;
  ~DrainedPseudoTerminal() {
    done_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }

  const std::string& slave() const { return slave_; }

 private:
  int master_ = -1;
  std::string slave_;
  std::atomic<bool> done_{false};
  std::thread reader_;
};

void BM_PseudoTerminal(benchmark::State& state) {
  DrainedPseudoTerminal line;
  if (line.slave().empty()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  SystemClock clock;
  BreakSignals breaks;
  CrashGuard crash_guard;
  LinuxSerialDevices devices(breaks, crash_guard);
  SerialChannelTable ports(devices, ComMapping{.com1 = line.slave(), .com2 = "/nonexistent"},
                           clock);
  ports.PortOpen(kCom1, 1, kAt);
  const Bytes byte(1, '\x5A');
  for (auto _ : state) {
    ports.PortWrite(1, byte, kAt);
    benchmark::DoNotOptimize(ports.PortPending(1, kAt));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PseudoTerminal)->Name("PseudoTerminal/write_and_pending")->MinTime(2.0)->UseRealTime();

// The same system calls without the channel (one write, one FIONREAD a byte): the kernel's
// share of the figure above.
void BM_PseudoTerminalSystemCalls(benchmark::State& state) {
  DrainedPseudoTerminal line;
  const int fd = open(line.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  const char byte = 0x5A;
  int waiting = 0;
  for (auto _ : state) {
    while (write(fd, &byte, 1) != 1) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
    }
    benchmark::DoNotOptimize(ioctl(fd, FIONREAD, &waiting));
  }
  state.SetItemsProcessed(state.iterations());
  close(fd);
}
BENCHMARK(BM_PseudoTerminalSystemCalls)
    ->Name("PseudoTerminal/system_calls_only")
    ->MinTime(2.0)
    ->UseRealTime();

// The channel's own cost: the same loop on a device that takes every byte at once.
void BM_ChannelOnly(benchmark::State& state) {
  testing::FakeClock clock;
  testing::FakeSerialLine line(clock, DeviceKind::kPseudoTerminal, Duration{0});
  testing::FakeSerialDevices devices;
  devices.Add("/dev/sim", line);
  SerialChannelTable ports(devices, ComMapping{.com1 = "/dev/sim", .com2 = "/dev/none"}, clock);
  ports.PortOpen(kCom1, 1, kAt);
  const Bytes byte(1, '\x5A');
  for (auto _ : state) {
    ports.PortWrite(1, byte, kAt);
    benchmark::DoNotOptimize(ports.PortPending(1, kAt));
    if (line.uart.sent.size() > 100'000) line.uart.sent.clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelOnly)->Name("ChannelOnly/write_and_pending");

}  // namespace
}  // namespace ospush7

BENCHMARK_MAIN();
