// The simulator's command line. Options are written --name VALUE or
// --name=VALUE; the simulator takes no other arguments. See usageText().
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "exchange-sim/sim_exchange.h"
#include "tolvarent/common/error.h"

namespace tolvarent::exchange_sim {

struct Options {
  int port = 0;          // 0: any free port
  std::string portFile;  // empty: write no port file
  bool logRequests = false;
  bool help = false;
  // Non-empty: serve this relay archive instead of a simulated exchange.
  std::string replayDir;
  ExchangeConfig exchange;
};

// Reads the arguments after the program name. The error text says which
// argument was wrong and why. With --replay, the options that shape the
// simulated market (--seed, --live, --now, --fault, --faults, --no-drift,
// --gaps, --duplicates, --flat-bars, --wide-bars, --market-move,
// --instruments-fault,
// --rate-limit) are refused: an archive is served as it was stored.
Result<Options> parseOptions(std::span<const std::string_view> args);

// The help listing, ending in a newline.
std::string usageText(std::string_view program);

}  // namespace tolvarent::exchange_sim
