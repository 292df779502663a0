#pragma once

// The CPU simulator (tools/q7r-sim) driven by an end-to-end test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ospush7::e2e {

// The CPU simulator (tools/q7r-sim) on a pseudo-terminal pair of its own: the program opens the
// slave it names; commands go to its standard input, its report comes on its standard output.
class CpuSimulator {
 public:
  struct Report {
    std::string request;  // "yes" or "no"
    std::uint64_t bytes = 0;
    std::string sha256;
    // With --timing and --line-rate: the bytes on the line when the program's last ones came.
    std::optional<std::uint64_t> ahead;
  };

  explicit CpuSimulator(std::vector<std::string> args = {}) {
    signal(SIGPIPE, SIG_IGN);  // a command to a simulator that has ended must not end the test
    int commands[2];
    int output[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2";
      return;
    }
    const std::string binary = std::string(OSPUSH7_BUILD_DIR) + "/tools/q7r-sim/ospush7-sim";
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(commands[0], STDIN_FILENO);
      dup2(output[1], STDOUT_FILENO);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    close(commands[0]);
    close(output[1]);
    commands_ = commands[1];
    output_ = output[0];
    const std::optional<std::string> first = ReadLine(std::chrono::seconds(5));
    if (!first || !first->starts_with("slave: ")) {
      ADD_FAILURE() << "ospush7-sim did not name its slave: " << first.value_or("(nothing)");
      return;
    }
    slave_ = first->substr(7);
  }

  ~CpuSimulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (commands_ >= 0) close(commands_);
    if (output_ >= 0) close(output_);
  }

  CpuSimulator(const CpuSimulator&) = delete;
  CpuSimulator& operator=(const CpuSimulator&) = delete;

  const std::string& SlavePath() const { return slave_; }

  // Stops the simulator for a while, as a busy machine may leave it unscheduled.
  void Pause(std::chrono::milliseconds time) {
    if (pid_ <= 0) return;
    kill(pid_, SIGSTOP);
    std::this_thread::sleep_for(time);
    kill(pid_, SIGCONT);
  }

  // What it received, reported once the program has closed the line; read to the end of the
  // simulator's output.
  std::optional<Report> WaitForReport(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    Report report;
    int fields = 0;
    while (const std::optional<std::string> line = ReadLine(timeout)) {
      if (line->starts_with("request: ")) report.request = line->substr(9), ++fields;
      if (line->starts_with("bytes: ")) report.bytes = std::stoull(line->substr(7)), ++fields;
      if (line->starts_with("sha256: ")) report.sha256 = line->substr(8), ++fields;
      if (line->starts_with("ahead: ")) report.ahead = std::stoull(line->substr(7));
    }
    if (fields < 3) return std::nullopt;
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return report;
  }

 private:
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[512];
      const ssize_t n = read(output_, chunk, sizeof chunk);
      if (n == 0) return std::nullopt;
      if (n > 0) pending_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int output_ = -1;
  std::string slave_;
  std::string pending_;
};

}  // namespace ospush7::e2e
