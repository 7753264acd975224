/*
 * Runs the shared retry loop. One request built from url and policy is sent up to policy.attempts
 * times. accept judges a reply only when one arrived; otherwise the client's error is the outcome.
 */
#include "tolvarent/exchange/retry.h"

#include <utility>

namespace tolvarent {

Result<void> getWithRetries(HttpClient& client, const std::string& url, const RetryPolicy& policy,
                            Sleeper& sleep, ProgressObserver& progress, const ReplyCheck& accept) {
  const HttpGet request{
      .url = url, .errorBodyLimit = policy.errorBodyLimit, .timeout = policy.attemptTimeout};
  Error last;
  for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
    Result<HttpReply> reply = client.get(request);
    Result<void> outcome = reply ? accept(*reply) : std::unexpected(std::move(reply.error()));
    if (outcome) return {};
    last = std::move(outcome.error());
    // Pauses grow linearly: a 100ms step gives 100, 200 and 300ms, and the last failure is paused
    // for too.
    const std::chrono::milliseconds pause = attempt * policy.pauseStep;
    progress.retrying(attempt, policy.attempts, pause, last.text);
    sleep.sleepFor(pause);
  }
  return std::unexpected(std::move(last));
}

}  // namespace tolvarent
