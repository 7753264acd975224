// Replay of a relay's archive: the replies the relay stored, each served
// again for exactly the request that fetched it, as the archive's
// manifest.jsonl lists them. Any other request is not in the archive.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "exchange-sim/sim_exchange.h"
#include "tolvarent/common/error.h"

namespace tolvarent::exchange_sim {

// One manifest line, as checked against its file.
struct ReplayEntry {
  std::string request;  // path and query, as the client sent it
  std::string file;     // relative to the archive
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits, the file's
};

struct ReplayArchive {
  // Request target as the client sent it (path and query) -> stored body.
  std::map<std::string, std::string> replies;
  // The manifest's lines in its order.
  std::vector<ReplayEntry> entries;
  // Added to the delay of every reply, as with a simulated exchange.
  std::chrono::milliseconds latency{0};
};

// A stored reply larger than this is refused rather than read into memory.
inline constexpr std::uint64_t kMaxReplyBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxManifestBytes = 64ull << 20;

// Reads DIR/manifest.jsonl, one JSON object a line with the strings
// "request", "file" and "sha256" and the integer "size", and the files it
// names (relative to DIR), checking each file's size and SHA-256 against
// its line. Nothing is opened that could block or lead elsewhere: the
// manifest and every file must be a regular file with one link, reached
// through plain directories, never a symbolic link, pipe, device or hard
// link. Fails, naming the manifest line where there is one, when a line is
// not of that form (a null "request" included), a file name leaves DIR
// (absolute, "..", ".", a NUL), a file breaks one of the rules above, is
// missing, over kMaxReplyBytes, or differs from its line, a request or a
// file is listed twice, or the manifest lists nothing.
Result<ReplayArchive> loadReplayArchive(const std::filesystem::path& dir);

// The reply to a GET of `target`: the stored body with status 200, or a
// plain 404 when the archive does not hold that request.
Reply replayReply(const ReplayArchive& archive, const std::string& target);

}  // namespace tolvarent::exchange_sim
