// The one way the program waits. Retry pauses and the sweep's pacing go
// through a Sleeper so tests can record the schedule instead of waiting;
// only the entry point makes a real one.
#pragma once

#include <chrono>

namespace tolvarent {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Returns after `d` has passed, or at once for zero or less.
  virtual void sleepFor(std::chrono::nanoseconds d) = 0;
};

// Sleeps for real on the calling thread.
class ThreadSleeper final : public Sleeper {
 public:
  void sleepFor(std::chrono::nanoseconds d) override;
};

}  // namespace tolvarent
