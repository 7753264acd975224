#include "tolvarent/sweep/run_stamp.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tolvarent {
namespace {

std::string formatOffset(long seconds) {
  if (seconds == 0) return "Z";
  char sign = seconds < 0 ? '-' : '+';
  long minutes = std::labs(seconds) / 60;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
  return buf;
}

}  // namespace

std::string formatRunStamp(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm local{};
  localtime_r(&tt, &local);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buf + formatOffset(local.tm_gmtoff);
}

}  // namespace tolvarent
