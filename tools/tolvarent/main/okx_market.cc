/*
 * Connects the driver's Market interface to the exchange functions. The instrument list is fetched
 * directly from the stored origin, while each openCandles call returns a new source that owns one
 * HTTP client made with kCandleTimeout and reuses it for every fetch.
 */
#include "tolvarent/main/okx_market.h"

#include "tolvarent/main/sweep_tables.h"

namespace tolvarent {
namespace {

class OkxCandles final : public CandleSource {
 public:
  explicit OkxCandles(const std::string& origin)
      : origin_(origin), client_(newHttpClient(kCandleTimeout)) {}

  Result<std::vector<Candle>> fetch(const std::string& inst, const std::string& bar,
                                    int64_t limit) override {
    return fetchOKXCandles(*client_, inst, bar, limit, origin_);
  }

 private:
  std::string origin_;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace

Result<std::vector<Instrument>> OkxMarket::instruments() { return fetchInstruments(origin_); }

std::unique_ptr<CandleSource> OkxMarket::openCandles() {
  return std::make_unique<OkxCandles>(origin_);
}

}  // namespace tolvarent
