// The driver's view of the live exchange: the instrument list and the candle
// downloads, all through the one HTTP client of the run, so that a run keeps
// one connection to the exchange when the exchange allows it.
#pragma once

#include <string>

#include "tolvarent/common/progress_observer.h"
#include "tolvarent/common/sleeper.h"
#include "tolvarent/exchange/http_client.h"
#include "tolvarent/sweep/driver.h"

namespace tolvarent {

class OKXMarket final : public Market {
 public:
  // `origin` is scheme://host[:port]. `client`, `sleep` and `progress` must
  // outlive the market and everything openCandles() returns. The client's
  // own time-out limits each candle request; each attempt at the instrument
  // list has 35 s of its own. Retries are announced to `progress`.
  OKXMarket(std::string origin, HttpClient& client, Sleeper& sleep, ProgressObserver& progress)
      : origin_(std::move(origin)), client_(client), sleep_(sleep), progress_(progress) {}

  // fetchInstruments (instruments.h) at the origin, pausing through `sleep`.
  Result<std::vector<Instrument>> instruments() override;

  // fetchOKXCandles (candles.h) at the origin for each fetch, through the
  // same client and sleeper.
  std::unique_ptr<CandleSource> openCandles() override;

 private:
  std::string origin_;
  HttpClient& client_;
  Sleeper& sleep_;
  ProgressObserver& progress_;
};

}  // namespace tolvarent
