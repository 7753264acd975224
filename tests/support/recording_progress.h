// Test double for ProgressObserver: keeps every announced retry as one line,
// "attempt/attempts pause error", with the pause in milliseconds.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tolvarent/common/progress_observer.h"

namespace tolvarent::testing {

class RecordingProgress final : public ProgressObserver {
 public:
  void retrying(int failedAttempt, int attempts, std::chrono::nanoseconds pause,
                std::string_view error) override {
    retries.push_back(std::to_string(failedAttempt) + "/" + std::to_string(attempts) + " " +
                      std::to_string(pause / std::chrono::milliseconds(1)) + "ms " +
                      std::string(error));
  }

  std::vector<std::string> retries;
};

}  // namespace tolvarent::testing
