// The records that leave the program and their exact encodings: Row lines of
// the result file, Trade lines of the trade file (compact JSON, one line per
// record) and the run Summary (indented JSON on standard output).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tolvarent/common/types.h"

namespace tolvarent {

inline constexpr const char* kProvider = "okx_public";

struct Row {
  std::string RunAt;
  std::string Host;
  std::string Provider = kProvider;
  std::string InstID;
  std::string Interval;
  std::string Strategy;
  double Threshold = 0;
  int64_t Candles = 0;
  ::tolvarent::Metrics Metrics;
  std::string Error;  // left out of the line when empty

  bool operator==(const Row&) const = default;
};

struct Summary {
  std::string RunAt;
  std::string Host;
  int64_t Shard = 0;
  int64_t Shards = 0;
  int64_t Symbols = 0;
  int64_t Combos = 0;
  int64_t Failed = 0;
  int64_t Trades = 0;
  int64_t Wins = 0;
  int64_t Losses = 0;
  double RealizedROI = 0;
  std::string Output;

  bool operator==(const Summary&) const = default;
};

// The record as one compact JSON object followed by "\n", members in field
// order; or nullopt when it holds a NaN or infinite float and so cannot be
// written at all, never a partial line.
std::optional<std::string> encodeLine(const Row& r);
std::optional<std::string> encodeLine(const Trade& t);

// The summary as an indented JSON object, fourteen lines, without a final
// newline; or nullopt when its ROI is not finite.
std::optional<std::string> encodeIndented(const Summary& s);

}  // namespace tolvarent
