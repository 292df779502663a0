// operator-pty: runs a command with a new pseudo-terminal as its controlling terminal, types keys
// ahead into it, and measures what the command writes to that terminal. For benchmarks of the
// whole program, where nobody sits at the terminal.
//
//   operator-pty [--keys TEXT] [--size COLSxROWS] [--out FILE] -- COMMAND [ARGS...]
//
// TEXT takes \r, \n, \\ and \xHH escapes. At the end it prints to stderr how many bytes the
// command wrote to the terminal, in how many bursts (writes separated by a quiet gap, which is how
// the program's flushes show), and over how many seconds; it exits with the command's status.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Reads between which the terminal stayed quiet this long belong to different flushes.
constexpr auto kBurstGap = 2ms;

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x': {
        if (i + 2 >= text.size()) return std::nullopt;
        const std::string hex(text.substr(i + 1, 2));
        char* end = nullptr;
        const long value = std::strtol(hex.c_str(), &end, 16);
        if (hex.size() != 2 || *end != '\0') return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "usage: operator-pty [--keys TEXT] [--size COLSxROWS] [--out FILE] -- COMMAND "
               "[ARGS...]\n");
  return 2;
}

// What the command line asks for.
struct Request {
  std::string keys;
  std::string out_path;
  winsize size{.ws_row = 25, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
  int command_at = 0;  // the index of COMMAND in argv
};

std::optional<Request> ParseArguments(int argc, char** argv) {
  Request request;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string_view arg = argv[first];
    if (arg == "--") {
      ++first;
      break;
    }
    if (first + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++first];
    if (arg == "--keys") {
      const auto unescaped = Unescape(value);
      if (!unescaped) return std::nullopt;
      request.keys = *unescaped;
    } else if (arg == "--out") {
      request.out_path = value;
    } else if (arg == "--size") {
      unsigned cols = 0;
      unsigned rows = 0;
      if (std::sscanf(std::string(value).c_str(), "%ux%u", &cols, &rows) != 2) return std::nullopt;
      request.size.ws_col = static_cast<unsigned short>(cols);
      request.size.ws_row = static_cast<unsigned short>(rows);
    } else {
      return std::nullopt;
    }
  }
  if (first >= argc) return std::nullopt;
  request.command_at = first;
  return request;
}

// The pseudo-terminal's master, of the given size, with the slave's path; -1 when none.
int OpenTerminal(const winsize& size, std::string& slave_path) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("operator-pty: posix_openpt");
    return -1;
  }
  slave_path = ptsname(master);
  ioctl(master, TIOCSWINSZ, &size);
  return master;
}

// The two pipes of the handshake: the child tells it has the terminal (ready), the parent tells
// it has typed the keys (go).
struct Handshake {
  int go[2];
  int ready[2];
};

// In the child: a session of its own with the slave as its controlling terminal, the keys waited
// for (a second at the most), then the command.
[[noreturn]] void RunCommand(const std::string& slave_path, std::size_t key_count,
                             const Handshake& handshake, char** command) {
  signal(SIGQUIT, SIG_DFL);
  setsid();
  // The first terminal a session leader opens becomes its controlling terminal.
  const int slave = open(slave_path.c_str(), O_RDWR);
  if (slave < 0) _exit(126);
  ioctl(slave, TIOCSCTTY, 0);
  char byte = 'r';
  if (write(handshake.ready[1], &byte, 1) != 1 || read(handshake.go[0], &byte, 1) != 1) {
    _exit(126);
  }
  for (int waited = 0; waited < 1000; ++waited) {
    int waiting = 0;
    if (ioctl(slave, FIONREAD, &waiting) != 0 || waiting >= static_cast<int>(key_count)) break;
    usleep(1000);
  }
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  dup2(slave, STDERR_FILENO);
  if (slave > STDERR_FILENO) close(slave);
  execvp(command[0], command);
  _exit(127);
}

// In the parent: the keys typed once the child has the terminal, then the go.
void TypeAhead(int master, const std::string& keys, const Handshake& handshake) {
  close(handshake.go[0]);
  close(handshake.ready[1]);
  char byte = 0;
  if (read(handshake.ready[0], &byte, 1) != 1) {
    std::fprintf(stderr, "operator-pty: the child did not start\n");
  }
  close(handshake.ready[0]);
  if (!keys.empty() && write(master, keys.data(), keys.size()) < 0) {
    std::perror("operator-pty: write");
  }
  if (write(handshake.go[1], "g", 1) != 1) std::perror("operator-pty: write");
  close(handshake.go[1]);
}

struct Measured {
  std::uint64_t bytes = 0;
  std::uint64_t bursts = 0;
  double seconds = 0;
};

// Reads what the command writes to the terminal until every descriptor of the slave is closed,
// copied to out_path when one is given.
Measured MeasureOutput(int master, const std::string& out_path) {
  std::ofstream out;
  if (!out_path.empty()) out.open(out_path, std::ios::binary | std::ios::trunc);
  Measured measured;
  std::optional<Clock::time_point> first_read;
  Clock::time_point last_read{};
  std::vector<char> buffer(1 << 16);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const ssize_t n = read(master, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: every descriptor of the slave is closed
    const Clock::time_point now = Clock::now();
    if (!first_read || now - last_read > kBurstGap) ++measured.bursts;
    if (!first_read) first_read = now;
    last_read = now;
    measured.bytes += static_cast<std::uint64_t>(n);
    if (out.is_open()) out.write(buffer.data(), n);
  }
  if (first_read) measured.seconds = std::chrono::duration<double>(last_read - *first_read).count();
  return measured;
}

int ExitStatusOf(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Request> request = ParseArguments(argc, argv);
  if (!request) return Usage();
  std::string slave_path;
  const int master = OpenTerminal(request->size, slave_path);
  if (master < 0) return 1;
  signal(SIGQUIT, SIG_IGN);

  // The keys go in once the child has the terminal and before it runs the command, so that they
  // meet the terminal's line discipline as keys typed ahead of a start would.
  Handshake handshake{};
  if (pipe2(handshake.go, O_CLOEXEC) != 0 || pipe2(handshake.ready, O_CLOEXEC) != 0) {
    std::perror("operator-pty: pipe");
    return 1;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("operator-pty: fork");
    return 1;
  }
  if (child == 0)
    RunCommand(slave_path, request->keys.size(), handshake, argv + request->command_at);
  TypeAhead(master, request->keys, handshake);

  const Measured measured = MeasureOutput(master, request->out_path);
  const int status = ExitStatusOf(child);
  std::fprintf(stderr, "terminal-bytes: %llu\nterminal-bursts: %llu\nterminal-seconds: %.6f\n",
               static_cast<unsigned long long>(measured.bytes),
               static_cast<unsigned long long>(measured.bursts), measured.seconds);
  close(master);
  return status;
}
