// How long waits inside the exchange client reach whoever watches the run.
//
// The client calls these from its own thread, in the middle of its work, so
// an observer must return quickly and must not throw. The default observer
// ignores everything: a run that nobody watches pays nothing.
#pragma once

#include <chrono>
#include <string_view>

namespace tolvarent {

class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;

  // Attempt `failedAttempt` of `attempts` failed with `error`; the client
  // now pauses for `pause` before the next attempt, or before giving up
  // after the last one.
  virtual void retrying(int failedAttempt, int attempts, std::chrono::nanoseconds pause,
                        std::string_view error) {
    (void)failedAttempt, (void)attempts, (void)pause, (void)error;
  }

  // Time passes inside a request or a pause. Called often (several times
  // a second); an observer decides itself how often to act on it.
  virtual void tick() {}
};

// An observer that ignores everything.
ProgressObserver& noProgress();

}  // namespace tolvarent
