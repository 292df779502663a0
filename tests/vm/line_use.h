// Line use measured inside the test machine: the program's own write pacing (serial/write_pacer,
// on the device as LinuxSerialDevices opens it) sends bytes to a real port of the guest, and every
// byte's hand-over is time-stamped on CLOCK_MONOTONIC, the clock the pacing sleeps on and the one
// the host's time stamps match. Nothing else runs on the guest's processor meanwhile, except, when
// asked for, a load of its own: a process that works 0.4 ms of every millisecond.
//
// QEMU sends every byte at once, so the line is a model fed with those time stamps: each byte
// starts when it is handed over or when the one before it has ended, whichever is later. Line use
// is the line time of the bytes over the time from a stretch's first start to its last end. For a
// UART, "transmitter empty" is that model's (QEMU's 16550 is always empty), read after the real
// status read, so the pacing pays for each read what it pays on the real driver.
//
// The guest's processor is a thread on the host, which a busy host holds up for milliseconds at a
// time; the guest sees that as a sleep or a system call that ends far too late. Delays of more
// than kHostStall (beyond the noise of the guest's own: its timers, its load program's 0.4 ms
// turns, the up to 2 ms late wake-ups of a busy PC, and a write to the emulated USB controller,
// which now and then takes a few milliseconds) are counted apart: the stretches of the
// run they touch are left out of the line use, and the CASE line says how many. Shorter
// hold-ups come with the longer ones on a busy host, too many to leave out: in the stretches
// kept, the idle line they cause (the part of a late wake-up or a slow call beyond kHoldFloor,
// more than the guest's load turns and a call's own time) is not counted against the program.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/linux/crash_guard.h"
#include "host/linux/linux_serial.h"
#include "host/linux/signals.h"
#include "ports/clock.h"
#include "ports/serial_device.h"
#include "serial/write_pacer.h"
#include "tests/vm/guest_support.h"

namespace ospush7::vmrig {

// A processor load in the guest: a child process that works 0.4 ms of every millisecond, on
// absolute deadlines, until it is killed.
class GuestLoad {
 public:
  GuestLoad() : pid_(fork()) {
    if (pid_ == 0) Work();
  }
  GuestLoad(const GuestLoad&) = delete;
  GuestLoad& operator=(const GuestLoad&) = delete;
  ~GuestLoad() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() const { return pid_ > 0; }

 private:
  [[noreturn]] static void Work() {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
      const auto busy_until = std::chrono::steady_clock::now() + std::chrono::microseconds(400);
      while (std::chrono::steady_clock::now() < busy_until) {
      }
      next.tv_nsec += 1'000'000;
      if (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
  }

  pid_t pid_;
};

inline constexpr Duration kHostStall = std::chrono::milliseconds(5);
inline constexpr Duration kHoldFloor = std::chrono::microseconds(500);

// Times in which the guest was held up from outside: from when something should have ended to
// when it did (stalls), and of shorter delays the part beyond kHoldFloor (holds). Both in time
// order.
struct HostStalls {
  std::vector<std::pair<TimePoint, TimePoint>> spans;
  std::vector<std::pair<TimePoint, TimePoint>> holds;
  void Note(TimePoint due, TimePoint came) {
    if (came - due > kHostStall) spans.emplace_back(due, came);
    if (came - due > kHoldFloor) holds.emplace_back(due + kHoldFloor, came);
  }
};

// How much of [from, to] the spans (in time order, not overlapping) cover.
inline Duration Covered(const std::vector<std::pair<TimePoint, TimePoint>>& spans, TimePoint from,
                        TimePoint to) {
  Duration covered{};
  auto span = std::lower_bound(spans.begin(), spans.end(), from,
                               [](const auto& s, TimePoint t) { return s.second <= t; });
  for (; span != spans.end() && span->first < to; ++span) {
    covered += std::min(span->second, to) - std::max(span->first, from);
  }
  return covered;
}

// The system clock, noting sleeps that end far too late.
class RecordingClock final : public ospush7::Clock {
 public:
  explicit RecordingClock(HostStalls& stalls) : stalls_(stalls) {}
  TimePoint Now() const override { return clock_.Now(); }
  void SleepUntil(TimePoint deadline) override {
    clock_.SleepUntil(deadline);
    stalls_.Note(deadline, Now());
  }
  void SpinUntil(TimePoint deadline) override {
    clock_.SpinUntil(deadline);
    stalls_.Note(deadline, Now());
  }

 private:
  SystemClock clock_;
  HostStalls& stalls_;
};

// The transmit side of a real device, recording when each byte was handed over. With a UART
// byte time, "transmitter empty" also waits for a 16550 at that rate to have sent the bytes.
class RecordingLine final : public TransmitLine {
 public:
  RecordingLine(SerialDevice& device, ospush7::Clock& clock, std::optional<Duration> uart_byte_time,
                HostStalls& stalls)
      : device_(device), clock_(clock), uart_byte_time_(uart_byte_time), stalls_(stalls) {}

