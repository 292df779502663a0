// The Linux host's own mechanisms: break signals and the waits they wake, the clock's sleep, the
// sound fallback, the crash guard.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "console/renderer.h"
#include "host/linux/crash_guard.h"
#include "host/linux/linux_sound.h"
#include "host/linux/linux_terminal.h"
#include "host/linux/poll_wait.h"
#include "host/linux/signals.h"
#include "ports/clock.h"
#include "tests/doubles/fake_clock.h"
#include "tests/doubles/fake_terminal.h"

namespace ospush7 {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A pipe whose read end never becomes readable unless the test writes to it.
class QuietPipe {
 public:
  QuietPipe() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
  ~QuietPipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int ReadEnd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

class BreakSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    breaks.Install();
    breaks.Clear();
  }
  void TearDown() override { breaks.Clear(); }

  BreakSignals breaks;
};

TEST_F(BreakSignalsTest, EachBreakSignalSetsTheFlagAndTheProcessLivesOn) {
  for (int signal_number : {SIGQUIT, SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    breaks.Clear();
    ASSERT_FALSE(breaks.Pending());
    raise(signal_number);
    EXPECT_TRUE(breaks.Pending());
  }
}

// The source is named by the signal that raised the flag (sent by a process: raise() is no key
// of the terminal), and stays named once the flag is cleared; a second break while the flag is
// set does not rename it.
TEST_F(BreakSignalsTest, TheBreakSourceIsTheSignalThatRaisedTheFlag) {
  const std::pair<int, const char*> signals[] = {
      {SIGQUIT, "SIGQUIT"}, {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [signal_number, name] : signals) {
    SCOPED_TRACE(name);
    breaks.Clear();
    raise(signal_number);
    raise(signal_number == SIGTERM ? SIGINT : SIGTERM);
    EXPECT_EQ(breaks.Source(), name);
    breaks.Clear();
    EXPECT_EQ(breaks.Source(), name);
  }
  breaks.Raise();
  EXPECT_EQ(breaks.Source(), "the end of the terminal's input");
  EXPECT_EQ(BreakSignals().Source(), "the end of the terminal's input");
}

TEST_F(BreakSignalsTest, AWaitWithoutTimeLimitWakesOnASignalHandledByAnotherThread) {
  // The waiting thread blocks the signal, so the handler runs on the other thread and nothing
  // interrupts the wait itself: only the wake-up descriptor can end it.
  QuietPipe pipe;
  std::thread signaller([] {
    std::this_thread::sleep_for(50ms);
    kill(getpid(), SIGTERM);
  });
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  const auto start = SteadyClock::now();
  EXPECT_EQ(WaitForDescriptor(pipe.ReadEnd(), POLLIN, start + 5s, &breaks), WaitOutcome::kBreak);
  EXPECT_LT(SteadyClock::now() - start, 2s);
  signaller.join();
  pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
}

TEST_F(BreakSignalsTest, ABreakPendingBeforeTheWaitEndsItAtOnce) {
  QuietPipe pipe;
  raise(SIGINT);
  EXPECT_EQ(WaitForDescriptor(pipe.ReadEnd(), POLLIN, std::nullopt, &breaks), WaitOutcome::kBreak);
}

TEST_F(BreakSignalsTest, AfterClearingTheWaitRunsToItsDeadline) {
  // The wake-up left behind by the signal is gone with the flag: the wait neither returns early
  // nor spins.
  QuietPipe pipe;
  raise(SIGHUP);
  breaks.Clear();
  const auto processor_time = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::microseconds(usage.ru_utime.tv_sec * 1000000 + usage.ru_utime.tv_usec +
                                     usage.ru_stime.tv_sec * 1000000 + usage.ru_stime.tv_usec);
  };
  const auto used_before = processor_time();
  const auto deadline = SteadyClock::now() + 100ms;
  EXPECT_EQ(WaitForDescriptor(pipe.ReadEnd(), POLLIN, deadline, &breaks), WaitOutcome::kTimeout);
  EXPECT_GE(SteadyClock::now(), deadline);
  EXPECT_LT(processor_time() - used_before, 50ms) << "the wait used the processor";
}

TEST_F(BreakSignalsTest, AWaitThatIgnoresBreaksRunsToItsDeadline) {
  QuietPipe pipe;
  raise(SIGTERM);
  const auto deadline = SteadyClock::now() + 30ms;
  EXPECT_EQ(WaitForDescriptor(pipe.ReadEnd(), POLLIN, deadline, nullptr), WaitOutcome::kTimeout);
  EXPECT_TRUE(breaks.Pending());
}

TEST_F(BreakSignalsTest, TheClockSleepsToItsDeadlineThroughSignals) {
  std::atomic<bool> done{false};
  std::thread signaller([&] {
    while (!done) {
      kill(getpid(), SIGINT);
      std::this_thread::sleep_for(5ms);
    }
  });
  SystemClock clock;
  const TimePoint deadline = clock.Now() + 80ms;
  clock.SleepUntil(deadline);
  const TimePoint woke = clock.Now();
  done = true;
  signaller.join();
  EXPECT_GE(woke, deadline);
  // A sleep started afresh at each signal would never end; ten times the sleep tells the two
  // apart on a loaded machine too.
  EXPECT_LT(woke - deadline, 800ms);
}

TEST(LinuxSoundTest, OffAVirtualConsoleEachToneIsOneBellAndTheWaitCoversTheLastTone) {
  testing::FakeClock clock;
  testing::FakeTerminal terminal(&clock);
  const int not_a_console = open("/dev/null", O_RDWR | O_CLOEXEC);
  LinuxSound sound(not_a_console, terminal, clock);
  const TimePoint start = clock.Now();
  sound.StartTone();
  clock.Advance(439ms);
  sound.StartTone();
  EXPECT_EQ(terminal.Written(), "\a\a");
  sound.WaitUntilQuiet();
  EXPECT_EQ(clock.Now() - start, 439ms + 247ms);
  close(not_a_console);
}

TEST(LinuxSoundTest, WithNoToneStartedThereIsNothingToWaitFor) {
  testing::FakeClock clock;
  testing::FakeTerminal terminal(&clock);
  LinuxSound sound(-1, terminal, clock);
  sound.WaitUntilQuiet();
  EXPECT_EQ(clock.Sleeps(), 0);
  EXPECT_EQ(terminal.Written(), "");
}

// The crash guard in a child process: it takes a pseudo-terminal as its terminal, puts it in the
// program's key mode and then dies of a crash signal. The terminal must come back as it was, with
// the restore bytes written, and the child must still die of that signal.
TEST(CrashGuardTest, ACrashSignalRestoresTheTerminalBeforeTheProcessDies) {
  for (int signal_number : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios original{};
    ASSERT_EQ(tcgetattr(slave, &original), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      CrashGuard crash_guard;
      crash_guard.Install();
      crash_guard.SetTerminal(slave, original, Renderer::kUndoBytes);
      const termios mode = ProgramKeyMode(original);
      tcsetattr(slave, TCSANOW, &mode);
      raise(signal_number);
      _exit(0);  // not reached: the signal's default action ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);

    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, original.c_lflag);
    EXPECT_EQ(after.c_iflag, original.c_iflag);
    EXPECT_EQ(after.c_cc[VINTR], original.c_cc[VINTR]);
    EXPECT_EQ(after.c_cc[VMIN], original.c_cc[VMIN]);

    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string written;
    char buffer[256];
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0)
      written.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(written, Renderer::kUndoBytes);
    close(master);
    close(slave);
  }
}

