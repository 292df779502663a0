// Start-up to the first full screen: the time from the exec of ospush7 on a pseudo-terminal to
// the moment the terminal has received the whole usage screen (its last word), and to the
// program's exit. The run is the usage-screen path: an empty command tail in a directory that
// holds an ordinary file. COM1/COM2 point at paths that do not exist (no port is opened anyway).
//
// The binary is $OSPUSH7_BINARY, else ../ospush7 next to this benchmark's own directory.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kLastWordOfUsage = "FILENAME]";

std::string BinaryPath() {
  if (const char* given = std::getenv("OSPUSH7_BINARY")) return given;
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "ospush7")
      .string();
}

double Seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return Seconds(t);
}

struct Measured {
  double to_screen = 0;  // seconds from exec to the last word of the usage screen
  double to_exit = 0;    // seconds from exec to the exit
  int status = -1;
};

Measured RunOnce(const std::string& binary, const std::string& directory) {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::abort();
  int stamp[2];
  if (pipe(stamp) != 0) std::abort();

  std::string arg0 = binary;
  char* argv[] = {arg0.data(), nullptr};
  std::string com1 = "OSPUSH7_COM1=/nonexistent/com1";
  std::string com2 = "OSPUSH7_COM2=/nonexistent/com2";
  std::string locale = "LC_ALL=C.UTF-8";
  char* envp[] = {com1.data(), com2.data(), locale.data(), nullptr};

  const pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    close(master);
    close(stamp[0]);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    if (chdir(directory.c_str()) != 0) _exit(127);
    timespec exec_time{};
    clock_gettime(CLOCK_MONOTONIC, &exec_time);
    (void)!write(stamp[1], &exec_time, sizeof exec_time);
    close(stamp[1]);
    execve(argv[0], argv, envp);
    _exit(127);
  }
  close(stamp[1]);

  Measured measured;
  std::string output;
  char buffer[8192];
  double screen_at = 0;
  while (screen_at == 0) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    if (output.find(kLastWordOfUsage) != std::string::npos) screen_at = Now();
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double exit_at = Now();

  timespec exec_time{};
  if (read(stamp[0], &exec_time, sizeof exec_time) != sizeof exec_time) std::abort();
  close(stamp[0]);
  close(master);
  close(slave);
  measured.to_screen = screen_at == 0 ? -1 : screen_at - Seconds(exec_time);
  measured.to_exit = exit_at - Seconds(exec_time);
  measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return measured;
}

void BM_StartupToUsageScreen(benchmark::State& state) {
  const std::string binary = BinaryPath();
  char pattern[] = "/tmp/ospush7-startup-XXXXXX";
  const std::string directory = mkdtemp(pattern);
  std::ofstream(directory + "/OS.IMG") << "image";

  double total_exit = 0;
  int runs = 0;
  for (auto _ : state) {
    const Measured m = RunOnce(binary, directory);
    if (m.to_screen < 0 || m.status != 2) {
      state.SkipWithError("the usage screen did not appear (status 2 expected)");
      break;
    }
    state.SetIterationTime(m.to_screen);
    total_exit += m.to_exit;
    ++runs;
  }
  if (runs > 0) state.counters["to_exit_ms"] = total_exit / runs * 1e3;
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_StartupToUsageScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
