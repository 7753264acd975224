// The driver's view of the live exchange at `origin` (scheme://host[:port]):
// the instrument list and one HTTP client, with the sweep's 20 s time-out,
// for all candle downloads of a run.
#pragma once

#include <string>

#include "tolvarent/main/driver.h"

namespace tolvarent {

class OkxMarket final : public Market {
 public:
  explicit OkxMarket(std::string origin) : origin_(std::move(origin)) {}
  Result<std::vector<Instrument>> instruments() override;
  std::unique_ptr<CandleSource> openCandles() override;

 private:
  std::string origin_;
};

}  // namespace tolvarent
