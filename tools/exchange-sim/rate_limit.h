// A budget of requests per sliding window of time, as an exchange applies
// to the candle requests of one client address. Written N/SECONDS on the
// command line: at most N requests are served in any window of SECONDS.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string_view>

#include "tolvarent/common/error.h"

namespace tolvarent::exchange_sim {

struct RateLimit {
  int requests = 0;
  std::chrono::seconds window{0};

  bool operator==(const RateLimit&) const = default;
};

// Reads N/SECONDS, each a whole number from 1 (N up to 1,000,000, SECONDS
// up to 3600). The error text says what was wrong.
Result<RateLimit> parseRateLimit(std::string_view text);

// Admits requests while fewer than `requests` were admitted in the window
// that ends at the request's arrival. A refused request uses none of the
// budget, so a client that backs off gets served again once the window has
// slid past its earlier requests. Safe to use from several server threads.
class SlidingWindowLimiter {
 public:
  explicit SlidingWindowLimiter(RateLimit limit);

  // True, and counted, when the request arriving at `now` is within the
  // budget; false otherwise. Arrival times must not go backwards by more
  // than a window (a monotonic clock read in each call is enough).
  bool admit(std::chrono::steady_clock::time_point now);

 private:
  RateLimit limit_;
  std::mutex mu_;
  std::deque<std::chrono::steady_clock::time_point> admitted_;  // oldest first
};

}  // namespace tolvarent::exchange_sim
