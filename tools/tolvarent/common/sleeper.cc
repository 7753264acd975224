/*
 * Real sleeping: blocks the calling thread for the whole duration.
 */
#include "tolvarent/common/sleeper.h"

#include <thread>

namespace tolvarent {

void ThreadSleeper::sleepFor(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

}  // namespace tolvarent
