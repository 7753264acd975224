// Replay of a relay's archive: the replies the relay stored, each served
// again for exactly the request that fetched it, as the archive's
// manifest.jsonl lists them. Any other request is not in the archive.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "exchange-sim/sim_exchange.h"
#include "tolvarent/common/error.h"

namespace tolvarent::exchange_sim {

struct ReplayArchive {
  // Request target as the client sent it (path and query) -> stored body.
  std::map<std::string, std::string> replies;
  // Added to the delay of every reply, as with a simulated exchange.
  std::chrono::milliseconds latency{0};
};

// Reads DIR/manifest.jsonl, one JSON object a line with the strings
// "request" and "file" and the integer "size", and the files it names
// (relative to DIR). A line whose "request" is null (a file whose request
// the relay did not log) is skipped. Fails, naming the line, when a line is
// not of that form, a file name leaves DIR (absolute, "..", ".", a NUL), a
// file or a directory on its way is a symbolic link, a file is missing, is
// not a regular file or its size differs, or a request is listed twice.
Result<ReplayArchive> loadReplayArchive(const std::filesystem::path& dir);

// The reply to a GET of `target`: the stored body with status 200, or a
// plain 404 when the archive does not hold that request.
Reply replayReply(const ReplayArchive& archive, const std::string& target);

}  // namespace tolvarent::exchange_sim
