/*
 * Supplies the real wall clock and host name behind the Clock and HostName interfaces, each as a
 * function-local static built on first use.
 */
#include "tolvarent/main/system.h"

#include <limits.h>
#include <unistd.h>

namespace tolvarent {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
};

class SystemHostName final : public HostName {
 public:
  std::string get() override {
    char buf[HOST_NAME_MAX + 1] = {};
    // The zeroed buffer and the byte held back keep the name NUL-terminated even if it is
    // truncated; a failed call gives an empty string.
    if (gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

HostName& systemHostName() {
  static SystemHostName host;
  return host;
}

}  // namespace tolvarent
