// DTR and RTS go off before the serial device is closed, on the normal close and on the crash
// path. A pseudo-terminal has no control lines (the calls fail with ENOTTY), so the test watches
// the system calls themselves: the device is opened and closed, or the process dies of a signal,
// in a child that the test traces with ptrace.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/linux/crash_guard.h"
#include "host/linux/linux_serial.h"
#include "ports/serial_device.h"

namespace ospush7 {
namespace {

// One system call as the child entered it. For TIOCMBIS and TIOCMBIC, the lines it names.
struct Call {
  long number;
  unsigned long fd;
  unsigned long request;
  int lines;
};

struct Trace {
  std::vector<Call> calls;
  int wait_status = 0;
};

std::optional<int> ReadChildInt(pid_t pid, unsigned long address) {
  int value = 0;
  iovec local{&value, sizeof value};
  iovec remote{reinterpret_cast<void*>(address), sizeof value};
  if (process_vm_readv(pid, &local, 1, &remote, 1, 0) != sizeof value) return std::nullopt;
  return value;
}

// Runs body in a traced child and records every system call it enters until it ends. Nothing
// when the machine does not allow tracing.
std::optional<Trace> TraceChild(const std::function<void()>& body) {
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    raise(SIGSTOP);
    body();
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    waitpid(child, &status, 0);
    return std::nullopt;
  }
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  Trace trace;
  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(deliver)) != 0) break;
    deliver = 0;
    if (waitpid(child, &status, 0) != child) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      trace.wait_status = status;
      return trace;
    }
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);  // a signal for the child: hand it on
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_ENTRY) {
      continue;
    }
    Call call{static_cast<long>(info.entry.nr), info.entry.args[0], info.entry.args[1], 0};
    if (call.number == SYS_ioctl && (call.request == TIOCMBIS || call.request == TIOCMBIC)) {
      call.lines = ReadChildInt(child, info.entry.args[2]).value_or(0);
    }
    trace.calls.push_back(call);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return std::nullopt;
}

// Where the calls drop DTR and RTS of a descriptor and close it afterwards, with no line raised
// in between: "" when they do, else what is missing.
std::string DropThenClose(const std::vector<Call>& calls) {
  constexpr int kBoth = TIOCM_DTR | TIOCM_RTS;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& drop = calls[i];
    if (drop.number != SYS_ioctl || drop.request != TIOCMBIC || (drop.lines & kBoth) != kBoth) {
      continue;
    }
    for (std::size_t j = i + 1; j < calls.size(); ++j) {
      const Call& later = calls[j];
      if (later.fd != drop.fd) continue;
      if (later.number == SYS_ioctl && later.request == TIOCMBIS) break;
      if (later.number == SYS_close) return "";
    }
    return "DTR and RTS dropped, but the device was not closed afterwards";
  }
  return "no TIOCMBIC of DTR and RTS";
}

class SerialControlLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_path_ = ptsname(master_);
  }
  void TearDown() override { close(master_); }

  // The device as the program opens it, with DTR on and RTS off as after PortOpen.
  std::unique_ptr<SerialDevice> OpenDevice() {
    LinuxSerialDevices devices(breaks_, crash_guard_);
    auto opened = devices.Open(slave_path_);
    if (!std::holds_alternative<std::unique_ptr<SerialDevice>>(opened)) _exit(125);
    auto device = std::move(std::get<std::unique_ptr<SerialDevice>>(opened));
    if (ErrorOf(device->SetControlLines(true, false))) _exit(124);
    return device;
  }

  int master_ = -1;
  std::string slave_path_;
  BreakSignals breaks_;
  CrashGuard crash_guard_;
};

TEST_F(SerialControlLinesTest, TheNormalCloseDropsDtrAndRtsBeforeTheClose) {
  const std::optional<Trace> trace = TraceChild([&] {
    std::unique_ptr<SerialDevice> device = OpenDevice();
    device.reset();
  });
  if (!trace) GTEST_SKIP() << "this machine does not allow a process to be traced (ptrace)";
  ASSERT_TRUE(WIFEXITED(trace->wait_status) && WEXITSTATUS(trace->wait_status) == 0)
      << "the child failed: status " << trace->wait_status;
  EXPECT_EQ(DropThenClose(trace->calls), "");
}

TEST_F(SerialControlLinesTest, ATerminatingSignalDropsDtrAndRtsBeforeTheProcessDies) {
  for (const int signal_number : {SIGABRT, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(signal_number));
    const std::optional<Trace> trace = TraceChild([&] {
      crash_guard_.Install();
      const std::unique_ptr<SerialDevice> device = OpenDevice();
      raise(signal_number);
    });
    if (!trace) GTEST_SKIP() << "this machine does not allow a process to be traced (ptrace)";
    ASSERT_TRUE(WIFSIGNALED(trace->wait_status))
        << "the child did not die of the signal: status " << trace->wait_status;
    EXPECT_EQ(WTERMSIG(trace->wait_status), signal_number);
    EXPECT_EQ(DropThenClose(trace->calls), "");
  }
}

}  // namespace
}  // namespace ospush7
