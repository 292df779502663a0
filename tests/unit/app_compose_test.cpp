// The one composition on a platform made of test doubles: which port it opens from the
// environment and the platform's defaults, which files it keeps the log apart from, and the lines
// it writes on standard error once the terminal is given back.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/compose.h"
#include "console/terminal_presenter.h"
#include "tests/doubles/fake_break_request.h"
#include "tests/doubles/fake_clock.h"
#include "tests/doubles/fake_file_lookup.h"
#include "tests/doubles/fake_image_files.h"
#include "tests/doubles/fake_serial_device.h"
#include "tests/doubles/fake_sound.h"
#include "tests/doubles/fake_terminal.h"

namespace ospush7 {
namespace {

using testing::FakeBreakRequest;
using testing::FakeClock;
using testing::FakeSerialDevices;
using testing::FakeTerminal;

// The two default devices differ from each other and from the example, so a mixed-up port shows in
// the device that was opened.
constexpr PlatformFacts kFacts{
    .name = "Test",
    .screen = "on the test terminal",
    .break_keys = "Break is Break.",
    .break_ways = "Break",
    .terminal_name = "terminal",
    .port_kind = "device",
    .com1_default = "/dev/default-com1",
    .com2_default = "/dev/default-com2",
    .com1_example = "/dev/other",
    .manual = "nowhere",
    .list_does = "list nothing",
    .list_hint = "",
    .use_line = "{device}",
};

// A platform whose devices are doubles: no serial port exists, so a run that gets as far as
// step (1) ends with the failure report of the open.
class TestPlatform final : public Platform {
 public:
  // Returns a reference to the constant above, so it stays valid however long the caller holds it.
  const PlatformFacts& Facts() const override { return kFacts; }
  PortList ListPorts() const override { return {}; }

  // A missing name gives nullopt, while a name mapped to "" gives an empty value. The port rows
  // below rely on the difference: OSPUSH7_COM2 set to "" opens "", not /dev/default-com2.
  std::optional<Bytes> Environment(std::string_view name) const override {
    const auto found = environment.find(std::string(name));
    if (found == environment.end()) return std::nullopt;
    return found->second;
  }

  // Appends instead of replacing, so a test can check which line was written first and which last.
  void WriteStandardError(std::string_view text) override { standard_error += text; }

  // Opens nothing: it notes the path and the files to keep apart in call order, then returns a
  // null log together with log_refusal, which is empty unless a test sets it.
  OpenedLog OpenEventLog(const Bytes& path, std::span<const KeptApart> kept_apart) override {
    log_paths.push_back(path);
    for (const KeptApart& file : kept_apart) kept_apart_paths.push_back(file.path);
    return {nullptr, log_refusal};
  }

  // Without a terminal it returns nullopt and never calls run. Otherwise the doubles are locals
  // that live only as long as this call, so run must not keep a reference to them. The clock and
  // the break request come before the terminal because it is given their addresses.
  std::optional<int> RunOnDevices(const std::function<int(PlatformDevices&)>& run) override {
    if (!has_terminal) return std::nullopt;
    FakeClock clock;
    FakeBreakRequest break_request;
    FakeTerminal terminal(&clock, &break_request);
    TerminalPresenter screen(terminal, ScreenSize{}, GlyphMode::kUtf8);
    FakeFileLookup files;
    // The lookup holds a full path, the image store the bare name from the command line. The bare
    // name is what the log test expects among the files kept apart.
    files.AddFile("/work/OS.IMG");
    FakeImageFiles images;
    images.AddFile("OS.IMG", "abc");
    FakeSound sound(clock);
    PlatformDevices devices{.terminal = terminal,
                            .screen = screen,
                            .clock = clock,
                            .break_request = break_request,
                            .screen_size = ScreenSize{},
                            .files = files,
                            .images = images,
                            .serial = serial,
                            .sound = sound};
    return run(devices);
  }

