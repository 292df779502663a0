// ospush7-sim (built as the target q7r-sim): plays the Q7R CPU module on the far end of a virtual
// serial line, for tests, demos and anyone who wants to try ospush7 without the hardware.
//
// By default it makes a pseudo-terminal pair and prints the slave's path; the program under test
// opens that slave as its serial port. It stores (or only hashes) every image byte, can answer
// with a banner, XOFF runs and noise bytes, and reports what it received when the line closes.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tools/q7r-sim/complain.h"
#include "tools/q7r-sim/line.h"
#include "tools/q7r-sim/options.h"
#include "tools/q7r-sim/sample_image.h"
#include "tools/q7r-sim/simulator.h"
#include "tools/q7r-sim/user_text.h"

namespace ospush7::q7rsim {
namespace {

// The end signals' self-pipe; the write end is the handler's only state.
int g_signal_pipe = -1;
int g_signal_read_fd = -1;

extern "C" void OnEndSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_signal_pipe, &byte, 1);
  errno = saved;
}

bool InstallSignals() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  g_signal_read_fd = fds[0];
  g_signal_pipe = fds[1];
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
  // Ctrl+\ at the terminal is the program's Break key and reaches the whole process group.
  signal(SIGQUIT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

int MakeImage(const Options& options) {
  std::ofstream out(options.make_image, std::ios::binary | std::ios::trunc);
  SampleImage image(options.seed);
  for (std::uint64_t left = options.size; left > 0 && out;) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 16));
    const std::string bytes = image.Take(chunk);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    left -= chunk;
  }
  out.close();
  if (!out) {
    Complain("cannot write " + options.make_image);
    return 1;
  }
  return 0;
}

// --demo: the demo script installed with the simulator, run with the installed ospush7 beside it.
// OSPUSH7_DEMO_FROM_BINDIR (set by the build) is the script's path relative to the directory of
// the installed binaries.
int RunDemo() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path bin = self.parent_path();
  const std::filesystem::path script = (bin / OSPUSH7_DEMO_FROM_BINDIR).lexically_normal();
  if (error || !std::filesystem::is_regular_file(script) ||
      !std::filesystem::is_regular_file(bin / "ospush7")) {
    Complain("--demo runs the demo of the installed package (" + script.string() + " and " +
             (bin / "ospush7").string() + "); in the source tree run: bash scripts/demo.sh");
    return 1;
  }
  std::fflush(stdout);
  execlp("bash", "bash", script.c_str(), "--installed", bin.c_str(), static_cast<char*>(nullptr));
  Complain(ErrnoText("cannot run bash"));
  return 1;
}

int Main(std::span<const std::string_view> args) {
  const auto parsed = ParseOptions(args);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    std::fprintf(stderr, "ospush7-sim: %s\n%.*s", error->message.c_str(),
                 static_cast<int>(kUsage.size()), kUsage.data());
    return 2;
  }
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    std::printf("%.*s\n%.*s", static_cast<int>(kUsage.size()), kUsage.data(),
                static_cast<int>(kHelp.size()), kHelp.data());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  if (options.version) {
    std::fputs(VersionText(OSPUSH7_VERSION).c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  if (options.demo) return RunDemo();
  if (!options.make_image.empty()) return MakeImage(options);

  if (!InstallSignals()) {
    Complain(ErrnoText("pipe"));
    return 1;
  }
  auto opened = options.device.empty() ? OpenPseudoTerminal(options.line_baud > 0)
                                       : OpenDevice(options.device);
  if (const auto* error = std::get_if<std::string>(&opened)) {
    Complain(*error);
    return 1;
  }
  Line line = std::move(std::get<Line>(opened));

  std::optional<std::ofstream> save;
  if (!options.save.empty()) {
    save.emplace(options.save, std::ios::binary | std::ios::trunc);
    if (!*save) {
      Complain(ErrnoText("cannot write " + options.save));
      return 1;
    }
  }
  LineLink link;
  if (!options.link.empty() && !link.Make(options.link, line.path)) {
    Complain(ErrnoText("cannot link " + options.link));
    return 1;
  }
  std::printf("slave: %s\n", line.path.c_str());
  std::fflush(stdout);
  // A person who started it by hand learns what to do next; scripts read the line above.
  if (isatty(STDERR_FILENO) && (args.empty() || isatty(STDOUT_FILENO))) {
    const std::string hint =
        NextStepHint(options.link.empty() ? line.path : options.link, options.line_baud > 0);
    std::fputs(hint.c_str(), stderr);
  }

  Simulator simulator(options, std::move(line), save ? &*save : nullptr, g_signal_read_fd);
  simulator.Run();
  int status = 0;
  if (save) {
    save->close();
    if (!*save) {
      Complain("writing " + options.save + " failed");
      status = 1;
    }
  }
  simulator.PrintReport();
  return status;
}

}  // namespace
}  // namespace ospush7::q7rsim

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return ospush7::q7rsim::Main(args);
}
