/*
 * Tests the libcurl client from newHttpClient against a local fake exchange server. Each test
 * queues scripted replies with enqueue or answerAlways and sends GETs through a real client. It
 * then checks the reply or error the client returned and what the server recorded: requests,
 * headers, body bytes sent and connections. Time-outs come in two sizes: a generous one meant
 * never to fire and a short one for tests that run into a time-out. Error texts are checked only
 * by their "Get \"url\": " prefix and a fragment of the cause, because the rest of the wording is
 * libcurl's.
 */
#include "tolvarent/exchange/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "support/fake_exchange_server.h"
#include "support/gzip.h"

namespace tolvarent {
namespace {

using namespace std::chrono_literals;
using testing::FakeExchangeServer;
using testing::RecordedRequest;
using testing::ScriptedReply;

// Long enough never to be reached where a test does not mean to reach it.
constexpr auto kGenerous = 30s;
// Short enough to keep tests quick where a test runs into it.
constexpr auto kShort = 300ms;

// Each test gets its own fake server, built with the fixture and gone with it.
class HttpClientTest : public ::testing::Test {
 protected:
  // Leaves HttpGet::timeout unset, so the client's own time-out applies to every request sent
  // through this helper.
  Result<HttpReply> get(HttpClient& client, const std::string& pathAndQuery,
                        std::optional<std::size_t> errorBodyLimit = std::nullopt) {
    return client.get({server.origin() + pathAndQuery, errorBodyLimit});
  }

