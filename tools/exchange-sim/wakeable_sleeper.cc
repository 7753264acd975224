/*
 * Sleeps wait on a condition variable until the shared awake flag is set or time runs out.
 */
#include "exchange-sim/wakeable_sleeper.h"

namespace tolvarent::exchange_sim {

void WakeableSleeper::sleepFor(std::chrono::nanoseconds d) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, d, [this] { return awake_; });
}

void WakeableSleeper::wakeAll() {
  {
    std::lock_guard lock(mu_);
    awake_ = true;
  }
  cv_.notify_all();
}

}  // namespace tolvarent::exchange_sim
