#include "tolvarent/archive/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/archive_files.h"
#include "support/files.h"

namespace tolvarent {
namespace {

using testing::kCandleBody;
using testing::kCandleSha;
using testing::kListBody;
using testing::kListSha;
using testing::kOkBody;
using testing::kOkSha;
using testing::manifestLine;
using testing::writeFile;

// Each case is an archive as a hostile or broken one could be: the standard
// layout below, the case's manifest (none when nullopt) and then its change.
TEST(LoadArchive, RefusesWhatItCannotServeAsStored) {
  namespace fs = std::filesystem;
  using Change = std::function<void(const fs::path&)>;
  const std::string ok = "candles/BTC-USDT-SWAP/1H.json";
  const std::string okLine = manifestLine("/a", ok, 5) + "\n";
  testing::TempDir elsewhere("replay-elsewhere");
  writeFile(elsewhere / "secret.json", kOkBody);
  const auto fifo = [](const fs::path& at) {
    fs::remove(at);
    ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
  };
  const struct {
    const char* name;
    std::optional<std::string> manifest;
    Change change;
    const char* error;  // the error text holds this
  } cases[] = {
      {"no manifest", std::nullopt, {}, "manifest.jsonl: No such file"},
      {"empty manifest", "", {}, "lists no replies"},
      {"manifest is a pipe", okLine, [&](const fs::path& d) { fifo(d / "manifest.jsonl"); },
       "manifest.jsonl is not a regular file"},
      {"manifest is a link", std::nullopt,
       [&](const fs::path& d) {
         writeFile(elsewhere / "manifest.jsonl", okLine);
         fs::create_symlink(elsewhere / "manifest.jsonl", d / "manifest.jsonl");
       },
       "manifest.jsonl is a symbolic link"},
      {"manifest is a directory", std::nullopt,
       [](const fs::path& d) { fs::create_directory(d / "manifest.jsonl"); },
       "manifest.jsonl is not a regular file"},
      {"manifest is a hard link", okLine,
       [](const fs::path& d) { fs::create_hard_link(d / "manifest.jsonl", d / "copy.jsonl"); },
       "manifest.jsonl has 2 links"},
      {"not JSON", "{\"request\":\n", {}, "line 1: not a JSON object"},
      {"blank line", okLine + "\n", {}, "line 2: not a JSON object"},
      {"request null",
       R"({"request":null,"file":"candles/BTC-USDT-SWAP/1H.json","size":5})"
       "\n",
       {},
       "line 1: no request for \"candles/BTC-USDT-SWAP/1H.json\""},
      {"request null after good lines",
       okLine + R"({"request":null,"file":"x.json"})"
                "\n",
       {},
       "line 2: no request"},
      {"no file",
       R"({"request":"/a","size":3,"sha256":"x"})"
       "\n",
       {},
       "line 1: expected"},
      {"size as text",
       R"({"request":"/a","file":"x.json","size":"3","sha256":"x"})"
       "\n",
       {},
       "line 1: expected"},
      {"negative size",
       R"({"request":"/a","file":"x.json","size":-3,"sha256":"x"})"
       "\n",
       {},
       "line 1: expected"},
      {"no sha256",
       R"({"request":"/a","file":"x.json","size":5})"
       "\n",
       {},
       "line 1: expected"},
      {"sha256 upper case",
       manifestLine("/a", ok, 5,
                    "AAD532C506485850E6D2C02301B2862735A7EB3A9B0CD1559C24E3A4083A5C77") +
           "\n",
       {},
       "is not 64 lower-case hex digits"},
      {"sha256 short",
       manifestLine("/a", ok, 5, kOkSha.substr(1)) + "\n",
       {},
       "is not 64 lower-case hex digits"},
      {"same size, other bytes", okLine, [&](const fs::path& d) { writeFile(d / ok, "{\"b\"}"); },
       "line 1: candles/BTC-USDT-SWAP/1H.json has another SHA-256"},
      {"request not a path", manifestLine("api/v5", ok, 5) + "\n", {}, "is not a path"},
      {"absolute file", manifestLine("/a", "/etc/passwd", 5) + "\n", {}, "is outside"},
      {"file climbing out", manifestLine("/a", "../outside.json", 5) + "\n", {}, "is outside"},
      {"file climbing out inside",
       manifestLine("/a", "candles/../../x.json", 5) + "\n",
       {},
       "is outside"},
      {"dot file name", manifestLine("/a", "candles/./x.json", 5) + "\n", {}, "is outside"},
      {"NUL in the file name", manifestLine("/a", ok + "\\u0000.txt", 5) + "\n", {}, "is outside"},
      {"missing file",
       manifestLine("/a", "candles/ETH/1m.json", 5) + "\n",
       {},
       "line 1: cannot read"},
      {"file is a link out", manifestLine("/a", "candles/out.json", 5) + "\n",
       [&](const fs::path& d) {
         fs::create_symlink(elsewhere / "secret.json", d / "candles/out.json");
       },
       "is a symbolic link"},
      {"link on the way", manifestLine("/a", "linked/BTC-USDT-SWAP/1H.json", 5) + "\n",
       [](const fs::path& d) { fs::create_directory_symlink("candles", d / "linked"); },
       "linked is a symbolic link"},
      {"file is a hard link", okLine,
       [&](const fs::path& d) { fs::create_hard_link(d / ok, d / "other.json"); },
       "1H.json has 2 links (a hard link)"},
      {"file is a directory",
       manifestLine("/a", "candles/BTC-USDT-SWAP", 0) + "\n",
       {},
       "is not a regular file"},
      {"file is a pipe", manifestLine("/a", "pipe.json", 0) + "\n",
       [&](const fs::path& d) { fifo(d / "pipe.json"); }, "pipe.json is not a regular file"},
      {"a file on the way",
       manifestLine("/a", ok + "/x.json", 5) + "\n",
       {},
       "1H.json is not a directory"},
      {"file too large", manifestLine("/a", "big.json", kMaxReplyBytes + 1) + "\n",
       [](const fs::path& d) {
         writeFile(d / "big.json", "");
         fs::resize_file(d / "big.json", kMaxReplyBytes + 1);
       },
       "more than the"},
      {"size differs", manifestLine("/a", ok, 6) + "\n", {}, "has 5 bytes, the manifest says 6"},
      {"request listed twice", okLine + manifestLine("/a", "instruments/SWAP.json", 5) + "\n",
       [](const fs::path& d) { writeFile(d / "instruments/SWAP.json", kOkBody); },
       "line 2: request"},
      {"file listed twice",
       okLine + manifestLine("/b", ok, 5) + "\n",
       {},
       "line 2: file \"candles/BTC-USDT-SWAP/1H.json\" is listed twice"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir("replay-bad");
    writeFile(dir / ok, kOkBody);
    writeFile(dir / "outside.json", kOkBody);
    if (c.manifest) writeFile(dir / "manifest.jsonl", *c.manifest);
    if (c.change) c.change(dir.path());
    Result<Archive> archive = loadArchive(dir / "");
    ASSERT_FALSE(archive) << c.name;
    EXPECT_NE(archive.error().text.find(c.error), std::string::npos)
        << c.name << ": " << archive.error().text;
  }
}

// The table's standard layout with the good line loads: every refusal above
// comes from its change alone.
TEST(LoadArchive, TheTablesLayoutLoads) {
  testing::TempDir dir("replay-good");
  writeFile(dir / "candles/BTC-USDT-SWAP/1H.json", kOkBody);
  writeFile(dir / "manifest.jsonl", manifestLine("/a", "candles/BTC-USDT-SWAP/1H.json", 5));
  Result<Archive> archive = loadArchive(dir.path());
  ASSERT_TRUE(archive) << archive.error().text;
  EXPECT_EQ(archiveReply(*archive, "/a").body, kOkBody);
  EXPECT_EQ(archiveReply(*archive, "/b").status, 404);
}

// The writer's lines read back as the reader reads them, and the checks
// the relay's stop.sh relies on.
TEST(ManifestLine, ReadsBackAndHoldsItsOrder) {
  const ArchiveEntry e{"/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1H&limit=300",
                       "candles/BTC-USDT-SWAP/1H.json", 5, kOkSha};
  EXPECT_EQ(manifestLine(e, "2024-06-01T00:00:00+00:00"),
            manifestLine(e.request, e.file, 5) + "\n");
  testing::TempDir dir("manifest-line");
  writeFile(dir / e.file, kOkBody);
  writeFile(dir / "manifest.jsonl", manifestLine(e, "2024-06-01T00:00:00+00:00"));
  Result<Archive> archive = loadArchive(dir.path());
  ASSERT_TRUE(archive) << archive.error().text;
  EXPECT_EQ(archive->entries.size(), 1u);
  EXPECT_EQ(sha256Hex(kOkBody), kOkSha);
  EXPECT_EQ(sha256Hex(kListBody), kListSha);
  EXPECT_EQ(sha256Hex(kCandleBody), kCandleSha);
}

TEST(WholeJson, OneValueOnly) {
  for (const char* whole : {"{}", "[1,2]", "{\"a\":1} \n", "\"x\"", "0"}) {
    EXPECT_TRUE(wholeJson(whole)) << whole;
  }
  for (const char* broken : {"", "{\"a\":", "{\"a\":1}{\"b\":2}", "{\"a\":1}x", "<html>"}) {
    EXPECT_FALSE(wholeJson(broken)) << broken;
  }
}

}  // namespace
}  // namespace tolvarent
