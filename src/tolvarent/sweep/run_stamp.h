// The run stamp: the moment a run started, as an RFC 3339 text in the local
// time zone with whole seconds, e.g. "2026-12-15T09:30:05+05:30", or with
// "Z" when the local offset is zero.
#pragma once

#include <chrono>
#include <string>

namespace tolvarent {

// Uses the platform's local zone (TZ, /etc/localtime). Fractions of a second
// are dropped, not rounded.
std::string formatRunStamp(std::chrono::system_clock::time_point t);

}  // namespace tolvarent
