// Pauses that a host may cut short (automation/interruption.h).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "automation/error.h"
#include "automation/interruption.h"
#include "platform/posix/posix_sleeper.h"

namespace glimra::platform {
namespace {

using automation::Interrupted;
using automation::ScopedInterruptionCheck;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Says "stop" from its `stop_at`-th question on.
struct CountingCheck {
  int asked = 0;
  int stop_at = 1;
  static bool Ask(void* self) {
    auto& check = *static_cast<CountingCheck*>(self);
    return ++check.asked >= check.stop_at;
  }
};

TEST(SleeperTest, WithoutACheckAPauseLastsItsTime) {
  auto sleeper = NewPosixSleeper();
  const auto start = Clock::now();
  sleeper->SleepMs(250);
  EXPECT_GE(SecondsSince(start), 0.25);
}

TEST(SleeperTest, ALongPauseAsksTheCheckInSlicesAndEndsWhenItSaysSo) {
  auto sleeper = NewPosixSleeper();
  CountingCheck check;
  check.stop_at = 4;  // at the start, then after three slices
  const auto start = Clock::now();
  {
    ScopedInterruptionCheck scope(&CountingCheck::Ask, &check);
    EXPECT_THROW(sleeper->SleepMs(30000), Interrupted);
  }
  EXPECT_EQ(check.asked, 4);
  EXPECT_GE(SecondsSince(start), 0.3);
  EXPECT_LT(SecondsSince(start), 10.0);  // a guard against a hang: the pause was 30 s

  // Asked at the start: even a pause of nothing ends.
  CountingCheck at_once;
  {
    ScopedInterruptionCheck scope(&CountingCheck::Ask, &at_once);
    EXPECT_THROW(sleeper->SleepMs(0), Interrupted);
  }
  // Gone with its scope: the next pause is whole.
  sleeper->SleepMs(10);
  EXPECT_EQ(at_once.asked, 1);
}

TEST(SleeperTest, ACheckThatNeverSaysStopChangesNothing) {
  auto sleeper = NewPosixSleeper();
  CountingCheck never;
  never.stop_at = 1 << 30;
  const auto start = Clock::now();
  {
    ScopedInterruptionCheck scope(&CountingCheck::Ask, &never);
    sleeper->SleepMs(350);
  }
  EXPECT_GE(SecondsSince(start), 0.35);
  EXPECT_GE(never.asked, 4);  // the start and every 100 ms
}

// No run-time error of the class library's edge: the host that asked gets it.
TEST(SleeperTest, InterruptedPassesTheEdgeOfTheRuntimeAsItIs) {
  bool passed = false;
  try {
    try {
      throw Interrupted();
    } catch (...) {
      automation::RethrowAsAutomationError();
    }
  } catch (const Interrupted&) {
    passed = true;
  } catch (const automation::AutomationError&) {
  }
  EXPECT_TRUE(passed);
}

}  // namespace
}  // namespace glimra::platform
