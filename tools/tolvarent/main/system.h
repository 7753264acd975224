// The machine facts a run is stamped with: the current time and the host
// name. Behind small interfaces so tests can fix them.
#pragma once

#include <chrono>
#include <string>

namespace tolvarent {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
};

class HostName {
 public:
  virtual ~HostName() = default;
  // The machine's host name, or empty when it cannot be had.
  virtual std::string get() = 0;
};

Clock& systemClock();
HostName& systemHostName();

}  // namespace tolvarent
