// The program's own work on one successful candle download, without the HTTP
// round trip and the pause: decode a recorded 300-row reply, turn its rows
// into candles, simulate every (strategy, threshold) setting of the grid, and
// stamp, encode and write their result lines and trade lines to /dev/null
// with the driver's own code, one write(2) per line as the driver does. The parts are measured on
// their own too. Counters: "allocs" heap allocations and "lines" lines per iteration.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/alloc_counter.h"
#include "tolvarent/exchange/candles.h"
#include "tolvarent/exchange/envelopes.h"
#include "tolvarent/exchange/json_decode.h"
#include "tolvarent/sim/sim.h"
#include "tolvarent/sweep/record_stamp.h"
#include "tolvarent/sweep/sweep_tables.h"

namespace tolvarent {
namespace {

// BTC-USDT-SWAP at 1H from the bundled exchange simulator (seed 1).
std::string recordedReply() {
  std::ifstream in(TOLVARENT_RECORDED_REPLY, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Empty when the reply does not decode or has too few usable rows.
std::vector<Candle> candlesOf(std::string_view body) {
  CandleResp resp;
  if (!decodeJSON(body, resp) || resp.Code != "0") return {};
  std::vector<Candle> candles = candlesFromRows(resp.Data);
  if (candles.size() < 80) return {};
  return candles;
}

// /dev/null, written as the driver writes its output files: one write(2)
// per line.
class DevNull {
 public:
  DevNull() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~DevNull() { ::close(fd_); }
  DevNull(const DevNull&) = delete;
  DevNull& operator=(const DevNull&) = delete;

  void write(const std::optional<std::string>& line) {
    if (line) benchmark::DoNotOptimize(::write(fd_, line->data(), line->size()));
  }

 private:
  int fd_;
};

// The result file and the trade file of a run, and the run fields the
// driver stamps into every record.
class Sink {
 public:
  // Encodes one combination's result line and its trade lines with the
  // driver's own code, then writes them as the driver does; returns how many
  // lines that was.
  size_t write(const std::vector<Candle>& candles, std::string_view strategy, double th,
               SimResult& r) {
    const CombinationLines lines =
        encodeCombination(kStamp, strategy, th, static_cast<int64_t>(candles.size()), r, true);
    results_.write(lines.row);
    for (const std::optional<std::string>& line : lines.trades) trades_.write(line);
    return 1 + lines.trades.size();
  }

 private:
  static constexpr RecordStamp kStamp{"2026-12-15T04:43:16Z", "vm", "BTC-USDT-SWAP", "1h"};

  DevNull results_;
  DevNull trades_;
};

// Every setting of the grid on one series, each written as it is made; the
// indicators are derived once, as the driver does.
size_t simulateAndWrite(const std::vector<Candle>& candles, Sink& sink) {
  const PreparedSeries series(candles);
  size_t lines = 0;
  for (std::string_view strategy : kStrategies) {
    for (double th : kThresholds) {
      SimResult r = simulatePrepared(series, strategy, th);
      lines += sink.write(candles, strategy, th, r);
    }
  }
  return lines;
}

void report(benchmark::State& state, size_t allocsBefore, size_t lines) {
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(heapAllocations() - allocsBefore), benchmark::Counter::kAvgIterations);
  if (lines > 0) state.counters["lines"] = static_cast<double>(lines);
}

void BM_WholeDownload(benchmark::State& state) {
  const std::string body = recordedReply();
  if (candlesOf(body).empty()) {
    state.SkipWithError("recorded reply does not decode");
    return;
  }
  Sink sink;
  size_t lines = 0;
  const size_t before = heapAllocations();
  for (auto _ : state) {
    std::vector<Candle> candles = candlesOf(body);
    lines = simulateAndWrite(candles, sink);
  }
  report(state, before, lines);
}
BENCHMARK(BM_WholeDownload)->Unit(benchmark::kMicrosecond);

void BM_DecodeToCandles(benchmark::State& state) {
  const std::string body = recordedReply();
  const size_t before = heapAllocations();
  for (auto _ : state) benchmark::DoNotOptimize(candlesOf(body));
  report(state, before, 0);
}
BENCHMARK(BM_DecodeToCandles)->Unit(benchmark::kMicrosecond);

void BM_RowsToCandles(benchmark::State& state) {
  CandleResp resp;
  if (!decodeJSON(recordedReply(), resp)) {
    state.SkipWithError("recorded reply does not decode");
    return;
  }
  const size_t before = heapAllocations();
  for (auto _ : state) benchmark::DoNotOptimize(candlesFromRows(resp.Data));
  report(state, before, 0);
}
BENCHMARK(BM_RowsToCandles)->Unit(benchmark::kMicrosecond);

void BM_SimulateAndWrite(benchmark::State& state) {
  const std::vector<Candle> candles = candlesOf(recordedReply());
  if (candles.empty()) {
    state.SkipWithError("recorded reply does not decode");
    return;
  }
  Sink sink;
  size_t lines = 0;
  const size_t before = heapAllocations();
  for (auto _ : state) lines = simulateAndWrite(candles, sink);
  report(state, before, lines);
}
BENCHMARK(BM_SimulateAndWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvarent

BENCHMARK_MAIN();
