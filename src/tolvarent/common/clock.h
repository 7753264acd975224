// The time and the machine: the wall clock a run is stamped with, the steady
// clock that times waits and redraws, and the host name. Behind small
// interfaces so tests can set them by hand; only the programs' entry points
// make the real ones. The real steady clock is safe to share between threads.
#pragma once

#include <chrono>
#include <string>

namespace tolvarent {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current wall-clock time.
  virtual std::chrono::system_clock::time_point now() = 0;
};

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // A time that never goes back, for measuring how long things take.
  virtual std::chrono::steady_clock::time_point now() = 0;
};

class HostName {
 public:
  virtual ~HostName() = default;
  // The machine's host name, or empty when it cannot be had; never fails.
  virtual std::string get() = 0;
};

// The system's real-time clock.
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override;
};

// The system's steady clock.
class SteadyClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() override;
};

// The host name the operating system reports (gethostname).
class SystemHostName final : public HostName {
 public:
  std::string get() override;
};

}  // namespace tolvarent
