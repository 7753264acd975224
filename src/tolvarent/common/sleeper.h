// The one way the program waits. Retry pauses and the sweep's pacing go
// through a Sleeper so tests can record the schedule instead of waiting;
// only the entry point makes a real one.
#pragma once

#include <chrono>

#include "tolvarent/common/progress_observer.h"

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

// Sleeps through `inner` in slices of at most `slice`, with a tick to
// `progress` after each, so that a watched run shows time passing during a
// long pause. `inner` and `progress` must outlive it.
class TickingSleeper final : public Sleeper {
 public:
  TickingSleeper(Sleeper& inner, ProgressObserver& progress, std::chrono::nanoseconds slice)
      : inner_(inner), progress_(progress), slice_(slice) {}
  void sleepFor(std::chrono::nanoseconds d) override;

 private:
  Sleeper& inner_;
  ProgressObserver& progress_;
  std::chrono::nanoseconds slice_;
};

}  // namespace tolvarent
