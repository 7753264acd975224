// Test double for Sleeper: records every pause instead of waiting.
#pragma once

#include <chrono>
#include <vector>

#include "tolvarent/common/sleeper.h"

namespace tolvarent::testing {

class RecordingSleeper final : public Sleeper {
 public:
  void sleepFor(std::chrono::nanoseconds d) override { pauses.push_back(d); }

  std::vector<std::chrono::nanoseconds> pauses;
};

}  // namespace tolvarent::testing
