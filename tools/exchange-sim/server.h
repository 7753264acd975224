// The simulated exchange on the wire: an HTTP server on the loopback
// address that answers the two public endpoints from a SimExchange, or
// every stored request from a relay's archive, holding slow replies back
// through a Sleeper. Any other request gets a plain 404.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "exchange-sim/replay.h"
#include "exchange-sim/sim_exchange.h"
#include "tolvarent/common/error.h"
#include "tolvarent/common/sleeper.h"

namespace httplib {
class Server;
}

namespace tolvarent::exchange_sim {

// Receives one line per answered request, without a trailing newline.
using RequestLog = std::function<void(const std::string& line)>;

// Used as: bindLoopback() once, then run() on one thread until stop() is
// called from another (or from the same thread before run()).
class SimServer {
 public:
  // `exchange` and `sleeper` must outlive the server. `log` may be empty.
  SimServer(SimExchange& exchange, Sleeper& sleeper, RequestLog log = {});
  // Serves the archive's replies instead. `archive` and `sleeper` must
  // outlive the server. `log` may be empty.
  SimServer(const ReplayArchive& archive, Sleeper& sleeper, RequestLog log = {});
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds 127.0.0.1 at `port`, or at a free port when `port` is 0, and
  // returns the port bound.
  Result<int> bindLoopback(int port);

  // Serves requests until stop(); returns at once if stop() came first.
  void run();

  // Makes run() return, waiting until it has. Safe from any thread and to
  // call more than once. Replies still being held back finish their delay
  // first, unless the sleeper is woken.
  void stop();

 private:
  enum class State { kIdle, kRunning, kDone };

  // What both kinds of server share: sockets, workers, no compression, log.
  void configure(const RequestLog& log);

  std::unique_ptr<httplib::Server> http_;
  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::kIdle;
  bool stopRequested_ = false;
};

}  // namespace tolvarent::exchange_sim
