#include "exchange-sim/replay.h"

#include <utility>

namespace tolvarent::exchange_sim {

Result<ReplayArchive> loadReplayArchive(const std::filesystem::path& dir) {
  Result<Archive> loaded = loadArchive(dir);
  if (!loaded) return std::unexpected(loaded.error());
  ReplayArchive archive;
  static_cast<Archive&>(archive) = std::move(*loaded);
  return archive;
}

Reply replayReply(const ReplayArchive& archive, const std::string& target) {
  ArchiveReply r = archiveReply(archive, target);
  const char* type = r.status == 200 ? "application/json" : "text/plain";
  return Reply{r.status, type, std::move(r.body), archive.latency};
}

}  // namespace tolvarent::exchange_sim
