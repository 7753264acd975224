// The one way the program waits. Retry pauses and the sweep's pacing go
// through a Sleeper so tests can record the schedule instead of waiting.
#pragma once

#include <chrono>

namespace tolvarent {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleepFor(std::chrono::nanoseconds d) = 0;
};

// Sleeps for real on the calling thread.
Sleeper& realSleeper();

}  // namespace tolvarent
