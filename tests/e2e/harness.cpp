/*
 * Runs the program under test in a forked child, with a pseudo-terminal for its screen and
 * keyboard or with pipes and no terminal, and lets a test look at what came out. The parent
 * prepares a ChildPlan before the fork; the child sets up its session, mounts and limits from it,
 * reports over a close-on-exec pipe and then execs. For a terminal run, Pump moves bytes from the
 * pty master into the recorded output and a libvterm Emulator, and the screen queries call it
 * first so that they see current rows. VirtualSerialLine is a second pty whose slave path is
 * handed to the program as a serial port. Nothing reads in the background: a terminal or line that
 * the test does not pump fills up and stalls the program.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "gtest/gtest.h"
#include "tests/screen_texts.h"

namespace ospush7::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The test process writes to pipes and ptys whose other end may be gone; with SIGPIPE ignored such
// a write fails with EPIPE instead of killing the whole test binary. The static initializer makes
// it happen once per process. An ignored signal stays ignored across exec, which is why RunChild
// puts the default back.
void IgnoreSigpipeOnce() {
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Everything the child needs, prepared before the fork: after it only system calls run.
struct ChildPlan {
  std::vector<std::string> argv_storage;
  std::vector<std::string> env_storage;
  // These pointers lead into the strings of argv_storage and env_storage. Moving a plan keeps them
  // valid, since the vectors hand over their buffers, but a copied plan would still point into the
  // original's strings.
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string binary;
  std::string cwd;
  std::vector<std::string> serial_devices;  // /dev/ttyS* to hide
  bool guard = false;
  bool as_nobody = false;
  std::vector<std::pair<std::string, std::string>> bind_mounts;
  std::map<int, rlim_t> limits;
  int terminal = -1;    // the slave to become the controlling terminal; -1: none (setsid only)
  int null_stdin = -1;  // for detached runs
  int null_stdout = -1;
  int stderr_fd = -1;
  int go_fd = -1;       // read end: one byte when the child may exec; -1: no wait
  int typed_lines = 0;  // bytes of complete lines typed ahead, to be seen waiting first
};

// Whether a user who is neither owner nor in the group can enter every directory on the way to
// path (the build tree may sit in a home directory of mode 0700).
bool ReachableByOthers(const std::string& path) {
  std::filesystem::path walked = "/";
  for (const auto& part : std::filesystem::absolute(path)) {
    walked /= part;
    struct stat status {};
    if (stat(walked.c_str(), &status) != 0) return false;
    if (S_ISDIR(status.st_mode) && (status.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

std::string BinaryOf(const RunOptions& options) {
  return options.binary.empty() ? std::string(OSPUSH7_BINARY) : options.binary;
}

// The variables of the test's own environment that a child gets: where programs are, where
// temporary files go, and the sanitizers' settings.
constexpr const char* kPassedThrough[] = {"PATH",          "TMPDIR",       "ASAN_OPTIONS",
                                          "UBSAN_OPTIONS", "LSAN_OPTIONS", "VALGRIND_OPTS"};

ChildPlan MakePlan(const RunOptions& options, const std::string& cwd,
                   const std::string& terminal_path = "") {
  ChildPlan plan;
  plan.binary = BinaryOf(options);
  plan.cwd = cwd;
  plan.argv_storage.push_back(plan.binary);
  for (const auto& a : options.args) plan.argv_storage.push_back(a);

  // Built from nothing, so that nothing in the caller's environment (an exported OSPUSH7_LOG,
  // a long list of variables) changes what a test sees; only what the tools need passes.
  std::map<std::string, std::string> env;
  for (const char* name : kPassedThrough) {
    if (const char* value = std::getenv(name); value != nullptr) env[name] = value;
  }
  // Paths that cannot be opened stand in for both ports, so a test that forgets to name a line
  // gets an open failure and not a real device.
  env["OSPUSH7_COM1"] = "/nonexistent/com1";
  env["OSPUSH7_COM2"] = "/nonexistent/com2";
  env["LC_ALL"] = "C.UTF-8";
  for (const auto& [name, value] : options.env) {
    env[name] = value == kOwnTerminal ? terminal_path : value;
  }
  for (const auto& [name, value] : env)
    plan.env_storage.push_back(std::string(name).append("=").append(value));

  // The pointers are taken after both storage vectors are complete: a later push_back could move
  // the strings and leave argv or envp dangling. execve needs each array to end in a null pointer.
  for (auto& a : plan.argv_storage) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  for (auto& e : plan.env_storage) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);

  // Mounting needs root, so the device list is gathered for root alone; RunChild sends a note in
  // the other case. The glob runs here because it allocates memory, which the child should not do
  // after the fork.
  plan.guard = geteuid() == 0;
  if (plan.guard) {
    glob_t found{};
    if (glob("/dev/ttyS*", 0, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i)
        plan.serial_devices.emplace_back(found.gl_pathv[i]);
    }
    globfree(&found);
  }
  plan.as_nobody = options.as_nobody;
  plan.bind_mounts = options.bind_mounts;
  plan.limits = options.limits;
  return plan;
}

// Reports from the child travel through a close-on-exec pipe: "N<text>\n" is a note, "E<text>\n"
// a failure before the exec. End of file without "E" means the exec took place.
void Report(int fd, char kind, const char* text, int error_number) {
  char line[256];
  size_t n = 0;
  line[n++] = kind;
  for (const char* p = text; *p != '\0' && n < sizeof line - 16; ++p) line[n++] = *p;
  if (error_number != 0) {
    const char* prefix = " errno ";
    for (const char* p = prefix; *p != '\0'; ++p) line[n++] = *p;
    char digits[12];
    int d = 0;
    for (int v = error_number; v > 0 && d < 11; v /= 10)
      digits[d++] = static_cast<char>('0' + v % 10);
    while (d > 0) line[n++] = digits[--d];
  }
  line[n++] = '\n';
  (void)!write(fd, line, n);
}

// The order of the steps matters: the session comes before the controlling terminal, the mounts
// before chdir, and dropping root after all that needs it. The function ends in execve or _exit;
// _exit keeps the child from running the test process's atexit handlers or flushing its copied
// stdio buffers.
[[noreturn]] void RunChild(const ChildPlan& plan, int report_fd) {
  // Signal dispositions and the mask of the test process are not the program's.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
  // A program killed by a crash signal in a test leaves no core file behind.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // Soft and hard limit are set to the same value, so the program cannot raise the limit again
  // unless it is privileged.
  for (const auto& [resource, value] : plan.limits) {
    const rlimit limit{value, value};
    if (setrlimit(static_cast<__rlimit_resource>(resource), &limit) != 0) {
      Report(report_fd, 'E', "setrlimit", errno);
      _exit(127);
    }
  }

  // A new session has no controlling terminal, which TIOCSCTTY below requires of its caller. A
  // detached run stops at this point, so the program cannot reach the developer's terminal through
  // /dev/tty.
  if (setsid() < 0) {
    Report(report_fd, 'E', "setsid", errno);
    _exit(127);
  }
  if (plan.terminal >= 0) {
    if (ioctl(plan.terminal, TIOCSCTTY, 0) != 0) {
      Report(report_fd, 'E', "TIOCSCTTY", errno);
      _exit(127);
    }
    // The descriptors made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 survive the
    // exec while the descriptors they were copied from close.
    dup2(plan.terminal, 0);
    dup2(plan.terminal, 1);
    dup2(plan.stderr_fd >= 0 ? plan.stderr_fd : plan.terminal, 2);
    // If the slave already had number 0, 1 or 2, closing it would take away one of the standard
    // streams just set up.
    if (plan.terminal > 2) close(plan.terminal);
  } else {
    dup2(plan.null_stdin, 0);
    dup2(plan.null_stdout, 1);
    dup2(plan.stderr_fd, 2);
  }

  // Tracks whether the mounts the test asked for are in place; a run without such mounts starts
  // out satisfied. A missing device guard is just a note, but a missing bind mount of the test's
  // own ends the run further down, because the test would then check something else.
  bool bound = plan.bind_mounts.empty();
  if (plan.guard) {
    if (unshare(CLONE_NEWNS) != 0) {
      Report(report_fd, 'N', "serial device guard skipped: unshare(CLONE_NEWNS) refused", errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      Report(report_fd, 'N', "serial device guard skipped: mount --make-rprivate / refused", errno);
    } else {
      bool all = true;
      for (const auto& device : plan.serial_devices) {
        // With /dev/null bound over it, a real serial device opened by mistake swallows the bytes.
        // A refused mount is noted and the loop goes on to the other devices, but then no 'G' is
        // sent and GuardActive stays false.
        if (mount("/dev/null", device.c_str(), nullptr, MS_BIND, nullptr) != 0) {
          Report(report_fd, 'N', "serial device guard: a bind mount was refused", errno);
          all = false;
        }
      }
      if (all) Report(report_fd, 'G', "", 0);
      for (const auto& [source, target] : plan.bind_mounts) {
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
          Report(report_fd, 'E', "a bind mount of the test's own", errno);
          _exit(127);
        }
      }
      bound = true;
    }
  } else {
    Report(report_fd, 'N', "serial device guard skipped: not root", 0);
  }
  if (!bound) {
    Report(report_fd, 'E', "the test's bind mounts need a private mount namespace", 0);
    _exit(127);
  }

  // Done after the mounts: a working directory entered earlier would keep referring to the
  // directory underneath a mount placed on top of it.
  if (chdir(plan.cwd.c_str()) != 0) {
    Report(report_fd, 'E', "chdir", errno);
    _exit(127);
  }

  // Holds the exec back until the parent has typed its keys ahead. The read also returns when the
  // parent's end closes without a byte, so a parent that dies does not leave the child waiting.
  if (plan.go_fd >= 0) {
    char go = 0;
    while (read(plan.go_fd, &go, 1) < 0 && errno == EINTR) {
    }
    close(plan.go_fd);
    // Complete lines typed ahead are counted by the canonical line discipline once it has read
    // them; wait until they all are there (at most 2 s).
    for (int i = 0; i < 2000 && plan.typed_lines > 0; ++i) {
      int waiting = 0;
      // In canonical mode FIONREAD counts bytes of finished lines, so the wait compares against
      // typed_lines and not against everything typed. Descriptor 0 is the terminal here, since
      // go_fd is set for terminal runs.
      if (ioctl(0, FIONREAD, &waiting) == 0 && waiting >= plan.typed_lines) break;
      usleep(1000);
    }
  }

  if (plan.as_nobody) {
    // Groups go first and the user id last: after setuid the process has no right left to change
    // its groups. Everything above that needs root has already happened.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      Report(report_fd, 'E', "dropping to nobody", errno);
      _exit(127);
    }
  }

  execve(plan.binary.c_str(), plan.argv.data(), plan.envp.data());
  Report(report_fd, 'E', "execve", errno);
  _exit(127);
}

// Reads the child's reports until the exec closes the pipe. Throws on a failure before the exec.
struct ChildReports {
  bool guard_active = false;
  Clock::time_point exec_time;
};

// Collects all text up to end of file and interprets it afterwards, so the call blocks until the
// exec or the child's exit. The parent must have closed its own copy of the write end and released
// the child's go pipe, or end of file would not come. The first 'E' line throws.
ChildReports ReadReports(int report_fd) {
  ChildReports reports;
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(report_fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // End of file is the moment the exec closed the pipe, so this is the parent's closest view of
  // when the program started.
  reports.exec_time = Clock::now();
  close(report_fd);
  std::istringstream lines(text);
  std::string line;
  // Static, so the note about a skipped guard is printed once per test process and not for each
  // run. One flag covers all kinds of note: after the first, later ones are dropped.
  static bool noted = false;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line[0] == 'E') throw std::runtime_error("starting the program failed: " + line.substr(1));
    if (line[0] == 'G') reports.guard_active = true;
    if (line[0] == 'N' && !noted) {
      noted = true;
      std::fprintf(stderr, "[ harness ] note: %s\n", line.c_str() + 1);
    }
  }
  return reports;
}

// Follows the shell's convention: death by signal 9 gives 137, the same number as a plain exit
// with code 137, so a caller cannot tell the two apart. A status that is neither exit nor signal
// gives -1.
int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Splits the code point into groups of six bits below a length prefix. U+2551 takes the three-byte
// branch: 0xE0 | 2, 0x80 | 0x15, 0x80 | 0x11, which is E2 95 91.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Counts code points by skipping continuation bytes, those of the form 10xxxxxx: the three bytes
// E2 95 91 count as one. ExpectScreen pads by this number, as byte length would leave rows with
// box-drawing characters too short.
size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// libvterm as the terminal window: the screen, the cursor and its visibility, the bells.
class Emulator {
 public:
  Emulator(int rows, int columns) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &Emulator::OnTermProp;
    callbacks_.bell = &Emulator::OnBell;
    // libvterm keeps the address of callbacks_ and the user pointer, so both must live as long as
    // the terminal; this is why the struct is a member and the class cannot be copied. The reset
    // comes after registration, so property changes it reports already reach cursor_visible_.
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // What the terminal answers (to a cursor position query, say) goes back to the program.
  void SetAnswerSink(VTermOutputCallback* sink, void* user) {
    vterm_output_set_callback(vt_, sink, user);
  }

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  void Resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vt_, rows, columns);
  }

  // Gives one UTF-8 string per screen row with blanks kept, so a row of single-byte characters has
  // as many bytes as the terminal has columns. Cells never written become spaces, and combining
  // characters follow their base character within the same cell.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int r = 0; r < rows_; ++r) {
      std::string text;
      for (int c = 0; c < columns_; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
        if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide glyph
        if (cell.chars[0] == 0) {
          text += ' ';
          continue;
        }
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
          AppendUtf8(text, cell.chars[i]);
        }
      }
      rows.push_back(std::move(text));
    }
    return rows;
  }

  VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

  VTermScreenCell CellAt(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return cell;
  }

  bool cursor_visible() const { return cursor_visible_; }
  int bells() const { return bells_; }

 private:
  static int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      static_cast<Emulator*>(user)->cursor_visible_ = value->boolean != 0;
    }
    return 1;
  }
  static int OnBell(void* user) {
    ++static_cast<Emulator*>(user)->bells_;
    return 1;
  }

  int rows_;
  int columns_;
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
  int bells_ = 0;
};

// An empty result means that flags, control characters and speeds are all equal;
// TerminalSettingsRestored relies on that. Flag words are printed in hexadecimal so that single
// bits can be read off a failure message.
std::string DescribeTermiosChange(const termios& before, const termios& after) {
  std::ostringstream out;
  auto flag = [&](const char* name, tcflag_t b, tcflag_t a) {
    if (b != a) out << name << " " << std::hex << b << " -> " << a << std::dec << "; ";
  };
  flag("c_iflag", before.c_iflag, after.c_iflag);
  flag("c_oflag", before.c_oflag, after.c_oflag);
  flag("c_cflag", before.c_cflag, after.c_cflag);
  flag("c_lflag", before.c_lflag, after.c_lflag);
  for (int i = 0; i < NCCS; ++i) {
    if (before.c_cc[i] != after.c_cc[i]) {
      out << "c_cc[" << i << "] " << int{before.c_cc[i]} << " -> " << int{after.c_cc[i]} << "; ";
    }
  }
  if (cfgetispeed(&before) != cfgetispeed(&after) || cfgetospeed(&before) != cfgetospeed(&after)) {
    out << "speed changed; ";
  }
  return out.str();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TempDir

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ospush7-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  path_ = pattern;
  // mkdtemp creates the directory with mode 0700; a program run as nobody has to be able to enter
  // it and read the files in it.
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::WriteFile(const std::string& name, std::string_view contents, int mode) {
  std::string full = path_ + "/";
  full += name;
  {
    std::ofstream file(full, std::ios::binary | std::ios::trunc);
    if (!file) Fail("writing " + full);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  }
  chmod(full.c_str(), static_cast<mode_t>(mode));
  return full;
}

// ---------------------------------------------------------------------------------------------
// ProgramRun

struct ProgramRun::Impl {
  Impl(int rows, int columns) : emulator(rows, columns) {}

  Emulator emulator;
  int columns = 80;
  int rows = 25;
  int master = -1;
  // As long as this descriptor is open the pty does not hang up when the program exits, so its
  // last output can still be read from the master.
  int slave = -1;  // kept open, so the settings can be read back after the run
  int stderr_pipe = -1;
  pid_t pid = -1;
  std::optional<int> exit_status;
  std::string output;
  std::string stderr_text;
  termios before{};
  std::unique_ptr<TempDir> own_dir;
  std::unique_ptr<TempDir> binary_dir;  // the copy of the binary that nobody runs
  std::string work_dir;
  bool reading = true;
  bool guard_active = false;
  Clock::time_point exec_time;

  // Called by libvterm from inside Feed when the program asks the terminal something, such as the
  // cursor position. The answer is written to the master, where the program receives it as if
  // typed. The master does not block, so a full queue is retried until the whole answer is
  // through; another error drops the rest.
  static void Answer(const char* bytes, size_t length, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->master < 0) return;
    size_t done = 0;
    while (done < length) {
      const ssize_t n = write(self->master, bytes + done, length - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (!(n < 0 && (errno == EINTR || errno == EAGAIN))) {
        return;
      }
    }
  }

  void ReadStderr() {
    if (stderr_pipe < 0) return;
    char buffer[512];
    for (;;) {
      const ssize_t n = read(stderr_pipe, buffer, sizeof buffer);
      if (n > 0) {
        stderr_text.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return;
    }
  }

  // Reads what the program wrote, waiting at most `wait` for the first byte. True when any came.
  bool Pump(std::chrono::milliseconds wait, bool program_output = true) {
    ReadStderr();
    if (master < 0) return false;
    if (!reading) {
      if (wait.count() > 0) std::this_thread::sleep_for(wait);
      return false;
    }
    pollfd p{master, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(wait.count()));
    if (ready <= 0) return false;
    bool any = false;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        any = true;
        const std::string_view bytes(buffer, static_cast<size_t>(n));
        if (program_output) output.append(bytes);
        emulator.Feed(bytes);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    if (!any && (p.revents & (POLLHUP | POLLERR))) {
      // Nothing to read and the other side gone: do not spin.
      std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(5)));
    }
    return any;
  }

  // waitpid may succeed just once for a child, so the status is kept and later calls do nothing. A
  // stored exit_status also tells Signal and the destructor that the pid is no longer theirs and
  // may belong to another process.
  void Reap(bool block) {
    if (pid < 0 || exit_status) return;
    int status = 0;
    const pid_t r = waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) exit_status = StatusOf(status);
  }

  // Rows are joined without a separator, so text that wraps at the right edge is found as one
  // piece: on 26 columns, a 30-character text starting at column 1 continues directly into the
  // next row.
  std::string ScreenText() {
    std::string all;
    for (const auto& row : emulator.Rows()) all += row;
    return all;
  }
};

std::optional<std::string> ProgramRun::WhyCannotBindMounts() {
  if (geteuid() != 0) return "bind mounts in a private mount namespace need root; skipped";
  return std::nullopt;
}

std::optional<std::string> ProgramRun::WhyCannotRunAsNobody() {
  if (geteuid() != 0) return "running as nobody needs root (to drop to uid 65534); skipped";
  const std::string temp = std::filesystem::temp_directory_path().string();
  if (!ReachableByOthers(temp)) {
    return "the temporary directory " + temp +
           " (where the binary is copied for nobody) is not reachable by every user; set TMPDIR "
           "to one that is; skipped";
  }
  return std::nullopt;
}

// Sets up the pty, forks, types the early keys, releases the child and waits for its exec, in that
// order. When it returns, the program has been started; whether it has drawn anything yet is for
// the WaitFor methods to find out.
ProgramRun::ProgramRun(const RunOptions& options)
    : impl_(std::make_unique<Impl>(options.rows, options.columns)) {
  IgnoreSigpipeOnce();
  Impl& s = *impl_;
  s.columns = options.columns;
  s.rows = options.rows;
  if (options.cwd.empty()) {
    s.own_dir = std::make_unique<TempDir>();
    s.work_dir = s.own_dir->Path();
  } else {
    s.work_dir = options.cwd;
  }
  if (options.as_nobody && WhyCannotRunAsNobody()) {
    throw std::runtime_error("as_nobody: " + *WhyCannotRunAsNobody());
  }
  // The user nobody may not reach the build tree: it runs a copy in a directory of its own.
  RunOptions effective = options;
  if (options.as_nobody) {
    s.binary_dir = std::make_unique<TempDir>();
    const std::string source = BinaryOf(options);
    effective.binary =
        s.binary_dir->Path() + "/" + std::filesystem::path(source).filename().string();
    std::filesystem::copy_file(source, effective.binary);
    std::filesystem::permissions(effective.binary, std::filesystem::perms(0755));
  }

  // The size told to the program and the emulator's size are separate: reported_rows and
  // reported_columns change just the first, and an unknown size is reported as 0 by 0 while the
  // emulator keeps options.rows and options.columns.
  winsize size{};
  if (!options.window_size_unknown) {
    size.ws_row = static_cast<unsigned short>(options.reported_rows != 0 ? options.reported_rows
                                                                         : options.rows);
    size.ws_col = static_cast<unsigned short>(
        options.reported_columns != 0 ? options.reported_columns : options.columns);
  }
  if (openpty(&s.master, &s.slave, nullptr, nullptr, &size) != 0) Fail("openpty");
  fcntl(s.master, F_SETFD, FD_CLOEXEC);
  fcntl(s.slave, F_SETFD, FD_CLOEXEC);
  // Pump and Type depend on a master that does not block: the first reads until EAGAIN, the second
  // uses EAGAIN to notice a full input queue.
  fcntl(s.master, F_SETFL, fcntl(s.master, F_GETFL) | O_NONBLOCK);
  // Taken before the fork, so it holds the settings as the program finds them; the later
  // comparisons use this as their reference.
  if (tcgetattr(s.slave, &s.before) != 0) Fail("tcgetattr");
  s.emulator.SetAnswerSink(&Impl::Answer, &s);

  const char* terminal_name = ttyname(s.slave);
  ChildPlan plan = MakePlan(effective, s.work_dir, terminal_name != nullptr ? terminal_name : "");
  size_t line_bytes = options.typed_ahead.find_last_of("\r\n");
  // Counts the bytes up to and including the last line end, since an unfinished line is not
  // reported as waiting. For "1\rab" the last line end is at index 1, so 2 bytes are expected and
  // "ab" is left out.
  plan.typed_lines = line_bytes == std::string::npos ? 0 : static_cast<int>(line_bytes + 1);

  int report[2];
  int go[2];
  if (pipe2(report, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) Fail("pipe2");
  plan.terminal = s.slave;
  plan.go_fd = go[0];
  int err[2] = {-1, -1};
  if (!options.stderr_on_terminal) {
    if (pipe2(err, O_CLOEXEC) != 0) Fail("pipe2");
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    s.stderr_pipe = err[0];
    plan.stderr_fd = err[1];
  }

  s.pid = fork();
  if (s.pid < 0) Fail("fork");
  if (s.pid == 0) {
    close(report[0]);
    close(go[1]);
    close(s.master);
    RunChild(plan, report[1]);
  }
  // The parent's copy of the report pipe's write end has to go before ReadReports, which otherwise
  // would wait for an end of file that its own descriptor prevents. Closing the stderr write end
  // likewise leaves the program as its holder.
  close(report[1]);
  close(go[0]);
  if (err[1] >= 0) close(err[1]);

  if (!options.typed_ahead.empty()) {
    Type(options.typed_ahead);
    // Wait until the line discipline has echoed the keys: then it has read them all.
    const auto until = Clock::now() + 2s;
    // Each round waits up to 30 ms for more echo and stops at the first quiet one; with echo
    // switched off the loop ends after one round. The false keeps the echo out of Output(), which
    // is meant for the program's own bytes.
    while (Clock::now() < until && s.Pump(30ms, false)) {
    }
  }
  // Must come before ReadReports: the child waits for this byte before its exec, and ReadReports
  // waits for that exec.
  const char byte = 1;
  (void)!write(go[1], &byte, 1);
  close(go[1]);

  try {
    const ChildReports reports = ReadReports(report[0]);
    s.guard_active = reports.guard_active;
    s.exec_time = reports.exec_time;
  } catch (...) {
    // The destructor does not run for a constructor that throws.
    s.Reap(true);
    close(s.master);
    close(s.slave);
    if (s.stderr_pipe >= 0) close(s.stderr_pipe);
    throw;
  }
}

ProgramRun::~ProgramRun() {
  Impl& s = *impl_;
  // A test that ends early, for example on a failed ASSERT, may leave the program running. SIGKILL
  // cannot be caught, so the blocking wait after it comes back and no zombie is left.
  if (s.pid > 0 && !s.exit_status) {
    kill(s.pid, SIGKILL);
    s.Reap(true);
  }
  if (s.master >= 0) close(s.master);
  if (s.slave >= 0) close(s.slave);
  if (s.stderr_pipe >= 0) close(s.stderr_pipe);
}

void ProgramRun::Type(std::string_view bytes) {
  Impl& s = *impl_;
  while (!bytes.empty() && s.master >= 0) {
    const ssize_t n = write(s.master, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      // A full input queue may mean that the program is itself stuck writing to a full screen
      // queue. Reading its output lets it go on and take the keys.
      s.Pump(5ms);
    } else if (!(n < 0 && errno == EINTR)) {
      ADD_FAILURE() << "typing into the terminal failed: " << std::strerror(errno);
      return;
    }
  }
}

// Looks at the screen as it stands, not at the output history, so text that was drawn and
// overwritten between two looks is missed. The check comes before the deadline test, so even a
// zero timeout looks once.
bool ProgramRun::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  Impl& s = *impl_;
  const auto until = Clock::now() + timeout;
  for (;;) {
    if (s.ScreenText().find(text) != std::string::npos) return true;
    if (Clock::now() >= until) return false;
    s.Pump(10ms);
  }
}

// The terminal is pumped before each check, so a condition may read the screen directly. The
// condition runs many times and should not depend on being called once.
bool ProgramRun::WaitUntil(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    impl_->Pump(0ms);
    if (condition()) return true;
    if (Clock::now() >= until) return false;
    impl_->Pump(10ms);
  }
}

// Keeps reading the screen while waiting, since a program blocked on a full terminal could not
// exit. On timeout it returns nothing and leaves the program running, so the caller can call
// again; WaitForExitReadingTheLine uses this in 5 ms slices.
std::optional<int> ProgramRun::WaitForExit(std::chrono::milliseconds timeout) {
  Impl& s = *impl_;
  const auto until = Clock::now() + timeout;
  while (!s.exit_status) {
    s.Reap(false);
    if (s.exit_status) break;
    if (Clock::now() >= until) return std::nullopt;
    s.Pump(5ms);
  }
  // What the program wrote before it ended is still in the terminal's queue.
  while (s.Pump(0ms)) {
  }
  return s.exit_status;
}

void ProgramRun::WaitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  Impl& s = *impl_;
  const auto until = Clock::now() + timeout;
  // Ends when a whole quiet interval passes without output, or at the timeout if the program keeps
  // writing. Neither outcome is reported to the caller.
  while (Clock::now() < until && s.Pump(quiet)) {
  }
}

void ProgramRun::Signal(int signal_number) {
  if (impl_->pid > 0 && !impl_->exit_status) kill(impl_->pid, signal_number);
}

pid_t ProgramRun::Pid() const {
  return impl_->pid;
}

std::vector<std::string> ProgramRun::Rows() {
  impl_->Pump(0ms);
  return impl_->emulator.Rows();
}

std::string ProgramRun::Row(int row) {
  const auto rows = Rows();
  if (row < 1 || row > static_cast<int>(rows.size())) return {};
  return rows[static_cast<size_t>(row - 1)];
}

int ProgramRun::CursorRow() {
  impl_->Pump(0ms);
  return impl_->emulator.Cursor().row + 1;
}

int ProgramRun::CursorColumn() {
  impl_->Pump(0ms);
  return impl_->emulator.Cursor().col + 1;
}

bool ProgramRun::CursorVisible() {
  impl_->Pump(0ms);
  return impl_->emulator.cursor_visible();
}

bool ProgramRun::AutoWrapOn() {
  Impl& s = *impl_;
  s.Pump(0ms);
  // Replays the output on a terminal of the same size, then writes two letters from the last
  // column of row 1: the second lands on row 2 only when the terminal wraps.
  Emulator replay(s.rows, s.columns);
  replay.Feed(s.output);
  // Moves the cursor to the last column and writes "ab". With wrapping off the cursor stays there
  // and 'b' replaces 'a'; with wrapping on 'a' remains and 'b' goes to the next row. The replay
  // terminal keeps the probe off the real screen.
  replay.Feed("\x1b[1;" + std::to_string(s.columns) + "Hab");
  const VTermScreenCell last = replay.CellAt(0, s.columns - 1);
  return last.chars[0] != 'b';
}

bool ProgramRun::CellIsGreyOnBlack(int row, int column) {
  impl_->Pump(0ms);
  // Rows and columns count from 1 for callers and from 0 in libvterm. The test is for palette
  // entries 7 on 0; the same look set through direct RGB values does not pass.
  const VTermScreenCell cell = impl_->emulator.CellAt(row - 1, column - 1);
  return VTERM_COLOR_IS_INDEXED(&cell.fg) && cell.fg.indexed.idx == 7 &&
         VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx == 0;
}

int ProgramRun::BellCount() {
  impl_->Pump(0ms);
  return impl_->emulator.bells();
}

const std::string& ProgramRun::Output() const {
  return impl_->output;
}

const std::string& ProgramRun::StderrText() {
  impl_->ReadStderr();
  return impl_->stderr_text;
}

termios ProgramRun::TerminalSettingsBefore() const {
  return impl_->before;
}

termios ProgramRun::TerminalSettingsNow() {
  termios now{};
  if (tcgetattr(impl_->slave, &now) != 0) ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
  return now;
}

std::string ProgramRun::TerminalSettingsChange() {
  termios after{};
  if (tcgetattr(impl_->slave, &after) != 0) {
    return std::string("the terminal settings cannot be read: ") + std::strerror(errno);
  }
  return DescribeTermiosChange(impl_->before, after);
}

bool ProgramRun::TerminalSettingsRestored() {
  return TerminalSettingsChange().empty();
}

std::string ProgramRun::InputLeftForShell() {
  Impl& s = *impl_;
  termios now{};
  if (tcgetattr(s.slave, &now) != 0) return {};
  // In canonical mode only whole lines count as readable; look at the raw queue for a moment.
  termios raw = now;
  // Leaving canonical mode makes an unfinished line readable too, and VMIN and VTIME of 0 make
  // read return 0 at once when the queue is empty. The settings are put back afterwards, but the
  // bytes are consumed: a second call does not return them again.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(s.slave, TCSANOW, &raw);
  std::string left;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(s.slave, buffer, sizeof buffer);
    if (n > 0) {
      left.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  tcsetattr(s.slave, TCSANOW, &now);
  return left;
}

const std::string& ProgramRun::WorkDir() const {
  return impl_->work_dir;
}

// From here on Pump leaves the master alone, so the terminal's queue fills as with a paused
// terminal, and the screen queries keep answering from the last state read.
void ProgramRun::StopReading() {
  impl_->reading = false;
}
void ProgramRun::ResumeReading() {
  impl_->reading = true;
}

void ProgramRun::Resize(int columns, int rows) {
  Impl& s = *impl_;
  // Output already written was meant for the old size, so it is fed in before the emulator
  // changes. The ioctl comes last because it raises SIGWINCH in the program, whose redraw must
  // meet an emulator of the new size.
  s.Pump(0ms);
  s.columns = columns;
  s.rows = rows;
  s.emulator.Resize(rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (ioctl(s.master, TIOCSWINSZ, &size) != 0)
    ADD_FAILURE() << "TIOCSWINSZ: " << std::strerror(errno);
}

void ProgramRun::WriteToTerminal(std::string_view bytes) {
  Impl& s = *impl_;
  while (!bytes.empty()) {
    // Written through the slave, as another process on the same terminal would do it: output
    // processing such as turning "\n" into "\r\n" applies, and the bytes show up on the screen and
    // in Output().
    const ssize_t n = write(s.slave, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (!(n < 0 && errno == EINTR)) {
      ADD_FAILURE() << "writing to the terminal failed: " << std::strerror(errno);
      return;
    }
  }
  s.Pump(0ms);
}

void ProgramRun::SetTerminalSettings(const termios& settings) {
  if (tcsetattr(impl_->slave, TCSANOW, &settings) != 0) {
    ADD_FAILURE() << "tcsetattr: " << std::strerror(errno);
  }
}

// Closing the master hangs up the terminal, and the program, as session leader, gets SIGHUP. With
// master at -1 Pump reports no data and Type returns at once, so the waiting methods can still be
// used.
void ProgramRun::CloseTerminal() {
  Impl& s = *impl_;
  if (s.master >= 0) close(s.master);
  s.master = -1;
}

bool ProgramRun::GuardActive() const {
  return impl_->guard_active;
}

std::chrono::steady_clock::time_point ProgramRun::ExecTime() const {
  return impl_->exec_time;
}

// Expected rows may be given short: missing rows and missing columns are filled with blanks, and
// the comparison is then exact. Too many expected rows are reported as a failure of their own
// before the surplus is cut.
void ExpectScreen(ProgramRun& run, const std::vector<std::string>& expected_rows, int columns,
                  int rows) {
  std::vector<std::string> expected = expected_rows;
  if (static_cast<int>(expected.size()) > rows) {
    ADD_FAILURE() << "expected screen has " << expected.size() << " rows, the terminal " << rows;
  }
  expected.resize(static_cast<size_t>(rows));
  for (auto& row : expected) {
    const size_t length = Utf8Length(row);
    if (length < static_cast<size_t>(columns))
      row.append(static_cast<size_t>(columns) - length, ' ');
  }
  const std::vector<std::string> actual = run.Rows();
  if (actual == expected) return;

  std::ostringstream message;
  message << "screen differs (rows marked *; each row between | |):\n";
  for (int r = 0; r < rows; ++r) {
    const std::string& want = expected[static_cast<size_t>(r)];
    const std::string got =
        r < static_cast<int>(actual.size()) ? actual[static_cast<size_t>(r)] : "";
    const char mark = want == got ? ' ' : '*';
    message << mark << (r + 1 < 10 ? " " : "") << (r + 1) << " actual   |" << got << "|\n";
    if (want != got) message << "    expected |" << want << "|\n";
  }
  ADD_FAILURE() << message.str();
}

// ---------------------------------------------------------------------------------------------
// RunWithoutTerminal

DetachedResult RunWithoutTerminal(const RunOptions& options, std::chrono::milliseconds timeout) {
  IgnoreSigpipeOnce();
  std::unique_ptr<TempDir> own_dir;
  std::string cwd = options.cwd;
  if (cwd.empty()) {
    own_dir = std::make_unique<TempDir>();
    cwd = own_dir->Path();
  }
  // No terminal path is passed and go_fd stays -1, so the child execs without waiting for a signal
  // from here.
  ChildPlan plan = MakePlan(options, cwd);
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out[2];
  int err[2];
  int report[2];
  if (null_in < 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      pipe2(report, O_CLOEXEC) != 0) {
    Fail("preparing a detached run");
  }
  plan.null_stdin = null_in;
  plan.null_stdout = out[1];
  plan.stderr_fd = err[1];

  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    close(out[0]);
    close(err[0]);
    close(report[0]);
    RunChild(plan, report[1]);
  }
  close(null_in);
  close(out[1]);
  close(err[1]);
  close(report[1]);
  ReadReports(report[0]);

  DetachedResult result;
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  // Both pipes are read as the program runs, so it never waits for room in either.
  const auto drain = [&] {
    char buffer[512];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
      result.stdout_text.append(buffer, static_cast<size_t>(n));
    }
    while ((n = read(err[0], buffer, sizeof buffer)) > 0) {
      result.stderr_text.append(buffer, static_cast<size_t>(n));
    }
  };
  const auto until = Clock::now() + timeout;
  for (;;) {
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    poll(p, 2, 5);
    drain();
    // Both pipes closed by the program: poll no longer waits.
    if ((p[0].revents & POLLHUP) && (p[1].revents & POLLHUP)) std::this_thread::sleep_for(1ms);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      result.exit_status = StatusOf(status);
      break;
    }
    if (Clock::now() >= until) {
      // A run over its time is killed and reaped, and exit_status keeps its initial value, so a
      // timeout differs from an exit that was observed. The drain after the loop still collects
      // what was written until then.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
  }
  // The program may have written between the last drain and its exit; those bytes are still in the
  // pipes after the process is gone.
  drain();
  close(out[0]);
  close(err[0]);
  return result;
}

// ---------------------------------------------------------------------------------------------
// VirtualSerialLine

VirtualSerialLine::VirtualSerialLine() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) Fail("posix_openpt");
  const char* name = ptsname(master_);
  if (name == nullptr) Fail("ptsname");
  slave_path_ = name;
}

VirtualSerialLine::~VirtualSerialLine() {
  Close();
}

// Reads what is there without waiting, and stops once enough bytes have been collected. The limit
// is checked between reads, so the last one can overshoot: at one byte short, a full 4096-byte
// buffer leaves 4095 bytes more than asked.
void VirtualSerialLine::Pump(std::size_t enough) {
  if (master_ < 0) return;
  char buffer[4096];
  while (received_.size() < enough) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      received_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // EAGAIN, or EIO while the program has the slave closed
  }
}

void VirtualSerialLine::Send(std::string_view bytes) {
  while (!bytes.empty() && master_ >= 0) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      // The far side may itself be stuck sending to this end. Taking in its bytes frees it to
      // read, so two full queues do not block each other for good.
      Pump();
      std::this_thread::sleep_for(1ms);
    } else if (!(n < 0 && errno == EINTR)) {
      ADD_FAILURE() << "sending on the virtual line failed: " << std::strerror(errno);
      return;
    }
  }
}

bool VirtualSerialLine::WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    // No further than count: a program that writes as fast as the test reads would otherwise
    // keep the read going, on a busy machine up to the end of its image.
    Pump(count);
    if (received_.size() >= count) return true;
    if (Clock::now() >= until) return false;
    // poll() reports a hang-up at once while the slave is closed, so sleep in small steps.
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 2) > 0 && (p.revents & POLLHUP)) std::this_thread::sleep_for(1ms);
  }
}

// Each call takes in what has arrived and so makes room on the line; tests use it for that effect
// as well. The reference is to the live buffer, which keeps growing with later calls.
const std::string& VirtualSerialLine::Received() {
  Pump();
  return received_;
}

termios VirtualSerialLine::SlaveSettings() const {
  termios settings{};
  // On Linux tcgetattr on a pty master reports the settings of its slave, so the program's serial
  // setup can be checked without opening the slave here.
  if (master_ >= 0 && tcgetattr(master_, &settings) != 0) {
    ADD_FAILURE() << "tcgetattr on the virtual line: " << std::strerror(errno);
  }
  return settings;
}

bool VirtualSerialLine::SlaveOpen() const {
  if (master_ < 0) return false;
  // No events are requested because POLLHUP is reported regardless; the zero timeout makes this a
  // plain look that consumes no data.
  pollfd p{master_, 0, 0};
  return poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

void VirtualSerialLine::Close() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

RunOptions OnCom2(const VirtualSerialLine& line, const TempDir& dir, std::string image) {
  return {.args = {"2", std::move(image)},
          .env = {{"OSPUSH7_COM2", line.SlavePath()}},
          .cwd = dir.Path()};
}

std::string Trimmed(std::string row) {
  // A row of blanks gives npos, and npos + 1 wraps to 0, so the whole row is erased and the result
  // is empty.
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

std::optional<std::uint64_t> ShownCount(const std::string& row) {
  if (!row.starts_with(screen_texts::kProgressHead)) return std::nullopt;
  // The screen may be read halfway through a draw: the head without its count yet is no count.
  const std::string_view rest =
      std::string_view(row).substr(std::string_view(screen_texts::kProgressHead).size());
  std::uint64_t count = 0;
  // from_chars skips no blanks and stops at the first character that is not a digit, so the count
  // must follow the head directly: a rest of "1234  of  5000" gives 1234.
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  return count;
}

// Alternates between the two ptys, because a program blocked on a full serial line would not exit
// while just its terminal is read. The last read after the exit fetches what was still queued on
// the line.
std::optional<int> WaitForExitReadingTheLine(ProgramRun& run, VirtualSerialLine& line,
                                             std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    line.Received();
    if (const std::optional<int> status = run.WaitForExit(5ms)) {
      line.Received();
      return status;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
  }
}

// Recognizes a stalled program from outside, through /proc: it must be blocked in ppoll with its
// first descriptor waiting for POLLOUT, and that descriptor must link to path. A running process
// shows no syscall number there, so the parse fails and the answer is false; callers are expected
// to poll.
bool WaitsForRoomOn(pid_t pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream syscall_file(proc + "/syscall");
  long number = -1;
  std::string fds_address;
  std::string count;
  if (!(syscall_file >> number >> fds_address >> count) || number != SYS_ppoll) return false;
  if (std::stoull(count, nullptr, 16) == 0) return false;
  const int memory = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0) return false;
  pollfd first{};
  // The first ppoll argument is an address in the other process, given in hexadecimal, so the
  // array is read through its mem file at that offset. Just the first entry is examined.
  const ssize_t got = pread(memory, &first, sizeof first,
                            static_cast<off_t>(std::stoull(fds_address, nullptr, 16)));
  close(memory);
  if (got != sizeof first || (first.events & POLLOUT) == 0) return false;
  std::error_code error;
  const auto target =
      std::filesystem::read_symlink(proc + "/fd/" + std::to_string(first.fd), error);
  return !error && target.string() == path;
}

// Each Enter is sent after its prompt is on the screen, so the key is not taken by an earlier
// step. A failed ASSERT returns from this helper alone; the calling test goes on with the failure
// recorded.
void AnswerShortPath(ProgramRun& run) {
  ASSERT_TRUE(run.WaitForText("(2)"));
  run.Type("\r");
  ASSERT_TRUE(run.WaitForText("(3)"));
  run.Type("\r");
}

}  // namespace ospush7::e2e