  FakeExchangeServer server;
};

// Checks the exact set of header names, so any extra header of the client's own would fail this
// test.
TEST_F(HttpClientTest, SendsAPlainGetWithOnlyItsUserAgentOfItsOwn) {
  auto client = newHttpClient(kGenerous, noProgress());
  server.enqueue({{.body = "{}"}});
  ASSERT_TRUE(get(*client, "/api/v5/public/instruments?instType=SWAP"));

  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/api/v5/public/instruments");
  EXPECT_EQ(r.query, "instType=SWAP");
  // A multiset rather than a set, so a header sent twice also makes the comparison fail.
  std::multiset<std::string> names;
  for (const auto& [name, value] : r.headers) {
    names.insert(name);
    if (name == "User-Agent") {
      EXPECT_EQ(value, "tolvarent/1.0");
    }
    if (name == "Accept-Encoding") {
      EXPECT_NE(value, "");  // compression offered
    }
  }
  // Host, Accept and Accept-Encoding are libcurl's own.
  EXPECT_EQ(names, (std::multiset<std::string>{"Accept", "Accept-Encoding", "Host", "User-Agent"}));
}

TEST_F(HttpClientTest, RepliesOfAnyStatusAreValues) {
  struct Case {
    int status;
    std::string body;
  };
  // The statuses sit on both sides of the 200-299 range, and 404 has an empty body. This shows the
  // client turns no status into an error by itself.
  const Case cases[] = {{200, R"({"code":"0"})"},
                        {299, "ok"},
                        {300, "choose"},
                        {404, ""},
                        {503, "<html>busy</html>"}};
  // One client sends every case in turn.
  auto client = newHttpClient(kGenerous, noProgress());
  for (const Case& c : cases) {
    server.enqueue({{.status = c.status, .body = c.body}});
    const Result<HttpReply> r = get(*client, "/x");
    ASSERT_TRUE(r.has_value()) << c.status << ": " << r.error().text;
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
}

TEST_F(HttpClientTest, CompressedRepliesArriveDecompressed) {
  std::string body;
  // Repeats a candle-like row until the body reaches at least 100,000 bytes.
  while (body.size() < 100'000)
    body += R"(["1700000000000","67432.1","67500","67400","67450.5","12.5"],)";
  auto client = newHttpClient(kGenerous, noProgress());
  // Two replies that differ only in content type; each must come back byte for byte equal to the
  // original.
  server.enqueue({{.body = body, .contentType = "application/json"},
                  {.body = body, .contentType = "text/plain"}});
  for (int i = 0; i < 2; ++i) {
    const Result<HttpReply> r = get(*client, "/x");
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->body, body);
  }
}

TEST_F(HttpClientTest, ErrorBodyLimitKeepsTheStartOfAFailureReplyOnly) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::optional<std::size_t> limit;
    std::size_t wantBytes;
  };
  // The limit touches only statuses outside 200-299. A 300 with no Location is not followed, so it
  // is cut to 200 bytes, while a 5000-byte 200 is kept whole. closeAfter 50 ends the connection
  // after 50 bytes, and under a limit that only shortens the body to 50 bytes.
  const Case cases[] = {
      {"short failure whole", {.status = 500, .body = std::string(150, 'x')}, 200, 150},
      {"exactly the limit", {.status = 500, .body = std::string(200, 'x')}, 200, 200},
      {"unfollowed redirect cut", {.status = 300, .body = std::string(5000, 'x')}, 200, 200},
      {"success whole", {.status = 200, .body = std::string(5000, 'x')}, 200, 5000},
      {"no limit", {.status = 503, .body = std::string(5000, 'x')}, std::nullopt, 5000},
      {"closed part way only shortens",
       {.status = 502, .body = std::string(1000, 'x'), .closeAfter = 50},
       200,
       50},
  };
  auto client = newHttpClient(kGenerous, noProgress());
  for (const Case& c : cases) {
    server.enqueue({c.reply});
    const Result<HttpReply> r = get(*client, "/x", c.limit);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text;
    EXPECT_EQ(r->status, c.reply.status) << c.name;
    EXPECT_EQ(r->body, std::string(c.wantBytes, 'x')) << c.name;
  }
}

TEST_F(HttpClientTest, FailureBodyPastTheLimitIsNotRead) {
  // 30,000,000 bytes is below kMaxReplyBody (33,554,432), so the unlimited request reads it whole.
  // Any shortfall in bytes sent then comes from the limit alone.
  const std::string big(30'000'000, 'x');  // below the body cap
  server.enqueue({{.status = 503, .body = big, .streamed = true},
                  {.status = 503, .body = big, .streamed = true}});
  auto client = newHttpClient(kGenerous, noProgress());
  const Result<HttpReply> limited = get(*client, "/x", 200);
  const Result<HttpReply> whole = get(*client, "/x");
  // The server is stopped before its records are read, so its writes for both replies have ended.
  server.stop();
  ASSERT_TRUE(limited.has_value()) << limited.error().text;
  ASSERT_TRUE(whole.has_value()) << whole.error().text;
  EXPECT_EQ(limited->body, big.substr(0, 200));
  EXPECT_EQ(whole->body.size(), big.size());
  // The client stopped reading, so the server could not write it all.
  const std::vector<RecordedRequest> requests = server.requests();
  EXPECT_LT(requests[0].bodyBytesSent, big.size());
  EXPECT_EQ(requests[1].bodyBytesSent, big.size());
}

// The cap counts decompressed bytes and stops the transfer there, so a
// compression bomb is no more held in memory than a long plain body.
TEST_F(HttpClientTest, BodiesPastTheCapAreNotRead) {
  // Decompresses to 2 * kMaxReplyBody, that is 64 MiB of one byte, from a small gzip stream.
  const std::string bomb = testing::gzipRepeated('[', 2 * kMaxReplyBody);
  EXPECT_LT(bomb.size(), 200'000u);  // a real bomb: small on the wire
  // The three replies hold exactly the cap, one byte over it, and the bomb.
  std::vector<ScriptedReply> replies(3, {.streamed = true});
  replies[0].body.assign(kMaxReplyBody, 'x');
  replies[1].body.assign(kMaxReplyBody + 1, 'x');
  replies[2].body = bomb;
  replies[2].headers = {{"Content-Encoding", "gzip"}};
  server.enqueue(std::move(replies));
  auto client = newHttpClient(kGenerous, noProgress());
  const Result<HttpReply> whole = get(*client, "/x");
  ASSERT_TRUE(whole.has_value()) << whole.error().text;
  // A body of exactly kMaxReplyBody bytes is still accepted; only a longer one fails.
  EXPECT_EQ(whole->body.size(), kMaxReplyBody);
  for (const char* name : {"one byte past", "gzip bomb"}) {
    const Result<HttpReply> r = get(*client, "/x");
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().text, "Get \"" + server.origin() + "/x\": reply body larger than 32 MiB")
        << name;
  }
}

TEST_F(HttpClientTest, FailuresNameMethodUrlAndCause) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::optional<std::size_t> limit;
    std::string cause;  // a part of libcurl's message
  };
  const std::string body(1000, 'x');
  // With the 300 ms client, a 10 s delay or a stall after 10 bytes always times out. A limit does
  // not turn a stalled or closed success body into a reply. Nor does a closed failure body become
  // one when no limit is set.
  const Case cases[] = {
      {"no status in time", {.body = "{}", .delay = 10s}, std::nullopt, "timed out"},
      {"body stalls", {.body = body, .stallAfter = 10}, std::nullopt, "timed out"},
      {"stall in a success body despite a limit",
       {.body = body, .stallAfter = 10},
       200,
       "timed out"},
      {"closed part way", {.body = body, .closeAfter = 10}, std::nullopt, "transfer closed"},
      {"closed part way in a success body despite a limit",
       {.body = body, .closeAfter = 10},
       200,
       "transfer closed"},
      {"closed part way in a failure body without a limit",
       {.status = 502, .body = body, .closeAfter = 10},
       std::nullopt,
       "transfer closed"},
  };
  // A redirect's target that never answers is no failure reply, limit or not.
  for (std::optional<std::size_t> limit :
       {std::optional<std::size_t>(), std::optional<std::size_t>(200)}) {
    // The 302 is followed to a target that waits 10 s. The time-out therefore fires before any
    // reply the limit could apply to.
    server.enqueue({{.status = 302, .body = "moved", .headers = {{"Location", "/slow"}}},
                    {.body = "{}", .delay = 10s}});
    // The short-time-out client is a temporary; it lives to the end of this full expression, long
    // enough for the call.
    const Result<HttpReply> r = get(*newHttpClient(kShort, noProgress()), "/x", limit);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text.find("timed out"), std::string::npos) << r.error().text;
  }
  // One short-time-out client serves all the cases in turn.
  auto client = newHttpClient(kShort, noProgress());
  for (const Case& c : cases) {
    server.enqueue({c.reply});
    // A URL with a query, so the error prefix must quote the URL in full, query included.
    const std::string url = server.origin() + "/api/v5/market/candles?instId=A&bar=1m&limit=300";
    const Result<HttpReply> r = client->get({url, c.limit});
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().text.starts_with("Get \"" + url + "\": ")) << r.error().text;
    EXPECT_NE(r.error().text.find(c.cause), std::string::npos) << r.error().text;
  }
}

