/*
 * Builds the origin string from the build-time macro once, on the first call, and hands every
 * caller that same object.
 */
#include "tolvarent/exchange/origin.h"

namespace tolvarent {

const std::string& defaultOrigin() {
  static const std::string origin = TOLVARENT_OKX_ORIGIN;
  return origin;
}

}  // namespace tolvarent
