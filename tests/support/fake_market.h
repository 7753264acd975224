// Test double for the exchange as the sweep driver sees it: a fixed
// instrument list and candle downloads that succeed, fail or run out of
// memory as the test says, each logged in the order the driver asked.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tolvarent/sweep/driver.h"

namespace tolvarent::testing {

// Everything a test's doubles saw the driver do, in order.
using WorldLog = std::vector<std::string>;

class FakeMarket final : public Market {
 public:
  // `log` must outlive the market and every candle source it opens.
  explicit FakeMarket(WorldLog& log) : log_(log) {}

  // Logs "instruments"; returns `list`.
  Result<std::vector<Instrument>> instruments() override;
  // Logs "open candles". Each fetch logs "fetch INST BAR LIMIT" and returns
  // 100 candles with open times 0..99, unless `failures` or `outOfMemory`
  // names "INST BAR".
  std::unique_ptr<CandleSource> openCandles() override;

  Result<std::vector<Instrument>> list;
  std::map<std::string, std::string> failures;  // "inst bar" -> error text
  std::set<std::string> outOfMemory;            // "inst bar" of fetches that throw bad_alloc

 private:
  WorldLog& log_;
};

}  // namespace tolvarent::testing