TEST_F(HttpClientTest, ARequestsOwnTimeOutReplacesTheClients) {
  // The first reply waits 10 s and the second 600 ms, which is longer than kShort (300 ms) but far
  // inside kGenerous.
  server.enqueue({{.body = "late", .delay = 10s}, {.body = "in time", .delay = 600ms}});
  // A generous client with a 300 ms request time-out gives up on the 10 s reply.
  const Result<HttpReply> cut = newHttpClient(kGenerous, noProgress())
                                    ->get({.url = server.origin() + "/x", .timeout = kShort});
  ASSERT_FALSE(cut.has_value());
  EXPECT_NE(cut.error().text.find("timed out"), std::string::npos) << cut.error().text;
  // A 300 ms client with a generous request time-out waits out the 600 ms reply, so the request's
  // own limit replaces the client's.
  const Result<HttpReply> waited = newHttpClient(kShort, noProgress())
                                       ->get({.url = server.origin() + "/x", .timeout = kGenerous});
  ASSERT_TRUE(waited.has_value()) << waited.error().text;
  EXPECT_EQ(waited->body, "in time");
}

// No fixture here: the server lives only inside the inner scope. Its origin then names a port that
// no server listens on any more.
TEST(HttpClient, RefusedConnectionIsAnError) {
  std::string origin;
  {
    FakeExchangeServer gone;
    origin = gone.origin();
  }
  auto client = newHttpClient(kGenerous, noProgress());
  const Result<HttpReply> r = client->get({origin + "/x", std::nullopt});
  ASSERT_FALSE(r.has_value());
  // Only the prefix is checked, since the cause's wording is libcurl's.
  EXPECT_TRUE(r.error().text.starts_with("Get \"" + origin + "/x\": ")) << r.error().text;
}

TEST_F(HttpClientTest, FollowsFewRedirectsAndOnlyToHttp) {
  auto client = newHttpClient(kGenerous, noProgress());
  server.enqueue(
      {{.status = 302, .headers = {{"Location", "/moved?instType=SWAP"}}}, {.body = "here"}});
  const Result<HttpReply> moved = get(*client, "/x");
  ASSERT_TRUE(moved.has_value()) << moved.error().text;
  EXPECT_EQ(moved->body, "here");
  // The redirect target keeps both its path and its query.
  EXPECT_EQ(server.requests().back().path, "/moved");
  EXPECT_EQ(server.requests().back().query, "instType=SWAP");

  // file: and ftp: targets are refused, so each of the two GETs fails.
  server.enqueue({{.status = 302, .headers = {{"Location", "file:///etc/passwd"}}},
                  {.status = 301, .headers = {{"Location", "ftp://127.0.0.1/x"}}}});
  EXPECT_FALSE(get(*client, "/x").has_value());
  EXPECT_FALSE(get(*client, "/x").has_value());

  const std::size_t before = server.requests().size();
  // Every request from here on is answered with another redirect.
  server.answerAlways({.status = 302, .headers = {{"Location", "/again"}}});
  const Result<HttpReply> loop = get(*client, "/x");
  ASSERT_FALSE(loop.has_value());
  EXPECT_NE(loop.error().text.find("redirects"), std::string::npos) << loop.error().text;
  // The first request plus five followed redirects gives six requests; the sixth redirect is not
  // followed, and the error names redirects.
  EXPECT_EQ(server.requests().size() - before, 6u);  // the request and 5 redirects
}

// Twenty requests from one client must all arrive over a single server connection.
TEST_F(HttpClientTest, ConsecutiveRequestsShareOneConnection) {
  auto client = newHttpClient(kGenerous, noProgress());
  server.answerAlways({.body = R"({"code":"0"})"});
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(get(*client, "/x?i=" + std::to_string(i)));
  EXPECT_EQ(server.requests().size(), 20u);
  EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
}  // namespace tolvarent
