#include "exchange-sim/rate_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tolvarent::exchange_sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

TEST(ParseRateLimit, ReadsRequestsPerWindow) {
  EXPECT_EQ(parseRateLimit("40/2").value(), (RateLimit{40, seconds(2)}));
  EXPECT_EQ(parseRateLimit("1/3600").value(), (RateLimit{1, seconds(3600)}));
  EXPECT_EQ(parseRateLimit("1000000/1").value(), (RateLimit{1'000'000, seconds(1)}));
  for (const char* bad : {"", "40", "40/", "/2", "0/2", "40/0", "-1/2", "40/2s", "40/2/1", "4 0/2",
                          "40/+2", "1/3601", "1000001/1", "99999999999/1"}) {
    Result<RateLimit> r = parseRateLimit(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text,
              "expected N/SECONDS with N from 1 to 1000000 and SECONDS from 1 to 3600, got \"" +
                  std::string(bad) + "\"");
  }
}

TEST(SlidingWindowLimiter, ServesNPerWindowEndingAtEachArrival) {
  const struct {
    int atMs;
    bool admitted;
  } arrivals[] = {
      {0, true},     {100, true},   {200, true},
      {300, false},  {999, false},   // three served in the last second
      {1000, true},                  // the one at 0 has left the window
      {1050, false}, {1099, false},  // the refusals used no budget...
      {1100, true},                  // ...so the next slot opens as the one at 100 leaves
      {1200, true},  {1201, false}, {2150, true},  // 1000 and 1100 have left, 1200 has not
      {2160, true},  {2170, false}, {5000, true},
  };
  SlidingWindowLimiter limiter({3, seconds(1)});
  steady_clock::time_point start{};
  for (const auto& a : arrivals) {
    EXPECT_EQ(limiter.admit(start + milliseconds(a.atMs)), a.admitted) << "at " << a.atMs << " ms";
  }
}

TEST(SlidingWindowLimiter, OneBudgetForConcurrentClients) {
  SlidingWindowLimiter limiter({50, seconds(2)});
  steady_clock::time_point now{};
  std::atomic<int> admitted = 0;
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (limiter.admit(now)) ++admitted;
      }
    });
  }
  for (std::thread& c : clients) c.join();
  EXPECT_EQ(admitted, 50);
}

}  // namespace
}  // namespace tolvarent::exchange_sim
