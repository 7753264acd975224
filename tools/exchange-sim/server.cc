#include "exchange-sim/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>

namespace tolvarent::exchange_sim {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr std::size_t kWorkers = 64;

std::optional<std::string> param(const httplib::Request& req, const char* key) {
  if (!req.has_param(key)) return std::nullopt;
  return req.get_param_value(key);
}

void send(const Reply& reply, Sleeper& sleeper, httplib::Response& res) {
  if (reply.delay.count() > 0) sleeper.sleepFor(reply.delay);
  res.status = reply.status;
  res.set_content(reply.body, reply.contentType.c_str());
}

}  // namespace

SimServer::SimServer(SimExchange& exchange, Sleeper& sleeper, RequestLog log)
    : http_(std::make_unique<httplib::Server>()) {
  configure(log);
  http_->Get("/api/v5/public/instruments",
             [&exchange, &sleeper](const httplib::Request& req, httplib::Response& res) {
               send(exchange.instruments(param(req, "instType")), sleeper, res);
             });
  http_->Get("/api/v5/market/candles",
             [&exchange, &sleeper](const httplib::Request& req, httplib::Response& res) {
               CandleQuery q{param(req, "instId"), param(req, "bar"), param(req, "limit")};
               send(exchange.candles(q), sleeper, res);
             });
  http_->Get("/api/v5/public/funding-rate-history",
             [&exchange, &sleeper](const httplib::Request& req, httplib::Response& res) {
               send(exchange.fundingRateHistory(param(req, "instId"), param(req, "limit")), sleeper,
                    res);
             });
}

SimServer::SimServer(const ReplayArchive& archive, Sleeper& sleeper, RequestLog log)
    : http_(std::make_unique<httplib::Server>()) {
  configure(log);
  // Looked up by the target as sent, query included: a stored reply answers
  // exactly its own request.
  http_->Get(".*", [&archive, &sleeper](const httplib::Request& req, httplib::Response& res) {
    send(replayReply(archive, req.target), sleeper, res);
  });
}

void SimServer::configure(const RequestLog& log) {
  // The library's default also sets SO_REUSEPORT, which would let a second
  // simulator share a port already in use, each answering some requests.
  // Quick restarts still work through SO_REUSEADDR.
  http_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // cpp-httplib closes a kept-alive connection after five requests; a web
  // server in front of an exchange keeps it for far more, and the program
  // holds one connection for a whole run. Keep it as long as the client does.
  // A kept connection holds a worker for as long, so there are enough
  // workers for the shards of a scale-out run on one machine.
  http_->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  http_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // Replies go out uncompressed. cpp-httplib compresses a body whenever the
  // client accepts it and prefers brotli, which costs a tenth of a second or
  // more per candle reply: the simulator would spend its machine's CPU there
  // instead of standing in for a far exchange. The request is the server's
  // own (non-const) object, so dropping the header before routing is sound.
  http_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  if (log) {
    http_->set_logger([log](const httplib::Request& req, const httplib::Response& res) {
      log(req.method + " " + req.target + " -> " + std::to_string(res.status) + " (" +
          std::to_string(res.body.size()) + " bytes)");
    });
  }
}

SimServer::~SimServer() = default;

Result<int> SimServer::bindLoopback(int port) {
  errno = 0;
  int bound = port == 0 ? http_->bind_to_any_port(kLoopback)
                        : (http_->bind_to_port(kLoopback, port) ? port : -1);
  if (bound < 0) {
    std::string why = errno != 0 ? std::strerror(errno) : "bind failed";
    return fail("cannot listen on " + std::string(kLoopback) + ":" + std::to_string(port) + ": " +
                why);
  }
  return bound;
}

void SimServer::run() {
  {
    std::lock_guard lock(mu_);
    if (stopRequested_) return;
    state_ = State::kRunning;
  }
  http_->listen_after_bind();
  {
    std::lock_guard lock(mu_);
    state_ = State::kDone;
  }
  cv_.notify_all();
}

void SimServer::stop() {
  std::unique_lock lock(mu_);
  stopRequested_ = true;
  // The listener ignores a stop that arrives before it has started
  // listening, so keep asking until run() is over.
  while (state_ == State::kRunning) {
    http_->stop();
    cv_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

}  // namespace tolvarent::exchange_sim
