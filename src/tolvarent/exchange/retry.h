// Requests to the exchange with their retries: one loop for every endpoint,
// each endpoint giving its own policy as data.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "tolvarent/common/error.h"
#include "tolvarent/common/progress_observer.h"
#include "tolvarent/common/sleeper.h"
#include "tolvarent/exchange/http_client.h"

namespace tolvarent {

struct RetryPolicy {
  int attempts = 3;
  // The pause after failed attempt n is n x pauseStep, the last one's too.
  std::chrono::milliseconds pauseStep{};
  // Each attempt's limit as a whole, in place of the client's own; unset:
  // the client's.
  std::optional<std::chrono::nanoseconds> attemptTimeout{};
  // As HttpGet::errorBodyLimit.
  std::optional<std::size_t> errorBodyLimit{};
};

// Judges one reply: success, or the error that makes the attempt a failure.
using ReplyCheck = std::function<Result<void>(const HttpReply&)>;

// Makes up to policy.attempts GET requests for `url` with `client` and
// returns at the first whose reply `accept` takes. An attempt fails with the
// client's own error when no reply arrives, or with `accept`'s error; each
// failure is announced to `progress` with its error and followed by its
// pause through `sleep`. After the last failure, returns its error
// unchanged: never wraps or counts errors.
Result<void> getWithRetries(HttpClient& client, const std::string& url, const RetryPolicy& policy,
                            Sleeper& sleep, ProgressObserver& progress, const ReplyCheck& accept);

}  // namespace tolvarent
