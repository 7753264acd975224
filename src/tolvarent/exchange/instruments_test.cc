/*
 * Tests fetchInstruments and getJSON through a table of cases. Each case scripts the fake server's
 * replies and gives the pauses the recording sleeper must see. It ends with either the expected
 * list or the exact error text. runCases wraps a real client in a recording client that checks
 * every request asked for 35 s and can put a shorter deadline in their place. The cases cover
 * status handling, retried decode failures, envelope codes that end at once, success envelope
 * shapes, per-attempt deadlines, partly read failure bodies and transport errors.
 */
#include "tolvarent/exchange/instruments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/fake_exchange_server.h"
#include "support/fetch_cases.h"
#include "support/printers.h"
#include "support/recording_http_client.h"
#include "support/recording_sleeper.h"

namespace tolvarent {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using testing::failure;
using testing::FakeExchangeServer;
using testing::FetchCase;
using testing::RecordedRequest;
using testing::RecordingHttpClient;
using testing::RecordingSleeper;
using testing::runFetchCases;
using testing::ScriptedReply;

constexpr auto kGenerous = 30s;
const std::vector<nanoseconds> kNoPause;
// Pauses are attempt × 700 ms, with one after the third failure too, so three failures give all
// three.
const std::vector<nanoseconds> kAllPauses{700ms, 1400ms, 2100ms};

// The second instrument is lowercase with a "Suspend" state, and the first carries an extra
// "lever" key. kList expects both as sent, minus lever, showing the list is neither filtered nor
// normalised.
const std::string kListBody =
    R"({"code":"0","msg":"","data":[)"
    R"({"instId":"BTC-USDT-SWAP","state":"live","settleCcy":"USDT","ctType":"linear","lever":"125"},)"
    R"({"instId":"btc-usd-swap","state":"Suspend","settleCcy":"BTC","ctType":"inverse"}]})";
const std::vector<Instrument> kList{{"BTC-USDT-SWAP", "live", "USDT", "linear"},
                                    {"btc-usd-swap", "Suspend", "BTC", "inverse"}};

using Case = FetchCase<std::vector<Instrument>>;
const auto error = failure<std::vector<Instrument>>;

// Each case fetches the list and also checks that every request asked for
// 35 s. `deadline` stands in for those 35 s where a case runs into it.
void runCases(const std::vector<Case>& cases, std::optional<nanoseconds> deadline = {}) {
  runFetchCases(cases, {"/api/v5/public/instruments", "instType=SWAP"},
                [deadline](const std::string& origin, Sleeper& sleeper) {
                  // A real client for each call of the lambda, wrapped so its requests can be
                  // checked afterwards.
                  auto real = newHttpClient(kGenerous, noProgress());
                  RecordingHttpClient client(*real, deadline);
                  Result<std::vector<Instrument>> got =
                      fetchInstruments(client, origin, sleeper, noProgress());
                  // Checked even when the fetch fails, so every attempt must have asked for 35 s.
                  for (const HttpGet& asked : client.requests()) EXPECT_EQ(asked.timeout, 35s);
                  return got;
                });
}

TEST(FetchInstruments, StatusDecidesWhetherTheBodyIsRead) {
  // A two-byte sequence starts at byte 199, so the 200-byte cut keeps only its first byte. The
  // expected error holds that lone byte unchanged.
  const std::string longBody = std::string(199, 'a') + "\xc3\xa9" + std::string(300, 'b');
  runCases({
      {"200", {{.status = 200, .body = kListBody}}, kNoPause, kList},
      {"299", {{.status = 299, .body = kListBody}}, kNoPause, kList},
      {"300 three times",
       {3, {.status = 300, .body = kListBody}},
       kAllPauses,
       error("http 300 " + kListBody.substr(0, 200))},
      {"same 503, long body cut at 200 bytes inside a character",
       {3, {.status = 503, .body = longBody}},
       kAllPauses,
       error("http 503 " + longBody.substr(0, 200))},
      {"empty failure body leaves a trailing blank",
       {3, {.status = 502}},
       kAllPauses,
       error("http 502 ")},
      {"the last failure is reported",
       {{.status = 500, .body = "first"},
        {.status = 429, .body = "second"},
        {.status = 404, .body = "third"}},
       kAllPauses,
       error("http 404 third")},
      {"failure then success",
       {{.status = 503, .body = "busy"}, {.body = kListBody}},
       {700ms},
       kList},
      {"failure body with a success envelope is not read",
       {{.status = 500, .body = kListBody}, {.body = R"({"code":"0","data":[]})"}},
       {700ms},
       std::vector<Instrument>{}},
  });
}

TEST(FetchInstruments, BodiesThatDoNotDecodeAreRetried) {
  const std::string html = "<html><head><title>502 Bad Gateway</title></head></html>";
  // Decode failures are retried like bad statuses. An HTML page with status 502 reports the
  // status, because the status is checked before any decoding.
  runCases({
      {"code as a number",
       {3, {.body = R"({"code":0,"msg":"","data":[]})"}},
       kAllPauses,
       error("wrong type at $.code: expected string, got number")},
      {"data as an object",
       {3, {.body = R"({"code":"0","data":{}})"}},
       kAllPauses,
       error("wrong type at $.data: expected array, got object")},
      {"HTML page with status 200",
       {3, {.body = html}},
       kAllPauses,
       error("invalid character '<' looking for beginning of value")},
      {"HTML page with status 502",
       {3, {.status = 502, .body = html}},
       kAllPauses,
       error("http 502 " + html)},
      {"empty body then success", {{.body = ""}, {.body = kListBody}}, {700ms}, kList},
  });
}

// Every case expects no pause and a single reply, since a bad code is never retried.
TEST(FetchInstruments, FailureCodeEndsAtOnce) {
  runCases({
      {"two zeros",
       {{.body = R"({"code":"00","msg":"odd"})"}},
       kNoPause,
       error("okx code=00 msg=odd")},
      {"leading blank",
       {{.body = R"({"code":" 0","msg":""})"}},
       kNoPause,
       error("okx code= 0 msg=")},
      {"empty code",
       {{.body = R"({"code":"","msg":"what"})"}},
       kNoPause,
       error("okx code= msg=what")},
      {"missing code",
       {{.body = R"({"msg":"no code","data":[]})"}},
       kNoPause,
       error("okx code= msg=no code")},
      {"exchange error",
       {{.body = R"({"code":"50011","msg":"Too Many Requests","data":[]})"}},
       kNoPause,
       error("okx code=50011 msg=Too Many Requests")},
      {"null body", {{.body = "null"}}, kNoPause, error("okx code= msg=")},
      {"bytes that are not UTF-8 in the message",
       {{.body = "{\"code\":\"50000\",\"msg\":\"a \xff\xfe b \xe2\x82 c \xed\xa0\x80 d\"}"}},
       kNoPause,
       error("okx code=50000 msg=a \ufffd\ufffd b \ufffd\ufffd c \ufffd\ufffd\ufffd d")},
  });
}

// A missing "data" key gives an empty list; one stray byte is replaced only inside its own string;
// text after the first complete JSON value is ignored.
TEST(FetchInstruments, SuccessEnvelopes) {
  runCases({
      {"empty data",
       {{.body = R"({"code":"0","msg":"","data":[]})"}},
       kNoPause,
       std::vector<Instrument>{}},
      {"no data key", {{.body = R"({"code":"0","msg":""})"}}, kNoPause, std::vector<Instrument>{}},
      {"a stray byte in one identifier spoils only that identifier",
       {{.body = "{\"code\":\"0\",\"data\":[{\"instId\":\"BTC-\x80USDT-SWAP\",\"state\":\"live\"},"
                 "{\"instId\":\"ETH-USDT-SWAP\"}]}"}},
       kNoPause,
       std::vector<Instrument>{{"BTC-\ufffdUSDT-SWAP", "live", "", ""},
                               {"ETH-USDT-SWAP", "", "", ""}}},
      {"trailing text after the envelope",
       {{.body = kListBody + "\n<!-- cached -->{"}},
       kNoPause,
       kList},
  });
}

// Each first attempt outlasts the 300 ms deadline. After one 700 ms pause, the second attempt
// succeeds.
TEST(FetchInstruments, EachAttemptHasItsOwnDeadline) {
  // A short deadline stands in for the 35 s one, whatever the client's own.
  runCases(
      {
          {"no status before the deadline",
           {{.body = kListBody, .delay = 5s}, {.body = kListBody}},
           {700ms},
           kList},
          {"body stalls past the deadline",
           {{.body = kListBody, .stallAfter = 20}, {.body = kListBody}},
           {700ms},
           kList},
      },
      300ms);
}

TEST(FetchInstruments, FailureBodiesAreReadOnlyInPart) {
  // 50,000,000 bytes is more than kMaxReplyBody. Since only the first 200 bytes of a failure body
  // are read, the error is the http one, not the body-size one.
  const std::string big = std::string(50'000'000, 'z');
  runCases({
      {"50 MB failure body",
       {3, {.status = 503, .body = big, .streamed = true}},
       kAllPauses,
       error("http 503 " + big.substr(0, 200))},
      {"failure body cut off by the connection closing",
       {3, {.status = 502, .body = std::string(1000, 'z'), .closeAfter = 50}},
       kAllPauses,
       error("http 502 " + std::string(50, 'z'))},
  });
}

TEST(FetchInstruments, TransportFailureNamesMethodAndUrl) {
  FakeExchangeServer server;
  // Every reply closes after 10 bytes of a success body, so all three attempts fail in transport
  // and the client's own error is returned.
  server.answerAlways({.body = kListBody, .closeAfter = 10});
  auto client = newHttpClient(kGenerous, noProgress());
  RecordingSleeper sleeper;
  const Result<std::vector<Instrument>> got =
      fetchInstruments(*client, server.origin(), sleeper, noProgress());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().text.starts_with("Get \"" + server.origin() +
                                           "/api/v5/public/instruments?instType=SWAP\": "))
      << got.error().text;
  EXPECT_EQ(sleeper.pauses(), kAllPauses);
  EXPECT_EQ(server.requests().size(), 3u);
}

// dst starts with values of its own, and the reply carries no "data". Code and Msg are replaced
// while the old Data stays, because only fields the body sets are written.
TEST(GetJSON, DecodesEveryAttemptIntoTheSameRecord) {
  FakeExchangeServer server;
  server.enqueue({{.body = R"({"code":"0","msg":"kept"})"}});
  auto client = newHttpClient(kGenerous, noProgress());
  RecordingSleeper sleeper;
  InstrumentResp dst{"x", "y", {{"A", "live", "USDT", "linear"}}};
  ASSERT_TRUE(getJSON(*client, server.origin() + "/any", dst, sleeper, noProgress()));
  EXPECT_EQ(dst, (InstrumentResp{"0", "kept", {{"A", "live", "USDT", "linear"}}}));
  EXPECT_EQ(sleeper.pauses(), kNoPause);
}

}  // namespace
}  // namespace tolvarent
