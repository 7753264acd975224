#include "tolvarent/common/sleeper.h"

#include <algorithm>
#include <thread>

namespace tolvarent {

void ThreadSleeper::sleepFor(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

void TickingSleeper::sleepFor(std::chrono::nanoseconds d) {
  while (d > std::chrono::nanoseconds::zero()) {
    const std::chrono::nanoseconds step = std::min(d, slice_);
    inner_.sleepFor(step);
    progress_.tick();
    d -= step;
  }
}

}  // namespace tolvarent
