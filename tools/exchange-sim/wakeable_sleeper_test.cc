#include "exchange-sim/wakeable_sleeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tolvarent::exchange_sim {
namespace {

using std::chrono::hours;
using std::chrono::steady_clock;

// A broken wake-up leaves these tests sleeping for hours, which the test
// runner's time-out reports; a working one returns at once.
TEST(WakeableSleeper, WakeAllEndsASleepInProgress) {
  WakeableSleeper sleeper;
  auto start = steady_clock::now();
  std::thread sleeping([&] { sleeper.sleepFor(hours(10)); });
  sleeper.wakeAll();
  sleeping.join();
  EXPECT_LT(steady_clock::now() - start, hours(1));
}

TEST(WakeableSleeper, SleepsAfterWakeAllReturnAtOnce) {
  WakeableSleeper sleeper;
  sleeper.wakeAll();
  auto start = steady_clock::now();
  sleeper.sleepFor(hours(10));
  sleeper.sleepFor(hours(10));
  EXPECT_LT(steady_clock::now() - start, hours(1));
}

TEST(WakeableSleeper, SleepsTheGivenTimeWhenNotWoken) {
  WakeableSleeper sleeper;
  auto start = steady_clock::now();
  sleeper.sleepFor(std::chrono::milliseconds(20));
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace tolvarent::exchange_sim
