// A Sleeper whose sleeps can all be cut short at once. The simulator holds
// slow replies back with it, so that stopping the server does not have to
// wait for every slow reply to run its full delay.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tolvarent/common/sleeper.h"

namespace tolvarent::exchange_sim {

class WakeableSleeper : public Sleeper {
 public:
  // Returns after `d`, or at once when wakeAll() has been called (before or
  // during the sleep).
  void sleepFor(std::chrono::nanoseconds d) override;

  // Ends every current sleep and makes all later ones return at once.
  void wakeAll();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool awake_ = false;
};

}  // namespace tolvarent::exchange_sim
