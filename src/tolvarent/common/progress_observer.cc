#include "tolvarent/common/progress_observer.h"

namespace tolvarent {

ProgressObserver& noProgress() {
  static ProgressObserver ignoring;
  return ignoring;
}

}  // namespace tolvarent
