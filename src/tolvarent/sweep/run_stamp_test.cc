#include "tolvarent/sweep/run_stamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tolvarent {
namespace {

using std::chrono::system_clock;

system_clock::time_point at(long long epochSeconds, int millis = 0) {
  return system_clock::time_point(std::chrono::seconds(epochSeconds) +
                                  std::chrono::milliseconds(millis));
}

class RunStampTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
};

TEST_F(RunStampTest, LocalZonesAndOffsets) {
  const long long december = 1797307198;  // 2026-12-15T03:59:58Z
  const long long july = 1782907200;      // 2026-07-01T12:00:00Z
  struct Case {
    const char* tz;
    long long t;
    const char* want;
  } cases[] = {
      {"UTC", december, "2026-12-15T03:59:58Z"},
      {"Asia/Kolkata", december, "2026-12-15T09:29:58+05:30"},
      {"America/St_Johns", december, "2026-12-15T00:29:58-03:30"},
      {"America/St_Johns", july, "2026-07-01T09:30:00-02:30"},
      {"Asia/Kathmandu", december, "2026-12-15T09:44:58+05:45"},
      {"America/New_York", december, "2026-12-14T22:59:58-05:00"},
  };
  for (const Case& c : cases) {
    zone(c.tz);
    EXPECT_EQ(formatRunStamp(at(c.t)), c.want) << c.tz;
  }
}

TEST_F(RunStampTest, FractionOfASecondIsDropped) {
  zone("UTC");
  EXPECT_EQ(formatRunStamp(at(1797307198, 999)), "2026-12-15T03:59:58Z");
}

}  // namespace
}  // namespace tolvarent
