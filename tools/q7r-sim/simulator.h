#pragma once

// The simulator's run: serves the line until the program closes it (or it is told to end), feeds
// what arrives to the CPU side, sends the answers, and with --line-rate paces both directions.

#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/q7r-sim/complain.h"
#include "tools/q7r-sim/cpu_side.h"
#include "tools/q7r-sim/line.h"
#include "tools/q7r-sim/line_rate.h"
#include "tools/q7r-sim/options.h"

namespace ospush7::q7rsim {

// The program flushes its receive side right after it opens the port; answers wait this long
// after the open so that they are not thrown away with it.
inline constexpr std::chrono::milliseconds kSettleAfterOpen{200};
// The paced line's windows for the program's output (see Simulator::OpenWindow).
inline constexpr std::chrono::microseconds kLongestWindow{300};
inline constexpr int kBusyWindows = 16;
inline constexpr std::chrono::milliseconds kIdleWindowInterval{10};
// While nobody has the slave open, the master cannot be waited on (it reports a hang-up at once),
// so it is looked at this often.
inline constexpr std::chrono::milliseconds kOpenCheckInterval{5};

class Simulator {
 public:
  using Clock = std::chrono::steady_clock;

  // end_signal: readable once the simulator is told to end (SIGTERM and the like).
  Simulator(const Options& options, Line line, std::ofstream* save, int end_signal)
      : options_(options),
        end_signal_(end_signal),
        line_(std::move(line)),
        cpu_(options.plan, save ? CpuSide::ImageSink([save](std::string_view bytes) {
               save->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
             })
                                : CpuSide::ImageSink{}),
        commands_live_(!isatty(STDIN_FILENO)) {
    if (options.line_baud > 0) {
      pace_.emplace(LineRate::ByteTime(options.line_baud));
      window_ = std::min<Clock::duration>(pace_->ByteTime(), kLongestWindow);
      HoldSender(true);  // the program's first byte waits for the first window
    }
    if (!line_.pty_master) MarkOpened(Clock::now() - kSettleAfterOpen);
    Queue(BannerBytes(options.banner));
  }

  // Serves the line until the program closes it or the simulator is told to end.
  void Run();

  void PrintReport() const {
    std::printf("request: %s\n", cpu_.RequestSeen() ? "yes" : "no");
    std::printf("bytes: %llu\n", static_cast<unsigned long long>(cpu_.ImageBytes()));
    std::printf("sha256: %s\n", cpu_.ImageSha256().c_str());
    if (options_.timing) {
      const double seconds = cpu_.ImageBytes() > 0
                                 ? std::chrono::duration<double>(last_byte_ - first_byte_).count()
                                 : 0.0;
      std::printf("seconds: %.6f\n", seconds);
      if (pace_) std::printf("ahead: %zu\n", pace_->AheadAtLastArrival());
    }
    std::fflush(stdout);
  }

 private:
  // What one turn of Run waits for: the descriptors, and when to wake without any.
  struct Wait {
    std::vector<pollfd> fds;
    std::optional<Clock::time_point> wake;
  };

  // The steps of one turn of Run.
  void LookForAnOpen(Clock::time_point now, std::vector<char>& buffer);
  Wait NextWait(Clock::time_point now) const;
  enum class Waited { kEvents, kInterrupted, kFailed };
  Waited WaitFor(Wait& wait, Clock::time_point now);
  void TakeEvents(const std::vector<pollfd>& fds, std::vector<char>& buffer);
  void MoveTheLine(std::vector<char>& buffer);
  // Told to end: what has arrived by now still counts, also what is still on the line.
  void FinishRun(std::vector<char>& buffer);

  void MarkOpened(Clock::time_point now) {
    open_ = true;
    send_from_ = now + kSettleAfterOpen;
  }

