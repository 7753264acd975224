// A misbehaving exchange. Each candle fault is bound to one download, so the
// client's retry pauses are paid a few times only. A failed download must
// give exactly one error row with the failure's text and leave every other
// download as in the recorded run; a failed instrument list must end the
// run before any file is touched.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace tolvarent::e2e {
namespace {

using nlohmann::json;

using Download = std::pair<std::string, std::string>;  // instrument, interval label

// The label of the grid's bar size number `i`, and the exchange's code of
// the bar size labelled `label`.
std::string label(std::size_t i) { return std::string(kIntervals.at(i).label); }
std::string barOf(const std::string& label) {
  for (const Interval& iv : kIntervals) {
    if (iv.label == label) return std::string(iv.bar);
  }
  ADD_FAILURE() << "no bar size labelled " << label;
  return "";
}

// The result lines of the recorded run, by download (first sweep of an id).
std::map<Download, std::vector<std::string>> recordedRows() {
  std::map<Download, std::vector<std::string>> rows;
  std::set<Download> complete;
  for (const std::string& line : splitLines(slurp(kGoldenDir / "sweep.jsonl"))) {
    json row = json::parse(line);
    Download d{row.at("inst_id"), row.at("interval")};
    if (complete.contains(d)) continue;
    rows[d].push_back(line);
    if (rows[d].size() == kSettings) complete.insert(d);
  }
  return rows;
}

// An error row with everything but the error text, as the program writes it.
std::string errorRowHead(const Download& d) {
  return R"({"run_at":"RUN_AT","host":"HOST","provider":"okx_public","inst_id":")" + d.first +
         R"(","interval":")" + d.second +
         R"(","strategy":"","threshold":0,"candles":0,"metrics":{"trades":0,"wins":0,"losses":0,)"
         R"("win_rate":0,"realized_roi_pct":0,"max_drawdown_pct":0},"error":")";
}

// How a failed download's error text must look: exact, and where given, a
// piece of the line as written (the escaped form of what the text holds).
struct Failure {
  std::string fault;
  std::string exact;      // the whole error text
  std::string rawNeedle;  // a piece of the line as written, or empty
  int requests;           // candle requests the download takes
};

class FailedDownloads : public EndToEndTest {};

