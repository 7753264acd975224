#include "support/fake_market.h"

#include <new>

namespace tolvarent::testing {
namespace {

class FakeCandles final : public CandleSource {
 public:
  FakeCandles(WorldLog& log, const FakeMarket& market) : log_(log), market_(market) {}

  Result<std::vector<Candle>> fetch(const std::string& inst, const std::string& bar,
                                    int64_t limit) override {
    log_.push_back("fetch " + inst + " " + bar + " " + std::to_string(limit));
    const std::string key = inst + " " + bar;
    if (auto it = market_.failures.find(key); it != market_.failures.end()) return fail(it->second);
    if (market_.outOfMemory.contains(key)) throw std::bad_alloc();
    std::vector<Candle> candles(100);
    for (std::size_t i = 0; i < candles.size(); i++) candles[i].OpenTime = static_cast<int64_t>(i);
    return candles;
  }

 private:
  WorldLog& log_;
  const FakeMarket& market_;
};

}  // namespace

Result<std::vector<Instrument>> FakeMarket::instruments() {
  log_.push_back("instruments");
  return list;
}

std::unique_ptr<CandleSource> FakeMarket::openCandles() {
  log_.push_back("open candles");
  return std::make_unique<FakeCandles>(log_, *this);
}

}  // namespace tolvarent::testing
