// Cost of one simulate() call over a sweep-sized candle series, of one
// combination on series prepared once, and of the indicator series. The
// "allocs" counter reports heap allocations per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/alloc_counter.h"
#include "tolvarent/indicators/indicators.h"
#include "tolvarent/sim/sim.h"

namespace tolvarent {
namespace {

// 300 one-minute candles of a seeded random walk around 100 with a
// volatility of about 0.3 % per bar.
std::vector<Candle> randomWalk(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0, 0.003);
  std::uniform_real_distribution<double> wick(0, 0.002);
  std::vector<Candle> c(300);
  double price = 100;
  for (size_t i = 0; i < c.size(); ++i) {
    const double open = price;
    price = price * (1 + step(rng));
    const double hi = std::max(open, price) * (1 + wick(rng));
    const double lo = std::min(open, price) * (1 - wick(rng));
    c[i] = Candle{1'700'000'000'000 + 60'000 * static_cast<int64_t>(i), open, hi, lo, price, 1000};
  }
  return c;
}

void reportAllocs(benchmark::State& state, size_t before) {
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(heapAllocations() - before),
                                                benchmark::Counter::kAvgIterations);
}

// Runs one combination per iteration: `run(threshold)` returns its result.
// The argument is the threshold in tenths. Seed 5 gives each strategy two
// trades, so the position step and the records are part of the cost.
template <typename Run>
void measureCombination(benchmark::State& state, Run run) {
  const double th = static_cast<double>(state.range(0)) / 10;
  int64_t trades = 0;
  const size_t before = heapAllocations();
  for (auto _ : state) {
    SimResult r = run(th);
    trades = r.metrics.Trades;
    benchmark::DoNotOptimize(r);
  }
  reportAllocs(state, before);
  state.counters["trades"] = static_cast<double>(trades);
}

void BM_Simulate(benchmark::State& state, const std::string& strategy) {
  const std::vector<Candle> c = randomWalk(5);
  measureCombination(state, [&](double th) { return simulate(c, strategy, th); });
}
BENCHMARK_CAPTURE(BM_Simulate, long, std::string("strategy1_baseline"))->Arg(1)->Arg(3);
BENCHMARK_CAPTURE(BM_Simulate, short, std::string("strategy2_baseline"))->Arg(1)->Arg(3);

// One combination on series prepared once, as the driver runs every setting.
void BM_SimulatePrepared(benchmark::State& state, const std::string& strategy) {
  const std::vector<Candle> c = randomWalk(5);
  const PreparedSeries s(c);
  measureCombination(state, [&](double th) { return simulatePrepared(s, strategy, th); });
}
BENCHMARK_CAPTURE(BM_SimulatePrepared, long, std::string("strategy1_baseline"))->Arg(1)->Arg(3);
BENCHMARK_CAPTURE(BM_SimulatePrepared, short, std::string("strategy2_baseline"))->Arg(1)->Arg(3);

// The once-per-series part: closes, RSI, MACD and the entry crossings.
void BM_PrepareSeries(benchmark::State& state) {
  const std::vector<Candle> c = randomWalk(5);
  const size_t before = heapAllocations();
  for (auto _ : state) benchmark::DoNotOptimize(PreparedSeries(c));
  reportAllocs(state, before);
}
BENCHMARK(BM_PrepareSeries);

series closesOf(const std::vector<Candle>& c) {
  series v(c.size());
  for (size_t i = 0; i < c.size(); ++i) v[i] = c[i].Close;
  return v;
}

void BM_Rsi(benchmark::State& state) {
  const series v = closesOf(randomWalk(5));
  const size_t before = heapAllocations();
  for (auto _ : state) benchmark::DoNotOptimize(rsi(v, 14));
  reportAllocs(state, before);
}
BENCHMARK(BM_Rsi);

void BM_Macd(benchmark::State& state) {
  const series v = closesOf(randomWalk(5));
  const size_t before = heapAllocations();
  for (auto _ : state) benchmark::DoNotOptimize(macd(v, 12, 26, 9));
  reportAllocs(state, before);
}
BENCHMARK(BM_Macd);

}  // namespace
}  // namespace tolvarent

BENCHMARK_MAIN();