  // Reads everything waiting; a hang-up means the program closed the line (or, on a device, that
  // the other side went away). With the slave held there is no hang-up: the watch tells instead.
  void ReadLine(std::vector<char>& buffer) {
    for (;;) {
      const ssize_t n = read(line_.fd.Get(), buffer.data(), buffer.size());
      if (n > 0) {
        // The program writes only after its open has flushed the line, so answers need not wait
        // any longer; held back, they would reach it as one burst of many bytes.
        const Clock::time_point now = Clock::now();
        send_from_ = std::min(send_from_, now);
        const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
        if (pace_) {
          pace_->Arrived(bytes, now);
        } else {
          TakeReceived(bytes);
          // The answers go as the bytes come, not once the line is drained: a writer that
          // keeps up with the reads would hold them back for as long as it kept writing.
          if (!done_ && open_) Send();
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd probe{line_.fd.Get(), POLLIN, 0};
        if (!line_.slave.Valid() && poll(&probe, 1, 0) == 1 && (probe.revents & POLLHUP)) {
          LineClosed();
        }
        return;
      }
      if (!line_.slave.Valid()) LineClosed();  // EIO or end of file
      return;
    }
  }

  // Opens and closes of the slave by others than the simulator itself, and writes to it; true
  // when the program wrote. A write is seen here as it happens, before its bytes can be read from
  // the master (the kernel hands them over a moment later, and a read that finds nothing waits
  // for that).
  bool WatchSlave(std::vector<char>& buffer) {
    alignas(inotify_event) char events[4096];
    bool written = false;
    for (;;) {
      const ssize_t n = read(line_.slave_watch.Get(), events, sizeof events);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_OPEN) {
          if (openers_++ == 0) {
            MarkOpened(Clock::now());
            next_window_ = Clock::now();
            missed_windows_ = 0;
          }
        } else if ((event->mask & IN_CLOSE) && openers_ > 0 && --openers_ == 0) {
          // Whatever the program wrote before its close can be read now; it was on the line.
          ReadLine(buffer);
          if (pace_) TakeReceived(pace_->ReceiveAll());
          LineClosed();
          written = false;
        } else if ((event->mask & IN_MODIFY) && open_) {
          HoldSender(true);
          written = true;
        }
      }
    }
    if (written) ReadLine(buffer);
    return written;
  }

  // With the slave held, the program's output is stopped except in short windows while the line
  // can take a byte: through a window the simulator waits on the watch alone, which wakes it at
  // the program's first write, and stops the output again at once; at the window's end it stops
  // it anyway. The output is never left running while the simulator waits for anything else: a
  // wake-up from a longer sleep may take milliseconds on a busy or virtual machine, and the
  // program would put hundreds of bytes on the pseudo-terminal meanwhile. (Not scheduled at all
  // during a window, the simulator cannot stop it; what got through then is a burst.)
  bool GateDue() const { return line_.slave.Valid() && open_ && !pace_->SenderHeld(); }

  void OpenWindow(std::vector<char>& buffer) {
    HoldSender(false);
    const Clock::time_point until = Clock::now() + window_;
    bool written = false;
    while (!done_ && !written) {
      const auto left = until - Clock::now();
      if (left <= Clock::duration::zero()) break;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec timeout{.tv_sec = 0, .tv_nsec = static_cast<long>(ns)};
      pollfd watch{line_.slave_watch.Get(), POLLIN, 0};
      if (ppoll(&watch, 1, &timeout, nullptr) < 0 && errno != EINTR) break;
      written = WatchSlave(buffer);
    }
    if (written) {
      missed_windows_ = 0;
      next_window_ = Clock::now();
      return;
    }
    HoldSender(true);
    // The program may just be slow to wake: the next window soon; after a while of silence
    // (a question on the screen) rarely, to spare the processor.
    ++missed_windows_;
    next_window_ = Clock::now() +
                   (missed_windows_ < kBusyWindows ? pace_->ByteTime() / 2 : kIdleWindowInterval);
  }

  void LineClosed() {
    open_ = false;
    if (!line_.pty_master || !options_.until_quit) done_ = true;
  }