TEST_F(FailedDownloads, OneErrorRowEachTheRestAsRecorded) {
  const std::map<Download, Failure> failures = {
      {{"BTC-USDT-SWAP", label(0)}, {"429", "okx code=50011 msg=Too Many Requests", "", 3}},
      {{"BTC-USDT-SWAP", label(1)},
       {"code", "okx code=50026 msg=System error. Try again later.", "", 3}},
      // An HTML page at status 503: the reader trips over the '<', which the
      // writer escapes, and the text names the status.
      {{"BTC-USDT-SWAP", label(2)},
       {"5xx", "http 503: invalid character '<' looking for beginning of value", R"(\u003c)", 3}},
      {{"BTC-USDT-SWAP", label(3)}, {"truncated", "unexpected end of JSON input", "", 3}},
      {{"BTC-USDT-SWAP", label(4)}, {"fewrows", "candles too few: 79", "", 1}},
      {{"ETH-USDT-SWAP", label(kIntervals.size() - 1)}, {"fewrows:0", "candles too few: 0", "", 1}},
  };
  std::vector<std::string> exchange = kGoldenExchange;
  exchange.push_back("--log");
  for (const auto& [d, f] : failures) {
    exchange.insert(exchange.end(), {"--fault", d.first + "@" + barOf(d.second) + "=" + f.fault});
  }
  // Fails twice, then answers: the third attempt's candles count.
  const Download flaky{"BTC-USDT-SWAP", label(kIntervals.size() - 2)};
  exchange.insert(exchange.end(),
                  {"--fault", flaky.first + "@" + barOf(flaky.second) + "=flaky:2"});
  ASSERT_NO_FATAL_FAILURE(startExchange(exchange));

  Outcome o = run({"-max-symbols", "2", "-out", "sweep.jsonl"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  json summary = json::parse(o.out);
  std::vector<std::string> lines = splitLines(
      maskRunFields(slurp(path("sweep.jsonl")), summary.at("run_at"), summary.at("host")));

  std::map<Download, std::vector<std::string>> recorded = recordedRows();
  std::size_t at = 0;
  long long trades = 0, wins = 0, losses = 0;
  double roi = 0;
  for (const std::string inst : {"BTC-USDT-SWAP", "ETH-USDT-SWAP"}) {
    for (const Interval& iv : kIntervals) {
      const std::string interval(iv.label);
      Download d{inst, interval};
      SCOPED_TRACE(inst + " " + interval);
      auto failure = failures.find(d);
      if (failure == failures.end()) {
        ASSERT_LE(at + kSettings, lines.size());
        for (const std::string& want : recorded.at(d)) {
          EXPECT_EQ(lines[at], want);
          json m = json::parse(lines[at++]).at("metrics");
          trades += m.at("trades").get<long long>();
          wins += m.at("wins").get<long long>();
          losses += m.at("losses").get<long long>();
          roi += m.at("realized_roi_pct").get<double>();
        }
        continue;
      }
      ASSERT_LT(at, lines.size());
      const std::string& line = lines[at++];
      const Failure& f = failure->second;
      ASSERT_TRUE(line.starts_with(errorRowHead(d))) << line;
      EXPECT_EQ(json::parse(line).at("error"), f.exact) << line;
      if (!f.rawNeedle.empty()) {
        EXPECT_NE(line.find(f.rawNeedle), std::string::npos) << line;
        EXPECT_EQ(line.find('<'), std::string::npos) << line;
      } else {
        EXPECT_EQ(line, errorRowHead(d) + f.exact + "\"}");
      }
    }
  }
  EXPECT_EQ(at, lines.size()) << "lines after the last download";

  EXPECT_EQ(summary.at("symbols"), 2);
  EXPECT_EQ(summary.at("failed"), failures.size());
  const std::size_t downloads = 2 * kIntervals.size();
  EXPECT_EQ(summary.at("combos"), kSettings * (downloads - failures.size()));
  EXPECT_EQ(summary.at("trades"), trades);
  EXPECT_EQ(summary.at("wins"), wins);
  EXPECT_EQ(summary.at("losses"), losses);
  EXPECT_EQ(summary.at("realized_roi_pct"), std::round(roi * 100) / 100);

  // Retries: three requests for a failed or flaky download, one otherwise,
  // and no request besides these and the instrument list.
  std::map<std::string, int> requests;
  for (const std::string& entry : splitLines(exchangeLog())) {
    ++requests[entry.substr(0, entry.find(" ->"))];
  }
  EXPECT_EQ(requests["GET /api/v5/public/instruments?instType=SWAP"], 1);
  EXPECT_EQ(requests.size(), 1 + downloads);
  for (const std::string inst : {"BTC-USDT-SWAP", "ETH-USDT-SWAP"}) {
    for (const Interval& iv : kIntervals) {
      Download d{inst, std::string(iv.label)};
      auto failure = failures.find(d);
      int want = 1;
      if (failure != failures.end()) want = failure->second.requests;
      if (d == flaky) want = 3;
      std::string target = "GET /api/v5/market/candles?instId=" + inst +
                           "&bar=" + std::string(iv.bar) + "&limit=300";
      EXPECT_EQ(requests[target], want) << target;
    }
  }
}

struct ListFailure {
  const char* fault;
  std::string error;
  std::size_t requests;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ListFailure& f, std::ostream* os) { *os << f.fault; }

// The first 200 bytes of the simulator's 503 page, which end with the first
// byte of a three-byte character.
std::string serviceUnavailableHead() {
  std::string head =
      "<html><head><title>503 Service Temporarily Unavailable</title></head>\n"
      "<body><h1>503 Service Temporarily Unavailable</h1>\n<p>The service is busy ";
  head.resize(199, '.');
  return head + "\xE2";
}

class FailedInstrumentList : public EndToEndTest,
                             public ::testing::WithParamInterface<ListFailure> {};

TEST_P(FailedInstrumentList, EndsWithStatus2BeforeAnyFileIsTouched) {
  ASSERT_NO_FATAL_FAILURE(startExchange({"--log", "--instruments-fault", GetParam().fault}));
  const std::string earlierRows = "{\"earlier\":\"run\"}\n", earlierTrades = "{\"earlier\":1}\n";
  std::ofstream(path("sweep.jsonl"), std::ios::binary) << earlierRows;
  std::ofstream(path("trades.jsonl"), std::ios::binary) << earlierTrades;

  Outcome o = run({"-out", "sweep.jsonl", "-trades-out", "trades.jsonl"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "fetch instruments failed: " + GetParam().error + "\n");
  EXPECT_EQ(slurp(path("sweep.jsonl")), earlierRows);
  EXPECT_EQ(slurp(path("trades.jsonl")), earlierTrades);
  std::vector<std::string> requests = splitLines(exchangeLog());
  EXPECT_EQ(requests.size(), GetParam().requests);
  for (const std::string& r : requests) {
    EXPECT_TRUE(r.starts_with("GET /api/v5/public/instruments?instType=SWAP -> ")) << r;
  }
}

const ListFailure kListFailures[] = {
    // A failure code ends the list download at once.
    {"code", "okx code=50026 msg=System error. Try again later.", 1},
    // A status outside 2xx: three attempts, the body cut at 200 bytes. Its
    // line breaks and the lone first byte of a character are shown escaped.
    {"5xx",
     "http 503 " + replaceAll(replaceAll(serviceUnavailableHead(), "\n", "\\n"), "\xE2", "\\xe2"),
     3},
};

INSTANTIATE_TEST_SUITE_P(Replies, FailedInstrumentList, ::testing::ValuesIn(kListFailures),
                         [](const ::testing::TestParamInfo<ListFailure>& info) {
                           return std::string(info.param.fault) == "5xx" ? "ServerError"
                                                                         : "FailureCode";
                         });

}  // namespace
}  // namespace tolvarent::e2e
