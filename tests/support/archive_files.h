// Relay archives made by tests: reply files and the manifest.jsonl that
// names them, as the relay writes them, and candle replies in the
// exchange's row layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/memory_disk.h"
#include "tolvarent/audit/staging.h"
#include "tolvarent/common/types.h"

namespace tolvarent::testing {

struct StoredReply {
  std::string request;  // path and query, as the client sent it
  std::string body;
};

// Writes each body to DIR/replies/N.json and one manifest line per reply,
// with its true size, into DIR/manifest.jsonl.
void writeArchive(const std::filesystem::path& dir, const std::vector<StoredReply>& replies);

// The program's request for the candles of `inst` at bar code `bar`.
std::string candleRequest(const std::string& inst, const std::string& bar);

// The instrument list's request, and a reply listing `ids` as live USDT
// swaps in that order.
std::string instrumentsRequest();
std::string instrumentsReply(const std::vector<std::string>& ids);

// A successful candle reply holding `candles` newest first, each row with
// nine elements; the newest is marked unconfirmed ("0") when `formingLast`.
// Numbers are written in their shortest exact form, so they read back to
// the same doubles.
std::string candleReply(const std::vector<Candle>& candles, bool formingLast);

// A file mover over a MemoryDisk: renames move a file's record by path.
// Renaming `failFrom` fails with "rename failed".
class MemoryFileMover final : public FileMover {
 public:
  explicit MemoryFileMover(MemoryDisk& disk) : disk_(disk) {}
  // What `kinds` holds for the path, kNew otherwise.
  Result<Target> inspect(const std::string& path) override {
    const auto found = kinds.find(path);
    return found == kinds.end() ? Target::kNew : found->second;
  }
  Result<void> rename(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override { disk_.files.erase(path); }

  std::string failFrom;
  std::map<std::string, Target> kinds;

 private:
  MemoryDisk& disk_;
};

// Replies with their SHA-256 (from sha256sum), for tests of the archive's
// reader: a candle reply that is not valid UTF-8 and holds a NUL (a reply is
// served byte for byte), an empty instrument list, and a short body.
extern const std::string kCandleBody;
extern const std::string kCandleSha;
extern const std::string kListBody;
extern const std::string kListSha;
extern const std::string kOkBody;
extern const std::string kOkSha;

// Writes `text` to `path`, making its folders.
void writeFile(const std::filesystem::path& path, const std::string& text);

// A manifest line naming `file` as the stored reply to `request`.
std::string manifestLine(const std::string& request, const std::string& file, std::size_t size,
                         const std::string& sha256 = kOkSha);

}  // namespace tolvarent::testing
