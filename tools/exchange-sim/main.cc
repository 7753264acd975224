// exchange-sim: serves a simulated exchange, or a relay's archive, on
// 127.0.0.1 until SIGINT or SIGTERM. Prints one line when listening; logs
// nothing else unless asked.
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "exchange-sim/options.h"
#include "exchange-sim/replay.h"
#include "exchange-sim/server.h"
#include "exchange-sim/sim_exchange.h"
#include "exchange-sim/wakeable_sleeper.h"

namespace {

using tolvarent::fail;
using tolvarent::Result;
namespace xs = tolvarent::exchange_sim;

// Written to a temporary name and renamed into place, so that a script
// polling for the file never reads it half written.
Result<void> writePortFile(const std::string& path, int port) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << '\n';
    if (!out.flush()) return fail("cannot write " + tmp);
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return fail("cannot rename " + tmp + " to " + path + ": " + ec.message());
  return {};
}

void logToStderr(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

int serve(const xs::Options& options) {
  // Loaded while the stop signals still end the process at once: a large
  // archive on a slow disk must not outlast a SIGTERM.
  xs::ReplayArchive archive;
  if (!options.replayDir.empty()) {
    Result<xs::ReplayArchive> loaded = xs::loadReplayArchive(options.replayDir);
    if (!loaded) {
      std::cerr << "exchange-sim: " << loaded.error().text << '\n';
      return 1;
    }
    archive = std::move(*loaded);
    archive.latency = options.exchange.latency;
  }

  // Block the stop signals in every thread (the server's threads inherit
  // this mask) so that one thread can take them with sigwait.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the server

  tolvarent::SteadyClock clock;
  xs::SimExchange exchange(options.exchange, clock);
  xs::WakeableSleeper sleeper;
  const xs::RequestLog log = options.logRequests ? xs::RequestLog(logToStderr) : xs::RequestLog();
  std::unique_ptr<xs::SimServer> made =
      options.replayDir.empty() ? std::make_unique<xs::SimServer>(exchange, sleeper, log)
                                : std::make_unique<xs::SimServer>(archive, sleeper, log);
  xs::SimServer& server = *made;
  Result<int> port = server.bindLoopback(options.port);
  if (!port) {
    std::cerr << "exchange-sim: " << port.error().text << '\n';
    return 1;
  }
  if (!options.portFile.empty()) {
    if (Result<void> r = writePortFile(options.portFile, *port); !r) {
      std::cerr << "exchange-sim: " << r.error().text << '\n';
      return 1;
    }
  }
  std::cout << "exchange-sim listening on http://127.0.0.1:" << *port << std::endl;

  std::atomic<bool> signalled = false;
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    signalled = true;
    sleeper.wakeAll();
    server.stop();
  });
  server.run();
  if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);  // the server gave up by itself
  waiter.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  Result<xs::Options> options = xs::parseOptions(args);
  if (!options) {
    // The reason on one line; the usage only when asked for.
    std::cerr << "exchange-sim: " << options.error().text << " (" << argv[0]
              << " --help lists the options)\n";
    return 2;
  }
  if (options->help) {
    std::cout << xs::usageText(argv[0]);
    return 0;
  }
  return serve(*options);
}
