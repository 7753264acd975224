#include "exchange-sim/monotonic_clock.h"

namespace tolvarent::exchange_sim {
namespace {

class SteadyClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

MonotonicClock& steadyClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace tolvarent::exchange_sim