  bool has_terminal = true;
  std::map<std::string, Bytes> environment;
  std::string log_refusal;
  // A member, unlike the other doubles, so that the list of opened devices can still be read after
  // RunOnDevices has returned.
  FakeSerialDevices serial;
  std::string standard_error;
  std::vector<Bytes> log_paths;
  std::vector<Bytes> kept_apart_paths;
};

// Puts the program name in front, so tests list only what follows it. The vector is taken by
// value, which leaves the caller's row unchanged: row.arguments[0] is still the port number
// afterwards.
int RunWith(TestPlatform& platform, std::vector<Bytes> arguments) {
  arguments.insert(arguments.begin(), "ospush7");
  return RunComposed(platform, arguments);
}

TEST(ComposeTest, ThePortComesFromTheEnvironmentElseThePlatformsDefault) {
  struct Case {
    std::string name;
    std::map<std::string, Bytes> environment;
    std::vector<Bytes> arguments;
    std::string opened;
  };
  const std::vector<Case> cases = {
      {"COM1 by default", {}, {"1", "OS.IMG"}, "/dev/default-com1"},
      {"COM2 by default", {}, {"2", "OS.IMG"}, "/dev/default-com2"},
      {"COM1 named", {{"OSPUSH7_COM1", "/dev/ttyUSB0"}}, {"1", "OS.IMG"}, "/dev/ttyUSB0"},
      {"set but empty names no device", {{"OSPUSH7_COM2", ""}}, {"2", "OS.IMG"}, ""},
  };
  // Each row gets a fresh platform, because the opened devices and the standard error text pile up
  // over runs.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TestPlatform platform;
    platform.environment = row.environment;
    EXPECT_EQ(RunWith(platform, row.arguments), 1);
    EXPECT_EQ(platform.serial.opened, std::vector<std::string>{row.opened});
    // The expected start is built from the row: port 1 with its default gives "ospush7: COM1 is
    // /dev/default-com1: ", and the empty device gives "ospush7: COM2 is : ".
    EXPECT_TRUE(platform.standard_error.starts_with("ospush7: COM" + row.arguments[0] + " is " +
                                                    row.opened + ": "))
        << platform.standard_error;
    // No row sets OSPUSH7_LOG, so no log may be asked for.
    EXPECT_TRUE(platform.log_paths.empty());
  }
}

// A refused log does not alter the result: the run still returns 1 for the port that did not open,
// and the refusal is the last line.
TEST(ComposeTest, ALogThatIsRefusedIsToldAfterTheEndsLine) {
  TestPlatform platform;
  platform.environment = {{"OSPUSH7_LOG", "/tmp/log"}, {"OSPUSH7_COM1", "/dev/ttyUSB0"}};
  platform.log_refusal = "it is a symbolic link";
  EXPECT_EQ(RunWith(platform, {"1", "OS.IMG"}), 1);
  EXPECT_EQ(platform.log_paths, std::vector<Bytes>{"/tmp/log"});
  // The image as the lookup found it, and both ports.
  EXPECT_EQ(platform.kept_apart_paths,
            (std::vector<Bytes>{"OS.IMG", "/dev/ttyUSB0", "/dev/default-com2"}));
  const std::string log_line = "ospush7: log /tmp/log not written: it is a symbolic link\n";
  // Only the start and the end of the text are pinned, so the wording of the open failure may
  // change freely.
  ASSERT_TRUE(platform.standard_error.ends_with(log_line)) << platform.standard_error;
  EXPECT_TRUE(platform.standard_error.starts_with("ospush7: COM1 is /dev/ttyUSB0: "));
}

TEST(ComposeTest, NoTerminalAndTheUsageScreenEachHaveTheirOneLine) {
  {
    SCOPED_TRACE("no terminal");
    TestPlatform platform;
    platform.has_terminal = false;
    EXPECT_EQ(RunWith(platform, {"1", "OS.IMG"}), 1);
    EXPECT_EQ(platform.standard_error, "ospush7: no terminal\n");
    // The same arguments open COM1 when there is a terminal, so an empty list shows that the run
    // never began.
    EXPECT_TRUE(platform.serial.opened.empty());
  }
  {
    SCOPED_TRACE("the usage screen");
    TestPlatform platform;
    // The log variable is set but empty, and the check below expects that no log is opened.
    platform.environment = {{"OSPUSH7_LOG", ""}};
    EXPECT_EQ(RunWith(platform, {"3", "OS.IMG"}), 2);
    EXPECT_EQ(platform.standard_error, "Try 'ospush7 --help' for more information.\n");
    EXPECT_TRUE(platform.log_paths.empty());
  }
}

}  // namespace
}  // namespace ospush7
