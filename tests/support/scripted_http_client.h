// An HttpClient for tests that answers from a script instead of a network:
// each request takes the next scripted outcome (a reply or the client's own
// error) and is recorded as it was asked for.
#pragma once

#include <deque>
#include <utility>
#include <vector>

#include "tolvarent/exchange/http_client.h"

namespace tolvarent::testing {

class ScriptedHttpClient final : public HttpClient {
 public:
  explicit ScriptedHttpClient(std::vector<Result<HttpReply>> script)
      : script_(script.begin(), script.end()) {}

  // The next scripted outcome; once the script is spent, the error
  // "script spent", which no code under test expects.
  Result<HttpReply> get(const HttpGet& request) override {
    requests_.push_back(request);
    if (script_.empty()) return fail("script spent");
    Result<HttpReply> next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

  // Every request so far, in order.
  const std::vector<HttpGet>& requests() const { return requests_; }

 private:
  std::deque<Result<HttpReply>> script_;
  std::vector<HttpGet> requests_;
};

}  // namespace tolvarent::testing
