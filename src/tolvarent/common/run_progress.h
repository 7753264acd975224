// What the driver tells about a run as it goes, for whoever watches it.
#pragma once

#include <cstdint>
#include <string_view>

#include "tolvarent/common/progress_observer.h"

namespace tolvarent {

// Every method does nothing by default, which is what a run that nobody
// watches (standard error is not a terminal) gets.
class RunProgress : public ProgressObserver {
 public:
  // The instrument list is being fetched.
  virtual void listing() {}
  // The sweep begins: `instruments` to sweep, `downloads` in all.
  virtual void sweepStarted(int64_t instruments, int64_t downloads) {
    (void)instruments, (void)downloads;
  }
  // Instrument number `ordinal` (from 1), `inst`, is being fetched at
  // `interval`.
  virtual void downloadStarted(int64_t ordinal, std::string_view inst, std::string_view interval) {
    (void)ordinal, (void)inst, (void)interval;
  }
  // The download that started last has ended, as a failed one or not.
  virtual void downloadFinished(bool failed) { (void)failed; }
  // Removes what was shown, for good; called before anything else is
  // written to standard error or the summary to standard output.
  virtual void clear() {}
};

}  // namespace tolvarent
