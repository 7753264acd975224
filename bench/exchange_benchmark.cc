// Costs of one candle download: decoding a 300-row reply (made up, and one
// recorded from exchange-sim, about 25 KB each), turning rows into sorted
// candles, and the whole download from a local server over a kept
// connection.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fake_exchange_server.h"
#include "support/recording_sleeper.h"
#include "tolvarent/exchange/candles.h"
#include "tolvarent/exchange/envelopes.h"
#include "tolvarent/exchange/json_decode.h"

namespace tolvarent {
namespace {

constexpr int kRows = 300;

// Builds kRows rows newest first, with open times one minute apart: the first row opens at
// 1'700'000'000'000 + 299 × 60'000 = 1'700'017'940'000 and the last at 1'700'000'000'000, and all
// rows share the same nine price and volume strings.
std::vector<std::vector<std::string>> rowsNewestFirst() {
  std::vector<std::vector<std::string>> rows;
  for (int i = kRows - 1; i >= 0; --i) {
    rows.push_back({std::to_string(1'700'000'000'000 + int64_t{i} * 60'000), "67432.1", "67500.25",
                    "67400.5", "67450.75", "12.3456", "832345.1", "832345.1", "1"});
  }
  return rows;
}

std::string replyBody() {
  std::string body = R"({"code":"0","msg":"","data":[)";
  for (const auto& row : rowsNewestFirst()) {
    // The first row follows the opening bracket directly, so the last character written decides
    // whether a comma is needed.
    body += body.back() == '[' ? "[" : ",[";
    // Every field is written as a JSON string, with a comma before all but the first.
    for (std::size_t i = 0; i < row.size(); ++i) body += (i ? ",\"" : "\"") + row[i] + "\"";
    body += "]";
  }
  return body + "]}";
}

void decodeRepeatedly(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    // A fresh envelope each iteration makes every decode start from empty rows.
    CandleResp resp;
    benchmark::DoNotOptimize(decodeJSON(body, resp));
    benchmark::DoNotOptimize(resp.Data.data());
  }
  // Bytes per iteration times iterations lets the library report decode throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_DecodeCandleReply(benchmark::State& state) { decodeRepeatedly(state, replyBody()); }
BENCHMARK(BM_DecodeCandleReply);

void BM_DecodeRecordedCandleReply(benchmark::State& state) {
  std::ifstream file(TOLVARENT_RECORDED_CANDLES, std::ios::binary);
  const std::string body{std::istreambuf_iterator<char>(file), {}};
  CandleResp check;
  // The recorded file is decoded once before timing; a missing file or a row count other than
  // kRows skips the benchmark instead of timing an error path.
  if (!decodeJSON(body, check) || check.Data.size() != static_cast<std::size_t>(kRows)) {
    state.SkipWithError("recorded reply missing or not 300 rows");
    return;
  }
  decodeRepeatedly(state, body);
}
BENCHMARK(BM_DecodeRecordedCandleReply);

void BM_CandlesFromRows(benchmark::State& state) {
  const auto rows = rowsNewestFirst();
  for (auto _ : state) benchmark::DoNotOptimize(candlesFromRows(rows));
}
BENCHMARK(BM_CandlesFromRows);

void BM_FetchCandlesFromLocalServer(benchmark::State& state) {
  testing::FakeExchangeServer server;
  // Uncompressed: the fake server's brotli would dominate the timing.
  server.answerAlways({.body = replyBody(), .streamed = true});
  // The client is made once, outside the loop, so every iteration fetches through the same client.
  auto client = newHttpClient(std::chrono::seconds(20), noProgress());
  testing::RecordingSleeper sleeper;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fetchOKXCandles(*client, "BTC-USDT-SWAP", "1m", kRows, server.origin(),
                                             sleeper, noProgress()));
  }
}
BENCHMARK(BM_FetchCandlesFromLocalServer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvarent

BENCHMARK_MAIN();
