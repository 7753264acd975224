#include "tolvarent/main/okx_market.h"

#include "tolvarent/main/sweep_tables.h"

namespace tolvarent {
namespace {

class OkxCandles final : public CandleSource {
 public:
  OkxCandles() : client_(newHttpClient(kCandleTimeout)) {}

  Result<std::vector<Candle>> fetch(const std::string& inst, const std::string& bar,
                                    int64_t limit) override {
    return fetchOKXCandles(*client_, inst, bar, limit);
  }

 private:
  std::unique_ptr<HttpClient> client_;
};

}  // namespace

Result<std::vector<Instrument>> OkxMarket::instruments() { return fetchInstruments(); }

std::unique_ptr<CandleSource> OkxMarket::openCandles() { return std::make_unique<OkxCandles>(); }

}  // namespace tolvarent
