#include "tolvarent/common/sleeper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_progress.h"
#include "support/recording_sleeper.h"

namespace tolvarent {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(TickingSleeper, SleepsTheWholeTimeInSlicesWithATickAfterEach) {
  const struct {
    nanoseconds pause;
    std::vector<std::string> want;
  } cases[] = {
      {80ms, {"80ms", "tick"}},
      {250ms, {"250ms", "tick"}},
      {700ms, {"250ms", "tick", "250ms", "tick", "200ms", "tick"}},
      {0ms, {}},
      {-5ms, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    testing::RecordingSleeper inner(
        [&](nanoseconds d) { log.push_back(std::to_string(d / 1ms) + "ms"); });
    testing::RecordingProgress ticks([&](const std::string& event) { log.push_back(event); });
    TickingSleeper sleeper(inner, ticks, 250ms);
    sleeper.sleepFor(c.pause);
    EXPECT_EQ(log, c.want) << (c.pause / 1ms) << " ms";
  }
}

}  // namespace
}  // namespace tolvarent