  DeviceKind Kind() const override { return device_.Kind(); }
  // A byte is time-stamped as the write begins: the driver puts it into the transmitter within
  // the call, and the call's own time (tens of microseconds in an emulated machine, a few on a
  // real one) is counted apart.
  ospush7::Status WriteByte(std::uint8_t byte) override {
    const TimePoint begun = clock_.Now();
    const ospush7::Status written = device_.WriteByte(byte);
    write_time += clock_.Now() - begun;
    stalls_.Note(begun, clock_.Now());
    if (!ospush7::ErrorOf(written)) {
      handed.push_back(begun);
      if (uart_byte_time_) uart_free_at_ = std::max(uart_free_at_, begun) + *uart_byte_time_;
    }
    return written;
  }
  ospush7::Result<bool> TransmitterEmpty() override {
    ++status_reads;
    const TimePoint begun = clock_.Now();
    const ospush7::Result<bool> empty = device_.TransmitterEmpty();
    status_time += clock_.Now() - begun;
    stalls_.Note(begun, clock_.Now());
    if (!uart_byte_time_ || std::holds_alternative<ospush7::Errno>(empty)) return empty;
    return std::get<bool>(empty) && clock_.Now() >= uart_free_at_;
  }
  ospush7::Result<std::size_t> OutQueue() override {
    const TimePoint begun = clock_.Now();
    const auto queued = device_.OutQueue();
    stalls_.Note(begun, clock_.Now());
    return queued;
  }
  ospush7::Status WaitWritable() override { return device_.WaitWritable(); }
  bool BreakPending() const override { return device_.BreakPending(); }

  std::vector<TimePoint> handed;
  long status_reads = 0;
  Duration write_time{};
  Duration status_time{};

