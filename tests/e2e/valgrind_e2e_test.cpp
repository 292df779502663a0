// One whole download with the program under valgrind's memcheck: no read of uninitialised
// memory (a system call argument included), no invalid access, no definite leak.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/harness.h"
#include "tests/screen_texts.h"

namespace ospush7::e2e {
namespace {

constexpr const char* kValgrind = "/usr/bin/valgrind";
constexpr int kValgrindFound = 99;  // the status valgrind exits with when it found an error

TEST(ValgrindE2e, ADownloadRunsCleanUnderMemcheck) {
  if (OSPUSH7_SANITIZED) GTEST_SKIP() << "a sanitized binary cannot run under valgrind";
  if (access(kValgrind, X_OK) != 0) GTEST_SKIP() << kValgrind << " is not installed";
  TempDir dir;
  std::string image;
  for (int i = 0; i < 3000; ++i) image += static_cast<char>('a' + i % 26);
  dir.WriteFile("OS.IMG", image);
  VirtualSerialLine line;
  ProgramRun run(
      {.args = {"--error-exitcode=" + std::to_string(kValgrindFound), "--quiet",
                "--leak-check=full", "--errors-for-leak-kinds=definite", "--track-origins=yes",
                OSPUSH7_BINARY, "2", "OS.IMG"},
       .env = {{"OSPUSH7_COM2", line.SlavePath()}, {"OSPUSH7_LOG", dir.Path() + "/ospush7.log"}},
       .cwd = dir.Path(),
       .binary = kValgrind});
  // Under valgrind the program runs some tens of times slower.
  ASSERT_TRUE(run.WaitForText("(2)", 60s)) << run.StderrText();
  run.Type("N\r");
  ASSERT_TRUE(run.WaitForText("(3)", 60s));
  run.Type("\r");
  ASSERT_TRUE(run.WaitForText("(4)", 60s));
  run.Type("Y\r");
  EXPECT_TRUE(line.WaitForBytes(screen_texts::kRequest.size() + image.size(), 60s));
  EXPECT_EQ(run.WaitForExit(60s), 0) << run.StderrText();
  EXPECT_EQ(line.Received(), screen_texts::kRequest + image);
  EXPECT_TRUE(run.WaitForText(screen_texts::kStep7, 0ms));
}

}  // namespace
}  // namespace ospush7::e2e
