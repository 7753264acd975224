// Test doubles for the clocks and the host name: a wall clock and a host that
// never change, and a steady clock that moves only when the test moves it.
#pragma once

#include <chrono>
#include <string>

#include "tolvarent/common/clock.h"

namespace tolvarent::testing {

// Always 2026-12-15T03:59:58Z, the stamp the tests' expected texts carry.
class FixedClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1797307198));
  }
};

class FixedHost final : public HostName {
 public:
  std::string get() override { return "box-1"; }
};

class ManualClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void advance(std::chrono::steady_clock::duration d) { now_ += d; }

 private:
  std::chrono::steady_clock::time_point now_{};
};

}  // namespace tolvarent::testing