 private:
  SerialDevice& device_;
  ospush7::Clock& clock_;
  std::optional<Duration> uart_byte_time_;
  HostStalls& stalls_;
  TimePoint uart_free_at_{};
};

struct LineUse {
  double use = 0;      // line time of the bytes over the time from the first start to the last end
  int most_ahead = 0;  // the most bytes handed over and not yet off the line counted against
  double cpu_share = 0;  // processor time of the sending over its wall time
  double seconds = 0;
  int bytes = 0;
  double status_reads_per_byte = 0;
  double write_us = 0;      // the mean time of a write call
  double status_us = 0;     // the mean time of a status read
  int stalls = 0;           // host stalls seen
  int windows = 0;          // stretches of kWindow bytes
  int stalled_windows = 0;  // of them left out: a stall touched them or the one before
  double held_share = 0;    // of the kept stretches' time, idle line while the host held the guest
};

// Line use on a line of byte_time over the stretches of kWindow bytes that no host stall touched
// (nor the stretch before them, whose catch-up would reach into them), less the idle line in them
// while a shorter hold-up held the guest; and the most bytes ever ahead of a line of
// ahead_byte_time (the byte being handed over included).
inline constexpr std::size_t kWindow = 100;

inline LineUse Judge(const std::vector<TimePoint>& handed, Duration byte_time,
                     Duration ahead_byte_time, const HostStalls& stalls) {
  LineUse result;
  if (handed.empty()) return result;
  std::vector<TimePoint> starts;
  std::vector<TimePoint> ends;
  for (const TimePoint t : handed) {
    starts.push_back(ends.empty() ? t : std::max(t, ends.back()));
    ends.push_back(starts.back() + byte_time);
  }
  Duration clean_span{};
  Duration held_idle{};
  std::size_t clean_bytes = 0;
  bool previous_stalled = false;
  for (std::size_t first = 0; first + kWindow <= handed.size(); first += kWindow) {
    const TimePoint from = starts[first];
    const TimePoint to = ends[first + kWindow - 1];
    const bool stalled = std::any_of(stalls.spans.begin(), stalls.spans.end(), [&](const auto& s) {
      return s.first < to && s.second > from;
    });
    if (!stalled && !previous_stalled) {
      clean_span += to - from;
      clean_bytes += kWindow;
      for (std::size_t i = first + 1; i < first + kWindow; ++i) {
        if (starts[i] > ends[i - 1]) held_idle += Covered(stalls.holds, ends[i - 1], starts[i]);
      }
    } else {
      ++result.stalled_windows;
    }
    previous_stalled = stalled;
    ++result.windows;
  }
  const auto seconds = [](Duration d) { return std::chrono::duration<double>(d).count(); };
  result.use = clean_bytes == 0 ? 0
                                : seconds(byte_time) * static_cast<double>(clean_bytes) /
                                      seconds(clean_span - held_idle);
  result.held_share = clean_bytes == 0 ? 0 : seconds(held_idle) / seconds(clean_span);
  result.stalls = static_cast<int>(stalls.spans.size());
  std::vector<TimePoint> slow_ends;
  TimePoint slow_end{};
  std::size_t gone = 0;
  for (const TimePoint t : handed) {
    slow_end = std::max(slow_end, t) + ahead_byte_time;
    slow_ends.push_back(slow_end);
    while (gone < slow_ends.size() && slow_ends[gone] <= t) ++gone;
    result.most_ahead = std::max(result.most_ahead, static_cast<int>(slow_ends.size() - gone));
  }
  result.bytes = static_cast<int>(handed.size());
  return result;
}

inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Sends `count` bytes through the program's pacing on `path`; for a UART against the model of
// its transmitter. An error text when the port cannot be used.
inline std::variant<LineUse, std::string> MeasureLineUse(const char* path, int count, bool load,
                                                         bool uart_model) {
  const LineFormat format{};
  const WritePacer::Timing timing = WritePacer::TimingFor(format);
  BreakSignals breaks;
  CrashGuard crash_guard;
  LinuxSerialDevices devices(breaks, crash_guard);
  auto opened = devices.Open(path);
  auto* device = std::get_if<std::unique_ptr<SerialDevice>>(&opened);
  if (device == nullptr) {
    return std::string("open refused: ") +
           Errno(std::get<SerialDevices::OpenError>(opened).error_number);
  }
  if (const auto error = ErrorOf((*device)->SetLine(format))) {
    return "line settings: " + Errno(error->value);
  }
  HostStalls stalls;
  RecordingClock clock(stalls);
  RecordingLine line(**device, clock,
                     uart_model ? std::optional<Duration>(timing.byte_time) : std::nullopt, stalls);
  WritePacer pacer(line, clock, timing);
  std::optional<GuestLoad> guest_load;
  if (load) {
    guest_load.emplace();
    if (!guest_load->Running()) return "no load process: " + Errno(errno);
    usleep(100'000);
  }
  const double cpu_before = CpuSeconds();
  const TimePoint started = clock.Now();
  for (int i = 0; i < count; ++i) {
    if (const int error = pacer.Send(static_cast<std::uint8_t>('A' + i % 26)); error != 0) {
      return "byte " + std::to_string(i) + ": " + Errno(error);
    }
  }
  const double seconds = std::chrono::duration<double>(clock.Now() - started).count();
  const double cpu = CpuSeconds() - cpu_before;
  guest_load.reset();
  // A UART is judged against itself; an adapter against a baud clock 2 % slow.
  LineUse result = Judge(line.handed, timing.byte_time,
                         uart_model ? timing.byte_time : timing.byte_time * 50 / 49, stalls);
  result.cpu_share = seconds > 0 ? cpu / seconds : 0;
  result.seconds = seconds;
  result.status_reads_per_byte = static_cast<double>(line.status_reads) / count;
  const auto micros = [](Duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
  };
  result.write_us = micros(line.write_time) / count;
  result.status_us = line.status_reads > 0 ? micros(line.status_time) / line.status_reads : 0;
  return result;
}

// One case: line use at least `least` and at most `most_ahead` ahead; its figures in the detail.
// A run that a busy host left less than three quarters of its stretches clean is measured again,
// up to three times; the bytes ahead are judged on every run. When none had enough, the line use
// is not judged and the CASE line says so: the host, not the program, decided it. Hold-ups
// shorter than kHostStall come with the longer ones: on a host loaded beyond its cores, the 10
// clean stretches of 40 that one run kept had a line use of 0.65 (0.90 to 0.93 in runs that kept
// 30 or more), against 0.98 with every stretch clean on the idle host; so their idle line is
// taken out, and the CASE line says how much it was.
inline bool EnoughClean(const LineUse& u) {
  return u.windows > 0 && 4 * (u.windows - u.stalled_windows) >= 3 * u.windows;
}

inline void ReportLineUse(const std::string& name, const char* path, int count, bool load,
                          bool uart_model, double least, int most_ahead) {
  LineUse u;
  int runs = 0;
  int most_ahead_seen = 0;
  do {
    const auto measured = MeasureLineUse(path, count, load, uart_model);
    if (const auto* error = std::get_if<std::string>(&measured)) return Report(name, false, *error);
    u = std::get<LineUse>(measured);
    most_ahead_seen = std::max(most_ahead_seen, u.most_ahead);
    ++runs;
  } while (!EnoughClean(u) && runs < 3);
  const bool judged = EnoughClean(u);
  char figures[640];
  std::snprintf(
      figures, sizeof figures,
      "%sline use %.4f (at least %.2f), at most %d bytes ahead (at most %d), %d bytes in "
      "%.2f s, %.1f%% of the processor, a write %.0f us, %.1f status reads a byte of "
      "%.0f us, %s; %d host stalls over %lld ms left %d of %d stretches of %zu bytes out, "
      "shorter hold-ups idled the line %.1f%% of the rest (run %d)",
      judged ? "" : "line use not judged, the host held the guest up too often: ", u.use, least,
      most_ahead_seen, most_ahead, u.bytes, u.seconds, 100 * u.cpu_share, u.write_us,
      u.status_reads_per_byte, u.status_us,
      load ? "with a load of 0.4 ms every 1 ms" : "no other load", u.stalls,
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(kHostStall).count()),
      u.stalled_windows, u.windows, kWindow, 100 * u.held_share, runs);
  std::string why;
  if (judged && u.use < least) why += "; line use too low";
  if (most_ahead_seen > most_ahead) why += "; too many bytes ahead of the line";
  Report(name, why.empty(), figures + why);
}

}  // namespace ospush7::vmrig
