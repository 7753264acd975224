// The exchange's HTTPS REST origin (scheme://host[:port]) that both endpoints
// are requested from. Fixed when the program is built (CMake cache variable
// TOLVARENT_OKX_ORIGIN); the program reads no setting of its own at run time.
#pragma once

#include <string>

namespace tolvarent {

const std::string& defaultOrigin();

}  // namespace tolvarent
