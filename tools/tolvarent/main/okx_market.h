// The driver's view of the live exchange: the instrument list and one HTTP
// client, with the sweep's 20 s time-out, for all candle downloads of a run.
#pragma once

#include "tolvarent/main/driver.h"

namespace tolvarent {

class OkxMarket final : public Market {
 public:
  Result<std::vector<Instrument>> instruments() override;
  std::unique_ptr<CandleSource> openCandles() override;
};

}  // namespace tolvarent