  // Bytes that have come in whole: the CPU takes them and its answers are queued.
  void TakeReceived(std::string_view bytes) {
    if (bytes.empty()) return;
    Queue(cpu_.Receive(bytes));
    NoteImageProgress();
  }

  // The paced line: what is received by now goes to the CPU, the program waits while the line is
  // busy, and at most one answer byte goes out when it is due.
  void PaceLine() {
    const Clock::time_point now = Clock::now();
    TakeReceived(pace_->Received(now));
    if (!open_ || now < send_from_ || send_blocked_) return;
    const std::optional<char> byte = pace_->Due(now);
    if (!byte) return;
    const ssize_t n = write(line_.fd.Get(), &*byte, 1);
    if (n == 1) {
      pace_->Sent(now);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      send_blocked_ = true;  // the program's side is full: the byte goes when there is room
    } else if (n < 0 && errno != EINTR && !line_.pty_master) {
      Complain(ErrnoText("write " + line_.path));
      done_ = true;
    }
  }

  // Stops or restarts the program's output on the slave (as a busy line would hold it back).
  void HoldSender(bool hold) {
    if (!line_.slave.Valid() || hold == sender_held_) return;
    if (tcflow(line_.slave.Get(), hold ? TCOOFF : TCOON) == 0) sender_held_ = hold;
  }

  void NoteImageProgress() {
    const std::uint64_t bytes = cpu_.ImageBytes();
    if (bytes == seen_bytes_) return;
    const Clock::time_point now = Clock::now();
    if (seen_bytes_ == 0) first_byte_ = now;
    last_byte_ = now;
    seen_bytes_ = bytes;
  }

  void Queue(std::string_view bytes) {
    if (pace_) {
      pace_->Queue(bytes, Clock::now());
      return;
    }
    if (sent_ == outgoing_.size()) {
      outgoing_.clear();
      sent_ = 0;
    }
    outgoing_ += bytes;
  }

  void Send() {
    while (sent_ < outgoing_.size()) {
      const ssize_t n = write(line_.fd.Get(), outgoing_.data() + sent_, outgoing_.size() - sent_);
      if (n > 0) {
        sent_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (!line_.pty_master) {
        Complain(ErrnoText("write " + line_.path));
        done_ = true;
      }
      return;
    }
  }

  void ReadCommands() {
    char chunk[4096];
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      commands_live_ = false;  // no more commands; keep serving the line
      return;
    }
    pending_input_.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; !done_ && (end = pending_input_.find('\n')) != std::string::npos;) {
      const std::string line = pending_input_.substr(0, end);
      pending_input_.erase(0, end + 1);
      Obey(line);
    }
  }

  void Obey(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    const Command command = ParseCommand(line);
    switch (command.kind) {
      case Command::Kind::kBanner:
        Queue(BannerBytes(command.count));
        break;
      case Command::Kind::kXoff:
        Queue(std::string(command.count, kXoff));
        break;
      case Command::Kind::kNoise:
        Queue(std::string(1, kNoise));
        break;
      case Command::Kind::kReport:
      case Command::Kind::kQuit:
        done_ = true;
        break;
      case Command::Kind::kInvalid:
        Complain("not a command: " + line);
        break;
    }
  }

  const Options& options_;
  int end_signal_;
  Line line_;
  CpuSide cpu_;
  std::optional<LineRate> pace_;  // with --line-rate
  bool commands_live_;
  bool open_ = false;
  bool done_ = false;
  int openers_ = 0;  // with the slave held: how many have it open besides the simulator
  bool sender_held_ = false;
  Clock::duration window_{};  // one byte time, at most kLongestWindow
  Clock::time_point next_window_{};
  int missed_windows_ = 0;  // in a row, without a write
  bool send_blocked_ = false;
  Clock::time_point send_from_{};
  std::string outgoing_;
  std::size_t sent_ = 0;
  std::string pending_input_;
  std::uint64_t seen_bytes_ = 0;
  Clock::time_point first_byte_{};
  Clock::time_point last_byte_{};
};

}  // namespace ospush7::q7rsim
