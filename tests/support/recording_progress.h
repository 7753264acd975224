// Test double for ProgressObserver: keeps every announced retry as one line,
// "attempt/attempts pause error" with the pause in milliseconds, and counts
// ticks.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolvarent/common/progress_observer.h"

namespace tolvarent::testing {

class RecordingProgress final : public ProgressObserver {
 public:
  using Observer = std::function<void(const std::string&)>;

  RecordingProgress() = default;
  // `observer` also sees each event as it happens ("tick", or a retry's
  // line), for tests that log them among other events.
  explicit RecordingProgress(Observer observer) : observer_(std::move(observer)) {}

  void retrying(int failedAttempt, int attempts, std::chrono::nanoseconds pause,
                std::string_view error) override {
    retries.push_back(std::to_string(failedAttempt) + "/" + std::to_string(attempts) + " " +
                      std::to_string(pause / std::chrono::milliseconds(1)) + "ms " +
                      std::string(error));
    if (observer_) observer_(retries.back());
  }
  void tick() override {
    ++ticks;
    if (observer_) observer_("tick");
  }

  std::vector<std::string> retries;
  int ticks = 0;

 private:
  Observer observer_;
};

}  // namespace tolvarent::testing
