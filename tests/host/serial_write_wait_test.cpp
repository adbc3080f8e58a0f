// The bounds on a write's waits, on a clock of the test's own.

#include <gtest/gtest.h>

#include "bridge/write_wait.h"

namespace morvex::bridge {
namespace {

using namespace std::chrono_literals;
using Clock = WriteWait::Clock;

constexpr tty::LineSettings k8N1{.baud = 115200, .even_parity = false};
constexpr tty::LineSettings k8E1{.baud = 115200, .even_parity = true};

TEST(WriteWait, ADrainAllowsTheQueuedBytesTheirWireTimeAndOneTimeOut) {
  struct Case {
    tty::LineSettings line;
    std::size_t queued;
    Clock::duration allowed;
  };
  const std::vector<Case> cases{
      {k8N1, 0, 10ms},             // waiting for room to write: the time-out alone
      {k8N1, 1152, 100ms + 10ms},  // 10 bits a byte
      {k8E1, 1152, 110ms + 10ms},  // 11 bits a byte with the parity bit
      {{.baud = 9600, .even_parity = false}, 96, 100ms + 10ms},
      {{.baud = 0, .even_parity = false}, 1152, 10ms},  // no known pace
  };
  const Clock::time_point now{};
  for (const Case& c : cases) {
    EXPECT_EQ(WriteWait(c.line, 10ms).give_up_at(now, c.queued) - now, c.allowed) << c.line.baud << " " << c.queued;
  }
}

TEST(WriteWait, OnceClosingEveryWaitEndsWithinOneTimeOutOfTheFirstSight) {
  WriteWait wait(k8N1, 10ms);
  const Clock::time_point start{};
  const Clock::time_point far = start + 5s;
  EXPECT_EQ(wait.limit(far, false, start), far);
  EXPECT_EQ(wait.limit(far, true, start + 2ms), start + 12ms);
  // Later waits, for this chunk or the next, get no more time, and keep an earlier end of their own.
  EXPECT_EQ(wait.limit(far, true, start + 11ms), start + 12ms);
  EXPECT_EQ(wait.limit(start + 20ms, true, start + 30ms), start + 12ms);
  EXPECT_EQ(wait.limit(start + 5ms, true, start + 3ms), start + 5ms);
}

}  // namespace
}  // namespace morvex::bridge
