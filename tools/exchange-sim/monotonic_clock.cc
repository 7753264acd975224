#include "exchange-sim/monotonic_clock.h"

namespace tolvarent::exchange_sim {

std::chrono::steady_clock::time_point SteadyClock::now() {
  return std::chrono::steady_clock::now();
}

}  // namespace tolvarent::exchange_sim
