#include "tolvarent/common/sleeper.h"

#include <thread>

namespace tolvarent {
namespace {

class ThreadSleeper final : public Sleeper {
 public:
  void sleepFor(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Sleeper& realSleeper() {
  static ThreadSleeper sleeper;
  return sleeper;
}

}  // namespace tolvarent
