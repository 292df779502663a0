#include "host/linux/key_reading.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace ospush7 {
namespace {

using ReadResult = TerminalIo::ReadResult;

// A terminal's input played as the kernel hands it over: each wait ends as the script says, and
// the bytes of that step become readable only after the wait has ended, as the line discipline
// raises the break key's signal before it hands the keys of the same burst to readers.
class ScriptedKeys final : public KeySource {
 public:
  struct Step {
    Wait wait;
    std::string arriving;  // readable once the wait has ended
  };
  explicit ScriptedKeys(std::deque<Step> steps) : steps_(std::move(steps)) {}

  Look TakeWaiting(std::string& out) override {
    if (waiting_.empty()) return Look::kNothing;
    out += std::exchange(waiting_, {});
    return Look::kData;
  }

  Wait WaitForInput(std::optional<TimePoint> /*deadline*/) override {
    ++waits_;
    if (steps_.empty()) return Wait::kBreak;  // the break flag stays set once raised
    Step step = std::move(steps_.front());
    steps_.pop_front();
    waiting_ += step.arriving;
    return step.wait;
  }

  int Waits() const { return waits_; }

 private:
  std::deque<Step> steps_;
  std::string waiting_;
  int waits_ = 0;
};

TEST(ReadKeysFirstTest, KeysOfTheBreaksBurstAreReadBeforeTheBreak) {
  ScriptedKeys keys({{KeySource::Wait::kBreak, "n\r"}});
  std::string out;
  EXPECT_EQ(ReadKeysFirst(keys, out, std::nullopt), ReadResult::kData)
      << "the break was taken before the keys that came with it";
  EXPECT_EQ(out, "n\r");
  // The next read finds nothing waiting: now the break.
  EXPECT_EQ(ReadKeysFirst(keys, out, std::nullopt), ReadResult::kBreak);
  EXPECT_EQ(out, "n\r");
}

TEST(ReadKeysFirstTest, EachWaitEndsTheReadAsItSays) {
  struct Row {
    const char* name;
    KeySource::Wait wait;
    std::string arriving;
    ReadResult result;
    std::string read;
  };
  const Row rows[] = {
      {"keys", KeySource::Wait::kReady, "ab", ReadResult::kData, "ab"},
      {"a break with nothing behind it", KeySource::Wait::kBreak, "", ReadResult::kBreak, ""},
      {"the deadline", KeySource::Wait::kTimeout, "", ReadResult::kTimeout, ""},
      {"the screen lost", KeySource::Wait::kScreenLost, "", ReadResult::kScreenLost, ""},
      {"the terminal gone", KeySource::Wait::kGone, "", ReadResult::kClosed, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedKeys keys({{row.wait, row.arriving}});
    std::string out;
    EXPECT_EQ(ReadKeysFirst(keys, out, std::nullopt), row.result);
    EXPECT_EQ(out, row.read);
    EXPECT_EQ(keys.Waits(), 1);
  }
}

}  // namespace
}  // namespace ospush7
