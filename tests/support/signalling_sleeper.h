// A Sleeper for tests that must know when the code under test has begun a
// pause: it signals, then pauses through the sleeper it wraps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tolvarent/common/sleeper.h"

namespace tolvarent::testing {

class SignallingSleeper final : public Sleeper {
 public:
  // `inner` must outlive this sleeper.
  explicit SignallingSleeper(Sleeper& inner) : inner_(inner) {}

  void sleepFor(std::chrono::nanoseconds d) override {
    {
      std::lock_guard lock(mu_);
      entered_ = true;
    }
    cv_.notify_all();
    inner_.sleepFor(d);
  }

  // Blocks until some pause has begun.
  void waitUntilEntered() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return entered_; });
  }

 private:
  Sleeper& inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
};

}  // namespace tolvarent::testing
