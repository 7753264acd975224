// What one run is asked to do: the settings the command line gives.
#pragma once

#include <cstdint>
#include <string>

namespace tolvarent {

struct Options {
  int64_t shard = 0;
  int64_t shards = 1;
  std::string out = "sweep.jsonl";
  std::string tradesOut;   // empty: no trade file
  int64_t maxSymbols = 0;  // 0: no cap
};

}  // namespace tolvarent
