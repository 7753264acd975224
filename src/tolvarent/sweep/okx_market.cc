#include "tolvarent/sweep/okx_market.h"

namespace tolvarent {
namespace {

class OKXCandles final : public CandleSource {
 public:
  OKXCandles(const std::string& origin, HttpClient& client, Sleeper& sleep,
             ProgressObserver& progress)
      : origin_(origin), client_(client), sleep_(sleep), progress_(progress) {}

  Result<std::vector<Candle>> fetch(const std::string& inst, const std::string& bar,
                                    int64_t limit) override {
    return fetchOKXCandles(client_, inst, bar, limit, origin_, sleep_, progress_);
  }

 private:
  std::string origin_;
  HttpClient& client_;
  Sleeper& sleep_;
  ProgressObserver& progress_;
};

}  // namespace

Result<std::vector<Instrument>> OKXMarket::instruments() {
  return fetchInstruments(client_, origin_, sleep_, progress_);
}

std::unique_ptr<CandleSource> OKXMarket::openCandles() {
  return std::make_unique<OKXCandles>(origin_, client_, sleep_, progress_);
}

}  // namespace tolvarent
