#include "tolvarent/common/sleeper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_sleeper.h"

namespace tolvarent {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Logs pauses and ticks in the order they happen.
class TickLog final : public ProgressObserver {
 public:
  explicit TickLog(std::vector<std::string>& log) : log_(log) {}
  void tick() override { log_.push_back("tick"); }

 private:
  std::vector<std::string>& log_;
};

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
    TickLog ticks(log);
    TickingSleeper sleeper(inner, ticks, 250ms);
    sleeper.sleepFor(c.pause);
    EXPECT_EQ(log, c.want) << (c.pause / 1ms) << " ms";
  }
}

}  // namespace
}  // namespace tolvarent
