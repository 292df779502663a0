#include <gtest/gtest.h>

#include <chrono>

#include "ports/long_wait.h"

namespace ospush7 {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

struct Count final : LongWaitListener {
  void LongWaitBegins() override { ++told; }
  int told = 0;
};

// A wait looked at every `step` for `lasting`: told once it has lasted a frame and after each
// further frame, never more often however often it is looked at; not at all when it is shorter.
TEST(LongWaitNoticeTest, ToldOnceAFrameWhileTheWaitGoesOn) {
  struct Case {
    const char* name;
    microseconds step;
    microseconds lasting;
    int told;
  };
  const Case cases[] = {
      {"10 ms, looked at every 100 us", microseconds(100), milliseconds(10), 0},
      {"a frame less a look", microseconds(100), kLongWait - microseconds(100), 0},
      {"a frame", microseconds(1), kLongWait, 1},
      {"200 ms, looked at every 100 us", microseconds(100), milliseconds(200), 11},
      {"200 ms, looked at every microsecond", microseconds(1), milliseconds(200), 11},
      // A write's time-out of 100 ms between two looks: told at each look after the first.
      {"1 s, looked at every 100 ms", milliseconds(100), milliseconds(1000), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Count count;
    LongWaitNotice notice(&count);
    const TimePoint began{std::chrono::hours(1)};
    for (microseconds at{0}; at <= c.lasting; at += c.step) notice.Waiting(began + at);
    EXPECT_EQ(count.told, c.told);
  }
}

// A wait that has ended is over: the next one begins afresh and is told only once it has lasted
// a frame itself, however long the one before went on.
TEST(LongWaitNoticeTest, TheNextWaitBeginsAfresh) {
  Count count;
  LongWaitNotice notice(&count);
  const TimePoint began{std::chrono::hours(1)};
  notice.Waiting(began);
  notice.Waiting(began + milliseconds(20));
  ASSERT_EQ(count.told, 1);
  notice.Ended();
  notice.Waiting(began + milliseconds(40));
  notice.Waiting(began + milliseconds(50));
  EXPECT_EQ(count.told, 1);
  notice.Waiting(began + milliseconds(40) + kLongWait);
  EXPECT_EQ(count.told, 2);
}

}  // namespace
}  // namespace ospush7
