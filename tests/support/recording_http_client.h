// An HttpClient for tests that passes every request on to a real client and
// records it as it was asked for, so a test can see which time limit each
// request carried, and can stand a short limit in for a long one.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "tolvarent/exchange/http_client.h"

namespace tolvarent::testing {

class RecordingHttpClient final : public HttpClient {
 public:
  // `inner` must outlive this client. With `timeoutStandIn`, a request that
  // brings its own time limit is sent with the stand-in in its place.
  explicit RecordingHttpClient(HttpClient& inner,
                               std::optional<std::chrono::nanoseconds> timeoutStandIn = {})
      : inner_(inner), standIn_(timeoutStandIn) {}

  // Records `request` unchanged, then returns what `inner` returns.
  Result<HttpReply> get(const HttpGet& request) override;

  // Every request so far, as the caller asked for it, in order.
  std::vector<HttpGet> requests() const;

 private:
  HttpClient& inner_;
  std::optional<std::chrono::nanoseconds> standIn_;
  mutable std::mutex mu_;
  std::vector<HttpGet> requests_;
};

}  // namespace tolvarent::testing
