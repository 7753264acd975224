// Test double for Sleeper: records every pause instead of waiting, so a test
// can check the schedule of retries and pacing without spending the time.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "tolvarent/common/sleeper.h"

namespace tolvarent::testing {

class RecordingSleeper final : public Sleeper {
 public:
  using Observer = std::function<void(std::chrono::nanoseconds)>;

  RecordingSleeper() = default;
  // `observer` also sees each pause as it is asked for, for tests that log
  // pauses among other events.
  explicit RecordingSleeper(Observer observer) : observer_(std::move(observer)) {}

  // Returns at once. Safe to call from several threads.
  void sleepFor(std::chrono::nanoseconds d) override {
    std::lock_guard lock(mu_);
    pauses_.push_back(d);
    if (observer_) observer_(d);
  }

  // Every pause asked for so far, in order.
  std::vector<std::chrono::nanoseconds> pauses() const {
    std::lock_guard lock(mu_);
    return pauses_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::chrono::nanoseconds> pauses_;
  Observer observer_;
};

}  // namespace tolvarent::testing
