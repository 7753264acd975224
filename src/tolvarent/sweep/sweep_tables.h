// The fixed grid every run sweeps. Built in: no option changes it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvarent {

struct Interval {
  std::string_view label;       // written into records
  std::string_view bar;         // sent to the exchange
  std::chrono::minutes length;  // between the open times of two bars
};

inline constexpr std::array<Interval, 7> kIntervals{{
    {"1m", "1m", std::chrono::minutes(1)},
    {"3m", "3m", std::chrono::minutes(3)},
    {"5m", "5m", std::chrono::minutes(5)},
    {"15m", "15m", std::chrono::minutes(15)},
    {"30m", "30m", std::chrono::minutes(30)},
    {"1h", "1H", std::chrono::minutes(60)},
    {"2h", "2H", std::chrono::minutes(120)},
}};

inline constexpr std::array<std::string_view, 2> kStrategies{"strategy1_baseline",
                                                             "strategy2_baseline"};

// No 0.35 or 0.45: the step widens after 0.3.
inline constexpr std::array<double, 8> kThresholds{0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5};

inline constexpr int64_t kCandleLimit = 300;
inline constexpr std::chrono::milliseconds kPauseAfterDownload{80};
inline constexpr std::chrono::seconds kCandleTimeout{20};
// How often a watched run's long pauses let the status line move.
inline constexpr std::chrono::milliseconds kTickEvery{250};

// The longest "error" text of a result line, in bytes. Real errors are a few
// dozen bytes; a reply quoted whole could make one line of megabytes.
inline constexpr std::size_t kMaxErrorBytes = 512;

}  // namespace tolvarent
