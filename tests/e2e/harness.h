#pragma once

// Runs the real ospush7 binary on a pseudo-terminal of a chosen size, feeds what it writes
// through libvterm, and lets a test type keys, wait for screen text and read the whole screen.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ospush7::e2e {

using namespace std::chrono_literals;

struct RunOptions {
  std::vector<std::string> args;  // argv[1..]
  int columns = 80;
  int rows = 25;
  // Environment additions. OSPUSH7_COM1 and OSPUSH7_COM2 default to paths that do not exist,
  // so no test can ever reach a real /dev/ttyS*.
  std::map<std::string, std::string> env;
  std::string cwd;          // empty: a fresh empty temporary directory
  std::string typed_ahead;  // bytes typed into the terminal before the program starts
  bool as_nobody = false;   // run as an unprivileged user (skipped with a note when impossible)
  std::string binary;       // empty: the ospush7 built with the tests
};

class ProgramRun {
 public:
  explicit ProgramRun(const RunOptions& options);
  ~ProgramRun();  // kills the program if it still runs
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Bytes into the terminal, as typed keys.
  void Type(std::string_view bytes);
  // Waits until the screen contains text (UTF-8) somewhere; false on timeout.
  bool WaitForText(std::string_view text, std::chrono::milliseconds timeout = 5s);
  // Waits for the program to end; its exit status (128 + signal when killed), nullopt on timeout.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 10s);
  void Signal(int signal_number);
  pid_t Pid() const;

  // The screen as H rows of W glyphs each (UTF-8), blank cells as spaces.
  std::vector<std::string> Rows();
  std::string Row(int row);  // 1-based
  // The cursor as libvterm sees it, 1-based, and whether it is visible.
  int CursorRow();
  int CursorColumn();
  bool CursorVisible();
  bool AutoWrapOn();
  // Every byte the program wrote to the terminal so far.
  const std::string& Output() const;
  // The terminal settings after the run equal those from before it.
  bool TerminalSettingsRestored();
  const std::string& WorkDir() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Pads each expected row to W and the list to H rows, then compares the whole screen, row by row,
// with a readable failure message.
void ExpectScreen(ProgramRun& run, const std::vector<std::string>& expected_rows, int columns = 80,
                  int rows = 25);

}  // namespace ospush7::e2e