TEST(CrashGuardTest, AWithdrawnTerminalIsLeftAlone) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios original{};
  ASSERT_EQ(tcgetattr(slave, &original), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    CrashGuard crash_guard;
    crash_guard.Install();
    crash_guard.SetTerminal(slave, original, Renderer::kUndoBytes);
    crash_guard.SetTerminal(-1, original, {});
    abort();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  fcntl(master, F_SETFL, O_NONBLOCK);
  char buffer[64];
  EXPECT_LT(read(master, buffer, sizeof buffer), 1);
  close(master);
  close(slave);
}

// LinuxTerminal on a pseudo-terminal that a child process takes as its controlling terminal;
// the test keeps the master side and decides whether the "terminal window" reads.
struct ChildOnTerminal {
  int master = -1;
  pid_t pid = -1;
};

ChildOnTerminal StartOnTerminal(const std::function<int()>& body) {
  ChildOnTerminal child;
  int slave = -1;
  EXPECT_EQ(openpty(&child.master, &slave, nullptr, nullptr, nullptr), 0);
  child.pid = fork();
  if (child.pid == 0) {
    close(child.master);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);  // the slave stays open: with none open the terminal is gone
    alarm(10);                   // never a hanging test
    _exit(body());
  }
  close(slave);
  return child;
}

int ExitStatusOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(LinuxTerminalTest, AWriteToATerminalThatTakesNoOutputGivesUpOnlyAtABreak) {
  const ChildOnTerminal child = StartOnTerminal([] {
    BreakSignals breaks;
    ScreenSignals screen;
    CrashGuard crash_guard;
    breaks.Install();
    const auto terminal = LinuxTerminal::Open({breaks, screen, crash_guard});
    if (!terminal || !terminal->TakeOver(Renderer::kUndoBytes)) return 10;
    std::thread breaker([] {
      std::this_thread::sleep_for(200ms);
      kill(getpid(), SIGTERM);
    });
    const auto start = SteadyClock::now();
    const bool whole = terminal->Write(std::string(1 << 20, 'x'));
    const auto waited = SteadyClock::now() - start;
    breaker.join();
    if (whole) return 11;
    if (waited < 150ms) return 12;  // gave up before the break
    return 0;
  });
  EXPECT_EQ(ExitStatusOf(child.pid), 0);  // the test never reads the master
  close(child.master);
}

TEST(LinuxTerminalTest, AWriteHandsOverEveryByteWhileTheTerminalReads) {
  constexpr size_t kBytes = size_t{256} * 1024;
  const ChildOnTerminal child = StartOnTerminal([] {
    BreakSignals breaks;
    ScreenSignals screen;
    CrashGuard crash_guard;
    breaks.Install();
    const auto terminal = LinuxTerminal::Open({breaks, screen, crash_guard});
    if (!terminal || !terminal->TakeOver(Renderer::kUndoBytes)) return 10;
    return terminal->Write(std::string(kBytes, 'y')) ? 0 : 11;
  });
  size_t received = 0;
  char buffer[4096];
  while (received < kBytes) {
    const ssize_t n = read(child.master, buffer, sizeof buffer);
    if (n <= 0) break;
    received += static_cast<size_t>(n);
  }
  EXPECT_EQ(received, kBytes);
  EXPECT_EQ(ExitStatusOf(child.pid), 0);
  close(child.master);
}

TEST(LinuxTerminalTest, AReadWaitsForKeysUntilItsDeadline) {
  const ChildOnTerminal child = StartOnTerminal([] {
    BreakSignals breaks;
    ScreenSignals screen;
    CrashGuard crash_guard;
    breaks.Install();
    const auto terminal = LinuxTerminal::Open({breaks, screen, crash_guard});
    if (!terminal || !terminal->TakeOver(Renderer::kUndoBytes)) return 10;
    std::string keys;
    const auto deadline = SteadyClock::now() + 50ms;
    if (terminal->Read(keys, deadline) != TerminalIo::ReadResult::kTimeout) return 11;
    if (SteadyClock::now() < deadline) return 12;
    // The test types "k" once it sees the child's "ready".
    terminal->Write("ready");
    if (terminal->Read(keys, std::nullopt) != TerminalIo::ReadResult::kData) return 13;
    return keys == "k" ? 0 : 14;
  });
  std::string seen;
  char buffer[64];
  while (seen.find("ready") == std::string::npos) {
    const ssize_t n = read(child.master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_EQ(write(child.master, "k", 1), 1);
  EXPECT_EQ(ExitStatusOf(child.pid), 0);
  close(child.master);
}

TEST(LinuxTerminalTest, ATerminalThatGoesAwayEndsTheReadAsABreak) {
  // The hang-up signal is ignored here, so only the end of input itself can end the wait.
  const ChildOnTerminal child = StartOnTerminal([] {
    BreakSignals breaks;
    ScreenSignals screen;
    CrashGuard crash_guard;
    signal(SIGHUP, SIG_IGN);
    const auto terminal = LinuxTerminal::Open({breaks, screen, crash_guard});
    if (!terminal || !terminal->TakeOver(Renderer::kUndoBytes)) return 10;
    terminal->Write("ready");
    std::string keys;
    if (terminal->Read(keys, std::nullopt) != TerminalIo::ReadResult::kClosed) return 11;
    if (!breaks.Pending()) return 12;
    // Writing to the vanished terminal neither blocks nor claims success.
    if (terminal->Write("gone")) return 13;
    return 0;
  });
  char buffer[64];
  std::string seen;
  while (seen.find("ready") == std::string::npos) {
    const ssize_t n = read(child.master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  close(child.master);
  EXPECT_EQ(ExitStatusOf(child.pid), 0);
}

}  // namespace
}  // namespace ospush7
