// Replay of a relay's archive: the replies the relay stored, each served
// again for exactly the request that fetched it, as the archive's
// manifest.jsonl lists them (read by the archive's one reader). Any other
// request is not in the archive.
#pragma once

#include <chrono>
#include <filesystem>

#include "exchange-sim/sim_exchange.h"
#include "tolvarent/archive/archive.h"
#include "tolvarent/common/error.h"

namespace tolvarent::exchange_sim {

struct ReplayArchive : Archive {
  // Added to the delay of every reply, as with a simulated exchange.
  std::chrono::milliseconds latency{0};
};

// loadArchive(dir), served without latency.
Result<ReplayArchive> loadReplayArchive(const std::filesystem::path& dir);

// The reply to a GET of `target`: archiveReply's status and body, JSON for
// a stored reply and plain text for one the archive does not hold.
Reply replayReply(const ReplayArchive& archive, const std::string& target);

}  // namespace tolvarent::exchange_sim
