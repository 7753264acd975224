#include "exchange-sim/rate_limit.h"

#include <charconv>
#include <string>

namespace tolvarent::exchange_sim {
namespace {

constexpr int kMaxRequests = 1'000'000;
constexpr int kMaxWindowSeconds = 3600;

bool wholeNumber(std::string_view text, int lo, int hi, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && out >= lo &&
         out <= hi;
}

}  // namespace

Result<RateLimit> parseRateLimit(std::string_view text) {
  std::size_t slash = text.find('/');
  int requests = 0, seconds = 0;
  if (slash == std::string_view::npos ||
      !wholeNumber(text.substr(0, slash), 1, kMaxRequests, requests) ||
      !wholeNumber(text.substr(slash + 1), 1, kMaxWindowSeconds, seconds)) {
    return fail("expected N/SECONDS with N from 1 to " + std::to_string(kMaxRequests) +
                " and SECONDS from 1 to " + std::to_string(kMaxWindowSeconds) + ", got \"" +
                std::string(text) + "\"");
  }
  return RateLimit{requests, std::chrono::seconds(seconds)};
}

SlidingWindowLimiter::SlidingWindowLimiter(RateLimit limit) : limit_(limit) {}

bool SlidingWindowLimiter::admit(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu_);
  while (!admitted_.empty() && admitted_.front() <= now - limit_.window) admitted_.pop_front();
  if (admitted_.size() >= static_cast<std::size_t>(limit_.requests)) return false;
  admitted_.push_back(now);
  return true;
}

}  // namespace tolvarent::exchange_sim
