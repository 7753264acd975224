// The simulator's one way of reading the time that passes, behind an
// interface so that the rate limit can be tested with a clock set by hand.
#pragma once

#include <chrono>

namespace tolvarent::exchange_sim {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
};

// The process's steady clock. Safe to share between threads; only the entry
// point makes one.
class SteadyClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() override;
};

}  // namespace tolvarent::exchange_sim
