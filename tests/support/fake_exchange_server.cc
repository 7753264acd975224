#include "support/fake_exchange_server.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>

namespace tolvarent::testing {
namespace {

// Bounds a stalled body when a test forgets to give up on it.
constexpr std::chrono::seconds kLongestStall{10};

constexpr std::size_t kPiece = 64 * 1024;

// cpp-httplib files the connection's addresses among the request headers;
// they were not sent by the client.
bool isConnectionInfo(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

FakeExchangeServer::FakeExchangeServer() {
  server_.set_keep_alive_max_count(1'000'000);
  // No 40 ms wait (Nagle against delayed ACKs) between header and body writes.
  server_.set_tcp_nodelay(true);
  // Stopping waits for idle kept-alive connections to time out.
  server_.set_keep_alive_timeout(1);
  server_.Get(".*",
              [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("fake exchange: cannot bind to 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only reaches a server that is already running.
  while (!server_.is_running()) std::this_thread::yield();
}

FakeExchangeServer::~FakeExchangeServer() { stop(); }

void FakeExchangeServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void FakeExchangeServer::enqueue(std::vector<ScriptedReply> replies) {
  std::lock_guard lock(mutex_);
  for (ScriptedReply& r : replies) queue_.push_back(std::move(r));
}

void FakeExchangeServer::answerAlways(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  always_ = std::move(reply);
}

std::string FakeExchangeServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> FakeExchangeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeExchangeServer::connections() const {
  std::lock_guard lock(mutex_);
  std::set<int> ports;
  for (const RecordedRequest& r : requests_) ports.insert(r.clientPort);
  return ports.size();
}

ScriptedReply FakeExchangeServer::next() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    if (always_) return *always_;
    ScriptedReply missing;
    missing.status = 599;
    missing.body = "no scripted reply";
    return missing;
  }
  ScriptedReply r = std::move(queue_.front());
  queue_.pop_front();
  return r;
}

std::size_t FakeExchangeServer::record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  const std::size_t q = req.target.find('?');
  r.path = req.target.substr(0, q);
  r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  r.params.assign(req.params.begin(), req.params.end());
  for (const auto& [name, value] : req.headers) {
    if (!isConnectionInfo(name)) r.headers.emplace_back(name, value);
  }
  r.clientPort = req.remote_port;
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(r));
  return requests_.size() - 1;
}

void FakeExchangeServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  stopping_cv_.wait_for(lock, d, [this] { return stopping_; });
}

void FakeExchangeServer::answer(const httplib::Request& req, httplib::Response& res) {
  const std::size_t index = record(req);
  ScriptedReply reply = next();
  pause(reply.delay);
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (reply.streamed || reply.stallAfter || reply.closeAfter) {
    stream(std::move(reply), index, res);
  } else {
    res.set_content(reply.body, reply.contentType);
  }
}

// Announces the whole body, sends it in pieces up to the point where the
// reply stalls or closes, and counts what was written.
void FakeExchangeServer::stream(ScriptedReply reply, std::size_t index, httplib::Response& res) {
  const std::size_t end =
      std::min(reply.body.size(), reply.stallAfter.value_or(reply.closeAfter.value_or(SIZE_MAX)));
  const bool stall = reply.stallAfter.has_value();
  auto body = std::make_shared<std::string>(std::move(reply.body));
  auto provide = [this, body, end, stall, index](std::size_t offset, std::size_t length,
                                                 httplib::DataSink& sink) {
    if (offset < end) {
      const std::size_t n = std::min({length, end - offset, kPiece});
      if (!sink.write(body->data() + offset, n)) return false;
      std::lock_guard lock(mutex_);
      requests_[index].bodyBytesSent += n;
      return true;
    }
    if (stall) pause(kLongestStall);
    return false;  // ends the connection with the body unfinished
  };
  res.set_content_provider(body->size(), reply.contentType, std::move(provide));
}

}  // namespace tolvarent::testing
