/*
 * Tests getWithRetries with a scripted client that plays back one result per request, a sleeper
 * that records each pause, and a progress observer that records each retry announcement.
 */
#include "tolvarent/exchange/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/recording_progress.h"
#include "support/recording_sleeper.h"
#include "support/scripted_http_client.h"

namespace tolvarent {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using testing::RecordingProgress;
using testing::RecordingSleeper;
using testing::ScriptedHttpClient;

// Takes a reply whose body is "ok"; any other fails naming its body.
Result<void> acceptOK(const HttpReply& reply) {
  if (reply.body == "ok") return {};
  return fail("refused " + reply.body);
}

// reply stands for a received 200 reply carrying body; noReply stands for a client error with no
// reply at all.
Result<HttpReply> reply(std::string body) { return HttpReply{.status = 200, .body = body}; }
Result<HttpReply> noReply(std::string cause) { return fail(std::move(cause)); }

TEST(GetWithRetries, StopsAtTheFirstAcceptedReplyAndPausesAfterEveryFailure) {
  const RetryPolicy policy{.attempts = 3, .pauseStep = 100ms};
  // Each case gives the scripted results in order, the expected outcome, the pauses, and the retry
  // lines as attempt/total, pause, then error text; when all fail, the last error text is returned
  // as is.
  const struct {
    const char* name;
    std::vector<Result<HttpReply>> script;
    Result<void> want;
    std::vector<nanoseconds> pauses;
    std::vector<std::string> retries;
  } cases[] = {
      {"first reply taken", {reply("ok")}, {}, {}, {}},
      {"third reply taken",
       {reply("a"), noReply("Get \"u\": reset"), reply("ok")},
       {},
       {100ms, 200ms},
       {"1/3 100ms refused a", "2/3 200ms Get \"u\": reset"}},
      {"all refused: the last error unchanged, paused after it too",
       {reply("a"), reply("b"), noReply("Get \"u\": timed out")},
       fail("Get \"u\": timed out"),
       {100ms, 200ms, 300ms},
       {"1/3 100ms refused a", "2/3 200ms refused b", "3/3 300ms Get \"u\": timed out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpClient client(c.script);
    RecordingSleeper sleeper;
    RecordingProgress progress;
    const Result<void> got = getWithRetries(client, "u", policy, sleeper, progress, acceptOK);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) {
      EXPECT_EQ(got.error().text, c.want.error().text);
    }
    EXPECT_EQ(sleeper.pauses(), c.pauses);
    EXPECT_EQ(progress.retries, c.retries);
    // The request count equals the script length, so no request follows an accepted reply.
    EXPECT_EQ(client.requests().size(), c.script.size());
  }
}

// Every attempt, not only the first, carries the same URL, the policy's 35s as its timeout and the
// policy's error body limit.
TEST(GetWithRetries, EveryAttemptCarriesThePolicysLimits) {
  ScriptedHttpClient client({reply("a"), reply("b")});
  RecordingSleeper sleeper;
  RecordingProgress progress;
  const RetryPolicy policy{
      .attempts = 2, .pauseStep = 1ms, .attemptTimeout = 35s, .errorBodyLimit = 200};
  // Both bodies are refused, so the loop runs out after two attempts and returns an error.
  EXPECT_FALSE(getWithRetries(client, "https://x/list", policy, sleeper, progress, acceptOK));
  ASSERT_EQ(client.requests().size(), 2u);
  for (const HttpGet& r : client.requests()) {
    EXPECT_EQ(r.url, "https://x/list");
    EXPECT_EQ(r.timeout, nanoseconds(35s));
    EXPECT_EQ(r.errorBodyLimit, 200u);
  }
}

}  // namespace
}  // namespace tolvarent
