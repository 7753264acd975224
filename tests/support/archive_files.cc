#include "support/archive_files.h"

#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tolvarent/archive/archive.h"
#include "tolvarent/exchange/candles.h"

namespace tolvarent::testing {
namespace {

std::string shortest(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

}  // namespace

const std::string kCandleBody = std::string("{\"code\":\"0\",\"data\":[\"\xff\0\"]}", 27);
const std::string kCandleSha = "5488346d49296b9f6dc91829a116fefa1963b58a127efe903e20e22574be6db9";
const std::string kListBody = "{\"code\":\"0\",\"msg\":\"\",\"data\":[]}\n";
const std::string kListSha = "ac7362b1a221a9c52ae679d26e07a25a316551a45f0a0a9d7789a52920b0e15f";
const std::string kOkBody = "{\"a\"}";
const std::string kOkSha = "aad532c506485850e6d2c02301b2862735a7eb3a9b0cd1559c24e3a4083a5c77";

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string manifestLine(const std::string& request, const std::string& file, std::size_t size,
                         const std::string& sha256) {
  return R"({"request":")" + request + R"(","time":"2024-06-01T00:00:00+00:00","status":200,)" +
         R"("file":")" + file + R"(","size":)" + std::to_string(size) + R"(,"sha256":")" + sha256 +
         R"("})";
}

void writeArchive(const std::filesystem::path& dir, const std::vector<StoredReply>& replies) {
  std::filesystem::create_directories(dir / "replies");
  std::ofstream manifest(dir / "manifest.jsonl", std::ios::binary);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const std::string file = "replies/" + std::to_string(i) + ".json";
    std::ofstream(dir / file, std::ios::binary) << replies[i].body;
    manifest << manifestLine(
        ArchiveEntry{replies[i].request, file, replies[i].body.size(), sha256Hex(replies[i].body)},
        "2024-06-01T00:00:00+00:00");
  }
}

std::string candleRequest(const std::string& inst, const std::string& bar) {
  return candlesURL("", inst, bar, 300);
}

std::string instrumentsRequest() { return "/api/v5/public/instruments?instType=SWAP"; }

std::string instrumentsReply(const std::vector<std::string>& ids) {
  nlohmann::json data = nlohmann::json::array();
  for (const std::string& id : ids) {
    data.push_back(
        {{"instId", id}, {"state", "live"}, {"settleCcy", "USDT"}, {"ctType", "linear"}});
  }
  return nlohmann::json{{"code", "0"}, {"msg", ""}, {"data", data}}.dump();
}

std::string candleReply(const std::vector<Candle>& candles, bool formingLast) {
  nlohmann::json data = nlohmann::json::array();
  for (std::size_t k = candles.size(); k-- > 0;) {
    const Candle& c = candles[k];
    const bool forming = formingLast && k + 1 == candles.size();
    data.push_back({std::to_string(c.OpenTime), shortest(c.Open), shortest(c.High), shortest(c.Low),
                    shortest(c.Close), shortest(c.Volume), "0", "0", forming ? "0" : "1"});
  }
  return nlohmann::json{{"code", "0"}, {"msg", ""}, {"data", data}}.dump();
}

Result<void> MemoryFileMover::rename(const std::string& from, const std::string& to) {
  if (from == failFrom) return fail("rename failed");
  auto found = disk_.files.find(from);
  if (found == disk_.files.end()) return fail("rename " + from + ": no such file");
  disk_.files[to] = found->second;
  disk_.files.erase(from);
  return {};
}

}  // namespace tolvarent::testing
