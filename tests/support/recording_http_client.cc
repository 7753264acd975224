#include "support/recording_http_client.h"

namespace tolvarent::testing {

Result<HttpReply> RecordingHttpClient::get(const HttpGet& request) {
  {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
  }
  HttpGet sent = request;
  if (standIn_ && sent.timeout) sent.timeout = standIn_;
  return inner_.get(sent);
}

std::vector<HttpGet> RecordingHttpClient::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace tolvarent::testing
